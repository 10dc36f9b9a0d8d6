/*
 * Checks that progress reports are accepted while the database is busy and are written later, one
 * row change per upload. The test queues reports while it holds the write turn, completes one
 * upload directly in SQL, then installs a trigger that logs further changes of bytes_received.
 * Running the io_context lets the flush happen, and the log and the records are compared with the
 * last reported offsets.
 */
#include <gtest/gtest.h>

#include <future>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "unit/upload/manager_fixture.hpp"

namespace quenara::upload {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

class ProgressTest : public ManagerFixture {
 protected:
  using Row = std::pair<std::string, std::int64_t>;

  // The id is `fill` repeated 32 times, so each upload in a test needs its own character.
  platform::tus::Event Created(char fill, std::int64_t size) {
    platform::tus::Event e;
    e.id = std::string(32, fill);
    e.size = size;
    e.metadata = {{"guestToken", guest_.Token}};
    EXPECT_TRUE(manager_->onCreated(e).ok());
    return e;
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  // Every change of bytes_received, as a trigger logged it.
  std::vector<Row> Updates() {
    std::vector<Row> out;
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT tus_id, bytes FROM progress_log ORDER BY rowid");
    while (true) {
      auto row = stmt->Step();
      if (!row.ok() || !*row) break;
      out.emplace_back(stmt->ColumnText(0), stmt->ColumnInt64(1));
    }
    return out;
  }

  Row Record(const std::string& tus_id) {
    auto conn = db_->Acquire();
    auto stmt = conn->Prepare("SELECT status, bytes_received FROM uploads WHERE tus_id = ?");
    EXPECT_TRUE(stmt->Bind(tus_id).ok());
    EXPECT_TRUE(stmt->Step().ok());
    return {stmt->ColumnText(0), stmt->ColumnInt64(1)};
  }
};

TEST_F(ProgressTest, TheSinkReturnsAtOnceAndEachFlushWritesTheLatestOffsetOnce) {
  auto running = Created('a', 1000);
  auto finished = Created('b', 500);
  auto sink = manager_->ProgressSink();
  {
    // Another writer holds the database: reports are taken all the same.
    auto turn = db_->WriteTurn();
    std::vector<std::future<void>> reports;
    // A hundred reports, 10 to 1000; only the last may reach the database.
    for (std::int64_t offset = 10; offset <= 1000; offset += 10) {
      running.offset = offset;
      reports.push_back(net::co_spawn(ioc_, sink(running), net::use_future));
    }
    finished.offset = 400;
    reports.push_back(net::co_spawn(ioc_, sink(finished), net::use_future));
    // poll() runs what is ready and never blocks, so a sink waiting for the write turn would leave
    // its future unready and fail below instead of hanging.
    ioc_.poll();
    for (auto& r : reports) ASSERT_EQ(r.wait_for(0s), std::future_status::ready);
  }
  // Completed before the flush: the completion's figures stand.
  Exec("UPDATE uploads SET status = 'completed', bytes_received = 500 WHERE tus_id = '" + finished.id + "'");
  // Created after the UPDATE above, or that change would be logged too.
  Exec(
      "CREATE TABLE progress_log (tus_id TEXT, bytes INTEGER);"
      "CREATE TRIGGER log_progress AFTER UPDATE OF bytes_received ON uploads "
      "BEGIN INSERT INTO progress_log VALUES (NEW.tus_id, NEW.bytes_received); END;");

  const auto deadline = std::chrono::steady_clock::now() + 3 * Manager::kProgressFlushInterval;
  while (Updates().empty() && std::chrono::steady_clock::now() < deadline) ioc_.run_for(20ms);
  // Gives a surplus second write the chance to show up in the log.
  ioc_.run_for(20ms);

  // One row: the stale 400 for the finished upload must not be written over its 500.
  EXPECT_EQ(Updates(), std::vector<Row>{Row(running.id, 1000)});
  EXPECT_EQ(Record(running.id), Row("uploading", 1000));
  EXPECT_EQ(Record(finished.id), Row("completed", 500));
}

}  // namespace
}  // namespace quenara::upload
