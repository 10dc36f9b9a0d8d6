/*
 * Tests guest registration and lookup with a database and a guests folder in a temporary
 * directory. Registering turns a free-form name into a trimmed display name and a cleaned folder
 * name, adds a number if that folder name is taken, stores a row and makes the folder. The tests
 * therefore look at the returned Guest, the table and the disk together. Tests that register
 * several guests depend on the order of the calls, since each name taken changes what the next one
 * gets; the concurrent test compares only the set of names.
 */
#include "guest/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.hpp"
#include "unit/support/temp_dir.hpp"
#include "unit/support/uuid.hpp"

namespace quenara::guest {
namespace {

namespace fs = std::filesystem;

// Here n counts copies, not bytes: 64 copies of the two-byte e_acute make 128 bytes, which matters
// for the length limits below.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(SanitizeFolderNameTest, Cases) {
  const std::string e_acute = "\u00E9";  // two bytes
  struct Case {
    std::string name;
    std::string want;
  };
  // The steps show in the results: runs of white space become one "_", forbidden characters are
  // removed, "_" and "." go from both ends, and the rest is cut to 64 bytes. A name with nothing
  // left becomes "Guest".
  const Case cases[] = {
      {"  Table   Seven  ", "Table_Seven"},
      {"Cedar", "Cedar"},
      {"Cedar_2", "Cedar_2"},
      {"???", "Guest"},
      {"...", "Guest"},
      {"", "Guest"},
      {" \t\n", "Guest"},
      {"a : b", "a__b"},  // the colon goes after the blanks were collapsed
      {"_.Cedar._", "Cedar"},
      {".hidden", "hidden"},
      {"a.b_c", "a.b_c"},
      {"a/b\\c*d\"e<f>g|h?i:j", "abcdefghij"},
      {std::string("a\0b\x01" "c\x1f" "d", 7), "abcd"},
      {"a\tb\r\nc", "a_b_c"},                  // ASCII white space splits
      {"a\u00A0b\u3000c\u2003d", "a_b_c_d"},   // so does Unicode white space
      {"\u00A0\u3000x\u205F", "x"},
      {"a\u200Cb\u200Dc", "abc"},              // format characters dropped
      {"a\x7F" "b", "ab"},                      // DEL dropped
      {"a\u0085b", "a_b"},                     // NEL is white space
      {"a\uE000b", "ab"},                      // private use dropped
      {"e\u0301 \u0661 \u00BD $ \U0001F389", "e\u0301_\u0661_\u00BD_$_\U0001F389"},  // marks, numbers, symbols kept
      {"\u0639\u0644\u06CC", "\u0639\u0644\u06CC"},
      {"a\xFF" "b", "a\uFFFD" "b"},            // an invalid byte becomes U+FFFD
      {"\xE2\x82", "\uFFFD\uFFFD"},            // a cut-short sequence, byte by byte
      {Repeat(e_acute, 64), Repeat(e_acute, 32)},
      {"a" + Repeat(e_acute, 32), "a" + Repeat(e_acute, 31) + "\xC3"},  // the cut keeps a leading byte
      {Repeat("a", 63) + " b", Repeat("a", 63)},  // cut first, then trailing "_" goes
      {Repeat("a", 70), Repeat("a", 64)},
      {"?" + Repeat("a", 64) + "b", Repeat("a", 64)},  // removal happens before the cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeFolderName(c.name), c.want) << '"' << c.name << '"';
  }
}

class GuestServiceTest : public ::testing::Test {
 protected:
  // The service is given the same guests_dir_ that the tests look into, so what it creates can be
  // checked on disk.
  void SetUp() override {
    guests_dir_ = dir_.path() / "uploads" / "guests";
    fs::create_directories(guests_dir_);
    auto db = db::Database::Open(dir_.path() / "data" / "quenara.db");
    ASSERT_TRUE(db.ok()) << db.error().message;
    db_ = *db;
    service_ = NewService(db_, guests_dir_.string());
  }

  // On failure the test is marked failed but goes on with an empty Guest, so later checks in the
  // same test may fail as a consequence.
  Guest MustRegister(std::string_view name) {
    auto g = service_->Register(name);
    EXPECT_TRUE(g.ok()) << name << ": " << g.error().message;
    return g.ok() ? *g : Guest{};
  }

  void Exec(const std::string& sql) {
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn.ok());
    Status st = conn->Exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  // Gives the first column of the first row as text, which is why counts are compared with strings
  // such as "6". The query must return at least one row.
  std::string QueryText(const std::string& sql) {
    auto conn = db_->Acquire();
    EXPECT_TRUE(conn.ok());
    auto stmt = conn->Prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error().message;
    auto row = stmt->Step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->ColumnText(0);
  }

