#include "guest/service.hpp"

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "db/statement.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/json/utf8.hpp"
#include "platform/os/os.hpp"
#include "platform/unicode/unicode.hpp"

namespace quenara::guest {

namespace {

using platform::json::DecodeRune;

constexpr auto kDirMode = static_cast<std::filesystem::perms>(0755);

constexpr std::string_view kInsertGuest =
    "INSERT INTO guests (id, token, display_name, folder_name, created_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kFolderNames = "SELECT folder_name FROM guests";
constexpr std::string_view kSelectByToken =
    "SELECT id, token, display_name, folder_name, created_at, last_seen_at FROM guests WHERE token = ?";
constexpr std::string_view kSelectByID =
    "SELECT id, token, display_name, folder_name, created_at, last_seen_at FROM guests WHERE id = ?";
constexpr std::string_view kTouchLastSeen = "UPDATE guests SET last_seen_at = ? WHERE token = ?";
// Counted at every creation, through the index on guest and status: only
// this guest's unfinished uploads are read.
constexpr std::string_view kCountActiveUploads =
    "SELECT COUNT(*) FROM uploads WHERE guest_id = ? AND status = 'uploading'";

class GuestErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "guest"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::kGuestNotFound:
        return "guest not found";
      case Errc::kRandomSource:
        return "random source failed";
    }
    return "unknown guest error";
  }
};

bool isWhiteSpace(char32_t cp) { return platform::unicode::IsWhiteSpace(cp); }

// Letters, marks, numbers, punctuation, symbols, and the ASCII blank.
bool isPrintable(char32_t cp) {
  using enum platform::unicode::GeneralCategory;
  if (cp == U' ') return true;
  switch (platform::unicode::Category(cp)) {
    case kUppercaseLetter:
    case kLowercaseLetter:
    case kTitlecaseLetter:
    case kModifierLetter:
    case kOtherLetter:
    case kNonspacingMark:
    case kEnclosingMark:
    case kSpacingMark:
    case kDecimalNumber:
    case kLetterNumber:
    case kOtherNumber:
    case kDashPunctuation:
    case kOpenPunctuation:
    case kClosePunctuation:
    case kConnectorPunctuation:
    case kOtherPunctuation:
    case kInitialPunctuation:
    case kFinalPunctuation:
    case kMathSymbol:
    case kCurrencySymbol:
    case kModifierSymbol:
    case kOtherSymbol:
      return true;
    default:
      return false;
  }
}

// Characters that no folder name may hold on any platform.
bool isForbiddenInFolder(char32_t cp) {
  return cp < 0x20 || cp == U'\\' || cp == U'/' || cp == U':' || cp == U'*' || cp == U'?' || cp == U'"' ||
         cp == U'<' || cp == U'>' || cp == U'|';
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `s` without leading and trailing Unicode white space; the bytes in between
// are kept exactly, invalid UTF-8 included.
std::string_view trimWhiteSpace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto rune = DecodeRune(s, pos);
    if (!isWhiteSpace(rune.code_point)) {
      if (begin == s.size()) begin = pos;
      end = pos + rune.size;
    }
    pos += rune.size;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

db::Time now() { return std::chrono::system_clock::now(); }

// The candidate folder name number `n` of `base`: base itself for 1, else
// base_n.
std::string candidateName(std::string_view base, int n) {
  std::string out(base);
  if (n > 1) out.append("_").append(std::to_string(n));
  return out;
}

// Which candidate of `base` the existing folder `folder` stands in the way
// of, as its number (1 for base itself), or 0 for none. A folder stands in
// the way of a name that names it on this system (platform::os::SameFileName:
// on Windows "cedar" is the folder "Cedar"). Case never reaches "_" or a
// digit, so "CEDAR_3" can only be candidate 3 of a base that names the same
// folder as "CEDAR".
int candidateTaken(std::string_view folder, std::string_view base) {
  if (platform::os::SameFileName(folder, base)) return 1;
  const std::size_t underscore = folder.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  const std::string_view digits = folder.substr(underscore + 1);
  // Candidates are written without leading zeros, up to kMaxFolderSuffix.
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return 0;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  if (n < 2 || n > kMaxFolderSuffix) return 0;
  return platform::os::SameFileName(folder.substr(0, underscore), base) ? n : 0;
}

}  // namespace

