// The generated tables against ICU, code point by code point. ICU is a test
// dependency of the Linux build only; the Windows build leaves this file out.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode/tables.hpp"
#include "platform/unicode/unicode.hpp"
#include "unit/support/code_point.hpp"

namespace quenara::platform::unicode {
namespace {

using enum GeneralCategory;

using testing::Hex;

// One general category in both enumerations. The two are different types, so the tests compare the
// short name they share.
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
// Ties the table to the ICU headers in use: if their count of categories differs from the number
// of rows, the build stops here instead of a lookup falling through to "?".
static_assert(std::size(kCategories) == U_CHAR_CATEGORY_COUNT);

std::string_view NameOf(GeneralCategory category) {
  for (const auto& entry : kCategories) {
    if (entry.ours == category) return entry.name;
  }
  return "?";
}

// The argument's type picks the overload: this one searches the ICU column, the one above searches
// ours. Both search by value, so the order of the rows does not matter.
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
  // The surrogates are visited too, so both sides must cope with code points that are no
  // characters.
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const auto a = ours(c);
    const auto b = icu(c);
    if (a == b) continue;
    // The count goes up for every difference, but only the first ten are written out, so a broken
    // table gives a short message with the true total.
    if (++differences <= 10) first += "\n  " + Hex(c) + ": ours " + describe(a) + ", ICU " + describe(b);
  }
  EXPECT_EQ(differences, 0) << "first differences:" << first;
}

TEST(UnicodeIcuTest, EveryCategoryAgrees) {
  // Both sides yield string views, which compare by content, so a difference is reported as, say,
  // Lu against Ll.
  ExpectAgreement([](char32_t c) { return NameOf(Category(c)); },
                  [](char32_t c) { return NameOf(static_cast<UCharCategory>(u_charType(Icu(c)))); },
                  [](std::string_view name) { return std::string(name); });
}

TEST(UnicodeIcuTest, EveryWhiteSpaceAgrees) {
  // u_isUWhiteSpace tests the Unicode White_Space property. ICU's u_isWhitespace follows Java's
  // rule, which leaves out the no-break spaces, and would differ at U+00A0.
  ExpectAgreement([](char32_t c) { return IsWhiteSpace(c); },
                  [](char32_t c) { return u_isUWhiteSpace(Icu(c)) != 0; },
                  [](bool white) { return std::string(white ? "white space" : "not white space"); });
}

TEST(UnicodeIcuTest, EverySimpleFoldAgrees) {
  // The default option leaves out the Turkic mappings, so U+0130 folds to itself. u_foldCase maps
  // one code point to one, as SimpleFold does.
  ExpectAgreement([](char32_t c) { return SimpleFold(c); },
                  [](char32_t c) { return static_cast<char32_t>(u_foldCase(Icu(c), U_FOLD_CASE_DEFAULT)); },
                  [](char32_t folded) { return Hex(folded); });
}

TEST(UnicodeIcuTest, EveryCombiningClassAgrees) {
  // Widened to int so that the classes compare and print as numbers, not as characters.
  ExpectAgreement([](char32_t c) { return int{CombiningClass(c)}; },
                  [](char32_t c) { return int{u_getCombiningClass(Icu(c))}; },
                  [](int cls) { return std::to_string(cls); });
}

