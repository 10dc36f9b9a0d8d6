/*
 * Answers requests for files held in memory, with a content type chosen by extension. Serve turns
 * the request path into a tree path, looks it up with Tree::Find and hands the match to
 * ServeContent, which sets the headers before it writes status and body. ParseRange reads the
 * Range header; its status and the number of ranges decide between 416, 206 and 200. The tree is
 * only read while serving.
 */
#include "platform/staticfs/file_server.hpp"

#include <array>
#include <utility>

#include "platform/staticfs/range.hpp"

namespace quenara::platform::staticfs {

namespace bhttp = boost::beast::http;

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".mp4", "video/mp4"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot left of the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string_view ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (e.size() == ext.size()) {
      bool same = true;
      for (std::size_t i = 0; i < e.size(); ++i) {
        char c = ext[i];
        // Only the name is lowered, so the table's extensions have to be in lower case; "APP.JS"
        // then finds ".js".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != e[i]) {
          same = false;
          break;
        }
      }
      if (same) return type;
    }
  }
  return {};
}

void ServeContent(const http::Request& req, http::ResponseWriter& w, std::string_view name, std::string_view data) {
  auto type = ContentTypeByExtension(name);
  w.Header().set(bhttp::field::content_type, type.empty() ? "application/octet-stream" : type);
  w.Header().set(bhttp::field::accept_ranges, "bytes");
  const auto size = static_cast<std::uint64_t>(data.size());
  auto range = ParseRange(req.Header("Range"), size);
  switch (range.status) {
    case RangeStatus::kInvalid:
    case RangeStatus::kNoOverlap: {
      w.Header().set(bhttp::field::content_range, "bytes */" + std::to_string(size));
      // Takes back the header set above for the 200 and 206 answers.
      w.Header().erase(bhttp::field::accept_ranges);
      http::TextError(w, 416, range.status == RangeStatus::kInvalid ? "invalid range" : "invalid range: failed to overlap");
      return;
    }
    case RangeStatus::kOk:
      if (range.ranges.size() == 1) {
        const auto& r = range.ranges.front();
        // ParseRange keeps no empty range, so the last position cannot fall below the start.
        // "bytes=0-99" of 1000 bytes gives start 0, length 100 and "bytes 0-99/1000".
        w.Header().set(bhttp::field::content_range, "bytes " + std::to_string(r.start) + "-" +
                                                        std::to_string(r.start + r.length - 1) + "/" +
                                                        std::to_string(size));
        w.WriteHeader(206);
        w.Write(data.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.length)));
        return;
      }
      break;  // several ranges: the whole file
    case RangeStatus::kNone:
      break;
  }
  w.WriteHeader(200);
  w.Write(data);
}

boost::asio::awaitable<void> FileServer::Serve(http::Request& req, http::ResponseWriter& w) const {
  std::string_view path = req.path;
  constexpr std::string_view kIndex = "/index.html";
  // Checked before the lookup, so the redirect does not depend on the file being there.
  // "/index.html?x=1" goes to "./?x=1", which a client resolves to "/?x=1".
  if (path.size() >= kIndex.size() && path.substr(path.size() - kIndex.size()) == kIndex) {
    std::string target = "./";
    if (!req.raw_query.empty()) target += "?" + req.raw_query;
    http::Redirect(w, req.method, target, 301);
    co_return;
  }
  std::string_view name = path;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty()) {
    if (const auto* index = tree_.Find("index.html")) {
      ServeContent(req, w, "index.html", index->data);
      co_return;
    }
    http::NotFound(w);
    co_return;
  }
  // Find refuses unclean names, so a path with ".." or a trailing slash ends in the 404 below, as
  // does a folder.
  if (const auto* file = tree_.Find(name)) {
    ServeContent(req, w, file->path, file->data);
    co_return;
  }
  http::NotFound(w);
}

}  // namespace quenara::platform::staticfs
