#pragma once

// The admin endpoints: login and logout, statistics, the guest and file
// lists, file downloads and views, previews and screen copies, the
// slideshow's feed, the hiding and approving of files, the event settings
// and the export archive. Database work, bcrypt
// and file reads run on the blocking pool.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "admin/firewall_watch.hpp"
#include "admin/phones.hpp"
#include "config/config.hpp"
#include "db/db.hpp"
#include "gallery/previews.hpp"
#include "middleware/session.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"
#include "platform/os/addresses.hpp"
#include "platform/os/power.hpp"

namespace quenara::admin {

// What the statistics tell of the venue, each asked for every answer. A
// member left empty leaves its part of the answer empty or unknown.
struct Venue {
  // The machine's LAN IPv4 addresses, best first (blocking: on the pool).
  std::function<std::vector<platform::os::RankedAddress>()> addresses;
  // Battery or mains (blocking: on the pool).
  std::function<platform::os::PowerStatus()> power;
  std::shared_ptr<FirewallWatch> firewall;
  std::shared_ptr<Phones> phones;
};

class Handler {
 public:
  // Previews are read from gallery::PreviewsDir(uploadDir). Without
  // `venue.addresses` the statistics list no LAN address.
  static std::shared_ptr<Handler> NewHandler(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                             std::string uploadDir, std::shared_ptr<middleware::SessionStore> sessions,
                                             platform::blocking::Pool& pool, Venue venue = {});

