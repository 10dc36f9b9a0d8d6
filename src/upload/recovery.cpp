// Start-up pass over what an ended process (a crash, a power cut, a kill)
// left between the upload server and the database. Nothing an admitted guest
// sent may be lost: an upload that reached its last byte is placed even if
// the process ended before its completion ran.

#include <vector>

#include "platform/base/console.hpp"
#include "platform/os/os.hpp"
#include "platform/tus/store.hpp"
#include "upload/manager.hpp"

namespace quenara::upload {

namespace fs = std::filesystem;
using platform::tus::Event;

namespace {

// Ids of the uploads whose information file is in the tus folder.
std::vector<std::string> UploadIDs(const fs::path& dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::os::PathToUtf8(it->path().filename());
    constexpr std::string_view suffix = ".info";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string id = name.substr(0, name.size() - suffix.size());
    if (platform::tus::ValidUploadID(id)) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

void Manager::RemoveInterruptedWrites() {
  const fs::path dir = platform::os::PathFromUtf8(tusDir_);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::os::PathToUtf8(it->path().filename());
    // Half-written information files, and the retired ones the last run
    // kept for reuse.
    constexpr std::string_view suffix = ".info.tmp";
    constexpr std::string_view prefix = "spare-";
    const bool half_written = name.size() > suffix.size() &&
                              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                              platform::tus::ValidUploadID(name.substr(0, name.size() - suffix.size()));
    const bool spare = name.rfind(prefix, 0) == 0 && platform::tus::ValidUploadID(name.substr(prefix.size()));
    if (!half_written && !spare) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
}

Status Manager::RecoverInterrupted() {
  auto fail = [](const std::string& id, const Error& err) {
    WriteLine(stderr, "upload recovery error for " + id + ": " + err.message);
  };

  platform::tus::FileStore store(platform::os::PathFromUtf8(tusDir_));
  for (const auto& id : UploadIDs(store.dir())) {
    auto found = store.Get(id);
    if (!found.info) continue;  // data moved already: the record pass below finishes it
    const Event event = platform::tus::EventOf(*found.info);
    auto record = lookupRecord(id);
    if (!record) {
      fail(id, record.error());
      continue;
    }
    if (!found.info->Complete()) {
      // Its client may come back for the rest: those bytes stay promised,
      // so that new uploads are not granted them meanwhile.
      if (found.info->size) space_->Hold(id, found.info->offset, *found.info->size);
      if (!*record) {
        if (auto st = onCreated(event); !st) fail(id, st.error());
      }
      continue;
    }
    if (*record && (*record)->status != "uploading") continue;
    if (auto st = onComplete(event); !st) fail(id, st.error());
  }

  // Records whose file was moved into its guest's folder just before the
  // process ended: the data is gone from the tus folder, the target is known.
  std::vector<std::string> moved;
  {
    auto conn = db_->Acquire();
    if (!conn) return Wrap("recover uploads", conn.error());
    auto stmt = conn->Prepare("SELECT tus_id FROM uploads WHERE status = 'uploading' AND stored_path IS NOT NULL");
    if (!stmt) return Wrap("recover uploads", stmt.error());
    while (true) {
      auto row = stmt->Step();
      if (!row) return Wrap("recover uploads", row.error());
      if (!*row) break;
      moved.push_back(stmt->ColumnText(0));
    }
  }
  for (const auto& id : moved) {
    if (!platform::tus::ValidUploadID(id)) continue;
    std::error_code ec;
    if (fs::exists(store.DataPath(id), ec)) continue;
    Event event;
    event.id = id;
    if (auto st = onComplete(event); !st) fail(id, st.error());
  }
  return Status{};
}

}  // namespace quenara::upload
