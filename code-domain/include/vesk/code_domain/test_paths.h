#pragma once
// Which repository paths hold test code: the rule the test passes apply, and
// the one parsers use to read a request built in a test as a request rather
// than a route.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk_code_domain {

// Which rule made a path a test path.
enum class TestPathRule : std::uint8_t {
  FileName = 0,        // a test suffix of the file name (foo_test.go, a.spec.ts, ...)
  PythonPrefix = 1,    // test_*.py
  TestDirectory = 2,   // a directory of the path is a test directory (tests/, __mocks__/, ...)
};

// The rule that makes a repository-relative path ("/" or "\" separated) a
// test path, or none. Names compare in ASCII lower case.
std::optional<TestPathRule> is_test_path(std::string_view path);

// The rule of is_test_path that the file name alone gives (a test suffix or
// Python's test_ prefix), the directories left unjudged: a few comparisons at
// the path's end, where is_test_path reads every directory of it.
std::optional<TestPathRule> test_file_name_rule(std::string_view path);

// Whether a test file is named after a source file: its name without the
// extension and one test affix (test_util.py, util_test.go, util.test.ts,
// util_spec.rb, UtilTest.java, UtilTests.cs, UtilSpec.scala, TestUtil.java)
// is the source file's name without its extension, in ASCII lower case.
// Directories are not compared.
bool test_file_named_after(std::string_view test_path, std::string_view source_path);

}  // namespace vesk_code_domain
