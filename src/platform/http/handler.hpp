#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace quenara::platform::http {

using Handler = std::function<net::awaitable<void>(Request&, ResponseWriter&)>;
// A wrapper: takes the next handler and returns one that runs its own step
// and then, unless it answers itself, the next one.
using Middleware = std::function<Handler(Handler)>;

}  // namespace quenara::platform::http
