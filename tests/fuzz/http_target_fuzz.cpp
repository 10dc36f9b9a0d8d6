// The request-target of a request line, and the escaping of paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/http/url.hpp"

namespace http = quenara::platform::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Escaping is undone by unescaping, whatever the bytes.
  const std::string escaped = http::EscapePath(input);
  auto unescaped = http::Unescape(escaped);
  FUZZ_CHECK(unescaped && *unescaped == input);
  FUZZ_CHECK(http::EscapePath(*unescaped) == escaped);

  auto target = http::ParseTarget(input);
  if (!target) return 0;
  if (input == "*") {
    FUZZ_CHECK(target->path == "*" && target->raw_path.empty());
    return 0;
  }
  // The escaped path, kept or the default one, decodes to the path, and it
  // is kept exactly when it differs from the default.
  const std::string& raw = target->raw_path.empty() ? http::EscapePath(target->path) : target->raw_path;
  auto decoded = http::Unescape(raw);
  FUZZ_CHECK(decoded && *decoded == target->path);
  if (!target->raw_path.empty()) FUZZ_CHECK(target->raw_path != http::EscapePath(target->path));
  FUZZ_CHECK(target->host.find_first_of("/?") == std::string::npos);
  FUZZ_CHECK(target->raw_path.find('?') == std::string::npos);
  // The query is the text after the first '?', as sent.
  if (const auto q = input.find('?'); q != std::string_view::npos) {
    FUZZ_CHECK(target->raw_query == input.substr(q + 1));
  } else {
    FUZZ_CHECK(target->raw_query.empty());
  }
  return 0;
}
