#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/tus/store.hpp"
#include "platform/zip/crc32.hpp"
#include "unit/upload/manager_fixture.hpp"

namespace quenara::upload {
namespace {

namespace fs = std::filesystem;

// What a process ended by a kill leaves behind, and what the next start
// makes of it.
class RecoveryTest : public ManagerFixture {
 protected:
  // An upload in the tus folder holding `bytes` of a JPEG of `size` bytes.
  platform::tus::UploadInfo AddUpload(char fill, std::int64_t size, std::int64_t bytes) {
    platform::tus::FileStore store(cfg_.TusDir());
    platform::tus::UploadInfo info;
    info.id = std::string(32, fill);
    info.size = size;
    info.metadata = {{"guestToken", guest_.Token}, {"filename", std::string("IMG_") + fill + ".JPG"}};
    EXPECT_TRUE(store.Create(info).ok());
    std::string data(static_cast<std::size_t>(bytes), fill);
    if (bytes >= 3) data.replace(0, 3, "\xFF\xD8\xFF");
    std::ofstream(store.DataPath(info.id), std::ios::binary) << data;
    info.offset = bytes;
    return info;
  }

  struct Row {
    std::string status;
    std::string stored_path;
    std::int64_t size = -1;
  };
  std::optional<Row> Record(const std::string& tus_id) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT status, stored_path, size FROM uploads WHERE tus_id = ?");
    EXPECT_TRUE(stmt->Bind(tus_id).ok());
    auto row = stmt->Step();
    if (!row.ok() || !*row) return std::nullopt;
    return Row{stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnInt64(2)};
  }

  std::string CompletionCrc(const std::string& tus_id) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare(
        "SELECT ifnull(c.crc32, 'null') FROM upload_completions c JOIN uploads u ON u.id = c.upload_id WHERE u.tus_id = ?");
    EXPECT_TRUE(stmt->Bind(tus_id).ok());
    auto row = stmt->Step();
    return row.ok() && *row ? stmt->ColumnText(0) : std::string("no completion row");
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(RecoveryTest, PlacesFinishedUploadsAndRecordsUnrecordedOnes) {
  // Finished and recorded, but the completion never ran.
  auto finished = AddUpload('a', 1000, 1000);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(finished)).ok());
  // Finished before its record was written.
  auto unrecorded = AddUpload('b', 500, 500);
  // Half-way and never recorded: it gets its record and stays resumable.
  auto halfway = AddUpload('c', 800, 300);
  // Half-way and recorded: nothing to do.
  auto running = AddUpload('d', 800, 200);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(running)).ok());

  ASSERT_TRUE(manager_->RecoverInterrupted().ok());

  for (const auto* info : {&finished, &unrecorded}) {
    auto row = Record(info->id);
    ASSERT_TRUE(row) << info->id;
    EXPECT_EQ(row->status, "completed");
    EXPECT_EQ(row->size, *info->size);
    EXPECT_EQ(Read(row->stored_path).size(), static_cast<std::size_t>(*info->size));
    // Numbered for the export, with the placed file's CRC-32.
    EXPECT_EQ(CompletionCrc(info->id), std::to_string(platform::zip::Crc32(Read(row->stored_path))));
    EXPECT_FALSE(fs::exists(fs::path(cfg_.TusDir()) / info->id));
    EXPECT_FALSE(fs::exists(fs::path(cfg_.TusDir()) / (info->id + ".info")));
  }
  for (const auto* info : {&halfway, &running}) {
    auto row = Record(info->id);
    ASSERT_TRUE(row) << info->id;
    EXPECT_EQ(row->status, "uploading");
    EXPECT_EQ(fs::file_size(fs::path(cfg_.TusDir()) / info->id), static_cast<std::uintmax_t>(info->offset));
  }

  // A second start finds nothing more to do and places nothing twice.
  ASSERT_TRUE(manager_->RecoverInterrupted().ok());
  std::size_t placed = 0;
  for (const auto& e : fs::recursive_directory_iterator(cfg_.GuestsDir())) placed += e.is_regular_file();
  EXPECT_EQ(placed, 2u);
}

TEST_F(RecoveryTest, AnInformationWriteCutOffLeavesTheOldFileAndNoTemporary) {
  auto running = AddUpload('e', 800, 200);
  const fs::path tus(cfg_.TusDir());
  const std::string old_info = Read(tus / (running.id + ".info"));
  std::ofstream(tus / (running.id + ".info.tmp")) << "{\"half";
  std::ofstream(tus / "notes.info.tmp") << "not ours";

  manager_->RemoveInterruptedWrites();
  EXPECT_FALSE(fs::exists(tus / (running.id + ".info.tmp")));
  EXPECT_TRUE(fs::exists(tus / "notes.info.tmp")) << "only the server's own temporaries go";
  EXPECT_EQ(Read(tus / (running.id + ".info")), old_info);
  EXPECT_EQ(fs::file_size(tus / running.id), 200u);
}

