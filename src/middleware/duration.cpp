#include "middleware/duration.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quenara::middleware {
namespace {

// The text is built from the right end of a buffer large enough for the
// longest duration, "-2562047h47m16.854775808s".
constexpr std::size_t kBufferSize = 32;

class Backwards {
 public:
  void Put(char c) { buf_[--start_] = c; }
  void Put(std::string_view s) {
    for (auto it = s.rbegin(); it != s.rend(); ++it) Put(*it);
  }
  // Writes the decimal digits of v.
  void PutInt(std::uint64_t v) {
    do {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  }
  // Writes the `precision` lowest decimal digits of v as a fraction, without
  // trailing zeros and without the point when they are all zero; returns
  // v with those digits removed.
  std::uint64_t PutFraction(std::uint64_t v, int precision) {
    bool significant = false;
    for (int i = 0; i < precision; ++i) {
      const auto digit = static_cast<char>(v % 10);
      significant = significant || digit != 0;
      if (significant) Put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (significant) Put('.');
    return v;
  }
  std::string Text() const { return std::string(buf_.data() + start_, buf_.size() - start_); }

 private:
  std::array<char, kBufferSize> buf_{};
  std::size_t start_ = kBufferSize;
};

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // Unsigned negation also covers the most negative value.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) u = 0 - u;

  Backwards out;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    int precision = 0;
    if (u < 1'000) {
      out.Put("ns");
    } else if (u < 1'000'000) {
      precision = 3;
      out.Put("\u00b5s");
    } else {
      precision = 6;
      out.Put("ms");
    }
    out.PutInt(out.PutFraction(u, precision));
  } else {
    out.Put('s');
    u = out.PutFraction(u, 9);
    out.PutInt(u % 60);
    u /= 60;
    if (u > 0) {
      out.Put('m');
      out.PutInt(u % 60);
      u /= 60;
      if (u > 0) {
        out.Put('h');
        out.PutInt(u);
      }
    }
  }
  if (negative) out.Put('-');
  return out.Text();
}

}  // namespace quenara::middleware
