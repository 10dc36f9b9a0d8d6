# Every target of ours links quenara_warnings; third-party headers come in as SYSTEM.
add_library(quenara_warnings INTERFACE)
target_compile_options(quenara_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wpedantic
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# g++ 12 reports false -Wrestrict errors on std::string concatenation at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quenara_warnings INTERFACE -Wno-restrict)
endif()
if(QUENARA_SANITIZE)
  # The sanitizers' instrumentation makes g++ 12 report false
  # maybe-uninitialized warnings inside the standard library (std::regex) and
  # mismatched-new-delete ones on coroutine frames.
  target_compile_options(quenara_warnings INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()
if(QUENARA_WERROR)
  target_compile_options(quenara_warnings INTERFACE -Werror)
endif()

add_library(quenara_hardening INTERFACE)
if(QUENARA_FUZZ)
  # libFuzzer's coverage on every library of ours; the fuzz executables add
  # -fsanitize=fuzzer themselves. clang 14 cannot emit the "function" check
  # of -fsanitize=undefined for coroutines ("Cannot represent a difference
  # across sections"), so that one check is left out.
  target_compile_options(quenara_hardening INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(quenara_hardening INTERFACE -fsanitize=address,undefined)
elseif(QUENARA_SANITIZE)
  target_compile_options(quenara_hardening INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quenara_hardening INTERFACE -fsanitize=address,undefined)
else()
  target_compile_options(quenara_hardening INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong)
  if(WIN32)
    # mingw-w64 keeps the stack protector and the fortified functions in
    # libssp, which the flag on the link line brings in.
    target_link_options(quenara_hardening INTERFACE -fstack-protector-strong)
  endif()
endif()
