#pragma once

// Files written through the system's own descriptors, without a buffer of
// the C library in between, and the flushes that make written data and
// renames survive a power cut.

#include <cstddef>
#include <filesystem>

#include "platform/base/result.hpp"
#include "platform/os/descriptor.hpp"

namespace quenara::platform::os {

// A file open for appending; closed when the object goes away.
class AppendFile {
 public:
  // Opens `file` for appending, creating it when missing; with `truncate`
  // it starts empty.
  static Result<AppendFile> Open(const std::filesystem::path& file, bool truncate);


  // Writes all of `data`; on failure `written` says how much of it landed
  // and the error carries the errno (ENOSPC for a full disk on every system).
  Status Write(const char* data, std::size_t size, std::size_t& written);
  // Puts the file's data and size on the disk.
  Status Sync();
  // Asks the system to begin writing the file's changed bytes to the disk
  // without waiting for it, so that a later Sync finds little left to do
  // (Linux's sync_file_range; nothing elsewhere).
  void StartWriteback();
  void Close() { fd_.Close(); }

 private:
  Descriptor fd_;
};

// Puts the entries of `dir` (files created, renamed or removed in it) on the
// disk. Windows keeps directory entries in its file system's journal and
// cannot open a folder for this; there it does nothing.
Status SyncDir(const std::filesystem::path& dir);

}  // namespace quenara::platform::os
