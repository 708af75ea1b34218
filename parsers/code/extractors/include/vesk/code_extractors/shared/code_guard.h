#pragma once
// The code guard: whether a byte offset of a file's text lies in code or in a
// comment or string literal. Only Python (py, pyi, pyw) and Rust (rs) files
// get a guard; in every other file every offset is code.
//
// Extractors that search text for needles own one LazyGuard per scanned file,
// drop the hits the guard turns down, and call `report` after the scan.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk/code_extractors/cli/cli.h"

namespace vesk_code_extractors::code_guard {

struct CodeGuard {
  cli::CodeMap map;
  std::string_view text;  // borrowed
  std::string_view lang;  // "python" or "rust"

  // As CodeMap::is_code, except that every offset inside a Python f-string
  // (prefix f/F alone or with one of b/r/u, not glued to an identifier) is code.
  bool is_code(std::size_t offset) const;
  // True exactly when a comment or literal starts at the offset.
  bool opens_literal(std::size_t offset) const;
};

// The guard for a path by its extension (ASCII case ignored), or none.
std::optional<CodeGuard> guard_for(std::string_view path, std::string_view text);

enum class GuardTest { IsCode, OpensLiteral };

// A guard built on its first question. Borrowed texts must outlive it.
class LazyGuard {
 public:
  LazyGuard(std::string_view path, std::string_view text) : path_(path), text_(text) {}

  // Builds the guard on the first call, then answers the test; a false answer
  // adds one to `dropped`. A file without a guard answers true.
  bool check(std::size_t offset, GuardTest test);
  bool is_code(std::size_t offset) { return check(offset, GuardTest::IsCode); }
  bool opens_literal(std::size_t offset) { return check(offset, GuardTest::OpensLiteral); }

  std::uint64_t dropped() const { return dropped_; }
  // The guard's language, or "none" when the file has none (or it is not built).
  std::string_view lang() const;
  // "[code-guard] {label} lang={} dropped={} path={}" on standard error when
  // anything was dropped.
  void report(std::string_view label) const;

 private:
  enum class State { NotBuilt, NoGuard, Built };
  std::string_view path_;
  std::string_view text_;
  State state_ = State::NotBuilt;
  std::optional<CodeGuard> guard_;
  std::uint64_t dropped_ = 0;
};

}  // namespace vesk_code_extractors::code_guard
