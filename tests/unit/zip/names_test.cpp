#include "platform/zip/names.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenara::platform::zip {
namespace {

TEST(SafeNameTest, MakesNamesSafeForWindowsAndMacOS) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string long_stem(300, 'a');
  const std::string persian = "\xd8\xb9\xda\xa9\xd8\xb3";  // عکس, 2 bytes a letter
  const std::vector<Case> cases = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"a<b>c:d\"e/f\\g|h?i*j.png", "a_b_c_d_e_f_g_h_i_j.png"},
      {std::string("tab\there\x01.jpg"), "tab_here_.jpg"},
      {"line\nbreak\x7f.mp4", "line_break_.mp4"},
      {"\xc2\x85next.jpg", "_next.jpg"},  // U+0085, a C1 control
      {"trailing. . .", "trailing"},
      {"photo.jpg. ", "photo.jpg"},
      {"", "file"},
      {"...", "file"},
      {" ", "file"},
      {"..", "file"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"com1.jpg", "_com1.jpg"},
      {"LPT9", "_LPT9"},
      {"COM0.jpg", "COM0.jpg"},
      {"LPT10.jpg", "LPT10.jpg"},
      {"CONSOLE.jpg", "CONSOLE.jpg"},
      {"xcon.jpg", "xcon.jpg"},
      // Spaces before the dot, and COM and LPT with a superscript digit, are
      // device names to Windows too.
      {"CON .jpg", "_CON .jpg"},
      {"nul   .tar.gz", "_nul   .tar.gz"},
      {"CON x.jpg", "CON x.jpg"},
      {"COM\u00B9.jpg", "_COM\u00B9.jpg"},
      {"lpt\u00B2", "_lpt\u00B2"},
      {"Com\u00B3 .txt", "_Com\u00B3 .txt"},
      {"COM\u2074.jpg", "COM\u2074.jpg"},  // superscript four: no device
      {"LPT\u00B9\u00B9.jpg", "LPT\u00B9\u00B9.jpg"},
      {"bad\xff\xfe.jpg", "bad\xef\xbf\xbd\xef\xbf\xbd.jpg"},
      {persian + ".jpg", persian + ".jpg"},
      {".profile", ".profile"},
      {long_stem + ".jpeg", std::string(250, 'a') + ".jpeg"},
      {long_stem, std::string(255, 'a')},
      {long_stem + "." + std::string(40, 'e'), std::string(255, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.in), c.want) << "in: " << c.in;
}

TEST(SafeNameTest, CutsLongNamesBetweenCharacters) {
  // 200 two-byte letters: 400 bytes, cut to 255 bytes at most on a
  // character boundary, the extension kept.
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "\xd8\xb9";
  for (const std::string& ext : {std::string(".jpg"), std::string(".jpeg"), std::string()}) {
    const std::string got = SafeName(stem + ext);
    EXPECT_LE(got.size(), kMaxNameBytes);
    EXPECT_GE(got.size(), kMaxNameBytes - 1);
    EXPECT_TRUE(got.ends_with(ext));
    const std::string kept = got.substr(0, got.size() - ext.size());
    EXPECT_EQ(kept.size() % 2, 0u) << "a letter was cut: " << got.size();
    EXPECT_EQ(kept, stem.substr(0, kept.size()));
  }
}

TEST(FolderNamesTest, NumbersRepeatedNamesIgnoringCase) {
  FolderNames names;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"a.jpg", "a.jpg"},
      {"A.JPG", "A (2).JPG"},
      {"a.jpg", "a (3).jpg"},
      {"a (2).jpg", "a (2) (2).jpg"},  // taken by the second file
      {"b", "b"},
      {"B", "B (2)"},
      {".profile", ".profile"},
      {".PROFILE", ".PROFILE (2)"},
      {"\xc3\x84rger.png", "\xc3\x84rger.png"},   // Ärger
      {"\xc3\xa4rger.png", "\xc3\xa4rger (2).png"},  // ärger
      {"x (2).jpg", "x (2).jpg"},
      {"x.jpg", "x.jpg"},
      {"x.jpg", "x (3).jpg"},  // "x (2).jpg" exists already
  };
  for (const auto& [in, want] : steps) EXPECT_EQ(names.Take(in), want) << "in: " << in;
}

// macOS takes canonically equivalent spellings for one name (and, like
// Windows, ignores case): each later spelling is numbered, keeping its own
// bytes.
TEST(FolderNamesTest, NumbersNamesEqualAfterNormalization) {
  FolderNames names;
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"caf\u00E9.jpg", "caf\u00E9.jpg"},             // composed e acute (NFC)
      {"cafe\u0301.jpg", "cafe\u0301 (2).jpg"},        // decomposed (NFD)
      {"CAFE\u0301.JPG", "CAFE\u0301 (3).JPG"},        // decomposed, other case
      {"CAF\u00C9.jpg", "CAF\u00C9 (4).jpg"},          // composed capital
      {"cafe.jpg", "cafe.jpg"},                         // no accent: another name
      {"cafe\u0300.jpg", "cafe\u0300.jpg"},            // another accent
      {"\u212B.png", "\u212B.png"},                    // Angstrom sign
      {"\u00E5.png", "\u00E5 (2).png"},                // a with ring
      {"A\u030A.png", "A\u030A (3).png"},
      {"\u1EC7.jpg", "\u1EC7.jpg"},                    // e with circumflex and dot below
      {"e\u0302\u0323.jpg", "e\u0302\u0323 (2).jpg"},  // its marks in the other order
      {"\uD55C.jpg", "\uD55C.jpg"},                    // Hangul syllable
      {"\u1112\u1161\u11AB.jpg", "\u1112\u1161\u11AB (2).jpg"},  // its jamo
      {"\uFB01le.jpg", "\uFB01le.jpg"},                // ligature fi: compatibility only
      {"file.jpg", "file.jpg"},
  };
  for (const auto& [in, want] : steps) EXPECT_EQ(names.Take(in), want) << "in: " << in;
}

TEST(FolderNamesTest, FoldKeyIgnoresCaseAndNormalization) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"caf\u00E9", "CAFE\u0301"},
      {"\u00C5", "\u212B"},
      {"\u03A9", "\u2126"},  // Ohm sign
      {"STRA\u1E9EE", "stra\u00DFe"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(FoldKey(a), FoldKey(b)) << a << " / " << b;
  const std::vector<std::pair<std::string, std::string>> apart = {
      {"caf\u00E9", "cafe"},
      {"\uFB01", "fi"},
      {"stra\u00DFe", "strasse"},  // full folding only
  };
  for (const auto& [a, b] : apart) EXPECT_NE(FoldKey(a), FoldKey(b)) << a << " / " << b;
  EXPECT_EQ(FoldKey("CAFE\u0301.JPG"), "caf\u00E9.jpg");
}

TEST(FolderNamesTest, NumberedNamesStayWithinTheLimit) {
  FolderNames names;
  const std::string name = std::string(251, 'n') + ".jpg";
  ASSERT_EQ(names.Take(name), name);
  const std::string second = names.Take(name);
  EXPECT_EQ(second, std::string(247, 'n') + " (2).jpg");
  EXPECT_EQ(second.size(), kMaxNameBytes);
}

}  // namespace
}  // namespace quenara::platform::zip
