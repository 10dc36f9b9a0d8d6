#pragma once

// Files read through the system's own descriptors, and a file's bytes sent
// to a socket by the kernel without passing through the program.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.hpp"
#include "platform/os/descriptor.hpp"

namespace quenara::platform::os {

// A socket as the system names it (SOCKET on Windows).
#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// A file open for reading; closed when the object goes away. Reads name
// their offset, so several may run at once.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> Open(const std::filesystem::path& file);


  Result<std::uint64_t> Size() const;
  // Reads up to buf.size() bytes from `offset`; 0 at the end of the file.
  Result<std::size_t> ReadAt(std::span<char> buf, std::uint64_t offset) const;
  void Close() { fd_.Close(); }

  // The descriptor (a C runtime descriptor on Windows); -1 when closed.
  int Descriptor() const { return fd_.get(); }

 private:
  os::Descriptor fd_;
};

// Sends up to `count` bytes of `file` from `offset` to `socket`, which must
// be in non-blocking mode, by the kernel (Linux's sendfile), and returns how
// many it sent: fewer when the socket's buffer fills, 0 at the end of the
// file. A full socket buffer fails with std::errc::operation_would_block.
// Where the system or the file cannot do this (other systems, some file
// systems), it fails with std::errc::not_supported having sent nothing: the
// caller reads and writes the bytes itself.
Result<std::size_t> SendFile(SocketHandle socket, const ReadOnlyFile& file, std::uint64_t offset, std::size_t count);

}  // namespace quenara::platform::os
