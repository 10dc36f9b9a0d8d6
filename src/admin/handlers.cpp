#include "admin/handlers.hpp"

#include <cstdio>
#include <tuple>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "admin/disk.hpp"
#include "config/url.hpp"
#include "gallery/feed.hpp"
#include "gallery/settings.hpp"
#include "platform/blocking/file_response.hpp"
#include "middleware/middleware.hpp"
#include "platform/crypto/bcrypt.hpp"
#include "platform/base/console.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/etag.hpp"
#include "platform/http/url.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/os/os.hpp"
#include "platform/os/read_only_file.hpp"
#include "platform/staticfs/range.hpp"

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
    "\t\t       COALESCE(t.files, 0) AS file_count,\n"
    "\t\t       COALESCE(t.completed_bytes, 0) AS total_bytes\n"
    "\t\tFROM guests g\n"
    "\t\tLEFT JOIN guest_upload_totals t ON t.guest_id = g.id\n"
    "\t\tORDER BY g.last_seen_at DESC\n"
    "\t";

// The columns of a file item (FileRow), then the owner's id and name.
constexpr std::string_view kFileColumns =
    "SELECT u.id, u.original_filename, u.size, COALESCE(u.mime, ''), u.status, u.bytes_received, u.created_at, "
    "u.completed_at, COALESCE(v.hidden, 0), p.upload_id IS NOT NULL, "
    "EXISTS (SELECT 1 FROM upload_screens s WHERE s.upload_id = u.id), "
    "NOT EXISTS (SELECT 1 FROM upload_pending q WHERE q.upload_id = u.id), "
    "(SELECT COUNT(*) FROM upload_likes l WHERE l.upload_id = u.id), u.guest_id, g.display_name "
    "FROM uploads u JOIN guests g ON g.id = u.guest_id LEFT JOIN upload_visibility v ON v.upload_id = u.id "
    "LEFT JOIN upload_previews p ON p.upload_id = u.id ";

const std::string kListGuestFiles =
    std::string(kFileColumns) + "WHERE u.guest_id = ? ORDER BY u.created_at DESC, u.rowid DESC";

// Completed uploads that wait for approval, every guest's, newest first.
const std::string kListPending =
    std::string(kFileColumns) +
    "WHERE u.status = 'completed' AND EXISTS (SELECT 1 FROM upload_pending q WHERE q.upload_id = u.id) "
    "ORDER BY u.created_at DESC, u.rowid DESC LIMIT " + std::to_string(Handler::kMaxPendingItems);

constexpr std::string_view kCountPending =
    "SELECT COUNT(*) FROM upload_pending q JOIN uploads u ON u.id = q.upload_id WHERE u.status = 'completed'";

// One count or sum; 0 when the query fails.
std::int64_t ScalarOrZero(db::Connection& conn, std::string_view sql, int column = 0, std::int64_t* second = nullptr) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return 0;
  auto row = stmt->Step();
  if (!row || !*row) return 0;
  if (second != nullptr) *second = stmt->ColumnInt64(column + 1);
  return stmt->ColumnInt64(column);
}

}  // namespace

std::string_view ListGuestsQuery() { return kListGuests; }

