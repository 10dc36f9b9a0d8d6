#pragma once

// A file descriptor of the system's own (a C runtime descriptor on Windows),
// owned: closed when its owner goes away, never inherited by child
// processes. The file classes of this folder are built on it.

#include <filesystem>
#include <utility>

#include "platform/base/result.hpp"

namespace quenara::platform::os {

enum class OpenMode {
  kRead,            // reading only
  kAppend,          // appending, the file made when missing
  kAppendTruncate,  // the same, the file emptied first
  kWriteExisting,   // writing, only a file that exists, as it is
  kOverwrite,       // writing from the start, the file made when missing, kept as it is
};

class Descriptor {
 public:
  // Opens `file`; the error reads "open: <reason>" and carries the errno.
  static Result<Descriptor> Open(const std::filesystem::path& file, OpenMode mode);

  Descriptor() = default;
  Descriptor(Descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& o) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();

 private:
  explicit Descriptor(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// "<op>: <the system's text for err>", with err as the error's code.
Error SysError(const char* op, int err);

}  // namespace quenara::platform::os
