/*
 * Pools SQLite connections and wraps statements and transactions so that destruction gives back or
 * releases what they hold. Database::Open prepares the folder, opens a first connection and runs
 * the migrations; Acquire then leases an idle connection or opens another. A Connection carries
 * its own StatementCache, and its statements and transactions hold plain pointers to that cache
 * and to the SQLite handle, so they must end before the lease does. Returned connections pass
 * through giveBack, where the closed flag, read under the mutex, decides between keeping and
 * closing. The time functions write UTC text and read several layouts back.
 */
#include "db/db.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <utility>

#include "db/migrations.hpp"
#include "platform/os/os.hpp"

namespace quenara::db {

namespace {

class SqliteErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int code) const override { return sqlite3_errstr(code); }
};

// The error of the last failed call on `handle`, with the result code `rc`.
Error sqliteError(sqlite3* handle, int rc) {
  // Without a handle there is no per-connection message, so the general text for `rc` is used.
  // sqlite3_errmsg describes the latest call on the handle, so no other call may come between the
  // failure and this one.
  const char* text = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  return Error{text, std::error_code(rc, SqliteCategory())};
}

// Runs every statement of `sql` (NUL-terminated) on `handle`.
Status execAll(sqlite3* handle, const char* sql) {
  const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqliteError(handle, rc);
  return Status{};
}

// Run by every new connection before anything else, in this order.
constexpr const char* kConnectionSettings[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA busy_timeout=5000",
    "PRAGMA synchronous=NORMAL",
};

constexpr auto kDirMode = static_cast<std::filesystem::perms>(0755);

constexpr std::string_view kFirstMigration = "migrations/001_init.sql";

