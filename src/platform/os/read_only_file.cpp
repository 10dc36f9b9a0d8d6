/*
 * Opens a file once and serves its size, positional reads and kernel-side sends from that one
 * descriptor. Neither reads nor sends on POSIX systems move a shared file position, since each
 * call carries its own offset. Both transfers may move fewer bytes than asked, so callers advance
 * the offset by the returned count and call again.
 */
#include "platform/os/read_only_file.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace quenara::platform::os {

namespace {

Error NotSupported() {
  return MakeError("sendfile: not supported", std::make_error_code(std::errc::not_supported));
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::Open(const std::filesystem::path& file) {
  auto fd = os::Descriptor::Open(file, OpenMode::kRead);
  if (!fd) return std::move(fd).error();
  ReadOnlyFile f;
  f.fd_ = std::move(fd).value();
  return f;
}

Result<std::uint64_t> ReadOnlyFile::Size() const {
#if defined(_WIN32)
  struct _stat64 st {};
  // Asks the open descriptor, not the path, so the answer is for this file even if the name now
  // points elsewhere.
  if (_fstat64(fd_.get(), &st) != 0) return SysError("stat", errno);
#else
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return SysError("stat", errno);
#endif
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> ReadOnlyFile::ReadAt(std::span<char> buf, std::uint64_t offset) const {
  if (!fd_.valid()) return SysError("read", EBADF);
#if defined(_WIN32)
  // The C runtime has no positional read; the handle under it has.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_.get()));
  OVERLAPPED at{};
  // The 64-bit offset is split into two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset & 0xffffffffU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // ReadFile takes a 32-bit count, so one call is capped at 1 GiB and a larger buffer is filled
  // only in part.
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), std::size_t{1} << 30));
  DWORD got = 0;
  if (::ReadFile(handle, buf.data(), want, &got, &at) == 0) {
    const DWORD code = GetLastError();
    // With an explicit offset, reading at or past the end is reported as an error; it becomes the
    // 0 that pread would return.
    if (code == ERROR_HANDLE_EOF) return std::size_t{0};
    const std::error_code ec(static_cast<int>(code), std::system_category());
    return MakeError("read: " + SystemText(ec), ec);
  }
  return static_cast<std::size_t>(got);
#else
  // The count comes back as a signed ssize_t, so a larger request could not be reported.
  const auto want = std::min<std::size_t>(buf.size(), static_cast<std::size_t>(std::numeric_limits<ssize_t>::max()));
  while (true) {
    const ssize_t n = ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the call before any byte was read is no failure; the same read is
    // tried again.
    if (errno != EINTR) return SysError("read", errno);
  }
#endif
}

Result<std::size_t> SendFile(SocketHandle socket, const ReadOnlyFile& file, std::uint64_t offset, std::size_t count) {
#if defined(__linux__)
  // One call moves at most this much (the kernel's own limit).
  constexpr std::size_t kMaxStep = 0x7ffff000;
  auto at = static_cast<off_t>(offset);
  while (true) {
    // Given a pointer to the offset, the kernel advances this local copy and leaves the
    // descriptor's own position alone.
    const ssize_t n = ::sendfile(socket, file.Descriptor(), &at, std::min(count, kMaxStep));
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      return MakeError("sendfile: would block", std::make_error_code(std::errc::operation_would_block));
    }
    // A file the kernel cannot map this way.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return NotSupported();
    return SysError("sendfile", err);
  }
#else
  (void)socket;
  (void)file;
  (void)offset;
  (void)count;
  return NotSupported();
#endif
}

}  // namespace quenara::platform::os
