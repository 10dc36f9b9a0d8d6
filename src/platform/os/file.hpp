#pragma once

// Files written through the system's own descriptors, without a buffer of
// the C library in between, and the flushes that make written data and
// renames survive a power cut.

#include <cstddef>
#include <filesystem>
#include <string_view>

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
  friend Status SyncFile(const std::filesystem::path& file);
  friend Status OverwriteFile(const std::filesystem::path& file, std::string_view data, bool sync);
  Descriptor fd_;
};

// How WriteWholeFile opens and guards its file.
struct WholeFileMode {
  bool read_write = false;     // open for reading too
  unsigned perms = 0666;       // POSIX permission bits of a new file (the umask applies)
  bool owner_only = false;     // before anything is written: an existing file also gets
                               // exactly `perms` (POSIX); on Windows, which has no mode
                               // bits, the file's access list is narrowed to the current
                               // user (RestrictToOwner)
  bool report_close = true;    // an error of the final close is the result
};

// Creates or truncates `file` and writes all of `data` into it, unbuffered.
// When a step fails the file is closed and that step's error returned, as
// "<step> <file>: <reason>" with the errno as its code; the steps are open,
// chmod, write and close (Windows: RestrictToOwner's error in place of chmod).
Status WriteWholeFile(const std::filesystem::path& file, std::string_view data, const WholeFileMode& mode);

// Writes `data` as the whole content of `file`, which is made when missing
// and otherwise written over where it lies and cut after the new content:
// unlike a truncation, this frees no blocks only to take them again (and on
// a volume mounted with discard, waits for no discard). With `sync` the
// file is flushed. Errors read "<step> <file>: <reason>" (open, write,
// truncate, flush) with the errno as their code.
Status OverwriteFile(const std::filesystem::path& file, std::string_view data, bool sync);

// Puts the data and size of the existing `file` on the disk, as
// AppendFile::Sync does for an open one.
Status SyncFile(const std::filesystem::path& file);

// Puts everything written to the volume that holds `dir` on the disk in one
// call (Linux's syncfs). Elsewhere the error's code is
// std::errc::function_not_supported, and callers flush file by file.
Status SyncVolume(const std::filesystem::path& dir);

// Puts the entries of `dir` (files created, renamed or removed in it) on the
// disk. Windows keeps directory entries in its file system's journal and
// cannot open a folder for this; there it does nothing.
Status SyncDir(const std::filesystem::path& dir);

}  // namespace quenara::platform::os
