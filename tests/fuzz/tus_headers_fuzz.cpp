// Upload-Offset, Upload-Length and Upload-Concat of a request: the same
// bytes go to each parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/tus/headers.hpp"
#include "platform/tus/store.hpp"

namespace {

using quenara::platform::tus::Concat;
using quenara::platform::tus::ParseConcat;
using quenara::platform::tus::ParseCount;
using quenara::platform::tus::ValidUploadID;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // A count is digits only and reads back as itself, leading zeros aside.
  if (auto count = ParseCount(input)) {
    FUZZ_CHECK(*count >= 0);
    FUZZ_CHECK(input.find_first_not_of("0123456789") == std::string_view::npos);
    std::string_view digits = input.substr(std::min(input.find_first_not_of('0'), input.size() - 1));
    FUZZ_CHECK(std::to_string(*count) == digits);
  }

  // A final upload names at least one part, each a valid upload id that
  // stands in the header; only the exact word "partial" makes a partial one.
  if (auto concat = ParseConcat(input)) {
    switch (concat->kind) {
      case Concat::Kind::kNone:
        FUZZ_CHECK(input.empty());
        FUZZ_CHECK(concat->partial_uploads.empty());
        break;
      case Concat::Kind::kPartial:
        FUZZ_CHECK(input == "partial");
        FUZZ_CHECK(concat->partial_uploads.empty());
        break;
      case Concat::Kind::kFinal:
        FUZZ_CHECK(input.substr(0, 6) == "final;");
        FUZZ_CHECK(!concat->partial_uploads.empty());
        for (const auto& id : concat->partial_uploads) {
          FUZZ_CHECK(ValidUploadID(id));
          FUZZ_CHECK(input.find(id) != std::string_view::npos);
        }
        break;
    }
  }
  return 0;
}
