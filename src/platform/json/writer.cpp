/*
 * Serializes a Boost.JSON value into one growing string. Encode starts the string, AppendValue
 * walks the value recursively and appends each piece in place, and AppendString escapes both text
 * and object keys. The closing line feed is added by Encode alone, so nested values and strings
 * appended piece by piece carry none.
 */
#include "platform/json/writer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "platform/json/utf8.hpp"

namespace quenara::platform::json {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, char32_t cp) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(cp >> shift) & 0xFu]);
  }
}

// Printable ASCII that goes out as it is.
bool Plain(char c) {
  // Bytes from 0x80 up fail in either case: as signed chars they are negative, as unsigned ones
  // they are not below 0x7f.
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Copies a whole run of plain bytes at once. The decoder sees only what stops a run, and `pos`
    // moves by whole sequences, so it never lands inside a valid one.
    std::size_t run = pos;
    while (run < s.size() && Plain(s[run])) ++run;
    if (run > pos) {
      out.append(s.substr(pos, run - pos));
      pos = run;
      continue;
    }
    const Rune r = DecodeRune(s, pos);
    const char32_t cp = r.code_point;
    if (cp == kReplacementCharacter && r.size == 1) {
      out.append("\\ufffd");
    } else if (cp == U'"' || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == U'\n') {
      out.append("\\n");
    } else if (cp == U'\r') {
      out.append("\\r");
    } else if (cp == U'\t') {
      out.append("\\t");
    } else if (cp == U'\b') {
      out.append("\\b");
    } else if (cp == U'\f') {
      out.append("\\f");
    } else if (cp < 0x20 || cp == U'<' || cp == U'>' || cp == U'&' || cp == U'\u2028' || cp == U'\u2029') {
      AppendUnicodeEscape(out, cp);
    } else {
      // Well-formed non-ASCII text is copied unchanged, and so are DEL (0x7f) and a genuine
      // U+FFFD.
      out.append(s.substr(pos, r.size));
    }
    pos += r.size;
  }
  out.push_back('"');
}

namespace {

template <class T>
void AppendChars(std::string& out, T number) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), number);
  out.append(buf.data(), res.ptr);
}

void AppendDouble(std::string& out, double d) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  const double magnitude = std::fabs(d);
  // Zero is excluded by name, as it would otherwise pass the < 1e-6 test and be written with an
  // exponent.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    // A negative exponent is written without its leading zero: 1e-7, not 1e-07.
    const std::size_t e = text.find("e-0");
    // A length of 4 from 'e' means one digit follows the zero. In "1e-07" e is 1 and 5 - 1 is 4,
    // so "1e-" and "7" are appended. "1e-10" holds no "e-0" and stays whole, as does the plus sign
    // in "1e+21".
    if (e != std::string_view::npos && text.size() - e == 4) {
      out.append(text.substr(0, e + 2)).push_back(text.back());
    } else {
      out.append(text);
    }
    return;
  }
  // The range check above keeps this within the buffer: at most 21 digits stand before the point,
  // whereas 1e300 in fixed form would need 301.
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed);
  out.append(buf.data(), res.ptr);
}

// Recurses once per level of nesting, so stack use grows with the depth of the value.
void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("null");
      break;
    case boost::json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      break;
    case boost::json::kind::int64:
      AppendChars(out, value.get_int64());
      break;
    case boost::json::kind::uint64:
      AppendChars(out, value.get_uint64());
      break;
    case boost::json::kind::double_:
      AppendDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      AppendString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        // The comma goes before every element but the first, so an empty array comes out as "[]".
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, element);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, member.key());
        out.push_back(':');
        AppendValue(out, member.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string Encode(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  out.push_back('\n');
  return out;
}

std::string EncodeError(std::string_view message) {
  boost::json::object body;
  body["error"] = message;
  return Encode(body);
}

}  // namespace quenara::platform::json
