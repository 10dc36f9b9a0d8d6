#pragma once

// The event settings that the host changes while the server runs (table
// `settings`, migrations/005_album.sql): whether guests see an album and of
// what, and whether new files wait for the host's approval.

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "db/db.hpp"
#include "platform/base/result.hpp"

namespace quenara::gallery {

enum class AlbumMode {
  kOff,  // no album (the default)
  kOwn,  // each guest sees their own photos and videos
  kAll,  // and every other guest's approved, visible ones
};

// "off", "own" or "all".
std::string_view AlbumModeName(AlbumMode mode);
std::optional<AlbumMode> ParseAlbumMode(std::string_view name);

struct Settings {
  AlbumMode album = AlbumMode::kOff;
  // A photo or video that completes while this is on waits for the host's
  // approval before the slideshow or another guest sees it.
  bool approve_first = false;

  bool operator==(const Settings&) const = default;
};

// {"album": "off"|"own"|"all", "approveFirst": bool}, members in this order.
boost::json::object SettingsJSON(const Settings& settings);

// The settings of a PUT body: one JSON object with exactly the members
// `album` (one of the three names) and `approveFirst` (true or false), the
// names matched as every request body's are (an exact match, else without
// regard to letter case), each once. Anything else, an unknown member among
// them, is nullopt. Whatever follows the first JSON value is ignored, as
// for every request body.
std::optional<Settings> ParseSettings(std::string_view body);

// The stored settings; a missing row or a value that is not one of the
// setting's own gives that setting's default. Blocks; errors read
// "read settings: ...".
Result<Settings> ReadSettings(db::Connection& conn);
Result<Settings> ReadSettings(db::Database& database);

// Stores both settings in one transaction. Blocks; errors read
// "write settings: ...".
Status WriteSettings(db::Database& database, const Settings& settings);

}  // namespace quenara::gallery
