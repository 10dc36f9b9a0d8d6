/*
 * Decides whether a client's cached copy matches by comparing each comma-separated tag of the
 * header with the current one.
 */
#include "platform/http/etag.hpp"

namespace quenara::platform::http {

bool IfNoneMatchHits(std::string_view header, std::string_view etag) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  // The wildcard counts only as the whole header, not as a list member.
  if (header == "*") return true;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view tag = trim(header.substr(0, comma));
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    // Empty list members are skipped, so an empty `etag` cannot match one.
    if (!tag.empty() && tag == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace quenara::platform::http
