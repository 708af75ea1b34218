#pragma once
// Helpers shared by the Go parser tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_go/parse.h"

namespace vesk_code_domain {
inline std::string qualifier_text(const CallQualifier& q) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, call_qualifier::Bare>) return "Bare(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::SelfMethod>) return "Self(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::SuperMethod>) return "Super(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::Attribute>) return "Attr(" + v.base + "," + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::ComplexReceiver>)
          return "Complex(" + v.receiver + "," + v.name + ")";
      },
      q);
}
inline void PrintTo(const CallSite& c, std::ostream* os) {
  *os << "{from=" << c.from.value << " " << qualifier_text(c.qualifier) << " line=" << c.line << "}";
}
inline void PrintTo(const UnresolvedRef& r, std::ostream* os) {
  *os << "{from=" << r.from.value << " " << qualifier_text(r.qualifier) << " cat=" << r.category.value
      << " line=" << r.line << "}";
}
}  // namespace vesk_code_domain

namespace go_test {

using vesk_code_domain::CallQualifier;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;

inline constexpr RepoId REPO{7};
inline constexpr std::string_view MOD = "svc::api";

inline NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

struct Result {
  FileParse fp;
  std::string err;  // standard error of the parse

  // Qualified names of the nodes of one kind, in production order.
  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      auto k = fp.nav.kinds.find(n.id);
      auto q = fp.nav.qnames.find(n.id);
      if (k != fp.nav.kinds.end() && k->second == kind && q != fp.nav.qnames.end()) out.push_back(q->second);
    }
    return out;
  }
  const vesk_core::Node* node(NodeId id) const {
    for (const auto& n : fp.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::string cell(NodeId id, vesk_core::CellTypeId type) const {
    if (const auto* n = node(id))
      for (const auto& c : n->cells)
        if (c.kind == type) return c.payload.data;
    return "<none>";
  }
  std::vector<std::string> call_texts(NodeId from) const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      if (c.from == from) out.push_back(vesk_code_domain::qualifier_text(c.qualifier));
    return out;
  }
  std::vector<std::string> refs(vesk_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat) out.push_back(vesk_code_domain::qualifier_text(r.qualifier));
    return out;
  }
  std::string local_type(NodeId scope, const std::string& name) const {
    auto s = fp.nav.local_types.find(scope);
    if (s == fp.nav.local_types.end()) return "<none>";
    auto n = s->second.find(name);
    return n == s->second.end() ? "<none>" : n->second;
  }
  std::size_t edges(vesk_core::EdgeCategoryId cat) const {
    return std::count_if(fp.edges.begin(), fp.edges.end(), [&](const auto& e) { return e.category == cat; });
  }
};

inline Result parse(std::string_view source, const vesk_parser_go::GoModules& modules = {},
                    std::string_view module = MOD, std::string_view path = "svc/api/a.go") {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_go::parse_file_with_modules(source, path, module, modules, REPO);
  Result out;
  out.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

}  // namespace go_test
