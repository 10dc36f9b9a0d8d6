#include "platform/json/reader.hpp"

#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>

#include <string>
#include <system_error>

#include "platform/json/utf8.hpp"

namespace quenara::platform::json {
namespace {

// The parser keeps invalid UTF-8 as it is; here it becomes U+FFFD.
void ReplaceInvalidUtf8(boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: {
      boost::json::string& s = value.get_string();
      if (!IsValidUtf8(s)) s = ToValidUtf8(s);
      break;
    }
    case boost::json::kind::array:
      for (auto& element : value.get_array()) ReplaceInvalidUtf8(element);
      break;
    case boost::json::kind::object: {
      boost::json::object& object = value.get_object();
      bool keys_valid = true;
      for (auto& member : object) {
        ReplaceInvalidUtf8(member.value());
        keys_valid = keys_valid && IsValidUtf8(member.key());
      }
      if (!keys_valid) {
        // Keys cannot change in place: rebuild the object in the same order.
        boost::json::object rebuilt(object.storage());
        rebuilt.reserve(object.size());
        for (auto& member : object) {
          rebuilt.insert_or_assign(ToValidUtf8(member.key()), std::move(member.value()));
        }
        object = std::move(rebuilt);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

Result<boost::json::value> DecodeFirst(std::string_view body) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  // write_some stops at the end of the first complete value; a number at the
  // very end of the body is only known to be complete after finish().
  parser.write_some(body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return MakeError(ec.message(), ec);
  if (!parser.done()) return MakeError("unexpected end of JSON input");
  boost::json::value value = parser.release();
  ReplaceInvalidUtf8(value);
  return value;
}

const boost::json::value* FindMember(const boost::json::object& object, std::string_view name) {
  if (const auto* exact = object.if_contains(name)) return exact;
  const boost::json::value* folded = nullptr;
  for (const auto& member : object) {
    if (EqualFold(member.key(), name)) folded = &member.value();
  }
  return folded;
}

std::optional<std::string> StringField(std::string_view body, std::string_view name) {
  auto value = DecodeFirst(body);
  if (!value) return std::nullopt;
  if (value->is_null()) return std::string();
  if (!value->is_object()) return std::nullopt;
  const auto* member = FindMember(value->as_object(), name);
  if (member == nullptr || member->is_null()) return std::string();
  if (!member->is_string()) return std::nullopt;
  return std::string(member->as_string());
}

}  // namespace quenara::platform::json
