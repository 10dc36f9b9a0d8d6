#pragma once

// The admin endpoints: login and logout, statistics, the guest and file
// lists and file downloads. Database work, bcrypt and file reads run on the
// blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "db/db.hpp"
#include "middleware/session.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"

namespace quenara::admin {

class Handler {
 public:
  static std::shared_ptr<Handler> NewHandler(const config::Config& cfg, std::shared_ptr<db::Database> db,
                                             std::string uploadDir, std::shared_ptr<middleware::SessionStore> sessions,
                                             platform::blocking::Pool& pool);

  boost::asio::awaitable<void> Login(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Logout(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Stats(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> ListGuests(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> ListGuestFiles(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> DownloadFile(platform::http::Request& req, platform::http::ResponseWriter& w);

  // A login body holds one short password; larger bodies are refused.
  static constexpr std::size_t kMaxLoginBody = 64 * 1024;
  // Downloads are read from disk and sent in steps of this size.
  static constexpr std::size_t kDownloadChunk = 256 * 1024;

 private:
  Handler(const config::Config& cfg, std::shared_ptr<db::Database> db, std::string uploadDir,
          std::shared_ptr<middleware::SessionStore> sessions, platform::blocking::Pool& pool);
  // Runs a guest list (files false) or file list query and answers with it.
  boost::asio::awaitable<void> answerList(platform::http::ResponseWriter& w, std::string_view sql,
                                          std::vector<std::string> args, bool files);

  const config::Config& cfg_;
  std::shared_ptr<db::Database> db_;
  std::string uploadDir_;
  std::shared_ptr<middleware::SessionStore> sessions_;
  platform::blocking::Pool& pool_;
};

// An instant as RFC 3339 in UTC with "Z" and at most nine fraction digits,
// trailing zeros dropped ("2026-06-12T18:30:05.25Z").
std::string FormatRFC3339(db::Time t);

// The Content-Disposition of a download: attachment with the name as an
// HTTP quoted string (backslash and double quote escaped); control
// characters, line breaks among them, become blanks so that no name can
// end the header. A name whose quoted form passes kMaxDownloadName bytes is
// cut there, between two UTF-8 characters: a header value cannot reach
// 64 KiB, and no real file name comes near the cut.
inline constexpr std::size_t kMaxDownloadName = 4096;
std::string ContentDisposition(std::string_view filename);

// The password of a login body: empty for a missing or null member or a
// null body; nullopt when the body is not acceptable (not JSON, neither an
// object nor null, or a password that is not a string). Internal; declared
// for tests.
std::optional<std::string> readLoginPassword(std::string_view body);

}  // namespace quenara::admin
