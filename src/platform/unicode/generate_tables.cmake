# cmake -DDIR=<Unicode data folder> -DOUT=<file.cpp> -P generate_tables.cmake
#
# Writes a C++ source defining the tables declared in tables.hpp from five
# files of the Unicode Character Database (Debian's unicode-data package):
#   extracted/DerivedGeneralCategory.txt  the general category of each code point
#   PropList.txt                          the White_Space property
#   CaseFolding.txt                       simple case folding (statuses C and S)
#   UnicodeData.txt                       canonical combining classes and
#                                         canonical decompositions
#   CompositionExclusions.txt             the decompositions that NFC does not
#                                         compose again
# Only CMake is needed, so a cross-build runs it the same way as a native one.

cmake_policy(VERSION 3.25)

set(category_file "${DIR}/extracted/DerivedGeneralCategory.txt")
set(proplist_file "${DIR}/PropList.txt")
set(folding_file "${DIR}/CaseFolding.txt")
set(unicodedata_file "${DIR}/UnicodeData.txt")
set(exclusions_file "${DIR}/CompositionExclusions.txt")
foreach(file IN ITEMS "${category_file}" "${proplist_file}" "${folding_file}" "${unicodedata_file}"
    "${exclusions_file}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Unicode data file ${file} not found: install the unicode-data package "
      "or set QUENARA_UNICODE_DATA_DIR to a folder of the Unicode Character Database")
  endif()
endforeach()

# The general categories in the order of GeneralCategory (unicode.hpp).
set(category_names Cn Lu Ll Lt Lm Lo Mn Me Mc Nd Nl No Zs Zl Zp Cc Cf Co Cs
  Pd Ps Pe Pc Po Pi Pf Sm Sc Sk So)

# "1F600" -> "01F600", so that the hex strings sort as numbers.
macro(pad_hex var hex)
  string(LENGTH "${hex}" _length)
  math(EXPR _zeros "6 - ${_length}")
  string(SUBSTRING "000000" 0 ${_zeros} _prefix)
  set(${var} "${_prefix}${hex}")
endmacro()

