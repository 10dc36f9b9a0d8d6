# cmake -DDIR=<folder of .sql files> -DOUT=<file.cpp> -P embed_migrations.cmake
#
# Writes a C++ source defining quenara::db::EmbeddedMigrations() (see
# migrations.hpp) with the bytes of every *.sql file of DIR, sorted by name,
# each under the name "migrations/<file>". The bytes are written as character
# literals, so no text in a script can break the generated source.

file(GLOB names RELATIVE "${DIR}" "${DIR}/*.sql")
list(SORT names)

set(arrays "")
set(entries "")
set(n 0)
foreach(name IN LISTS names)
  file(READ "${DIR}/${name}" hex HEX)
  # 16 bytes a line.
  string(REGEX REPLACE "(................................)" "\\1\n    " hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # A terminating NUL keeps even an empty script a valid array.
  string(APPEND arrays "constexpr char kScript${n}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND entries "    {\"migrations/${name}\", std::string_view(kScript${n}, sizeof kScript${n} - 1)},\n")
  math(EXPR n "${n} + 1")
endforeach()

set(text "// Generated from src/db/migrations/*.sql by embed_migrations.cmake. Do not edit.
#include \"db/migrations.hpp\"

namespace quenara::db {
namespace {

${arrays}
constexpr EmbeddedFile kScripts[] = {
${entries}    {{}, {}},
};

}  // namespace

std::span<const EmbeddedFile> EmbeddedMigrations() {
  return std::span<const EmbeddedFile>(kScripts, sizeof kScripts / sizeof kScripts[0] - 1);
}

}  // namespace quenara::db
")

# Rewrite only on change, so an unchanged script does not rebuild the library.
set(tmp "${OUT}.tmp")
file(WRITE "${tmp}" "${text}")
file(COPY_FILE "${tmp}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
