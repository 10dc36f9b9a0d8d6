// Request bodies: the JSON reader and the two bodies that reach it from
// anyone on the network (guest registration, admin login).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "admin/handlers.hpp"
#include "fuzz/check.hpp"
#include "guest/handlers.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/utf8.hpp"

namespace json = quenara::platform::json;

namespace {

// Strings and keys of a decoded value are well-formed UTF-8.
void CheckUtf8(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      FUZZ_CHECK(json::IsValidUtf8(v.get_string()));
      break;
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) CheckUtf8(e);
      break;
    case boost::json::kind::object:
      for (const auto& m : v.get_object()) {
        FUZZ_CHECK(json::IsValidUtf8(m.key()));
        CheckUtf8(m.value());
      }
      break;
    default:
      break;
  }
}

// A member that FindMember gives is one of the object's own.
void CheckFound(const boost::json::object& o, std::string_view name) {
  const boost::json::value* found = json::FindMember(o, name);
  if (found == nullptr) {
    FUZZ_CHECK(!o.contains(name));
    return;
  }
  bool own = false;
  for (const auto& m : o) own = own || &m.value() == found;
  FUZZ_CHECK(own);
  if (o.contains(name)) FUZZ_CHECK(found == o.if_contains(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  auto value = json::DecodeFirst(body);
  const auto name = quenara::guest::readDisplayName(body);
  const auto password = quenara::admin::readLoginPassword(body);
  if (!value) {
    FUZZ_CHECK(!name && !password);
    return 0;
  }
  CheckUtf8(*value);
  const bool acceptable_shape = value->is_null() || value->is_object();
  if (!acceptable_shape) FUZZ_CHECK(!name && !password);
  if (value->is_object()) {
    const auto& o = value->get_object();
    CheckFound(o, "displayName");
    CheckFound(o, "password");
    // A body whose member is a string gives exactly that string.
    if (const auto* m = json::FindMember(o, "displayName"); m != nullptr && m->is_string()) {
      FUZZ_CHECK(name && *name == std::string_view(m->get_string()));
    }
    if (const auto* m = json::FindMember(o, "password"); m != nullptr && m->is_string()) {
      FUZZ_CHECK(password && *password == std::string_view(m->get_string()));
    }
  }
  return 0;
}
