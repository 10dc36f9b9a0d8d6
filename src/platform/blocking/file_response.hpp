#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/blocking/pool.hpp"
#include "platform/http/response.hpp"

namespace quenara::platform::blocking {

// Sends an open file as the body of an answer with `status`, reading it on
// the pool in steps of `chunk` bytes, so memory does not grow with the
// file's size. With `length`, exactly that many bytes are announced and
// sent; without, the file is sent to its end. A read error or a file that
// ends early cuts the answer off; a client that goes away ends it quietly.
net::awaitable<void> SendFile(http::ResponseWriter& w, unsigned status, Pool& pool,
                              std::shared_ptr<std::ifstream> file, std::optional<std::uint64_t> length,
                              std::size_t chunk);

}  // namespace quenara::platform::blocking
