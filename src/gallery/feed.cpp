/*
 * Serves the slideshow's pages and changes which uploads they contain. ReadFeed turns a cursor
 * into two bounds, one on upload_completions.seq for new items and one on upload_visibility.seq
 * for changes, and hands back the cursor for the next poll. SetHidden and Approve are the writers:
 * they give an upload a fresh number in upload_visibility, and that number is how a reader already
 * past the upload learns of it. Both do so under the writer turn in an immediate transaction, so
 * two changes cannot take the same number.
 */
#include "gallery/feed.hpp"

#include "platform/http/url.hpp"

namespace quenara::gallery {

namespace {

// ReadItems reads these columns by position (3 is the completion time, 4 the completion number, 5
// the screen flag), so a change of order here must be made there too. Both item queries append
// their own joins and WHERE to this text, which is why it ends in a space.
constexpr std::string_view kItemColumns =
    "SELECT u.id, g.display_name, COALESCE(u.mime, ''), u.completed_at, c.seq, "
    "EXISTS (SELECT 1 FROM upload_screens s WHERE s.upload_id = u.id) "
    "FROM upload_completions c JOIN uploads u ON u.id = c.upload_id JOIN guests g ON g.id = u.guest_id ";

// Uploads waiting for the host's approval are left out of every page.
constexpr std::string_view kApproved = " AND NOT EXISTS (SELECT 1 FROM upload_pending p WHERE p.upload_id = u.id) ";

// Completions after a point, approved and not hidden, in completion order.
const std::string kNewItems = std::string(kItemColumns) +
                              "LEFT JOIN upload_visibility v ON v.upload_id = u.id "
                              "WHERE c.seq > ? AND u.status = 'completed' AND COALESCE(v.hidden, 0) = 0" +
                              std::string(kApproved) + "ORDER BY c.seq LIMIT ?";

// Uploads up to the completion point that were shown again, or approved,
// after the change point (both move an upload's change number).
const std::string kShownAgain = std::string(kItemColumns) +
                                "JOIN upload_visibility v ON v.upload_id = u.id "
                                "WHERE v.seq > ? AND v.hidden = 0 AND c.seq <= ? AND u.status = 'completed'" +
                                std::string(kApproved) + "ORDER BY c.seq";

// Not bounded by the completion point, so the list can name an upload that the reader was never
// given. The table keeps one row per upload, so one that was hidden and shown again between two
// polls appears only in its latest state.
constexpr std::string_view kHiddenSince =
    "SELECT upload_id FROM upload_visibility WHERE seq > ? AND hidden = 1 ORDER BY seq";

// Reads the first column of the first row and gives 0 when there is no row. The MAX queries below
// also coalesce to 0, so an empty table counts as point 0, which matches a default Cursor.
Result<std::int64_t> Scalar(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return stmt.error();
  auto row = stmt->Step();
  if (!row) return row.error();
  return *row ? stmt->ColumnInt64(0) : 0;
}

// Appends the rows of an item query; the last completion number read goes
// to `last`.
template <class... Args>
Status ReadItems(db::Connection& conn, std::string_view sql, std::vector<FeedItem>& out, std::int64_t& last,
                 const Args&... args) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return stmt.error();
  if (auto b = stmt->Bind(args...); !b) return b;
  while (true) {
    auto row = stmt->Step();
    if (!row) return row.error();
    if (!*row) return Status{};
    auto completed = stmt->ColumnTime(3);
    if (!completed) continue;  // a record without its time is left out
    out.push_back(
        FeedItem{stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2), *completed, stmt->ColumnInt64(5) != 0});
    // Both item queries sort by c.seq, so the final value is the highest one appended. When
    // nothing is appended the caller's value stays, and the cursor does not move.
    last = stmt->ColumnInt64(4);
  }
}

}  // namespace

// Splits at the first dot: "12.5" gives completion 12 and change 5. In "12.5.1" the second part is
// "5.1", which is no number, so the whole text is refused, as is a text with either side empty.
std::optional<Cursor> ParseCursor(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto completion = platform::http::ParseNonNegative(text.substr(0, dot));
  auto change = platform::http::ParseNonNegative(text.substr(dot + 1));
  if (!completion || !change) return std::nullopt;
  return Cursor{*completion, *change};
}

std::string FormatCursor(const Cursor& cursor) {
  return std::to_string(cursor.completion) + "." + std::to_string(cursor.change);
}

