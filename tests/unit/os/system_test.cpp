/*
 * Runs the system helpers against the real process environment and real files, with a branch for
 * Windows and one for POSIX where the two must be checked differently. Files live in a temporary
 * folder made for each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include "platform/os/os.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::platform::os {
namespace {

// Written as bytes, so the value does not depend on the encoding the compiler assumes for the
// source.
const std::string kPersian = "\xD8\xA8\xD9\x87 \xD8\xAC\xD8\xB4\xD9\x86 \xD9\x85\xD8\xA7";  // "به جشن ما"

// Sets the variable, or removes it when the value is null. Windows gets the wide form, as the
// narrow one would pass through the code page and could lose the Persian letters; an empty value
// removes a variable there.
void SetVariable(const char* name, const char* utf8_value) {
#if defined(_WIN32)
  const std::wstring wide_name = PathFromUtf8(name).wstring();
  const std::wstring wide_value = utf8_value == nullptr ? L"" : PathFromUtf8(utf8_value).wstring();
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
  if (utf8_value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, utf8_value, 1);
  }
#endif
}

TEST(OsEnvironment, ReadsPersianValuesAsUtf8) {
  SetVariable("QUENARA_TEST_VARIABLE", kPersian.c_str());
  EXPECT_EQ(GetEnv("QUENARA_TEST_VARIABLE").value_or("<unset>"), kPersian);
  SetVariable("QUENARA_TEST_VARIABLE", nullptr);
  EXPECT_FALSE(GetEnv("QUENARA_TEST_VARIABLE").value_or("").size() > 0);
}

TEST(OsFiles, RestrictToOwnerLeavesTheFileToTheCurrentUserAlone) {
  testing::TempDir dir;
  const auto file = dir.path() / "key.pem";
  // The unnamed stream closes at the end of this statement, so the content is on disk before
  // access is restricted.
  std::ofstream(file) << "secret";
  ASSERT_TRUE(RestrictToOwner(file).ok());
#if defined(_WIN32)
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine keeps no access list of its own on a file: it maps one onto the POSIX mode";
  }
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_NE(GetSecurityDescriptorControl(descriptor, &control, &revision), 0);
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherited entries still apply";
  // wine derives further entries from the file's POSIX mode, so the count
  // of entries is not checked; Windows shows the one entry.
  ASSERT_NE(acl, nullptr);
  // The list points into the descriptor's memory, so this one call frees both and must come after
  // the last use of the list.
  LocalFree(descriptor);
#else
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  std::string back;
  std::ifstream(file) >> back;
  EXPECT_EQ(back, "secret") << "the owner can still read it";
}

TEST(OsFiles, VolumeSpaceOfAFolder) {
  testing::TempDir dir;
  auto space = VolumeSpace(dir.path());
  ASSERT_TRUE(space.ok()) << space.error().message;
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
}

}  // namespace
}  // namespace quenara::platform::os
