/*
 * Hides the differences between Windows and POSIX systems behind plain functions for paths, files,
 * environment, arguments, network interfaces, folders, disk space and access rights. Text is UTF-8
 * on the outside; on Windows it is turned into wide characters just before a system call and back
 * afterwards, mostly through PathFromUtf8 and PathToUtf8. Apart from PrepareConsole, which changes
 * the process's console and streams, the functions keep no state, and most failures come back as
 * an error value.
 */
#include "platform/os/os.hpp"

#include "platform/json/utf8.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <aclapi.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#endif

namespace quenara::platform::os {

// Windows paths are wide, so the bytes go through json::ToValidUtf8 before they are converted.
// Elsewhere the bytes stay as they are, and a name that is not UTF-8 still reaches the same file.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
#if defined(_WIN32)
  const std::string valid = json::ToValidUtf8(utf8);
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
#else
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* OpenFile(const std::filesystem::path& file, const char* mode) {
#if defined(_WIN32)
  std::wstring wide_mode;
  // Widening character by character is right for ASCII only, which covers modes such as "rb".
  for (const char* c = mode; *c != '\0'; ++c) wide_mode.push_back(static_cast<wchar_t>(*c));
  return _wfopen(file.c_str(), wide_mode.c_str());
#else
  return std::fopen(file.c_str(), mode);
#endif
}

bool WindowsPaths() {
#if defined(_WIN32)
  return true;
#else
  return false;
#endif
}

bool FileNamesIgnoreCase() { return WindowsPaths(); }

// On Windows "IMG.JPG" and "img.jpg" are the same name, elsewhere they differ. The ordinal
// comparison ignores case without looking at the user's language, so the answer does not change
// with the locale.
bool SameFileName(std::string_view a, std::string_view b) {
#if defined(_WIN32)
  const std::wstring wide_a = PathFromUtf8(a).native();
  const std::wstring wide_b = PathFromUtf8(b).native();
  if (wide_a.size() != wide_b.size()) return false;
  // The comparison takes its lengths as int, so a longer name must not reach the casts.
  if (wide_a.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

namespace {

#if defined(_WIN32)
std::string utf8Of(const wchar_t* text) {
  const std::filesystem::path p(text);
  return PathToUtf8(p);
}
#endif

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
#if defined(_WIN32)
  std::wstring wide;
  for (const char* c = name; *c != '\0'; ++c) wide.push_back(static_cast<wchar_t>(*c));
  const wchar_t* value = _wgetenv(wide.c_str());
  // Nothing means not set. A variable that is set but empty comes back as an empty string where
  // the system keeps such variables.
  if (value == nullptr) return std::nullopt;
  return utf8Of(value);
#else
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up only
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

// On Windows argv is in the active code page and may have lost characters, so the wide command
// line is split again. The program's own name is left out.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(utf8Of(wide[i]));
    LocalFree(wide);
    return out;
  }
#endif
  // Also the fallback when Windows cannot split the line. With argc 0 both ends are argv and the
  // list is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// Call it straight after the failed write, since another system call may replace the last error. A
// full disk becomes ENOSPC on Windows, and the result is never 0, even when err is.
int WriteErrno(int err) {
#if defined(_WIN32)
  const DWORD last = GetLastError();
  if (last == ERROR_DISK_FULL || last == ERROR_HANDLE_DISK_FULL) return ENOSPC;
#endif
  return err != 0 ? err : EIO;
}

Result<std::filesystem::path> ExecutablePath() {
#if defined(_WIN32)
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return FromErrorCode(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  // n counts the characters without the terminator, so this cuts off the unused rest of the
  // buffer.
  buf.resize(n);
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return MakeError("readlink /proc/self/exe: " + SystemText(ec), ec);
  return p;
#endif
}

Result<std::vector<NetworkInterface>> ListInterfaces() {
  std::vector<NetworkInterface> out;
#if defined(_WIN32)
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The call writes the size it needs into size, and the next round allocates that much. Adapters
  // may appear between two calls, hence up to three tries.
  for (int i = 0; i < 3 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return MakeError("GetAdaptersAddresses failed");
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetworkInterface ni;
    ni.name = a->AdapterName;
    ni.up = a->OperStatus == IfOperStatusUp;
    ni.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        ni.addresses.push_back({std::vector<std::uint8_t>(b, b + 4)});
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
        ni.addresses.push_back({std::vector<std::uint8_t>(b, b + 16)});
      }
    }
    out.push_back(std::move(ni));
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::error_code ec(errno, std::generic_category());
    return MakeError("route ip+net: " + SystemText(ec), ec);
  }
  // getifaddrs gives one entry per address, so an interface with an IPv4 and an IPv6 address
  // appears more than once and is merged by name. The reference returned holds only until the next
  // push_back, so it is fetched anew for each entry.
  auto find_or_add = [&out](const char* name, unsigned flags) -> NetworkInterface& {
    for (auto& ni : out) {
      if (ni.name == name) return ni;
    }
    NetworkInterface ni;
    ni.name = name;
    ni.up = (flags & IFF_UP) != 0;
    ni.loopback = (flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(ni));
    return out.back();
  };
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    auto& ni = find_or_add(it->ifa_name, it->ifa_flags);
    // An interface may have no address. It is already in the list by now and stays there with
    // none.
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(static_cast<const void*>(it->ifa_addr));
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      ni.addresses.push_back({std::vector<std::uint8_t>(b, b + 4)});
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(static_cast<const void*>(it->ifa_addr));
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      ni.addresses.push_back({std::vector<std::uint8_t>(b, b + 16)});
    }
  }
  // Names and addresses were copied out above, so nothing in out points into the list.
  freeifaddrs(list);
#endif
  return out;
}

