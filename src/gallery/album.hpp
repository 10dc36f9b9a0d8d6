#pragma once

// The guests' album: the photos and videos that the host's settings let a
// guest see, newest first, with their likes.
//
// What the album shows guest G (settings.hpp):
//  - "off": nothing;
//  - "own": G's own completed photos and videos, also hidden or waiting ones;
//  - "all": those, and every other guest's completed photos and videos that
//    are approved and not hidden.
// Other file types never appear. Whatever a guest may fetch of a file (its
// preview, screen copy, original, like) follows the same rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "gallery/settings.hpp"
#include "platform/base/result.hpp"

namespace quenara::gallery {

inline constexpr std::int64_t kDefaultAlbumLimit = 60;
inline constexpr std::int64_t kMaxAlbumLimit = 200;

// A page's cursor names the completion number of its last item; the next
// page holds the items below it. Clients keep it as opaque text. nullopt
// for anything but a positive decimal integer without sign or blanks.
std::optional<std::int64_t> ParseAlbumCursor(std::string_view text);
std::string FormatAlbumCursor(std::int64_t completion);

enum class MediaKind { kPhoto, kVideo };
std::string_view MediaKindName(MediaKind kind);  // "photo" or "video"

struct AlbumItem {
  std::string id;
  std::string guest_name;
  MediaKind kind = MediaKind::kPhoto;
  db::Time created_at;
  std::int64_t likes = 0;
  bool liked_by_me = false;
  bool mine = false;
};

struct AlbumPage {
  AlbumMode mode = AlbumMode::kOff;  // kOff: no items
  std::vector<AlbumItem> items;
  std::optional<std::int64_t> next;  // the cursor of the next page, when there is one
};

// At most `limit` items that the album shows guest `guest_id`, newest
// (latest completed) first, below the cursor `before` (from the top when
// absent). Blocks; errors read "album: ...".
Result<AlbumPage> ReadAlbum(db::Database& database, std::string_view guest_id, std::optional<std::int64_t> before,
                            std::int64_t limit);

// Whether the album shows upload `upload_id` to guest `guest_id` now.
// Blocks; errors read "album: ...".
Result<bool> AlbumShows(db::Database& database, std::string_view guest_id, std::string_view upload_id);

// Guest `guest_id` likes upload `upload_id` (or no longer does); doing it
// twice changes nothing. False, and nothing stored, when the album does not
// show that upload to that guest. Blocks; errors read "like: ...".
Result<bool> SetLike(db::Database& database, std::string_view guest_id, std::string_view upload_id, bool liked);

}  // namespace quenara::gallery
