/*
 * Looks up files by path in a sorted vector, where folders exist only as path prefixes. The
 * constructor sorts, and Find and IsDir rely on that order for their binary searches. Entries are
 * views, so a subtree copies no file bytes, and the storage behind them must outlive the trees.
 */
#include "platform/staticfs/tree.hpp"

#include <algorithm>

namespace quenara::platform::staticfs {

bool IsCleanTreePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    auto slash = path.find('/', pos);
    std::string_view elem = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // The empty element covers a leading, doubled and trailing slash alike: after "x/" pos is 2
    // and the rest is empty.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

Tree::Tree(std::span<const EmbeddedFile> files) : files_(files.begin(), files.end()) {
  std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
}

Result<Tree> Tree::Sub(std::string_view dir) const {
  if (!IsCleanTreePath(dir)) return MakeError("sub " + std::string(dir) + ": invalid name");
  std::string prefix = std::string(dir) + "/";
  Tree sub;
  for (const auto& f : files_) {
    // The slash in the prefix keeps "dist" from matching "distro/a". Cutting the same prefix from
    // sorted paths keeps them sorted, so no new sort is needed.
    if (f.path.size() > prefix.size() && f.path.substr(0, prefix.size()) == prefix) {
      sub.files_.push_back(EmbeddedFile{f.path.substr(prefix.size()), f.data});
    }
  }
  if (sub.files_.empty()) return MakeError("open " + std::string(dir) + ": file does not exist");
  return sub;
}

const EmbeddedFile* Tree::Find(std::string_view path) const {
  if (!IsCleanTreePath(path)) return nullptr;
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

bool Tree::IsDir(std::string_view path) const {
  if (!IsCleanTreePath(path)) return false;
  std::string prefix = std::string(path) + "/";
  // Searching with the slash matters: "assets-old/a" sorts before "assets/", so a search for the
  // bare name could stop there and miss the folder.
  auto it = std::lower_bound(files_.begin(), files_.end(), std::string_view(prefix),
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files_.end() && it->path.substr(0, prefix.size()) == prefix;
}

}  // namespace quenara::platform::staticfs
