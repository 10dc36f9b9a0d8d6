/*
 * Finds the volume behind a folder that may not exist yet and judges whether its free space is
 * low.
 */
#include "admin/disk.hpp"

namespace quenara::admin {

namespace fs = std::filesystem;

platform::os::DiskSpace diskUsage(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) return {};
  while (!fs::is_directory(p, ec)) {
    fs::path parent = p.parent_path();
    if (parent == p) {
      p = ".";
      break;
    }
    p = parent;
  }
  auto space = platform::os::VolumeSpace(p);
  if (!space) return {};
  return *space;
}

bool diskLow(const platform::os::DiskSpace& space, std::int64_t reserve) {
  if (space.total == 0) return false;
  constexpr std::uint64_t kMargin = std::uint64_t{10} << 30;
  const std::uint64_t floor = static_cast<std::uint64_t>(reserve > 0 ? reserve : 0) + kMargin;
  // With no reserve on a 200 GiB volume, 15 GiB free passes the 10 GiB floor but not the 20 GiB
  // tenth, so it counts as low.
  return space.free < floor || space.free < space.total / 10;
}

}  // namespace quenara::admin
