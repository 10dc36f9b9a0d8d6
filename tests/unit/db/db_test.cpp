/*
 * Exercises the SQLite layer on real database files in a temporary folder: opening and migrating,
 * connection settings, statements, transactions, closing and stored times. A test opens a
 * Database, leases a Connection with Acquire and runs SQL on it. The lease ends when its object is
 * destroyed, so the inner scopes decide when a connection is idle again. Tests that open the same
 * path twice show what survives a restart and what the migration must not do a second time.
 */
#include "db/db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "unit/support/temp_dir.hpp"

namespace quenara::db {
namespace {

namespace fs = std::filesystem;

// The first column of every row of `sql`, as text.
std::vector<std::string> Rows(Connection& conn, std::string_view sql) {
  // Errors are recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value. A failed Prepare gives an empty list and a failed Step ends the list early, so the
  // caller's comparison still runs.
  std::vector<std::string> rows;
  auto stmt = conn.Prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << stmt.error().message;
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->Step();
    EXPECT_TRUE(row.ok()) << sql << ": " << row.error().message;
    if (!row || !*row) break;
    rows.push_back(stmt->ColumnText(0));
  }
  return rows;
}

// Leases a connection of its own for the one query. A caller that holds another connection
// therefore gets to see only what that one has committed.
std::vector<std::string> Rows(Database& db, std::string_view sql) {
  auto conn = db.Acquire();
  EXPECT_TRUE(conn.ok()) << conn.error().message;
  if (!conn) return {};
  return Rows(*conn, sql);
}

// Runs one or more statements separated by semicolons. ASSERT leaves just this helper, so the
// calling test goes on after a failure.
void MustExec(Database& db, std::string_view sql) {
  auto conn = db.Acquire();
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  Status st = conn->Exec(sql);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message;
}

// The whole schema, one text per object, for before/after comparisons.
constexpr std::string_view kSchemaQuery =
    "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name";

// A new fixture, and with it a new dir_, is built for each test, so tests can reuse the same file
// names.
class DbTest : public ::testing::Test {
 protected:
  // Returns null on failure instead of ending the test, which is why callers check with ASSERT_NE
  // before they use the pointer.
  std::shared_ptr<Database> MustOpen(const fs::path& path) {
    auto db = Database::Open(path);
    EXPECT_TRUE(db.ok()) << db.error().message;
    return db.ok() ? *db : nullptr;
  }

