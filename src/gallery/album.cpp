#include "gallery/album.hpp"

#include <limits>

#include "platform/http/url.hpp"

namespace quenara::gallery {

namespace {

// ?1 is the guest's id throughout.
constexpr std::string_view kMedia = "(substr(u.mime, 1, 6) = 'image/' OR substr(u.mime, 1, 6) = 'video/')";

// What another guest's file needs to be shown: approved and not hidden.
constexpr std::string_view kSharedWithOthers =
    "NOT EXISTS (SELECT 1 FROM upload_pending p WHERE p.upload_id = u.id) "
    "AND NOT EXISTS (SELECT 1 FROM upload_visibility v WHERE v.upload_id = u.id AND v.hidden = 1)";

constexpr std::string_view kItemColumns =
    "SELECT u.id, g.display_name, u.mime, u.created_at, c.seq, "
    "(SELECT COUNT(*) FROM upload_likes l WHERE l.upload_id = u.id), "
    "EXISTS (SELECT 1 FROM upload_likes l WHERE l.upload_id = u.id AND l.guest_id = ?1), "
    "u.guest_id = ?1 ";

// The joins are written in the order they are to run (CROSS JOIN keeps it):
// one guest's uploads through their index, or every completion backwards
// from the cursor, stopping once a page is full.
const std::string kOwnPage = std::string(kItemColumns) +
                             "FROM uploads u CROSS JOIN upload_completions c ON c.upload_id = u.id "
                             "JOIN guests g ON g.id = u.guest_id "
                             "WHERE u.guest_id = ?1 AND c.seq < ?2 AND u.status = 'completed' AND " +
                             std::string(kMedia) + " ORDER BY c.seq DESC LIMIT ?3";

const std::string kAllPage = std::string(kItemColumns) +
                             "FROM upload_completions c CROSS JOIN uploads u ON u.id = c.upload_id "
                             "JOIN guests g ON g.id = u.guest_id "
                             "WHERE c.seq < ?2 AND u.status = 'completed' AND " +
                             std::string(kMedia) + " AND (u.guest_id = ?1 OR (" + std::string(kSharedWithOthers) +
                             ")) ORDER BY c.seq DESC LIMIT ?3";

// The same rule for one upload (?2), with the mode read from the settings
// in the same statement; a missing or unknown value is "off", as
// ReadSettings reads it.
const std::string kShows =
    "SELECT 1 FROM uploads u WHERE u.id = ?2 AND u.status = 'completed' AND " + std::string(kMedia) +
    " AND ((u.guest_id = ?1 AND (SELECT value FROM settings WHERE name = 'album') IN ('own', 'all')) "
    "OR ((SELECT value FROM settings WHERE name = 'album') = 'all' AND " +
    std::string(kSharedWithOthers) + "))";

// `db` is a Connection or a Transaction.
template <class Db>
Result<bool> Shows(Db& db, std::string_view guest_id, std::string_view upload_id) {
  auto stmt = db.Prepare(kShows);
  if (!stmt) return stmt.error();
  if (auto b = stmt->Bind(guest_id, upload_id); !b) return std::move(b).error();
  return stmt->Step();
}

}  // namespace

std::optional<std::int64_t> ParseAlbumCursor(std::string_view text) {
  auto n = platform::http::ParseNonNegative(text);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

std::string FormatAlbumCursor(std::int64_t completion) { return std::to_string(completion); }

std::string_view MediaKindName(MediaKind kind) { return kind == MediaKind::kVideo ? "video" : "photo"; }

Result<AlbumPage> ReadAlbum(db::Database& database, std::string_view guest_id, std::optional<std::int64_t> before,
                            std::int64_t limit) {
  auto conn = database.Acquire();
  if (!conn) return Wrap("album", conn.error());
  // One snapshot for the settings and the page.
  if (auto st = conn->Exec("BEGIN"); !st) return Wrap("album", std::move(st).error());
  auto settings = ReadSettings(*conn);
  if (!settings) return Wrap("album", settings.error());
  AlbumPage page;
  page.mode = settings->album;
  if (page.mode == AlbumMode::kOff) return page;

  auto stmt = conn->Prepare(page.mode == AlbumMode::kOwn ? kOwnPage : kAllPage);
  if (!stmt) return Wrap("album", stmt.error());
  // One more than asked for tells whether a next page exists.
  if (auto b = stmt->Bind(guest_id, before.value_or(std::numeric_limits<std::int64_t>::max()), limit + 1); !b) {
    return Wrap("album", std::move(b).error());
  }
  std::int64_t last = 0;
  while (true) {
    auto row = stmt->Step();
    if (!row) return Wrap("album", row.error());
    if (!*row) break;
    if (static_cast<std::int64_t>(page.items.size()) == limit) {
      page.next = last;
      break;
    }
    last = stmt->ColumnInt64(4);
    auto created = stmt->ColumnTime(3);
    if (!created) continue;  // a record without its time is left out
    AlbumItem item;
    item.id = stmt->ColumnText(0);
    item.guest_name = stmt->ColumnText(1);
    item.kind = stmt->ColumnText(2).starts_with("video/") ? MediaKind::kVideo : MediaKind::kPhoto;
    item.created_at = *created;
    item.likes = stmt->ColumnInt64(5);
    item.liked_by_me = stmt->ColumnInt64(6) != 0;
    item.mine = stmt->ColumnInt64(7) != 0;
    page.items.push_back(std::move(item));
  }
  (void)conn->Exec("COMMIT");
  return page;
}

Result<bool> AlbumShows(db::Database& database, std::string_view guest_id, std::string_view upload_id) {
  auto conn = database.Acquire();
  if (!conn) return Wrap("album", conn.error());
  auto shows = Shows(*conn, guest_id, upload_id);
  if (!shows) return Wrap("album", shows.error());
  return *shows;
}

Result<bool> SetLike(db::Database& database, std::string_view guest_id, std::string_view upload_id, bool liked) {
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return Wrap("like", conn.error());
  auto tx = conn->BeginImmediate();
  if (!tx) return Wrap("like", tx.error());
  auto shows = Shows(*tx, guest_id, upload_id);
  if (!shows) return Wrap("like", shows.error());
  if (!*shows) return false;
  auto stmt = tx->Prepare(liked ? "INSERT OR IGNORE INTO upload_likes (upload_id, guest_id) VALUES (?, ?)"
                                : "DELETE FROM upload_likes WHERE upload_id = ? AND guest_id = ?");
  if (!stmt) return Wrap("like", stmt.error());
  if (auto b = stmt->Bind(upload_id, guest_id); !b) return Wrap("like", std::move(b).error());
  if (auto done = stmt->Step(); !done) return Wrap("like", done.error());
  if (auto st = tx->Commit(); !st) return Wrap("like", std::move(st).error());
  return true;
}

}  // namespace quenara::gallery
