/*
 * Checks that the file counts and byte totals in the admin guest list stay true to the uploads
 * table without reading it. Listed takes the totals from the handler's JSON answer and Counted
 * computes them from the rows; both give a map keyed by guest id, so they compare directly
 * whatever the order of the list. The tests change uploads through plain SQL, so the totals must
 * follow the database itself rather than a call to the handler.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/json/parse.hpp>

#include "admin/handlers.hpp"
#include "unit/support/recorder.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::admin {
namespace {

using Totals = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;  // files, completed bytes

class AdminGuestListTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  // Kept apart from SetUp so that a test can open the same database file again. The handler is
  // rebuilt too, because it was made with the previous database object.
  void Open() {
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
    admin_ = Handler::NewHandler(cfg_, db_, dir_.path().string(), middleware::NewSessionStore("secret"), pool_);
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  // What the list answers.
  Totals Listed() {
    platform::http::Handler list = [this](platform::http::Request& q,
                                          platform::http::ResponseWriter& w) -> boost::asio::awaitable<void> {
      co_await admin_->ListGuests(q, w);
    };
    auto w = testing::RunHandler(list, testing::MakeRequest("GET", "/api/admin/guests"));
    EXPECT_EQ(w.status, 200u) << w.body;
    Totals out;
    const boost::json::value answer = boost::json::parse(w.body);
    for (const auto& g : answer.as_array()) {
      const auto& o = g.as_object();
      out[std::string(o.at("id").as_string())] = {o.at("fileCount").as_int64(), o.at("totalBytes").as_int64()};
    }
    return out;
  }

  // The same totals counted from the uploads themselves.
  Totals Counted() {
    Totals out;
    auto conn = db_->Acquire();
    // The LEFT JOIN keeps guests without uploads, and COUNT(u.id) skips the NULL id of such a row,
    // so they give {0, 0}. Uploads of any status count as files, but just completed ones add
    // bytes.
    auto stmt = conn->Prepare(
        "SELECT g.id, COUNT(u.id), COALESCE(SUM(CASE WHEN u.status = 'completed' THEN u.size ELSE 0 END), 0) "
        "FROM guests g LEFT JOIN uploads u ON u.guest_id = g.id GROUP BY g.id");
    while (true) {
      auto row = stmt->Step();
      if (!row.ok() || !*row) break;
      out[stmt->ColumnText(0)] = {stmt->ColumnInt64(1), stmt->ColumnInt64(2)};
    }
    return out;
  }

  testing::TempDir dir_;
  config::Config cfg_;
  platform::blocking::Pool pool_{1};
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Handler> admin_;
};

// Asks SQLite how it would run the list's query instead of running it. The text searched for is
// "uploads", which the name guest_upload_totals does not contain, so reading the kept totals
// passes.
TEST_F(AdminGuestListTest, ReadsNoUploadRows) {
  auto conn = db_->Acquire();
  ASSERT_TRUE(conn.ok());
  auto plan = conn->Prepare("EXPLAIN QUERY PLAN " + std::string(ListGuestsQuery()));
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  std::string steps;
  while (true) {
    auto row = plan->Step();
    // An error has to fail here; taken for the end of the rows, it would leave steps short and let
    // the search below pass.
    ASSERT_TRUE(row.ok());
    if (!*row) break;
    steps += plan->ColumnText(3) + "\n";
  }
  EXPECT_EQ(steps.find("uploads"), std::string::npos) << steps;
}

TEST_F(AdminGuestListTest, TotalsFollowEveryChangeOfTheUploads) {
  Exec("INSERT INTO guests (id, token, display_name, folder_name, last_seen_at) VALUES "
       "('g1', 't1', 'One', 'One', '2026-06-12 10:00:00'), ('g2', 't2', 'Two', 'Two', '2026-06-12 09:00:00'),"
       "('g3', 't3', 'Idle', 'Idle', '2026-06-12 08:00:00')");
  const std::vector<std::string> steps = {
      "INSERT INTO uploads (id, guest_id, tus_id, original_filename, size, status) VALUES "
      "('u1', 'g1', 'x1', 'a', 100, 'completed'), ('u2', 'g1', 'x2', 'b', 50, 'completed'),"
      "('u3', 'g1', 'x3', 'c', 30, 'failed'), ('u4', 'g1', 'x4', 'd', 20, 'uploading'),"
      "('u5', 'g2', 'x5', 'e', 7, 'uploading')",
      // A completion names the size; a failure takes a completed file's bytes.
      "UPDATE uploads SET status = 'completed', size = 25, bytes_received = 25 WHERE id = 'u4'",
      "UPDATE uploads SET status = 'failed' WHERE id = 'u1'",
      // Progress changes nothing counted.
      "UPDATE uploads SET bytes_received = 3 WHERE id = 'u5'",
      "UPDATE uploads SET guest_id = 'g2' WHERE id = 'u2'",
      "DELETE FROM uploads WHERE id = 'u3'",
  };
  // Comparing after each statement ties a wrong total to the change that caused it. For g1 the
  // totals run {4, 150}, {4, 175}, {4, 75}, unchanged, {3, 25} and {2, 25}.
  for (const auto& sql : steps) {
    SCOPED_TRACE(sql);
    Exec(sql);
    EXPECT_EQ(Listed(), Counted());
  }
  // Fixed numbers catch a mistake that Listed and Counted might share. g2 holds u5, still
  // uploading and so without bytes, and u2 with its 50 bytes.
  EXPECT_EQ(Listed(), (Totals{{"g1", {2, 25}}, {"g2", {2, 50}}, {"g3", {0, 0}}}));

  // A database written before the totals were kept gets them on its next
  // start.
  Exec("DROP TRIGGER uploads_totals_insert; DROP TRIGGER uploads_totals_update; DROP TRIGGER uploads_totals_delete;"
       "DROP TABLE guest_upload_totals;"
       "INSERT INTO uploads (id, guest_id, tus_id, original_filename, size, status) VALUES "
       "('u6', 'g3', 'x6', 'f', 9, 'completed')");
  // Closing and reopening the same file stands for a restart, the point at which the dropped table
  // must be back and filled from the existing rows.
  db_->Close();
  Open();
  EXPECT_EQ(Listed(), Counted());
  EXPECT_EQ(Listed()["g3"], std::make_pair(std::int64_t{1}, std::int64_t{9}));
}

}  // namespace
}  // namespace quenara::admin