Status MakeDirAll(const std::filesystem::path& dir, std::filesystem::perms mode) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Status{};
  // Create from the top, so each new folder gets the mode.
  std::vector<fs::path> missing;
  // Collects from the bottom up to the first path that exists. For /a/b/c with only /a present,
  // missing is /a/b/c, /a/b, and the loop below walks it backwards. Folders that were already
  // there keep their mode.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent, so without this the loop would not end if the root did not
    // exist.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // False without an error means the folder is there already, perhaps made by another process in
    // the meantime, and is no failure.
    if (!fs::create_directory(*it, ec) && ec) {
      return MakeError("mkdir " + PathToUtf8(*it) + ": " + SystemText(ec), ec);
    }
    // Set separately because the umask may take bits away when the folder is created.
    fs::permissions(*it, mode, fs::perm_options::replace, ec);
  }
  // Catches a plain file in the folder's place: it exists, so nothing was missing and nothing was
  // created.
  if (!fs::is_directory(dir, ec)) {
    return MakeError("mkdir " + PathToUtf8(dir) + ": not a directory",
                     std::make_error_code(std::errc::not_a_directory));
  }
  return Status{};
}

}  // namespace quenara::platform::os

namespace quenara::platform::os {

Result<DiskSpace> VolumeSpace(const std::filesystem::path& dir) {
#if defined(_WIN32)
  // The first figure is what the calling user may use (it honours disk
  // quotas), the second the volume's size.
  const std::wstring wide = dir.wstring();
  // c_str() would end at the zero and the figures would describe a different folder.
  if (wide.find(L'\0') != std::wstring::npos) return MakeError("disk space: path holds a zero character");
  ULARGE_INTEGER free_to_caller{};
  ULARGE_INTEGER total{};
  if (GetDiskFreeSpaceExW(wide.c_str(), &free_to_caller, &total, nullptr) == 0) {
    return FromErrorCode(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return DiskSpace{free_to_caller.QuadPart, total.QuadPart};
#else
  std::error_code ec;
  auto info = std::filesystem::space(dir, ec);
  if (ec) return FromErrorCode(ec);
  // available, not free: it leaves out blocks reserved for privileged users, which this program
  // could not fill.
  return DiskSpace{static_cast<std::uint64_t>(info.available), static_cast<std::uint64_t>(info.capacity)};
#endif
}

void PrepareConsole() {
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  // Binary mode: lines end in "\n" as on every other system, also when the
  // output goes to a pipe or a file; the console itself shows "\n" as a new
  // line.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

namespace {

#if defined(_WIN32)
Error lastWindowsError(const std::string& context, DWORD code) {
  const std::error_code ec(static_cast<int>(code), std::system_category());
  return MakeError(context + ": " + SystemText(ec), ec);
}
#endif

}  // namespace

// Leaves the file to one user. On Windows its access list is replaced by a single entry granting
// everything to the user the process runs as; elsewhere the mode becomes 0600, whatever it was
// before.
Status RestrictToOwner(const std::filesystem::path& file) {
#if defined(_WIN32)
  const std::string context = "restrict access " + PathToUtf8(file);
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return lastWindowsError(context, GetLastError());
  DWORD size = 0;
  // This first call is expected to fail and only reports the size needed. If it reports 0, the
  // second call fails and its error is returned.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size == 0 ? 1 : size);
  const BOOL got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  // Saved before CloseHandle, which may overwrite it.
  const DWORD token_error = GetLastError();
  CloseHandle(token);
  if (got == 0) return lastWindowsError(context, token_error);

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  // The SID points into the user buffer, which must therefore stay alive until the access list has
  // been built.
  access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  if (const DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl); rc != ERROR_SUCCESS) {
    return lastWindowsError(context, rc);
  }
  // Protected: the folder's inherited entries (Users, Everyone) no longer apply.
  std::wstring wide = file.wstring();
  const DWORD rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, acl, nullptr);
  // Windows allocated the list, so it is freed here before the result is looked at, on success and
  // failure alike.
  LocalFree(acl);
  if (rc != ERROR_SUCCESS) return lastWindowsError(context, rc);
  return Status{};
#else
  if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0) {
    const std::error_code ec(errno, std::generic_category());
    return MakeError("chmod " + PathToUtf8(file) + ": " + SystemText(ec), ec);
  }
  return Status{};
#endif
}

// Uses the variants that write into the caller's struct, not the shared one of localtime. A time
// that cannot be converted gives an all-zero struct, recognisable by tm_mday 0, which no real date
// has.
std::tm LocalCalendar(std::int64_t unix_seconds) {
  std::tm out{};
  const auto t = static_cast<std::time_t>(unix_seconds);
#if defined(_WIN32)
  if (localtime_s(&out, &t) != 0) out = std::tm{};
#else
  if (localtime_r(&t, &out) == nullptr) out = std::tm{};
#endif
  return out;
}

}  // namespace quenara::platform::os
