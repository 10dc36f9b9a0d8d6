#pragma once

// One write statement with bound values, run to its end in the process's
// writer turn.

#include <string_view>

#include "db/db.hpp"

namespace quenara::db {

namespace detail {

template <class... Args>
Status RunPrepared(Result<Statement> stmt, const Args&... args) {
  if (!stmt) return stmt.error();
  if (auto b = stmt->Bind(args...); !b) return b;
  while (true) {
    auto row = stmt->Step();
    if (!row) return row.error();
    if (!*row) return Status{};
  }
}

}  // namespace detail

template <class... Args>
Status RunStatement(Database& database, std::string_view sql, const Args&... args) {
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return conn.error();
  return detail::RunPrepared(conn->Prepare(sql), args...);
}

// The same inside an open transaction; its writer holds the turn.
template <class... Args>
Status RunStatement(Transaction& tx, std::string_view sql, const Args&... args) {
  return detail::RunPrepared(tx.Prepare(sql), args...);
}

}  // namespace quenara::db