namespace {

std::string Disposition(std::string_view type, std::string_view filename) {
  std::string out = std::string(type) + "; filename=\"";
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

}  // namespace

std::string ContentDisposition(std::string_view filename) { return Disposition("attachment", filename); }

std::string InlineDisposition(std::string_view filename) { return Disposition("inline", filename); }

std::optional<std::string> readLoginPassword(std::string_view body) {
  return platform::json::StringField(body, "password");
}

Handler::Handler(const config::Config& cfg, std::shared_ptr<db::Database> db, std::string uploadDir,
                 std::shared_ptr<middleware::SessionStore> sessions, platform::blocking::Pool& pool, Venue venue)
    : cfg_(cfg),
      db_(std::move(db)),
      uploadDir_(std::move(uploadDir)),
      sessions_(std::move(sessions)),
      pool_(pool),
      venue_(std::move(venue)),
      previews_(std::make_shared<gallery::Previews>(db_, gallery::PreviewsDir(uploadDir_))),
      screens_(std::make_shared<gallery::Previews>(db_, gallery::ScreensDir(uploadDir_), gallery::ImageKind::kScreen)) {}

std::shared_ptr<Handler> Handler::NewHandler(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                             std::string uploadDir, std::shared_ptr<middleware::SessionStore> sessions,
                                             platform::blocking::Pool& pool, Venue venue) {
  return std::shared_ptr<Handler>(
      new Handler(cfg, std::move(db), std::move(uploadDir), std::move(sessions), pool, std::move(venue)));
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

void AddVenueStats(json::object& stats, const std::vector<platform::os::RankedAddress>& addresses,
                   const std::optional<platform::os::PowerStatus>& power,
                   const std::vector<platform::os::FirewallEntry>& firewall, const Phones::Snapshot& phones,
                   std::int64_t port, bool tls) {
  // The guest address on each LAN address, best first: what a phone can
  // open when guestUrl names this machine as localhost.
  json::array lan_urls;
  json::array lan_addresses;
  for (const auto& a : addresses) {
    const std::string url = config::BaseURL(a.ip, port, tls);
    lan_urls.emplace_back(url);
    lan_addresses.push_back(json::object{{"url", url},
                                         {"interface", a.interface_name},
                                         {"kind", platform::os::KindName(a.kind)},
                                         {"defaultRoute", a.default_route}});
  }
  stats["lanUrls"] = std::move(lan_urls);
  stats["lanAddresses"] = std::move(lan_addresses);

  json::object p{{"onBattery", nullptr}, {"batteryPercent", nullptr}};
  if (power && power->on_battery) p["onBattery"] = *power->on_battery;
  if (power && power->battery_percent) p["batteryPercent"] = *power->battery_percent;
  stats["power"] = std::move(p);

  json::array walls;
  for (const auto& e : firewall) {
    json::object o{{"address", e.address}, {"network", nullptr}};
    if (e.network) o["network"] = *e.network;
    o["category"] = platform::os::CategoryName(e.category);
    o["state"] = platform::os::ReachabilityName(e.state);
    walls.push_back(std::move(o));
  }
  stats["firewall"] = std::move(walls);

  json::object seen{{"lastTenMinutes", phones.last_ten_minutes}, {"firstSeenAt", nullptr}};
  if (phones.first_seen_at) seen["firstSeenAt"] = db::FormatRFC3339(*phones.first_seen_at);
  stats["phones"] = std::move(seen);
}

net::awaitable<void> Handler::Stats(Request& req, ResponseWriter& w) {
  std::shared_ptr<db::Database> database = db_;
  std::string upload_dir = uploadDir_;
  const std::int64_t reserve = cfg_.DiskReserveBytes();
  Venue venue = venue_;
  auto gather = [database, upload_dir, reserve, venue] {
    json::object o;
    std::int64_t guests = 0, files = 0, bytes = 0, active = 0, export_upto = 0;
    if (auto conn = database->Acquire()) {
      guests = ScalarOrZero(*conn, "SELECT COUNT(*) FROM guests");
      files = ScalarOrZero(*conn, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM uploads WHERE status = 'completed'", 0,
                           &bytes);
      active = ScalarOrZero(*conn, "SELECT COUNT(*) FROM uploads WHERE status = 'uploading'");
      export_upto = ScalarOrZero(*conn, "SELECT COALESCE(MAX(seq), 0) FROM upload_completions");
    }
    auto disk = diskUsage(platform::os::PathFromUtf8(upload_dir));
    o["totalGuests"] = guests;
    o["totalFiles"] = files;
    o["totalBytes"] = bytes;
    o["activeUploads"] = active;
    o["diskFreeBytes"] = disk.free;
    o["diskTotalBytes"] = disk.total;
    o["diskReserveBytes"] = reserve;
    o["diskLow"] = diskLow(disk, reserve);
    o["exportUpto"] = export_upto;
    std::vector<platform::os::RankedAddress> addresses;
    if (venue.addresses) addresses = venue.addresses();
    std::optional<platform::os::PowerStatus> power;
    if (venue.power) power = venue.power();
    return std::tuple(std::move(o), std::move(addresses), std::move(power));
  };
  auto [stats, addresses, power] = co_await platform::blocking::Run(pool_, std::move(gather));
  stats["guestUrl"] = cfg_.GuestURL(req.tls);
  const auto firewall = venue_.firewall ? venue_.firewall->Entries() : std::vector<platform::os::FirewallEntry>{};
  const auto phones = venue_.phones ? venue_.phones->Read() : Phones::Snapshot{};
  AddVenueStats(stats, addresses, power, firewall, phones, req.tls ? cfg_.TLSPort : cfg_.Port, req.tls);
  writeJSON(w, 200, stats);
}

namespace {

// The members of one JSON object, appended to a text in order and written
// as platform::json::Encode writes them.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  void Text(std::string_view key, std::string_view value) {
    Key(key);
    platform::json::AppendString(out_, value);
  }
  void Number(std::string_view key, std::int64_t value) {
    Key(key);
    out_.append(std::to_string(value));
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_.append(value ? "true" : "false");
  }
  void End() { out_.push_back('}'); }

 private:
  void Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    platform::json::AppendString(out_, key);
    out_.push_back(':');
  }

