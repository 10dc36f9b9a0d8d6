/*
 * Free lists of page buffers keyed by exact size, so a kept buffer serves only a request for the
 * same n; the system calls run outside the lock.
 */
#include "platform/tus/page_buffers.hpp"

#include "platform/os/pages.hpp"

namespace quenara::platform::tus {

PageBuffers::~PageBuffers() {
  for (auto& [size, buffers] : kept_) {
    for (char* p : buffers) os::FreePages(p, size);
  }
}

char* PageBuffers::Take(std::size_t n) {
  {
    std::lock_guard lock(mu_);
    auto it = kept_.find(n);
    // A list emptied by earlier takes stays in the map.
    if (it != kept_.end() && !it->second.empty()) {
      char* p = it->second.back();
      it->second.pop_back();
      kept_bytes_ -= n;
      return p;
    }
  }
  return os::AllocatePages(n);
}

void PageBuffers::Give(char* p, std::size_t n) {
  if (p == nullptr) return;
  {
    std::lock_guard lock(mu_);
    // A buffer that reaches the limit exactly is still kept.
    if (kept_bytes_ + n <= keep_limit_) {
      kept_[n].push_back(p);
      kept_bytes_ += n;
      return;
    }
  }
  os::FreePages(p, n);
}

std::size_t PageBuffers::kept_bytes() const {
  std::lock_guard lock(mu_);
  return kept_bytes_;
}

}  // namespace quenara::platform::tus