// Every script runs on every start, in name order.
Status migrate(Connection& conn) {
  const auto scripts = EmbeddedMigrations();
  // Checked before any SQL runs. The empty() test comes first because front() needs an element.
  if (scripts.empty() || scripts.front().name != kFirstMigration) {
    return Wrap("read migration", MakeError("open " + std::string(kFirstMigration) + ": file does not exist",
                                            std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  for (const EmbeddedFile& script : scripts) {
    // A failure ends the loop, but the work of earlier scripts is not undone here.
    if (Status st = conn.Exec(script.text); !st) return Wrap("run migration", std::move(st).error());
  }
  return Status{};
}

// ---- Times ----------------------------------------------------------------

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The fields of one time text as read, before any range check.
struct TimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  // A layout without a clock or an offset leaves these zeros in place, so "2006-01-02" means
  // midnight UTC.
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanos = 0;
  // Kept apart from the hours because a zero hour cannot carry a minus: "-00:30" must come out as
  // minus 30 minutes.
  int offset_sign = 1;
  int offset_hours = 0;
  int offset_minutes = 0;
};

// A cursor over a time text; each read consumes only on success.
class TimeReader {
 public:
  explicit TimeReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  bool Char(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly `width` decimal digits.
  bool Fixed(std::size_t width, int& out) {
    // pos_ stays at or below text_.size(), so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < width) return false;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (!isDigit(pos_ + i)) return false;
      value = value * 10 + (text_[pos_ + i] - '0');
    }
    // Position and output change only after all digits have passed, so a failed read leaves both
    // as they were.
    pos_ += width;
    out = value;
    return true;
  }

  // One or two digits.
  bool Hour(int& out) {
    if (!isDigit(pos_)) return false;
    // isDigit is false past the end, so the look-ahead needs no length check. "7:05" and "07:05"
    // both give 7.
    return isDigit(pos_ + 1) ? Fixed(2, out) : Fixed(1, out);
  }

  // An optional ".ddd" of 1 to 9 digits. Fails on more digits; a dot without
  // a digit is left unread (and then fails the layout as extra text).
  bool Fraction(std::int64_t& nanos) {
    // A missing fraction counts as success and leaves `nanos` at the caller's value.
    if (pos_ >= text_.size() || text_[pos_] != '.' || !isDigit(pos_ + 1)) return true;
    std::size_t end = pos_ + 1;
    while (isDigit(end)) ++end;
    const std::size_t count = end - pos_ - 1;
    if (count > 9) return false;
    std::int64_t value = 0;
    for (std::size_t i = pos_ + 1; i < end; ++i) value = value * 10 + (text_[i] - '0');
    // Scales to nanoseconds: ".25" has count 2 and value 25, and seven multiplications by ten give
    // 250000000.
    for (std::size_t i = count; i < 9; ++i) value *= 10;
    nanos = value;
    pos_ = end;
    return true;
  }

  // The rest of the text when it is one or more characters without a blank.
  bool Word() {
    // Takes everything that is left, so it has to be the last read of a layout.
    if (AtEnd()) return false;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      if (text_[i] == ' ') return false;
    }
    pos_ = text_.size();
    return true;
  }

 private:
  bool isDigit(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

  // A view: the text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

// "2006-01-02"
bool readDate(TimeReader& r, TimeFields& f) {
  // The chain stops at the first mismatch with earlier fields already filled in, so every new
  // attempt starts with a fresh reader and fresh fields.
  return r.Fixed(4, f.year) && r.Char('-') && r.Fixed(2, f.month) && r.Char('-') && r.Fixed(2, f.day);
}

// "15:04" or, with `with_seconds`, "15:04:05" with an optional fraction.
bool readClock(TimeReader& r, TimeFields& f, bool with_seconds) {
  if (!(r.Hour(f.hour) && r.Char(':') && r.Fixed(2, f.minute))) return false;
  // Seconds that are present stay unread here, and the end-of-text check in parseLayout then
  // rejects the text.
  if (!with_seconds) return true;
  return r.Char(':') && r.Fixed(2, f.second) && r.Fraction(f.nanos);
}

// Fails when neither sign is next, so a layout with an offset does not match a text that ends
// after its clock.
bool readSign(TimeReader& r, TimeFields& f) {
  if (r.Char('+')) {
    f.offset_sign = 1;
    return true;
  }
  if (r.Char('-')) {
    f.offset_sign = -1;
    return true;
  }
  return false;
}

// "-07:00" when `colon`, else "-0700".
bool readOffset(TimeReader& r, TimeFields& f, bool colon) {
  return readSign(r, f) && r.Fixed(2, f.offset_hours) && (!colon || r.Char(':')) && r.Fixed(2, f.offset_minutes);
}

std::optional<Time> toTime(const TimeFields& f) {
  // year_month_day can hold impossible dates; ok() below finds them, month lengths included, so
  // 2025-02-29 is refused.
  const std::chrono::year_month_day date{std::chrono::year{f.year},
                                         std::chrono::month{static_cast<unsigned>(f.month)},
                                         std::chrono::day{static_cast<unsigned>(f.day)}};
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  // Offsets of 24 hours or 60 minutes are written by some, and accepted.
  if (f.offset_hours > 24 || f.offset_minutes > 60) return std::nullopt;
  // The sign covers hours and minutes together. The offset is subtracted because the clock shows
  // local time: 20:30 at +0200 is 120 minutes ahead and becomes 18:30 UTC.
  const auto offset = f.offset_sign * (hours{f.offset_hours} + minutes{f.offset_minutes});
  return Time{std::chrono::sys_days{date}} + hours{f.hour} + minutes{f.minute} + seconds{f.second} +
         nanoseconds{f.nanos} - offset;
}

// "2006-01-02 15:04:05.999999999 -0700 MST", the zone name being any word.
std::optional<Time> parseStoredForm(std::string_view text) {
  TimeReader r(text);
  TimeFields f;
  // No AtEnd test is needed, since Word succeeds only by consuming the rest of the text.
  if (readDate(r, f) && r.Char(' ') && readClock(r, f, true) && r.Char(' ') && readOffset(r, f, false) &&
      r.Char(' ') && r.Word()) {
    return toTime(f);
  }
  return std::nullopt;
}

// One accepted shape of a time text, as parseLayout checks it. With separator 0 the two flags are
// not looked at.
struct Layout {
  char separator;  // between date and clock; 0 for the date alone
  bool seconds;
  bool offset;  // "-07:00" after the clock
};

// A text fits at most one row, because parseLayout demands that the whole text is used up; the
// order affects only how many rows are tried.
constexpr Layout kLayouts[] = {
    {' ', true, true}, {'T', true, true}, {' ', true, false}, {'T', true, false},
    {' ', false, false}, {'T', false, false}, {0, false, false},
};

std::optional<Time> parseLayout(std::string_view text, const Layout& layout) {
  TimeReader r(text);
  TimeFields f;
  if (!readDate(r, f)) return std::nullopt;
  if (layout.separator != 0) {
    if (!(r.Char(layout.separator) && readClock(r, f, layout.seconds))) return std::nullopt;
    if (layout.offset && !readOffset(r, f, true)) return std::nullopt;
  }
  // Without this the date-only row would accept any text that merely begins with a date.
  if (!r.AtEnd()) return std::nullopt;
  return toTime(f);
}

// A fixed set, independent of the locale, unlike std::isspace; bytes of multi-byte UTF-8
// characters do not count as space.
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::error_category& SqliteCategory() {
  // One object for the whole process, because std::error_code compares categories by address.
  // Initialisation of a local static is thread-safe.
  static const SqliteErrorCategory category;
  return category;
}

std::string FormatTime(Time t) {
  // floor, not a cast, so that times before 1970 work: one second before the epoch falls on
  // 1969-12-31 with 86399 seconds since midnight, not on 1970-01-01 with a negative rest.
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day date{day};
  const nanoseconds since_midnight = t - day;
  const auto secs = std::chrono::duration_cast<seconds>(since_midnight).count();
  const auto nanos = (since_midnight % seconds{1}).count();

  char buf[96];
  // For 66605 seconds the divisions give 18 hours, 30 minutes and 5 seconds.
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                              static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                              static_cast<int>(secs % 60));
  std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (nanos != 0) {  // 1 to 999999999: nine digits, trailing zeros dropped
    char digits[9];
    auto rest = nanos;
    // Filled from the right, which keeps leading zeros: 5000000 ns becomes "005000000" and, after
    // trimming, "005".
    for (std::size_t i = sizeof digits; i-- > 0; rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
    // nanos is not zero, so some digit differs from '0' and the trimming loop stops before `len`
    // reaches 0.
    std::size_t len = sizeof digits;
    while (digits[len - 1] == '0') --len;
    out.push_back('.');
    out.append(digits, len);
  }
  // A fixed suffix, as Time is already UTC. It has the colon-free offset and zone word that
  // parseStoredForm expects, so ParseTime reads the result back.
  out.append(" +0000 UTC");
  return out;
}

std::string FormatRFC3339(Time t) {
  using namespace std::chrono;
  // Rounds down as in FormatTime, so the time of day is not negative even before 1970.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  std::string out = buf;
  auto frac = tod.subseconds().count();
  if (frac > 0) {
    char f[32];
    // Padding to nine places keeps the digits' weight: 5000000 ns gives ".005000000", trimmed to
    // ".005". The value is above zero, so trimming stops at a digit before it could reach the dot.
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += "Z";
  return out;
}

Result<Time> ParseTime(std::string_view text) {
  std::string_view stored = text;
  // "2026-06-12 18:30:05 +0000 UTC m=+0.5" is cut after "UTC "; the trim below then removes the
  // blank, which Word would otherwise refuse.
  if (const auto cut = text.find("m="); cut != std::string_view::npos && cut > 0) stored = text.substr(0, cut);
  if (auto t = parseStoredForm(trimAsciiSpace(stored))) return *t;

  // The second attempt starts again from the uncut, untrimmed text, so surrounding white space
  // fails here.
  std::string_view rest = text;
  // Dropping the "Z" keeps its meaning, because a text without an offset is read as UTC.
  if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
  for (const Layout& layout : kLayouts) {
    if (auto t = parseLayout(rest, layout)) return *t;
  }
  return MakeError("cannot read \"" + std::string(text) + "\" as a time");
}

// ---- StatementCache -------------------------------------------------------

// The compiled statements of one connection, by their SQL text. Used only
// by the thread that holds the connection.
class StatementCache {
 public:
  StatementCache() = default;
  // A copy would finalize the same statements a second time.
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { FinalizeAll(); }

  // A statement compiled from exactly `sql`, or null.
  sqlite3_stmt* Take(std::string_view sql) {
    auto it = free_.find(std::string(sql));
    if (it == free_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    // The statement leaves the cache while in use, so preparing the same text again meanwhile
    // compiles another one; that is why a text maps to a list.
    it->second.pop_back();
    --count_;
    return stmt;
  }
  // Keeps a statement this cache handed out or compiled, ready to bind.
  void Give(sqlite3_stmt* stmt) {
    // Resetting ends a run that was left midway, which could otherwise keep a read transaction
    // open. The result is ignored because it only repeats the error of the last step.
    sqlite3_reset(stmt);
    // sqlite3_reset keeps bound values, so without this the next user of the statement would
    // inherit them.
    sqlite3_clear_bindings(stmt);
    // When the cache is full the arriving statement is dropped; nothing already kept is evicted.
    if (count_ >= kMaxStatements) {
      sqlite3_finalize(stmt);
      return;
    }
    // sqlite3_sql returns the text the statement was compiled from, which equals the key Take
    // looks up because prepare assigns a cache only to statements that span their whole text.
    free_[sqlite3_sql(stmt)].push_back(stmt);
    ++count_;
  }
  // Reaches idle statements only; those lent out belong to their Statement objects.
  void FinalizeAll() {
    for (auto& [sql, stmts] : free_) {
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
    free_.clear();
    count_ = 0;
  }

 private:
  // Far more than the distinct statements the server runs; a bound on what
  // statements built at run time could otherwise keep.
  static constexpr std::size_t kMaxStatements = 256;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> free_;
  // The sum of the list sizes in free_; statements in use are not counted.
  std::size_t count_ = 0;
};

// ---- Statement ------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::exchange(other.home_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back first, or its pointer would be lost. The self-assignment
    // test keeps this from releasing the one to be kept.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (home_ != nullptr) home_->Give(stmt_);
  else sqlite3_finalize(stmt_);
  // Clearing both pointers makes a second release, or one on a moved-from object, do nothing.
  stmt_ = nullptr;
  home_ = nullptr;
}

Result<Statement> Statement::prepare(sqlite3* handle, StatementCache* cache, std::string_view sql) {
  if (cache != nullptr) {
    // A hit skips compilation. If the schema has changed since, SQLite recompiles such a statement
    // by itself when it is stepped.
    if (sqlite3_stmt* kept = cache->Take(sql)) return Statement(kept, cache);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed, so `sql` needs no terminating NUL. The persistent flag tells SQLite that
  // the statement will be kept for long; `tail` receives the end of the first statement.
  const int rc = sqlite3_prepare_v3(handle, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) return sqliteError(handle, rc);
  // Blank or comment-only text compiles without an error but yields no statement.
  if (stmt == nullptr) return Error{"no statement in SQL text", std::error_code(SQLITE_MISUSE, SqliteCategory())};
  // Only a statement that is the whole text is found again by that text.
  const bool whole = tail == sql.data() + sql.size();
  // For "SELECT 1; SELECT 2" the tail stops after the first semicolon, so home_ is null and
  // release finalizes the statement.
  return Statement(stmt, whole ? cache : nullptr);
}

Status Statement::BindText(int index, std::string_view value) {
  // A non-null pointer even for "", so that an empty text does not bind NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text during the call. As with the other binds, a
  // statement in the middle of a run must be Reset first, or SQLite answers SQLITE_MISUSE.
  const int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return sqliteError(sqlite3_db_handle(stmt_), rc);
  return Status{};
}

Status Statement::BindInt64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return sqliteError(sqlite3_db_handle(stmt_), rc);
  return Status{};
}

Status Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return sqliteError(sqlite3_db_handle(stmt_), rc);
  return Status{};
}

Result<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqliteError(sqlite3_db_handle(stmt_), rc);
}

Status Statement::Reset() {
  // sqlite3_reset reports the error of the preceding failed step again, so a failure here can stem
  // from that run and not from the reset.
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return sqliteError(sqlite3_db_handle(stmt_), rc);
  return Status{};
}

std::string Statement::ColumnText(int column) const {
  // Text first, then size: the call may convert the value to UTF-8, and the byte count must be
  // that of the converted text. Using the count also keeps embedded NULs.
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::ColumnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// A NULL column arrives as "" and fails to parse; ColumnTimeOrNull is for columns that may hold
// NULL.
Result<Time> Statement::ColumnTime(int column) const { return ParseTime(ColumnText(column)); }

Result<std::optional<Time>> Statement::ColumnTimeOrNull(int column) const {
  // Asked before the text is read, because SQLite leaves the column type undefined after a
  // conversion.
  if (ColumnIsNull(column)) return std::optional<Time>();
  auto t = ColumnTime(column);
  if (!t) return std::move(t).error();
  return std::optional<Time>(*t);
}

// ---- Connection -----------------------------------------------------------

Connection::Connection(std::shared_ptr<Database> owner, sqlite3* handle, std::unique_ptr<StatementCache> cache)
    : owner_(std::move(owner)), handle_(handle), cache_(std::move(cache)) {}

Connection::Connection(Connection&& other) noexcept
    : owner_(std::move(other.owner_)), handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Gives back the current lease before taking over the other one.
    release();
    owner_ = std::move(other.owner_);
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { release(); }

void Connection::release() {
  if (handle_ == nullptr) return;
  // owner_ keeps the Database alive during giveBack, so it is dropped afterwards. If it was the
  // last reference, the Database's destructor then closes the connection just returned.
  owner_->giveBack(std::exchange(handle_, nullptr), std::move(cache_));
  owner_.reset();
}

// Hands out the cache's heap address, which stays the same when the Connection is moved.
Result<Statement> Connection::Prepare(std::string_view sql) { return Statement::prepare(handle_, cache_.get(), sql); }

// The copy supplies the terminating NUL that sqlite3_exec needs and a string_view does not
// promise.
Status Connection::Exec(std::string_view sql) { return execAll(handle_, std::string(sql).c_str()); }

Result<Transaction> Connection::BeginImmediate() {
  // The Transaction object is made only once BEGIN has succeeded, so its destructor cannot roll
  // back a transaction it did not start.
  if (Status st = execAll(handle_, "BEGIN IMMEDIATE"); !st) return std::move(st).error();
  return Transaction(handle_, cache_.get());
}

// ---- Transaction ----------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::exchange(other.cache_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // Assigning over an open transaction rolls that one back.
    rollback();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
  }
  return *this;
}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
  if (handle_ == nullptr) return;
  // SQLite may already have rolled back by itself after some errors.
  if (sqlite3_get_autocommit(handle_) == 0) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
  // Cleared whatever ROLLBACK returned; giveBack checks once more for an open transaction.
  handle_ = nullptr;
}

Result<Statement> Transaction::Prepare(std::string_view sql) { return Statement::prepare(handle_, cache_, sql); }

Status Transaction::Exec(std::string_view sql) { return execAll(handle_, std::string(sql).c_str()); }

Status Transaction::Commit() {
  if (Status st = execAll(handle_, "COMMIT"); !st) return st;
  // A null handle is what stops the destructor from rolling back; after a failed COMMIT it stays
  // set.
  handle_ = nullptr;
  return Status{};
}

// ---- Database -------------------------------------------------------------

Database::Database(std::string path) : path_(std::move(path)) {}

// Each lease holds a shared_ptr to the Database, so none is out when this runs and just the idle
// connections are left to close.
Database::~Database() { Close(); }

Result<std::shared_ptr<Database>> Database::Open(const std::filesystem::path& path) {
  // A bare file name has no parent folder, so nothing is created for it.
  if (const auto dir = path.parent_path(); !dir.empty()) {
    if (Status st = platform::os::MakeDirAll(dir, kDirMode); !st) {
      return Wrap("create db dir", std::move(st).error());
    }
  }

  if (const int rc = sqlite3_initialize(); rc != SQLITE_OK) {
    return Wrap("open db", sqliteError(nullptr, rc));
  }
  // The constructor is private, which rules out make_shared. A shared_ptr must own the object
  // before Acquire calls shared_from_this.
  std::shared_ptr<Database> db(new Database(platform::os::PathToUtf8(path)));

  Status migrated;
  {
    // On success this connection stays in the pool for the next Acquire.
    auto conn = db->Acquire();
    if (!conn) return Wrap("ping db", std::move(conn).error());
    migrated = migrate(*conn);
  }  // the connection goes back to the pool here
  if (!migrated) {
    db->Close();
    return std::move(migrated).error();
  }
  return db;
}

Result<sqlite3*> Database::openConnection() const {
  sqlite3* handle = nullptr;
  // NOMUTEX switches off SQLite's own lock on the connection, which relies on a lease being used
  // by one thread at a time.
  const int rc =
      sqlite3_open_v2(path_.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Built before the close, because the message belongs to the handle. SQLite usually returns a
    // handle even when opening fails, and it has to be closed; closing null does nothing.
    Error err = sqliteError(handle, rc);
    sqlite3_close_v2(handle);
    return err;
  }
  // Opening alone may not read the file, so a file that is no database can first show up here.
  for (const char* setting : kConnectionSettings) {
    if (Status st = execAll(handle, setting); !st) {
      sqlite3_close_v2(handle);
      return std::move(st).error();
    }
  }
  return handle;
}

Result<Connection> Database::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return MakeError("database is closed");
    if (!idle_.empty()) {
      // Takes the connection returned last.
      Idle last = std::move(idle_.back());
      idle_.pop_back();
      // Moving the lease into the result empties the temporary, so its destructor does not call
      // giveBack, which would lock mu_ a second time.
      return Connection(shared_from_this(), last.handle, std::move(last.cache));
    }
  }
  // Opened outside the lock, so that disk waits do not hold up other threads. If Close runs
  // meanwhile, the connection is still leased, and giveBack closes it on return.
  auto handle = openConnection();
  if (!handle) return std::move(handle).error();
  return Connection(shared_from_this(), *handle, std::make_unique<StatementCache>());
}

void Database::giveBack(sqlite3* handle, std::unique_ptr<StatementCache> cache) {
  // A transaction left open must not leak into the next lease.
  if (sqlite3_get_autocommit(handle) == 0) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock as the push, so no connection enters idle_ after Close has
    // emptied it.
    if (!closed_) {
      idle_.push_back(Idle{handle, std::move(cache)});
      return;
    }
  }
  closeConnection(handle, std::move(cache));
}

void Database::closeConnection(sqlite3* handle, std::unique_ptr<StatementCache> cache) {
  cache.reset();  // its statements are finalized before the connection closes
  // With statements left, sqlite3_close_v2 would put off the real close until the last one is
  // finalized.
  sqlite3_close_v2(handle);
}

void Database::Close() {
  std::vector<Idle> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Swapped out under the lock and closed after it, so slow closes do not block other threads. A
    // second call finds an empty list.
    idle.swap(idle_);
  }
  for (Idle& each : idle) closeConnection(each.handle, std::move(each.cache));
}

}  // namespace quenara::db
