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

namespace {

// What one job on the pool found of a guest's request for a file.
enum class Access { kShown, kInvalidToken, kNotShown, kFailed };

// The token's guest, then whether the album shows them upload `id`: asked
// in the same job as the work that follows, since each trip to the pool
// waits behind everything queued there.
Access CheckAccess(Service& service, db::Database& database, const std::string& token, const std::string& id) {
  auto guest = service.GetByToken(token);
  if (!guest) return Access::kInvalidToken;  // a database failure too, as for /me
  auto shows = gallery::AlbumShows(database, guest->ID, id);
  if (!shows) {
    WriteLine(stderr, shows.error().message);
    return Access::kFailed;
  }
  return *shows ? Access::kShown : Access::kNotShown;
}

// Answers a refusal and returns true; false when the file is shown.
bool Refuse(ResponseWriter& w, Access access) {
  switch (access) {
    case Access::kShown:
      return false;
    case Access::kInvalidToken:
      writeError(w, 401, "invalid guest token");
      break;
    case Access::kNotShown:
      // The same answer whether the file does not exist or is not this
      // guest's to see: nobody learns of a file the album does not show them.
      writeError(w, 404, "file not found");
      break;
    case Access::kFailed:
      writeError(w, 500, "query failed");
      break;
  }
  return true;
}

// The X-Guest-Token of a request, or an answer of 401.
std::optional<std::string> TokenOf(const Request& req, ResponseWriter& w) {
  std::string token(req.Header("X-Guest-Token"));
  if (token.empty()) {
    writeError(w, 401, "missing guest token");
    return std::nullopt;
  }
  return token;
}

}  // namespace

net::awaitable<void> Handler::Album(Request& req, ResponseWriter& w) {
  auto token = TokenOf(req, w);
  if (!token) co_return;
  auto after_text = platform::http::QueryValue(req.raw_query, "after");
  std::optional<std::int64_t> after;
  if (after_text && *after_text && !(*after_text)->empty()) after = gallery::ParseAlbumCursor(**after_text);
  // An empty value is the same as none: "?after=&limit=" asks for the
  // first page of the default size.
  const bool bad_cursor = !after_text || (*after_text && !(*after_text)->empty() && !after);
  auto limit_text = platform::http::QueryValue(req.raw_query, "limit");
  std::optional<std::int64_t> limit = gallery::kDefaultAlbumLimit;
  if (!limit_text || (*limit_text && !(*limit_text)->empty())) {
    limit = limit_text ? platform::http::ParseNonNegative(**limit_text) : std::nullopt;
    if (limit && (*limit < 1 || *limit > gallery::kMaxAlbumLimit)) limit.reset();
  }
  std::shared_ptr<Service> service = service_;
  std::shared_ptr<db::Database> database = db_;
  // The token is checked first, as everywhere; the query's values after it.
  auto read = [service, database, token = *token, after, limit, bad_cursor]() -> std::optional<Result<gallery::AlbumPage>> {
    auto guest = service->GetByToken(token);
    if (!guest) return std::nullopt;
    if (bad_cursor || !limit) return Result<gallery::AlbumPage>(gallery::AlbumPage{});
    return gallery::ReadAlbum(*database, guest->ID, after, *limit);
  };
  auto found = co_await platform::blocking::Run(pool_, std::move(read));
  if (!found) {
    writeError(w, 401, "invalid guest token");
    co_return;
  }
  if (bad_cursor) {
    writeError(w, 400, "invalid cursor");
    co_return;
  }
  if (!limit) {
    writeError(w, 400, "limit must be an integer from 1 to " + std::to_string(gallery::kMaxAlbumLimit));
    co_return;
  }
  Result<gallery::AlbumPage>& page = *found;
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
  // The mode tells the guest's screen whose album it shows.
  boost::json::object body{{"items", std::move(items)},
                           {"next", nullptr},
                           {"album", std::string(gallery::AlbumModeName(page->mode))}};
  if (page->next) body["next"] = gallery::FormatAlbumCursor(*page->next);
  writeJSON(w, 200, body);
}

net::awaitable<void> Handler::sendFilePart(Request& req, ResponseWriter& w, FilePart part) {
  auto token = TokenOf(req, w);
  if (!token) co_return;
  std::shared_ptr<Service> service = service_;
  std::shared_ptr<db::Database> database = db_;
  std::string id(req.Param("id"));
  if (part == FilePart::kOriginal) {
    auto check = [service, database, token = *token, id] { return CheckAccess(*service, *database, token, id); };
    const Access access = co_await platform::blocking::Run(pool_, std::move(check));
    if (Refuse(w, access)) co_return;
    co_await admin::SendUpload(req, w, pool_, db_, std::move(id), false);
    co_return;
  }
  std::shared_ptr<gallery::Previews> images = part == FilePart::kScreen ? screens_ : previews_;
  struct Found {
    Access access = Access::kFailed;
    std::optional<gallery::PreviewImage> image;
  };
  auto load = [service, database, images, token = *token, id] {
    Found f;
    f.access = CheckAccess(*service, *database, token, id);
    if (f.access != Access::kShown) return f;
    auto image = images->Load(id);
    if (!image) {
      WriteLine(stderr, image.error().message);
      f.access = Access::kFailed;
      return f;
    }
    f.image = std::move(*image);
    return f;
  };
  Found found = co_await platform::blocking::Run(pool_, std::move(load));
  if (Refuse(w, found.access)) co_return;
  if (!found.image) {
    writeError(w, 404, "file not found");
    co_return;
  }
  admin::AnswerImage(req, w, *found.image);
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
  auto token = TokenOf(req, w);
  if (!token) co_return;
  std::shared_ptr<Service> service = service_;
  std::shared_ptr<db::Database> database = db_;
  auto set = [service, database, token = *token, id = std::string(req.Param("id")), liked] {
    auto guest = service->GetByToken(token);
    if (!guest) return Access::kInvalidToken;
    auto shown = gallery::SetLike(*database, guest->ID, id, liked);
    if (!shown) {
      WriteLine(stderr, shown.error().message);
      return Access::kFailed;
    }
    return *shown ? Access::kShown : Access::kNotShown;
  };
  const Access access = co_await platform::blocking::Run(pool_, std::move(set));
  if (Refuse(w, access)) co_return;
  w.WriteHeader(204);
}

net::awaitable<void> Handler::Export(Request& req, ResponseWriter& w) {
  auto guest = co_await Authenticate(req, w, false);
  if (!guest) co_return;
  co_await admin::AnswerExport(req, w, pool_, db_, guest->ID);
}

}  // namespace quenara::guest
