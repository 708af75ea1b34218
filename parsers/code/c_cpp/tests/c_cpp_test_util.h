/*
 * Parses C/C++ snippets given as strings and lets a test look up what came out by qualified name.
 * The path handed to parse_cpp picks the dialect, and cpp_id rebuilds the id a node should have,
 * so a wrong kind or name shows up as a missing node or edge.
 */
#pragma once
// Helpers shared by the C/C++ parser tests.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/parse_checks.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_c_cpp/parse.h"

namespace c_cpp_test {

using vesk_code_domain::FileParse;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
using vesk_parser_c_cpp::Dialect;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace nf = vesk_code_domain::nav_fact;

// The parse and cpp_id must use the same repo, because it is part of each NodeId.
inline constexpr RepoId CPP_REPO{11};

inline NodeId cpp_id(NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", CPP_REPO, kind, qname);
}

inline vesk_test::ParseResult parse_cpp(const std::string& source, const std::string& module_qname = "m",
                                        const std::string& path = "m.cpp") {
  return vesk_test::parse_captured([&] {
    return vesk_parser_c_cpp::parse_file(source, path, module_qname, Dialect::from_path(path), CPP_REPO);
  });
}

// Facts hang on the MODULE node, so module_qname must equal the one given to parse_cpp; a module
// without facts yields false.
inline bool has_fact(const FileParse& fp, std::string_view module_qname, const vesk_code_domain::NavFact& f) {
  const auto it = fp.nav.facts.find(cpp_id(nk::MODULE, module_qname));
  if (it == fp.nav.facts.end()) return false;
  for (const auto& g : it->second)
    if (g == f) return true;
  return false;
}

inline std::size_t fact_count(const FileParse& fp, std::string_view module_qname) {
  const auto it = fp.nav.facts.find(cpp_id(nk::MODULE, module_qname));
  return it == fp.nav.facts.end() ? 0 : it->second.size();
}

// A null node counts as 0, so a failed lookup fails the expectation instead of crashing.
inline std::size_t cells_of_type(const vesk_core::Node* n, vesk_core::CellTypeId type) {
  std::size_t k = 0;
  if (n)
    for (const auto& c : n->cells) k += c.kind == type;
  return k;
}

}  // namespace c_cpp_test
