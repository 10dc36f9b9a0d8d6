#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenara::config {

// Which system's path rules to apply. The lexical functions below take it as
// an argument so that both rule sets can be exercised on any host.
enum class PathStyle { kPosix, kWindows };

// The rules of the system the program runs on.
PathStyle HostPathStyle();

// The functions below are internal to this folder; they are declared here
// for Config::ResolvePaths and the tests.

// Lexical cleaning, no file-system access: repeated separators collapse, "."
// elements go, ".." removes the element before it (and is dropped at the
// root), a trailing separator goes, an empty result is ".". Windows rules also
// accept "/" as a separator and write "\", and keep a volume ("C:",
// "\\server\share") in front.
std::string cleanPath(std::string_view path, PathStyle style);

// POSIX: begins with "/". Windows: a drive letter, ":" and a separator, or two
// separators (a network share). "\x" and "C:x" are not absolute on Windows.
bool isAbsolutePath(std::string_view path, PathStyle style);

// `path` cleaned when absolute; otherwise, after dropping one leading "./" and
// then one leading ".\", joined to `base` and cleaned.
std::string resolveRelative(std::string_view base, std::string_view path, PathStyle style);

// The same with the host system's rules; `base` is a folder.
std::string resolveRelative(const std::filesystem::path& base, std::string_view path);

}  // namespace quenara::config