const std::error_category& ErrorCategory() {
  static const GuestErrorCategory category;
  return category;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), ErrorCategory()}; }

std::filesystem::path GuestFolderPath(std::string_view guestsDir, std::string_view folderName) {
  return platform::os::PathFromUtf8(guestsDir) / platform::os::PathFromUtf8(folderName);
}

std::string SanitizeFolderName(std::string_view name) {
  // Steps 1 and 2: the words between runs of white space, joined by one blank.
  std::u32string text;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto rune = DecodeRune(name, pos);
    pos += rune.size;
    if (isWhiteSpace(rune.code_point)) {
      pending_blank = !text.empty();
      continue;
    }
    if (pending_blank) text.push_back(U' ');
    pending_blank = false;
    text.push_back(rune.code_point);
  }

  // Steps 3 to 5 work character by character, so one pass does them in
  // order: forbidden characters go first (the blanks around them stay, now
  // side by side), blanks become underscores, and what is not printable goes.
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) {
    if (isForbiddenInFolder(cp)) continue;
    if (cp == U' ') {
      out.push_back('_');
      continue;
    }
    if (isPrintable(cp)) appendUtf8(out, cp);
  }

  // Step 6 counts bytes and may cut a character in two.
  if (out.size() > kMaxFolderBaseBytes) out.resize(kMaxFolderBaseBytes);

  const auto first = out.find_first_not_of("._");
  if (first == std::string::npos) return "Guest";
  const auto last = out.find_last_not_of("._");
  return out.substr(first, last - first + 1);
}

Service::Service(std::shared_ptr<db::Database> db, std::string guestsDir)
    : db_(std::move(db)), guestsDir_(std::move(guestsDir)) {}

std::shared_ptr<Service> NewService(std::shared_ptr<db::Database> db, std::string guestsDir) {
  return std::make_shared<Service>(std::move(db), std::move(guestsDir));
}

Result<std::string> Service::assignFolderName(db::Transaction& tx, std::string_view base) {
  // Every folder given out so far is read once: on Windows a clash is no
  // equality of bytes that an index could find.
  auto stmt = tx.Prepare(kFolderNames);
  if (!stmt) return std::move(stmt).error();
  std::vector<bool> taken(static_cast<std::size_t>(kMaxFolderSuffix) + 1, false);
  while (true) {
    auto row = stmt->Step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    taken[static_cast<std::size_t>(candidateTaken(stmt->ColumnText(0), base))] = true;
  }
  // No candidate carries the number 1: the base itself comes first.
  for (int n = 1; n <= kMaxFolderSuffix; ++n) {
    if (!taken[static_cast<std::size_t>(n)]) return candidateName(base, n);
  }
  return MakeError("could not assign unique folder name");
}

Result<Guest> Service::Register(std::string_view displayName) {
  const std::string_view name = trimWhiteSpace(displayName);
  if (name.empty()) return MakeError("display name is required");
  if (name.size() > kMaxDisplayNameBytes) return MakeError("display name too long");
  const std::string base = SanitizeFolderName(name);

  Guest guest;
  guest.DisplayName = std::string(name);
  for (std::string* field : {&guest.ID, &guest.Token}) {
    auto uuid = platform::crypto::NewUUIDv4();
    if (!uuid) return Error{std::move(uuid).error().message, make_error_code(Errc::kRandomSource)};
    *field = std::move(*uuid);
  }

  auto turn = db_->WriteTurn();
  auto conn = db_->Acquire();
  if (!conn) return std::move(conn).error();
  // IMMEDIATE takes the write lock before the first candidate check, so a
  // concurrent registration waits (up to the busy timeout) instead of
  // picking the same free name and failing on the UNIQUE constraint.
  auto tx = conn->BeginImmediate();
  if (!tx) return std::move(tx).error();

  auto folder = assignFolderName(*tx, base);
  if (!folder) return std::move(folder).error();
  guest.FolderName = std::move(*folder);

  guest.CreatedAt = now();
  guest.LastSeenAt = guest.CreatedAt;
  {
    auto stmt = tx->Prepare(kInsertGuest);
    if (!stmt) return Wrap("insert guest", std::move(stmt).error());
    const std::string at = db::FormatTime(guest.CreatedAt);
    if (Status st = stmt->Bind(guest.ID, guest.Token, guest.DisplayName, guest.FolderName, at, at); !st) {
      return Wrap("insert guest", std::move(st).error());
    }
    if (auto done = stmt->Step(); !done) return Wrap("insert guest", std::move(done).error());
  }
  if (Status st = tx->Commit(); !st) return std::move(st).error();
  turn.unlock();

  if (Status st = platform::os::MakeDirAll(GuestFolderPath(guestsDir_, guest.FolderName), kDirMode); !st) {
    return Wrap("create guest dir", std::move(st).error());
  }
  return guest;
}

