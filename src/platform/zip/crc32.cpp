#include "platform/zip/crc32.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>

#include <zlib.h>

#include "platform/os/os.hpp"
#include "platform/os/pages.hpp"
#include "platform/os/read_only_file.hpp"

namespace quenara::platform::zip {

std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  uLong c = crc;
  while (!bytes.empty()) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), n);
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

Result<FileChecksum> FileCrc32(const std::filesystem::path& file) {
  const std::string context = "crc32 " + os::PathToUtf8(file);
  auto opened = os::ReadOnlyFile::Open(file);
  if (!opened) return Wrap(context, opened.error());
  // No larger than the file (most are photos far smaller than a step), and
  // not zeroed: every byte is read into before it is used. A large one is
  // taken from the system and given straight back: the C library would
  // keep a megabyte in each worker thread's heap after it is freed.
  auto size = opened->Size();
  if (!size) return Wrap(context, size.error());
  const std::size_t step = static_cast<std::size_t>(std::clamp<std::uint64_t>(*size + 1, 4096, kCrcStep));
  constexpr std::size_t kSmallStep = 128 * 1024;
  auto release = [step](char* p) {
    if (step > kSmallStep) os::FreePages(p, step);
    else delete[] p;
  };
  std::unique_ptr<char, decltype(release)> storage(step > kSmallStep ? os::AllocatePages(step) : new char[step],
                                                   release);
  if (!storage) return Wrap(context, MakeError("out of memory"));
  const std::span<char> buf(storage.get(), step);
  FileChecksum sum;
  while (true) {
    auto n = opened->ReadAt(buf, sum.size);
    if (!n) return Wrap(context, n.error());
    if (*n == 0) return sum;
    sum.crc32 = Crc32(std::string_view(buf.data(), *n), sum.crc32);
    sum.size += *n;
  }
}

}  // namespace quenara::platform::zip
