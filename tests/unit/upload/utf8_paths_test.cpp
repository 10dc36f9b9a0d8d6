#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "admin/handlers.hpp"
#include "middleware/session.hpp"
#include "platform/json/utf8.hpp"
#include "platform/os/os.hpp"
#include "platform/tus/store.hpp"
#include "unit/support/recorder.hpp"
#include "unit/upload/manager_fixture.hpp"

namespace quenara::upload {
namespace {

namespace fs = std::filesystem;
using platform::os::PathFromUtf8;
using platform::os::PathToUtf8;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Persian names all the way: an upload folder whose own name is Persian (and
// holds a blank), guests with Persian names, files with Persian names. Where
// a system converted text to paths byte by byte, the folders would appear on
// disk under other names.
class Utf8PathsTest : public ManagerFixture {
 protected:
  // "wedding uploads"
  Utf8PathsTest() { upload_folder_ = "\u0622\u067E\u0644\u0648\u062F\u0647\u0627\u06CC \u0639\u0631\u0648\u0633\u06CC"; }

  platform::tus::FileStore Store() const { return platform::tus::FileStore(PathFromUtf8(cfg_.TusDir())); }

  // A finished upload of a small JPEG in the tus folder, not yet placed.
  platform::tus::UploadInfo AddUpload(char fill, const std::string& token, const std::string& data) {
    platform::tus::UploadInfo info;
    info.id = std::string(32, fill);
    info.size = static_cast<std::int64_t>(data.size());
    info.offset = *info.size;
    // "wedding photo.JPG"
    info.metadata = {{"guestToken", token}, {"filename", "\u0639\u06A9\u0633 \u0639\u0631\u0648\u0633\u06CC.JPG"}};
    EXPECT_TRUE(Store().Create(info).ok());
    std::ofstream(Store().DataPath(info.id), std::ios::binary) << data;
    return info;
  }

  void SetStoredPath(const std::string& tus_id, const fs::path& target) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto stmt = conn->Prepare("UPDATE uploads SET stored_path = ? WHERE tus_id = ?");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->Bind(PathToUtf8(target), tus_id).ok());
    ASSERT_TRUE(stmt->Step().ok());
  }

  struct Row {
    std::string id;
    std::string status;
    std::string stored_path;
  };
  Row Record(const std::string& tus_id) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT id, status, stored_path FROM uploads WHERE tus_id = ?");
    EXPECT_TRUE(stmt->Bind(tus_id).ok());
    auto row = stmt->Step();
    if (!row.ok() || !*row) return {};
    return Row{stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2)};
  }

  // The admin's download of upload record `id`.
  testing::Recorder Download(const std::string& id) {
    auto admin = admin::Handler::NewHandler(cfg_, db_, cfg_.UploadDir, middleware::NewSessionStore("secret"), pool_);
    platform::http::Handler download = [admin](platform::http::Request& q,
                                               platform::http::ResponseWriter& w) -> boost::asio::awaitable<void> {
      co_await admin->DownloadFile(q, w);
    };
    auto req = testing::MakeRequest("GET", "/api/admin/files/" + id + "/download");
    req.params = {{"id", id}};
    return testing::RunHandler(download, std::move(req));
  }
};

// How the file reaches its guest's folder.
enum class Placement {
  kCompletion,         // the completion moves it
  kMovedBeforeTheEnd,  // moved, then the process ended; recovery writes the record
  kRetriedMove,        // the record names the target, the move is still to do
};

