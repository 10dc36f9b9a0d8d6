/*
 * Gets and returns whole pages through the system's virtual memory calls, with null standing for
 * failure on both systems.
 */
#include "platform/os/pages.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace quenara::platform::os {

char* AllocatePages(std::size_t n) {
  if (n == 0) return nullptr;
#if defined(_WIN32)
  return static_cast<char*>(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
}

void FreePages(char* p, std::size_t n) {
  if (p == nullptr) return;
#if defined(_WIN32)
  (void)n;
  // MEM_RELEASE requires size 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, n);
#endif
}

}  // namespace quenara::platform::os
