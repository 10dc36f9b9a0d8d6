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

}  // namespace quenara::admin
