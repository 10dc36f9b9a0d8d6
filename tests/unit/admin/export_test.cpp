/*
 * Checks the zip export of completed uploads, from choosing the files to answering HTTP ranges
 * over the archive. The fixture writes real files and matching database rows, PlanExport turns
 * them into a fixed layout with a tag, and SendExport streams that layout through a handler run
 * against a recorder. Because a plan is made once and sent later, tests can change the files in
 * between. The last test covers the parsing of the upto query parameter and needs no database.
 */
#include "admin/export.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/os/os.hpp"
#include "platform/zip/crc32.hpp"
#include "unit/support/recorder.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::admin {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

// Members are destroyed in reverse order, so the pool goes first, then this reference to the
// database, and the folder holding the database file and the uploads goes last.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
    Exec("INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g1', 't1', 'Cedar', 'Cedar')");
  }

  // A failed ASSERT returns from this helper only; the calling test goes on with the failure
  // recorded.
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message;
  }

  std::string Text(const std::string& sql) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare(sql);
    EXPECT_TRUE(stmt.ok());
    auto row = stmt->Step();
    return row.ok() && *row ? stmt->ColumnText(0) : std::string("<none>");
  }

  // A completed upload of `content` named `name`, its CRC stored or not.
  fs::path Complete(const std::string& id, const std::string& name, const std::string& content, bool with_crc) {
    const fs::path file = dir_.path() / (id + ".jpg");
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a row names the file and before a test shrinks or removes it.
    std::ofstream(file, std::ios::binary) << content;
    const std::string path = platform::os::PathToUtf8(file);
    Exec("INSERT INTO uploads (id, guest_id, tus_id, original_filename, stored_path, size) VALUES ('" + id +
         "', 'g1', 'tus-" + id + "', '" + name + "', '" + path + "', " + std::to_string(content.size()) + ")");
    // Completion is a separate update after the insert. Nothing in the fixture inserts into
    // upload_completions, so the CRC update below relies on that row existing by now; an UPDATE
    // that matches no row would succeed and store nothing.
    Exec("UPDATE uploads SET status = 'completed', completed_at = '2026-06-12 18:30:05 +0000 UTC' WHERE id = '" + id + "'");
    if (with_crc) {
      Exec("UPDATE upload_completions SET crc32 = " + std::to_string(platform::zip::Crc32(content)) +
           " WHERE upload_id = '" + id + "'");
    }
    return file;
  }

  // Meant for requests that are granted. Tests that expect a refusal call PlanExport directly,
  // since a refusal comes back as a successful result without the plan this helper requires.
  std::shared_ptr<const ExportPlan> Plan(ExportRequest request = {}) {
    auto planned = PlanExport(*db_, request);
    EXPECT_TRUE(planned.ok()) << planned.error().message;
    EXPECT_TRUE(planned->plan.has_value());
    return std::make_shared<const ExportPlan>(*planned->plan);
  }

  // The handler shares ownership of the plan, so one plan can be sent several times, with
  // different headers or after its files have changed.
  testing::Recorder Send(std::shared_ptr<const ExportPlan> plan, const boost::beast::http::fields& headers = {}) {
    http::Handler send = [this, plan](http::Request& req, http::ResponseWriter& w) -> boost::asio::awaitable<void> {
      co_await SendExport(req, w, pool_, plan, "quenara-export.zip");
    };
    return testing::RunHandler(send, testing::MakeRequest("GET", "/api/admin/export.zip"), &headers);
  }

  testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
  platform::blocking::Pool pool_{2};
};

// Four uploads separate the cases: u1 has a stored CRC, u2 has none, u3 lost its file and u4 never
// completed. Just u1 and u2 reach the layout.
TEST_F(ExportTest, PlansTheCompletedFilesFillingMissingCrcsAndLeavingOutMissingFiles) {
  Complete("u1", "a.jpg", "first file", true);
  Complete("u2", "A.JPG", "second file, no CRC yet", false);
  const fs::path gone = Complete("u3", "c.jpg", "removed", true);
  fs::remove(gone);
  Exec("INSERT INTO uploads (id, guest_id, tus_id, original_filename) VALUES ('u4', 'g1', 'tus-u4', 'busy.jpg')");

  auto plan = Plan();
  ASSERT_EQ(plan->layout.Count(), 2u);
  EXPECT_EQ(plan->layout.Entry(0).name, "Cedar/a.jpg");
  // "a.jpg" and "A.JPG" count as the same name although their case differs, so the second gets a
  // number before its extension and keeps its own case.
  EXPECT_EQ(plan->layout.Entry(1).name, "Cedar/A (2).JPG");
  EXPECT_EQ(plan->layout.Entry(1).crc32, platform::zip::Crc32("second file, no CRC yet"));
  // This is 2026-06-12 18:30:05 UTC, the completed_at that Complete stores, in seconds since 1970.
  EXPECT_EQ(plan->layout.Entry(1).mtime, 1781289005);
  // Planning also writes the computed CRC back to the database, not just into the layout.
  EXPECT_EQ(Text("SELECT crc32 FROM upload_completions WHERE upload_id = 'u2'"),
            std::to_string(platform::zip::Crc32("second file, no CRC yet")));

  // The same set gives the same tag; another set, another tag.
  EXPECT_EQ(Plan()->etag, plan->etag);
  EXPECT_NE(Plan(ExportRequest{std::nullopt, 1})->etag, plan->etag);
  EXPECT_EQ(Plan(ExportRequest{std::nullopt, 1})->layout.Count(), 1u);

  auto unknown = PlanExport(*db_, ExportRequest{"nobody", std::nullopt});
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->refusal, ExportRefusal::kGuestNotFound);
  // Three uploads were completed, u3 among them although its file is gone, so 4 lies beyond the
  // last completion.
  auto ahead = PlanExport(*db_, ExportRequest{std::nullopt, 4});
  ASSERT_TRUE(ahead.ok());
  EXPECT_EQ(ahead->refusal, ExportRefusal::kUptoAhead);
}

