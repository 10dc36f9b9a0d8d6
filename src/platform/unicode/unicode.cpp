#include "platform/unicode/unicode.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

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

std::uint8_t CombiningClass(char32_t c) {
  if (c > kMaxCodePoint) return 0;
  const auto runs = tables::CombiningClassRuns();
  const auto next = std::ranges::upper_bound(runs, (static_cast<std::uint32_t>(c) << 8) | 0xFFu);
  return static_cast<std::uint8_t>(*std::prev(next) & 0xFFu);
}

namespace {

// Hangul syllables are composed of a leading consonant (L), a vowel (V) and
// an optional trailing consonant (T) by arithmetic (Unicode, chapter 3.12).
constexpr char32_t kSBase = 0xAC00;
constexpr char32_t kLBase = 0x1100;
constexpr char32_t kVBase = 0x1161;
constexpr char32_t kTBase = 0x11A7;
constexpr char32_t kLCount = 19;
constexpr char32_t kVCount = 21;
constexpr char32_t kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

void AppendDecomposed(std::u32string& out, char32_t c) {
  if (c >= kSBase && c < kSBase + kSCount) {
    const char32_t s = c - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  const auto table = tables::Decompositions();
  const auto it = std::ranges::lower_bound(table, c, {}, &tables::Decomposition::code);
  if (it == table.end() || it->code != c) {
    out.push_back(c);
    return;
  }
  AppendDecomposed(out, it->first);
  if (it->second != 0) AppendDecomposed(out, it->second);
}

// The character that `first` and `second` compose into, or 0.
char32_t Compose(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase &&
      second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  const auto table = tables::Compositions();
  const auto it = std::ranges::lower_bound(table, std::pair{first, second}, {}, [](const tables::Composition& e) {
    return std::pair{e.first, e.second};
  });
  return it != table.end() && it->first == first && it->second == second ? it->composite : 0;
}

}  // namespace

std::u32string ToNfd(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : text) AppendDecomposed(out, c);
  // Canonical order: within each run of non-starters, a stable sort by class
  // (an insertion sort: the runs are short).
  for (std::size_t i = 1; i < out.size(); ++i) {
    const char32_t c = out[i];
    const std::uint8_t cls = CombiningClass(c);
    if (cls == 0) continue;
    std::size_t j = i;
    while (j > 0 && CombiningClass(out[j - 1]) > cls) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = c;
  }
  return out;
}

std::u32string ToNfc(std::u32string_view text) {
  std::u32string out = ToNfd(text);
  if (out.empty()) return out;
  // Each character joins the last starter when nothing between them blocks
  // it: no character between, or only ones of a lower class than its own.
  std::size_t starter = 0;
  // The class of the last character kept; 256 while no starter was seen, so
  // that nothing joins a leading mark.
  int last_class = CombiningClass(out[0]) == 0 ? 0 : 256;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < out.size(); ++i) {
    const char32_t c = out[i];
    const int cls = CombiningClass(c);
    // A class of 0 for the last one kept means it is the starter itself.
    if (last_class < cls || last_class == 0) {
      if (const char32_t composite = Compose(out[starter], c); composite != 0) {
        out[starter] = composite;
        continue;
      }
    }
    if (cls == 0) starter = kept;
    last_class = cls;
    out[kept++] = c;
  }
  out.resize(kept);
  return out;
}

}  // namespace quenara::platform::unicode
