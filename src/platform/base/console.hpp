#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quenara {

// Writes `text` to `out` in one write, with a line feed added when it lacks
// one, and flushes: lines of concurrent tasks never mix within a line.
inline void WriteLine(std::FILE* out, std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace quenara
