/*
 * Opens files as owned descriptors and turns errno values into errors. Open translates an OpenMode
 * into the system's flags; the descriptor then belongs to one object at a time, and a move leaves
 * -1 behind, which Close ignores.
 */
#include "platform/os/descriptor.hpp"

#include <cerrno>
#include <string>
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

Error SysError(const char* op, int err) {
  std::error_code ec(err, std::generic_category());
  return MakeError(std::string(op) + ": " + SystemText(ec), ec);
}

Result<Descriptor> Descriptor::Open(const std::filesystem::path& file, OpenMode mode) {
  int fd;
#if defined(_WIN32)
  // _O_BINARY stops the C runtime from translating line ends, so bytes reach the file unchanged.
  int flags = _O_BINARY | _O_NOINHERIT;
  if (mode == OpenMode::kRead) flags |= _O_RDONLY;
  else if (mode == OpenMode::kWriteExisting) flags |= _O_WRONLY;
  else if (mode == OpenMode::kOverwrite) flags |= _O_WRONLY | _O_CREAT;
  else flags |= _O_WRONLY | _O_APPEND | _O_CREAT;
  if (mode == OpenMode::kAppendTruncate) flags |= _O_TRUNC;
  fd = _wopen(file.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
  int flags = O_CLOEXEC;
  if (mode == OpenMode::kRead) flags |= O_RDONLY;
  else if (mode == OpenMode::kWriteExisting) flags |= O_WRONLY;
  else if (mode == OpenMode::kOverwrite) flags |= O_WRONLY | O_CREAT;
  else flags |= O_WRONLY | O_APPEND | O_CREAT;
  if (mode == OpenMode::kAppendTruncate) flags |= O_TRUNC;
  // A signal can interrupt open before it finishes; the call is then repeated.
  do {
    fd = ::open(file.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
#endif
  if (fd < 0) return SysError("open", errno);
  return Descriptor(fd);
}

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    // Releases the descriptor held so far, which would otherwise leak when overwritten.
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Descriptor::Close() {
  if (fd_ < 0) return;
#if defined(_WIN32)
  _close(fd_);
#else
  ::close(fd_);
#endif
  // Makes a second Close, or the destructor after it, do nothing.
  fd_ = -1;
}

}  // namespace quenara::platform::os