  std::string& out_;
  bool first_ = true;
};

// Runs a list query and writes the JSON array of its rows, each appended by
// `write_row`, which returns false for a row it cannot read (that row is left
// out). The text is written as it is read, with no JSON value built first: a
// guest list runs to a megabyte. A failure while stepping through the rows
// ends the list there; only a query that cannot run at all fails the list.
// `expected` is room to reserve: growing a megabyte of text step by step
// costs more than writing it.
template <class WriteRow>
std::optional<std::string> ListRows(db::Database& database, std::string_view sql,
                                    const std::vector<std::string>& args, std::size_t expected, WriteRow write_row) {
  auto conn = database.Acquire();
  if (!conn) return std::nullopt;
  auto stmt = conn->Prepare(sql);
  if (!stmt) return std::nullopt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!stmt->BindText(static_cast<int>(i + 1), args[i])) return std::nullopt;
  }
  std::string out = "[";
  out.reserve(expected);
  for (bool first = true;; first = false) {
    auto row = stmt->Step();
    if (!row) {
      if (first) return std::nullopt;
      break;
    }
    if (!*row) break;
    const std::size_t before = out.size();
    if (out.size() > 1) out.push_back(',');
    if (!write_row(*stmt, out)) out.resize(before);
  }
  out.append("]\n");
  return out;
}

bool GuestRow(const db::Statement& stmt, std::string& out) {
  auto last_seen = stmt.ColumnTime(3);
  auto created = stmt.ColumnTime(4);
  if (!last_seen || !created) return false;
  ObjectText g(out);
  g.Text("id", stmt.ColumnText(0));
  g.Text("displayName", stmt.ColumnText(1));
  g.Text("folderName", stmt.ColumnText(2));
  g.Number("fileCount", stmt.ColumnInt64(5));
  g.Number("totalBytes", stmt.ColumnInt64(6));
  g.Text("lastSeenAt", db::FormatRFC3339(*last_seen));
  g.Text("createdAt", db::FormatRFC3339(*created));
  g.End();
  return true;
}

bool FileRow(const db::Statement& stmt, std::string& out) {
  auto created = stmt.ColumnTime(6);
  auto completed = stmt.ColumnTimeOrNull(7);
  if (!created || !completed) return false;
  ObjectText f(out);
  f.Text("id", stmt.ColumnText(0));
  f.Text("originalFilename", stmt.ColumnText(1));
  f.Number("size", stmt.ColumnInt64(2));
  f.Text("mime", stmt.ColumnText(3));
  f.Text("status", stmt.ColumnText(4));
  f.Number("bytesReceived", stmt.ColumnInt64(5));
  f.Text("createdAt", db::FormatRFC3339(*created));
  if (*completed) f.Text("completedAt", db::FormatRFC3339(**completed));
  f.Bool("hidden", stmt.ColumnInt64(8) != 0);
  f.Bool("hasPreview", stmt.ColumnInt64(9) != 0);
  f.Bool("hasScreen", stmt.ColumnInt64(10) != 0);
  f.Bool("approved", stmt.ColumnInt64(11) != 0);
  f.Number("likes", stmt.ColumnInt64(12));
  f.End();
  return true;
}

