#pragma once

// One write statement with bound values, run to its end in the process's
// writer turn.

#include <string_view>

#include "db/db.hpp"

namespace quenara::db {

template <class... Args>
Status RunStatement(Database& database, std::string_view sql, const Args&... args) {
  auto turn = database.WriteTurn();
  auto conn = database.Acquire();
  if (!conn) return conn.error();
  auto stmt = conn->Prepare(sql);
  if (!stmt) return stmt.error();
  if (auto b = stmt->Bind(args...); !b) return b;
  while (true) {
    auto row = stmt->Step();
    if (!row) return row.error();
    if (!*row) return Status{};
  }
}

}  // namespace quenara::db
