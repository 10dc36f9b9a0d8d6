#include "admin/handlers.hpp"

#include <cstdio>
#include <fstream>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "admin/disk.hpp"
#include "platform/blocking/file_response.hpp"
#include "middleware/middleware.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/http/cookie.hpp"
#include "platform/json/reader.hpp"
#include "platform/os/os.hpp"

namespace quenara::admin {

namespace net = boost::asio;
namespace json = boost::json;
namespace bhttp = boost::beast::http;
using middleware::writeError;
using middleware::writeJSON;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

constexpr std::string_view kListGuests =
    "\n\t\tSELECT g.id, g.display_name, g.folder_name, g.last_seen_at, g.created_at,\n"
    "\t\t       COALESCE(COUNT(u.id), 0) AS file_count,\n"
    "\t\t       COALESCE(SUM(CASE WHEN u.status = 'completed' THEN u.size ELSE 0 END), 0) AS total_bytes\n"
    "\t\tFROM guests g\n"
    "\t\tLEFT JOIN uploads u ON u.guest_id = g.id\n"
    "\t\tGROUP BY g.id\n"
    "\t\tORDER BY g.last_seen_at DESC\n"
    "\t";

constexpr std::string_view kListGuestFiles =
    "\n\t\tSELECT id, original_filename, size, COALESCE(mime, ''), status, bytes_received, created_at, completed_at\n"
    "\t\tFROM uploads WHERE guest_id = ? ORDER BY created_at DESC\n"
    "\t";

// One count or sum; 0 when the query fails.
std::int64_t ScalarOrZero(db::Connection& conn, std::string_view sql, int column = 0, std::int64_t* second = nullptr) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return 0;
  auto row = stmt->Step();
  if (!row || !*row) return 0;
  if (second != nullptr) *second = stmt->ColumnInt64(column + 1);
  return stmt->ColumnInt64(column);
}

struct ListResult {
  bool ok = false;
  json::array rows;
};

}  // namespace

std::string FormatRFC3339(db::Time t) {
  using namespace std::chrono;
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
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += "Z";
  return out;
}

