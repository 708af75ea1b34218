/*
 * Runs the Java parser for the tests. parse calls parse_file through parse_captured and returns a
 * Result, and a test looks up that Result's nodes and edges with ids that id_of rebuilds from a
 * kind and a qualified name. Both sides pass the same REPO, so the ids agree. Tree skips
 * parse_file and hands a bare syntax tree to tests of the internal readers.
 */
#pragma once
// Helpers shared by the Java parser tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures/parse_checks.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_java/parse.h"

namespace java_test {

using vesk_code_domain::FileParse;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;

inline constexpr RepoId REPO{7};

inline NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

using Result = vesk_test::ParseResult;
using vesk_test::cell_text;

// The defaults suit tests where neither name matters; a test that checks qualified names, summary
// lines or path rules passes its own.
inline Result parse(const std::string& source, const std::string& module_qname = "m",
                    const std::string& path = "M.java") {
  return vesk_test::parse_captured([&] { return vesk_parser_java::parse_file(source, path, module_qname, REPO); });
}

// A Java syntax tree, for tests of the internal readers.
struct Tree : vesk_test::SyntaxTree {
  explicit Tree(std::string src) : SyntaxTree(std::move(src), tree_sitter_java()) {}
};

}  // namespace java_test
