/*
 * Exercises the gallery feed against a database in a temporary directory. Uploads are inserted and
 * completed by SQL, then hidden, shown or approved through the gallery functions, and the pages
 * from ReadFeed are compared. A Feed's next cursor is passed to the following read, so a test is a
 * chain whose steps must stay in order: what a page holds depends on what changed since the cursor
 * it starts from. Reading with no cursor starts over and gives the present state. The text form of
 * cursors is checked apart, without a database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gallery/feed.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::gallery {
namespace {

TEST(CursorTest, ParsesOnlyTwoDecimalNumbers) {
  struct Case {
    std::string text;
    bool ok;
    // Refused cases leave these at 0; they are compared only when ok is true.
    std::int64_t completion = 0, change = 0;
  };
  // The largest completion number is INT64_MAX; one more, 9223372036854775808, is refused rather
  // than wrapped or clamped. Signs, blanks and missing or extra parts are refused too.
  const std::vector<Case> cases = {
      {"0.0", true, 0, 0},   {"12.7", true, 12, 7},         {"9223372036854775807.1", true, INT64_MAX, 1},
      {"", false},           {"12", false},                 {"12.", false},
      {".7", false},         {"-1.0", false},               {"1.2.3", false},
      {"1 .2", false},       {"+1.2", false},               {"9223372036854775808.0", false},
  };
  for (const Case& c : cases) {
    auto cursor = ParseCursor(c.text);
    ASSERT_EQ(cursor.has_value(), c.ok) << c.text;
    // A refused text yields no cursor, so the dereferences below must not be reached.
    if (!c.ok) continue;
    EXPECT_EQ(cursor->completion, c.completion) << c.text;
    EXPECT_EQ(cursor->change, c.change) << c.text;
    EXPECT_EQ(FormatCursor(*cursor), c.text);
  }
}

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
    // Upload refers to this guest as 'g1', so the row has to be there before any test body runs.
    Exec("INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g1', 't1', 'Sara', 'Sara')");
  }

  // Returns void because ASSERT_* needs it; a failed assertion ends this helper, not the test that
  // called it.
  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message << "\n" << sql;
  }

  // A new upload of Sara's, completed at once unless told otherwise.
  void Upload(const std::string& id, bool complete = true) {
    // The tus_id and the file name are built from id, so distinct ids keep them distinct. The id
    // goes into the SQL text as it is and must hold no single quote.
    Exec("INSERT INTO uploads (id, guest_id, tus_id, original_filename, mime) VALUES ('" + id + "', 'g1', 'tus-" + id +
         "', '" + id + ".jpg', 'image/jpeg')");
    if (complete) Complete(id);
  }
  void Complete(const std::string& id) {
    Exec("UPDATE uploads SET status = 'completed', completed_at = CURRENT_TIMESTAMP WHERE id = '" + id + "'");
  }

  // Checks with EXPECT_TRUE, as ASSERT_* cannot be used in a function returning a value; on
  // failure the test goes on with an empty Feed.
  Feed Read(std::optional<Cursor> after, std::int64_t limit = kMaxFeedLimit) {
    auto feed = ReadFeed(*db_, after, limit);
    EXPECT_TRUE(feed.ok()) << feed.error().message;
    return feed.ok() ? *feed : Feed{};
  }

  // Keeps the order of the items, so comparing the result checks the order as well as the content.
  static std::vector<std::string> Ids(const Feed& f) {
    std::vector<std::string> out;
    for (const auto& item : f.items) out.push_back(item.id);
    return out;
  }

  void SetHiddenOk(const std::string& id, bool hidden) {
    auto found = SetHidden(*db_, id, hidden);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_TRUE(*found);
  }

  // Members are destroyed in reverse order, so db_ gives up its hold on the database before dir_
  // goes.
  testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

TEST_F(FeedTest, GivesEachCompletionOnceInOrderAndFollowsHidingAndShowing) {
  Upload("a");
  Upload("b", false);  // still arriving
  Upload("c");
  Feed first = Read(std::nullopt);
  EXPECT_EQ(Ids(first), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(first.items[0].guest_name, "Sara");
  EXPECT_EQ(first.items[0].mime, "image/jpeg");
  EXPECT_TRUE(first.hidden.empty());

  // Nothing new: an empty page and the same cursor.
  Feed idle = Read(first.next);
  EXPECT_TRUE(idle.items.empty());
  EXPECT_EQ(FormatCursor(idle.next), FormatCursor(first.next));

  // b completes after c and comes next; a is hidden meanwhile.
  Complete("b");
  SetHiddenOk("a", true);
  Feed second = Read(first.next);
  EXPECT_EQ(Ids(second), (std::vector<std::string>{"b"}));
  EXPECT_EQ(second.hidden, (std::vector<std::string>{"a"}));

  // A hidden file that completes later never shows; one hidden and shown
  // again comes back among the items.
  Upload("d", false);
  SetHiddenOk("d", true);
  Complete("d");
  SetHiddenOk("a", false);
  Feed third = Read(second.next);
  EXPECT_EQ(Ids(third), (std::vector<std::string>{"a"}));
  // d was hidden before any reader got it: named all the same, which costs
  // a screen nothing.
  EXPECT_EQ(third.hidden, (std::vector<std::string>{"d"}));
  // From the start, a is back in its first place: the order is that of completion, although the
  // third page gave a after b. With no cursor, d is left out without being named as hidden.
  Feed all = Read(std::nullopt);
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_TRUE(all.hidden.empty());

  Feed after_third = Read(third.next);
  EXPECT_TRUE(after_third.items.empty());
  EXPECT_TRUE(after_third.hidden.empty());
}

TEST_F(FeedTest, PagesByLimitAndReadsAForeignCursorAsNone) {
  for (const char* id : {"a", "b", "c", "d", "e"}) Upload(id);
  std::vector<std::string> seen;
  std::optional<Cursor> at;
  // Five uploads in pages of two make 2 + 2 + 1; at starts empty, so the first page reads from the
  // beginning.
  for (int page = 0; page < 3; ++page) {
    Feed f = Read(at, 2);
    for (auto& id : Ids(f)) seen.push_back(id);
    at = f.next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Only five uploads have completed, so 99 lies ahead of this database and the feed is read from
  // its start instead of coming back empty.
  EXPECT_EQ(Ids(Read(Cursor{99, 0})), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Ids(Read(Cursor{0, 5})).size(), 5u);
}

// An unknown id is a successful call whose value is false, not an error.
TEST_F(FeedTest, HidingOrApprovingAnUnknownUploadFindsNothing) {
  auto found = SetHidden(*db_, "nope", true);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(*found);
  auto approved = Approve(*db_, "nope");
  ASSERT_TRUE(approved.ok());
  EXPECT_FALSE(*approved);
}

TEST_F(FeedTest, WaitingUploadsComeOnlyOnceApprovedAndHidingWins) {
  Upload("before");  // completed while approval was off: approved
  Feed first = Read(std::nullopt);
  Exec("INSERT INTO settings (name, value) VALUES ('approve_first', '1')");
  Upload("early");
  Upload("late");
  Upload("rejected");
  // Starting after first.next leaves "before" behind, so an empty page here shows that the three
  // new uploads are held back.
  Feed waiting = Read(first.next);
  EXPECT_TRUE(waiting.items.empty());
  EXPECT_EQ(Ids(Read(std::nullopt)), (std::vector<std::string>{"before"}));

  // Approved out of order: "late" comes first, then "early" after a later
  // completion was already given.
  auto approve = [&](const std::string& id) {
    auto found = Approve(*db_, id);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_TRUE(*found);
  };
  approve("late");
  Feed second = Read(waiting.next);
  EXPECT_EQ(Ids(second), (std::vector<std::string>{"late"}));
  approve("early");
  approve("late");  // again: nothing changes
  Feed third = Read(second.next);
  EXPECT_EQ(Ids(third), (std::vector<std::string>{"early"}));
  EXPECT_TRUE(Read(third.next).items.empty());

  // Hidden while waiting: approving it leaves it out until it is shown.
  SetHiddenOk("rejected", true);
  approve("rejected");
  Feed fourth = Read(third.next);
  EXPECT_TRUE(fourth.items.empty());
  SetHiddenOk("rejected", false);
  EXPECT_EQ(Ids(Read(fourth.next)), (std::vector<std::string>{"rejected"}));
  // A full read follows completion, with "early" ahead of "late", even though they were approved
  // the other way round.
  EXPECT_EQ(Ids(Read(std::nullopt)), (std::vector<std::string>{"before", "early", "late", "rejected"}));

  // Switched off again: new completions are approved at once.
  Exec("UPDATE settings SET value = '0' WHERE name = 'approve_first'");
  Upload("after");
  // fourth.next also lies before "rejected" was shown again, so that upload is on this page too
  // and only the last item is compared.
  EXPECT_EQ(Ids(Read(fourth.next)).back(), "after");
}

}  // namespace
}  // namespace quenara::gallery