Result<Guest> Service::getOne(std::string_view sql, std::string_view key) {
  auto conn = db_->Acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = conn->Prepare(sql);
  if (!stmt) return std::move(stmt).error();
  if (Status st = stmt->Bind(key); !st) return std::move(st).error();
  auto row = stmt->Step();
  if (!row) return std::move(row).error();
  if (!*row) return Error{"guest not found", make_error_code(Errc::kGuestNotFound)};

  Guest guest{stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2), stmt->ColumnText(3), {}, {}};
  auto created = stmt->ColumnTime(4);
  if (!created) return std::move(created).error();
  auto seen = stmt->ColumnTime(5);
  if (!seen) return std::move(seen).error();
  guest.CreatedAt = *created;
  guest.LastSeenAt = *seen;
  return guest;
}

Result<Guest> Service::GetByToken(std::string_view token) { return getOne(kSelectByToken, token); }

Result<Guest> Service::GetByID(std::string_view id) { return getOne(kSelectByID, id); }

Status Service::TouchLastSeen(std::string_view token) {
  return db::RunStatement(*db_, kTouchLastSeen, db::FormatTime(now()), token);
}

Result<std::int64_t> Service::ActiveUploadCount(std::string_view guestID) {
  auto conn = db_->Acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = conn->Prepare(kCountActiveUploads);
  if (!stmt) return std::move(stmt).error();
  if (Status st = stmt->Bind(guestID); !st) return std::move(st).error();
  auto row = stmt->Step();
  if (!row) return std::move(row).error();
  return *row ? stmt->ColumnInt64(0) : std::int64_t{0};
}

Result<std::vector<UploadEntry>> Service::Uploads(std::string_view guestID) {
  auto conn = db_->Acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = conn->Prepare(
      "SELECT u.id, u.original_filename, u.size, u.status, u.bytes_received, u.created_at, u.completed_at, c.seq "
      "FROM uploads u LEFT JOIN upload_completions c ON c.upload_id = u.id "
      "WHERE u.guest_id = ? ORDER BY u.created_at DESC, u.rowid DESC");
  if (!stmt) return std::move(stmt).error();
  if (Status st = stmt->Bind(guestID); !st) return std::move(st).error();
  std::vector<UploadEntry> out;
  while (true) {
    auto row = stmt->Step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    UploadEntry e;
    auto created = stmt->ColumnTime(5);
    auto completed = stmt->ColumnTimeOrNull(6);
    if (!created || !completed) continue;
    e.CreatedAt = *created;
    e.CompletedAt = *completed;
    e.ID = stmt->ColumnText(0);
    e.Filename = stmt->ColumnText(1);
    e.Size = stmt->ColumnInt64(2);
    e.Status = stmt->ColumnText(3);
    e.BytesReceived = stmt->ColumnInt64(4);
    if (e.Status == "completed" && !stmt->ColumnIsNull(7)) e.CompletionSeq = stmt->ColumnInt64(7);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::optional<std::string>> Service::OwnUploadID(std::string_view guestID, std::string_view tusID) {
  auto conn = db_->Acquire();
  if (!conn) return std::move(conn).error();
  auto stmt = conn->Prepare("SELECT id FROM uploads WHERE tus_id = ? AND guest_id = ?");
  if (!stmt) return std::move(stmt).error();
  if (Status st = stmt->Bind(tusID, guestID); !st) return std::move(st).error();
  auto row = stmt->Step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->ColumnText(0));
}

}  // namespace quenara::guest
