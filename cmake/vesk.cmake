# Flags and precompiled headers of test programs. Every GoogleTest source pays
# for the same large headers (GoogleTest, the JSON library, fmt, the standard
# library) before its own code: they are compiled once per test program.
set(VESK_TEST_PCH
  <gtest/gtest.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <cstdint> <cstdlib> <filesystem> <fstream> <map> <memory> <optional>
  <set> <sstream> <string> <string_view> <unordered_map> <unordered_set> <vector>)

# Library sources share the standard library, fmt and the JSON library the same way.
set(VESK_LIB_PCH
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <array> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <optional> <set> <span> <string> <string_view> <unordered_map> <unordered_set> <utility> <vector>)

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
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(${target} PRIVATE ${VESK_LIB_PCH})
  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(test_srcs)
    add_executable(${target}_tests ${test_srcs})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
    vesk_test_program(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
