#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/os/os.hpp"

namespace quenara::admin {

// The free and total bytes of the volume that holds `folder`, or of its
// nearest existing parent when it does not exist yet; zeros when unknown.
platform::os::DiskSpace diskUsage(const std::filesystem::path& folder);

// Whether the host should be warned: less than the reserve plus 10 GiB left,
// or less than a tenth of the volume. Never when the figures are unknown.
bool diskLow(const platform::os::DiskSpace& space, std::int64_t reserve);

}  // namespace quenara::admin
