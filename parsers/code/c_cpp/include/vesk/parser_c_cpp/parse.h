#pragma once
// The C and C++ parser: one file's text to its FileParse.
//
// Takes the file's text, its repository-relative path (written into POSITION
// cells and diagnostics, never opened), the qualified name of the file's
// module, the dialect of the path and the repository id. Calls are independent
// and thread-safe.
#include <cstdint>
#include <expected>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_c_cpp {

// Which grammar a path calls for. Values are stored: never renumber.
struct Dialect {
  enum Value : std::uint8_t { C = 0, Cpp = 1, Ambiguous = 2 };
  Value value = Ambiguous;

  constexpr Dialect() = default;
  constexpr Dialect(Value v) : value(v) {}
  constexpr bool operator==(const Dialect&) const = default;

  // By the extension of the last path component, case-sensitively: "c" is C;
  // "cc", "hh", "cpp", "cxx", "hpp", "hxx", "inl", "ipp", "tpp" are C++;
  // anything else ("h", "H", no extension) is ambiguous.
  static Dialect from_path(std::string_view path);
};

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, Dialect dialect,
    vesk_core::RepoId repo);

// Whether VESK_QNAME_DEBUG is set, not empty and not "0" (read once).
bool qname_debug();

}  // namespace vesk_parser_c_cpp
