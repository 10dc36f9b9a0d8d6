#include "platform/os/file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/os/os.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quenara::platform::os {

Result<AppendFile> AppendFile::Open(const std::filesystem::path& file, bool truncate) {
  auto fd = Descriptor::Open(file, truncate ? OpenMode::kAppendTruncate : OpenMode::kAppend);
  if (!fd) return std::move(fd).error();
  AppendFile f;
  f.fd_ = std::move(fd).value();
  return f;
}

Status AppendFile::Write(const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (!fd_.valid()) return SysError("write", EBADF);
  while (written < size) {
    std::size_t step = size - written;
#if defined(_WIN32)
    // _write takes an unsigned int count.
    step = std::min<std::size_t>(step, 1U << 30);
    int n = _write(fd_.get(), data + written, static_cast<unsigned>(step));
#else
    ssize_t n = ::write(fd_.get(), data + written, step);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return SysError("write", WriteErrno(errno));
    if (n == 0) return SysError("write", ENOSPC);
    written += static_cast<std::size_t>(n);
  }
  return Status{};
}

Status AppendFile::Sync() {
  if (!fd_.valid()) return SysError("flush", EBADF);
#if defined(_WIN32)
  if (_commit(fd_.get()) != 0) return SysError("flush", WriteErrno(errno));
#elif defined(__APPLE__)
  if (::fsync(fd_.get()) != 0) return SysError("flush", errno);
#else
  // The size is part of what fdatasync writes: it is needed to read the data.
  int rc;
  do {
    rc = ::fdatasync(fd_.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return SysError("flush", errno);
#endif
  return Status{};
}

void AppendFile::StartWriteback() {
#if defined(__linux__)
  if (fd_.valid()) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status SyncDir(const std::filesystem::path& dir) {
#if defined(_WIN32)
  (void)dir;
  return Status{};
#else
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysError("open folder", errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("flush folder", err);
  return Status{};
#endif
}

}  // namespace quenara::platform::os
