#pragma once

// Keeps the disk from being promised twice. Every unfinished upload of known
// length holds the bytes it still expects; a new upload (or more bytes of one
// whose length is deferred) is taken only while the volume's free space, less
// a reserve kept for the system and less what is promised already, covers
// it. Fifty phones that start at once therefore cannot overbook the disk
// together, although none of their bytes is written yet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quenara::platform::tus {

class SpaceGuard {
 public:
  // Free bytes of the upload volume (blocking); nothing when they cannot be
  // told, and then nothing is refused.
  using FreeBytes = std::function<std::optional<std::int64_t>()>;

  // The volume is asked again once a reading is older than `max_age`; in
  // between, the bytes uploads wrote since the reading count as used, so a
  // crowd of creations does not ask the disk once each.
  SpaceGuard(std::int64_t reserve, FreeBytes free_bytes,
             std::chrono::steady_clock::duration max_age = std::chrono::seconds(1));

  // Promises upload `id` the bytes from `offset` up to `total` when they fit
  // beside the other promises; false when they do not. A promise already
  // held by `id` is replaced. Blocking: run it on the pool.
  bool Reserve(const std::string& id, std::int64_t offset, std::int64_t total);
  // Records what `id` still expects without asking the disk: for an upload
  // taken before this process started, whose resume must never be refused.
  void Hold(const std::string& id, std::int64_t offset, std::int64_t total);
  // The upload's bytes on disk: they count as free space used from now on.
  void Progress(const std::string& id, std::int64_t offset);
  // The upload finished or went away.
  void Release(const std::string& id);

  // Bytes promised and not yet written, over all uploads.
  std::int64_t Promised() const;
  std::int64_t reserve() const { return reserve_; }

 private:
  struct Promise {
    std::int64_t offset = 0;
    std::int64_t total = 0;
  };
  // Capped at 2^48 bytes (256 TiB, beyond any disk), so that the promises of
  // absurd lengths taken while the disk cannot be asked add up without
  // overflowing.
  static constexpr std::int64_t kMaxOutstanding = std::int64_t{1} << 48;
  static std::int64_t Outstanding(const Promise& p) {
    if (p.total <= p.offset) return 0;
    return p.offset < 0 || p.total - p.offset > kMaxOutstanding ? kMaxOutstanding : p.total - p.offset;
  }

  // The free bytes now: a fresh reading, or the last one less what was
  // written since.
  std::optional<std::int64_t> FreeNow();

  const std::int64_t reserve_;
  const FreeBytes free_bytes_;
  const std::chrono::steady_clock::duration max_age_;
  std::mutex reading_mu_;  // one reading at a time
  std::optional<std::int64_t> last_free_;                  // GUARDED_BY(reading_mu_)
  std::chrono::steady_clock::time_point last_read_{};     // GUARDED_BY(reading_mu_)
  bool has_reading_ = false;                              // GUARDED_BY(reading_mu_)
  mutable std::mutex mu_;
  std::int64_t written_since_reading_ = 0;               // GUARDED_BY(mu_)
  std::unordered_map<std::string, Promise> promises_;  // GUARDED_BY(mu_)
  std::int64_t promised_ = 0;                           // GUARDED_BY(mu_)
};

}  // namespace quenara::platform::tus
