#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/blocking/pool.hpp"
#include "platform/http/response.hpp"
#include "platform/os/read_only_file.hpp"

namespace quenara::platform::blocking {

// Sends an open file as the body of an answer with `status`, reading it on
// the pool in steps of `chunk` bytes, so memory does not grow with the
// file's size. With `length`, exactly that many bytes are announced and
// sent; without, the file is sent to its end. A read error or a file that
// ends early cuts the answer off; a client that goes away ends it quietly.
net::awaitable<void> SendFile(http::ResponseWriter& w, unsigned status, Pool& pool,
                              std::shared_ptr<std::ifstream> file, std::optional<std::uint64_t> length,
                              std::size_t chunk);

// Sends `length` bytes of `file` from `offset` as the body of an answer with
// `status` and that length. On a plain connection, where the system can,
// the kernel moves them from the file to the socket (on the pool, since a
// file not in the page cache is read from the disk); elsewhere they are
// read on the pool in steps of kFileStep, the next step read while the last
// one is written. A read error or a file that ends early cuts the answer
// off; a client that goes away ends it quietly.
net::awaitable<void> SendFileRange(http::ResponseWriter& w, unsigned status, Pool& pool,
                                   std::shared_ptr<const os::ReadOnlyFile> file, std::uint64_t offset,
                                   std::uint64_t length);
inline constexpr std::size_t kFileStep = 1024 * 1024;

// The body part of SendFileRange: `length` bytes of `file` from `offset`
// as the next part of an answer whose stream was started with a length, so
// that one answer can send several files. True when they were sent; false
// when the connection failed (the answer is over). A read error or a file
// that ends early cuts the answer off (http::AbortHandler) or, when the
// kernel was sending, ends the connection and returns false.
net::awaitable<bool> SendFileBody(http::ResponseWriter& w, Pool& pool, std::shared_ptr<const os::ReadOnlyFile> file,
                                  std::uint64_t offset, std::uint64_t length);

}  // namespace quenara::platform::blocking
