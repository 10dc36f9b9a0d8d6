#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/os.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::os {
namespace {

namespace fs = std::filesystem;

// Windows keeps names as UTF-16; elsewhere a name is the bytes it was given.
constexpr bool kUtf16Names = std::is_same_v<fs::path::value_type, wchar_t>;

struct PathCase {
  const char* what;
  std::string utf8;
  std::wstring utf16;         // the name Windows keeps
  std::string utf8_on_utf16;  // PathToUtf8 of it there
};

// The path's own characters: UTF-16 where names are UTF-16, else the bytes.
template <class Native>
Native NativeOf(const PathCase& c) {
  if constexpr (std::is_same_v<Native, std::wstring>) {
    return c.utf16;
  } else {
    return c.utf8;
  }
}

TEST(PathUtf8Test, ConvertsCharactersNotBytes) {
  const std::vector<PathCase> cases = {
      {"empty", "", L"", ""},
      {"ASCII", "uploads/guests/Guest_2", L"uploads/guests/Guest_2", "uploads/guests/Guest_2"},
      {"Persian", "\u0622\u067E\u0644\u0648\u062F/\u0645\u0631\u06CC\u0645_\u0631\u0636\u0627\u06CC\u06CC",
       L"\u0622\u067E\u0644\u0648\u062F/\u0645\u0631\u06CC\u0645_\u0631\u0636\u0627\u06CC\u06CC",
       "\u0622\u067E\u0644\u0648\u062F/\u0645\u0631\u06CC\u0645_\u0631\u0636\u0627\u06CC\u06CC"},
      {"beyond 16 bits", "\U0001F4F7 album", L"\U0001F4F7 album", "\U0001F4F7 album"},
      {"invalid byte", "a\xFF" "b", L"a\uFFFDb", "a\uFFFD" "b"},
      {"character cut short", "\u0639\xD8", L"\u0639\uFFFD", "\u0639\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = PathFromUtf8(c.utf8);
    EXPECT_EQ(path.native(), NativeOf<fs::path::string_type>(c));
    const std::string back = PathToUtf8(path);
    EXPECT_EQ(back, kUtf16Names ? c.utf8_on_utf16 : c.utf8);
    // Once through, the text names the same path again.
    EXPECT_EQ(PathFromUtf8(back), path);
  }
}

TEST(PathUtf8Test, NamesOnDiskReadBackAsWritten) {
  testing::TempDir dir;
  // "wedding photos", with the zero-width non-joiner Persian writes inside words.
  const std::string photos = "\u0639\u06A9\u0633\u200C\u0647\u0627\u06CC \u0639\u0631\u0648\u0633\u06CC.jpg";
  const std::set<std::string> names = {"plain.txt", photos, "\U0001F4F7 album"};
  for (const auto& name : names) {
    std::FILE* f = OpenFile(dir.path() / PathFromUtf8(name), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs(name.c_str(), f);
    std::fclose(f);
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = PathToUtf8(entry.path().filename());
    listed.insert(name);
    std::FILE* f = OpenFile(entry.path(), "rb");
    ASSERT_NE(f, nullptr) << name;
    char text[64] = {};
    text[std::fread(text, 1, sizeof text - 1, f)] = '\0';
    std::fclose(f);
    EXPECT_EQ(text, name);
  }
  EXPECT_EQ(listed, names);

  // Messages name a path in UTF-8 too: a folder cannot be made inside a file.
  const fs::path blocked = dir.path() / PathFromUtf8(photos) / PathFromUtf8("\u067E\u0648\u0634\u0647");
  auto made = MakeDirAll(blocked, fs::perms::owner_all);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message.rfind("mkdir " + PathToUtf8(blocked) + ": ", 0), 0u) << made.error().message;
}

// Two names of one folder on Windows, which ignores case and keeps names as
// UTF-16; two folders on POSIX systems, where a name is its bytes.
TEST(SameFileNameTest, FollowsTheSystemsOwnComparison) {
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool same_ignoring_case;  // on a system whose names ignore case (Windows)
    bool same_by_bytes;       // elsewhere
  };
  const std::vector<Case> cases = {
      {"identical", "Cedar", "Cedar", true, true},
      {"ASCII case", "Cedar", "cEDAR", true, false},
      {"other letters", "Cedar", "Cedra", false, false},
      {"Latin accents", "\u00C9lodie", "\u00E9LODIE", true, false},  // Élodie, éLODIE
      {"Greek", "\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6\u03B9\u03B1", true, false},
      {"Cyrillic", "\u041C\u0410\u0428\u0410", "\u043C\u0430\u0448\u0430", true, false},
      {"Persian has no case", "\u0645\u0631\u06CC\u0645", "\u0645\u0631\u06CC\u0645", true, true},
      {"Persian, other letter", "\u0645\u0631\u06CC\u0645", "\u0645\u0631\u06CC\u0646", false, false},
      {"sharp s is no double s", "stra\u00DFe", "STRASSE", false, false},
      {"length", "Cedar", "Cedar_2", false, false},
      {"empty", "", "", true, true},
      // A character cut by the folder names' byte limit: both become U+FFFD
      // in UTF-16.
      {"cut characters", "a\xC3", "A\xC4", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool want = FileNamesIgnoreCase() ? c.same_ignoring_case : c.same_by_bytes;
    EXPECT_EQ(SameFileName(c.a, c.b), want);
    EXPECT_EQ(SameFileName(c.b, c.a), want);
  }
}

// What SameFileName says is what the file system does: a folder made under
// one name is found under the other exactly when they are the same name.
TEST(SameFileNameTest, AgreesWithTheFileSystem) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Cedar", "cedar"},
      {"Cedar", "Cedar_2"},
      {"\u00C9lodie", "\u00E9lodie"},
      {"\u041C\u0410\u0428\u0410", "\u043C\u0430\u0448\u0430"},
      {"stra\u00DFe", "STRASSE"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " / " + b);
    testing::TempDir dir;
    ASSERT_TRUE(MakeDirAll(dir.path() / PathFromUtf8(a), fs::perms::owner_all).ok());
    std::error_code ec;
    EXPECT_EQ(fs::is_directory(dir.path() / PathFromUtf8(b), ec), SameFileName(a, b));
  }
}

}  // namespace
}  // namespace quenara::platform::os