  testing::TempDir dir_;
};

TEST_F(DbTest, OpenCreatesMissingFolderAndSchema) {
  // Neither "a" nor "b" exists yet, so Open has two levels of folders to create.
  const fs::path path = dir_.path() / "a" / "b" / "quenara.db";
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(fs::is_regular_file(path));

  // Tables, indexes and triggers share this one list, so a new schema object has to be added here.
  // The filter drops the indexes SQLite makes by itself for PRIMARY KEY and UNIQUE;
  // sqlite_sequence remains, a table SQLite creates for AUTOINCREMENT.
  EXPECT_EQ(Rows(*db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
            (std::vector<std::string>{"guest_upload_totals", "guests", "idx_guests_token", "idx_upload_visibility_seq",
                                      "idx_uploads_guest_id", "idx_uploads_guest_status", "idx_uploads_status", "idx_uploads_status_size",
                                      "settings", "sqlite_sequence", "upload_completions", "upload_likes",
                                      "upload_pending", "upload_previews", "upload_screens", "upload_visibility",
                                      "uploads", "uploads_completion", "uploads_pending", "uploads_totals_delete",
                                      "uploads_totals_insert", "uploads_totals_update"}));
  // Turns each index into table(columns). The column order is part of the check, since an index on
  // (status,size) serves other queries than one on (size,status). Rows come in order of the index
  // name, which the query does not print.
  EXPECT_EQ(Rows(*db, "SELECT tbl_name || '(' || (SELECT group_concat(name) FROM pragma_index_info(m.name)) || ')' "
                      "FROM sqlite_master m WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"guests(token)", "upload_visibility(seq)", "uploads(guest_id)", "uploads(guest_id,status)", "uploads(status)",
                                      "uploads(status,size)"}));

  // name type notnull default pk, in column order.
  auto columns = [&](const std::string& table) {
    // A dash stands for no default, and 'uploading' keeps its quotes because dflt_value holds SQL
    // text. The id columns show notnull 0 although they are primary keys: SQLite does not imply
    // NOT NULL for a TEXT PRIMARY KEY.
    return Rows(*db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk "
                     "FROM pragma_table_info('" + table + "') ORDER BY cid");
  };
  EXPECT_EQ(columns("guests"), (std::vector<std::string>{
                                   "id TEXT 0 - 1",
                                   "token TEXT 1 - 0",
                                   "display_name TEXT 1 - 0",
                                   "folder_name TEXT 1 - 0",
                                   "created_at DATETIME 1 CURRENT_TIMESTAMP 0",
                                   "last_seen_at DATETIME 1 CURRENT_TIMESTAMP 0",
                               }));
  EXPECT_EQ(columns("uploads"), (std::vector<std::string>{
                                    "id TEXT 0 - 1",
                                    "guest_id TEXT 1 - 0",
                                    "tus_id TEXT 1 - 0",
                                    "original_filename TEXT 1 - 0",
                                    "stored_path TEXT 0 - 0",
                                    "size INTEGER 1 0 0",
                                    "mime TEXT 0 - 0",
                                    "status TEXT 1 'uploading' 0",
                                    "bytes_received INTEGER 1 0 0",
                                    "created_at DATETIME 1 CURRENT_TIMESTAMP 0",
                                    "completed_at DATETIME 0 - 0",
                                }));
  // The text reads parent table, child column, parent column: "guests.guest_id -> id" means that
  // uploads.guest_id refers to guests.id.
  EXPECT_EQ(Rows(*db, "SELECT \"table\" || '.' || \"from\" || ' -> ' || \"to\" FROM pragma_foreign_key_list('uploads')"),
            std::vector<std::string>{"guests.guest_id -> id"});
  // token and folder_name UNIQUE, tus_id UNIQUE.
  EXPECT_EQ(Rows(*db, "SELECT (SELECT group_concat(name) FROM pragma_index_info(l.name)) FROM "
                      "(SELECT name FROM pragma_index_list('guests') WHERE origin = 'u' UNION ALL "
                      " SELECT name FROM pragma_index_list('uploads') WHERE origin = 'u') l ORDER BY 1"),
            (std::vector<std::string>{"folder_name", "token", "tus_id"}));
}

TEST_F(DbTest, EveryConnectionCarriesTheSettings) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  // The idle connection from Open, and a second, new one while it is leased.
  auto first = db->Acquire();
  auto second = db->Acquire();
  ASSERT_TRUE(first.ok() && second.ok());
  for (Connection* conn : {&*first, &*second}) {
    // WAL mode is stored in the database file, but the other three settings belong to a single
    // connection. Set once in Open, they would be missing on the second connection.
    EXPECT_EQ(Rows(*conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(Rows(*conn, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
    EXPECT_EQ(Rows(*conn, "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL
    // Foreign keys are declared but not enforced. Tests below rely on this when they insert an
    // upload for guest 'g' without creating that guest.
    EXPECT_EQ(Rows(*conn, "PRAGMA foreign_keys"), std::vector<std::string>{"0"});
  }
}

TEST_F(DbTest, OpenTwiceKeepsSchemaAndRows) {
  const fs::path path = dir_.path() / "quenara.db";
  std::vector<std::string> schema;
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    MustExec(*db,
             "INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g1', 't1', 'Cedar', 'Cedar');"
             "INSERT INTO uploads (id, guest_id, tus_id, original_filename) VALUES ('u1', 'g1', 'x1', 'a.jpg')");
    // Keeps the full CREATE text of each object, so an object that the second Open adds, drops or
    // redefines shows up as a difference.
    schema = Rows(*db, kSchemaQuery);
    db->Close();
  }
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Rows(*db, kSchemaQuery), schema);
  EXPECT_EQ(Rows(*db, "SELECT id || folder_name FROM guests"), std::vector<std::string>{"g1Cedar"});
  // The insert gave no status; 'uploading' comes from the column default.
  EXPECT_EQ(Rows(*db, "SELECT id || status FROM uploads"), std::vector<std::string>{"u1uploading"});
}

// The export names "everything up to completion N": each completion gets
// the next number once, in completion order, across restarts, and uploads
// completed before the table existed are numbered once by completion time.
TEST_F(DbTest, CompletionsAreNumberedOnceInOrder) {
  const fs::path path = dir_.path() / "quenara.db";
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    // A database as it was before the completions table.
    MustExec(*db,
             "DROP TRIGGER uploads_completion; DROP TABLE upload_completions;"
             "INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g1', 't1', 'Cedar', 'Cedar');"
             "INSERT INTO uploads (id, guest_id, tus_id, original_filename, status, completed_at) VALUES "
             "('late', 'g1', 'x1', 'a.jpg', 'completed', '2026-06-12 18:30:07 +0000 UTC'),"
             "('early', 'g1', 'x2', 'b.jpg', 'completed', '2026-06-12 18:30:05 +0000 UTC'),"
             "('busy', 'g1', 'x3', 'c.jpg', 'uploading', NULL)");
    db->Close();
  }
  // Without ifnull a missing crc32 would turn the whole row into NULL, because || with a NULL
  // operand gives NULL.
  const std::string_view query = "SELECT seq || ' ' || upload_id || ' ' || ifnull(crc32, 'null') FROM upload_completions ORDER BY seq";
  {
    auto db = MustOpen(path);
    ASSERT_NE(db, nullptr);
    // Numbers follow completed_at, not insertion: 'late' was inserted first but finished at
    // 18:30:07, two seconds after 'early', so it gets 2. 'busy' has not completed and gets no
    // number.
    EXPECT_EQ(Rows(*db, query), (std::vector<std::string>{"1 early null", "2 late null"}));
    // The first statement is the one that assigns a number, 3. The crc32 of 7 is there to show
    // that the row is not replaced by the later updates.
    MustExec(*db,
             "UPDATE uploads SET status = 'completed' WHERE id = 'busy';"
             "UPDATE upload_completions SET crc32 = 7 WHERE upload_id = 'busy';"
             // Neither a second completion of the same upload nor another
             // column's change numbers it again.
             "UPDATE uploads SET status = 'completed', size = 3 WHERE id = 'busy';"
             "UPDATE uploads SET status = 'failed' WHERE id = 'late'");
    db->Close();
  }
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  MustExec(*db,
           "INSERT INTO uploads (id, guest_id, tus_id, original_filename) VALUES ('new', 'g1', 'x4', 'd.jpg');"
           "UPDATE uploads SET status = 'completed' WHERE id = 'new'");
  // After the reopen counting goes on at 4 and the older rows are not numbered again. 'late' keeps
  // its 2 although its status is now failed.
  EXPECT_EQ(Rows(*db, query), (std::vector<std::string>{"1 early null", "2 late null", "3 busy 7", "4 new null"}));
}

TEST_F(DbTest, OpenFailuresCarryTheirContext) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> setup;  // returns the path to open
    // Compared with the start of the message, so whatever follows "create db dir: mkdir " is left
    // open.
    std::string want_prefix;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& dir) {
         // The stream is a temporary that closes at the end of the statement, so the text is in
         // the file before Open reads it.
         std::ofstream(dir / "notes.db") << "these are not the pages of a database, just some text\n";
         return dir / "notes.db";
       },
       "ping db: file is not a database"},
      {"folder is a file",
       [](const fs::path& dir) {
         std::ofstream(dir / "file") << "x";
         // "file" is a regular file, so no folder can be created below it.
         return dir / "file" / "sub" / "quenara.db";
       },
       "create db dir: mkdir "},
      {"path is a folder",
       [](const fs::path& dir) {
         // The parent folder exists, so the folder step passes and the failure comes from opening
         // the file itself.
         fs::create_directory(dir / "folder.db");
         return dir / "folder.db";
       },
       "ping db: unable to open database file"},
      {"schema clash",
       [](const fs::path& dir) {
         // Builds a guests table that has an id and nothing else. Creating the tables does not
         // trip over it, as the expected error is not about an existing table; the migration fails
         // where it refers to the token column.
         sqlite3* handle = nullptr;
         sqlite3_open((dir / "old.db").string().c_str(), &handle);
         sqlite3_exec(handle, "CREATE TABLE guests (id TEXT)", nullptr, nullptr, nullptr);
         sqlite3_close(handle);
         return dir / "old.db";
       },
       "run migration: no such column: token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so each setup has to use a file name of its own.
    auto db = Database::Open(c.setup(dir_.path()));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message.substr(0, c.want_prefix.size()), c.want_prefix) << db.error().message;
  }
}

