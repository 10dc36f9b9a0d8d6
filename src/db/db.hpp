#pragma once

// The one SQLite database of the server: a pool of connections that many
// threads share, a thin RAII layer over SQLite's C API, and the text form in
// which points in time are stored.
//
// Everything here blocks on the disk and on SQLite's locks (up to the 5 s
// busy timeout): call it from the worker pool, never from an I/O thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quenara::db {

// Errors that come from SQLite carry sqlite3_errmsg's text as their message
// and SQLite's result code in this category, so that a caller can tell, for
// example, SQLITE_BUSY (5, "database is locked") from other failures.
const std::error_category& SqliteCategory();

// A point in time with nanosecond precision. system_clock::time_point
// converts to it implicitly on every platform.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The stored form of a time, always in UTC: "2026-06-12 18:30:05.25 +0000 UTC".
// The fraction has 1 to 9 digits with trailing zeros dropped, and neither dot
// nor fraction when it is zero ("2026-06-12 18:30:05 +0000 UTC"). Its first
// 19 characters match the column default CURRENT_TIMESTAMP of the same
// second, so both forms compare byte by byte in time order.
std::string FormatTime(Time t);

// The form in which the JSON answers give a time: RFC 3339 in UTC with "Z"
// and at most nine fraction digits, trailing zeros dropped
// ("2026-06-12T18:30:05.25Z").
std::string FormatRFC3339(Time t);

// Reads a DATETIME column's text, the first success winning:
//  1. the stored form with any numeric offset and zone name, after cutting
//     the text at "m=" (when it occurs after the first character) and
//     trimming white space: "2006-01-02 15:04:05[.999999999] -0700 MST";
//  2. with one trailing "Z" dropped, in this order:
//     "2006-01-02 15:04:05[.999999999]-07:00", the same with "T",
//     "2006-01-02 15:04:05[.999999999]", the same with "T",
//     "2006-01-02 15:04", the same with "T", "2006-01-02".
// The hour may have one digit; every other field has its full width.
// Offsets are honoured; values without one are UTC. Anything else fails
// with `cannot read "<text>" as a time`.
Result<Time> ParseTime(std::string_view text);

class Database;
class Connection;
class Transaction;
class StatementCache;

// One prepared statement. Move-only; on destruction it goes back to its
// connection's cache of compiled statements (reset, its values unbound), or
// is finalized.
// REQUIRES: the Connection (or Transaction) that prepared it outlives it.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the positional parameters 1, 2, ... in order. Each argument is
  // text (anything that converts to std::string_view), an integer
  // (std::int64_t) or nullptr (NULL). Text is copied.
  template <class... Args>
  Status Bind(const Args&... args) {
    Status status;
    int index = 1;
    (void)((status = bindValue(index++, args)).ok() && ...);
    return status;
  }
  Status BindText(int index, std::string_view value);
  Status BindInt64(int index, std::int64_t value);
  Status BindNull(int index);

  // Runs the statement to its next row: true when a row is ready to be read,
  // false when the statement has finished.
  Result<bool> Step();
  // Makes the statement ready to run again; bound values stay.
  Status Reset();

  // Columns of the current row, numbered from 0. NULL reads as "" and 0.
  std::string ColumnText(int column) const;
  std::int64_t ColumnInt64(int column) const;
  bool ColumnIsNull(int column) const;
  // ParseTime of the column's text.
  Result<Time> ColumnTime(int column) const;
  // The same for a column that may be NULL, which reads as nothing.
  Result<std::optional<Time>> ColumnTimeOrNull(int column) const;

 private:
  friend class Connection;
  friend class Transaction;
  Statement(sqlite3_stmt* stmt, StatementCache* home) : stmt_(stmt), home_(home) {}
  static Result<Statement> prepare(sqlite3* handle, StatementCache* cache, std::string_view sql);
  void release();

  Status bindValue(int index, std::string_view value) { return BindText(index, value); }
  Status bindValue(int index, std::int64_t value) { return BindInt64(index, value); }
  Status bindValue(int index, std::nullptr_t) { return BindNull(index); }

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* home_ = nullptr;  // where it goes back to; null: finalized
};

