#include "config/paths.hpp"

#include "config/config.hpp"
#include "platform/os/os.hpp"

namespace quenara::config {

namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the Windows volume in front of `path`: "C:" (2), or a share
// "\\server\share" up to the separator after the share name. 0 for POSIX.
std::size_t volumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 2 && isSeparator(path[0], style) && isSeparator(path[1], style)) {
    std::size_t i = 2;
    while (i < path.size() && !isSeparator(path[i], style)) ++i;  // server
    if (i < path.size()) {
      ++i;
      while (i < path.size() && !isSeparator(path[i], style)) ++i;  // share
    }
    return i;
  }
  return 0;
}

std::string toNativeSeparators(std::string path, PathStyle style) {
  if (style == PathStyle::kWindows) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return path;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) {
  const char sep = separatorOf(style);
  const std::size_t volume = volumeLength(path, style);
  const std::string_view rest = path.substr(volume);

  if (rest.empty()) {
    // A bare share ("\\server\share") is complete; a bare drive ("C:")
    // means its current folder.
    if (volume > 1 && isSeparator(path[0], style) && isSeparator(path[1], style)) {
      return toNativeSeparators(std::string(path), style);
    }
    return std::string(path) + ".";
  }

  const bool rooted = isSeparator(rest[0], style);
  std::string out;
  out.reserve(rest.size() + 1);
  // Elements before `floor` are never removed by "..": the root, or the
  // ".." elements that a relative path could not cancel.
  std::size_t floor = 0;
  if (rooted) {
    out.push_back(sep);
    floor = 1;
  }

  const std::size_t n = rest.size();
  std::size_t r = 0;
  while (r < n) {
    if (isSeparator(rest[r], style)) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || isSeparator(rest[r + 1], style))) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' && (r + 2 == n || isSeparator(rest[r + 2], style))) {
      r += 2;
      if (out.size() > floor) {
        out.pop_back();
        while (out.size() > floor && out.back() != sep) out.pop_back();
        if (out.size() > floor && out.back() == sep) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out.append("..");
        floor = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSeparator(rest[r], style); ++r) out.push_back(rest[r]);
    }
  }
  if (out.empty()) out.push_back('.');

  if (style == PathStyle::kWindows && volume == 0 && out != path) {
    // Cleaning must not turn a relative path into one with a volume:
    // "a/../c:x" would read as "c:x" (drive-relative), and "\a\..\??\c:\x" as
    // an NT object path, so such results get a harmless prefix.
    const std::size_t firstEnd = out.find(sep);
    const std::string_view first = std::string_view(out).substr(0, firstEnd);
    if (first.find(':') != std::string_view::npos) {
      out.insert(0, ".\\");
    } else if (out.size() >= 3 && out[0] == sep && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return toNativeSeparators(std::string(path.substr(0, volume)) + out, style);
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  if (path.size() >= 2 && isSeparator(path[0], style) && isSeparator(path[1], style)) return true;
  return path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2], style);
}

std::string resolveRelative(std::string_view base, std::string_view path, PathStyle style) {
  if (isAbsolutePath(path, style)) return cleanPath(path, style);

  if (path.starts_with("./")) path.remove_prefix(2);
  if (path.starts_with(".\\")) path.remove_prefix(2);

  if (base.empty()) return cleanPath(path, style);
  if (path.empty()) return cleanPath(base, style);

  std::string joined(base);
  if (style == PathStyle::kWindows && isSeparator(base.back(), style)) {
    // "\" + "\x" must not become "\\x", which would read as a network share.
    while (!path.empty() && isSeparator(path.front(), style)) path.remove_prefix(1);
  } else if (!(style == PathStyle::kWindows && base.back() == ':')) {
    joined.push_back(separatorOf(style));  // "C:" + "x" stays drive-relative: "C:x"
  }
  joined.append(path);
  return cleanPath(joined, style);
}

PathStyle HostPathStyle() { return platform::os::WindowsPaths() ? PathStyle::kWindows : PathStyle::kPosix; }

std::string resolveRelative(const std::filesystem::path& base, std::string_view path) {
  // The folder's name in UTF-8 on every system, like the configuration's texts.
  return resolveRelative(platform::os::PathToUtf8(base), path, HostPathStyle());
}

void Config::ResolvePaths(const std::filesystem::path& base) {
  UploadDir = resolveRelative(base, UploadDir);
  DBPath = resolveRelative(base, DBPath);
  TLSCertPath = resolveRelative(base, TLSCertPath);
  TLSKeyPath = resolveRelative(base, TLSKeyPath);
}

}  // namespace quenara::config
