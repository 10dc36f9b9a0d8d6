/*
 * Keeps one image per upload as a file named by the upload's id, with a row in the kind's table
 * that says it exists. Save writes a temporary file, renames it over the target and then records
 * the row; Load goes the other way, from row to file, and checks type and size again before it
 * returns anything. The kind given at construction selects the table, the size limit and the
 * wording of errors.
 */
#include "gallery/previews.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "db/statement.hpp"
#include "platform/mime/sniff.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/os/os.hpp"
#include "platform/tus/file_system.hpp"

namespace quenara::gallery {

namespace fs = std::filesystem;

namespace {

// Upload ids are made by the server (hexadecimal and dashes); anything else
// never names a file.
bool SafeFileName(std::string_view id) {
  // Neither a dot nor a path separator passes, so an id cannot lead out of the folder, and it
  // cannot equal the name of a temporary, which contains dots. An empty id would name the folder
  // itself.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The name is joined into SQL text, because a table cannot be a bound parameter; it must stay one
// of these fixed literals.
std::string_view Table(ImageKind kind) { return kind == ImageKind::kScreen ? "upload_screens" : "upload_previews"; }
std::string_view SaveContext(ImageKind kind) { return kind == ImageKind::kScreen ? "save screen" : "save preview"; }
std::string_view LoadContext(ImageKind kind) { return kind == ImageKind::kScreen ? "load screen" : "load preview"; }

}  // namespace

std::size_t MaxImageBytes(ImageKind kind) { return kind == ImageKind::kScreen ? kMaxScreenBytes : kMaxPreviewBytes; }

std::string PreviewsDir(std::string_view upload_dir) { return std::string(upload_dir) + "/.previews"; }

std::string ScreensDir(std::string_view upload_dir) { return std::string(upload_dir) + "/.screens"; }

// Compares the whole detected type, so other images such as PNG or GIF are refused too.
std::optional<std::string> PreviewType(std::string_view bytes) {
  std::string type = platform::mime::DetectContentType(bytes);
  if (type == "image/jpeg" || type == "image/webp") return type;
  return std::nullopt;
}

// Folder and kind are not checked against each other. The caller must pair PreviewsDir with
// kPreview and ScreensDir with kScreen, or rows and files of different kinds get mixed.
Previews::Previews(std::shared_ptr<db::Database> db, std::string dir, ImageKind kind)
    : db_(std::move(db)), dir_(std::move(dir)), kind_(kind) {}

Status Previews::Save(std::string_view upload_id, std::string_view bytes) {
  if (!SafeFileName(upload_id)) return MakeError(std::string(SaveContext(kind_)) + ": invalid upload id");
  const fs::path dir = platform::os::PathFromUtf8(dir_);
  using fs::perms;
  if (auto made = platform::os::MakeDirAll(dir, perms::owner_all | perms::group_read | perms::group_exec |
                                                    perms::others_read | perms::others_exec);
      !made) {
    return Wrap(SaveContext(kind_), std::move(made).error());
  }
  const fs::path target = dir / std::string(upload_id);
  // Two uploads of the same preview at once write two temporaries; the
  // last rename wins.
  static std::atomic<std::uint64_t> counter{0};
  fs::path tmp = target;
  // For id "a1-b2" the first save in the process writes "a1-b2.0.tmp" and the next save of any id
  // uses 1. The temporary lies beside its target so that the rename stays within one file system.
  tmp += "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  auto& files = platform::tus::SystemFileSystem();
  Status written = [&]() -> Status {
    auto out = files.OpenAppend(tmp, true);
    if (!out) return out.error();
    std::size_t n = 0;
    return (*out)->Append(bytes, n);
  }();  // closed here: Windows renames no open file
  if (written) written = files.Rename(tmp, target);
  if (!written) {
    (void)files.Remove(tmp);
    return Wrap(SaveContext(kind_), std::move(written).error());
  }
  const std::string upsert = "INSERT INTO " + std::string(Table(kind_)) +
                             " (upload_id, size) VALUES (?, ?) "
                             "ON CONFLICT(upload_id) DO UPDATE SET size = excluded.size, "
                             "updated_at = CURRENT_TIMESTAMP";
  // The row comes after the rename, so a first save never announces an image whose file is not
  // there yet. The writer turn is taken only inside this call, so the file work above does not
  // hold up other writers.
  Status noted = db::RunStatement(*db_, upsert, upload_id, static_cast<std::int64_t>(bytes.size()));
  if (!noted) return Wrap(SaveContext(kind_), std::move(noted).error());
  return Status{};
}

Result<std::optional<PreviewImage>> Previews::Load(std::string_view upload_id) const {
  std::optional<PreviewImage> none;
  auto conn = db_->Acquire();
  if (!conn) return Wrap(LoadContext(kind_), conn.error());
  auto stmt = conn->Prepare("SELECT upload_id FROM " + std::string(Table(kind_)) + " WHERE upload_id = ?");
  if (!stmt) return Wrap(LoadContext(kind_), stmt.error());
  if (auto b = stmt->Bind(upload_id); !b) return Wrap(LoadContext(kind_), std::move(b).error());
  auto row = stmt->Step();
  if (!row) return Wrap(LoadContext(kind_), row.error());
  if (!*row) return none;
  // The file is named from the id stored in the row, not from the caller's text, and is still
  // checked before it becomes part of a path.
  const std::string id = stmt->ColumnText(0);
  if (!SafeFileName(id)) return none;

  auto read = platform::tus::SystemFileSystem().ReadAll(platform::os::PathFromUtf8(dir_) / id);
  if (!read) {
    // A row whose file is gone counts as no image; other read errors are reported.
    if (read.error().code == std::errc::no_such_file_or_directory) return none;
    return Wrap(LoadContext(kind_), read.error());
  }
  PreviewImage image;
  image.bytes = std::move(*read);
  // The type is read from the bytes themselves: they are what is sent.
  auto type = PreviewType(image.bytes);
  // A file of another type or above the kind's limit is treated as absent, whatever the row says.
  if (!type || image.bytes.size() > MaxImageBytes(kind_)) return none;
  image.mime = std::move(*type);
  platform::crypto::Sha256 digest;
  digest.Update(image.bytes);
  // Keeps 32 of the 64 hex digits, that is 128 bits, inside the double quotes that HTTP requires
  // around an entity tag. Being made from the bytes just read, the tag fits them even if a save
  // replaces the file meanwhile.
  image.etag = "\"" + platform::crypto::Hex(digest.Final()).substr(0, 32) + "\"";
  return std::optional<PreviewImage>(std::move(image));
}

}  // namespace quenara::gallery