// A connection leased from the Database's pool; it goes back to the pool on
// destruction (rolling back a transaction left open), or is closed when the
// Database was closed in the meantime. Move-only. Use it from one thread at
// a time.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Compiles the first statement of `sql`.
  Result<Statement> Prepare(std::string_view sql);
  // Runs every statement of `sql` in turn, ignoring rows; stops at the first
  // failure.
  Status Exec(std::string_view sql);
  // "BEGIN IMMEDIATE": takes the database's write lock at once, waiting up to
  // the busy timeout for it. A failure (SQLITE_BUSY: "database is locked")
  // is SQLite's error as it is.
  Result<Transaction> BeginImmediate();

 private:
  friend class Database;
  Connection(std::shared_ptr<Database> owner, sqlite3* handle, std::unique_ptr<StatementCache> cache);
  void release();

  std::shared_ptr<Database> owner_;
  sqlite3* handle_ = nullptr;
  // The statements compiled on this connection so far, kept for reuse: a
  // request's few statements are then bound and run, not parsed again.
  std::unique_ptr<StatementCache> cache_;
};

// An open transaction on a Connection; rolled back on destruction unless
// Commit succeeded. Move-only.
// REQUIRES: the Connection outlives it.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<Statement> Prepare(std::string_view sql);
  Status Exec(std::string_view sql);
  // "COMMIT". After a failure the transaction is still open, and the
  // destructor rolls it back.
  Status Commit();

 private:
  friend class Connection;
  Transaction(sqlite3* handle, StatementCache* cache) : handle_(handle), cache_(cache) {}
  void rollback();

  sqlite3* handle_ = nullptr;  // null once committed, rolled back or moved from
  StatementCache* cache_ = nullptr;
};

// The database handle: shared by every thread, it opens connections as they
// are needed, with no upper limit, and keeps returned ones for reuse. Every
// new connection runs, before anything else and in this order,
// "PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000" and
// "PRAGMA synchronous=NORMAL"; WAL lets one connection write while others
// hold read cursors open. Foreign keys are not enforced (SQLite's default):
// rows are never deleted and every upload row is inserted for a guest that
// was just looked up, so enforcement would change nothing.
class Database : public std::enable_shared_from_this<Database> {
 public:
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Creates the folder of `path` (mode 0755) when missing, opens or creates
  // the database, checks it by opening the first connection and runs every
  // embedded schema script in name order, migrations/001_init.sql first.
  // Each script runs on every start, so each must leave a database that has
  // its objects as it is. Errors:
  //   "create db dir: ..."  the folder cannot be made
  //   "open db: ..."        SQLite cannot be initialised
  //   "ping db: ..."        the file cannot be opened or created, is no
  //                         database, or a connection setting fails
  //   "read migration: ..." the script is not embedded
  //   "run migration: ..."  a statement of the script fails
  static Result<std::shared_ptr<Database>> Open(const std::filesystem::path& path);

  // An idle connection, or a new one. Fails with "database is closed" after
  // Close, and with SQLite's error when a new connection cannot be opened or
  // set up (that connection is then discarded).
  Result<Connection> Acquire();

  // Writers of this process take turns here before they ask SQLite for its
  // write lock, so they queue in order instead of polling the busy handler
  // (which sleeps in whole milliseconds). Hold it only around a write
  // statement or write transaction, never while waiting for anything else.
  std::unique_lock<std::mutex> WriteTurn() { return std::unique_lock<std::mutex>(write_mu_); }

  // Closes the idle connections now and each leased one when it comes back;
  // later Acquire calls fail. Safe to call more than once.
  void Close();

 private:
  friend class Connection;
  explicit Database(std::string path);
  struct Idle {
    sqlite3* handle;
    std::unique_ptr<StatementCache> cache;
  };
  Result<sqlite3*> openConnection() const;
  void giveBack(sqlite3* handle, std::unique_ptr<StatementCache> cache);
  static void closeConnection(sqlite3* handle, std::unique_ptr<StatementCache> cache);

  const std::string path_;  // UTF-8, as SQLite takes it
  std::mutex mu_;
  std::mutex write_mu_;
  std::vector<Idle> idle_;      // GUARDED_BY(mu_)
  bool closed_ = false;         // GUARDED_BY(mu_)
};

}  // namespace quenara::db