std::string ContentDisposition(std::string_view filename) {
  std::string out = "attachment; filename=\"";
  const std::size_t start = out.size();
  for (char c : filename) {
    auto u = static_cast<unsigned char>(c);
    if (out.size() - start + 2 > kMaxDownloadName) {
      // Inside a character: drop its first bytes too.
      if ((u & 0xc0) == 0x80) {
        while (out.size() > start && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
        if (out.size() > start && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
      }
      break;
    }
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> readLoginPassword(std::string_view body) {
  return platform::json::StringField(body, "password");
}

Handler::Handler(const config::Config& cfg, std::shared_ptr<db::Database> db, std::string uploadDir,
                 std::shared_ptr<middleware::SessionStore> sessions, platform::blocking::Pool& pool)
    : cfg_(cfg), db_(std::move(db)), uploadDir_(std::move(uploadDir)), sessions_(std::move(sessions)), pool_(pool) {}

std::shared_ptr<Handler> Handler::NewHandler(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                             std::string uploadDir, std::shared_ptr<middleware::SessionStore> sessions,
                                             platform::blocking::Pool& pool) {
  return std::shared_ptr<Handler>(new Handler(cfg, std::move(db), std::move(uploadDir), std::move(sessions), pool));
}

net::awaitable<void> Handler::Login(Request& req, ResponseWriter& w) {
  auto [body, read_error] = co_await platform::http::ReadAll(*req.body, kMaxLoginBody);
  if (read_error) {
    writeError(w, 400, "invalid request");
    co_return;
  }
  auto read = readLoginPassword(body);
  if (!read) {
    writeError(w, 400, "invalid request");
    co_return;
  }
  std::string password = std::move(*read);
  // bcrypt takes tens of milliseconds: never on an I/O thread.
  std::string hash = cfg_.AdminPasswordHash;
  auto check = [hash, password] { return platform::crypto::CheckPassword(hash, password); };
  bool match = co_await platform::blocking::Run(pool_, std::move(check));
  if (!match) {
    writeError(w, 401, "invalid password");
    co_return;
  }
  auto token = sessions_->Create("admin");
  if (!token) {
    writeError(w, 500, "session error");
    co_return;
  }
  w.Header().insert(bhttp::field::set_cookie, middleware::LoginCookie(*token, req.tls));
  writeJSON(w, 200, json::object{{"ok", true}});
}

net::awaitable<void> Handler::Logout(Request& req, ResponseWriter& w) {
  if (auto cookie = platform::http::CookieValue(req, middleware::SessionStore::kCookieName)) sessions_->Delete(*cookie);
  w.Header().insert(bhttp::field::set_cookie, middleware::LogoutCookie(req.tls));
  writeJSON(w, 200, json::object{{"ok", true}});
  co_return;
}

net::awaitable<void> Handler::Stats(Request& req, ResponseWriter& w) {
  std::shared_ptr<db::Database> database = db_;
  std::string upload_dir = uploadDir_;
  auto gather = [database, upload_dir] {
    json::object o;
    std::int64_t guests = 0, files = 0, bytes = 0, active = 0;
    if (auto conn = database->Acquire()) {
      guests = ScalarOrZero(*conn, "SELECT COUNT(*) FROM guests");
      files = ScalarOrZero(*conn, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM uploads WHERE status = 'completed'", 0,
                           &bytes);
      active = ScalarOrZero(*conn, "SELECT COUNT(*) FROM uploads WHERE status = 'uploading'");
    }
    auto disk = diskUsage(platform::os::PathFromUtf8(upload_dir));
    o["totalGuests"] = guests;
    o["totalFiles"] = files;
    o["totalBytes"] = bytes;
    o["activeUploads"] = active;
    o["diskFreeBytes"] = disk.free;
    o["diskTotalBytes"] = disk.total;
    return o;
  };
  json::object stats = co_await platform::blocking::Run(pool_, std::move(gather));
  stats["guestUrl"] = cfg_.GuestURL(req.tls);
  writeJSON(w, 200, stats);
}

namespace {

// Runs a list query and turns each row into a JSON object with `to_json`,
// which returns nullopt for a row it cannot read (that row is left out). A
// failure while stepping through the rows ends the list there; only a query
// that cannot run at all fails the list.
template <class RowToJson>
ListResult ListRows(db::Database& database, std::string_view sql, const std::vector<std::string>& args,
                    RowToJson to_json) {
  ListResult out;
  auto conn = database.Acquire();
  if (!conn) return out;
  auto stmt = conn->Prepare(sql);
  if (!stmt) return out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!stmt->BindText(static_cast<int>(i + 1), args[i])) return out;
  }
  for (bool first = true;; first = false) {
    auto row = stmt->Step();
    if (!row) {
      if (first) return out;
      break;
    }
    if (!*row) break;
    if (auto obj = to_json(*stmt)) out.rows.push_back(std::move(*obj));
  }
  out.ok = true;
  return out;
}

std::optional<json::object> GuestRow(const db::Statement& stmt) {
  auto last_seen = stmt.ColumnTime(3);
  auto created = stmt.ColumnTime(4);
  if (!last_seen || !created) return std::nullopt;
  json::object g;
  g["id"] = stmt.ColumnText(0);
  g["displayName"] = stmt.ColumnText(1);
  g["folderName"] = stmt.ColumnText(2);
  g["fileCount"] = stmt.ColumnInt64(5);
  g["totalBytes"] = stmt.ColumnInt64(6);
  g["lastSeenAt"] = FormatRFC3339(*last_seen);
  g["createdAt"] = FormatRFC3339(*created);
  return g;
}

std::optional<json::object> FileRow(const db::Statement& stmt) {
  auto created = stmt.ColumnTime(6);
  if (!created) return std::nullopt;
  json::object f;
  f["id"] = stmt.ColumnText(0);
  f["originalFilename"] = stmt.ColumnText(1);
  f["size"] = stmt.ColumnInt64(2);
  f["mime"] = stmt.ColumnText(3);
  f["status"] = stmt.ColumnText(4);
  f["bytesReceived"] = stmt.ColumnInt64(5);
  f["createdAt"] = FormatRFC3339(*created);
  if (!stmt.ColumnIsNull(7)) {
    auto completed = stmt.ColumnTime(7);
    if (!completed) return std::nullopt;
    f["completedAt"] = FormatRFC3339(*completed);
  }
  return f;
}

}  // namespace

net::awaitable<void> Handler::answerList(ResponseWriter& w, std::string_view sql, std::vector<std::string> args,
                                         bool files) {
  std::shared_ptr<db::Database> database = db_;
  auto list = [database, sql, args, files] {
    return files ? ListRows(*database, sql, args, FileRow) : ListRows(*database, sql, args, GuestRow);
  };
  ListResult result = co_await platform::blocking::Run(pool_, std::move(list));
  if (!result.ok) {
    writeError(w, 500, "query failed");
    co_return;
  }
  writeJSON(w, 200, result.rows);
}

net::awaitable<void> Handler::ListGuests(Request&, ResponseWriter& w) {
  std::vector<std::string> args;
  co_await answerList(w, kListGuests, std::move(args), false);
}

net::awaitable<void> Handler::ListGuestFiles(Request& req, ResponseWriter& w) {
  std::vector<std::string> args{std::string(req.Param("id"))};
  co_await answerList(w, kListGuestFiles, std::move(args), true);
}

net::awaitable<void> Handler::DownloadFile(Request& req, ResponseWriter& w) {
  struct Found {
    enum class Kind { kOk, kNotFound, kQueryFailed, kMissingOnDisk } kind = Kind::kQueryFailed;
    std::string name;
    std::string mime;
    std::shared_ptr<std::ifstream> file;
  };
  std::shared_ptr<db::Database> database = db_;
  std::string id(req.Param("id"));
  auto lookup = [database, id] {
    Found f;
    auto conn = database->Acquire();
    if (!conn) return f;
    auto stmt = conn->Prepare(
        "SELECT stored_path, original_filename, COALESCE(mime, 'application/octet-stream') FROM uploads "
        "WHERE id = ? AND status = 'completed'");
    if (!stmt || !stmt->Bind(id)) return f;
    auto row = stmt->Step();
    if (!row) return f;
    if (!*row) {
      f.kind = Found::Kind::kNotFound;
      return f;
    }
    if (stmt->ColumnIsNull(0)) return f;  // completed without a path: a broken record
    const auto path = platform::os::PathFromUtf8(stmt->ColumnText(0));
    f.name = stmt->ColumnText(1);
    f.mime = stmt->ColumnText(2);
    f.file = std::make_shared<std::ifstream>(path, std::ios::binary);
    f.kind = *f.file ? Found::Kind::kOk : Found::Kind::kMissingOnDisk;
    return f;
  };
  Found found = co_await platform::blocking::Run(pool_, std::move(lookup));
  switch (found.kind) {
    case Found::Kind::kNotFound:
      writeError(w, 404, "file not found");
      co_return;
    case Found::Kind::kQueryFailed:
      writeError(w, 500, "query failed");
      co_return;
    case Found::Kind::kMissingOnDisk:
      writeError(w, 404, "file missing on disk");
      co_return;
    case Found::Kind::kOk:
      break;
  }
  w.Header().set(bhttp::field::content_type, found.mime.empty() ? "application/octet-stream" : found.mime);
  w.Header().set(bhttp::field::content_disposition, ContentDisposition(found.name));
  co_await platform::blocking::SendFile(w, 200, pool_, std::move(found.file), std::nullopt, kDownloadChunk);
}

}  // namespace quenara::admin
