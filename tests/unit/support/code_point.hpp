#pragma once

#include <cstdio>
#include <string>

namespace quenara::testing {

// "U+0041": a code point as failure messages name it.
inline std::string Hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace quenara::testing