TEST_F(DbTest, WriteWhileReadCursorIsOpen) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  MustExec(*db,
           "INSERT INTO guests (id, token, display_name, folder_name) VALUES ('g', 't', 'G', 'G');"
           "INSERT INTO uploads (id, guest_id, tus_id, original_filename) VALUES"
           " ('u1', 'g', 'x1', 'a'), ('u2', 'g', 'x2', 'b'), ('u3', 'g', 'x3', 'c')");

  // The reader is held through the whole loop, so each Acquire inside it has to give a different
  // connection. In WAL mode a writer can commit while another connection still has a read cursor
  // open.
  auto reader = db->Acquire();
  ASSERT_TRUE(reader.ok());
  auto cursor = reader->Prepare("SELECT id FROM uploads WHERE status = 'uploading' ORDER BY id");
  ASSERT_TRUE(cursor.ok());
  std::vector<std::string> seen;
  for (;;) {
    auto row = cursor->Step();
    ASSERT_TRUE(row.ok()) << row.error().message;
    if (!*row) break;
    seen.push_back(cursor->ColumnText(0));
    // The update takes the current row out of the cursor's WHERE condition. The cursor still
    // delivers u1, u2 and u3, because it reads the snapshot from its first step and not the later
    // commits.
    auto writer = db->Acquire();
    ASSERT_TRUE(writer.ok());
    // Declared after writer and so destroyed before it: the statement is gone by the time the
    // lease ends. The next pass can then lease a connection again.
    auto update = writer->Prepare("UPDATE uploads SET status = 'failed' WHERE id = ?");
    ASSERT_TRUE(update.ok());
    ASSERT_TRUE(update->Bind(seen.back()).ok());
    // A single Step runs the UPDATE to its end, and outside a transaction it commits at once.
    auto done = update->Step();
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(Rows(*db, "SELECT count(*) FROM uploads WHERE status = 'failed'"), std::vector<std::string>{"3"});
}

