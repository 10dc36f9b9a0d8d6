#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <vector>

#include "unit/upload/manager_fixture.hpp"

namespace quenara::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upload id as the tus folder holds them: 32 lower-case hex digits. The
// cleanup passes over anything else, whatever its age.
std::string UploadID(unsigned n) {
  char id[33];
  std::snprintf(id, sizeof id, "%032x", n);
  return id;
}

class CleanupTest : public ManagerFixture {
 protected:
  // An upload record created `age` ago, with its files in the tus folder.
  void AddUpload(const std::string& tus_id, const std::string& status, std::chrono::hours age, bool files = true) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - age);
    std::string stamp = db::FormatTime(created).substr(0, 19);  // the column default's form
    auto stmt = conn->Prepare(
        "INSERT INTO uploads (id, guest_id, tus_id, original_filename, status, created_at) VALUES (?, ?, ?, 'f', ?, ?)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->Bind(tus_id + "-rec", guest_.ID, tus_id, status, stamp).ok());
    ASSERT_TRUE(stmt->Step().ok());
    if (files) {
      for (std::string suffix : {"", ".info", ".lock"}) std::ofstream(Tus() / (tus_id + suffix)) << "x";
    }
  }

  std::string Status(const std::string& tus_id) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT status FROM uploads WHERE tus_id = ?");
    EXPECT_TRUE(stmt->Bind(tus_id).ok());
    auto row = stmt->Step();
    return row.ok() && *row ? stmt->ColumnText(0) : "";
  }

  fs::path Tus() const { return cfg_.TusDir(); }

  void Age(const fs::path& p, std::chrono::hours age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
};

TEST_F(CleanupTest, FailsOldUnfinishedUploadsAndRemovesOldFiles) {
  const std::string old_id(32, 'a'), young_id(32, 'b'), done_id(32, 'c'), stray(32, 'd'), info_only(32, 'e');
  AddUpload(old_id, "uploading", 8 * 24h);
  AddUpload(young_id, "uploading", 6 * 24h);
  AddUpload(done_id, "completed", 30 * 24h, false);
  // A data file nothing finished, and an information file alone, both old.
  std::ofstream(Tus() / stray) << "x";
  std::ofstream(Tus() / (stray + ".info")) << "x";
  std::ofstream(Tus() / (info_only + ".info")) << "x";
  Age(Tus() / stray, 8 * 24h);
  Age(Tus() / (info_only + ".info"), 8 * 24h);
  fs::create_directory(Tus() / "folder");
  // Windows' C runtime cannot set a folder's time; there the folder is young,
  // which the cleanup must spare all the more.
  std::error_code ec;
  fs::last_write_time(Tus() / "folder", fs::file_time_type::clock::now() - 30 * 24h, ec);

  auto st = manager_->CleanupOrphans();
  ASSERT_TRUE(st.ok()) << st.error().message;

  EXPECT_EQ(Status(old_id), "failed");
  for (std::string suffix : {"", ".info", ".lock"}) EXPECT_FALSE(fs::exists(Tus() / (old_id + suffix))) << suffix;
  EXPECT_EQ(Status(young_id), "uploading");
  EXPECT_TRUE(fs::exists(Tus() / young_id));
  EXPECT_EQ(Status(done_id), "completed");
  EXPECT_FALSE(fs::exists(Tus() / stray));
  EXPECT_FALSE(fs::exists(Tus() / (stray + ".info")));
  EXPECT_TRUE(fs::exists(Tus() / (info_only + ".info")));
  EXPECT_TRUE(fs::exists(Tus() / "folder"));
}

TEST_F(CleanupTest, CutsOffAtTheSettingOrItsSafeBounds) {
  struct Case {
    std::int64_t days;
    std::chrono::hours cutoff;
  };
  const std::vector<Case> cases = {
      {3, 3 * 24h},
      // Below one day, uploads in progress would count as abandoned: the default.
      {0, 7 * 24h},
      {-1, 7 * 24h},
      {-30, 7 * 24h},
      // Too far back to subtract from the clock: 100 years.
      {std::numeric_limits<std::int64_t>::max(), 36500 * 24h},
  };
  unsigned next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    cfg_.OrphanCleanupDays = c.days;
    EXPECT_EQ(manager_->CleanupAge(), c.cutoff);
    const std::string fresh = UploadID(next++), inside = UploadID(next++), beyond = UploadID(next++);
    AddUpload(fresh, "uploading", 1h);
    AddUpload(inside, "uploading", c.cutoff - 1h);
    AddUpload(beyond, "uploading", c.cutoff + 1h);

    ASSERT_TRUE(manager_->CleanupOrphans().ok());

    EXPECT_EQ(Status(fresh), "uploading");
    EXPECT_EQ(Status(inside), "uploading");
    EXPECT_TRUE(fs::exists(Tus() / inside));
    EXPECT_EQ(Status(beyond), "failed");
    EXPECT_FALSE(fs::exists(Tus() / beyond));
  }
}

}  // namespace
}  // namespace quenara::upload
