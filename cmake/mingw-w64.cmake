# Cross-compiles the Windows program with Debian's mingw-w64 (posix threads).
# The libraries come from scripts/win-deps, which cross-builds them from
# Debian's source packages into build/win-deps/prefix; its include folder also
# holds a link to the host's Boost headers (header-only use), so the cross
# compiler never sees /usr/include itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUENARA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENARA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENARA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENARA_MINGW_PREFIX}-windres)

get_filename_component(QUENARA_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/win-deps/prefix" ABSOLUTE)
# FindOpenSSL and the other find modules look only under these roots; the
# prefix must be named here, a -D on the command line is shadowed.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENARA_MINGW_PREFIX} ${QUENARA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg_check_modules reads the prefix's .pc files only: left alone, pkg-config
# reads the host's and "finds" e.g. libxcrypt with the Linux build's flags.
set(ENV{PKG_CONFIG_LIBDIR} "${QUENARA_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Unit tests run through wine; ctest prefixes every test command with
# scripts/wine-run, which starts them with wine.
get_filename_component(QUENARA_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENARA_WINE_RUN})
