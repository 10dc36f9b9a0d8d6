#pragma once

#include <filesystem>

#include "platform/os/os.hpp"

namespace quenara::admin {

// The free and total bytes of the volume that holds `folder`, or of its
// nearest existing parent when it does not exist yet; zeros when unknown.
platform::os::DiskSpace diskUsage(const std::filesystem::path& folder);

}  // namespace quenara::admin
