// embed_tree: turns the web client's build output into a C++ source that
// defines quenara::webfiles::Files() (src/webfiles/webfiles.hpp), so the
// server carries the files in its executable and reads nothing at run time.
//
//   quenara_embed_tree <build-output-dir> <output.cpp>
//
// The tree must have the shape the server's static routes rely on: index.html
// at the root and every other file directly in assets/. Anything else (another
// file at the root, a folder inside assets/, a link) fails the build, because
// the server could not serve it anyway. File names are limited to letters,
// digits, '.', '_' and '-', which need no escaping in a URL.
//
// Each file becomes one string literal, which the compiler swallows far faster
// than a brace list of numbers (about 0.4 s against 2 s per MiB with g++ 12).
// The output is rewritten only when its text changes, so an unchanged client
// build does not recompile anything.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/result.hpp"

namespace {

namespace fs = std::filesystem;
using quenara::Error;
using quenara::MakeError;
using quenara::Result;
using quenara::Status;
using quenara::Wrap;

// Every path in Files() starts with this folder name.
constexpr std::string_view kRoot = "dist";
constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kAssets = "assets";
// Input bytes per line of a generated literal.
constexpr std::size_t kBytesPerLine = 64;

struct TreeFile {
  std::string path;  // "dist/assets/index-ab12.js"
  fs::path source;
};

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

Error FsError(std::string_view context, const fs::path& path, std::error_code ec) {
  return Wrap(context, MakeError(path.string() + ": " + ec.message(), ec));
}

// Lists the tree below `dir`, checking its shape; sorted by path.
Result<std::vector<TreeFile>> ListTree(const fs::path& dir) {
  std::vector<TreeFile> files;
  bool has_index = false;
  std::error_code ec;
  fs::directory_iterator root(dir, ec);
  if (ec) return FsError("list", dir, ec);
  for (const fs::directory_entry& entry : root) {
    const std::string name = entry.path().filename().string();
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return FsError("stat", entry.path(), ec);
    if (name == kIndex && fs::is_regular_file(status)) {
      files.push_back({std::string(kRoot) + "/" + name, entry.path()});
      has_index = true;
      continue;
    }
    if (name != kAssets || !fs::is_directory(status)) {
      return MakeError("unexpected entry " + entry.path().string() +
                       ": only index.html and assets/ may sit at the root");
    }
    fs::directory_iterator assets(entry.path(), ec);
    if (ec) return FsError("list", entry.path(), ec);
    for (const fs::directory_entry& asset : assets) {
      const fs::file_status asset_status = asset.symlink_status(ec);
      if (ec) return FsError("stat", asset.path(), ec);
      if (!fs::is_regular_file(asset_status)) {
        return MakeError("unexpected entry " + asset.path().string() +
                         ": assets/ may hold only plain files (no folders, no links)");
      }
      if (!IsPlainName(asset.path().filename().string())) {
        return MakeError("unexpected file name " + asset.path().string() +
                         ": only letters, digits, '.', '_' and '-' are allowed");
      }
      files.push_back({std::string(kRoot) + "/" + std::string(kAssets) + "/" +
                           asset.path().filename().string(),
                       asset.path()});
    }
  }
  if (!has_index) return MakeError("no index.html in " + dir.string());
  std::sort(files.begin(), files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  return files;
}

Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return MakeError("open " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return MakeError("read " + path.string());
  return bytes;
}

// Appends `bytes` as the body of a string literal: printable ASCII as is,
// everything else as a three-digit octal escape (which, unlike \x, never
// swallows a following digit).
void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '\\' && c != '"' && c != '?') {
      out.push_back(c);
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + ((b >> 6) & 7)));
      out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (b & 7)));
    }
  }
}

Result<std::string> Generate(const std::vector<TreeFile>& files) {
  std::string out;
  out +=
      "// Generated by quenara_embed_tree from the web client build. Do not edit.\n"
      "#include <array>\n"
      "\n"
      "#include \"webfiles/webfiles.hpp\"\n"
      "\n"
      "// A file is one literal, longer than the 64 KiB that ISO C++ promises.\n"
      "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
      "\n"
      "namespace quenara::webfiles {\n"
      "namespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    Result<std::string> bytes = ReadFile(files[i].source);
    if (!bytes) return std::move(bytes).error();
    out += "\n// " + files[i].path + "\nconstexpr char kFile" + std::to_string(i) + "[] =";
    if (bytes->empty()) out += "\n    \"\"";
    for (std::size_t at = 0; at < bytes->size(); at += kBytesPerLine) {
      out += "\n    \"";
      AppendEscaped(out, std::string_view(*bytes).substr(at, kBytesPerLine));
      out += '"';
    }
    out += ";\n";
  }
  out += "\nconstexpr std::array<platform::staticfs::EmbeddedFile, " +
         std::to_string(files.size()) + "> kFiles{{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "kFile" + std::to_string(i);
    out += "    {\"";
    AppendEscaped(out, files[i].path);
    out += "\", {" + name + ", sizeof(" + name + ") - 1}},\n";
  }
  out +=
      "}};\n"
      "\n"
      "}  // namespace\n"
      "\n"
      "std::span<const platform::staticfs::EmbeddedFile> Files() { return kFiles; }\n"
      "\n"
      "}  // namespace quenara::webfiles\n";
  return out;
}

// Writes `text` to `path` unless the file already holds exactly that.
Status WriteIfChanged(const fs::path& path, const std::string& text) {
  if (fs::exists(path)) {
    Result<std::string> old = ReadFile(path);
    if (old && *old == text) return {};
  }
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return MakeError("write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return FsError("rename", temp, ec);
  return {};
}

Status Run(const fs::path& tree, const fs::path& output) {
  Result<std::vector<TreeFile>> files = ListTree(tree);
  if (!files) return Wrap("web client build", std::move(files).error());
  Result<std::string> text = Generate(*files);
  if (!text) return std::move(text).error();
  return WriteIfChanged(output, *text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quenara_embed_tree <build-output-dir> <output.cpp>\n", stderr);
    return 2;
  }
  const Status status = Run(argv[1], argv[2]);
  if (!status) {
    std::fprintf(stderr, "embed_tree: %s\n", status.error().message.c_str());
    return 1;
  }
  return 0;
}