// A file item with its owner, for the lists across guests.
bool FileRowWithGuest(const db::Statement& stmt, std::string& out) {
  if (!FileRow(stmt, out)) return false;
  out.pop_back();  // the object stays open for two more members
  out.append(",\"guestId\":");
  platform::json::AppendString(out, stmt.ColumnText(13));
  out.append(",\"guestName\":");
  platform::json::AppendString(out, stmt.ColumnText(14));
  out.push_back('}');
  return true;
}

}  // namespace

net::awaitable<void> Handler::answerList(ResponseWriter& w, std::string_view sql, std::vector<std::string> args,
                                         bool files) {
  std::shared_ptr<db::Database> database = db_;
  // The last answer's size and a little more.
  std::atomic<std::size_t>& last_size = files ? file_list_size_ : guest_list_size_;
  const std::size_t expected = last_size.load() + last_size.load() / 8;
  auto list = [database, sql, args, files, expected] {
    return files ? ListRows(*database, sql, args, expected, FileRow)
                 : ListRows(*database, sql, args, expected, GuestRow);
  };
  std::optional<std::string> body = co_await platform::blocking::Run(pool_, std::move(list));
  if (!body) {
    writeError(w, 500, "query failed");
    co_return;
  }
  last_size.store(body->size());
  w.Header().set(bhttp::field::content_type, "application/json");
  w.WriteHeader(200);
  w.Write(*body);
}

net::awaitable<void> Handler::ListGuests(Request&, ResponseWriter& w) {
  std::vector<std::string> args;
  co_await answerList(w, kListGuests, std::move(args), false);
}

net::awaitable<void> Handler::ListGuestFiles(Request& req, ResponseWriter& w) {
  std::vector<std::string> args{std::string(req.Param("id"))};
  co_await answerList(w, kListGuestFiles, std::move(args), true);
}

net::awaitable<void> Handler::ListFiles(Request& req, ResponseWriter& w) {
  auto status = platform::http::QueryValue(req.raw_query, "status");
  if (!status || !*status || **status != "pending") {
    writeError(w, 400, "invalid status");
    co_return;
  }
  std::shared_ptr<db::Database> database = db_;
  auto list = [database]() -> std::optional<std::string> {
    std::int64_t count = 0;
    {
      auto conn = database->Acquire();
      if (!conn) return std::nullopt;
      auto stmt = conn->Prepare(kCountPending);
      if (!stmt) return std::nullopt;
      auto row = stmt->Step();
      if (!row || !*row) return std::nullopt;
      count = stmt->ColumnInt64(0);
    }
    auto items = ListRows(*database, kListPending, {}, 0, FileRowWithGuest);
    if (!items) return std::nullopt;
    items->pop_back();  // its line feed
    return "{\"items\":" + *items + ",\"count\":" + std::to_string(count) + "}\n";
  };
  std::optional<std::string> body = co_await platform::blocking::Run(pool_, std::move(list));
  if (!body) {
    writeError(w, 500, "query failed");
    co_return;
  }
  w.Header().set(bhttp::field::content_type, "application/json");
  w.WriteHeader(200);
  w.Write(*body);
}

net::awaitable<void> Handler::DownloadFile(Request& req, ResponseWriter& w) { co_await sendFile(req, w, false); }

net::awaitable<void> Handler::ViewFile(Request& req, ResponseWriter& w) { co_await sendFile(req, w, true); }

net::awaitable<void> Handler::sendFile(Request& req, ResponseWriter& w, bool view) {
  co_await SendUpload(req, w, pool_, db_, std::string(req.Param("id")), view);
}