  // Destroyed from the bottom up: the service first, then db_, and the directory last.
  testing::TempDir dir_;
  fs::path guests_dir_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<Service> service_;
};

TEST_F(GuestServiceTest, RegisterChecksAndTrimsTheDisplayName) {
  const std::string e_acute = "\u00E9";
  struct Case {
    std::string name;
    std::optional<std::string> error;
    std::string display;  // when accepted
    std::string folder;
  };
  // The display name may have 128 bytes, counted after trimming: 64 copies of e_acute just fit,
  // while 100 copies are 200 bytes and are refused. Blanks inside the name stay in the display
  // name and are collapsed only in the folder name.
  const Case cases[] = {
      {"", "display name is required", "", ""},
      {" \t\u3000\u00A0 ", "display name is required", "", ""},
      {"  Table   Seven  ", std::nullopt, "Table   Seven", "Table_Seven"},
      {"a\u200Cb", std::nullopt, "a\u200Cb", "ab"},
      {Repeat("x", 128), std::nullopt, Repeat("x", 128), Repeat("x", 64)},
      {"\u3000" + Repeat("y", 128) + " ", std::nullopt, Repeat("y", 128), Repeat("y", 64)},  // trimmed first
      {Repeat("z", 129), "display name too long", "", ""},
      {Repeat(e_acute, 64), std::nullopt, Repeat(e_acute, 64), Repeat(e_acute, 32)},
      {Repeat(e_acute, 100), "display name too long", "", ""},
      {"a" + Repeat(e_acute, 32), std::nullopt, "a" + Repeat(e_acute, 32), "a" + Repeat(e_acute, 31) + "\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = service_->Register(c.name);
    if (c.error) {
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error().message, *c.error);
      continue;
    }
    ASSERT_TRUE(g.ok()) << g.error().message;
    EXPECT_EQ(g->DisplayName, c.display);
    EXPECT_EQ(g->FolderName, c.folder);
    // The last case has a folder name ending in a lone \xC3, which is not valid UTF-8; the path
    // comes from GuestFolderPath, not from joining strings here.
    EXPECT_TRUE(fs::is_directory(GuestFolderPath(guests_dir_.string(), g->FolderName)));
  }
  // Six of the ten names are accepted; the refused ones leave no row.
  EXPECT_EQ(QueryText("SELECT count(*) FROM guests"), "6");
}

TEST_F(GuestServiceTest, RegisterNumbersClashingFolderNames) {
  struct Step {
    std::string name;
    std::string folder;
    std::string folder_ignoring_case;  // where names ignore case (Windows)
  };
  // Each step builds on the ones before. The second "Cedar" finds Cedar and Cedar_2 taken and gets
  // Cedar_3; where case is ignored, "cedar" then finds all three in its way and gets cedar_4. The
  // last three names have nothing usable left and share the base "Guest".
  const Step steps[] = {
      {"Cedar_2", "Cedar_2", "Cedar_2"}, {"Cedar", "Cedar", "Cedar"}, {"Cedar", "Cedar_3", "Cedar_3"},
      {"cedar", "cedar", "cedar_4"},     {"???", "Guest", "Guest"},   {"...", "Guest_2", "Guest_2"},
      {" ? ", "Guest_3", "Guest_3"},
  };
  for (const auto& s : steps) {
    const Guest g = MustRegister(s.name);
    const std::string& want = platform::os::FileNamesIgnoreCase() ? s.folder_ignoring_case : s.folder;
    EXPECT_EQ(g.FolderName, want) << s.name;
    EXPECT_TRUE(fs::is_directory(guests_dir_ / want)) << want;
  }
}

// Guests whose names differ only in case get folders of their own where the
// file system ignores case, so their files never mix; elsewhere the names
// are folders of their own already. Numbering follows the folder that is
// in the way, whatever its case.
TEST_F(GuestServiceTest, RegisterKeepsFoldersApartWhereNamesIgnoreCase) {
  struct Step {
    std::string name;
    std::string folder;                // where names are bytes
    std::string folder_ignoring_case;  // where names ignore case (Windows)
  };
  const std::string elodie = "\u00C9lodie";        // Élodie
  const std::string elodie_lower = "\u00E9lodie";  // élodie
  // Where names are bytes, the second "Cedar" only meets the first and becomes Cedar_2. Where case
  // is ignored, cedar_2 and CEDAR_3 are in the way as well, so it becomes Cedar_4. The accented
  // pair shows that this goes beyond ASCII letters.
  const Step steps[] = {
      {"Cedar", "Cedar", "Cedar"},
      {"cedar", "cedar", "cedar_2"},
      {"CEDAR", "CEDAR", "CEDAR_3"},
      {"cedar_2", "cedar_2", "cedar_2_2"},  // "cedar_2" is the second guest's folder
      {"Cedar", "Cedar_2", "Cedar_4"},
      {elodie, elodie, elodie},
      {elodie_lower, elodie_lower, elodie_lower + "_2"},
      {"Birch", "Birch", "Birch"},
  };
  std::vector<Guest> guests;
  for (const auto& s : steps) {
    const Guest g = MustRegister(s.name);
    EXPECT_EQ(g.FolderName, platform::os::FileNamesIgnoreCase() ? s.folder_ignoring_case : s.folder) << s.name;
    guests.push_back(g);
  }
  // Each guest's folder holds only that guest's file.
  for (const Guest& g : guests) {
    // All files are written before any folder is listed; two guests sharing a folder would then
    // show up as two files in it.
    std::ofstream(GuestFolderPath(guests_dir_.string(), g.FolderName) / ("from-" + g.ID)) << g.ID;
  }
  for (const Guest& g : guests) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(GuestFolderPath(guests_dir_.string(), g.FolderName))) {
      files.push_back(entry.path().filename());
    }
    ASSERT_EQ(files.size(), 1u) << g.FolderName;
    EXPECT_EQ(files[0], fs::path("from-" + g.ID)) << g.FolderName;
  }
}

