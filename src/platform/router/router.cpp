/*
 * Finds the one handler for a request's path and method, and wraps handlers in middleware.
 * Registration parses patterns into a table, which a group shares with its router while a
 * sub-router has its own. A request is tried against the entries, and the most specific one that
 * has a handler for the method runs. Mounting nests one dispatch in another by rewriting the
 * request's route path. A router's wrappers are applied when it is turned into a handler, a
 * group's as each route is added, so wrappers must be registered first.
 */
#include "platform/router/router.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/stacktrace.hpp>

#include "platform/base/console.hpp"

namespace quenara::platform::router {

namespace net = boost::asio;

namespace {

// The numeric values are the precedence that Rank compares, so their order matters.
enum class SegmentKind { kStatic = 0, kParam = 1, kCatchAll = 2 };

struct Segment {
  SegmentKind kind;
  std::string text;  // literal text, or the parameter's name
};

struct Pattern {
  std::string source;
  std::vector<Segment> segments;
  bool catch_all = false;

  static Pattern Parse(std::string_view p) {
    Pattern out;
    out.source = std::string(p);
    if (p.empty() || p.front() != '/') throw std::invalid_argument("route pattern must begin with '/': " + out.source);
    std::string_view rest = p.substr(1);
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string_view piece = rest.substr(0, slash);
      if (piece == "*") {
        if (slash != std::string_view::npos) throw std::invalid_argument("'*' must end a route pattern: " + out.source);
        out.catch_all = true;
        break;
      }
      // Braces count only when they enclose the whole piece; "{id}.txt" is literal text.
      if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
        out.segments.push_back({SegmentKind::kParam, std::string(piece.substr(1, piece.size() - 2))});
      } else {
        out.segments.push_back({SegmentKind::kStatic, std::string(piece)});
      }
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
      // The empty last segment makes "/a/" differ from "/a": it matches only a path that ends in
      // that slash.
      if (rest.empty()) out.segments.push_back({SegmentKind::kStatic, ""});  // pattern ends in '/'
    }
    return out;
  }

  // Matches the whole path; fills `params` on success.
  bool Match(std::string_view path, std::vector<std::pair<std::string, std::string>>& params) const {
    if (path.empty() || path.front() != '/') return false;
    std::size_t pos = 1;
    // Collected apart from `params`, so a pattern that fails halfway leaves the caller's list
    // untouched.
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (pos > path.size()) return false;
      auto end = path.find('/', pos);
      if (end == std::string_view::npos) end = path.size();
      std::string_view piece = path.substr(pos, end - pos);
      const auto& seg = segments[i];
      if (seg.kind == SegmentKind::kStatic) {
        if (piece != seg.text) return false;
      } else {
        if (piece.empty()) return false;
        found.emplace_back(seg.text, std::string(piece));
      }
      bool last = i + 1 == segments.size();
      if (last && !catch_all) {
        if (end != path.size()) return false;
      } else {
        if (end == path.size()) return false;
        pos = end + 1;
      }
    }
    if (catch_all) {
      found.emplace_back("*", std::string(path.substr(std::min(pos, path.size()))));
    } else if (segments.empty() && path != "/") {
      return false;
    }
    params = std::move(found);
    return true;
  }

  // Lower ranks win: static before parameter before "*", segment by segment.
  std::vector<int> Rank() const {
    std::vector<int> r;
    for (const auto& s : segments) r.push_back(static_cast<int>(s.kind));
    if (catch_all) r.push_back(static_cast<int>(SegmentKind::kCatchAll));
    return r;
  }
};

// The handlers of one pattern text. A handler for the exact method goes before `any`, whichever
// was added first; if a method was added twice, the first one is found.
struct Entry {
  Pattern pattern;
  std::vector<std::pair<std::string, Handler>> by_method;  // registration order
  Handler any;

  const Handler* For(std::string_view method) const {
    for (const auto& [m, h] : by_method) {
      if (m == method) return &h;
    }
    return any ? &any : nullptr;
  }
};

