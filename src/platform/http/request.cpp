/*
 * Looks up request headers and route parameters, and gathers a streamed body into one string under
 * a size limit.
 */
#include "platform/http/request.hpp"

#include <array>

namespace quenara::platform::http {

std::string_view Request::Header(std::string_view name) const {
  if (fields == nullptr) return {};
  auto it = fields->find(name);
  if (it == fields->end()) return {};
  // The view points into the connection's fields, so it must not outlive them.
  return it->value();
}

bool Request::HasHeader(std::string_view name) const {
  return fields != nullptr && fields->find(name) != fields->end();
}

std::string_view Request::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // The first match wins; an absent parameter and an empty one look the same to the caller.
    if (key == name) return value;
  }
  return {};
}

net::awaitable<std::pair<std::string, std::optional<ReadAllError>>> ReadAll(BodyReader& body,
                                                                             std::size_t limit) {
  std::string out;
  std::array<char, 16 * 1024> chunk{};
  while (true) {
    auto n = co_await body.Read(chunk);
    // A failed read hands back the bytes gathered so far along with the error.
    if (!n) co_return std::pair{std::move(out), std::optional<ReadAllError>{ReadAllError{n.error(), false}}};
    if (*n == 0) break;
    out.append(chunk.data(), *n);
    // Checked after each chunk, so a body of exactly `limit` bytes passes and a larger one is
    // dropped with `too_large` set.
    if (out.size() > limit) {
      co_return std::pair{std::string{},
                          std::optional<ReadAllError>{ReadAllError{MakeError("request body too large"), true}}};
    }
  }
  co_return std::pair{std::move(out), std::optional<ReadAllError>{}};
}

}  // namespace quenara::platform::http