TEST_F(GuestServiceTest, RegisterStoresAGuestThatReadsBack) {
  // Shared by both guests and by ids and tokens, so the four values must all differ.
  std::set<std::string> seen;
  for (const char* name : {"Cedar", "Birch"}) {
    // CreatedAt must not be rounded down: cut to a coarser unit, it could fall before this moment.
    const auto before = std::chrono::system_clock::now();
    const Guest g = MustRegister(name);
    EXPECT_TRUE(testing::IsCanonicalUuidV4(g.ID)) << g.ID;
    EXPECT_TRUE(testing::IsCanonicalUuidV4(g.Token)) << g.Token;
    EXPECT_TRUE(seen.insert(g.ID).second);
    EXPECT_TRUE(seen.insert(g.Token).second);
    EXPECT_GE(g.CreatedAt, before);
    EXPECT_EQ(g.LastSeenAt, g.CreatedAt);
    EXPECT_EQ(QueryText("SELECT created_at || '|' || last_seen_at FROM guests WHERE id = '" + g.ID + "'"),
              db::FormatTime(g.CreatedAt) + "|" + db::FormatTime(g.CreatedAt));

    // Equal times here mean that the stored text form loses no precision compared with the Guest
    // that Register returned.
    for (auto got : {service_->GetByToken(g.Token), service_->GetByID(g.ID)}) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->ID, g.ID);
      EXPECT_EQ(got->Token, g.Token);
      EXPECT_EQ(got->DisplayName, g.DisplayName);
      EXPECT_EQ(got->FolderName, g.FolderName);
      EXPECT_EQ(got->CreatedAt, g.CreatedAt);
      EXPECT_EQ(got->LastSeenAt, g.LastSeenAt);
    }
  }
}

TEST_F(GuestServiceTest, LookupsOfUnknownGuestsFail) {
  const Guest g = MustRegister("Cedar");
  // The token is no id and the id no token.
  for (auto got : {service_->GetByToken("no-such-token"), service_->GetByID("no-such-id"),
                   service_->GetByToken(g.ID), service_->GetByID(g.Token)}) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "guest not found");
    // Both lookups give the same code and message, whichever kind of key was not found.
    EXPECT_EQ(got.error().code, Errc::kGuestNotFound);
  }
}

TEST_F(GuestServiceTest, RegisterFailsWhenEveryCandidateIsTaken) {
  // Takes Cedar_2 to Cedar_10000, which is 9999 rows; the plain Cedar below makes 10000. The rows
  // are inserted directly, without folders, so the names are taken in the table alone.
  Exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
       "INSERT INTO guests (id, token, display_name, folder_name) "
       "SELECT 'id' || i, 'tok' || i, 'x', 'Cedar_' || i FROM n");
  Exec("INSERT INTO guests (id, token, display_name, folder_name) VALUES ('id1', 'tok1', 'x', 'Cedar')");

  auto g = service_->Register("Cedar");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message, "could not assign unique folder name");
  // The count is unchanged, so the failed registration added no row.
  EXPECT_EQ(QueryText("SELECT count(*) FROM guests"), "10000");

  // Freeing the highest number shows that 10000 itself is still tried.
  Exec("DELETE FROM guests WHERE folder_name = 'Cedar_10000'");
  EXPECT_EQ(MustRegister("Cedar").FolderName, "Cedar_10000");
}

