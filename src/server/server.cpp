/*
 * Assembles the program's HTTP handler and runs its periodic upload cleanup. Server::New creates
 * the object, then fills its router with the shared middleware, the guest and admin groups, the
 * upload mount and the web client's catch-all. A request passes the shared middleware, then
 * whatever limit or session check its group adds, then an endpoint. Route handlers keep pointers
 * into the Server and to its Config, so both must outlive them. The cleanup is separate: a
 * coroutine that waits on an executor and does its work on the blocking pool.
 */
#include "server/server.hpp"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/object.hpp>

#include "middleware/middleware.hpp"
#include "platform/base/console.hpp"
#include "platform/base/spawned.hpp"
#include "middleware/offline.hpp"
#include "middleware/ratelimit.hpp"

namespace quenara::server {

namespace net = boost::asio;
namespace http = platform::http;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kUploadPrefix = "/api/uploads/";

// "/api/uploads" without its slash is the upload collection too.
http::Handler FixUploadPath(http::Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    // Without the slash UploadMount would not find its prefix and would answer 404.
    if (req.path == "/api/uploads") req.path = "/api/uploads/";
    co_await next(req, w);
  };
}

// "<prefix><one segment><suffix>".
bool IsOneSegmentBetween(std::string_view p, std::string_view prefix, std::string_view suffix) {
  // Using <= also refuses an empty segment and keeps the subtraction below from wrapping. With the
  // prefix "/api/guest/uploads/" (19) and the suffix "/preview" (8), "/api/guest/uploads//preview"
  // has just 27 characters and fails, while "/api/guest/uploads/abc/preview" has 30 and leaves
  // "abc".
  if (p.size() <= prefix.size() + suffix.size() || !p.starts_with(prefix) || !p.ends_with(suffix)) return false;
  return p.substr(prefix.size(), p.size() - prefix.size() - suffix.size()).find('/') == std::string_view::npos;
}

// The images a phone sends of its uploads: a preview and a screen copy each.
bool IsImageUpload(const Request& req) {
  constexpr std::string_view kPrefix = "/api/guest/uploads/";
  return req.method == "PUT" &&
         (IsOneSegmentBetween(req.path, kPrefix, "/preview") || IsOneSegmentBetween(req.path, kPrefix, "/screen"));
}

// What a phone reads while its guest browses the album: its pages and the
// files' previews, screen copies and originals.
bool IsAlbumRead(const Request& req) {
  constexpr std::string_view kPrefix = "/api/guest/files/";
  // Likes share the files prefix but use PUT and DELETE, so they fall under the general limit.
  if (req.method != "GET") return false;
  if (req.path == "/api/guest/album") return true;
  return IsOneSegmentBetween(req.path, kPrefix, "/preview") || IsOneSegmentBetween(req.path, kPrefix, "/screen") ||
         IsOneSegmentBetween(req.path, kPrefix, "/original");
}

// Image uploads under one limit, album reads under another, every other
// guest request under the general one.
http::Middleware GuestLimits(http::Middleware general, http::Middleware images, http::Middleware album) {
  return [general = std::move(general), images = std::move(images), album = std::move(album)](Handler next) -> Handler {
    // The three limiters wrap the same next handler and a request enters exactly one of them, so
    // loading previews uses up none of the general allowance.
    return [g = general(next), i = images(next), a = album(next)](Request& req,
                                                                  ResponseWriter& w) -> net::awaitable<void> {
      if (IsImageUpload(req)) {
        co_await i(req, w);
      } else if (IsAlbumRead(req)) {
        co_await a(req, w);
      } else {
        co_await g(req, w);
      }
    };
  };
}

// The peer's address as the connection gave it: a header cannot make a
// request from this PC count as a phone.
http::Middleware CountPhones(std::shared_ptr<admin::Phones> phones) {
  return [phones = std::move(phones)](Handler next) -> Handler {
    return [phones, next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      phones->Seen(req.remote_addr);
      co_await next(req, w);
    };
  };
}

