#pragma once

// Body buffers that requests give back, kept for the next requests up to a
// small total: an upload's buffers would otherwise be mapped, faulted in and
// unmapped for every request, which costs a crowd of small uploads more than
// reading their bytes.

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace quenara::platform::tus {

class PageBuffers {
 public:
  explicit PageBuffers(std::size_t keep_limit) : keep_limit_(keep_limit) {}
  PageBuffers(const PageBuffers&) = delete;
  PageBuffers& operator=(const PageBuffers&) = delete;
  ~PageBuffers();

  // `n` bytes in whole pages, kept or new; nullptr when the system has none.
  char* Take(std::size_t n);
  // Gives back a buffer from Take(n), with the same n: kept while the kept
  // buffers stay within the limit, returned to the system otherwise.
  void Give(char* p, std::size_t n);
  std::size_t kept_bytes() const;

 private:
  const std::size_t keep_limit_;
  mutable std::mutex mu_;
  std::map<std::size_t, std::vector<char*>> kept_;  // GUARDED_BY(mu_)
  std::size_t kept_bytes_ = 0;                       // GUARDED_BY(mu_)
};

}  // namespace quenara::platform::tus
