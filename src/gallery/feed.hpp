#pragma once

// The slideshow's feed: completed uploads that are approved and not hidden,
// in the order they completed, read from a cursor onwards, and the host's
// hiding, showing and approving of single uploads. Hiding wins over
// approval: an approved upload that is hidden stays out.
//
// A cursor names two points: the last completion the reader has been given
// and the last change of visibility it has seen. The next page holds the
// completions after the first point, the uploads shown again or approved
// since the second one (they come back among the items), and the ids of the
// uploads hidden since the second one, so that a screen drops them at its
// next poll.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "platform/base/result.hpp"

namespace quenara::gallery {

struct Cursor {
  std::int64_t completion = 0;
  std::int64_t change = 0;
};

// "<completion>.<change>", both decimal; nullopt for anything else.
std::optional<Cursor> ParseCursor(std::string_view text);
std::string FormatCursor(const Cursor& cursor);

struct FeedItem {
  std::string id;
  std::string guest_name;
  std::string mime;
  db::Time completed_at;
  bool has_screen = false;  // a screen copy is stored (previews.hpp)
};

struct Feed {
  std::vector<FeedItem> items;
  Cursor next;
  std::vector<std::string> hidden;
};

inline constexpr std::int64_t kMaxFeedLimit = 1000;

// At most `limit` new completions after `after` (everything visible when
// absent), plus every upload shown again and every one hidden since it.
// A cursor ahead of the database (from another database) reads as absent.
// Blocks; errors read "feed: ...".
Result<Feed> ReadFeed(db::Database& database, std::optional<Cursor> after, std::int64_t limit);

// Hides upload `upload_id` from the slideshow, or shows it again. False
// when there is no such upload. Blocks; errors read "set visibility: ...".
Result<bool> SetHidden(db::Database& database, std::string_view upload_id, bool hidden);

// Approves upload `upload_id` (migrations/005_album.sql): it stops waiting,
// and the feed gives it from the next page on as it gives an upload shown
// again, unless it is hidden. Approving an upload that does not wait
// changes nothing. False when there is no such upload. Blocks; errors read
// "approve: ...".
Result<bool> Approve(db::Database& database, std::string_view upload_id);

}  // namespace quenara::gallery
