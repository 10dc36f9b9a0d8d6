find_package(Threads REQUIRED)
if(WIN32)
  # Windows (cross build): the whole system's settings, and Boost's headers
  # through the link that scripts/win-deps puts into its prefix.
  add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  add_link_options(-static)
  find_path(QUENARA_BOOST_INCLUDE boost/version.hpp REQUIRED)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUENARA_BOOST_INCLUDE})
else()
  find_package(Boost 1.81 REQUIRED)
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(yaml-cpp REQUIRED)
# zlib (its CRC-32) is linked statically into the Windows program, so the
# .exe needs no zlib DLL beside it.
set(ZLIB_USE_STATIC_LIBS ${WIN32})
find_package(ZLIB REQUIRED)
if(WIN32)
  # OpenSSL's static libraries call into these system libraries.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock crypt32 bcrypt user32 advapi32)
  # libxcrypt is a DLL beside the executable, so that it can be replaced.
  find_path(QUENARA_XCRYPT_INCLUDE crypt.h REQUIRED)
  find_library(QUENARA_XCRYPT_LIBRARY NAMES crypt.dll crypt REQUIRED)
  add_library(PkgConfig::LIBXCRYPT UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::LIBXCRYPT PROPERTIES
    IMPORTED_LOCATION ${QUENARA_XCRYPT_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${QUENARA_XCRYPT_INCLUDE})
  # Every program of the build (server, tools, tests) lands in one folder
  # with the DLL, where Windows looks for it first.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  file(GLOB quenara_win_dlls ${QUENARA_WIN_DEPS}/bin/*.dll)
  file(COPY ${quenara_win_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
endif()
# ICU only checks the generated Unicode tables in a unit test; the program
# itself uses none, and a Windows build has none to find.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(ICU COMPONENTS uc)
endif()

# Boost headers as SYSTEM so their warnings stay out of ours. Boost.JSON is
# used header-only (compiled once in platform/json), the same on both systems.
add_library(quenara_boost INTERFACE)
target_link_libraries(quenara_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(quenara_boost INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
