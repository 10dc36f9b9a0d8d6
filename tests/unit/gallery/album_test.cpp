/*
 * Tests what a guest may see and like in the album, against a real database. The fixture creates
 * two guests and adds uploads by SQL; the tests then choose a mode with Set and read the outcome
 * through Page, Ids and Shows. The list and the single lookup are checked side by side, because
 * both must agree on which files a guest may see. Paging and its text cursor are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gallery/album.hpp"
#include "gallery/feed.hpp"
#include "unit/support/temp_dir.hpp"

namespace quenara::gallery {
namespace {

TEST(AlbumCursorTest, TakesOnlyPositiveDecimalNumbers) {
  // 9223372036854775807 is the largest signed 64-bit value; one more has to be refused, not
  // wrapped round.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1", 1},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ParseAlbumCursor(text), value) << text;
    if (value) {
      // Accepted text must also be exactly what FormatAlbumCursor writes for that number.
      EXPECT_EQ(FormatAlbumCursor(*value), text);
    }
  }
}

// Guests a and b over a real database; uploads complete through the same
// UPDATE as the upload manager's, so the database's own rules apply.
class AlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = db::Database::Open(dir_.path() / "q.db");
    ASSERT_TRUE(database.ok()) << database.error().message;
    db_ = *database;
    Exec("INSERT INTO guests (id, token, display_name, folder_name) VALUES ('a', 'ta', 'Anna', 'Anna'), "
         "('b', 'tb', 'Bahram', 'Bahram')");
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    auto st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message << "\n" << sql;
  }

  // Inserts first and completes in a second step, because the rules react to the change of status.
  // With complete set to false the row keeps the default status.
  void Upload(const std::string& id, const std::string& guest, const std::string& mime = "image/jpeg",
              bool complete = true) {
    Exec("INSERT INTO uploads (id, guest_id, tus_id, original_filename, mime) VALUES ('" + id + "', '" + guest +
         "', 'tus-" + id + "', '" + id + "', '" + mime + "')");
    if (complete) Exec("UPDATE uploads SET status = 'completed', completed_at = CURRENT_TIMESTAMP WHERE id = '" + id + "'");
  }

  // Writes both settings together, so a call without approve_first turns approval off again.
  void Set(AlbumMode album, bool approve_first = false) {
    ASSERT_TRUE(WriteSettings(*db_, Settings{album, approve_first}).ok());
  }

  AlbumPage Page(const std::string& guest, std::optional<std::int64_t> before = std::nullopt,
                 std::int64_t limit = kMaxAlbumLimit) {
    auto page = ReadAlbum(*db_, guest, before, limit);
    EXPECT_TRUE(page.ok()) << page.error().message;
    return page.ok() ? *page : AlbumPage{};
  }

  // Keeps the order of the page, so comparing the list also checks that the newest file comes
  // first.
  std::vector<std::string> Ids(const std::string& guest) {
    std::vector<std::string> out;
    for (const auto& item : Page(guest).items) out.push_back(item.id);
    return out;
  }

  // A failed query also gives false, but it is recorded as a test failure first.
  bool Shows(const std::string& guest, const std::string& id) {
    auto shows = AlbumShows(*db_, guest, id);
    EXPECT_TRUE(shows.ok()) << shows.error().message;
    return shows.ok() && *shows;
  }

  testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

using IdList = std::vector<std::string>;

TEST_F(AlbumTest, ShowsWhatTheModeAllowsAndNothingButPhotosAndVideos) {
  Upload("a1", "a");
  Upload("a2", "a", "video/mp4");
  Upload("a3", "a", "application/pdf");
  Upload("a4", "a", "image/jpeg", false);  // still arriving
  Upload("b1", "b", "image/heic");

  // No settings have been written yet, so off is what a new database starts with. Even the sender
  // sees nothing then.
  EXPECT_EQ(Page("a").mode, AlbumMode::kOff);
  EXPECT_TRUE(Page("a").items.empty());
  EXPECT_FALSE(Shows("a", "a1"));

  Set(AlbumMode::kOwn);
  // a3 is left out for its type and a4 because it has not completed.
  EXPECT_EQ(Ids("a"), (IdList{"a2", "a1"}));
  EXPECT_EQ(Ids("b"), (IdList{"b1"}));
  EXPECT_TRUE(Shows("a", "a1"));
  EXPECT_FALSE(Shows("b", "a1"));

  Set(AlbumMode::kAll);
  AlbumPage page = Page("b");
  ASSERT_EQ(page.items.size(), 3u);
  EXPECT_EQ(page.items[0].id, "b1");
  EXPECT_EQ(page.items[0].kind, MediaKind::kPhoto);
  EXPECT_TRUE(page.items[0].mine);
  EXPECT_EQ(page.items[1].id, "a2");
  EXPECT_EQ(page.items[1].kind, MediaKind::kVideo);
  EXPECT_EQ(page.items[1].guest_name, "Anna");
  EXPECT_FALSE(page.items[1].mine);
  EXPECT_FALSE(page.next);
  // An id without a row gets the same false as a file that is not shown, rather than an error.
  for (const char* id : {"a3", "a4", "nope"}) {
    EXPECT_FALSE(Shows("a", id)) << id;
    EXPECT_FALSE(Shows("b", id)) << id;
  }
}

TEST_F(AlbumTest, HiddenAndWaitingFilesStayWithTheirSender) {
  // Approval is on only while "waiting" is uploaded. Turning it off afterwards does not release
  // that file, as the lists below show.
  Set(AlbumMode::kAll, true);
  Upload("waiting", "a");
  Set(AlbumMode::kAll, false);
  Upload("hidden", "a");
  Upload("shown", "a");
  auto hidden = SetHidden(*db_, "hidden", true);
  ASSERT_TRUE(hidden.ok() && *hidden);

  EXPECT_EQ(Ids("a"), (IdList{"shown", "hidden", "waiting"}));
  EXPECT_EQ(Ids("b"), (IdList{"shown"}));
  EXPECT_FALSE(Shows("b", "hidden"));
  EXPECT_FALSE(Shows("b", "waiting"));

  // Approval does not undo hiding.
  ASSERT_TRUE(Approve(*db_, "waiting").ok());
  ASSERT_TRUE(Approve(*db_, "hidden").ok());
  // "waiting" stays below "shown" although it was approved later, so approval does not move a file
  // to the top.
  EXPECT_EQ(Ids("b"), (IdList{"shown", "waiting"}));
  EXPECT_TRUE(Shows("b", "waiting"));
}

TEST_F(AlbumTest, PagesBelowTheCursorWithoutAnEmptyLastPage) {
  Set(AlbumMode::kAll);
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) Upload(id, "a");
  // Falls between p5 and p6 and is not visible to guest a, so it must neither use up a place on a
  // page nor appear in the list.
  Upload("hidden", "b");
  Upload("p6", "a");
  ASSERT_TRUE(SetHidden(*db_, "hidden", true).ok());

  IdList seen;
  std::optional<std::int64_t> at;
  int pages = 0;
  // at is empty for the first page and then takes each page's next. The bound on pages ends the
  // loop even if the cursor never runs out.
  do {
    AlbumPage page = Page("a", at, 2);
    for (const auto& item : page.items) seen.push_back(item.id);
    at = page.next;
    ++pages;
  } while (at && pages < 10);
  EXPECT_EQ(seen, (IdList{"p6", "p5", "p4", "p3", "p2", "p1"}));
  // Six visible files at two a page fill three pages exactly. Taking a full page as a sign of more
  // would lead to a fourth, empty one.
  EXPECT_EQ(pages, 3);
}

TEST_F(AlbumTest, LikesAreOnePerGuestAndOnlyWhereTheAlbumShows) {
  Set(AlbumMode::kAll);
  Upload("photo", "a");
  // The result tells whether the album shows the photo to this guest, not whether anything
  // changed, so repeating a call still gives true.
  auto like = [&](const std::string& guest, bool liked) {
    auto shown = SetLike(*db_, guest, "photo", liked);
    EXPECT_TRUE(shown.ok()) << shown.error().message;
    return shown.ok() && *shown;
  };
  EXPECT_TRUE(like("b", true));
  EXPECT_TRUE(like("b", true));
  EXPECT_TRUE(like("a", true));
  AlbumPage page = Page("b");
  ASSERT_EQ(page.items.size(), 1u);
  // Three calls from two guests count as two likes.
  EXPECT_EQ(page.items[0].likes, 2);
  EXPECT_TRUE(page.items[0].liked_by_me);
  EXPECT_TRUE(like("b", false));
  EXPECT_TRUE(like("b", false));
  EXPECT_EQ(Page("b").items[0].likes, 1);
  EXPECT_FALSE(Page("b").items[0].liked_by_me);

  // The photo is Anna's, so in this mode Bahram is refused while she can still withdraw her like.
  Set(AlbumMode::kOwn);
  EXPECT_FALSE(like("b", true));
  EXPECT_TRUE(like("a", false));
  Set(AlbumMode::kOff);
  EXPECT_FALSE(like("a", true));
  // An unknown upload is an ordinary false, not an error.
  auto unknown = SetLike(*db_, "a", "nope", true);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
}

}  // namespace
}  // namespace quenara::gallery
