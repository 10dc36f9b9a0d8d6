#include "guest/handlers.hpp"

#include <stdexcept>

#include <boost/json/object.hpp>

#include "middleware/middleware.hpp"
#include "platform/json/reader.hpp"

namespace quenara::guest {

namespace net = boost::asio;
using middleware::writeError;
using middleware::writeJSON;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {

boost::json::object RegisterResponse(const Guest& g) {
  boost::json::object o;
  o["token"] = g.Token;
  o["folderName"] = g.FolderName;
  o["displayName"] = g.DisplayName;
  return o;
}

}  // namespace

std::optional<std::string> readDisplayName(std::string_view body) {
  return platform::json::StringField(body, "displayName");
}

std::shared_ptr<Handler> Handler::NewHandler(std::shared_ptr<Service> service, platform::blocking::Pool& pool) {
  return std::shared_ptr<Handler>(new Handler(std::move(service), pool));
}

net::awaitable<void> Handler::Register(Request& req, ResponseWriter& w) {
  auto [body, read_error] = co_await platform::http::ReadAll(*req.body, kMaxRegisterBody);
  if (read_error) {
    writeError(w, 400, "invalid request body");
    co_return;
  }
  auto name = readDisplayName(body);
  if (!name) {
    writeError(w, 400, "invalid request body");
    co_return;
  }
  std::shared_ptr<Service> service = service_;
  auto work = [service, n = std::move(*name)] { return service->Register(n); };
  auto guest = co_await platform::blocking::Run(pool_, std::move(work));
  if (!guest) {
    // Without a random source no credential can be made: a server fault,
    // answered 500 by the recovery step.
    if (guest.error().code == Errc::kRandomSource) throw std::runtime_error(guest.error().message);
    writeError(w, 400, guest.error().message);
    co_return;
  }
  writeJSON(w, 201, RegisterResponse(*guest));
}

net::awaitable<void> Handler::Me(Request& req, ResponseWriter& w) {
  std::string token(req.Header("X-Guest-Token"));
  if (token.empty()) {
    writeError(w, 401, "missing guest token");
    co_return;
  }
  std::shared_ptr<Service> service = service_;
  auto lookup = [service, token] {
    auto guest = service->GetByToken(token);
    if (guest) (void)service->TouchLastSeen(token);
    return guest;
  };
  auto guest = co_await platform::blocking::Run(pool_, std::move(lookup));
  if (!guest) {
    writeError(w, 401, "invalid guest token");
    co_return;
  }
  writeJSON(w, 200, RegisterResponse(*guest));
}

}  // namespace quenara::guest
