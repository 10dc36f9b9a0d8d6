#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode/tables.hpp"
#include "unit/support/code_point.hpp"

namespace quenara::platform::unicode {
namespace {

using enum GeneralCategory;

using testing::Hex;

// Code points at the edges of the tables and of the folding runs, and the
// ones whose properties are easy to get wrong.
TEST(UnicodeTest, KnownCodePoints) {
  const struct {
    char32_t c;
    GeneralCategory category;
    bool white_space;
    char32_t fold;
  } cases[] = {
      {U'\0', kControl, false, U'\0'},            // the first entry of every table
      {U'\t', kControl, true, U'\t'},
      {U' ', kSpaceSeparator, true, U' '},
      {U'A', kUppercaseLetter, false, U'a'},
      {U'Z', kUppercaseLetter, false, U'z'},
      {U'[', kOpenPunctuation, false, U'['},       // just past a folding run
      {U'z', kLowercaseLetter, false, U'z'},
      {U'\u0085', kControl, true, U'\u0085'},      // NEL
      {U'\u00A0', kSpaceSeparator, true, U'\u00A0'},
      {U'\u00B5', kLowercaseLetter, false, U'\u03BC'},  // micro sign folds to mu
      {U'\u00BD', kOtherNumber, false, U'\u00BD'},
      {U'\u00DF', kLowercaseLetter, false, U'\u00DF'},  // full folding only ("ss")
      {U'\u0100', kUppercaseLetter, false, U'\u0101'},  // a run of every other code point
      {U'\u0101', kLowercaseLetter, false, U'\u0101'},
      {U'\u012E', kUppercaseLetter, false, U'\u012F'},
      {U'\u0130', kUppercaseLetter, false, U'\u0130'},  // Turkic and full folding only
      {U'\u0131', kLowercaseLetter, false, U'\u0131'},
      {U'\u01C5', kTitlecaseLetter, false, U'\u01C6'},
      {U'\u0301', kNonspacingMark, false, U'\u0301'},
      {U'\u0378', kUnassigned, false, U'\u0378'},
      {U'\u0661', kDecimalNumber, false, U'\u0661'},
      {U'\u0903', kSpacingMark, false, U'\u0903'},
      {U'\u13F8', kLowercaseLetter, false, U'\u13F0'},  // Cherokee folds to the capitals
      {U'\u1E9E', kUppercaseLetter, false, U'\u00DF'},  // status S: capital sharp s
      {U'\u200B', kFormat, false, U'\u200B'},           // zero width space is no White_Space
      {U'\u2028', kLineSeparator, true, U'\u2028'},
      {U'\u2029', kParagraphSeparator, true, U'\u2029'},
      {U'\u20AC', kCurrencySymbol, false, U'\u20AC'},
      {U'\u212A', kUppercaseLetter, false, U'k'},       // Kelvin sign: a negative offset
      {U'\u3000', kSpaceSeparator, true, U'\u3000'},
      {U'\uA7AA', kUppercaseLetter, false, U'\u0266'},
      {U'\uAB70', kLowercaseLetter, false, U'\u13A0'},
      {0xD800, kSurrogate, false, 0xD800},
      {U'\uE000', kPrivateUse, false, U'\uE000'},
      {U'\uFFFF', kUnassigned, false, U'\uFFFF'},
      {U'\U0001E921', kUppercaseLetter, false, U'\U0001E943'},  // the last folding
      {U'\U0001E922', kLowercaseLetter, false, U'\U0001E922'},
      {U'\U0001F389', kOtherSymbol, false, U'\U0001F389'},
      {U'\U0010FFFD', kPrivateUse, false, U'\U0010FFFD'},
      {kMaxCodePoint, kUnassigned, false, kMaxCodePoint},
      {0x110000, kUnassigned, false, 0x110000},  // beyond Unicode: no properties
      {0xFFFFFFFF, kUnassigned, false, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.c));
    EXPECT_EQ(Category(c.c), c.category);
    EXPECT_EQ(IsWhiteSpace(c.c), c.white_space);
    EXPECT_EQ(Hex(SimpleFold(c.c)), Hex(c.fold));
  }
}

// A folded code point folds to itself: a run applied to the code points
// between its members, or one run overlapping another, breaks this.
TEST(UnicodeTest, FoldingIsIdempotent) {
  int failures = 0;
  for (char32_t c = 0; c <= kMaxCodePoint && failures < 10; ++c) {
    const char32_t folded = SimpleFold(c);
    if (SimpleFold(folded) != folded) {
      ADD_FAILURE() << Hex(c) << " folds to " << Hex(folded) << ", which folds to " << Hex(SimpleFold(folded));
      ++failures;
    }
  }
}

// The lookups' binary searches need each table sorted by first code point,
// without overlaps, and the category runs to start at U+0000.
TEST(UnicodeTest, TablesAreSortedAndDisjoint) {
  const auto categories = tables::CategoryRuns();
  ASSERT_FALSE(categories.empty());
  EXPECT_EQ(categories.front() >> 8, 0u);
  for (std::size_t i = 1; i < categories.size(); ++i) {
    EXPECT_LT(categories[i - 1] >> 8, categories[i] >> 8) << "category entry " << i;
    EXPECT_NE(categories[i - 1] & 0xFFu, categories[i] & 0xFFu) << "unmerged category entry " << i;
  }
  EXPECT_LE(categories.back() >> 8, kMaxCodePoint);

  const auto spaces = tables::WhiteSpace();
  ASSERT_FALSE(spaces.empty());
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    EXPECT_LE(spaces[i].first, spaces[i].last) << "white space range " << i;
    if (i > 0) {
      EXPECT_LT(spaces[i - 1].last, spaces[i].first) << "white space range " << i;
    }
  }