net::awaitable<void> health(Request&, ResponseWriter& w) {
  http::Reply(w, 200, "text/plain; charset=utf-8", "ok");
  co_return;
}

}  // namespace

std::unique_ptr<Server> Server::New(const config::Config& cfg, platform::staticfs::Tree web, Deps deps) {
  // The constructor is private, out of reach of std::make_unique. Routes are built only after the
  // object has its final heap address, because they store pointers to its members.
  std::unique_ptr<Server> s(new Server(cfg, std::move(web)));
  s->buildRoutes(std::move(deps));
  return s;
}

Server::Server(const config::Config& cfg, platform::staticfs::Tree web) : cfg_(cfg), files_(std::move(web)) {}

void Server::buildRoutes(Deps deps) {
  using platform::router::Router;
  auto& r = router_;
  r.Use(platform::router::Recoverer());
  // This has to come before RealIP, which may replace the peer's address with one taken from a
  // header.
  if (deps.phones) r.Use(CountPhones(deps.phones));
  r.Use(platform::router::RealIP());
  r.Use(middleware::Logging);
  r.Use(middleware::OfflineSecurity);
  r.Use(middleware::SameOriginCORS);
  r.Use(FixUploadPath);

  r.Get("/health", health);

  // The address of a reference member is that of the caller's Config, so the handler reads the
  // message from there on each request and holds no copy.
  const config::Config* cfg = &cfg_;
  r.Get("/api/config/public", [cfg](Request&, ResponseWriter& w) -> net::awaitable<void> {
    boost::json::object body;
    body["quenaraMessage"] = cfg->QuenaraMessage;
    middleware::writeJSON(w, 200, body);
    co_return;
  });

  // 30 requests per client within any 60 seconds, shared by every guest
  // route but the images and the album's reads: a phone sends a preview
  // and a screen copy per picture, as fast as its uploads get their ids,
  // so they count apart, 600 a minute; a guest scrolling the album fetches
  // a preview per tile and a page per 60 tiles, 2,000 a minute.
  auto limit = GuestLimits(middleware::RateLimit(30, std::chrono::seconds(60)),
                           middleware::RateLimit(600, std::chrono::seconds(60)),
                           middleware::RateLimit(2000, std::chrono::seconds(60)));
  std::shared_ptr<guest::Handler> guests = deps.guests;
  r.Route("/api/guest", [&](Router& group) {
    group.Use(limit);
    if (guests) {
      group.Post("/register", [guests](Request& req, ResponseWriter& w) -> net::awaitable<void> {
        co_await guests->Register(req, w);
      });
      group.Get("/me", [guests](Request& req, ResponseWriter& w) -> net::awaitable<void> {
        co_await guests->Me(req, w);
      });
      group.Get("/files", [guests](Request& req, ResponseWriter& w) -> net::awaitable<void> {
        co_await guests->Files(req, w);
      });
      using GuestEndpoint = net::awaitable<void> (guest::Handler::*)(Request&, ResponseWriter&);
      // Turns a member function into a route handler. The shared_ptr copy in the closure keeps the
      // guest handler alive as long as the route exists.
      auto to_guest = [guests](GuestEndpoint endpoint) -> Handler {
        return [guests, endpoint](Request& req, ResponseWriter& w) -> net::awaitable<void> {
          co_await ((*guests).*endpoint)(req, w);
        };
      };
      group.Put("/uploads/{tusId}/preview", to_guest(&guest::Handler::PutPreview));
      group.Put("/uploads/{tusId}/screen", to_guest(&guest::Handler::PutScreen));
      group.Get("/album", to_guest(&guest::Handler::Album));
      group.Get("/files/{id}/preview", to_guest(&guest::Handler::FilePreview));
      group.Get("/files/{id}/screen", to_guest(&guest::Handler::FileScreen));
      group.Get("/files/{id}/original", to_guest(&guest::Handler::FileOriginal));
      group.Put("/files/{id}/like", to_guest(&guest::Handler::Like));
      group.Delete("/files/{id}/like", to_guest(&guest::Handler::Unlike));
      group.Get("/export.zip", to_guest(&guest::Handler::Export));
    }
  });

  std::shared_ptr<admin::Handler> admin = deps.admin;
  using AdminEndpoint = net::awaitable<void> (admin::Handler::*)(Request&, ResponseWriter&);
  auto to_admin = [admin](AdminEndpoint endpoint) -> Handler {
    return [admin, endpoint](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      co_await ((*admin).*endpoint)(req, w);
    };
  };
  r.Route("/api/admin", [&](Router& group) {
    if (!admin) return;
    group.Post("/login", to_admin(&admin::Handler::Login));
    group.Post("/logout", to_admin(&admin::Handler::Logout));
    group.Group([&](Router& guarded) {
      // The session check covers just this inner group. Login and logout are registered outside
      // it, since a client without a session must be able to log in; a new admin route belongs in
      // here unless it is meant to be public.
      guarded.Use(middleware::AdminAuth(deps.sessions));
      guarded.Get("/stats", to_admin(&admin::Handler::Stats));
      guarded.Get("/guests", to_admin(&admin::Handler::ListGuests));
      guarded.Get("/guests/{id}/files", to_admin(&admin::Handler::ListGuestFiles));
      guarded.Get("/files", to_admin(&admin::Handler::ListFiles));
      guarded.Get("/files/{id}/download", to_admin(&admin::Handler::DownloadFile));
      guarded.Get("/files/{id}/view", to_admin(&admin::Handler::ViewFile));
      guarded.Get("/files/{id}/preview", to_admin(&admin::Handler::Preview));
      guarded.Get("/files/{id}/screen", to_admin(&admin::Handler::Screen));
      guarded.Post("/files/{id}/hide", to_admin(&admin::Handler::Hide));
      guarded.Post("/files/{id}/unhide", to_admin(&admin::Handler::Unhide));
      guarded.Post("/files/{id}/approve", to_admin(&admin::Handler::Approve));
      guarded.Get("/settings", to_admin(&admin::Handler::GetSettings));
      guarded.Put("/settings", to_admin(&admin::Handler::PutSettings));
      guarded.Get("/feed", to_admin(&admin::Handler::Feed));
      guarded.Get("/export.zip", to_admin(&admin::Handler::Export));
      guarded.Get("/guests/{id}/export.zip", to_admin(&admin::Handler::ExportGuest));
    });
  });

  http::Handler uploads = deps.uploads;
  if (!uploads) {
    uploads = [](Request&, ResponseWriter& w) -> net::awaitable<void> {
      http::NotFound(w);
      co_return;
    };
  }
  r.Handle("*", "/api/uploads/*", UploadMount(std::move(uploads)));

  const platform::staticfs::FileServer* files = &files_;
  r.Get("/*", [files](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    co_await serveSPA(req, w, *files);
  });

  // Taken last, when the middleware and routes are all registered.
  handler_ = r.AsHandler();
}