// `text` normalized by ICU's `form`, through UTF-16.
std::u32string IcuNormalize(const UNormalizer2* form, std::u32string_view text) {
  std::u16string in;
  for (const char32_t c : text) {
    if (c < 0x10000) {
      in.push_back(static_cast<char16_t>(c));
    } else {
      // 0xD7C0 is 0xD800 - (0x10000 >> 10), which takes the 0x10000 off within the same addition.
      // U+1109A gives 0xD7C0 + 0x44 = 0xD804, then 0xDC00 | 0x9A = 0xDC9A.
      in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  // Canonical decomposition can turn one UTF-16 unit into four, as with U+1F82, hence the factor.
  // One unit of input gets room for 12.
  std::u16string out(in.size() * 4 + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = unorm2_normalize(form, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &err);
  // A failure, a full buffer included, comes back as a text that no real result equals, so the
  // caller reports it as a difference.
  if (U_FAILURE(err)) return U"(ICU failed)";
  std::u32string back;
  for (int32_t i = 0; i < n; ++i) {
    const char32_t unit = out[static_cast<std::size_t>(i)];
    // Only a high surrogate directly followed by a low one is joined. A lone surrogate is passed
    // on as it is, since the loops over all code points put them in.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n && out[static_cast<std::size_t>(i) + 1] >= 0xDC00 &&
        out[static_cast<std::size_t>(i) + 1] < 0xE000) {
      // The increment also steps over the low unit. 0xD804 0xDC9A becomes 0x10000 + (4 << 10) +
      // 0x9A = U+1109A.
      back.push_back(0x10000 + ((unit - 0xD800) << 10) + (out[static_cast<std::size_t>(++i)] - 0xDC00));
    } else {
      back.push_back(unit);
    }
  }
  return back;
}

std::string Describe(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) out += (out.empty() ? "" : " ") + Hex(c);
  return out;
}

// ICU owns the instance, so it is not freed here. The error code is dropped because a failure also
// returns null, which the tests assert against before they use it.
const UNormalizer2* IcuNfd() {
  UErrorCode err = U_ZERO_ERROR;
  return unorm2_getNFDInstance(&err);
}

const UNormalizer2* IcuNfc() {
  UErrorCode err = U_ZERO_ERROR;
  return unorm2_getNFCInstance(&err);
}

TEST(UnicodeIcuTest, EveryCodePointNormalizesAsInIcu) {
  ASSERT_NE(IcuNfd(), nullptr);
  ASSERT_NE(IcuNfc(), nullptr);
  ExpectAgreement([](char32_t c) { return ToNfd(std::u32string(1, c)); },
                  [](char32_t c) { return IcuNormalize(IcuNfd(), std::u32string(1, c)); }, Describe);
  // NFC is not the identity even for a single code point: U+212B must become U+00C5, and U+0958
  // must stay decomposed.
  ExpectAgreement([](char32_t c) { return ToNfc(std::u32string(1, c)); },
                  [](char32_t c) { return IcuNormalize(IcuNfc(), std::u32string(1, c)); }, Describe);
}

// Random texts of the characters that take part in normalization (those
// with a decomposition, their parts, the marks, Hangul jamo and syllables)
// normalize as in ICU: the order of marks, blocking and composition across
// several characters.
TEST(UnicodeIcuTest, MixedTextsNormalizeAsInIcu) {
  ASSERT_NE(IcuNfd(), nullptr);
  ASSERT_NE(IcuNfc(), nullptr);
  // Two plain leading, two vowel and three trailing jamo, then syllables: U+D558 can still take a
  // trailing jamo, while U+D55C already has one.
  std::vector<char32_t> pool = {U'a', U'e', U'A', U'\u1100', U'\u1112', U'\u1161', U'\u1175', U'\u11A8',
                                U'\u11AB', U'\u11C2', U'\uAC00', U'\uD558', U'\uD55C'};
  for (const auto& d : tables::Decompositions()) {
    pool.push_back(d.code);
    pool.push_back(d.first);
    // A second part of 0 means the decomposition has one part only; pushing it would put U+0000
    // into the pool. Parts shared by many decompositions are pushed each time, so they are drawn
    // more often.
    if (d.second != 0) pool.push_back(d.second);
  }
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (CombiningClass(c) != 0) pool.push_back(c);
  }
  // The seed is fixed, so a run with the same standard library draws the same texts and a failure
  // can be repeated.
  std::mt19937 random(20260101);
  // Both bounds are inclusive, hence the - 1. The pool starts with fixed entries, so it is not
  // empty and the subtraction cannot wrap.
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  int differences = 0;
  for (int round = 0; round < 200000 && differences < 10; ++round) {
    std::u32string text;
    // The length is drawn once, when the loop starts, so a text has 1 to 8 code points.
    for (int n = length(random); n > 0; --n) text.push_back(pool[pick(random)]);
    const std::u32string nfd = ToNfd(text);
    const std::u32string nfc = ToNfc(text);
    const std::u32string icu_nfd = IcuNormalize(IcuNfd(), text);
    const std::u32string icu_nfc = IcuNormalize(IcuNfc(), text);
    // A text that differs in both forms counts once, and its message shows both. The loop ends
    // after ten such texts.
    if (nfd != icu_nfd || nfc != icu_nfc) {
      ++differences;
      ADD_FAILURE() << Describe(text) << ": NFD ours " << Describe(nfd) << ", ICU " << Describe(icu_nfd)
                    << "; NFC ours " << Describe(nfc) << ", ICU " << Describe(icu_nfc);
    }
  }
}

}  // namespace
}  // namespace quenara::platform::unicode