  const auto folds = tables::FoldRuns();
  ASSERT_FALSE(folds.empty());
  for (std::size_t i = 0; i < folds.size(); ++i) {
    const auto& run = folds[i];
    EXPECT_LE(run.first, run.last) << "fold run " << i;
    EXPECT_TRUE(run.stride == 1 || run.stride == 2) << "fold run " << i;
    EXPECT_EQ((run.last - run.first) % run.stride, 0u) << "fold run " << i;
    if (i > 0) {
      EXPECT_LT(folds[i - 1].last, run.first) << "fold run " << i;
    }
  }

  const auto classes = tables::CombiningClassRuns();
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(classes.front() >> 8, 0u);
  for (std::size_t i = 1; i < classes.size(); ++i) {
    EXPECT_LT(classes[i - 1] >> 8, classes[i] >> 8) << "combining class entry " << i;
    EXPECT_NE(classes[i - 1] & 0xFFu, classes[i] & 0xFFu) << "unmerged combining class entry " << i;
  }

  const auto decompositions = tables::Decompositions();
  ASSERT_FALSE(decompositions.empty());
  for (std::size_t i = 1; i < decompositions.size(); ++i) {
    EXPECT_LT(decompositions[i - 1].code, decompositions[i].code) << "decomposition " << i;
  }

  const auto compositions = tables::Compositions();
  ASSERT_FALSE(compositions.empty());
  for (std::size_t i = 1; i < compositions.size(); ++i) {
    const auto& a = compositions[i - 1];
    const auto& b = compositions[i];
    EXPECT_TRUE(a.first < b.first || (a.first == b.first && a.second < b.second)) << "composition " << i;
  }
}

// "U+0041 U+0301": a text as failure messages name it.
std::string Describe(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) out += (out.empty() ? "" : " ") + Hex(c);
  return out;
}

// The forms of texts whose normalization is easy to get wrong. Each case
// holds for NFD and NFC of every one of its spellings.
TEST(UnicodeTest, NormalizesToFormsDAndC) {
  const struct {
    const char* what;
    std::u32string nfd;
    std::u32string nfc;
    std::vector<std::u32string> spellings;  // besides nfd and nfc themselves
  } cases[] = {
      {"plain ASCII", U"cafe.jpg", U"cafe.jpg", {}},
      {"e acute", U"cafe\u0301", U"caf\u00E9", {}},
      {"two marks on one letter (U+1EC7, e with circumflex and dot below)", U"e\u0323\u0302", U"\u1EC7",
       {U"\u1EB9\u0302", U"\u00EA\u0323", U"e\u0302\u0323"}},
      {"marks reordered by class, the lower one composing first", U"a\u0323\u0301", U"\u1EA1\u0301",
       {U"a\u0301\u0323", U"\u00E1\u0323"}},
      {"a mark of the same class blocks the second", U"a\u0301\u0300", U"\u00E1\u0300", {}},
      {"a mark of the same class keeps its place", U"a\u0300\u0301", U"\u00E0\u0301", {}},
      {"a leading mark stays alone", U"\u0301e", U"\u0301e", {}},
      {"Angstrom sign: a singleton, never composed back", U"A\u030A", U"\u00C5", {U"\u212B"}},
      {"Ohm sign", U"\u03A9", U"\u03A9", {U"\u2126"}},
      {"Devanagari QA: excluded from composition", U"\u0915\u093C", U"\u0915\u093C", {U"\u0958"}},
      {"a non-starter decomposition (U+0344)", U"\u0308\u0301", U"\u0308\u0301", {U"\u0344"}},
      {"Hangul LV", U"\u1112\u1161", U"\uD558", {}},
      {"Hangul LVT", U"\u1112\u1161\u11AB", U"\uD55C", {U"\uD558\u11AB"}},
      {"Hangul T after LVT stays", U"\u1112\u1161\u11AB\u11AB", U"\uD55C\u11AB", {}},
      {"decomposition beyond 16 bits (U+1109A)", U"\U00011099\U000110BA", U"\U0001109A", {}},
      {"Persian has no compositions to make", U"\u0639\u06A9\u0633", U"\u0639\u06A9\u0633", {}},
      {"compatibility forms are kept (ligature fi)", U"\uFB01", U"\uFB01", {}},
      {"no characters pass through", std::u32string{0xD800, 0x110000}, std::u32string{0xD800, 0x110000}, {}},
      {"empty", U"", U"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::u32string> spellings = c.spellings;
    spellings.push_back(c.nfd);
    spellings.push_back(c.nfc);
    for (const auto& text : spellings) {
      EXPECT_EQ(Describe(ToNfd(text)), Describe(c.nfd)) << "NFD of " << Describe(text);
      EXPECT_EQ(Describe(ToNfc(text)), Describe(c.nfc)) << "NFC of " << Describe(text);
    }
  }
}

TEST(UnicodeTest, KnownCombiningClasses) {
  const struct {
    char32_t c;
    int cls;
  } cases[] = {
      {U'a', 0}, {U'\u0300', 230}, {U'\u0323', 220}, {U'\u0334', 1}, {U'\u0345', 240}, {U'\u093C', 7},
      {U'\u05B0', 10}, {U'\u0E38', 103}, {U'\U0001E4EC', 232}, {U'\u1100', 0}, {kMaxCodePoint, 0}, {0x110000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CombiningClass(c.c), c.cls) << Hex(c.c);
}

}  // namespace
}  // namespace quenara::platform::unicode