net::awaitable<void> SendUpload(Request& req, ResponseWriter& w, platform::blocking::Pool& pool,
                                std::shared_ptr<db::Database> database, std::string id, bool view) {
  struct Found {
    enum class Kind { kOk, kNotFound, kQueryFailed, kMissingOnDisk } kind = Kind::kQueryFailed;
    std::string name;
    std::string mime;
    std::shared_ptr<const platform::os::ReadOnlyFile> file;
    std::uint64_t size = 0;
  };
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
    auto opened = platform::os::ReadOnlyFile::Open(path);
    if (!opened) {
      f.kind = Found::Kind::kMissingOnDisk;
      return f;
    }
    auto size = opened->Size();
    if (!size) return f;
    f.file = std::make_shared<const platform::os::ReadOnlyFile>(std::move(opened).value());
    f.size = *size;
    f.kind = Found::Kind::kOk;
    return f;
  };
  Found found = co_await platform::blocking::Run(pool, std::move(lookup));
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

  // One range of the file resumes a download; several get the whole file.
  using platform::staticfs::RangeStatus;
  const auto range = platform::staticfs::ParseRange(req.Header("Range"), found.size);
  if (range.status == RangeStatus::kInvalid || range.status == RangeStatus::kNoOverlap) {
    w.Header().set(bhttp::field::content_range, "bytes */" + std::to_string(found.size));
    platform::http::TextError(w, 416,
                              range.status == RangeStatus::kInvalid ? "invalid range" : "invalid range: failed to overlap");
    co_return;
  }
  unsigned status = 200;
  std::uint64_t offset = 0;
  std::uint64_t length = found.size;
  if (range.status == RangeStatus::kOk && range.ranges.size() == 1) {
    status = 206;
    offset = range.ranges.front().start;
    length = range.ranges.front().length;
    w.Header().set(bhttp::field::content_range, "bytes " + std::to_string(offset) + "-" +
                                                    std::to_string(offset + length - 1) + "/" +
                                                    std::to_string(found.size));
  }
  w.Header().set(bhttp::field::accept_ranges, "bytes");
  w.Header().set(bhttp::field::content_type, found.mime.empty() ? "application/octet-stream" : found.mime);
  const bool shown = view && (found.mime.starts_with("image/") || found.mime.starts_with("video/"));
  w.Header().set(bhttp::field::content_disposition,
                 shown ? InlineDisposition(found.name) : ContentDisposition(found.name));
  if (view) {
    w.Header().set("X-Content-Type-Options", "nosniff");
    w.Header().set("Content-Security-Policy", "sandbox");
  }
  co_await platform::blocking::SendFileRange(w, status, pool, std::move(found.file), offset, length);
}

net::awaitable<void> Handler::Preview(Request& req, ResponseWriter& w) {
  co_await SendImage(req, w, pool_, previews_, std::string(req.Param("id")), "preview not found");
}

net::awaitable<void> Handler::Screen(Request& req, ResponseWriter& w) {
  co_await SendImage(req, w, pool_, screens_, std::string(req.Param("id")), "file not found");
}

net::awaitable<void> SendImage(Request& req, ResponseWriter& w, platform::blocking::Pool& pool,
                               std::shared_ptr<gallery::Previews> images, std::string id, std::string not_found) {
  auto load = [images, id] { return images->Load(id); };
  auto image = co_await platform::blocking::Run(pool, std::move(load));
  if (!image) {
    WriteLine(stderr, image.error().message);
    writeError(w, 500, "query failed");
    co_return;
  }
  if (!*image) {
    writeError(w, 404, not_found);
    co_return;
  }
  AnswerImage(req, w, **image);
}

void AnswerImage(const Request& req, ResponseWriter& w, const gallery::PreviewImage& image) {
  // An image may be replaced: browsers keep it but ask each time whether
  // it is still the same.
  w.Header().set(bhttp::field::etag, image.etag);
  w.Header().set(bhttp::field::cache_control, "private, no-cache");
  w.Header().set("X-Content-Type-Options", "nosniff");
  if (platform::http::IfNoneMatchHits(req.Header("If-None-Match"), image.etag)) {
    w.WriteHeader(304);
    return;
  }
  w.Header().set(bhttp::field::content_type, image.mime);
  w.WriteHeader(200);
  w.Write(image.bytes);
}

