#pragma once

#include <cstdint>
#include <span>

// The character tables behind unicode.hpp. Their definitions are generated
// at build time by generate_tables.cmake from the Unicode Character Database;
// only unicode.cpp and its tests read them.
namespace quenara::platform::unicode::tables {

// General category: entries (first << 8 | category), sorted by first; each
// gives the category (a GeneralCategory value) of the code points from its
// first to the next entry's first. The first entry starts at U+0000 and the
// last one runs to U+10FFFF.
std::span<const std::uint32_t> CategoryRuns();

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// White_Space: sorted, disjoint ranges.
std::span<const CodePointRange> WhiteSpace();

// Simple case folding: first, first + stride, ... up to last (stride 1 or 2)
// each fold to themselves plus delta. Sorted by first and disjoint; the code
// points that no run names fold to themselves.
struct FoldRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};
std::span<const FoldRun> FoldRuns();

}  // namespace quenara::platform::unicode::tables
