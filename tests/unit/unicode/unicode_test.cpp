#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
}

}  // namespace
}  // namespace quenara::platform::unicode
