#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace quenara::platform::http {

// The value of the first cookie called `name` in the request's Cookie
// headers (surrounding double quotes removed); nullopt when there is none.
std::optional<std::string> CookieValue(const Request& req, std::string_view name);

}  // namespace quenara::platform::http
