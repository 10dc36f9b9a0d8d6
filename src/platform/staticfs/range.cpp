/*
 * Turns a Range header into positions and lengths inside a file of known size. ParseRange walks
 * the comma-separated items, clamps them to the file and collects what remains; a malformed item
 * ends the walk at once. The ranges count only when the status is kOk, since an early kInvalid can
 * leave earlier items in the list.
 */
#include "platform/staticfs/range.hpp"

#include <charconv>

namespace quenara::platform::staticfs {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes digits only and the whole of `s`: a sign, trailing text such as "12x" or a value beyond 64
// bits gives nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  RangeRequest out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) {
    out.status = RangeStatus::kInvalid;
    return out;
  }
  bool no_overlap = false;
  std::string_view rest = header.substr(kPrefix.size());
  while (true) {
    auto comma = rest.find(',');
    std::string_view item = Trim(rest.substr(0, comma));
    if (!item.empty()) {
      auto dash = item.find('-');
      if (dash == std::string_view::npos) {
        out.status = RangeStatus::kInvalid;
        return out;
      }
      auto first = Trim(item.substr(0, dash));
      auto last = Trim(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-n": the last n bytes.
        auto n = ParseNumber(last);
        if (!n) {
          out.status = RangeStatus::kInvalid;
          return out;
        }
        if (*n == 0) {
          no_overlap = true;
        } else {
          // "-500" of 200 bytes becomes start 0, length 200. An empty file leaves length 0, which
          // counts as no overlap.
          if (*n > size) *n = size;
          r.start = size - *n;
          r.length = *n;
          if (r.length > 0) out.ranges.push_back(r);
          else no_overlap = true;
        }
      } else {
        auto start = ParseNumber(first);
        if (!start) {
          out.status = RangeStatus::kInvalid;
          return out;
        }
        if (*start >= size) {
          no_overlap = true;
        } else {
          r.start = *start;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            auto end = ParseNumber(last);
            if (!end || *start > *end) {
              out.status = RangeStatus::kInvalid;
              return out;
            }
            // The end is inclusive: "100-999" of 500 bytes is cut to 499 and gives length 400.
            // size is above 0 here, because start is below it.
            if (*end >= size) *end = size - 1;
            r.length = *end - r.start + 1;
          }
          out.ranges.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // One satisfiable item is enough for kOk; items past the end matter only when nothing else is
  // left. A list of bare commas has neither and is invalid.
  if (out.ranges.empty()) {
    out.status = no_overlap ? RangeStatus::kNoOverlap : RangeStatus::kInvalid;
    return out;
  }
  out.status = RangeStatus::kOk;
  return out;
}

}  // namespace quenara::platform::staticfs