TEST_F(ExportTest, SendsRangesAndHonoursIfRange) {
  Complete("u1", "a.jpg", std::string(3000, 'a'), true);
  Complete("u2", "b.jpg", std::string(2000, 'b'), true);
  auto plan = Plan();
  const auto whole = Send(plan);
  ASSERT_EQ(whole.status, 200u);
  ASSERT_EQ(whole.body.size(), plan->layout.Size());
  EXPECT_EQ(whole.HeaderValue("ETag"), plan->etag);

  // The expected body is the slice of the whole archive that starts at from and runs for length
  // bytes; a 200 expects all n bytes.
  struct Case {
    std::string range;
    std::string if_range;
    unsigned status;
    std::size_t from;
    std::size_t length;
  };
  const std::size_t n = whole.body.size();
  // Both ends of a range count, so 3050-3100 is 51 bytes, and "bytes=-30" means the last 30. A
  // stale tag, a weak tag or a list of several ranges gives the whole archive with status 200.
  const std::vector<Case> cases = {
      {"bytes=100-", plan->etag, 206, 100, n - 100},
      {"bytes=3050-3100", "", 206, 3050, 51},
      {"bytes=-30", plan->etag, 206, n - 30, 30},
      {"bytes=100-", "\"stale\"", 200, 0, n},
      {"bytes=100-", "W/" + plan->etag, 200, 0, n},
      {"bytes=0-1,5-9", "", 200, 0, n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range + " If-Range: " + c.if_range);
    boost::beast::http::fields headers;
    headers.set("Range", c.range);
    if (!c.if_range.empty()) headers.set("If-Range", c.if_range);
    const auto w = Send(plan, headers);
    EXPECT_EQ(w.status, c.status);
    EXPECT_TRUE(w.body == whole.body.substr(c.from, c.length));
  }
}

TEST_F(ExportTest, CutsTheAnswerOffWhenAFileShrankOrVanishedAfterThePlan) {
  const fs::path a = Complete("u1", "a.jpg", std::string(5000, 'a'), true);
  Complete("u2", "b.jpg", std::string(5000, 'b'), true);
  auto plan = Plan();
  // The plan still promises 5000 bytes for this file, so sending must abort rather than finish a
  // short archive as if it were complete.
  fs::resize_file(a, 4000);
  EXPECT_THROW(Send(plan), http::AbortHandler);
  fs::remove(a);
  EXPECT_THROW(Send(plan), http::AbortHandler);
  // A range that needs neither file is still answered.
  boost::beast::http::fields headers;
  // The last 22 bytes are the ZIP end record, which follows all file data, so neither upload has
  // to be opened.
  headers.set("Range", "bytes=-22");
  EXPECT_EQ(Send(plan, headers).status, 206u);
}

TEST(ExportUptoTest, ReadsOnlyANonNegativeInteger) {
  struct Case {
    std::string query;
    bool ok;
    std::optional<std::int64_t> want;
  };
  // An absent parameter is fine and gives no value, but one present without a number is an error.
  // Percent escapes are decoded first, so %34%32 reads as 42, and one above INT64_MAX is refused
  // rather than wrapped.
  const std::vector<Case> cases = {
      {"", true, std::nullopt},
      {"other=1", true, std::nullopt},
      {"upto=0", true, 0},
      {"a=b&upto=%34%32", true, 42},
      {"upto=9223372036854775807", true, INT64_MAX},
      {"upto=9223372036854775808", false, std::nullopt},
      {"upto=", false, std::nullopt},
      {"upto", false, std::nullopt},
      {"upto=-1", false, std::nullopt},
      {"upto=+1", false, std::nullopt},
      {"upto=1e3", false, std::nullopt},
      {"upto=%zz", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseUpto(c.query);
    EXPECT_EQ(got.ok(), c.ok) << c.query;
    if (got.ok() && c.ok) {
      EXPECT_EQ(*got, c.want) << c.query;
    }
  }
}

}  // namespace
}  // namespace quenara::admin