// Traced with cursor 10.4, newest completion 15, newest change 6, limit 3 and nothing held back:
// changes 5 and 6 give the uploads shown again or hidden, then completions 11, 12 and 13 follow,
// and the next cursor is 13.6. The limit binds only the new completions, so the page can hold more
// than 3 items.
Result<Feed> ReadFeed(db::Database& database, std::optional<Cursor> after, std::int64_t limit) {
  auto conn = database.Acquire();
  if (!conn) return Wrap("feed", conn.error());
  // One snapshot for every query, so the cursor matches what was read.
  if (auto st = conn->Exec("BEGIN"); !st) return Wrap("feed", std::move(st).error());
  auto newest_completion = Scalar(*conn, "SELECT COALESCE(MAX(seq), 0) FROM upload_completions");
  if (!newest_completion) return Wrap("feed", newest_completion.error());
  auto newest_change = Scalar(*conn, "SELECT COALESCE(MAX(seq), 0) FROM upload_visibility");
  if (!newest_change) return Wrap("feed", newest_change.error());
  // One point ahead is enough to drop the whole cursor. With newest completion 15, the cursor 20.4
  // would otherwise match no completion until number 21; dropped, the reader starts again from
  // completion 0.
  if (after && (after->completion > *newest_completion || after->change > *newest_change)) after.reset();

  Feed feed;
  feed.next = after.value_or(Cursor{});
  // The change point can jump to the newest number because neither change query has a limit:
  // everything up to it is in this page. The completion point moves only as far as the items read.
  feed.next.change = *newest_change;
  std::int64_t last = feed.next.completion;
  if (after) {
    // Bounded by the old completion point, since a later upload comes through kNewItems below and
    // would otherwise appear twice in one page.
    if (auto st = ReadItems(*conn, kShownAgain, feed.items, last, after->change, after->completion); !st) {
      return Wrap("feed", std::move(st).error());
    }
    // Undoes what ReadItems wrote: an upload shown again may have completion 3 while the reader
    // stands at 10, and going on from 3 would repeat completions 4 to 10.
    last = after->completion;
    auto stmt = conn->Prepare(kHiddenSince);
    if (!stmt) return Wrap("feed", stmt.error());
    if (auto b = stmt->Bind(after->change); !b) return Wrap("feed", std::move(b).error());
    while (true) {
      auto row = stmt->Step();
      if (!row) return Wrap("feed", row.error());
      if (!*row) break;
      feed.hidden.push_back(stmt->ColumnText(0));
    }
  }
  if (auto st = ReadItems(*conn, kNewItems, feed.items, last, feed.next.completion, limit); !st) {
    return Wrap("feed", std::move(st).error());
  }
  // Completions left out as hidden or pending after this point are looked at again by the next
  // poll. Those below it can come back only through a new change number.
  feed.next.completion = last;
  (void)conn->Exec("COMMIT");
  return feed;
}

Result<bool> SetHidden(db::Database& database, std::string_view upload_id, bool hidden) {
  // Declared first, so it is destroyed last: the transaction and the connection are finished with
  // before the turn passes to another writer.
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return Wrap("set visibility", conn.error());
  auto tx = conn->BeginImmediate();
  if (!tx) return Wrap("set visibility", tx.error());
  auto exists = tx->Prepare("SELECT 1 FROM uploads WHERE id = ?");
  if (!exists) return Wrap("set visibility", exists.error());
  if (auto b = exists->Bind(upload_id); !b) return Wrap("set visibility", std::move(b).error());
  auto row = exists->Step();
  if (!row) return Wrap("set visibility", row.error());
  if (!*row) return false;
  // A row is written even if the state stays the same, so each successful call takes a new number.
  // With a highest seq of 7 the upload gets 8, and a reader whose change point is 7 sees it on its
  // next poll.
  auto set = tx->Prepare(
      "INSERT INTO upload_visibility (upload_id, hidden, seq) "
      "VALUES (?, ?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM upload_visibility)) "
      "ON CONFLICT(upload_id) DO UPDATE SET hidden = excluded.hidden, seq = excluded.seq");
  if (!set) return Wrap("set visibility", set.error());
  if (auto b = set->Bind(upload_id, static_cast<std::int64_t>(hidden ? 1 : 0)); !b) {
    return Wrap("set visibility", std::move(b).error());
  }
  if (auto done = set->Step(); !done) return Wrap("set visibility", done.error());
  if (auto st = tx->Commit(); !st) return Wrap("set visibility", std::move(st).error());
  return true;
}

// Works in two steps inside one transaction: it removes the pending row, then moves the change
// number. If only the first were stored, a reader already past the upload's completion number
// would never be given it.
Result<bool> Approve(db::Database& database, std::string_view upload_id) {
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return Wrap("approve", conn.error());
  auto tx = conn->BeginImmediate();
  if (!tx) return Wrap("approve", tx.error());
  {
    auto exists = tx->Prepare("SELECT 1 FROM uploads WHERE id = ?");
    if (!exists) return Wrap("approve", exists.error());
    if (auto b = exists->Bind(upload_id); !b) return Wrap("approve", std::move(b).error());
    auto row = exists->Step();
    if (!row) return Wrap("approve", row.error());
    if (!*row) return false;
  }
  bool was_pending = false;
  {
    // RETURNING yields a row only for a deleted record, so a row here means that the upload was
    // waiting. Without one the change number is left alone, and a repeated approval does not send
    // the upload to the screens again.
    auto drop = tx->Prepare("DELETE FROM upload_pending WHERE upload_id = ? RETURNING upload_id");
    if (!drop) return Wrap("approve", drop.error());
    if (auto b = drop->Bind(upload_id); !b) return Wrap("approve", std::move(b).error());
    while (true) {
      auto row = drop->Step();
      if (!row) return Wrap("approve", row.error());
      if (!*row) break;
      was_pending = true;
    }
  }
  if (was_pending) {
    // The feed gives it as it gives an upload shown again; a hidden one
    // stays hidden and keeps its change number.
    auto shown = tx->Prepare(
        "INSERT INTO upload_visibility (upload_id, hidden, seq) "
        "VALUES (?, 0, (SELECT COALESCE(MAX(seq), 0) + 1 FROM upload_visibility)) "
        "ON CONFLICT(upload_id) DO UPDATE SET seq = excluded.seq WHERE upload_visibility.hidden = 0");
    if (!shown) return Wrap("approve", shown.error());
    if (auto b = shown->Bind(upload_id); !b) return Wrap("approve", std::move(b).error());
    if (auto done = shown->Step(); !done) return Wrap("approve", done.error());
  }
  if (auto st = tx->Commit(); !st) return Wrap("approve", std::move(st).error());
  return true;
}

}  // namespace quenara::gallery
