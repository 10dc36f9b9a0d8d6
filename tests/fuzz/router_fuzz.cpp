// A request line as a client sends it: the target parsed as the HTTP layer
// does, then routed through a router with the server's route table shape
// (sub-routers, a guarded group, "{id}" segments, the upload mount and the
// web client's catch-all), behind the client-address step.
//
// Input: the method, a line feed, the request-target, and optionally a
// line feed and an X-Forwarded-For value.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "fuzz/check.hpp"
#include "platform/http/url.hpp"
#include "platform/router/router.hpp"
#include "unit/support/recorder.hpp"

namespace {

namespace net = boost::asio;
using quenara::platform::http::ParseTarget;
using quenara::platform::router::Handler;
using quenara::platform::router::Request;
using quenara::platform::router::ResponseWriter;
using quenara::platform::router::Router;

// What the handler that ran saw.
struct Hit {
  std::string name;
  std::string route_path;
  std::vector<std::pair<std::string, std::string>> params;
};
std::optional<Hit> hit;

Handler Named(std::string name) {
  return [name](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    hit = Hit{name, req.route_path, req.params};
    w.Write(name);
    co_return;
  };
}

Handler PassThrough(Handler next) {
  return [next](Request& req, ResponseWriter& w) -> net::awaitable<void> { co_await next(req, w); };
}

Handler BuildRouter(Router& r) {
  r.Use(quenara::platform::router::RealIP());
  r.Get("/health", Named("health"));
  r.Get("/api/config/public", Named("public"));
  r.Route("/api/guest", [](Router& g) {
    g.Use(PassThrough);
    g.Post("/register", Named("register"));
    g.Get("/me", Named("me"));
  });
  r.Route("/api/admin", [](Router& a) {
    a.Post("/login", Named("login"));
    a.Post("/logout", Named("logout"));
    a.Group([](Router& guarded) {
      guarded.Use(PassThrough);
      guarded.Get("/stats", Named("stats"));
      guarded.Get("/guests", Named("guests"));
      guarded.Get("/guests/{id}/files", Named("files"));
      guarded.Get("/files/{id}/download", Named("download"));
    });
  });
  r.Handle("*", "/api/uploads/*", Named("uploads"));
  r.Get("/*", Named("spa"));
  return r.AsHandler();
}

std::string_view Param(const Hit& h, std::string_view name) {
  for (const auto& [k, v] : h.params) {
    if (k == name) return v;
  }
  FUZZ_CHECK(false);
  return {};
}

// The path that the route `h` stands for, rebuilt from its parameters.
std::string Rebuilt(const Hit& h) {
  if (h.name == "health") return "/health";
  if (h.name == "public") return "/api/config/public";
  if (h.name == "register") return "/api/guest/register";
  if (h.name == "me") return "/api/guest/me";
  if (h.name == "login") return "/api/admin/login";
  if (h.name == "logout") return "/api/admin/logout";
  if (h.name == "stats") return "/api/admin/stats";
  if (h.name == "guests") return "/api/admin/guests";
  if (h.name == "files") return "/api/admin/guests/" + std::string(Param(h, "id")) + "/files";
  if (h.name == "download") return "/api/admin/files/" + std::string(Param(h, "id")) + "/download";
  if (h.name == "uploads") return "/api/uploads/" + std::string(Param(h, "*"));
  FUZZ_CHECK(h.name == "spa");
  return "/" + std::string(Param(h, "*"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Router router;
  static const Handler handler = BuildRouter(router);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string_view method = input.substr(0, nl);
  std::string_view target = input.substr(nl + 1);
  std::string_view forwarded;
  if (const auto nl2 = target.find('\n'); nl2 != std::string_view::npos) {
    forwarded = target.substr(nl2 + 1);
    target = target.substr(0, nl2);
  }

  auto parsed = ParseTarget(target);
  if (!parsed) return 0;
  // The escaped form, when kept, decodes to the path.
  if (!parsed->raw_path.empty()) {
    auto decoded = quenara::platform::http::Unescape(parsed->raw_path);
    FUZZ_CHECK(decoded && *decoded == parsed->path);
  }

  boost::beast::http::fields fields;
  if (!forwarded.empty()) {
    try {
      fields.set("X-Forwarded-For", forwarded);
    } catch (const std::exception&) {
      return 0;  // Beast refuses some bytes in a field value; a parser never hands them on
    }
  }
  Request req = quenara::testing::MakeRequest(std::string(method), parsed->path, parsed->raw_query);
  req.raw_path = parsed->raw_path;
  const std::string routing_path = req.RoutingPath().empty() ? "/" : std::string(req.RoutingPath());

  hit.reset();
  auto w = quenara::testing::RunHandler(handler, std::move(req), &fields);
  FUZZ_CHECK(w.status == 200 || w.status == 404 || w.status == 405);
  if (!quenara::platform::router::IsKnownMethod(method)) {
    FUZZ_CHECK(w.status == 405 && !hit);
    FUZZ_CHECK(w.HeaderValue("Allow").empty());
  }
  if (hit) {
    FUZZ_CHECK(w.status == 200);
    // Every "{id}" is one non-empty segment, and the route's pattern with
    // its parameters filled in gives back the whole path.
    for (const auto& [k, v] : hit->params) {
      if (k == "id") FUZZ_CHECK(!v.empty() && v.find('/') == std::string::npos);
    }
    FUZZ_CHECK(Rebuilt(*hit) == routing_path);
  } else if (w.status == 405 && quenara::platform::router::IsKnownMethod(method)) {
    FUZZ_CHECK(!w.HeaderValue("Allow").empty());
  }
  // The catch-all takes every GET outside the two groups.
  if (method == "GET" && routing_path.front() == '/' && routing_path.rfind("/api/guest", 0) != 0 &&
      routing_path.rfind("/api/admin", 0) != 0) {
    FUZZ_CHECK(hit.has_value());
  }
  return 0;
}
