/*
 * Sends made-up requests through a Router and checks which handler answers, with what status, body
 * and Allow header. The fixture builds one table of routes with fixed paths, parameters, a
 * sub-router, a group and a catch-all, and RunHandler runs the resulting handler to its end and
 * returns what it wrote. Handlers made by Named put their own name and the parameters into the
 * body, so the body tells which route was picked. The last two tests build small routers of their
 * own around the Recoverer and RealIP wrappers.
 */
#include "platform/router/router.hpp"

#include <gtest/gtest.h>

#include "unit/support/recorder.hpp"

namespace quenara::platform::router {
namespace {

using testing::MakeRequest;
using testing::RunHandler;
namespace net = boost::asio;

// A handler that answers with a name and the parameters it saw.
Handler Named(std::string name) {
  // Copies the name, because the handler runs long after the argument is gone.
  return [name](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    std::string body = name;
    for (const auto& [k, v] : req.params) body += " " + k + "=" + v;
    w.Write(body);
    co_return;
  };
}

// Collects each Allow field separately, so a 405 without the header gives an empty list.
std::vector<std::string> AllowValues(const testing::Recorder& r) {
  std::vector<std::string> out;
  for (const auto& f : r.fields) {
    if (f.name_string() == "Allow") out.emplace_back(f.value());
  }
  return out;
}

class RouterTest : public ::testing::Test {
 protected:
  // The order here is deliberate for the tests: /items/{id} is added before /items/special, and
  // the fixed path must win all the same. The catch-all takes only GET, so other methods on
  // unknown paths end in 405.
  void SetUp() override {
    r.Get("/health", Named("health"));
    r.Post("/items", Named("create"));
    r.Get("/items/{id}", Named("item"));
    r.Get("/items/{id}/files", Named("files"));
    r.Get("/items/special", Named("special"));
    r.Route("/api/guest", [](Router& g) {
      g.Use([](Handler next) -> Handler {
        return [next](Request& req, ResponseWriter& w) -> net::awaitable<void> {
          w.Header().set("X-Group", "guest");
          co_await next(req, w);
        };
      });
      g.Post("/register", Named("register"));
      g.Get("/me", Named("me"));
    });
    r.Group([](Router& g) {
      // Ignores the handler it wraps and answers 401, which shows whether the wrapper ran at all.
      g.Use([](Handler) -> Handler {
        return [](Request&, ResponseWriter& w) -> net::awaitable<void> {
          w.WriteHeader(401);
          co_return;
        };
      });
      g.Get("/private", Named("private"));
    });
    r.Handle("*", "/up/*", Named("up"));
    r.Get("/*", Named("spa"));
    handler = r.AsHandler();
  }

