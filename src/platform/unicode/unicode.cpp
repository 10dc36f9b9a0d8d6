#include "platform/unicode/unicode.hpp"

#include <algorithm>
#include <iterator>

#include "platform/unicode/tables.hpp"

namespace quenara::platform::unicode {

GeneralCategory Category(char32_t c) {
  if (c > kMaxCodePoint) return GeneralCategory::kUnassigned;
  // The run holding c is the last one whose first is <= c: the one before the
  // first entry that sorts after (c << 8 | 0xFF). The first run starts at 0.
  const auto runs = tables::CategoryRuns();
  const auto next = std::ranges::upper_bound(runs, (static_cast<std::uint32_t>(c) << 8) | 0xFFu);
  return static_cast<GeneralCategory>(*std::prev(next) & 0xFFu);
}

bool IsWhiteSpace(char32_t c) {
  const auto ranges = tables::WhiteSpace();
  const auto next = std::ranges::upper_bound(ranges, c, {}, &tables::CodePointRange::first);
  return next != ranges.begin() && c <= std::prev(next)->last;
}

char32_t SimpleFold(char32_t c) {
  const auto runs = tables::FoldRuns();
  const auto next = std::ranges::upper_bound(runs, c, {}, &tables::FoldRun::first);
  if (next == runs.begin()) return c;
  const tables::FoldRun& run = *std::prev(next);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

}  // namespace quenara::platform::unicode
