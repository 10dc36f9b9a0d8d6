#pragma once

// The file operations of the upload store, behind one small interface so
// that tests can make any of them fail on demand (a full disk at byte N, a
// failed rename or flush) without root or a special file system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace quenara::platform::tus {

// What one acknowledgement needs on the disk: the data (and size) of
// `files`, and the entries of `dirs`.
struct FlushSet {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> dirs;
};

// A file open for appending.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Appends `data`; on failure `written` tells how much of it landed.
  virtual Status Append(std::string_view data, std::size_t& written) = 0;
  // Puts the file's data and size on the disk.
  virtual Status Sync() = 0;
};

// Errors carry the system's error code; a missing file is
// std::errc::no_such_file_or_directory. Messages name the path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `file` for appending, creating it when missing; with `truncate`
  // it starts empty.
  virtual Result<std::unique_ptr<WritableFile>> OpenAppend(const std::filesystem::path& file, bool truncate) = 0;
  // Writes `data` as the whole content of `file` (made when missing) and,
  // with `sync`, flushes it. Here through OpenAppend; the system's own
  // writes an existing file over in place.
  virtual Status WriteOver(const std::filesystem::path& file, std::string_view data, bool sync);
  virtual Result<std::unique_ptr<std::istream>> OpenRead(const std::filesystem::path& file) = 0;
  virtual Result<std::string> ReadAll(const std::filesystem::path& file) = 0;
  virtual Result<std::uint64_t> Size(const std::filesystem::path& file) = 0;
  virtual Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes `file`; true when it existed. A missing file is no error.
  virtual Result<bool> Remove(const std::filesystem::path& file) = 0;
  // Puts the entries of `dir` on the disk (after a create or rename in it).
  virtual Status SyncDir(const std::filesystem::path& dir) = 0;
  // Puts the data and size of the existing `file` on the disk.
  virtual Status SyncFile(const std::filesystem::path& file) = 0;
  // Puts all that was written to the volume of `dir` on the disk; the code
  // std::errc::function_not_supported where the system cannot.
  virtual Status SyncVolume(const std::filesystem::path& dir) = 0;
};

// The system's own file system.
FileSystem& SystemFileSystem();

}  // namespace quenara::platform::tus
