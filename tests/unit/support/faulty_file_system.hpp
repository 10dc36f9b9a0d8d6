#pragma once

// The system's file system with faults on demand: a disk that fills up after
// a number of bytes written to upload data, renames and flushes that fail.

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/tus/file_system.hpp"

namespace quenara::testing {

class FaultyFileSystem final : public platform::tus::FileSystem {
 public:
  // Appends fail with ENOSPC once this many more bytes have been written.
  void SetSpaceLeft(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mu_);
    space_left_ = bytes;
  }
  void SetFailRename(bool fail) {
    std::lock_guard lock(mu_);
    fail_rename_ = fail;
  }
  // Both a file's and a folder's flush fail with EIO.
  void SetFailSync(bool fail) {
    std::lock_guard lock(mu_);
    fail_sync_ = fail;
  }

  void SetFailRemove(bool fail) {
    std::lock_guard lock(mu_);
    fail_remove_ = fail;
  }
  void SetFailOpenRead(bool fail) {
    std::lock_guard lock(mu_);
    fail_open_read_ = fail;
  }
  // Called before every append of upload data with its size, on the thread
  // that writes: a test can hold a write back there.
  void SetBeforeAppend(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mu_);
    before_append_ = std::move(hook);
  }

  // Called before every flush with its kind ("file", "folder" or
  // "volume") and path, on the thread that flushes: a test can hold a flush
  // back there, or make it fail by returning an error.
  void SetBeforeFlush(std::function<Status(std::string_view, const std::filesystem::path&)> hook) {
    std::lock_guard lock(mu_);
    before_flush_ = std::move(hook);
  }
  // Volume flushes answer that the system has none.
  void SetNoVolumeFlush(bool none) {
    std::lock_guard lock(mu_);
    no_volume_flush_ = none;
  }
  // Every flush that was asked for, in order, as "<kind> <file name>".
  std::vector<std::string> Flushes() {
    std::lock_guard lock(mu_);
    return flushes_;
  }

  Result<std::unique_ptr<platform::tus::WritableFile>> OpenAppend(const std::filesystem::path& file,
                                                                  bool truncate) override {
    auto inner = real().OpenAppend(file, truncate);
    if (!inner) return inner.error();
    return std::unique_ptr<platform::tus::WritableFile>(new File(*this, std::move(inner).value(), file));
  }
  Result<std::unique_ptr<std::istream>> OpenRead(const std::filesystem::path& file) override {
    if (Fails(fail_open_read_)) return Failure("open", EIO);
    return real().OpenRead(file);
  }
  Result<std::string> ReadAll(const std::filesystem::path& file) override { return real().ReadAll(file); }
  Result<std::uint64_t> Size(const std::filesystem::path& file) override { return real().Size(file); }
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (Fails(fail_rename_)) return Failure("rename", EIO);
    return real().Rename(from, to);
  }
  Result<bool> Remove(const std::filesystem::path& file) override {
    if (Fails(fail_remove_)) return Failure("remove", EIO);
    return real().Remove(file);
  }
  Status SyncDir(const std::filesystem::path& dir) override {
    if (auto st = BeforeFlush("folder", dir); !st) return st;
    return real().SyncDir(dir);
  }
  Status SyncFile(const std::filesystem::path& file) override {
    if (auto st = BeforeFlush("file", file); !st) return st;
    return real().SyncFile(file);
  }
  Status SyncVolume(const std::filesystem::path& dir) override {
    if (Fails(no_volume_flush_)) return Failure("flush volume", ENOSYS);
    if (auto st = BeforeFlush("volume", dir); !st) return st;
    return real().SyncVolume(dir);
  }

 private:
  class File final : public platform::tus::WritableFile {
   public:
    File(FaultyFileSystem& fs, std::unique_ptr<platform::tus::WritableFile> inner, std::filesystem::path path)
        : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}
    Status Append(std::string_view data, std::size_t& written) override {
      if (auto hook = fs_.BeforeAppend()) hook(data.size());
      const std::size_t allowed = fs_.Take(data.size());
      auto st = inner_->Append(data.substr(0, allowed), written);
      if (!st) return st;
      if (allowed < data.size()) return Failure("write", ENOSPC);
      return Status{};
    }
    Status Sync() override {
      if (auto st = fs_.BeforeFlush("file", path_); !st) return st;
      return inner_->Sync();
    }

   private:
    FaultyFileSystem& fs_;
    std::unique_ptr<platform::tus::WritableFile> inner_;
    std::filesystem::path path_;
  };

  // Logs the flush, runs the test's hook and fails it when told to.
  Status BeforeFlush(std::string_view kind, const std::filesystem::path& path) {
    std::function<Status(std::string_view, const std::filesystem::path&)> hook;
    {
      std::lock_guard lock(mu_);
      flushes_.push_back(std::string(kind) + " " + path.filename().string());
      hook = before_flush_;
    }
    if (hook) {
      if (auto st = hook(kind, path); !st) return st;
    }
    if (Fails(fail_sync_)) return Failure("flush", EIO);
    return Status{};
  }

  static platform::tus::FileSystem& real() { return platform::tus::SystemFileSystem(); }
  static Error Failure(const char* op, int err) {
    std::error_code ec(err, std::generic_category());
    return MakeError(std::string(op) + " (injected): " + SystemText(ec), ec);
  }
  std::function<void(std::size_t)> BeforeAppend() {
    std::lock_guard lock(mu_);
    return before_append_;
  }
  bool Fails(const bool& flag) {
    std::lock_guard lock(mu_);
    return flag;
  }
  // How many of `wanted` bytes still fit.
  std::size_t Take(std::size_t wanted) {
    std::lock_guard lock(mu_);
    if (!space_left_) return wanted;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *space_left_));
    *space_left_ -= n;
    return n;
  }

  std::mutex mu_;
  std::optional<std::uint64_t> space_left_;
  bool fail_rename_ = false;
  bool fail_sync_ = false;
  bool fail_remove_ = false;
  bool fail_open_read_ = false;
  std::function<void(std::size_t)> before_append_;
  std::function<Status(std::string_view, const std::filesystem::path&)> before_flush_;
  bool no_volume_flush_ = false;
  std::vector<std::string> flushes_;
};

}  // namespace quenara::testing
