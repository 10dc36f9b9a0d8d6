/*
 * Tests path cleaning and the anchoring of relative paths at a base directory, all on text without
 * touching the disk. cleanPath and resolveRelative take the path style as an argument, so the
 * POSIX and the Windows rules are both tested on either system. ResolvePaths takes no style, so
 * its expected values are chosen by platform at compile time.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace quenara::config {
namespace {

struct PathCase {
  const char* in;
  const char* want;
};

// ".." removes the element before it, stops at the root, and is kept at the front of a relative
// path: in "a/../../b" the first one cancels a and the second stays. A backslash is an ordinary
// character here, so "a\b" is one element, and "..." is an ordinary name.
TEST(PathsCleanTest, Posix) {
  const PathCase cases[] = {
      {"", "."},          {".", "."},          {"./", "."},          {"a/..", "."},
      {"/", "/"},         {"//", "/"},         {"/..", "/"},         {"/../a", "/a"},
      {"a//b/./c/", "a/b/c"}, {"a/b/../c", "a/c"}, {"a/../../b", "../b"}, {"../../a/..", "../.."},
      {"/a/b/../../..", "/"}, {"a\\b/../c", "c"},   {"...", "..."},     {"a/.../b", "a/.../b"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(cleanPath(c.in, PathStyle::kPosix), c.want) << c.in;
}

// Both separators are read and backslashes written. A drive or a \\server\share prefix is never
// removed by "..". "C:" without a separator is relative to the current directory of that drive, so
// it becomes "C:." and "C:..\x" keeps its "..", while "C:\..\..\x" stops at the root.
TEST(PathsCleanTest, Windows) {
  const PathCase cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\photos\\", "C:\\photos"},
      {"C:/a//b/./c/../d", "C:\\a\\b\\d"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:..\\x", "C:..\\x"},
      {"\\a\\..\\..\\b", "\\b"},
      {"a/b\\c", "a\\b\\c"},
      {"..\\a\\..\\..", "..\\.."},
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share/x/../y/", "\\\\server\\share\\y"},
      {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
      // A relative path must not turn into one with a drive or an NT prefix.
      {"a/../c:x", ".\\c:x"},
      {"a/../c:/x", ".\\c:\\x"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(cleanPath(c.in, PathStyle::kWindows), c.want) << c.in;
}

// An absolute input is only cleaned and ignores the base; others are joined to the base and then
// cleaned, so ".." can climb out of it. "../x" under /opt/app gives /opt/x, and climbing further
// ends at the root. Windows forms such as "C:\photos" are plain names here.
TEST(PathsResolveRelativeTest, Posix) {
  const PathCase cases[] = {
      {"/srv/photos", "/srv/photos"},
      {"/srv//photos/./x/../", "/srv/photos"},
      {"./uploads", "/opt/app/uploads"},
      {"uploads", "/opt/app/uploads"},
      {"./data/quenara.db", "/opt/app/data/quenara.db"},
      {"./a/../b", "/opt/app/b"},
      {".\\up", "/opt/app/up"},  // one ".\" is dropped on every system
      {"././x", "/opt/app/x"},
      {"../x", "/opt/x"},
      {"../../../../x", "/x"},
      {"\\photos", "/opt/app/\\photos"},
      {"C:\\photos", "/opt/app/C:\\photos"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(resolveRelative("/opt/app", c.in, PathStyle::kPosix), c.want) << c.in;
    // A trailing separator on the base must make no difference.
    EXPECT_EQ(resolveRelative("/opt/app/", c.in, PathStyle::kPosix), c.want) << c.in;
  }
}

// Only a drive followed by a separator, or a share, is absolute. Everything else goes below the
// base, even when it starts with a single separator or a bare drive.
TEST(PathsResolveRelativeTest, Windows) {
  const PathCase cases[] = {
      {"C:\\photos", "C:\\photos"},
      {"D:/photos/./2024/", "D:\\photos\\2024"},
      {"\\\\nas\\share\\photos", "\\\\nas\\share\\photos"},
      {"//nas/share/../x", "\\\\nas\\share\\x"},
      {"./uploads", "C:\\Quenara\\uploads"},
      {"./a/../b", "C:\\Quenara\\b"},
      {".\\up", "C:\\Quenara\\up"},
      {"./.\\x", "C:\\Quenara\\x"},
      {"\\photos", "C:\\Quenara\\photos"},  // one separator: not absolute
      {"C:photos", "C:\\Quenara\\C:photos"},  // drive without separator: not absolute
      {"..\\..\\..\\x", "C:\\x"},
      {"data/tls/cert.pem", "C:\\Quenara\\data\\tls\\cert.pem"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(resolveRelative("C:\\Quenara", c.in, PathStyle::kWindows), c.want) << c.in;
    // The same base written with slashes and a trailing separator must give the same results.
    EXPECT_EQ(resolveRelative("C:/Quenara/", c.in, PathStyle::kWindows), c.want) << c.in;
  }
  // A base at a root must not make a share out of "\" + "\x".
  EXPECT_EQ(resolveRelative("\\", "\\photos", PathStyle::kWindows), "\\photos");
  EXPECT_EQ(resolveRelative("C:\\", "\\photos", PathStyle::kWindows), "C:\\photos");
}

TEST(PathsResolvePathsTest, AnchorsTheFourPathsAtTheBase) {
  Config cfg;
  cfg.UploadDir = "./uploads";
  cfg.DBPath = "./data/quenara.db";
  cfg.TLSCertPath = "./data/tls/cert.pem";
  cfg.TLSKeyPath = "/etc/ssl/../ssl/key.pem";
  // Looks like a relative path but is a host name; it is here to show that ResolvePaths leaves
  // other fields alone.
  cfg.PublicHost = "./not-a-path";
#ifdef _WIN32
  const std::filesystem::path base = "C:\\Quenara";
  const char* want[] = {"C:\\Quenara\\uploads", "C:\\Quenara\\data\\quenara.db",
                        "C:\\Quenara\\data\\tls\\cert.pem",
                        // One leading separator is not absolute on Windows.
                        "C:\\Quenara\\etc\\ssl\\key.pem"};
#else
  const std::filesystem::path base = "/opt/quenara";
  const char* want[] = {"/opt/quenara/uploads", "/opt/quenara/data/quenara.db", "/opt/quenara/data/tls/cert.pem",
                        "/etc/ssl/key.pem"};
#endif
  // Rewrites the fields in place, using the rules of the system the test was built for. The key
  // path is absolute on POSIX and only cleaned there.
  cfg.ResolvePaths(base);
  EXPECT_EQ(cfg.UploadDir, want[0]);
  EXPECT_EQ(cfg.DBPath, want[1]);
  EXPECT_EQ(cfg.TLSCertPath, want[2]);
  EXPECT_EQ(cfg.TLSKeyPath, want[3]);
  EXPECT_EQ(cfg.PublicHost, "./not-a-path");
}

}  // namespace
}  // namespace quenara::config