Handler Wrap(const std::vector<Middleware>& mws, Handler h) {
  // Wrapping from the last to the first leaves the first wrapper outermost: {A, B} around h
  // becomes A(B(h)), so A sees the request first.
  for (auto it = mws.rbegin(); it != mws.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

std::string RoutePathOf(const Request& req) {
  // A path set by a mount takes the place of the request's own, so a sub-router matches only what
  // follows its prefix.
  std::string p = req.route_path.empty() ? std::string(req.RoutingPath()) : req.route_path;
  if (p.empty()) p = "/";
  return p;
}

}  // namespace

struct Router::Table {
  std::vector<Entry> entries;

  // Entries are shared by exact pattern text, so "/{a}" and "/{b}" stay separate though they match
  // the same paths. The reference holds only until the next entry is added, which may move the
  // vector's elements.
  Entry& EntryFor(std::string_view pattern) {
    for (auto& e : entries) {
      if (e.pattern.source == pattern) return e;
    }
    entries.push_back(Entry{Pattern::Parse(pattern), {}, {}});
    return entries.back();
  }

  boost::asio::awaitable<void> Dispatch(Request& req, ResponseWriter& w) const;
};

bool IsKnownMethod(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"GET", "HEAD", "POST", "PUT", "PATCH",
                                                "DELETE", "CONNECT", "OPTIONS", "TRACE"};
  return std::find(std::begin(kKnown), std::end(kKnown), method) != std::end(kKnown);
}

net::awaitable<void> Router::Table::Dispatch(Request& req, ResponseWriter& w) const {
  if (!IsKnownMethod(req.method)) {
    w.WriteHeader(405);
    co_return;
  }
  const std::string path = RoutePathOf(req);
  const Entry* best = nullptr;
  const Handler* best_handler = nullptr;
  std::vector<int> best_rank;
  std::vector<std::pair<std::string, std::string>> best_params;
  // Tracked apart from `best` to tell 405 from 404, and to supply the Allow headers when no
  // matching pattern takes the method.
  const Entry* best_any = nullptr;  // best match whatever its methods
  std::vector<int> best_any_rank;
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& e : entries) {
    if (!e.pattern.Match(path, params)) continue;
    auto rank = e.pattern.Rank();
    if (best_any == nullptr || rank < best_any_rank) {
      best_any = &e;
      best_any_rank = rank;
    }
    const Handler* h = e.For(req.method);
    // Specificity counts only among entries that can answer the method: with GET "/a/b" and POST
    // "/a/{id}", a POST to "/a/b" goes to the second. The strict comparison keeps the earlier
    // entry when ranks are equal.
    if (h != nullptr && (best == nullptr || rank < best_rank)) {
      best = &e;
      best_handler = h;
      best_rank = std::move(rank);
      best_params = params;
    }
  }
  if (best_handler != nullptr) {
    // Appended, so parameters from the patterns of outer routers remain visible to the handler.
    for (auto& p : best_params) req.params.push_back(std::move(p));
    co_await (*best_handler)(req, w);
    co_return;
  }
  if (best_any != nullptr) {
    for (const auto& [m, h] : best_any->by_method) w.Header().insert("Allow", m);
    w.WriteHeader(405);
    co_return;
  }
  http::NotFound(w);
}

Router::Router() : table_(std::make_shared<Table>()) {}

Router::Router(GroupTag, std::shared_ptr<Table> table, std::vector<Middleware> inherited)
    : table_(std::move(table)), middlewares_(std::move(inherited)), inline_group_(true) {}

void Router::Use(Middleware m) {
  // A group may call this later, because its wrappers apply to single routes: each covers the
  // routes the group adds after it.
  if (!inline_group_ && !table_->entries.empty()) {
    throw std::logic_error("router: all wrappers must be added before the routes");
  }
  middlewares_.push_back(std::move(m));
}

