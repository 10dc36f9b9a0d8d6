#pragma once

// The names of an archive's entries: each folder or file name made safe to
// unpack on Windows and macOS, and several files of one name in a folder
// told apart.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenara::platform::zip {

// The longest name of one folder or file, in UTF-8 bytes (what NTFS, APFS
// and ext4 take, counted the strictest way).
inline constexpr std::size_t kMaxNameBytes = 255;

// `name` as one folder or file name that every common file system takes:
//  - bytes that are not UTF-8 become U+FFFD;
//  - < > : " / \ | ? * and control characters become "_";
//  - trailing dots and spaces are dropped;
//  - a name Windows reserves for a device gets "_" in front: CON, PRN, AUX,
//    NUL, COM1-9, LPT1-9, and COM and LPT with a superscript 1, 2 or 3, in
//    any case, alone or before an extension, spaces before its dot or not
//    ("CON .jpg");
//  - nothing left becomes "file";
//  - past kMaxNameBytes the part before the extension is cut, between two
//    characters (the extension is kept when it is short).
std::string SafeName(std::string_view name);

// The key under which two names are the same to a file system that ignores
// case (Windows, macOS) or tells no canonically equivalent spellings apart
// (macOS: "caf\u00E9" and "cafe" + U+0301): the name under simple Unicode
// case folding, in Normalization Form C.
std::string FoldKey(std::string_view name);

// The file names of one folder, given out in order: a name already taken
// (ignoring case and normalization, see FoldKey) becomes "name (2).jpg",
// then "name (3).jpg", ...; each name keeps its own bytes.
class FolderNames {
 public:
  // A name not taken yet for the safe name `name`, now taken.
  std::string Take(const std::string& name);

 private:
  // Folded name -> the next number to try for it.
  std::unordered_map<std::string, std::size_t> taken_;
};

}  // namespace quenara::platform::zip