namespace {

net::awaitable<void> CleanupLoop(platform::blocking::Pool& pool, net::any_io_executor ex,
                                 std::chrono::steady_clock::duration period, std::function<Status()> run) {
  auto next = std::chrono::steady_clock::now() + period;
  while (true) {
    net::steady_timer timer(ex, next);
    // With use_awaitable a failed or cancelled wait throws, which leaves the loop and ends the
    // coroutine; a failing run, by contrast, comes back as a Status and the loop goes on.
    co_await timer.async_wait(net::use_awaitable);
    Status st = co_await platform::blocking::RunCatching(pool, run);
    if (!st) {
      WriteLine(stderr, "orphan cleanup error: " + st.error().message);
    }
    // Ticks missed during a long run do not pile up: at most one follows.
    next += period;
    auto now = std::chrono::steady_clock::now();
    // With a period of 24 hours, a run due at hour 0 that lasts 50 hours would have its next one
    // at hour 24. It is moved to hour 50, starts at once, and the one after is due at hour 74. A
    // run shorter than the period leaves the schedule as it was, without drift.
    if (next < now) next = now;
  }
}

}  // namespace

void StartCleanupLoop(platform::blocking::Pool& pool, net::any_io_executor ex,
                      std::chrono::steady_clock::duration period, std::function<Status()> run) {
  // The coroutine holds the pool by reference and loops without end, so the pool must outlive it.
  net::co_spawn(ex, CleanupLoop(pool, ex, period, std::move(run)), ReportException("orphan cleanup loop"));
}