  boost::asio::awaitable<void> Login(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Logout(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Stats(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> ListGuests(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> ListGuestFiles(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/admin/files?status=pending: {"items": [file item + "guestId",
  // "guestName"], "count"}, the completed files that wait for approval,
  // newest first, at most kMaxPendingItems of them; count is all of them.
  // Any other status: 400 "invalid status".
  boost::asio::awaitable<void> ListFiles(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> DownloadFile(platform::http::Request& req, platform::http::ResponseWriter& w);
  // The file inline with the type its completion sniffed, when that is an
  // image or video type; any other file is a download.
  boost::asio::awaitable<void> ViewFile(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Preview(platform::http::Request& req, platform::http::ResponseWriter& w);
  // The screen copy (1920 px) a guest's browser made, as Preview; 404
  // "file not found" when there is none.
  boost::asio::awaitable<void> Screen(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/admin/feed?after=<cursor>&limit=<n> (gallery/feed.hpp).
  boost::asio::awaitable<void> Feed(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Hide(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Unhide(platform::http::Request& req, platform::http::ResponseWriter& w);
  // POST /api/admin/files/{id}/approve: 204, also for a file that did not
  // wait; 404 "file not found" (gallery::Approve).
  boost::asio::awaitable<void> Approve(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET and PUT /api/admin/settings: {"album", "approveFirst"}
  // (gallery/settings.hpp); a PUT answers with what it stored, or 400
  // "invalid settings".
  boost::asio::awaitable<void> GetSettings(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> PutSettings(platform::http::Request& req, platform::http::ResponseWriter& w);
  // The ZIP archive of every completed upload, or of one guest's (export.hpp).
  boost::asio::awaitable<void> Export(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> ExportGuest(platform::http::Request& req, platform::http::ResponseWriter& w);

  // A login body holds one short password; larger bodies are refused.
  static constexpr std::size_t kMaxLoginBody = 64 * 1024;
  static constexpr std::int64_t kMaxPendingItems = 1000;
  // A settings body holds two short members.
  static constexpr std::size_t kMaxSettingsBody = 64 * 1024;

 private:
  Handler(const config::Config& cfg, std::shared_ptr<db::Database> db, std::string uploadDir,
          std::shared_ptr<middleware::SessionStore> sessions, platform::blocking::Pool& pool, Venue venue);
  // A completed upload's file, whole or one range of it: a download, or
  // inline when `view` and its type is an image or video type.
  boost::asio::awaitable<void> sendFile(platform::http::Request& req, platform::http::ResponseWriter& w, bool view);
  static void answerFileChange(platform::http::ResponseWriter& w, const Result<bool>& found);
  boost::asio::awaitable<void> setHidden(platform::http::Request& req, platform::http::ResponseWriter& w,
                                         bool hidden);
  // Runs a guest list (files false) or file list query and answers with it.
  boost::asio::awaitable<void> answerExport(platform::http::Request& req, platform::http::ResponseWriter& w,
                                            std::optional<std::string> guest_id);
  boost::asio::awaitable<void> answerList(platform::http::ResponseWriter& w, std::string_view sql,
                                          std::vector<std::string> args, bool files);

  const config::Config& cfg_;
  std::shared_ptr<db::Database> db_;
  std::string uploadDir_;
  std::shared_ptr<middleware::SessionStore> sessions_;
  platform::blocking::Pool& pool_;
  Venue venue_;
  std::shared_ptr<gallery::Previews> previews_;
  std::shared_ptr<gallery::Previews> screens_;
  // The size of the last answer of each list, reserved for the next one.
  std::atomic<std::size_t> guest_list_size_{0};
  std::atomic<std::size_t> file_list_size_{0};
};

// A completed upload's file, whole or one range of it (206; 416 for a
// range outside it): a download (attachment with its original name), or
// inline when `view` and its type is an image or video type. 404 "file not
// found" when `id` names no completed upload, 404 "file missing on disk",
// 500 "query failed". The admin download and view, and the guests' album.
boost::asio::awaitable<void> SendUpload(platform::http::Request& req, platform::http::ResponseWriter& w,
                                        platform::blocking::Pool& pool, std::shared_ptr<db::Database> database,
                                        std::string id, bool view);

// The preview or screen copy of upload `id` from `images`, with its strong
// ETag and "Cache-Control: private, no-cache" (304 when If-None-Match names
// it); 404 with `not_found` when it has none.
boost::asio::awaitable<void> SendImage(platform::http::Request& req, platform::http::ResponseWriter& w,
                                       platform::blocking::Pool& pool, std::shared_ptr<gallery::Previews> images,
                                       std::string id, std::string not_found);
// The answer of SendImage for an image at hand.
void AnswerImage(const platform::http::Request& req, platform::http::ResponseWriter& w,
                 const gallery::PreviewImage& image);

// The Content-Disposition of a download: attachment with the name as an
// HTTP quoted string (backslash and double quote escaped); control
// characters, line breaks among them, become blanks so that no name can
// end the header. A name whose quoted form passes kMaxDownloadName bytes is
// cut there, between two UTF-8 characters: a header value cannot reach
// 64 KiB, and no real file name comes near the cut.
inline constexpr std::size_t kMaxDownloadName = 4096;
std::string ContentDisposition(std::string_view filename);
// The same with "inline": shown by the browser, saved under that name.
std::string InlineDisposition(std::string_view filename);

// The guest list's query: each guest's totals come from the table the
// database keeps them in (migrations/002_admin_totals.sql), not from its
// uploads. Internal; declared for tests.
std::string_view ListGuestsQuery();

// The venue's members of the statistics: "lanUrls", "lanAddresses",
// "power", "firewall" and "phones". Internal; declared for tests.
void AddVenueStats(boost::json::object& stats, const std::vector<platform::os::RankedAddress>& addresses,
                   const std::optional<platform::os::PowerStatus>& power,
                   const std::vector<platform::os::FirewallEntry>& firewall, const Phones::Snapshot& phones,
                   std::int64_t port, bool tls);

// The password of a login body: empty for a missing or null member or a
// null body; nullopt when the body is not acceptable (not JSON, neither an
// object nor null, or a password that is not a string). Internal; declared
// for tests.
std::optional<std::string> readLoginPassword(std::string_view body);

}  // namespace quenara::admin
