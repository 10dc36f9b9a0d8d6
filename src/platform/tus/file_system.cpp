/*
 * Carries out the FileSystem operations on the real disk through std::filesystem, streams and the
 * os helpers. OpenAppend hands out a SystemFile that owns the open handle and starts writeback as
 * data comes in. Appended data may be counted on after a crash only once a sync call has
 * succeeded, and a new or renamed entry needs its folder synced too.
 */
#include "platform/tus/file_system.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/os/file.hpp"
#include "platform/os/os.hpp"

namespace quenara::platform::tus {

namespace fs = std::filesystem;

namespace {

// Keeps `ec` beside the text, so that callers can test the code rather than the message.
Error PathError(std::string_view op, const fs::path& p, std::error_code ec) {
  return MakeError(std::string(op) + " " + os::PathToUtf8(p) + ": " + SystemText(ec), ec);
}

class SystemFile final : public WritableFile {
 public:
  SystemFile(os::AppendFile file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}

  Status Append(std::string_view data, std::size_t& written) override {
    auto st = file_.Write(data.data(), data.size(), written);
    // Counted before the error check, so the part of a failed write that landed is included.
    appended_ += written;
    if (!st) return PathError("write", path_, st.error().code);
    // A large upload goes to the disk while it arrives, not all at once in
    // the flush that acknowledges its last byte.
    if (appended_ - writeback_from_ >= kWritebackStep) {
      file_.StartWriteback();
      writeback_from_ = appended_;
    }
    return Status{};
  }
  Status Sync() override {
    auto st = file_.Sync();
    if (!st) return PathError("flush", path_, st.error().code);
    return Status{};
  }

 private:
  // With appends of 3 MiB, the third reaches 9 MiB and starts a writeback; the next starts at 18
  // MiB, since 15 less 9 is still under the step.
  static constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

  os::AppendFile file_;
  fs::path path_;
  // Bytes appended through this object, not the file's size: a file reopened for appending starts
  // at 0 again.
  std::uint64_t appended_ = 0;
  std::uint64_t writeback_from_ = 0;
};

class System final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> OpenAppend(const fs::path& file, bool truncate) override {
    auto opened = os::AppendFile::Open(file, truncate);
    if (!opened) return PathError("open", file, opened.error().code);
    return std::unique_ptr<WritableFile>(new SystemFile(std::move(opened).value(), file));
  }

  Status WriteOver(const fs::path& file, std::string_view data, bool sync) override {
    return os::OverwriteFile(file, data, sync);
  }

  Result<std::unique_ptr<std::istream>> OpenRead(const fs::path& file) override {
    auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*in) return PathError("open", file, std::error_code(errno, std::generic_category()));
    return std::unique_ptr<std::istream>(std::move(in));
  }

  Result<std::string> ReadAll(const fs::path& file) override {
    std::ifstream in(file, std::ios::binary);
    // The stream keeps no error code, so errno is read before another call can change it.
    if (!in) return PathError("open", file, std::error_code(errno, std::generic_category()));
    // Read in blocks, not character by character: previews are read on
    // every request. The size is only a hint; the file is read to its end.
    std::string text;
    std::error_code ec;
    if (const auto size = fs::file_size(file, ec); !ec) text.reserve(static_cast<std::size_t>(size));
    std::array<char, 16 * 1024> block;
    // The last, short block makes read fail but leaves gcount above 0: a 20 KiB file comes as 16
    // KiB, then 4 KiB, and a third round with gcount 0 ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eof and fail as a matter of course; only bad means a read error.
    if (in.bad()) return PathError("read", file, std::error_code(errno, std::generic_category()));
    return text;
  }

  Result<std::uint64_t> Size(const fs::path& file) override {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) return PathError("stat", file, ec);
    return static_cast<std::uint64_t>(size);
  }

  Status Rename(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return PathError("rename", to, ec);
    return Status{};
  }

  Result<bool> Remove(const fs::path& file) override {
    std::error_code ec;
    // fs::remove gives false with no error code for a missing file, so that case passes as
    // success.
    bool removed = fs::remove(file, ec);
    if (ec) return PathError("remove", file, ec);
    return removed;
  }

  Status SyncDir(const fs::path& dir) override {
    auto st = os::SyncDir(dir);
    if (!st) return PathError("flush", dir, st.error().code);
    return Status{};
  }

  Status SyncFile(const fs::path& file) override {
    auto st = os::SyncFile(file);
    if (!st) return PathError("flush", file, st.error().code);
    return Status{};
  }

  Status SyncVolume(const fs::path& dir) override {
    auto st = os::SyncVolume(dir);
    // The code has to survive here: GroupFlusher looks for function_not_supported in it to fall
    // back to single flushes.
    if (!st) return PathError("flush volume of", dir, st.error().code);
    return Status{};
  }
};

}  // namespace

// Truncates on open, so a failed Append leaves only what landed, with the old content gone.
// OpenAppend and Append are virtual, so a failure that an implementation makes there shows up here
// too.
Status FileSystem::WriteOver(const fs::path& file, std::string_view data, bool sync) {
  auto out = OpenAppend(file, true);
  if (!out) return out.error();
  std::size_t n = 0;
  if (auto st = (*out)->Append(data, n); !st) return st;
  if (!sync) return Status{};
  return (*out)->Sync();
}

FileSystem& SystemFileSystem() {
  // Built on the first call, which the language makes thread-safe; System has no state, so callers
  // can share it.
  static System system;
  return system;
}

}  // namespace quenara::platform::tus