void StartCleanup(std::shared_ptr<upload::Manager> manager, platform::blocking::Pool& pool, net::any_io_executor ex) {
  // Uploads that could not be placed before (a full disk) get another
  // chance first, so the cleanup only sees what is really abandoned.
  auto run = [manager]() -> Status {
    // A failed recovery ends the run before the cleanup, so uploads that are still waiting to be
    // placed are not taken for orphans; the next run tries both again.
    if (auto recovered = manager->RecoverInterrupted(); !recovered) return recovered;
    return manager->CleanupOrphans();
  };
  StartCleanupLoop(pool, std::move(ex), std::chrono::hours(24), std::move(run));
}

Handler UploadMount(Handler uploads) {
  return [uploads = std::move(uploads)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    auto strip = [](std::string_view p) -> std::optional<std::string> {
      // substr clips at the end of a short path, so "/api" simply compares unequal.
      // "/api/uploads/abc" becomes "abc", and "/api/uploads/" becomes an empty string, which still
      // counts as a match.
      if (p.substr(0, kUploadPrefix.size()) != kUploadPrefix) return std::nullopt;
      return std::string(p.substr(kUploadPrefix.size()));
    };
    auto path = strip(req.path);
    std::optional<std::string> raw;
    if (!req.raw_path.empty()) raw = strip(req.raw_path);
    // Both forms must carry the prefix, or they would no longer name the same upload: a decoded
    // "/api/uploads/abc" with the escaped form "/api%2Fuploads/abc" gets 404.
    if (!path || (!req.raw_path.empty() && !raw)) {
      http::NotFound(w);
      co_return;
    }
    // The prefix is cut from a copy, so code further out, such as middleware that resumes after
    // this handler, still sees the full path. The copy lives in the coroutine frame until the
    // upload handler is done.
    Request inner = req;
    inner.path = std::move(*path);
    inner.raw_path = raw ? std::move(*raw) : std::string();
    inner.route_path.clear();
    co_await uploads(inner, w);
  };
}

net::awaitable<void> serveIndexHTML(Request& req, ResponseWriter& w, const platform::staticfs::FileServer& files) {
  // Only the copy gets the path "/", so the caller's request keeps the address the client asked
  // for.
  Request copy = req;
  copy.path = "/";
  copy.raw_path.clear();
  co_await files.Serve(copy, w);
}

net::awaitable<void> serveSPA(Request& req, ResponseWriter& w, const platform::staticfs::FileServer& files) {
  std::string_view p = req.path.empty() ? std::string_view("/") : std::string_view(req.path);
  if (p == "/slideshow" || p == "/poster") {
    // The slideshow reads its settings (?interval=) from the address; the
    // poster is a page of the client as well.
    co_await serveIndexHTML(req, w, files);
    co_return;
  }
  if (p == "/" || p == "/admin") {
    // "/admin?x=1" is redirected to "/admin". That request has no query and gets the page, so the
    // redirect happens once.
    if (req.raw_query.empty()) {
      co_await serveIndexHTML(req, w, files);
    } else {
      http::Redirect(w, req.method, p, 302);
    }
    co_return;
  }
  p.remove_prefix(1);
  constexpr std::string_view kAssets = "assets/";
  // Looking the file up first sends a missing asset to the redirect at the end instead of to the
  // file server. The leading slash is already gone: "/assets/app.js" is looked up as
  // "assets/app.js".
  if (p.size() >= kAssets.size() && p.substr(0, kAssets.size()) == kAssets && files.tree().Find(p) != nullptr) {
    co_await files.Serve(req, w);
    co_return;
  }
  if (p == "index.html") {
    co_await files.Serve(req, w);
    co_return;
  }
  http::Redirect(w, req.method, "/", 302);
}

}  // namespace quenara::server
