#pragma once

#include <string_view>

namespace quenara::platform::staticfs {

// One file compiled into the executable. `path` is relative to the tree's
// root, with forward slashes and no leading slash ("dist/assets/app-1a2b.js").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

}  // namespace quenara::platform::staticfs
