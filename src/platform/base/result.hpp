#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace quenara {

// An error carried by value. `message` is the full text shown to a person,
// with each layer's context in front ("read config: open x: No such file").
struct Error {
  std::string message;
  std::error_code code{};
};

inline Error MakeError(std::string message, std::error_code code = {}) {
  return Error{std::move(message), code};
}

// The system's text for an error code, starting in lower case so that it
// reads well after a context ("open x: no such file or directory").
inline std::string SystemText(std::error_code code) {
  std::string text = code ? code.message() : std::string("unknown error");
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

inline Error FromErrorCode(std::error_code code) { return Error{SystemText(code), code}; }

// Puts "context: " in front of the error's text, keeping its code.
inline Error Wrap(std::string_view context, Error err) {
  std::string message;
  message.reserve(context.size() + 2 + err.message.size());
  message.append(context).append(": ").append(err.message);
  return Error{std::move(message), err.code};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit on purpose

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)), ok_(false) {}  // NOLINT: implicit on purpose

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { return err_; }
  Error&& error() && { return std::move(err_); }

 private:
  Error err_{};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace quenara
