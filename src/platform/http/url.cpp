/*
 * Splits a request-target into host, path and query, and converts percent escapes both ways.
 * ParseTarget cuts off the host and the query before it decodes, so only the path passes through
 * Unescape there. The query stays raw until QueryValue picks one pair out of it and decodes that
 * value. The functions share no state.
 */
#include "platform/http/url.hpp"

#include <algorithm>
#include <charconv>

namespace quenara::platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '%' and '?' are not kept: a decoded path may hold them as data, and bare they would read as an
// escape or as the start of the query.
bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

bool StartsWithSchemeSeparator(std::string_view t, std::size_t& after) {
  auto pos = t.find("://");
  if (pos == std::string_view::npos || pos == 0) return false;
  for (std::size_t i = 0; i < pos; ++i) {
    char c = t[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  after = pos + 3;
  return true;
}

}  // namespace

Result<std::optional<std::string>> QueryValue(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would keep the same text and
    // loop forever.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Names are compared undecoded, so "a%62=1" is not found as "ab". Without '=', the whole pair
    // is the name.
    if (pair.substr(0, eq) != name) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return value.error();
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>();
}

std::optional<std::int64_t> ParseNonNegative(std::string_view text) {
  // from_chars would accept a leading '-', so the digits are checked first.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, n);
  // Overflow ends here: 9223372036854775808 is all digits but one above the int64 maximum.
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return n;
}

Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) {
      return MakeError("invalid URL escape \"" + std::string(s.substr(i)) + "\"");
    }
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return MakeError("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // A negative char would give a negative index into kHex; unsigned keeps c >> 4 within 0 to 15.
    auto c = static_cast<unsigned char>(ch);
    if (KeepInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<Target> ParseTarget(std::string_view target) {
  Target t;
  if (target == "*") {
    t.path = "*";
    return t;
  }
  std::string_view rest = target;
  std::size_t after = 0;
  if (!rest.empty() && rest.front() != '/') {
    if (!StartsWithSchemeSeparator(rest, after)) return MakeError("invalid request URI");
    rest.remove_prefix(after);
    auto slash = rest.find_first_of("/?");
    t.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    t.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto decoded = Unescape(rest);
  if (!decoded) return decoded.error();
  t.path = std::move(decoded).value();
  // "/a%2Fb" decodes to "/a/b", which escapes to itself, so the original is kept in raw_path.
  // "/a%20b" survives the round trip and leaves raw_path empty.
  if (EscapePath(t.path) != rest) t.raw_path = std::string(rest);
  return t;
}

}  // namespace quenara::platform::http
