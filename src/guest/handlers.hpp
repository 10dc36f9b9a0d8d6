#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/previews.hpp"
#include "guest/service.hpp"
#include "platform/blocking/pool.hpp"
#include "platform/http/handler.hpp"

namespace quenara::guest {

// The guest endpoints: registration, the look-up of one's own record and
// uploads, the previews and screen copies of one's uploads, the album
// (gallery/album.hpp) with its files and likes, and one's own export.
// Every database step runs on the blocking pool.
class Handler {
 public:
  // `previews` and `screens`: the stores of the two image kinds.
  static std::shared_ptr<Handler> NewHandler(std::shared_ptr<Service> service, std::shared_ptr<db::Database> db,
                                             std::shared_ptr<gallery::Previews> previews,
                                             std::shared_ptr<gallery::Previews> screens,
                                             platform::blocking::Pool& pool);

  // POST /api/guest/register: {"displayName": ...} → 201 {token, folderName, displayName}.
  boost::asio::awaitable<void> Register(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/guest/me with X-Guest-Token → 200 {token, folderName, displayName}.
  boost::asio::awaitable<void> Me(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/guest/files with X-Guest-Token → 200 [{id, filename, size, status,
  // bytesReceived, createdAt, completedAt, completionSeq}], the guest's
  // uploads newest first; the last two only once an upload completed.
  boost::asio::awaitable<void> Files(platform::http::Request& req, platform::http::ResponseWriter& w);
  // PUT /api/guest/uploads/{tusId}/preview with X-Guest-Token and a JPEG or
  // WebP image of at most gallery::kMaxPreviewBytes → 204; only for the
  // guest's own upload (404 otherwise); 413 larger, 415 another type.
  boost::asio::awaitable<void> PutPreview(platform::http::Request& req, platform::http::ResponseWriter& w);
  // PUT /api/guest/uploads/{tusId}/screen: the same for a screen copy of at
  // most gallery::kMaxScreenBytes.
  boost::asio::awaitable<void> PutScreen(platform::http::Request& req, platform::http::ResponseWriter& w);

  // GET /api/guest/album?after=&limit= → 200 {"items": [{id, guestName,
  // kind, createdAt, likes, likedByMe, mine}], "next": cursor or null};
  // 404 "album is off"; 400 "invalid cursor", 400 for a limit outside
  // 1 to gallery::kMaxAlbumLimit (default gallery::kDefaultAlbumLimit).
  boost::asio::awaitable<void> Album(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/guest/files/{id}/preview, /screen and /original of a file the
  // album shows this guest; 404 "file not found" for any other, whether it
  // exists or not, and for a missing image.
  boost::asio::awaitable<void> FilePreview(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> FileScreen(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> FileOriginal(platform::http::Request& req, platform::http::ResponseWriter& w);
  // PUT and DELETE /api/guest/files/{id}/like → 204 (again: 204); 404
  // "file not found" as above.
  boost::asio::awaitable<void> Like(platform::http::Request& req, platform::http::ResponseWriter& w);
  boost::asio::awaitable<void> Unlike(platform::http::Request& req, platform::http::ResponseWriter& w);
  // GET /api/guest/export.zip: the guest's own completed files, as the
  // admin's archive of one guest (admin/export.hpp), whatever the album
  // setting.
  boost::asio::awaitable<void> Export(platform::http::Request& req, platform::http::ResponseWriter& w);

  // A registration body is small (names over 128 bytes are refused); a
  // larger body is refused without reading it all.
  static constexpr std::size_t kMaxRegisterBody = 64 * 1024;

 private:
  enum class FilePart { kPreview, kScreen, kOriginal };

  Handler(std::shared_ptr<Service> service, std::shared_ptr<db::Database> db,
          std::shared_ptr<gallery::Previews> previews, std::shared_ptr<gallery::Previews> screens,
          platform::blocking::Pool& pool)
      : service_(std::move(service)),
        db_(std::move(db)),
        previews_(std::move(previews)),
        screens_(std::move(screens)),
        pool_(pool) {}

  // The guest named by the request's X-Guest-Token, or an answer of 401.
  boost::asio::awaitable<std::optional<Guest>> Authenticate(platform::http::Request& req,
                                                            platform::http::ResponseWriter& w, bool touch);
  // Stores an image of the guest's own upload in `images`.
  boost::asio::awaitable<void> putImage(platform::http::Request& req, platform::http::ResponseWriter& w,
                                        std::shared_ptr<gallery::Previews> images);
  boost::asio::awaitable<void> sendFilePart(platform::http::Request& req, platform::http::ResponseWriter& w,
                                            FilePart part);
  boost::asio::awaitable<void> setLike(platform::http::Request& req, platform::http::ResponseWriter& w, bool liked);

  std::shared_ptr<Service> service_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<gallery::Previews> previews_;
  std::shared_ptr<gallery::Previews> screens_;
  platform::blocking::Pool& pool_;
};

// The displayName of a registration body: empty for a missing or null
// member or a null body; nullopt when the body is not acceptable (not JSON,
// neither an object nor null, or a displayName that is not a string).
// Internal; declared for tests.
std::optional<std::string> readDisplayName(std::string_view body);

}  // namespace quenara::guest
