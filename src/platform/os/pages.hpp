#pragma once

// Memory taken straight from the system in whole pages and given straight
// back: for large buffers that come and go (an upload's body buffers), which
// the C library's allocator would otherwise keep after they are freed, so a
// crowd of uploads that stopped would leave the process as large as they
// made it.

#include <cstddef>

namespace quenara::platform::os {

// `n` bytes (rounded up to whole pages), not zero-filled on every system;
// nullptr when the system has none to give.
char* AllocatePages(std::size_t n);
// Gives back memory from AllocatePages(n), with the same n.
void FreePages(char* p, std::size_t n);

}  // namespace quenara::platform::os