  Router r;
  Handler handler;
};

TEST_F(RouterTest, PicksTheRouteByPathAndMethod) {
  struct Case {
    std::string method, path;
    unsigned status;
    std::string body;
    std::vector<std::string> allow;
  };
  // A GET route does not answer HEAD. Allow lists the methods of the best matching path only: PUT
  // /items gives POST, without the GET of the catch-all. A parameter needs at least one character,
  // so /items//files falls to the catch-all, while a star may match nothing, as in /up/. Methods
  // are compared with case, and an unknown one such as BREW or "get" gets 405 without Allow.
  const std::vector<Case> cases = {
      {"GET", "/health", 200, "health", {}},
      {"HEAD", "/health", 405, "", {"GET"}},
      {"POST", "/health", 405, "", {"GET"}},
      {"GET", "/health/", 200, "spa *=health/", {}},
      {"POST", "/items", 200, "create", {}},
      {"GET", "/items", 200, "spa *=items", {}},
      {"PUT", "/items", 405, "", {"POST"}},
      {"GET", "/items/42", 200, "item id=42", {}},
      {"GET", "/items/special", 200, "special", {}},
      {"GET", "/items/7/files", 200, "files id=7", {}},
      {"GET", "/items//files", 200, "spa *=items//files", {}},
      {"DELETE", "/items/7/files", 405, "", {"GET"}},
      {"PATCH", "/up/", 200, "up *=", {}},
      {"OPTIONS", "/up/a/b", 200, "up *=a/b", {}},
      {"GET", "/up", 200, "spa *=up", {}},
      {"GET", "/", 200, "spa *=", {}},
      {"POST", "/", 405, "", {"GET"}},
      {"PUT", "/nothing", 405, "", {"GET"}},
      {"BREW", "/health", 405, "", {}},
      {"get", "/health", 405, "", {}},
  };
  for (const auto& c : cases) {
    auto w = RunHandler(handler, MakeRequest(c.method, c.path));
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(AllowValues(w), c.allow) << c.method << " " << c.path;
  }
}

TEST_F(RouterTest, SubRouterWrapsItsWholeDispatchAndAnswers404ForUnknownPaths) {
  struct Case {
    std::string method, path;
    unsigned status;
    std::string body;
  };
  // Once the prefix matches, the sub-router has the last word: /api/guest/other gives its 404 and
  // never reaches the outer catch-all.
  const std::vector<Case> cases = {
      {"POST", "/api/guest/register", 200, "register"},
      {"GET", "/api/guest/me", 200, "me"},
      {"GET", "/api/guest/register", 405, ""},
      {"GET", "/api/guest", 404, "404 page not found\n"},
      {"GET", "/api/guest/", 404, "404 page not found\n"},
      {"GET", "/api/guest/other", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto w = RunHandler(handler, MakeRequest(c.method, c.path));
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(w.body, c.body) << c.path;
    // The header is there on 404 and 405 too, as the wrapper surrounds the sub-router's dispatch
    // and not only its routes.
    EXPECT_EQ(w.HeaderValue("X-Group"), "guest") << "the group's wrapper ran for " << c.path;
  }
}

TEST_F(RouterTest, GroupWrappersRunOnlyForTheGroupsRoutes) {
  EXPECT_EQ(RunHandler(handler, MakeRequest("GET", "/private")).status, 401u);
  // The method is checked before the group's wrapper runs, so this is 405 and not 401.
  auto wrong_method = RunHandler(handler, MakeRequest("POST", "/private"));
  EXPECT_EQ(wrong_method.status, 405u);
  EXPECT_EQ(AllowValues(wrong_method), std::vector<std::string>{"GET"});
  EXPECT_EQ(RunHandler(handler, MakeRequest("GET", "/health")).status, 200u);
}

TEST_F(RouterTest, MatchesTheEscapedPathWhenThereIsOne) {
  auto req = MakeRequest("GET", "/items/a/b");
  // With the escaped path, a%2Fb is one segment and fits {id}; the plain path has two and would
  // fall to the catch-all. The parameter is passed on still escaped.
  req.raw_path = "/items/a%2Fb";
  auto w = RunHandler(handler, req);
  EXPECT_EQ(w.body, "item id=a%2Fb");
}

TEST(RouterRecovery, AnswersAFailingHandlerWith500AndAnEmptyBody) {
  Router r;
  r.Use(Recoverer());
  r.Get("/boom", [](Request&, ResponseWriter& w) -> net::awaitable<void> {
    // Written before the failure, to show that text already written is dropped from the 500
    // answer.
    w.Write("partial");
    throw std::runtime_error("boom");
    // Never reached, but without it the lambda would not be a coroutine, and the exception would
    // leave the call itself instead of the awaited result.
    co_return;
  });
  auto h = r.AsHandler();
  ::testing::internal::CaptureStderr();
  auto w = RunHandler(h, MakeRequest("GET", "/boom"));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.status, 500u);
  EXPECT_EQ(w.body, "");
  EXPECT_NE(err.find("panic: boom"), std::string::npos);
}

TEST(RouterRealIP, TakesOnlyTheFirstNonEmptyForwardingHeader) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote;
  };
  const std::vector<Case> cases = {
      {{}, "192.0.2.1:5000"},
      {{{"X-Real-IP", "10.0.0.7"}}, "10.0.0.7"},
      {{{"True-Client-IP", "word"}, {"X-Real-IP", "10.0.0.7"}}, "192.0.2.1:5000"},
      {{{"True-Client-IP", ""}, {"X-Real-IP", "10.0.0.7"}}, "10.0.0.7"},
      {{{"X-Forwarded-For", "2001:db8::1, 10.0.0.1"}}, "2001:db8::1"},
      {{{"X-Forwarded-For", "10.0.0.1 ,10.0.0.2"}}, "192.0.2.1:5000"},
      {{{"X-Real-IP", "fe80::1%eth0"}}, "192.0.2.1:5000"},
  };
  for (const auto& c : cases) {
    Router r;
    r.Use(RealIP());
    r.Get("/", [](Request& req, ResponseWriter& w) -> net::awaitable<void> {
      w.Write(req.remote_addr);
      co_return;
    });
    boost::beast::http::fields f;
    for (const auto& [k, v] : c.headers) f.insert(k, v);
    EXPECT_EQ(RunHandler(r.AsHandler(), MakeRequest("GET", "/"), &f).body, c.remote);
  }
}

}  // namespace
}  // namespace quenara::platform::router
