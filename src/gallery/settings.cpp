/*
 * Converts the host's settings between three forms: the Settings struct, the JSON object exchanged
 * with clients and the name/value rows of the settings table. Incoming JSON is judged strictly and
 * refused as a whole, while stored rows are read leniently, with an unknown album mode falling
 * back to "off". AlbumModeName supplies the mode's text for both JSON and rows, and ParseAlbumMode
 * reads it back by comparing against the same names.
 */
#include "gallery/settings.hpp"

#include <array>

#include "platform/json/reader.hpp"
#include "platform/json/utf8.hpp"

namespace quenara::gallery {

namespace {

constexpr std::string_view kAlbum = "album";
constexpr std::string_view kApproveFirst = "approveFirst";

// The stored names and values.
constexpr std::string_view kAlbumRow = "album";
// Differs from the JSON name "approveFirst". Rows already stored carry this spelling, so a changed
// constant would no longer find them.
constexpr std::string_view kApproveFirstRow = "approve_first";

}  // namespace

// The switch has no default, so a compiler can warn when a new mode is not handled. A value
// outside the enum ends up as "off", the mode that shows nothing.
std::string_view AlbumModeName(AlbumMode mode) {
  switch (mode) {
    case AlbumMode::kOwn:
      return "own";
    case AlbumMode::kAll:
      return "all";
    case AlbumMode::kOff:
      break;
  }
  return "off";
}

// Matches exactly, so "Own" is refused. A new mode must be added to this list as well, or its name
// is written but never read back.
std::optional<AlbumMode> ParseAlbumMode(std::string_view name) {
  for (AlbumMode mode : {AlbumMode::kOff, AlbumMode::kOwn, AlbumMode::kAll}) {
    if (name == AlbumModeName(mode)) return mode;
  }
  return std::nullopt;
}

boost::json::object SettingsJSON(const Settings& settings) {
  boost::json::object o;
  o["album"] = AlbumModeName(settings.album);
  o["approveFirst"] = settings.approve_first;
  return o;
}

std::optional<Settings> ParseSettings(std::string_view body) {
  auto value = platform::json::DecodeFirst(body);
  if (!value || !value->is_object()) return std::nullopt;
  const boost::json::object& object = value->as_object();
  // Every member must name a setting, and each setting must be named by
  // exactly one member: "album" beside "Album" is refused, not guessed.
  std::array<int, 2> seen{0, 0};
  // Names are compared without regard to case, so {"Album": "own", "approveFirst": true} counts 1
  // and 1 and passes, while "album" beside "Album" counts 2 and 0 and fails. With both counts at
  // 1, the lookups below have a single candidate each.
  for (const auto& member : object) {
    if (platform::json::EqualFold(member.key(), kAlbum)) {
      ++seen[0];
    } else if (platform::json::EqualFold(member.key(), kApproveFirst)) {
      ++seen[1];
    } else {
      return std::nullopt;
    }
  }
  if (seen[0] != 1 || seen[1] != 1) return std::nullopt;
  const boost::json::value* album = platform::json::FindMember(object, kAlbum);
  const boost::json::value* approve = platform::json::FindMember(object, kApproveFirst);
  // There is no conversion between types: 1 or "true" for approveFirst is refused, since only a
  // JSON boolean counts.
  if (album == nullptr || !album->is_string() || approve == nullptr || !approve->is_bool()) return std::nullopt;
  const boost::json::string& name = album->as_string();
  auto mode = ParseAlbumMode(std::string_view(name.data(), name.size()));
  if (!mode) return std::nullopt;
  return Settings{*mode, approve->as_bool()};
}

// Runs on the caller's connection, so that ReadAlbum can read the settings in the same snapshot as
// its page. A setting without a row keeps the struct's default, and rows with other names are
// skipped.
Result<Settings> ReadSettings(db::Connection& conn) {
  Settings settings;
  auto stmt = conn.Prepare("SELECT name, value FROM settings");
  if (!stmt) return Wrap("read settings", stmt.error());
  while (true) {
    auto row = stmt->Step();
    if (!row) return Wrap("read settings", row.error());
    if (!*row) return settings;
    const std::string name = stmt->ColumnText(0);
    const std::string value = stmt->ColumnText(1);
    if (name == kAlbumRow) {
      settings.album = ParseAlbumMode(value).value_or(AlbumMode::kOff);
    } else if (name == kApproveFirstRow) {
      // Only the exact text "1" turns it on; "true" reads as off.
      settings.approve_first = value == "1";
    }
  }
}

Result<Settings> ReadSettings(db::Database& database) {
  auto conn = database.Acquire();
  if (!conn) return Wrap("read settings", conn.error());
  return ReadSettings(*conn);
}

// Both rows go into one transaction, so a reader never sees the new album mode beside the old
// approval setting.
Status WriteSettings(db::Database& database, const Settings& settings) {
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return Wrap("write settings", conn.error());
  auto tx = conn->BeginImmediate();
  if (!tx) return Wrap("write settings", tx.error());
  auto stmt = tx->Prepare(
      "INSERT INTO settings (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  if (!stmt) return Wrap("write settings", stmt.error());
  const std::array<std::pair<std::string_view, std::string_view>, 2> rows = {{
      {kAlbumRow, AlbumModeName(settings.album)},
      {kApproveFirstRow, settings.approve_first ? "1" : "0"},
  }};
  for (const auto& [name, value] : rows) {
    if (auto b = stmt->Bind(name, value); !b) return Wrap("write settings", std::move(b).error());
    if (auto done = stmt->Step(); !done) return Wrap("write settings", done.error());
    // SQLite refuses new bindings on a statement that has been stepped but not reset, so the
    // second row depends on this.
    if (auto reset = stmt->Reset(); !reset) return Wrap("write settings", std::move(reset).error());
  }
  if (auto st = tx->Commit(); !st) return Wrap("write settings", std::move(st).error());
  return Status{};
}

}  // namespace quenara::gallery
