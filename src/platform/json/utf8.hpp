#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenara::platform::json {

// One step of UTF-8 decoding: the code point found and how many bytes it took.
struct Rune {
  char32_t code_point;
  std::size_t size;
};

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the sequence that starts at s[pos]. A byte that does not begin a
// well-formed sequence (stray continuation byte, overlong form, surrogate,
// value above U+10FFFF, sequence cut short) decodes as U+FFFD of size 1, so
// each such byte is replaced on its own.
// REQUIRES: pos < s.size().
Rune DecodeRune(std::string_view s, std::size_t pos);

// True when every byte of `s` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view s);

// `s` with every byte that DecodeRune rejects replaced by U+FFFD (EF BF BD).
std::string ToValidUtf8(std::string_view s);

// True when `a` and `b` are equal code point by code point under simple
// Unicode case folding ("ÄB" equals "äb"). Invalid bytes compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quenara::platform::json
