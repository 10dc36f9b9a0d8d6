#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/staticfs/embedded_file.hpp"

namespace quenara::platform::staticfs {

// A read-only tree of files compiled into the executable. Paths are clean
// tree paths: no leading slash, no "." or ".." element, no empty element.
class Tree {
 public:
  Tree() = default;
  explicit Tree(std::span<const EmbeddedFile> files);

  // The subtree under `dir` ("dist"); fails when the tree holds nothing there.
  Result<Tree> Sub(std::string_view dir) const;

  // The file at a clean path, or null (also for unclean paths and folders).
  const EmbeddedFile* Find(std::string_view path) const;
  // True when `path` names a folder of the tree ("assets").
  bool IsDir(std::string_view path) const;

  std::span<const EmbeddedFile> Files() const { return files_; }

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

// True for a clean relative tree path ("assets/app.js"), false for "", "/x",
// "x/", "a//b", "./x", "a/../b".
bool IsCleanTreePath(std::string_view path);

}  // namespace quenara::platform::staticfs
