#pragma once

// The schema scripts of migrations/, compiled into the executable at build
// time (see embed_migrations.cmake); nothing is read from disk at run time.

#include <span>
#include <string_view>

namespace quenara::db {

struct EmbeddedFile {
  std::string_view name;  // "migrations/001_init.sql"
  std::string_view text;
};

// Every script, sorted by name. Defined in the generated source.
std::span<const EmbeddedFile> EmbeddedMigrations();

}  // namespace quenara::db
