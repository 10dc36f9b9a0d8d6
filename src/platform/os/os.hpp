#pragma once

// Small wrappers over what differs between Windows and POSIX systems.

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace quenara::platform::os {

// Paths cross the program as UTF-8 text (configuration, database, messages)
// and become file-system paths only through these two. A plain
// std::string converts byte by byte on Windows, which would store a Persian
// folder name as Latin-1 garbage on NTFS. Windows' names are UTF-16, so there
// bytes that are not valid UTF-8 (the leading bytes of a character cut by the
// 64-byte limit of folder names) become U+FFFD; elsewhere names are bytes and
// stay exactly as given, so PathToUtf8(PathFromUtf8(s)) == s.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// The UTF-8 text of `path`, for messages and the database.
std::string PathToUtf8(const std::filesystem::path& path);

// std::fopen of `file`, which takes the system's narrow (on Windows: legacy
// code page) names; this one reaches every name. `mode` is fopen's, ASCII.
std::FILE* OpenFile(const std::filesystem::path& file, const char* mode);

// True where paths follow Windows' rules: drive letters and network shares,
// "\\" and "/" both separators.
bool WindowsPaths();

// True where the file names of one folder ignore case, so that "Cedar" and
// "cedar" name one folder (Windows). On the POSIX systems the program runs
// on they name two.
bool FileNamesIgnoreCase();

// True when the UTF-8 names `a` and `b` name the same file or folder within
// one folder. On Windows that is when they are equal ignoring case as the
// system compares names (CompareStringOrdinal, ignoring case), each taken as
// PathFromUtf8 takes it (bytes that are not UTF-8 count as U+FFFD); elsewhere
// when their bytes are equal.
bool SameFileName(std::string_view a, std::string_view b);

// The value of an environment variable in UTF-8 (Windows keeps them in
// UTF-16; its narrow getenv would turn Persian text into "?"), or nothing
// when it is unset.
std::optional<std::string> GetEnv(const char* name);

// The program's arguments after its name, in UTF-8: on Windows from the
// UTF-16 command line, since main's argv is in the legacy code page.
std::vector<std::string> Arguments(int argc, char** argv);

// The errno to report for a failed write whose C runtime said `err`. On
// Windows the C runtime does not always turn a full disk into ENOSPC (wine's
// reports EINVAL), so the system's own last error decides there.
int WriteErrno(int err);

// The running executable's full path as the system reports it.
Result<std::filesystem::path> ExecutablePath();

struct InterfaceAddress {
  // 4 bytes for IPv4, 16 for IPv6.
  std::vector<std::uint8_t> ip;
};

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<InterfaceAddress> addresses;
};

// The machine's network interfaces in the system's order, each with its
// addresses; fails when the system cannot list them.
Result<std::vector<NetworkInterface>> ListInterfaces();

// Creates `dir` and its missing parents with the permission bits `mode`
// where the system has them. The error reads "mkdir <path>: <reason>".
Status MakeDirAll(const std::filesystem::path& dir, std::filesystem::perms mode);

}  // namespace quenara::platform::os

namespace quenara::platform::os {

struct DiskSpace {
  std::uint64_t free = 0;   // bytes free for this process's user
  std::uint64_t total = 0;  // size of the volume
};

// The figures of the volume that holds `dir` (an existing folder); on
// Windows this asks GetDiskFreeSpaceExW, elsewhere statvfs.
Result<DiskSpace> VolumeSpace(const std::filesystem::path& dir);

// Lets the console show UTF-8 text as written (Windows' consoles start in the
// machine's legacy code page); nothing elsewhere.
void PrepareConsole();

// Leaves `file` readable and writable by the current user alone: mode 0600
// on POSIX, on Windows an access list that grants the current user full
// access and inherits nothing.
Status RestrictToOwner(const std::filesystem::path& file);

// The calendar time of `unix_seconds` (seconds since 1970, UTC) in the
// machine's time zone (localtime_r, or localtime_s on Windows); all zero
// when the system cannot convert it.
std::tm LocalCalendar(std::int64_t unix_seconds);

}  // namespace quenara::platform::os
