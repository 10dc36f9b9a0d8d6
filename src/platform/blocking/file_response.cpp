/*
 * Streams file contents into an HTTP answer while the blocking reads run on the pool. One path
 * reads an ifstream chunk by chunk; the other sends a byte range, first trying a direct
 * file-to-socket transfer and falling back to two alternating buffers. Once a length has been
 * announced, a file that comes up short in a buffered read aborts the answer, since the promised
 * bytes cannot be delivered.
 */
#include "platform/blocking/file_response.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

namespace quenara::platform::blocking {

net::awaitable<void> SendFile(http::ResponseWriter& w, unsigned status, Pool& pool,
                              std::shared_ptr<std::ifstream> file, std::optional<std::uint64_t> length,
                              std::size_t chunk) {
  if (!co_await w.StartStream(status, length)) co_return;
  // Shared with each read job, so the memory outlives this coroutine should it be destroyed while
  // a job is still running.
  auto buffer = std::make_shared<std::vector<char>>(chunk);
  std::uint64_t sent = 0;
  while (!length || sent < *length) {
    std::size_t want = buffer->size();
    // Keeps the last read within the announced length: 10 bytes in chunks of 4 are read as 4, 4
    // and 2.
    if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *length - sent));
    auto read = [file, buffer, want]() -> std::streamsize {
      file->read(buffer->data(), static_cast<std::streamsize>(want));
      // Reaching the end sets failbit but not badbit, so a short last read still returns its count
      // and the read after it returns 0.
      return file->bad() ? -1 : file->gcount();
    };
    std::streamsize n = co_await Run(pool, std::move(read));
    if (n < 0 || (n == 0 && length)) throw http::AbortHandler{};
    if (n == 0) break;
    if (!co_await w.WriteChunk(std::string_view(buffer->data(), static_cast<std::size_t>(n)))) co_return;
    sent += static_cast<std::uint64_t>(n);
  }
}

namespace {

// The most one sendfile call is asked for; it sends less when the socket's
// buffer fills.
constexpr std::uint64_t kSendStep = 8 * 1024 * 1024;

// Reads `buf.size()` bytes from `at`: how many it got (fewer at the end of
// the file), or -1 on a read error.
std::int64_t ReadFull(const os::ReadOnlyFile& file, std::span<char> buf, std::uint64_t at) {
  // A single ReadAt may return fewer bytes than asked, so reading goes on until the buffer is full
  // or the file ends.
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = file.ReadAt(buf.subspan(got), at + got);
    if (!n) return -1;
    if (*n == 0) break;
    got += *n;
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace

net::awaitable<void> SendFileRange(http::ResponseWriter& w, unsigned status, Pool& pool,
                                   std::shared_ptr<const os::ReadOnlyFile> file, std::uint64_t offset,
                                   std::uint64_t length) {
  Status started = co_await w.StartStream(status, length);
  if (!started) co_return;
  // The result can be dropped because nothing follows this body; an AbortHandler still passes
  // through to the caller.
  const bool sent = co_await SendFileBody(w, pool, file, offset, length);
  (void)sent;
}

net::awaitable<bool> SendFileBody(http::ResponseWriter& w, Pool& pool, std::shared_ptr<const os::ReadOnlyFile> file,
                                  std::uint64_t offset, std::uint64_t length) {
  if (length == 0) co_return true;
  auto send = [&pool, file, offset](http::ResponseWriter::NativeSocket socket, std::uint64_t sent,
                                    std::uint64_t left) -> net::awaitable<Result<std::size_t>> {
    // Each call covers at most kSendStep: with 20 MiB left it asks for 8 MiB. The file position
    // comes from `sent`, not from a count of steps, so a short send is continued where it stopped.
    const auto count = static_cast<std::size_t>(std::min(left, kSendStep));
    auto step = [file, socket, at = offset + sent, count] { return os::SendFile(socket, *file, at, count); };
    co_return co_await Run(pool, std::move(step));
  };
  Status direct = co_await w.SendDirect(length, std::move(send));
  // Anything but "not supported" ended the body, sent or cut off.
  if (direct) co_return true;
  // The fallback below starts again at `offset`, so it relies on not_supported being reported
  // before any body byte has gone out.
  if (direct.error().code != std::errc::not_supported) co_return false;

  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFileStep));
  auto buffers = std::make_shared<std::array<std::vector<char>, 2>>();
  for (auto& b : *buffers) b.resize(step);
  auto read = [file, buffers](int slot, std::uint64_t at, std::size_t n) {
    return [file, buffers, slot, at, n] {
      return ReadFull(*file, std::span<char>((*buffers)[static_cast<std::size_t>(slot)].data(), n), at);
    };
  };
  auto ex = co_await net::this_coro::executor;
  std::uint64_t at = offset;
  std::uint64_t left = length;
  int slot = 0;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
  // The first read has no write to run beside it; later reads overlap the write of the chunk
  // before them.
  std::int64_t got = co_await Run(pool, read(slot, at, want));
  while (left > 0) {
    // Checked before the chunk is written, so a partly filled buffer is not sent.
    if (got < 0 || static_cast<std::size_t>(got) != want) throw http::AbortHandler{};
    const std::string_view chunk((*buffers)[static_cast<std::size_t>(slot)].data(), want);
    at += want;
    left -= want;
    if (left == 0) {
      Status last = co_await w.WriteChunk(chunk);
      co_return last.ok();
    }
    // Flips between 0 and 1, so the read fills one buffer while `chunk` still points into the
    // other.
    const int next = slot ^ 1;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
    // Waiting for both keeps a buffer from being reused while its write is pending. For 2.5 MiB,
    // the first 1 MiB is written while the second is read, the second while the last 0.5 MiB is
    // read, and that last part is written alone above.
    auto [order, read_error, next_got, write_error, written] =
        co_await net::experimental::make_parallel_group(net::co_spawn(ex, Run(pool, read(next, at, want)), net::deferred),
                                                        net::co_spawn(ex, w.WriteChunk(chunk), net::deferred))
            .async_wait(net::experimental::wait_for_all(), net::use_awaitable);
    (void)order;
    if (read_error) std::rethrow_exception(read_error);
    if (write_error) std::rethrow_exception(write_error);
    // A failed write ends the body here, before the count of the read beside it is judged at the
    // top of the loop.
    if (!written) co_return false;
    slot = next;
    got = next_got;
  }
  co_return true;
}

}  // namespace quenara::platform::blocking
