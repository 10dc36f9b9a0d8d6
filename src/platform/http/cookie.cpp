/*
 * Finds one cookie in a request by walking its Cookie fields in order, cutting each at semicolons
 * and returning an owned copy of the first acceptable value.
 */
#include "platform/http/cookie.hpp"

namespace quenara::platform::http {

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Cookie-value characters: printable ASCII without blank, '"', ',', ';' and '\'.
bool ValidCookieValue(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> CookieValue(const Request& req, std::string_view name) {
  // A request without header fields counts as one without cookies.
  if (req.fields == nullptr) return std::nullopt;
  auto range = req.fields->equal_range(boost::beast::http::field::cookie);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view line = it->value();
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = TrimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      auto eq = part.find('=');
      // Names match exactly, case included. The first '=' ends the name, so "a=b=c" has the value
      // "b=c".
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // The size check keeps a lone quote from being taken as a pair; it then fails validation.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // A bad value does not end the search: in `sid=x y; sid=ok` the second one is returned.
      if (!ValidCookieValue(value)) continue;
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace quenara::platform::http
