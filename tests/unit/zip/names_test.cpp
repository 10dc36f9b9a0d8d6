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