# The data lines of a UCD file ("<first>[..<last>] ; <value> [; ...] # comment")
# as a list, comments dropped and each ";" turned into "|": a ";" would split a
# line in two list elements.
function(read_data_lines var file)
  file(READ "${file}" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REPLACE ";" "|" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  list(FILTER text INCLUDE REGEX "^[0-9A-F]")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# --- General category: one packed entry (first << 8 | category) per run; a
# run lasts until the next entry's first code point.
read_data_lines(lines "${category_file}")
set(ranges "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9A-F]+)(\\.\\.([0-9A-F]+))? *\\| *([A-Z][a-z])")
    message(FATAL_ERROR "Unexpected line in ${category_file}: ${line}")
  endif()
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${CMAKE_MATCH_1}")
  endif()
  list(FIND category_names "${CMAKE_MATCH_4}" index)
  if(index LESS 0)
    message(FATAL_ERROR "Unknown general category ${CMAKE_MATCH_4} in ${category_file}")
  endif()
  pad_hex(first "${CMAKE_MATCH_1}")
  list(APPEND ranges "${first}:${last}:${index}")
endforeach()
if(NOT ranges)
  message(FATAL_ERROR "No general categories in ${category_file}")
endif()
list(SORT ranges)

set(category_entries "")
set(next 0)          # the first code point not yet covered
set(open_index -1)   # the category of the run being extended
foreach(range IN LISTS ranges)
  string(REPLACE ":" ";" fields "${range}")
  list(GET fields 0 first_hex)
  list(GET fields 1 last_hex)
  list(GET fields 2 index)
  math(EXPR first "0x${first_hex}")
  math(EXPR last "0x${last_hex}")
  if(first LESS next)
    message(FATAL_ERROR "Overlapping ranges in ${category_file} at ${first_hex}")
  endif()
  # Code points the file leaves out are unassigned (Cn).
  if(first GREATER next AND NOT open_index EQUAL 0)
    math(EXPR packed "(${next} << 8)" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND category_entries "${packed}")
    set(open_index 0)
  endif()
  if(NOT index EQUAL open_index)
    math(EXPR packed "(${first} << 8) | ${index}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND category_entries "${packed}")
    set(open_index ${index})
  endif()
  math(EXPR next "${last} + 1")
endforeach()
if(next LESS 0x110000 AND NOT open_index EQUAL 0)
  math(EXPR packed "(${next} << 8)" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND category_entries "${packed}")
endif()

# --- White_Space: sorted, disjoint {first, last} ranges.
read_data_lines(lines "${proplist_file}")
list(FILTER lines INCLUDE REGEX "\\| *White_Space *$")
set(space_ranges "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" range "${line}")
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${CMAKE_MATCH_1}")
  endif()
  pad_hex(first "${CMAKE_MATCH_1}")
  list(APPEND space_ranges "${first}:${last}")
endforeach()
list(SORT space_ranges)
if(NOT space_ranges)
  message(FATAL_ERROR "No White_Space ranges in ${proplist_file}")
endif()
set(space_entries "")
foreach(range IN LISTS space_ranges)
  string(REPLACE ":" ";" fields "${range}")
  list(GET fields 0 first_hex)
  list(GET fields 1 last_hex)
  math(EXPR first "0x${first_hex}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR last "0x${last_hex}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND space_entries "{${first}, ${last}}")
endforeach()

# --- Simple case folding: runs of code points spaced 1 or 2 apart that all
# fold by the same offset ("0100 -> 0101, 0102 -> 0103, ..." is one run).
read_data_lines(lines "${folding_file}")
list(FILTER lines INCLUDE REGEX "^[0-9A-F]+\\| [CS]\\| [0-9A-F]+\\|")
set(mappings "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+)\\| [CS]\\| ([0-9A-F]+)\\|" mapping "${line}")
  pad_hex(from "${CMAKE_MATCH_1}")
  list(APPEND mappings "${from}:${CMAKE_MATCH_2}")
endforeach()
if(NOT mappings)
  message(FATAL_ERROR "No simple case foldings in ${folding_file}")
endif()
list(SORT mappings)

set(fold_entries "")
set(run_first -1)
macro(close_fold_run)
  if(run_first GREATER_EQUAL 0)
    math(EXPR first_hex "${run_first}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR last_hex "${run_last}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND fold_entries "{${first_hex}, ${last_hex}, ${run_delta}, ${run_stride}}")
  endif()
endmacro()
foreach(mapping IN LISTS mappings)
  string(REPLACE ":" ";" fields "${mapping}")
  list(GET fields 0 from_hex)
  list(GET fields 1 to_hex)
  math(EXPR from "0x${from_hex}")
  math(EXPR delta "0x${to_hex} - ${from}")
  set(extend FALSE)
  if(run_first GREATER_EQUAL 0 AND delta EQUAL run_delta)
    math(EXPR gap "${from} - ${run_last}")
    if(run_first EQUAL run_last AND (gap EQUAL 1 OR gap EQUAL 2))
      set(run_stride ${gap})
      set(extend TRUE)
    elseif(gap EQUAL run_stride)
      set(extend TRUE)
    endif()
  endif()
  if(extend)
    set(run_last ${from})
  else()
    close_fold_run()
    set(run_first ${from})
    set(run_last ${from})
    set(run_delta ${delta})
    set(run_stride 1)
  endif()
endforeach()
close_fold_run()

# --- Canonical combining classes and decompositions, from UnicodeData.txt
# ("<code>;<name>;<category>;<combining class>;<bidi>;<decomposition>;...").
# Only the lines with a combining class other than 0 or a canonical
# decomposition (one without a "<tag>") matter; the Hangul syllables are
# decomposed by their algorithm and have no lines of their own.
file(READ "${unicodedata_file}" text)
string(REPLACE ";" "|" text "${text}")
string(REPLACE "\n" ";" text "${text}")
list(FILTER text INCLUDE REGEX "^[0-9A-F]+\\|[^|]*\\|[^|]*\\|([1-9][0-9]*\\|[^|]*\\|[^|]*|[0-9]+\\|[^|]*\\|[0-9A-F][^|]*)\\|")
set(class_ranges "")
set(decompositions "")
foreach(line IN LISTS text)
  if(NOT line MATCHES "^([0-9A-F]+)\\|[^|]*\\|[^|]*\\|([0-9]+)\\|[^|]*\\|([0-9A-F ]*)\\|")
    message(FATAL_ERROR "Unexpected line in ${unicodedata_file}: ${line}")
  endif()
  set(code "${CMAKE_MATCH_1}")
  set(class "${CMAKE_MATCH_2}")
  set(mapping "${CMAKE_MATCH_3}")
  if(NOT class EQUAL 0)
    math(EXPR value "0x${code}")
    set(class_of_${value} ${class})
    pad_hex(padded "${code}")
    list(APPEND class_ranges "${padded}:${class}")
  endif()
  if(NOT mapping STREQUAL "")
    pad_hex(padded "${code}")
    string(REPLACE " " ":" mapping "${mapping}")
    list(APPEND decompositions "${padded}:${mapping}")
  endif()
endforeach()
if(NOT class_ranges OR NOT decompositions)
  message(FATAL_ERROR "No combining classes or decompositions in ${unicodedata_file}")
endif()

# Combining classes: packed runs (first << 8 | class) as for the categories,
# class 0 between them.
list(SORT class_ranges)
set(class_entries "0x0")
set(next 0)
set(open_class 0)
foreach(entry IN LISTS class_ranges)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 code_hex)
  list(GET fields 1 class)
  math(EXPR code "0x${code_hex}")
  if(code GREATER next AND NOT open_class EQUAL 0)
    math(EXPR packed "(${next} << 8)" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND class_entries "${packed}")
    set(open_class 0)
  endif()
  if(NOT class EQUAL open_class)
    math(EXPR packed "(${code} << 8) | ${class}" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND class_entries "${packed}")
    set(open_class ${class})
  endif()
  math(EXPR next "${code} + 1")
endforeach()
if(NOT open_class EQUAL 0)
  math(EXPR packed "(${next} << 8)" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND class_entries "${packed}")
endif()

# The code points whose decomposition NFC leaves decomposed: those that
# CompositionExclusions.txt lists (script-specific ones and later additions).
read_data_lines(lines "${exclusions_file}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9A-F]+)(\\.\\.([0-9A-F]+))? *$")
    message(FATAL_ERROR "Unexpected line in ${exclusions_file}: ${line}")
  endif()
  set(last "${CMAKE_MATCH_3}")
  if(last STREQUAL "")
    set(last "${CMAKE_MATCH_1}")
  endif()
  math(EXPR first "0x${CMAKE_MATCH_1}")
  math(EXPR last "0x${last}")
  foreach(code RANGE ${first} ${last})
    set(excluded_${code} TRUE)
  endforeach()
endforeach()

# Decompositions, sorted by code point: {code, first, second}, second 0 for a
# singleton. Compositions, sorted by pair: {first, second, composite}, for
# each pair decomposition that NFC composes again: not excluded above, and
# neither the code point nor the first of its pair a non-starter (the full
# composition exclusions of UAX #15; singletons never compose).
list(SORT decompositions)
set(decomposition_entries "")
set(compositions "")
foreach(entry IN LISTS decompositions)
  string(REPLACE ":" ";" fields "${entry}")
  list(LENGTH fields count)
  list(GET fields 0 code_hex)
  list(GET fields 1 first_hex)
  math(EXPR code "0x${code_hex}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR first "0x${first_hex}" OUTPUT_FORMAT HEXADECIMAL)
  if(count EQUAL 2)
    list(APPEND decomposition_entries "{${code}, ${first}, 0x0}")
    continue()
  elseif(NOT count EQUAL 3)
    message(FATAL_ERROR "Canonical decomposition of ${code_hex} longer than two code points in ${unicodedata_file}")
  endif()
  list(GET fields 2 second_hex)
  math(EXPR second "0x${second_hex}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND decomposition_entries "{${code}, ${first}, ${second}}")
  math(EXPR code_value "${code}")
  math(EXPR first_value "${first}")
  if(excluded_${code_value} OR DEFINED class_of_${code_value} OR DEFINED class_of_${first_value})
    continue()
  endif()
  pad_hex(first_padded "${first_hex}")
  pad_hex(second_padded "${second_hex}")
  list(APPEND compositions "${first_padded}:${second_padded}:${code}")
endforeach()
list(SORT compositions)
set(composition_entries "")
foreach(entry IN LISTS compositions)
  string(REPLACE ":" ";" fields "${entry}")
  list(GET fields 0 first_hex)
  list(GET fields 1 second_hex)
  list(GET fields 2 code)
  math(EXPR first "0x${first_hex}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR second "0x${second_hex}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND composition_entries "{${first}, ${second}, ${code}}")
endforeach()

# The entries of a list as the body of an array initialiser, `per_line` a line.
function(format_entries var per_line)
  set(text "")
  set(column 0)
  foreach(entry IN LISTS ${var})
    if(column EQUAL per_line)
      string(APPEND text "\n   ")
      set(column 0)
    endif()
    string(APPEND text " ${entry},")
    math(EXPR column "${column} + 1")
  endforeach()
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
format_entries(category_entries 8)
format_entries(space_entries 4)
format_entries(fold_entries 4)
format_entries(class_entries 8)
format_entries(decomposition_entries 4)
format_entries(composition_entries 4)

# The first line of each file names it with its version.
set(sources "")
foreach(file IN ITEMS "${category_file}" "${proplist_file}" "${folding_file}")
  file(STRINGS "${file}" title LIMIT_COUNT 1)
  string(REGEX REPLACE "^# *" "" title "${title}")
  list(APPEND sources "${title}")
endforeach()
list(APPEND sources "UnicodeData.txt")
file(STRINGS "${exclusions_file}" title LIMIT_COUNT 1)
string(REGEX REPLACE "^# *" "" title "${title}")
list(APPEND sources "${title}")
list(JOIN sources ", " sources)

set(text "// Generated by generate_tables.cmake from ${sources}. Do not edit.
#include \"platform/unicode/tables.hpp\"

namespace quenara::platform::unicode::tables {
namespace {

constexpr std::uint32_t kCategoryRuns[] = {
   ${category_entries}
};

constexpr CodePointRange kWhiteSpace[] = {
   ${space_entries}
};

constexpr FoldRun kFoldRuns[] = {
   ${fold_entries}
};

constexpr std::uint32_t kCombiningClassRuns[] = {
   ${class_entries}
};

constexpr Decomposition kDecompositions[] = {
   ${decomposition_entries}
};

constexpr Composition kCompositions[] = {
   ${composition_entries}
};

}  // namespace

std::span<const std::uint32_t> CategoryRuns() { return kCategoryRuns; }
std::span<const std::uint32_t> CombiningClassRuns() { return kCombiningClassRuns; }
std::span<const Decomposition> Decompositions() { return kDecompositions; }
std::span<const Composition> Compositions() { return kCompositions; }
std::span<const CodePointRange> WhiteSpace() { return kWhiteSpace; }
std::span<const FoldRun> FoldRuns() { return kFoldRuns; }

}  // namespace quenara::platform::unicode::tables
")

# Rewrite only on change, so an unchanged database does not rebuild the library.
set(tmp "${OUT}.tmp")
file(WRITE "${tmp}" "${text}")
file(COPY_FILE "${tmp}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
