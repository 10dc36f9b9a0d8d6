/*
 * Writes files through raw descriptors and flushes files, folders and volumes to the disk.
 * AppendFile carries the write loop and the flush; OverwriteFile and SyncFile reuse it by placing
 * a descriptor opened in another mode into its private member. WriteWholeFile handles a bare
 * descriptor itself, so each of its error paths must close it. Errors from OverwriteFile and from
 * WriteWholeFile's own steps name the step and the path, while the other functions name the step
 * alone.
 */
#include "platform/os/file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/os/os.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
  // One call may take only part of the data: if 100 bytes are asked for and 60 written, the next
  // round sends the remaining 40 from offset 60.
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
    // No progress without an error would repeat forever, so it is reported as a full disk.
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
  // Offset 0 with length 0 means the whole file. The result is dropped because this is only a
  // hint; Sync reports real errors.
  if (fd_.valid()) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

namespace {

Error stepError(std::string_view step, const std::filesystem::path& file, int err) {
  const std::error_code code(err, std::generic_category());
  return MakeError(std::string(step) + " " + PathToUtf8(file) + ": " + SystemText(code), code);
}

}  // namespace

// Writes first, cuts second and flushes last, so that the flush covers the new length too. With 10
// old bytes and 4 new ones, the first 4 are replaced and the file is then cut to 4.
Status OverwriteFile(const std::filesystem::path& file, std::string_view data, bool sync) {
  auto fd = Descriptor::Open(file, OpenMode::kOverwrite);
  if (!fd) return stepError("open", file, fd.error().code.value());
  AppendFile f;
  f.fd_ = std::move(fd).value();
  std::size_t written = 0;
  if (auto st = f.Write(data.data(), data.size(), written); !st) return stepError("write", file, st.error().code.value());
#if defined(_WIN32)
  const __int64 length = _filelengthi64(f.fd_.get());
  if (length < 0) return stepError("truncate", file, errno);
  // A file that was shorter or equally long already ends where the new data ends, so no cut is
  // made.
  if (static_cast<std::uint64_t>(length) > data.size()) {
    if (const errno_t err = _chsize_s(f.fd_.get(), static_cast<__int64>(data.size())); err != 0) {
      return stepError("truncate", file, err);
    }
  }
#else
  struct stat st {};
  if (::fstat(f.fd_.get(), &st) != 0) return stepError("truncate", file, errno);
  if (static_cast<std::uint64_t>(st.st_size) > data.size()) {
    if (::ftruncate(f.fd_.get(), static_cast<off_t>(data.size())) != 0) return stepError("truncate", file, errno);
  }
#endif
  if (sync) {
    if (auto synced = f.Sync(); !synced) return stepError("flush", file, synced.error().code.value());
  }
  return Status{};
}

Status WriteWholeFile(const std::filesystem::path& file, std::string_view data, const WholeFileMode& mode) {
#if defined(_WIN32)
  int fd = -1;
  const int flags = (mode.read_write ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
  if (const errno_t err = _wsopen_s(&fd, file.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE); err != 0) {
    return stepError("open", file, err);
  }
  // Access is narrowed while the file is still empty, so its content is never written under the
  // wider access.
  if (mode.owner_only) {
    if (Status s = RestrictToOwner(file); !s.ok()) {
      _close(fd);
      return s;
    }
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // _write takes an unsigned int count.
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1U << 30));
    const int n = _write(fd, data.data() + done, piece);
    if (n < 0) {
      // Saved first, because _close may change errno.
      const int err = errno;
      _close(fd);
      return stepError("write", file, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (_close(fd) != 0 && mode.report_close) return stepError("close", file, errno);
#else
  const int flags = (mode.read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
  const int fd = ::open(file.c_str(), flags, static_cast<mode_t>(mode.perms));
  if (fd < 0) return stepError("open", file, errno);
  // An existing file keeps its old mode through O_CREAT; narrow it before
  // anything is written into it.
  if (mode.owner_only && ::fchmod(fd, static_cast<mode_t>(mode.perms)) != 0) {
    const int err = errno;
    ::close(fd);
    return stepError("chmod", file, err);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return stepError("write", file, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close. The call is not repeated on failure,
  // since the descriptor may already be released and its number reused.
  if (::close(fd) != 0 && mode.report_close) return stepError("close", file, errno);
#endif
  return Status{};
}

Status SyncFile(const std::filesystem::path& file) {
  // Opened for writing because _commit on Windows needs a writable descriptor; this mode neither
  // creates nor empties the file.
  auto fd = Descriptor::Open(file, OpenMode::kWriteExisting);
  if (!fd) return std::move(fd).error();
  AppendFile f;
  f.fd_ = std::move(fd).value();
  // The flush applies to the file as a whole, so it also covers data written earlier through other
  // descriptors.
  return f.Sync();
}

Status SyncVolume(const std::filesystem::path& dir) {
#if defined(__linux__)
  int fd;
  do {
    // Any descriptor on the volume will do for syncfs, and the folder's serves.
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysError("open folder", errno);
  int rc = ::syncfs(fd);
  // Read before the close can change errno; it has meaning only when rc is nonzero.
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("flush volume", err);
  return Status{};
#else
  (void)dir;
  return SysError("flush volume", ENOSYS);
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
  // Flushing a file does not by itself secure its name; the entry belongs to the folder and needs
  // this flush.
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("flush folder", err);
  return Status{};
#endif
}

}  // namespace quenara::platform::os
