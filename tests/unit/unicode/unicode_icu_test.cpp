// The generated tables against ICU, code point by code point. ICU is a test
// dependency of the Linux build only; the Windows build leaves this file out.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/unicode/unicode.hpp"
#include "unit/support/code_point.hpp"

namespace quenara::platform::unicode {
namespace {

using enum GeneralCategory;

using testing::Hex;

struct CategoryName {
  UCharCategory icu;
  GeneralCategory ours;
  std::string_view name;
};

constexpr CategoryName kCategories[] = {
    {U_UNASSIGNED, kUnassigned, "Cn"},
    {U_UPPERCASE_LETTER, kUppercaseLetter, "Lu"},
    {U_LOWERCASE_LETTER, kLowercaseLetter, "Ll"},
    {U_TITLECASE_LETTER, kTitlecaseLetter, "Lt"},
    {U_MODIFIER_LETTER, kModifierLetter, "Lm"},
    {U_OTHER_LETTER, kOtherLetter, "Lo"},
    {U_NON_SPACING_MARK, kNonspacingMark, "Mn"},
    {U_ENCLOSING_MARK, kEnclosingMark, "Me"},
    {U_COMBINING_SPACING_MARK, kSpacingMark, "Mc"},
    {U_DECIMAL_DIGIT_NUMBER, kDecimalNumber, "Nd"},
    {U_LETTER_NUMBER, kLetterNumber, "Nl"},
    {U_OTHER_NUMBER, kOtherNumber, "No"},
    {U_SPACE_SEPARATOR, kSpaceSeparator, "Zs"},
    {U_LINE_SEPARATOR, kLineSeparator, "Zl"},
    {U_PARAGRAPH_SEPARATOR, kParagraphSeparator, "Zp"},
    {U_CONTROL_CHAR, kControl, "Cc"},
    {U_FORMAT_CHAR, kFormat, "Cf"},
    {U_PRIVATE_USE_CHAR, kPrivateUse, "Co"},
    {U_SURROGATE, kSurrogate, "Cs"},
    {U_DASH_PUNCTUATION, kDashPunctuation, "Pd"},
    {U_START_PUNCTUATION, kOpenPunctuation, "Ps"},
    {U_END_PUNCTUATION, kClosePunctuation, "Pe"},
    {U_CONNECTOR_PUNCTUATION, kConnectorPunctuation, "Pc"},
    {U_OTHER_PUNCTUATION, kOtherPunctuation, "Po"},
    {U_INITIAL_PUNCTUATION, kInitialPunctuation, "Pi"},
    {U_FINAL_PUNCTUATION, kFinalPunctuation, "Pf"},
    {U_MATH_SYMBOL, kMathSymbol, "Sm"},
    {U_CURRENCY_SYMBOL, kCurrencySymbol, "Sc"},
    {U_MODIFIER_SYMBOL, kModifierSymbol, "Sk"},
    {U_OTHER_SYMBOL, kOtherSymbol, "So"},
};
static_assert(std::size(kCategories) == U_CHAR_CATEGORY_COUNT);

std::string_view NameOf(GeneralCategory category) {
  for (const auto& entry : kCategories) {
    if (entry.ours == category) return entry.name;
  }
  return "?";
}

std::string_view NameOf(UCharCategory category) {
  for (const auto& entry : kCategories) {
    if (entry.icu == category) return entry.name;
  }
  return "?";
}

UChar32 Icu(char32_t c) { return static_cast<UChar32>(c); }

// Compares ours(c) with icu(c) for every code point; fails with the first few
// code points that differ, each side's value written by `describe`.
template <typename Ours, typename Theirs, typename Describe>
void ExpectAgreement(Ours ours, Theirs icu, Describe describe) {
  int differences = 0;
  std::string first;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const auto a = ours(c);
    const auto b = icu(c);
    if (a == b) continue;
    if (++differences <= 10) first += "\n  " + Hex(c) + ": ours " + describe(a) + ", ICU " + describe(b);
  }
  EXPECT_EQ(differences, 0) << "first differences:" << first;
}

TEST(UnicodeIcuTest, EveryCategoryAgrees) {
  ExpectAgreement([](char32_t c) { return NameOf(Category(c)); },
                  [](char32_t c) { return NameOf(static_cast<UCharCategory>(u_charType(Icu(c)))); },
                  [](std::string_view name) { return std::string(name); });
}

TEST(UnicodeIcuTest, EveryWhiteSpaceAgrees) {
  ExpectAgreement([](char32_t c) { return IsWhiteSpace(c); },
                  [](char32_t c) { return u_isUWhiteSpace(Icu(c)) != 0; },
                  [](bool white) { return std::string(white ? "white space" : "not white space"); });
}

TEST(UnicodeIcuTest, EverySimpleFoldAgrees) {
  ExpectAgreement([](char32_t c) { return SimpleFold(c); },
                  [](char32_t c) { return static_cast<char32_t>(u_foldCase(Icu(c), U_FOLD_CASE_DEFAULT)); },
                  [](char32_t folded) { return Hex(folded); });
}

}  // namespace
}  // namespace quenara::platform::unicode
