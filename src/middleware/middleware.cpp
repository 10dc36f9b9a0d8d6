/*
 * Times a wrapped handler and prints one line for it, and sends JSON replies through the response
 * writer. Both reply functions set the content type before the status and the status before the
 * body, and keep no state between calls.
 */
#include "middleware/middleware.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "middleware/duration.hpp"
#include "platform/base/console.hpp"
#include "platform/json/writer.hpp"

namespace quenara::middleware {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;

Handler Logging(Handler next) {
  return [next = std::move(next)](Request& req, ResponseWriter& w) -> net::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    // An exception from the handler leaves the coroutine here, so such a request gets no log line.
    co_await next(req, w);
    auto elapsed = std::chrono::steady_clock::now() - start;
    constexpr std::string_view kUploads = "/api/uploads";
    // A plain prefix test on the path: "/api/uploads", "/api/uploads/7" and "/api/uploads-old" all
    // match and stay out of the log.
    if (req.path.size() >= kUploads.size() && std::string_view(req.path).substr(0, kUploads.size()) == kUploads) {
      co_return;
    }
    std::string line;
    line.reserve(req.method.size() + req.path.size() + 24);
    line.append(req.method).append(" ").append(req.path).append(" ");
    line.append(FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
    WriteLine(stdout, line);
  };
}

void writeError(ResponseWriter& w, unsigned status, std::string_view message) {
  w.Header().set(bhttp::field::content_type, "application/json");
  w.WriteHeader(status);
  w.Write(platform::json::EncodeError(message));
}

void writeJSON(ResponseWriter& w, unsigned status, const boost::json::value& value) {
  w.Header().set(bhttp::field::content_type, "application/json");
  w.WriteHeader(status);
  w.Write(platform::json::Encode(value));
}

}  // namespace quenara::middleware
