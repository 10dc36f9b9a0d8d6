#pragma once

#include <cstddef>
#include <string_view>

namespace quenara::testing {

// True for "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx": lower-case hex digits,
// version 4, variant V of 8, 9, a or b.
inline bool IsCanonicalUuidV4(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

}  // namespace quenara::testing