TEST_F(DbTest, StatementBindsAndReadsTextIntegersAndNull) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  auto insert = conn->Prepare(
      "INSERT INTO uploads (id, guest_id, tus_id, original_filename, stored_path, size) VALUES (?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.ok()) << insert.error().message;
  // The explicit length keeps all three bytes; built from the literal alone, the string would stop
  // at "a".
  const std::string name("a\0b", 3);  // embedded NUL survives
  // Values go to the placeholders in order, here with several argument types for text and nullptr
  // for NULL. 1 << 40 does not fit in 32 bits, so a value narrowed on the way in or out would not
  // compare equal below.
  ASSERT_TRUE(insert->Bind("u1", std::string("g"), std::string_view(""), name, nullptr, std::int64_t{1} << 40).ok());
  ASSERT_TRUE(insert->Step().ok());

  auto select = conn->Prepare("SELECT tus_id, original_filename, stored_path, size, typeof(tus_id) FROM uploads");
  ASSERT_TRUE(select.ok());
  auto row = select->Step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(select->ColumnText(0), "");
  EXPECT_EQ(select->ColumnText(4), "text");  // "" is bound as text, not NULL
  EXPECT_EQ(select->ColumnText(1), name);
  EXPECT_TRUE(select->ColumnIsNull(2));
  EXPECT_FALSE(select->ColumnIsNull(0));
  EXPECT_EQ(select->ColumnInt64(3), std::int64_t{1} << 40);

  auto bad = conn->Prepare("SELECT nope FROM uploads");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "no such column: nope");
  // The message is SQLite's own text with no prefix, and the category lets a caller tell a
  // database error from other kinds.
  EXPECT_EQ(bad.error().code.category(), SqliteCategory());
}