net::awaitable<void> Handler::Feed(Request& req, ResponseWriter& w) {
  auto after_text = platform::http::QueryValue(req.raw_query, "after");
  std::optional<gallery::Cursor> after;
  if (after_text && *after_text) after = gallery::ParseCursor(**after_text);
  if (!after_text || (*after_text && !after)) {
    writeError(w, 400, "invalid cursor");
    co_return;
  }
  auto limit_text = platform::http::QueryValue(req.raw_query, "limit");
  std::int64_t limit = gallery::kMaxFeedLimit;
  if (!limit_text || *limit_text) {
    auto n = limit_text ? platform::http::ParseNonNegative(**limit_text) : std::nullopt;
    if (!n || *n < 1 || *n > gallery::kMaxFeedLimit) {
      writeError(w, 400, "limit must be an integer from 1 to " + std::to_string(gallery::kMaxFeedLimit));
      co_return;
    }
    limit = *n;
  }
  std::shared_ptr<db::Database> database = db_;
  auto read = [database, after, limit] { return gallery::ReadFeed(*database, after, limit); };
  auto feed = co_await platform::blocking::Run(pool_, std::move(read));
  if (!feed) {
    WriteLine(stderr, feed.error().message);
    writeError(w, 500, "query failed");
    co_return;
  }
  json::array items;
  items.reserve(feed->items.size());
  for (const gallery::FeedItem& item : feed->items) {
    items.push_back(json::object{{"id", item.id},
                                 {"guestName", item.guest_name},
                                 {"mime", item.mime},
                                 {"completedAt", db::FormatRFC3339(item.completed_at)},
                                 {"hasScreen", item.has_screen}});
  }
  json::array hidden(feed->hidden.begin(), feed->hidden.end());
  writeJSON(w, 200,
            json::object{{"items", std::move(items)}, {"next", gallery::FormatCursor(feed->next)}, {"hidden", hidden}});
}

net::awaitable<void> Handler::Hide(Request& req, ResponseWriter& w) { co_await setHidden(req, w, true); }

net::awaitable<void> Handler::Unhide(Request& req, ResponseWriter& w) { co_await setHidden(req, w, false); }

// 204 when the file was changed, 404 when there is no such file.
void Handler::answerFileChange(ResponseWriter& w, const Result<bool>& found) {
  if (!found) {
    WriteLine(stderr, found.error().message);
    writeError(w, 500, "query failed");
    return;
  }
  if (!*found) {
    writeError(w, 404, "file not found");
    return;
  }
  w.WriteHeader(204);
}

net::awaitable<void> Handler::setHidden(Request& req, ResponseWriter& w, bool hidden) {
  std::shared_ptr<db::Database> database = db_;
  auto set = [database, id = std::string(req.Param("id")), hidden] {
    return gallery::SetHidden(*database, id, hidden);
  };
  answerFileChange(w, co_await platform::blocking::Run(pool_, std::move(set)));
}

net::awaitable<void> Handler::Approve(Request& req, ResponseWriter& w) {
  std::shared_ptr<db::Database> database = db_;
  auto approve = [database, id = std::string(req.Param("id"))] { return gallery::Approve(*database, id); };
  answerFileChange(w, co_await platform::blocking::Run(pool_, std::move(approve)));
}

net::awaitable<void> Handler::GetSettings(Request&, ResponseWriter& w) {
  std::shared_ptr<db::Database> database = db_;
  auto read = [database] { return gallery::ReadSettings(*database); };
  auto settings = co_await platform::blocking::Run(pool_, std::move(read));
  if (!settings) {
    WriteLine(stderr, settings.error().message);
    writeError(w, 500, "query failed");
    co_return;
  }
  writeJSON(w, 200, gallery::SettingsJSON(*settings));
}

net::awaitable<void> Handler::PutSettings(Request& req, ResponseWriter& w) {
  auto [body, read_error] = co_await platform::http::ReadAll(*req.body, kMaxSettingsBody);
  std::optional<gallery::Settings> settings;
  if (!read_error) settings = gallery::ParseSettings(body);
  if (!settings) {
    writeError(w, 400, "invalid settings");
    co_return;
  }
  std::shared_ptr<db::Database> database = db_;
  auto write = [database, s = *settings] { return gallery::WriteSettings(*database, s); };
  Status written = co_await platform::blocking::Run(pool_, std::move(write));
  if (!written) {
    WriteLine(stderr, written.error().message);
    writeError(w, 500, "could not save settings");
    co_return;
  }
  writeJSON(w, 200, gallery::SettingsJSON(*settings));
}

}  // namespace quenara::admin