TEST_F(RecoveryTest, ACreatedEventQueuedDuringRecoveryKeepsTheRecoveredRecord) {
  // The pass records a running upload whose created event is still queued;
  // the event then finds the record written and succeeds without a second.
  auto info = AddUpload('a', 800, 300);
  ASSERT_TRUE(manager_->RecoverInterrupted().ok());
  auto records = [&] {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT COUNT(*), MIN(id) FROM uploads WHERE tus_id = ?");
    EXPECT_TRUE(stmt->Bind(info.id).ok());
    EXPECT_TRUE(stmt->Step().ok());
    return std::pair{stmt->ColumnInt64(0), stmt->ColumnText(1)};
  };
  const auto recovered = records();
  ASSERT_EQ(recovered.first, 1);

  auto created = manager_->onCreated(platform::tus::EventOf(info));
  EXPECT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(records(), recovered);
  EXPECT_EQ(Record(info.id)->status, "uploading");
}

TEST_F(RecoveryTest, FinishesTheRecordOfAFileMovedJustBeforeTheEnd) {
  auto info = AddUpload('e', 600, 600);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(info)).ok());
  // The move happened and the process ended before the record was updated:
  // the record names the target, the data is gone from the tus folder.
  const fs::path target = guest::GuestFolderPath(manager_->guestsDir(), guest_.FolderName) / "moved.jpg";
  fs::rename(fs::path(cfg_.TusDir()) / info.id, target);
  {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("UPDATE uploads SET stored_path = ? WHERE tus_id = ?");
    ASSERT_TRUE(stmt->Bind(target.string(), info.id).ok());
    ASSERT_TRUE(stmt->Step().ok());
  }

  ASSERT_TRUE(manager_->RecoverInterrupted().ok());

  auto row = Record(info.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->stored_path, target.string());
  EXPECT_EQ(row->size, 600);
  EXPECT_FALSE(fs::exists(fs::path(cfg_.TusDir()) / (info.id + ".info")));
}

TEST_F(RecoveryTest, CleanupNeverTakesAFinishedUploadThatWaitsForPlacement) {
  using namespace std::chrono_literals;
  // Every byte arrived a long time ago, but the guest folder was full: the
  // record still says 'uploading' and names its target.
  auto waiting = AddUpload('f', 400, 400);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(waiting)).ok());
  // Beside it, a truly abandoned half upload of the same age.
  auto abandoned = AddUpload('9', 400, 100);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(abandoned)).ok());
  {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("UPDATE uploads SET created_at = '2000-01-01 00:00:00', stored_path = ? WHERE tus_id = ?");
    ASSERT_TRUE(stmt->Bind((fs::path(cfg_.GuestsDir()) / "Survivor" / "later.jpg").string(), waiting.id).ok());
    ASSERT_TRUE(stmt->Step().ok());
    auto age = conn->Prepare("UPDATE uploads SET created_at = '2000-01-01 00:00:00' WHERE tus_id = ?");
    ASSERT_TRUE(age->Bind(abandoned.id).ok());
    ASSERT_TRUE(age->Step().ok());
  }
  for (const auto& p : fs::directory_iterator(cfg_.TusDir())) {
    fs::last_write_time(p.path(), fs::file_time_type::clock::now() - 30 * 24h);
  }

  ASSERT_TRUE(manager_->CleanupOrphans().ok());

  EXPECT_EQ(Record(abandoned.id)->status, "failed");
  EXPECT_FALSE(fs::exists(fs::path(cfg_.TusDir()) / abandoned.id));
  EXPECT_EQ(Record(waiting.id)->status, "uploading");
  ASSERT_TRUE(fs::exists(fs::path(cfg_.TusDir()) / waiting.id));

  // The next pass places it at the target its record names.
  ASSERT_TRUE(manager_->RecoverInterrupted().ok());
  auto row = Record(waiting.id);
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->stored_path, (fs::path(cfg_.GuestsDir()) / "Survivor" / "later.jpg").string());
  EXPECT_EQ(Read(row->stored_path).size(), 400u);
}

TEST_F(RecoveryTest, TheRestOfEveryUnfinishedUploadIsPromisedAgainAtStart) {
  using namespace std::chrono_literals;
  // Two halves waiting for their phones, one finished, one of deferred
  // length (which holds nothing until it sends again).
  AddUpload('a', 800, 300);
  auto recorded = AddUpload('b', 1000, 100);
  ASSERT_TRUE(manager_->onCreated(platform::tus::EventOf(recorded)).ok());
  AddUpload('c', 500, 500);
  platform::tus::FileStore store(cfg_.TusDir());
  platform::tus::UploadInfo deferred;
  deferred.id = std::string(32, 'd');
  deferred.metadata = {{"guestToken", guest_.Token}};
  ASSERT_TRUE(store.Create(deferred).ok());
  EXPECT_EQ(manager_->space().Promised(), 0);

  ASSERT_TRUE(manager_->RecoverInterrupted().ok());
  EXPECT_EQ(manager_->space().Promised(), 500 + 900);
  // A second pass promises nothing twice.
  ASSERT_TRUE(manager_->RecoverInterrupted().ok());
  EXPECT_EQ(manager_->space().Promised(), 500 + 900);

  // The cleanup's pass over old files gives back what it removes: these
  // records are young, their files a month old.
  for (const auto& p : fs::directory_iterator(cfg_.TusDir())) {
    fs::last_write_time(p.path(), fs::file_time_type::clock::now() - 30 * 24h);
  }
  ASSERT_TRUE(manager_->CleanupOrphans().ok());
  EXPECT_FALSE(fs::exists(fs::path(cfg_.TusDir()) / recorded.id));
  EXPECT_EQ(manager_->space().Promised(), 0);
}

}  // namespace
}  // namespace quenara::upload
