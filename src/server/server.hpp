#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "admin/handlers.hpp"
#include "config/config.hpp"
#include "guest/handlers.hpp"
#include "middleware/session.hpp"
#include "platform/blocking/pool.hpp"
#include "upload/manager.hpp"
#include "platform/http/handler.hpp"
#include "platform/router/router.hpp"
#include "platform/staticfs/file_server.hpp"
#include "platform/staticfs/tree.hpp"

namespace quenara::server {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;

// The one HTTP handler of the serving listeners: the chain every request
// passes, the route table, /health, the public configuration, the upload
// mount and the built-in web client.
class Server {
 public:
  struct Deps {
    std::shared_ptr<guest::Handler> guests;
    std::shared_ptr<middleware::SessionStore> sessions;
    // The admin endpoints under /api/admin/; all but login and logout need
    // an admin session (`sessions`). Unset: none are served.
    std::shared_ptr<admin::Handler> admin;
    // The resumable-upload handler; requests under /api/uploads/ reach it
    // with the prefix removed. Unset: those requests get 404.
    Handler uploads;
    // Notes the address of every request's peer, before any header can
    // name another client address. Unset: none are noted.
    std::shared_ptr<admin::Phones> phones;
  };

  // Builds the whole router; afterwards it is only read.
  static std::unique_ptr<Server> New(const config::Config& cfg, platform::staticfs::Tree web, Deps deps);

  // The router as an HTTP handler; valid as long as the Server lives.
  Handler handler() const { return handler_; }

 private:
  Server(const config::Config& cfg, platform::staticfs::Tree web);
  void buildRoutes(Deps deps);

  const config::Config& cfg_;
  platform::staticfs::FileServer files_;
  platform::router::Router router_;
  Handler handler_;
};

// GET answers for every path no other route takes: the page for "/" and
// "/admin", existing files under /assets/, a redirect to "/" for the rest.
boost::asio::awaitable<void> serveSPA(Request& req, ResponseWriter& w, const platform::staticfs::FileServer& files);
boost::asio::awaitable<void> serveIndexHTML(Request& req, ResponseWriter& w, const platform::staticfs::FileServer& files);

// Runs RecoverInterrupted and then CleanupOrphans on the blocking pool
// every 24 hours from now, on `ex` (StartCleanupLoop).
void StartCleanup(std::shared_ptr<upload::Manager> manager, platform::blocking::Pool& pool,
                  boost::asio::any_io_executor ex);
// Runs `run` on the blocking pool every `period` from now, on `ex`; a run
// that fails or throws writes "orphan cleanup error: ..." to standard error
// and the next one follows as planned.
void StartCleanupLoop(platform::blocking::Pool& pool, boost::asio::any_io_executor ex,
                      std::chrono::steady_clock::duration period, std::function<Status()> run);

// Hands requests under /api/uploads/ to `uploads` with that prefix removed
// from the decoded and the escaped path.
Handler UploadMount(Handler uploads);

}  // namespace quenara::server
