/*
 * Runs the PHP parser on a string and reshapes the result so that tests can compare it. parse_php
 * returns the parsed file and the text written to stderr in one PhpResult, whose members pick out
 * node names and edges. php_id builds an expected node id under the same repo id that parse_php
 * hands to the parser, which is what lets the two match. call_text flattens a call qualifier into
 * one comparable string.
 */
#pragma once
// Helpers shared by the PHP parser tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_php/parse.h"

namespace php_test {

using vesk_code_domain::FileParse;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;

inline constexpr RepoId PHP_REPO{9};

inline NodeId php_id(NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", PHP_REPO, kind, qname);
}

struct PhpResult {
  FileParse fp;
  std::string err;

  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      auto k = fp.nav.kinds.find(n.id);
      // Names keep node order and duplicates, so callers can check both.
      if (k != fp.nav.kinds.end() && k->second == kind) out.push_back(fp.nav.qnames.at(n.id));
    }
    return out;
  }
  bool has_edge(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    for (const auto& e : fp.edges)
      if (e.from == from && e.to == to && e.category == category) return true;
    return false;
  }
};

inline PhpResult parse_php(const std::string& source, const std::string& module_qname = "app::m",
                           const std::string& path = "app/m.php") {
  // GoogleTest allows one stderr capture at a time, so parse_php must not be called while another
  // is open.
  testing::internal::CaptureStderr();
  auto r = vesk_parser_php::parse_file(source, path, module_qname, PHP_REPO);
  PhpResult out;
  out.err = testing::internal::GetCapturedStderr();
  // A failed parse is reported but does not stop the test: the caller gets an empty FileParse and
  // its own checks still run.
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

// A call qualifier written as text: "bare:f", "self:f", "attr:Base.name".
inline std::string call_text(const vesk_code_domain::CallQualifier& q) {
  if (auto* b = std::get_if<cq::Bare>(&q)) return "bare:" + b->name;
  if (auto* s = std::get_if<cq::SelfMethod>(&q)) return "self:" + s->name;
  if (auto* a = std::get_if<cq::Attribute>(&q)) return "attr:" + a->base + "." + a->name;
  return "other";
}

}  // namespace php_test