void Router::Handle(std::string_view method, std::string_view pattern, Handler h) {
  // The table is shared with the enclosing router, so a group's wrappers have to be bound into the
  // handler before it is stored.
  if (inline_group_) h = Wrap(middlewares_, std::move(h));
  auto& entry = table_->EntryFor(pattern);
  if (method == "*") {
    // A second handler for every method replaces the first, unlike one for a named method.
    entry.any = std::move(h);
  } else {
    entry.by_method.emplace_back(std::string(method), std::move(h));
  }
}

namespace {

// Runs `inner` with the route path narrowed to what follows the prefix.
Handler MountHandler(Handler inner) {
  return [inner = std::move(inner)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    std::string rest(req.Param("*"));
    // The outer rest is removed so that a "*" matched by the inner router is the only one left.
    // For prefix "/api", a request for "/api/users/7" goes on with route path "/users/7".
    std::erase_if(req.params, [](const auto& p) { return p.first == "*"; });
    req.route_path = "/" + rest;
    co_await inner(req, w);
  };
}

}  // namespace

void Router::Mount(std::string_view prefix, Handler h) {
  std::string p(prefix);
  while (!p.empty() && p.back() == '/') p.pop_back();
  Handler mounted = MountHandler(std::move(h));
  Handle("*", p.empty() ? "/" : p, mounted);
  Handle("*", p + "/*", mounted);
}

void Router::Route(std::string_view prefix, const std::function<void(Router&)>& build) {
  auto sub = std::make_shared<Router>();
  build(*sub);
  // Taken after `build` has run, since the sub-router's wrappers are bound at this point.
  Handler h = sub->AsHandler();
  // The handler keeps the sub-router alive.
  Mount(prefix, [sub, h](Request& req, ResponseWriter& w) -> net::awaitable<void> { co_await h(req, w); });
}

void Router::Group(const std::function<void(Router&)>& build) {
  // A nested group starts with its parent group's wrappers. A group made directly in a router
  // starts with none, as the router's own will wrap the whole dispatch and would otherwise run
  // twice.
  Router group(GroupTag{}, table_, inline_group_ ? middlewares_ : std::vector<Middleware>{});
  build(group);
}

Handler Router::AsHandler() const {
  // The handler shares ownership of the table, so routes added later are still found, while
  // wrappers added later have no effect on it.
  std::shared_ptr<const Table> table = table_;
  Handler dispatch = [table](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    co_await table->Dispatch(req, w);
  };
  // A group's routes already carry its wrappers from Handle.
  return inline_group_ ? dispatch : Wrap(middlewares_, std::move(dispatch));
}

Middleware Recoverer() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      std::string failure;
      try {
        co_await next(req, w);
        co_return;
      } catch (const http::AbortHandler&) {
        // Caught ahead of the general cases so that they cannot swallow it.
        throw;
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown exception";
      }
      std::ostringstream trace;
      trace << "panic: " << failure << "\n" << boost::stacktrace::stacktrace();
      WriteLine(stderr, trace.str());
      // Once the header has gone out the status can no longer change, so the failure is only
      // logged.
      if (req.Header("Connection") != "Upgrade" && !w.HeaderSent()) {
        w.Reset();
        w.WriteHeader(500);
      }
    };
  };
}

namespace {

bool ParsesAsIP(std::string_view text) {
  // Only the characters of an address: no zones, blanks or ports.
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
    if (!ok) return false;
  }
  // make_address decides whether the text is a whole address; empty text passes the loop above but
  // fails here.
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

}  // namespace

Middleware RealIP() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      std::string_view candidate;
      // The first non-empty header is the only one considered: if its text is no address, the
      // later headers are not tried and the remote address stays.
      if (auto v = req.Header("True-Client-IP"); !v.empty()) {
        candidate = v;
      } else if (auto r = req.Header("X-Real-IP"); !r.empty()) {
        candidate = r;
      } else if (auto f = req.Header("X-Forwarded-For"); !f.empty()) {
        // Without a comma, find returns npos and substr keeps the whole value.
        candidate = f.substr(0, f.find(','));
      }
      if (!candidate.empty() && ParsesAsIP(candidate)) req.remote_addr = std::string(candidate);
      co_await next(req, w);
    };
  };
}

}  // namespace quenara::platform::router