TEST_F(DbTest, AStatementPreparedAgainStartsAfreshAndTwoOfOneTextRunSideBySide) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  constexpr std::string_view kInsert = "INSERT INTO settings (name, value) VALUES (?, ?)";
  {
    // The block ends this statement's life before the same text is prepared again. The last part
    // of the test does the opposite and keeps two alive together.
    auto first = conn->Prepare(kInsert);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->Bind("a", "1").ok());
    ASSERT_TRUE(first->Step().ok());
  }
  {
    // The same text again: no value of the last run is left bound.
    auto again = conn->Prepare(kInsert);
    ASSERT_TRUE(again.ok());
    // Parameters count from 1, and the second is deliberately left unbound. SQLite reads an
    // unbound parameter as NULL, which this table refuses; had "1" stayed from the previous run,
    // the insert would succeed.
    ASSERT_TRUE(again->BindText(1, "b").ok());
    EXPECT_FALSE(again->Step().ok()) << "the value is NULL, not the last run's";
  }
  // quote prints text in quotes, so a='1' also shows the stored type. No row for "b" means the
  // failed insert left nothing behind.
  EXPECT_EQ(Rows(*conn, "SELECT name || '=' || quote(value) FROM settings ORDER BY name"),
            (std::vector<std::string>{"a='1'"}));

  // One text prepared twice while the first is still stepping.
  constexpr std::string_view kNames = "SELECT name FROM settings UNION ALL SELECT 'z' ORDER BY 1";
  auto outer = conn->Prepare(kNames);
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(*outer->Step());
  // Runs the same text to its end while outer stands on its first row. If both shared one SQLite
  // statement, outer would lose its place and the checks for "a" and "z" after it would fail.
  EXPECT_EQ(Rows(*conn, kNames), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(outer->ColumnText(0), "a");
  ASSERT_TRUE(*outer->Step());
  EXPECT_EQ(outer->ColumnText(0), "z");
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  for (const bool commit : {false, true}) {
    // tx is destroyed at the end of each pass. The first pass does not commit, so its insert must
    // be undone, and the second pass can begin on the same connection only if no transaction was
    // left open.
    auto tx = conn->BeginImmediate();
    ASSERT_TRUE(tx.ok()) << tx.error().message;
    const std::string id = commit ? "kept" : "dropped";
    ASSERT_TRUE(tx->Exec("INSERT INTO guests (id, token, display_name, folder_name) VALUES ('" + id + "', '" + id +
                         "', 'x', '" + id + "')")
                    .ok());
    if (commit) {
      ASSERT_TRUE(tx->Commit().ok());
    }
  }
  EXPECT_EQ(Rows(*db, "SELECT id FROM guests"), std::vector<std::string>{"kept"});

  // A connection given back inside a transaction does not pass it on.
  {
    auto lease = db->Acquire();
    ASSERT_TRUE(lease.ok());
    // Started by plain SQL, so no transaction object exists to roll it back; that has to happen
    // when the lease is returned.
    ASSERT_TRUE(lease->Exec("BEGIN IMMEDIATE").ok());
  }
  auto other = db->Acquire();
  ASSERT_TRUE(other.ok());
  // Fails if the earlier BEGIN is still in force: the same connection cannot nest a transaction,
  // and a different one would meet the write lock.
  auto tx = other->BeginImmediate();
  EXPECT_TRUE(tx.ok()) << tx.error().message;
}

