#pragma once

// The guests of the event: registration under a display name, the guest's
// token and folder, look-ups by token or id, and the count of a guest's
// running uploads. Every answer comes from the database; the service keeps
// nothing else in memory and holds no lock of its own.
//
// Blocking (SQLite, folder creation): call from the worker pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "db/db.hpp"
#include "platform/base/result.hpp"

namespace quenara::guest {

inline constexpr std::size_t kMaxDisplayNameBytes = 128;
inline constexpr std::size_t kMaxFolderBaseBytes = 64;
inline constexpr int kMaxFolderSuffix = 10000;

// Codes that let callers tell the service's own failures apart; the message
// stays the text to show. Database errors keep db::SqliteCategory codes,
// folder errors system codes.
enum class Errc {
  kGuestNotFound = 1,  // "guest not found"
  kRandomSource,       // Register could not draw an id or token: a server fault
};
const std::error_category& ErrorCategory();
std::error_code make_error_code(Errc e);

// One upload of a guest as the guest sees it in its own list.
struct UploadEntry {
  std::string ID;
  std::string Filename;  // the name the phone gave the file
  std::int64_t Size = 0;  // 0 while the length is deferred
  std::string Status;     // uploading, completed or failed
  std::int64_t BytesReceived = 0;
  db::Time CreatedAt;
  std::optional<db::Time> CompletedAt;
  // Of a completed upload: its number in the order of completions, the
  // `upto` of an export that holds it and everything the guest had before.
  std::optional<std::int64_t> CompletionSeq;
};

// One registered guest (table `guests`).
struct Guest {
  std::string ID;           // version-4 UUID, 36 characters
  std::string Token;        // a second, independent UUID: the guest's credential
  std::string DisplayName;  // as typed, without surrounding white space
  std::string FolderName;   // names no other guest's folder on this system
  db::Time CreatedAt;       // UTC
  db::Time LastSeenAt;      // UTC
};

class Service {
 public:
  Service(std::shared_ptr<db::Database> db, std::string guestsDir);

  // Trims the name's Unicode white space and registers a guest under it, with
  // a fresh id and token, a unique folder name (SanitizeFolderName, then
  // "_2" ... "_10000" on clashes) and its folder under the guests directory.
  // A name clashes with a folder already given out when it names that folder
  // on this system (platform::os::SameFileName): on Windows, which ignores
  // case, "cedar" clashes with "Cedar" and becomes "cedar_2".
  // The candidate checks and the insert run in one BEGIN IMMEDIATE
  // transaction, so concurrent registrations of one name get distinct folders.
  // Errors:
  //   "display name is required"             nothing left after trimming
  //   "display name too long"                more than 128 bytes after trimming
  //   "could not assign unique folder name"  all 10,000 candidates taken
  //   "insert guest: ..."                    the insert failed
  //   "create guest dir: ..."                the folder could not be made; the
  //                                          guest row stays committed
  //   the random source's error, code Errc::kRandomSource (a server fault)
  //   other database errors unwrapped (e.g. "database is locked" when the
  //   write lock was not free within the busy timeout)
  Result<Guest> Register(std::string_view displayName);

  // The guest holding `token` / with `id`; "guest not found"
  // (Errc::kGuestNotFound) when there is none, database errors unwrapped.
  Result<Guest> GetByToken(std::string_view token);
  Result<Guest> GetByID(std::string_view id);

  // Sets the guest's last_seen_at to now. An unknown token changes nothing
  // and is no error.
  Status TouchLastSeen(std::string_view token);

  // How many uploads of the guest with this ID (not token) are 'uploading'.
  Result<std::int64_t> ActiveUploadCount(std::string_view guestID);

  // The uploads of the guest with this ID in every status, newest first. A
  // row whose times cannot be read is left out; database errors unwrapped.
  Result<std::vector<UploadEntry>> Uploads(std::string_view guestID);

  // The ID of the upload with this tus ID when it belongs to the guest with
  // this ID; nullopt for another guest's upload or none.
  Result<std::optional<std::string>> OwnUploadID(std::string_view guestID, std::string_view tusID);

 private:
  // The first free folder name among `base`, base_2 ... base_10000, checked
  // inside `tx` against every folder given out.
  Result<std::string> assignFolderName(db::Transaction& tx, std::string_view base);
  Result<Guest> getOne(std::string_view sql, std::string_view key);

  std::shared_ptr<db::Database> db_;
  std::string guestsDir_;
};

// The service shared by the guest endpoints and the upload manager.
// `guestsDir` must already exist; only the guests' own folders are made here.
std::shared_ptr<Service> NewService(std::shared_ptr<db::Database> db, std::string guestsDir);

// The folder of a guest: `folderName` inside `guestsDir`, both UTF-8, each
// through platform::os::PathFromUtf8. On Windows, whose file names are
// UTF-16, bytes that are not valid UTF-8 (the leading bytes of a character
// cut by the 64-byte limit) become U+FFFD; on other systems the bytes are
// used as they are. Use it wherever a guest's folder is built, so that every
// part finds the same folder.
std::filesystem::path GuestFolderPath(std::string_view guestsDir, std::string_view folderName);

// The cleaned base of a folder name, in this order: trim Unicode white space;
// collapse runs of it into one blank; remove \ / : * ? " < > | and U+0000 to
// U+001F; turn blanks into underscores; drop what is not printable (keeps
// Unicode letters, marks, numbers, punctuation and symbols); keep the first
// 64 bytes (which may cut a character, keeping its leading bytes); strip
// leading and trailing dots and underscores; "Guest" when nothing is left.
// Each byte that is not valid UTF-8 counts as U+FFFD and comes out as such.
std::string SanitizeFolderName(std::string_view name);

}  // namespace quenara::guest

template <>
struct std::is_error_code_enum<quenara::guest::Errc> : std::true_type {};
