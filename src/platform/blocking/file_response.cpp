#include "platform/blocking/file_response.hpp"

#include <algorithm>
#include <vector>

namespace quenara::platform::blocking {

net::awaitable<void> SendFile(http::ResponseWriter& w, unsigned status, Pool& pool,
                              std::shared_ptr<std::ifstream> file, std::optional<std::uint64_t> length,
                              std::size_t chunk) {
  if (!co_await w.StartStream(status, length)) co_return;
  auto buffer = std::make_shared<std::vector<char>>(chunk);
  std::uint64_t sent = 0;
  while (!length || sent < *length) {
    std::size_t want = buffer->size();
    if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *length - sent));
    auto read = [file, buffer, want]() -> std::streamsize {
      file->read(buffer->data(), static_cast<std::streamsize>(want));
      return file->bad() ? -1 : file->gcount();
    };
    std::streamsize n = co_await Run(pool, std::move(read));
    if (n < 0 || (n == 0 && length)) throw http::AbortHandler{};
    if (n == 0) break;
    if (!co_await w.WriteChunk(std::string_view(buffer->data(), static_cast<std::size_t>(n)))) co_return;
    sent += static_cast<std::uint64_t>(n);
  }
}

}  // namespace quenara::platform::blocking
