#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Character properties from the Unicode Character Database (Unicode 15.0 on
// Debian 12), compiled into the program so that it needs no Unicode library
// on Linux or Windows. The tables are generated at build time from the
// unicode-data package (see generate_tables.cmake).
namespace quenara::platform::unicode {

inline constexpr char32_t kMaxCodePoint = U'\U0010FFFF';

// The General_Category values, with their short names.
enum class GeneralCategory : std::uint8_t {
  kUnassigned,            // Cn (also every value above U+10FFFF)
  kUppercaseLetter,       // Lu
  kLowercaseLetter,       // Ll
  kTitlecaseLetter,       // Lt
  kModifierLetter,        // Lm
  kOtherLetter,           // Lo
  kNonspacingMark,        // Mn
  kEnclosingMark,         // Me
  kSpacingMark,           // Mc
  kDecimalNumber,         // Nd
  kLetterNumber,          // Nl
  kOtherNumber,           // No
  kSpaceSeparator,        // Zs
  kLineSeparator,         // Zl
  kParagraphSeparator,    // Zp
  kControl,               // Cc
  kFormat,                // Cf
  kPrivateUse,            // Co
  kSurrogate,             // Cs
  kDashPunctuation,       // Pd
  kOpenPunctuation,       // Ps
  kClosePunctuation,      // Pe
  kConnectorPunctuation,  // Pc
  kOtherPunctuation,      // Po
  kInitialPunctuation,    // Pi
  kFinalPunctuation,      // Pf
  kMathSymbol,            // Sm
  kCurrencySymbol,        // Sc
  kModifierSymbol,        // Sk
  kOtherSymbol,           // So
};

// The general category of `c`; kUnassigned above U+10FFFF.
GeneralCategory Category(char32_t c);

// True when `c` has the White_Space property (tab to carriage return, space,
// NEL, no-break space, the Zs spaces, U+2028 and U+2029).
bool IsWhiteSpace(char32_t c);

// The simple case folding of `c` (CaseFolding.txt, statuses C and S): one code
// point for one, so "ẞ" (U+1E9E) folds to "ß", not "ss", and the Turkic
// mappings of I and İ are not used. Values without a folding, those above
// U+10FFFF included, come back unchanged.
char32_t SimpleFold(char32_t c);

// The canonical combining class of `c` (UnicodeData.txt): 0 for starters,
// unassigned code points and values above U+10FFFF.
std::uint8_t CombiningClass(char32_t c);

// `text` in Normalization Form D: every character canonically decomposed
// (Hangul syllables into their jamo), each run of combining marks in
// canonical order. Values that are no characters pass through.
std::u32string ToNfd(std::u32string_view text);

// `text` in Normalization Form C: NFD, then composed again wherever a
// composition is allowed (not excluded, not blocked by a mark between).
// "e" + U+0301 and U+00E9 both become U+00E9: one name on macOS.
std::u32string ToNfc(std::u32string_view text);

}  // namespace quenara::platform::unicode
