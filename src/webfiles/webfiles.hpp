#pragma once

#include <span>

#include "platform/staticfs/embedded_file.hpp"

namespace quenara::webfiles {

// The built web client, compiled into the executable: every file of the
// build output under "dist/" ("dist/index.html", "dist/assets/...").
std::span<const platform::staticfs::EmbeddedFile> Files();

}  // namespace quenara::webfiles