TEST_F(DbTest, CloseClosesIdleConnectionsNowAndLeasedOnesOnReturn) {
  const fs::path path = dir_.path() / "quenara.db";
  // SQLite names the log after the database file, with "-wal" added.
  const fs::path wal = dir_.path() / "quenara.db-wal";
  auto db = MustOpen(path);
  ASSERT_NE(db, nullptr);
  auto leased = db->Acquire();
  ASSERT_TRUE(leased.ok());
  { auto idle = db->Acquire(); }  // a second connection, now idle

  // The second call has to be harmless, as Close may already have run.
  db->Close();
  db->Close();
  auto after = db->Acquire();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, "database is closed");

  // SQLite removes the write-ahead log when the last connection closes.
  EXPECT_TRUE(fs::exists(wal));
  // The leased connection still answers queries after Close; Close refuses new leases but does not
  // cut off a current one.
  EXPECT_TRUE(Rows(*leased, "SELECT count(*) FROM guests") == std::vector<std::string>{"0"});
  { Connection last = std::move(*leased); }
  // Moving the lease into a block of its own returned the connection at the closing brace. It was
  // then closed instead of kept idle, and as the last one it took the log with it.
  EXPECT_FALSE(fs::exists(wal));
}

TEST_F(DbTest, StoredTimeFormsCompareInTimeOrder) {
  auto db = MustOpen(dir_.path() / "quenara.db");
  ASSERT_NE(db, nullptr);
  using namespace std::chrono;
  const Time second = Time{sys_days{2026y / June / 12}} + 18h + 30min + 5s;
  struct Case {
    std::string earlier;
    std::string later;
  };
  // Stored times are compared as text, byte by byte. A space sorts before "." and before digits,
  // so ":05 +0000" comes before ":05.25 +0000", and ".25 +0000" before ".251 +0000". ".025" stays
  // below ".25" because its first digit is 0. Dropping trailing zeros therefore keeps the time
  // order.
  const Case cases[] = {
      {"2026-06-12 18:30:05", FormatTime(second + 250ms)},  // column default vs stored form
      {"2026-06-12 18:30:05", FormatTime(second)},
      {FormatTime(second), FormatTime(second + 1ns)},
      {FormatTime(second + 25ms), FormatTime(second + 250ms)},
      {FormatTime(second + 250ms), FormatTime(second + 251ms)},
      {FormatTime(second + 999ms), "2026-06-12 18:30:06"},
  };
  auto conn = db->Acquire();
  ASSERT_TRUE(conn.ok());
  auto stmt = conn->Prepare("SELECT ? < ?, ? < ?");
  ASSERT_TRUE(stmt.ok());
  for (const auto& c : cases) {
    // SQLite refuses to bind new values to a statement that has been stepped and not reset. In the
    // first pass there is nothing to undo.
    ASSERT_TRUE(stmt->Reset().ok());
    ASSERT_TRUE(stmt->Bind(c.earlier, c.later, c.later, c.earlier).ok());
    auto row = stmt->Step();
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ(stmt->ColumnInt64(0), 1) << c.earlier << " < " << c.later;
    EXPECT_EQ(stmt->ColumnInt64(1), 0) << c.later << " < " << c.earlier;
  }
  EXPECT_EQ(FormatTime(second + 250ms), "2026-06-12 18:30:05.25 +0000 UTC");

  // The column default reads back as the second it was written in.
  const auto before = floor<seconds>(system_clock::now());
  MustExec(*db, "INSERT INTO uploads (id, guest_id, tus_id, original_filename) VALUES ('u', 'g', 'x', 'a')");
  const Time after = system_clock::now();
  auto select = conn->Prepare("SELECT created_at FROM uploads");
  ASSERT_TRUE(select.ok());
  ASSERT_TRUE(*select->Step());
  // 19 characters is the form "2026-06-12 18:30:05", whole seconds in UTC. This is why before is
  // rounded down: a row written at 5.7 s reads back as 5 s and would otherwise look older than the
  // moment before the insert.
  EXPECT_EQ(select->ColumnText(0).size(), 19u) << select->ColumnText(0);
  auto created = select->ColumnTime(0);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
}

}  // namespace
}  // namespace quenara::db
