# Flags and precompiled headers of test programs. Every GoogleTest source pays
# for the same large headers (GoogleTest, the JSON library, fmt, the standard
# library) before its own code: they are compiled once per test program.
set(VESK_TEST_PCH
  <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <cstdint> <cstdlib> <filesystem> <fstream> <map> <memory> <optional>
  <set> <sstream> <string> <string_view> <unordered_map> <unordered_set> <vector>)

# vesk_test_program(<target> [BENCHMARK])
# A test program: no debug information and -O1 unless VESK_DEBUG_INFO asks for
# it, and the shared precompiled headers. A benchmark keeps the build type's
# optimisation (its timings must mean what the libraries do) and only drops the
# debug information.
function(vesk_test_program target)
  cmake_parse_arguments(ARG "BENCHMARK" "" "" ${ARGN})
  if(ARG_BENCHMARK)
    if(NOT VESK_DEBUG_INFO)
      target_compile_options(${target} PRIVATE -g0)
    endif()
    return()
  endif()
  if(NOT VESK_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -O1 -g0)
  endif()
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  # One precompiled set serves every test program: the first one (the core's)
  # builds it, the others reuse it (their flags and definitions are the same).
  if(TARGET vesk_core_tests AND NOT target STREQUAL "vesk_core_tests")
    target_precompile_headers(${target} REUSE_FROM vesk_core_tests)
  else()
    target_precompile_headers(${target} PRIVATE ${VESK_TEST_PCH})
  endif()
endfunction()

# vesk_test_batches(<target> <out_var> <sources...>)
# Test sources are compiled VESK_TEST_BATCH at a time, each batch one
# translation unit: GoogleTest's and the JSON library's templates are then
# instantiated once per batch instead of once per file, which more than halves
# the tests' compile time. A batch file includes its sources by paths relative
# to itself, so its text, and ccache's key, is the same in every clone. Test
# names and failure reports stay those of each file. A source whose first lines
# say "own translation unit" is compiled alone; helpers of one file must not
# clash with another's (anonymous namespaces are shared within a batch).
set(VESK_TEST_BATCH 8 CACHE STRING "Test sources per compiled batch (1: each alone)")
function(vesk_test_batches target out)
  set(units)
  set(batch)
  set(index 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/test_batches)
  list(SORT ARGN)
  foreach(src IN LISTS ARGN ITEMS "")
    if(NOT src STREQUAL "")
      file(STRINGS ${src} head LIMIT_COUNT 3)
      if(head MATCHES "own translation unit" OR VESK_TEST_BATCH LESS_EQUAL 1)
        list(APPEND units ${src})
        continue()
      endif()
      list(APPEND batch ${src})
      list(LENGTH batch size)
    endif()
    if(batch AND (src STREQUAL "" OR size GREATER_EQUAL VESK_TEST_BATCH))
      set(text "// Generated: one batch of ${target}'s sources, compiled together.\n")
      foreach(member IN LISTS batch)
        file(RELATIVE_PATH rel ${dir} ${member})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(file ${dir}/${target}_${index}.cc)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      list(APPEND units ${file})
      math(EXPR index "${index} + 1")
      set(batch)
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# vesk_component(<target> DEPS <targets...> [PRIVATE_DEPS <targets...>])
# A component is a folder with include/ (public headers), src/ (sources and
# private headers) and tests/ (GoogleTest sources, one executable per component).
function(vesk_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(test_srcs)
    vesk_test_batches(${target}_tests test_units ${test_srcs})
    add_executable(${target}_tests ${test_units})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    vesk_test_program(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