TEST_F(GuestServiceTest, RegisterKeepsTheRowWhenTheFolderCannotBeMade) {
  // A plain file of that name keeps the directory from being made, while the table still has the
  // name free.
  std::ofstream(guests_dir_ / "Cedar") << "a file in the way";
  auto g = service_->Register("Cedar");
  ASSERT_FALSE(g.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is not compared.
  EXPECT_EQ(g.error().message.rfind("create guest dir: mkdir ", 0), 0u) << g.error().message;
  EXPECT_EQ(QueryText("SELECT count(*) FROM guests WHERE folder_name = 'Cedar'"), "1");
  // The row kept from the failed attempt still holds the name Cedar, so the next guest gets the
  // number 2.
  EXPECT_EQ(MustRegister("Cedar").FolderName, "Cedar_2");
}

TEST_F(GuestServiceTest, TouchLastSeenMovesOnlyThatGuest) {
  const Guest a = MustRegister("Cedar");
  const Guest b = MustRegister("Birch");
  // Puts the registrations clearly before the moment taken below, so that a LastSeenAt at or after
  // it can only come from the touch.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(service_->TouchLastSeen(a.Token).ok());
  auto got_a = service_->GetByToken(a.Token);
  auto got_b = service_->GetByToken(b.Token);
  ASSERT_TRUE(got_a.ok() && got_b.ok());
  EXPECT_GE(got_a->LastSeenAt, before);
  EXPECT_EQ(got_a->CreatedAt, a.CreatedAt);
  EXPECT_EQ(got_b->LastSeenAt, b.LastSeenAt);

  const std::string rows = QueryText("SELECT group_concat(last_seen_at, '|') FROM guests");
  // An unknown token is no error; the joined times of both guests stay as they were.
  EXPECT_TRUE(service_->TouchLastSeen("no-such-token").ok());
  EXPECT_EQ(QueryText("SELECT group_concat(last_seen_at, '|') FROM guests"), rows);
}

TEST_F(GuestServiceTest, ActiveUploadCountCountsOnlyUploadingRows) {
  const Guest a = MustRegister("Cedar");
  const Guest b = MustRegister("Birch");
  // The first guest has four uploads, of which the completed and the failed one do not count,
  // leaving 2; the second guest has 1.
  Exec("INSERT INTO uploads (id, guest_id, tus_id, original_filename, status) VALUES "
       "('u1', '" + a.ID + "', 't1', 'f', 'uploading'), ('u2', '" + a.ID + "', 't2', 'f', 'uploading'), "
       "('u3', '" + a.ID + "', 't3', 'f', 'completed'), ('u4', '" + a.ID + "', 't4', 'f', 'failed'), "
       "('u5', '" + b.ID + "', 't5', 'f', 'uploading')");
  struct Case {
    std::string guest_id;
    std::int64_t want;
  };
  // A token in place of an id, or an unknown id, gives 0 and not an error.
  const Case cases[] = {{a.ID, 2}, {b.ID, 1}, {a.Token, 0}, {"no-such-id", 0}};
  for (const auto& c : cases) {
    auto n = service_->ActiveUploadCount(c.guest_id);
    ASSERT_TRUE(n.ok()) << n.error().message;
    EXPECT_EQ(*n, c.want) << c.guest_id;
  }
}

TEST_F(GuestServiceTest, ConcurrentRegistrationsOfOneNameGetDistinctFolders) {
  constexpr int kThreads = 50;
  {
    // Open the connections beforehand, so that the registrations overlap
    // rather than being spread out by connection set-up.
    std::vector<db::Connection> warm;
    // All connections are held at the same time, so that Acquire cannot hand out one of them
    // twice; they are let go at the end of this block, before the threads start.
    for (int i = 0; i < kThreads; ++i) {
      auto conn = db_->Acquire();
      ASSERT_TRUE(conn.ok());
      warm.push_back(std::move(*conn));
    }
  }
  // Each slot starts as an error, so one that was never filled fails the check below. Each thread
  // writes only its own element and the vector never grows, so no lock is needed.
  std::vector<Result<Guest>> results(kThreads, Error{"not run"});
  // Holds each thread back until all 50 have arrived, then releases them together.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = service_->Register("Cedar");
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> folders;
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    folders.insert(r->FolderName);
  }
  std::set<std::string> want{"Cedar"};
  // The numbers must run without gaps, from Cedar and Cedar_2 to Cedar_50, 50 names in all.
  for (int n = 2; n <= kThreads; ++n) want.insert("Cedar_" + std::to_string(n));
  EXPECT_EQ(folders, want);
  // The disk must agree with the table: one folder for each guest and none left over from a lost
  // race for a name.
  std::set<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(guests_dir_)) {
    if (entry.is_directory()) on_disk.insert(entry.path().filename().string());
  }
  EXPECT_EQ(on_disk, want);
}

}  // namespace
}  // namespace quenara::guest
