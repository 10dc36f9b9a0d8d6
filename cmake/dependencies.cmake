find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
# ICU only checks the generated Unicode tables in a unit test; the program
# itself uses none, and a Windows build has none to find.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_package(ICU COMPONENTS uc)
endif()

# Boost headers as SYSTEM so their warnings stay out of ours.
add_library(quenara_boost INTERFACE)
target_link_libraries(quenara_boost INTERFACE Boost::headers Boost::json Threads::Threads)
target_compile_definitions(quenara_boost INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
