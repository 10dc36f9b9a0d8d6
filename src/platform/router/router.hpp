#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/handler.hpp"

namespace quenara::platform::router {

using http::Handler;
using http::Middleware;
using http::Request;
using http::ResponseWriter;

// Path routing with per-method routes, "{name}" segments, a trailing "*",
// sub-routers mounted at a prefix and groups with their own wrappers.
//
// A pattern matches a whole path. "{id}" matches one non-empty segment; a
// pattern ending in "*" matches any rest, also an empty one (the rest is the
// parameter "*"). Static segments win over parameters, parameters over "*".
// A path matched only by patterns of other methods gets 405 with one Allow
// header per method of the best such pattern; a method outside the standard
// nine gets 405 without Allow; a path nobody matches gets 404.
class Router {
 public:
  Router();

  // Wraps this router's whole dispatch, 404 and 405 answers included.
  // REQUIRES: called before any route is added.
  void Use(Middleware m);

  // `method` "*" takes every method.
  void Handle(std::string_view method, std::string_view pattern, Handler h);
  void Get(std::string_view pattern, Handler h) { Handle("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Handle("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Handle("PUT", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Handle("DELETE", pattern, std::move(h)); }

  // Hands `prefix`, `prefix/` and every path below to `h` for every method,
  // with the route path set to the rest ("/" for the prefix itself).
  void Mount(std::string_view prefix, Handler h);

  // A sub-router mounted at `prefix`; `build` adds its wrappers and routes.
  void Route(std::string_view prefix, const std::function<void(Router&)>& build);

  // Routes added by `build` stay in this router; wrappers that `build` adds
  // with Use wrap only those routes.
  void Group(const std::function<void(Router&)>& build);

  // The router as one handler. REQUIRES: every route has been added; the
  // router must outlive the handler.
  Handler AsHandler() const;

  struct Table;

 private:
  struct GroupTag {};
  Router(GroupTag, std::shared_ptr<Table> table, std::vector<Middleware> inherited);

  std::shared_ptr<Table> table_;
  std::vector<Middleware> middlewares_;
  bool inline_group_ = false;
};

// True when `method` is one of GET, HEAD, POST, PUT, PATCH, DELETE, CONNECT,
// OPTIONS and TRACE.
bool IsKnownMethod(std::string_view method);

// Recovery step: an exception from anything later is written with a stack
// trace to standard error and answered 500 with an empty body when nothing
// was sent yet (not for "Connection: Upgrade"). http::AbortHandler passes.
Middleware Recoverer();

// Client-address step: the first non-empty of True-Client-IP, X-Real-IP and
// X-Forwarded-For (its text before the first comma) replaces the remote
// address when it is an IP address.
Middleware RealIP();

}  // namespace quenara::platform::router
