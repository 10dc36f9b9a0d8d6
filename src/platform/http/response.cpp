/*
 * Builds common answers on top of the ResponseWriter interface: plain replies, text errors and
 * redirects. Each sets its header fields first, then the status, then the body. As the first
 * status wins, they suit an answer that has not been started.
 */
#include "platform/http/response.hpp"

#include <boost/beast/http/status.hpp>

namespace quenara::platform::http {

void Reply(ResponseWriter& w, unsigned status, std::string_view content_type, std::string_view body) {
  if (!content_type.empty()) w.Header().set(bhttp::field::content_type, content_type);
  w.WriteHeader(status);
  w.Write(body);
}

void TextError(ResponseWriter& w, unsigned status, std::string_view text) {
  w.Header().set(bhttp::field::content_type, "text/plain; charset=utf-8");
  w.Header().set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

void NotFound(ResponseWriter& w) { TextError(w, 404, "404 page not found"); }

net::awaitable<Status> ResponseWriter::SendDirect(std::uint64_t, DirectSender) {
  // The default for writers without a plain socket; this error code tells the caller to fall back
  // to WriteChunk.
  co_return MakeError("http: no socket to send to directly", std::make_error_code(std::errc::not_supported));
}

namespace {
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each character is looked at once, so the '&' of an inserted entity is not escaped again.
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}
}  // namespace

void Redirect(ResponseWriter& w, std::string_view method, std::string_view location, unsigned status) {
  w.Header().set(bhttp::field::location, location);
  bool get_or_head = method == "GET" || method == "HEAD";
  // A content type the handler has already chosen is kept.
  if (get_or_head && w.Header().find(bhttp::field::content_type) == w.Header().end()) {
    w.Header().set(bhttp::field::content_type, "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (method == "GET") {
    // For "/x" with status 302 the body is `<a href="/x">Found</a>.` and a blank line.
    std::string body = "<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
    w.Write(body);
  }
}

std::string_view StatusText(unsigned status) {
  return bhttp::obsolete_reason(static_cast<bhttp::status>(status));
}

}  // namespace quenara::platform::http
