#pragma once

// A coroutine started on its own (co_spawn) has no caller to take an
// exception it ends by: its completion handler reports it instead.

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/base/console.hpp"
#include "platform/base/result.hpp"

namespace quenara {

// The text of a caught exception: what() of a std::exception.
inline std::string ExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A co_spawn completion handler: a coroutine that ends by an exception is
// reported as "<what>: <exception text>", to `report` when given, else as a
// line on standard error. One that returns ends quietly.
inline auto ReportException(std::string what, std::function<void(const Error&)> report = {}) {
  return [what = std::move(what), report = std::move(report)](std::exception_ptr error) {
    if (!error) return;
    Error err = MakeError(what + ": " + ExceptionText(error));
    if (report) {
      report(err);
    } else {
      WriteLine(stderr, err.message);
    }
  };
}

}  // namespace quenara
