# Flags and precompiled headers of test programs. Every GoogleTest source pays
# for the same large headers (GoogleTest, the JSON library, fmt, the standard
# library) before its own code: they are compiled once per test program.
set(VESK_TEST_PCH
  <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <cstdint> <cstdlib> <filesystem> <fstream> <map> <memory> <optional>
  <set> <sstream> <string> <string_view> <unordered_map> <unordered_set> <vector>)

# vesk_test_program(<target> [BENCHMARK])
# A test program: no debug information and no optimisation unless
# VESK_DEBUG_INFO asks for it, and the shared precompiled headers. What tests
# run is mostly library code (optimised as the build type says); optimising the
# test sources themselves, mostly GoogleTest's and the JSON library's
# instantiations, took over a quarter of their compile time; unoptimised, the
# few cases that loop over header-inline code run a few seconds longer in all.
# A benchmark keeps the build type's optimisation (its timings must mean what
# the libraries do) and only drops the debug information.
function(vesk_test_program target)
  cmake_parse_arguments(ARG "BENCHMARK" "" "" ${ARGN})
  if(ARG_BENCHMARK)
    if(NOT VESK_DEBUG_INFO)
      target_compile_options(${target} PRIVATE -g0)
    endif()
    return()
  endif()
  if(NOT VESK_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -O0 -g0)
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

# vesk_batches(<target> <out_var> <size> <folder> <sources...>)
# Sources are compiled <size> at a time, each batch one translation unit: the
# headers are parsed, and the templates they share (the standard library's,
# the JSON library's, GoogleTest's) instantiated and optimised, once per batch
# instead of once per file. A batch file includes its sources by paths
# relative to itself, so its text, and ccache's key, is the same in every
# clone. A source whose first lines say "own translation unit" is compiled
# alone. File-scope helpers (anonymous namespaces, static functions, macros)
# of two sources of one batch share a scope, so their names must differ.
function(vesk_batches target out size folder)
  set(units)
  set(batch)
  set(index 0)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  set(srcs ${ARGN})
  list(SORT srcs)
  foreach(src IN LISTS srcs ITEMS "")
    if(NOT src STREQUAL "")
      file(STRINGS ${src} head LIMIT_COUNT 3)
      if(head MATCHES "own translation unit" OR size LESS_EQUAL 1 OR NOT src MATCHES "\\.cc$")
        list(APPEND units ${src})
        continue()
      endif()
      list(APPEND batch ${src})
      list(LENGTH batch count)
    endif()
    if(batch AND (src STREQUAL "" OR count GREATER_EQUAL size))
      set(text "// Generated: one batch of ${target}'s sources, compiled together.\n")
      foreach(member IN LISTS batch)
        file(RELATIVE_PATH rel ${dir} ${member})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(file ${dir}/${target}_${index}.cc)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      # Every member is an included file here, so GCC would take a class of
      # one source holding a type of that source's anonymous namespace for a
      # header's class that cannot be shared: not so in a batch.
      set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      list(APPEND units ${file})
      math(EXPR index "${index} + 1")
      set(batch)
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Test sources: GoogleTest's and the JSON library's templates once per batch
# more than halve the tests' compile time. Test names and failure reports stay
# those of each file. Sixteen compile a fifth faster from cold than eight (the
# shared instantiations dominate a batch).
set(VESK_TEST_BATCH 16 CACHE STRING "Test sources per compiled batch (1: each alone)")
# A build tree configured when eight was the default groups its tests as a
# fresh clone does, so a helper name two sources of one batch share shows there.
if(VESK_TEST_BATCH STREQUAL "8")
  set_property(CACHE VESK_TEST_BATCH PROPERTY VALUE 16)
endif()
# Library sources (C sources are always compiled alone). A bigger batch
# recompiles more after an edit, and at -O2 sixteen sources in one unit
# compile no faster than two batches of eight.
set(VESK_LIB_BATCH 8 CACHE STRING "Library sources per compiled batch (1: each alone)")

# Code layout of the extension module: each library function gets a section of
# its own, so that its link can put the functions a build runs next to each
# other (binding/cmake/vesk_py.order). The grammars' generated sources keep one
# section each: a grammar's code is already together.
set(VESK_LAYOUT_OPTIONS -ffunction-sections)

# vesk_component(<target> DEPS <targets...> [PRIVATE_DEPS <targets...>]
#                [TEST_COSTS <test> <seconds>...])
# A component is a folder with include/ (public headers), src/ (sources and
# private headers) and tests/ (GoogleTest sources, one executable per component).
# TEST_COSTS names the component's tests that take seconds rather than
# milliseconds: ctest starts them first, so that a parallel run does not end
# on one of them alone. A fresh build tree has no timings of its own yet, and
# a name no longer found is ignored.
function(vesk_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_COSTS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  vesk_batches(${target} units ${VESK_LIB_BATCH} lib_batches ${srcs})
  add_library(${target} STATIC ${units})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter ${VESK_LAYOUT_OPTIONS})
  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(test_srcs)
    vesk_batches(${target}_tests test_units ${VESK_TEST_BATCH} test_batches ${test_srcs})
    add_executable(${target}_tests ${test_units})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    vesk_test_program(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    if(ARG_TEST_COSTS)
      # Read by ctest after the discovered tests' own file (included in order).
      set(text "")
      set(costs ${ARG_TEST_COSTS})
      while(costs)
        list(POP_FRONT costs name seconds)
        string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES COST ${seconds})\n")
      endwhile()
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_test_costs.cmake)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
  endif()
endfunction()
