#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "guest/service.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"

namespace quenara::guest {

// The guest endpoints: registration and the look-up of one's own record.
// Every database step runs on the blocking pool.
class Handler {
 public:
  static std::shared_ptr<Handler> NewHandler(std::shared_ptr<Service> service, platform::blocking::Pool& pool);

  // POST /api/guest/register: {"displayName": ...} → 201 {token, folderName, displayName}.
  boost::asio::awaitable<void> Register(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/guest/me with X-Guest-Token → 200 {token, folderName, displayName}.
  boost::asio::awaitable<void> Me(platform::http::Request& req, platform::http::ResponseWriter& w);

  // A registration body is small (names over 128 bytes are refused); a
  // larger body is refused without reading it all.
  static constexpr std::size_t kMaxRegisterBody = 64 * 1024;

 private:
  Handler(std::shared_ptr<Service> service, platform::blocking::Pool& pool) : service_(std::move(service)), pool_(pool) {}

  std::shared_ptr<Service> service_;
  platform::blocking::Pool& pool_;
};

// The displayName of a registration body: empty for a missing or null
// member or a null body; nullopt when the body is not acceptable (not JSON,
// neither an object nor null, or a displayName that is not a string).
// Internal; declared for tests.
std::optional<std::string> readDisplayName(std::string_view body);

}  // namespace quenara::guest
