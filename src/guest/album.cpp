// The album's endpoints of the guest Handler (handlers.hpp).

#include <cstdio>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "admin/export.hpp"
#include "admin/handlers.hpp"
#include "gallery/album.hpp"
#include "guest/handlers.hpp"
#include "middleware/middleware.hpp"
#include "platform/base/console.hpp"
#include "platform/http/url.hpp"

namespace quenara::guest {

namespace net = boost::asio;
using middleware::writeError;
using middleware::writeJSON;
using platform::http::Request;
using platform::http::ResponseWriter;

net::awaitable<void> Handler::Album(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  auto after_text = platform::http::QueryValue(req.raw_query, "after");
  std::optional<std::int64_t> after;
  if (after_text && *after_text && !(*after_text)->empty()) after = gallery::ParseAlbumCursor(**after_text);
  if (!after_text || (*after_text && !(*after_text)->empty() && !after)) {
    writeError(w, 400, "invalid cursor");
    co_return;
  }
  // An empty value is the same as none: "?after=&limit=" asks for the
  // first page of the default size.
  auto limit_text = platform::http::QueryValue(req.raw_query, "limit");
  std::int64_t limit = gallery::kDefaultAlbumLimit;
  if (!limit_text || (*limit_text && !(*limit_text)->empty())) {
    auto n = limit_text ? platform::http::ParseNonNegative(**limit_text) : std::nullopt;
    if (!n || *n < 1 || *n > gallery::kMaxAlbumLimit) {
      writeError(w, 400, "limit must be an integer from 1 to " + std::to_string(gallery::kMaxAlbumLimit));
      co_return;
    }
    limit = *n;
  }
  std::shared_ptr<db::Database> database = db_;
  auto read = [database, guest_id = guest->ID, after, limit] {
    return gallery::ReadAlbum(*database, guest_id, after, limit);
  };
  auto page = co_await platform::blocking::Run(pool_, std::move(read));
  if (!page) {
    WriteLine(stderr, page.error().message);
    writeError(w, 500, "query failed");
    co_return;
  }
  if (page->mode == gallery::AlbumMode::kOff) {
    writeError(w, 404, "album is off");
    co_return;
  }
  boost::json::array items;
  items.reserve(page->items.size());
  for (const gallery::AlbumItem& item : page->items) {
    items.push_back(boost::json::object{{"id", item.id},
                                        {"guestName", item.guest_name},
                                        {"kind", gallery::MediaKindName(item.kind)},
                                        {"createdAt", db::FormatRFC3339(item.created_at)},
                                        {"likes", item.likes},
                                        {"likedByMe", item.liked_by_me},
                                        {"mine", item.mine}});
  }
  boost::json::object body{{"items", std::move(items)}, {"next", nullptr}};
  if (page->next) body["next"] = gallery::FormatAlbumCursor(*page->next);
  writeJSON(w, 200, body);
}

net::awaitable<std::optional<Guest>> Handler::albumFile(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return std::nullopt;
  std::shared_ptr<db::Database> database = db_;
  auto check = [database, guest_id = guest->ID, id = std::string(req.Param("id"))] {
    return gallery::AlbumShows(*database, guest_id, id);
  };
  auto shows = co_await platform::blocking::Run(pool_, std::move(check));
  if (!shows) {
    WriteLine(stderr, shows.error().message);
    writeError(w, 500, "query failed");
    co_return std::nullopt;
  }
  // The same answer whether the file does not exist or is not this guest's
  // to see: nobody learns of a file the album does not show them.
  if (!*shows) {
    writeError(w, 404, "file not found");
    co_return std::nullopt;
  }
  co_return guest;
}

net::awaitable<void> Handler::sendFilePart(Request& req, ResponseWriter& w, FilePart part) {
  auto guest = co_await albumFile(req, w);
  if (!guest) co_return;
  std::string id(req.Param("id"));
  switch (part) {
    case FilePart::kPreview:
      co_await admin::SendImage(req, w, pool_, previews_, std::move(id), "file not found");
      break;
    case FilePart::kScreen:
      co_await admin::SendImage(req, w, pool_, screens_, std::move(id), "file not found");
      break;
    case FilePart::kOriginal:
      co_await admin::SendUpload(req, w, pool_, db_, std::move(id), false);
      break;
  }
}

net::awaitable<void> Handler::FilePreview(Request& req, ResponseWriter& w) {
  co_await sendFilePart(req, w, FilePart::kPreview);
}

net::awaitable<void> Handler::FileScreen(Request& req, ResponseWriter& w) {
  co_await sendFilePart(req, w, FilePart::kScreen);
}

net::awaitable<void> Handler::FileOriginal(Request& req, ResponseWriter& w) {
  co_await sendFilePart(req, w, FilePart::kOriginal);
}

net::awaitable<void> Handler::Like(Request& req, ResponseWriter& w) { co_await setLike(req, w, true); }

net::awaitable<void> Handler::Unlike(Request& req, ResponseWriter& w) { co_await setLike(req, w, false); }

net::awaitable<void> Handler::setLike(Request& req, ResponseWriter& w, bool liked) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  std::shared_ptr<db::Database> database = db_;
  auto set = [database, guest_id = guest->ID, id = std::string(req.Param("id")), liked] {
    return gallery::SetLike(*database, guest_id, id, liked);
  };
  auto shown = co_await platform::blocking::Run(pool_, std::move(set));
  if (!shown) {
    WriteLine(stderr, shown.error().message);
    writeError(w, 500, "query failed");
    co_return;
  }
  if (!*shown) {
    writeError(w, 404, "file not found");
    co_return;
  }
  w.WriteHeader(204);
}

net::awaitable<void> Handler::Export(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  co_await admin::AnswerExport(req, w, pool_, db_, guest->ID);
}

}  // namespace quenara::guest
