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

// Canonical combining classes, packed as the general categories are:
// entries (first << 8 | class), sorted by first, from U+0000; the code points
// from one entry's first to the next one's have its class.
std::span<const std::uint32_t> CombiningClassRuns();

// The canonical decomposition of `code`: `first`, then `second` unless it is
// 0 (a singleton), each of which may decompose further. Sorted by code;
// Hangul syllables are left to their algorithm.
struct Decomposition {
  char32_t code;
  char32_t first;
  char32_t second;
};
std::span<const Decomposition> Decompositions();

// The pairs that canonical composition (NFC) joins into `composite`: the
// two-code-point decompositions less the full composition exclusions.
// Sorted by first, then second.
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};
std::span<const Composition> Compositions();

}  // namespace quenara::platform::unicode::tables
