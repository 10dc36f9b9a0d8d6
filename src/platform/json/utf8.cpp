/*
 * Decodes UTF-8 one step at a time and builds validation, repair and caseless comparison on that
 * step. Each loop advances by the size DecodeRune returns, which is at least 1, so it ends on
 * broken input too. U+FFFD with size 1 marks a rejected byte.
 */
#include "platform/json/utf8.hpp"

#include <cstdint>

#include "platform/unicode/unicode.hpp"

namespace quenara::platform::json {
namespace {

std::uint8_t ByteAt(std::string_view s, std::size_t pos) { return static_cast<std::uint8_t>(s[pos]); }

bool InRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

Rune DecodeRune(std::string_view s, std::size_t pos) {
  const Rune invalid{kReplacementCharacter, 1};
  const std::uint8_t b0 = ByteAt(s, pos);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length and the allowed range of the second byte;
  // the narrowed ranges exclude overlong forms, surrogates and > U+10FFFF.
  std::size_t size = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t cp = 0;
  if (InRange(b0, 0xC2, 0xDF)) {
    size = 2;
    cp = b0 & 0x1Fu;
  } else if (InRange(b0, 0xE0, 0xEF)) {
    size = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (InRange(b0, 0xF0, 0xF4)) {
    size = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  // Cannot wrap, since the caller guarantees pos < s.size().
  if (s.size() - pos < size) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t b = ByteAt(s, pos + i);
    if (!InRange(b, i == 1 ? lo : std::uint8_t{0x80}, i == 1 ? hi : std::uint8_t{0xBF})) return invalid;
    // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, size};
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Rune r = DecodeRune(s, pos);
    // The size matters: a U+FFFD really present in the text takes three bytes and is valid.
    if (r.code_point == kReplacementCharacter && r.size == 1) return false;
    pos += r.size;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Rune r = DecodeRune(s, pos);
    if (r.code_point == kReplacementCharacter && r.size == 1) {
      // One bad byte becomes three, so the result can outgrow the reserved size.
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(pos, r.size));
    }
    pos += r.size;
  }
  return out;
}

// The two indexes move separately because equal code points can differ in length: a stray byte FF
// in `a` matches the three bytes EF BF BD in `b`.
bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Rune ra = DecodeRune(a, i);
    const Rune rb = DecodeRune(b, j);
    if (ra.code_point != rb.code_point &&
        unicode::SimpleFold(ra.code_point) != unicode::SimpleFold(rb.code_point)) {
      return false;
    }
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

}  // namespace quenara::platform::json
