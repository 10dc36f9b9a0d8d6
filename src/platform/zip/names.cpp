#include "platform/zip/names.hpp"

#include <array>

#include "platform/json/utf8.hpp"
#include "platform/unicode/unicode.hpp"

namespace quenara::platform::zip {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  auto byte = [&out](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xc0 | (c >> 6));
    byte(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    byte(0xe0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3f));
    byte(0x80 | (c & 0x3f));
  } else {
    byte(0xf0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3f));
    byte(0x80 | ((c >> 6) & 0x3f));
    byte(0x80 | (c & 0x3f));
  }
}

bool Unsafe(char32_t c) {
  switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
      return true;
    default:
      return unicode::Category(c) == unicode::GeneralCategory::kControl;
  }
}

void DropTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// `s` cut to at most `max` bytes, never inside a character.
// REQUIRES: `s` is valid UTF-8.
std::string_view CutUtf8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

// Where the extension of `name` starts (its dot), or npos; a leading dot
// (".profile") begins no extension.
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// An extension longer than this is cut with the rest of the name.
constexpr std::size_t kMaxKeptExtension = 32;

// `stem` + `suffix` + `ext` within kMaxNameBytes, cutting the stem.
std::string Join(std::string_view stem, std::string_view suffix, std::string_view ext) {
  if (ext.size() > kMaxKeptExtension) {
    std::string whole(stem);
    whole.append(ext);
    return Join(CutUtf8(whole, kMaxNameBytes - suffix.size()), suffix, {});
  }
  std::string out(CutUtf8(stem, kMaxNameBytes - suffix.size() - ext.size()));
  if (suffix.empty() && ext.empty()) DropTrailingDotsAndSpaces(out);
  if (out.empty()) out = "file";
  out.append(suffix).append(ext);
  return out;
}

// Windows takes a name for a device when the part before its first dot,
// spaces at its end left out ("CON .jpg"), is CON, PRN, AUX, NUL, or COM or
// LPT with a digit 1 to 9 or a superscript one, two or three ("COM¹").
bool ReservedForDevice(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  static constexpr std::array<std::string_view, 4> kNames = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kNames) {
    if (upper == n) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\u00B9", "\u00B2", "\u00B3"};
  for (auto n : kSuperscripts) {
    if (number == n) return true;
  }
  return number.size() == 1 && number[0] >= '1' && number[0] <= '9';
}

}  // namespace

std::string SafeName(std::string_view name) {
  const std::string valid = json::ToValidUtf8(name);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const json::Rune r = json::DecodeRune(valid, i);
    if (Unsafe(r.code_point)) {
      out.push_back('_');
    } else {
      out.append(valid, i, r.size);
    }
    i += r.size;
  }
  DropTrailingDotsAndSpaces(out);
  if (out.empty()) return "file";
  if (ReservedForDevice(out)) out.insert(out.begin(), '_');
  if (out.size() <= kMaxNameBytes) return out;
  const std::size_t ext = ExtensionStart(out);
  if (ext == std::string::npos) return Join(out, {}, {});
  std::string cut = Join(std::string_view(out).substr(0, ext), {}, std::string_view(out).substr(ext));
  DropTrailingDotsAndSpaces(cut);
  return cut;
}

std::string FoldKey(std::string_view name) {
  std::u32string text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const json::Rune r = json::DecodeRune(name, i);
    text.push_back(r.code_point);
    i += r.size;
  }
  // Folded in decomposed form, so that the letter under an accent folds
  // ("E" + U+0301 as "e" + U+0301), then composed: one key for every
  // spelling that macOS takes for one name.
  text = unicode::ToNfd(text);
  for (char32_t& c : text) c = unicode::SimpleFold(c);
  text = unicode::ToNfc(text);
  std::string out;
  out.reserve(name.size());
  for (const char32_t c : text) AppendUtf8(out, c);
  return out;
}

std::string FolderNames::Take(const std::string& name) {
  std::string key = FoldKey(name);
  auto [it, fresh] = taken_.try_emplace(key, 2);
  if (fresh) return name;
  const std::size_t ext = ExtensionStart(name);
  const std::string_view stem = std::string_view(name).substr(0, ext);
  const std::string_view extension = ext == std::string::npos ? std::string_view() : std::string_view(name).substr(ext);
  for (std::size_t n = it->second;; ++n) {
    std::string candidate = Join(stem, " (" + std::to_string(n) + ")", extension);
    if (taken_.try_emplace(FoldKey(candidate), 2).second) {
      // `it` may be stale after the insertion above.
      taken_[key] = n + 1;
      return candidate;
    }
  }
}

}  // namespace quenara::platform::zip
