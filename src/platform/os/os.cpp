#include "platform/os/os.hpp"

#include <cctype>
#include <system_error>

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace quenara::platform::os {

namespace {


}  // namespace

Result<std::filesystem::path> ExecutablePath() {
#if defined(_WIN32)
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return FromErrorCode(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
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
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && ec) {
      return MakeError("mkdir " + it->string() + ": " + SystemText(ec), ec);
    }
    fs::permissions(*it, mode, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(dir, ec)) {
    return MakeError("mkdir " + dir.string() + ": not a directory", std::make_error_code(std::errc::not_a_directory));
  }
  return Status{};
}

}  // namespace quenara::platform::os

namespace quenara::platform::os {

Result<DiskSpace> VolumeSpace(const std::filesystem::path& dir) {
  std::error_code ec;
  auto info = std::filesystem::space(dir, ec);
  if (ec) return FromErrorCode(ec);
  return DiskSpace{static_cast<std::uint64_t>(info.available), static_cast<std::uint64_t>(info.capacity)};
}

}  // namespace quenara::platform::os