TEST_F(Utf8PathsTest, UploadsLandInFoldersNamedAsTheGuestsAre) {
  const std::string ain = "\u0639";  // two bytes
  struct Case {
    std::string display_name;
    std::string folder_name;  // as the database keeps it
    Placement placement;
  };
  const std::vector<Case> cases = {
      {"\u0645\u0631\u06CC\u0645 \u0631\u0636\u0627\u06CC\u06CC", "\u0645\u0631\u06CC\u0645_\u0631\u0636\u0627\u06CC\u06CC",
       Placement::kCompletion},
      // Cut by the 64-byte limit inside a character: its leading byte stays.
      {"a" + Repeat(ain, 40), "a" + Repeat(ain, 31) + "\xD8", Placement::kCompletion},
      {"\u0639\u0644\u06CC", "\u0639\u0644\u06CC", Placement::kMovedBeforeTheEnd},
      {"\u0633\u0627\u0631\u0627", "\u0633\u0627\u0631\u0627", Placement::kRetriedMove},
  };

  char fill = 'a';
  std::set<fs::path> guest_folders = {PathFromUtf8(guest_.FolderName)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder_name);
    auto guest = guests_->Register(c.display_name);
    ASSERT_TRUE(guest.ok()) << guest.error().message;
    EXPECT_EQ(guest->FolderName, c.folder_name);
    const fs::path folder = guest::GuestFolderPath(manager_->guestsDir(), guest->FolderName);
    guest_folders.insert(folder.filename());

    const std::string data = "\xFF\xD8\xFF" + std::string(300, fill);
    const auto info = AddUpload(fill++, guest->Token, data);
    const auto event = platform::tus::EventOf(info);
    ASSERT_TRUE(manager_->onCreated(event).ok());
    switch (c.placement) {
      case Placement::kCompletion:
        ASSERT_TRUE(manager_->onComplete(event).ok());
        break;
      case Placement::kMovedBeforeTheEnd:
        fs::rename(Store().DataPath(info.id), folder / "moved.jpg");
        SetStoredPath(info.id, folder / "moved.jpg");
        ASSERT_TRUE(manager_->RecoverInterrupted().ok());
        break;
      case Placement::kRetriedMove:
        SetStoredPath(info.id, folder / "retried.jpg");
        ASSERT_TRUE(manager_->onComplete(event).ok());
        break;
    }

    const Row row = Record(info.id);
    EXPECT_EQ(row.status, "completed");
    // Stored as UTF-8: the upload folder's name is in it as written.
    EXPECT_NE(row.stored_path.find(upload_folder_), std::string::npos) << row.stored_path;
    const fs::path placed = PathFromUtf8(row.stored_path);
    EXPECT_TRUE(fs::is_regular_file(placed)) << row.stored_path;
    EXPECT_EQ(Read(placed), data);
    EXPECT_EQ(placed.parent_path().filename(), folder.filename());
    EXPECT_FALSE(fs::exists(Store().DataPath(info.id)));

    auto download = Download(row.id);
    EXPECT_EQ(download.status, 200u);
    EXPECT_EQ(download.body, data);
  }

  // On disk, the upload folder and the guests' folders carry their UTF-8
  // names, and nothing was made under any other name.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    if (e.is_directory()) top.insert(PathToUtf8(e.path().filename()));
  }
  EXPECT_EQ(top, std::set<std::string>{upload_folder_});
  std::set<fs::path> on_disk;
  std::set<std::string> on_disk_text;
  for (const auto& e : fs::directory_iterator(PathFromUtf8(cfg_.GuestsDir()))) {
    on_disk.insert(e.path().filename());
    on_disk_text.insert(PathToUtf8(e.path().filename()));
  }
  EXPECT_EQ(on_disk, guest_folders);
  for (const auto& c : cases) {
    if (platform::json::IsValidUtf8(c.folder_name)) {
      EXPECT_EQ(on_disk_text.count(c.folder_name), 1u) << c.folder_name;
    }
  }
}

TEST_F(Utf8PathsTest, CleanupRemovesOldFilesWhateverTheirNames) {
  const fs::path tus = PathFromUtf8(cfg_.TusDir());
  // "leftover"
  const fs::path stray = tus / PathFromUtf8("\u0628\u0627\u0642\u06CC\u0645\u0627\u0646\u062F\u0647");
  std::ofstream(stray) << "x";
  fs::last_write_time(stray, fs::file_time_type::clock::now() - manager_->CleanupAge() - std::chrono::hours(1));

  ASSERT_TRUE(manager_->CleanupOrphans().ok());
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::is_empty(tus));
}

}  // namespace
}  // namespace quenara::upload
