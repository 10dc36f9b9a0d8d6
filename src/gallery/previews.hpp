#pragma once

// Previews and screen copies of uploads: JPEG or WebP images that the
// guests' browsers make of their own photos and videos (the server decodes
// no image), kept in one folder per kind beside the uploads, one file per
// upload, and noted in the database so that lists can say which uploads have
// one. Guests write them for their own uploads; the admin screen, the
// slideshow and the guests' album read them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "platform/base/result.hpp"

namespace quenara::gallery {

// A preview is at most 480 px on its longest side; 256 KiB holds one at
// any sensible quality.
inline constexpr std::size_t kMaxPreviewBytes = 256 * 1024;
// A screen copy is at most 1920 px on its longest side and made under
// 1.5 MiB; 2 MiB leaves room for a browser's encoder.
inline constexpr std::size_t kMaxScreenBytes = 2 * 1024 * 1024;

enum class ImageKind {
  kPreview,  // 480 px, table upload_previews, folder .previews
  kScreen,   // 1920 px, table upload_screens, folder .screens
};

// The largest image of a kind that is stored or served.
std::size_t MaxImageBytes(ImageKind kind);

// "image/jpeg" or "image/webp" when the first bytes say so; nullopt for
// anything else.
std::optional<std::string> PreviewType(std::string_view bytes);

// The folder of the previews: upload_dir + "/.previews", UTF-8.
std::string PreviewsDir(std::string_view upload_dir);
// The folder of the screen copies, beside it: upload_dir + "/.screens".
std::string ScreensDir(std::string_view upload_dir);

struct PreviewImage {
  std::string mime;
  std::string bytes;
  // A strong entity tag of the bytes: a replaced preview gets a new one.
  std::string etag;
};

// The images of one kind; the name stays that of the first kind.
class Previews {
 public:
  // `dir`: the folder that holds them, UTF-8 (created when missing).
  Previews(std::shared_ptr<db::Database> db, std::string dir, ImageKind kind = ImageKind::kPreview);

  ImageKind kind() const { return kind_; }

  // Stores `bytes` (at most MaxImageBytes(kind()), checked by the caller) as
  // the image of upload `upload_id` (an id the database
  // gave), replacing any earlier one whole: a reader sees the old or the new
  // image, never a mix. Blocks; errors read "save preview: ...".
  Status Save(std::string_view upload_id, std::string_view bytes);

  // The image of upload `upload_id`, nullopt when it has none. Blocks;
  // errors read "load preview: ...".
  Result<std::optional<PreviewImage>> Load(std::string_view upload_id) const;

 private:
  std::shared_ptr<db::Database> db_;
  std::string dir_;
  ImageKind kind_;
};

}  // namespace quenara::gallery
