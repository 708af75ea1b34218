/*
 * Decides which nodes of a merged graph count as tests, and gives backward walks a view of the
 * edges that ends at them. TestIndex::build fills its sets from the nodes first and the edges
 * second, because the edge pass asks test_code which calls come out of tests. is_case, is_pairing
 * and module_chain then answer from those sets and the navigation tables. ReachCursor puts edges
 * to is_case and is_pairing while an adjacency is being built, so the index must be complete
 * before reach_adjacency gets it.
 */
#include "change/tests_for_index.h"

#include <algorithm>

#include "passes/evidence_sites.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/json_dom.h"

namespace vesk_engine::tests_for {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::evidence::Evidence;
using vesk_core::PayloadKind;
namespace jd = vesk_core::json_dom;

bool is_walk_category(EdgeCategoryId category) {
  return std::find(WALK_CATEGORIES.begin(), WALK_CATEGORIES.end(), category) != WALK_CATEGORIES.end();
}

// Emitter and rule must both match. An edge without readable evidence is not derived, so build
// treats it as a stated test link.
bool is_derived_fn_tests(const Edge& edge) {
  if (edge.category != ec::TESTS) return false;
  const auto evidence = Evidence::of(edge);
  return evidence && evidence->emitter == "pass:tests" && evidence->rule == "calls_into_tested_module";
}

bool is_test_code(const vesk_core::Node& node) {
  for (const vesk_core::Cell& cell : node.cells) {
    if (cell.kind != vesk_core::cell_type::ORIGIN || cell.payload.kind == PayloadKind::Bytes) continue;
    const auto value = jd::parse(cell.payload.data);
    if (!value || value->kind != jd::Value::Kind::Object) continue;
    // The first `provenance` key settles this cell, and a repeat of the key in the same object is
    // not read. A later ORIGIN cell can still mark the node.
    for (const auto& [key, member] : value->members) {
      if (key != "provenance") continue;
      if (member.kind == jd::Value::Kind::String && member.text == "test_fixture") return true;
      break;
    }
  }
  return false;
}

namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names stay whole. The cast matters where
// char is signed: such bytes would be negative and fail the comparison.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Matching is by suffix and case-sensitive: `FactAttribute` is cut to `Fact`, and a custom
// `RetryFact` counts too, while `Latest` does not. A name that is just `Attribute` is left uncut.
bool test_attribute_name(std::string_view name) {
  if (name.ends_with("Attribute") && name.size() > 9) name.remove_suffix(9);
  for (std::string_view end : {"Fact", "Theory", "Test", "TestMethod", "TestCase", "TestCaseSource", "TestClass",
                               "TestFixture", "TestFixtureSource"})
    if (name.ends_with(end)) return true;
  return false;
}

}  // namespace

// One index moves through the leading lists and stops at the first text that is neither space,
// comment nor `[`, so attributes inside a body are not seen. In `[return: NotNull, Xunit.Fact(Skip
// = "x")]` the target `return` is dropped, `NotNull` fails, the comma asks for another name, and
// `Xunit.Fact` is cut to `Fact`, which matches.
bool csharp_test_attributed(std::string_view code) {
  std::size_t i = 0;
  const std::size_t n = code.size();
  const auto skip_space = [&] {
    while (i < n) {
      if (code[i] == ' ' || code[i] == '\t' || code[i] == '\n' || code[i] == '\r') {
        ++i;
      } else if (code.substr(i, 2) == "//") {
        while (i < n && code[i] != '\n') ++i;
      } else if (code.substr(i, 2) == "/*") {
        const std::size_t end = code.find("*/", i + 2);
        // An unclosed block comment uses up the rest of the text, which ends the scan with no
        // match.
        i = end == std::string_view::npos ? n : end + 2;
      } else {
        return;
      }
    }
  };
  // Each list: `[` then attributes split by commas at its own level, each
  // an optional target (`return:`) and a dotted name, then its arguments.
  for (skip_space(); i < n && code[i] == '['; skip_space()) {
    ++i;
    bool at_name = true;
    int depth = 0;
    while (i < n) {
      const char c = code[i];
      if (c == '"' || c == '\'') {
        // A string or character literal: to its closing quote, escapes stepped over.
        for (++i; i < n && code[i] != c; ++i)
          if (code[i] == '\\') ++i;
        // After an unclosed literal this can leave i beyond n, so reads that follow must stay
        // behind an i < n test.
        ++i;
        continue;
      }
      if (depth == 0 && at_name) {
        skip_space();
        const std::size_t start = i;
        // A double colon belongs to the name, as in `global::Xunit.Fact`, while a single one ends
        // it and marks a target.
        while (i < n && (ident_char(code[i]) || code[i] == '.' || code[i] == '@' ||
                         (code[i] == ':' && code.substr(i, 2) == "::") || (i > start && code[i - 1] == ':' && code[i] == ':')))
          ++i;
        std::string_view name = code.substr(start, i - start);
        skip_space();
        if (i < n && code[i] == ':') {  // a target: the name follows
          ++i;
          continue;
        }
        const std::size_t cut = name.find_last_of(".:");
        if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
        if (test_attribute_name(name)) return true;
        // Cleared even when the name is empty and i has not moved, so the next round falls through
        // to the bracket code and the loop advances.
        at_name = false;
        continue;
      }
      // Nesting keeps argument brackets from closing the list: in `typeof(int[])` the depth goes
      // 1, 2, 1, 0, and only a `]` met at 0 ends the list.
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if ((c == ')' || c == '}') && depth > 0) --depth;
      else if (c == ']') {
        if (depth == 0) {
          ++i;
          break;
        }
        --depth;
      } else if (c == ',' && depth == 0) at_name = true;
      ++i;
    }
  }
  return false;
}

std::unordered_set<NodeId> test_code_ids(const MergedGraph& graph) {
  std::unordered_set<NodeId> out;
  for (const auto& repo : graph.repos)
    for (const vesk_core::Node& node : repo.nodes)
      if (is_test_code(node)) out.insert(node.id);
  return out;
}

namespace {

// An empty kind equals neither constant, so a node no repository records is not callable.
bool is_callable(std::optional<NodeKindId> kind) { return kind == nk::FUNCTION || kind == nk::METHOD; }

void append_once(std::vector<NodeId>& list, NodeId id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

TestIndex TestIndex::build(const MergedGraph& graph) {
  TestIndex x;
  x.graph = &graph;
  // C# test code: the classes some attribute marks as holding tests, those
  // with a method whose text is missing (never judged), and every method by
  // its class.
  std::unordered_set<NodeId> attributed, unread;
  std::vector<std::pair<NodeId, NodeId>> cs_methods;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      // When several repositories hold the same id, the first copy that is test code is the one
      // judged, and later copies are skipped.
      if (x.test_code.contains(node.id) || !is_test_code(node)) continue;
      x.test_code.insert(node.id);
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() ||
          (kind->second != nk::METHOD && kind->second != nk::CLASS && kind->second != nk::STRUCT))
        continue;
      const auto file = passes::position_file_view(node.cells);
      if (!file || !file->ends_with(".cs")) continue;
      const vesk_core::Cell* code = node.cell(vesk_core::cell_type::CODE);
      const bool read = code && code->payload.kind == PayloadKind::Text && !code->payload.data.empty();
      const bool marked = read && csharp_test_attributed(code->payload.data);
      if (kind->second != nk::METHOD) {
        if (marked) attributed.insert(node.id);
        continue;
      }
      const auto parent = repo.nav.parents.find(node.id);
      if (parent == repo.nav.parents.end()) continue;
      cs_methods.emplace_back(node.id, parent->second);
      // One method without text keeps its whole class out of the helpers, since a test attribute
      // could be in the text that was not read.
      if (!read) unread.insert(parent->second);
      else if (marked) attributed.insert(parent->second);
    }
  }
  // Waits for the end of the node pass, because a method seen late can still mark its class. With
  // only unmarked `Build` and `Reset`, both become helpers; a `[Fact]` on a third method keeps all
  // three out.
  for (const auto& [method, owner] : cs_methods) {
    const auto kind = x.kind_of(owner);
    if ((kind == nk::CLASS || kind == nk::STRUCT) && x.test_code.contains(owner) && !attributed.contains(owner) &&
        !unread.contains(owner))
      x.helpers.insert(method);
  }
  for (const Edge& edge : graph.all_edges()) {
    // A recursive test would otherwise land in test_called and stop counting as a case.
    if (edge.from == edge.to) continue;
    if (edge.category == ec::CALLS) {
      if (x.test_code.contains(edge.from) && is_callable(x.kind_of(edge.to))) x.test_called.insert(edge.to);
    } else if (edge.category == ec::TESTS) {
      // A derived edge does not make its source a case; that function has to qualify as test code
      // no other test code calls.
      if (is_derived_fn_tests(edge)) continue;
      const auto from_kind = x.kind_of(edge.from);
      if (is_callable(from_kind)) {
        x.edge_cases.insert(edge.from);
        append_once(x.case_tests[edge.to], edge.from);
      } else if (from_kind == nk::MODULE && x.kind_of(edge.to) == nk::MODULE) {
        append_once(x.module_tests[edge.to], edge.from);
      }
    }
  }
  return x;
}

std::optional<NodeKindId> TestIndex::kind_of(NodeId id) const {
  for (const auto& repo : graph->repos) {
    if (const auto it = repo.nav.kinds.find(id); it != repo.nav.kinds.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<NodeId> TestIndex::parent_of(NodeId id) const {
  for (const auto& repo : graph->repos) {
    if (const auto it = repo.nav.parents.find(id); it != repo.nav.parents.end()) return it->second;
  }
  return std::nullopt;
}

bool TestIndex::is_module(NodeId id) const { return kind_of(id) == nk::MODULE; }

// The helper check comes first, so it overrides even a TESTS edge out of the method. A setup
// function that tests call is no case unless it has such an edge itself.
bool TestIndex::is_case(NodeId id) const {
  const auto kind = kind_of(id);
  if (!kind) return false;
  if (is_callable(kind)) {
    if (helpers.contains(id)) return false;
    return edge_cases.contains(id) || (test_code.contains(id) && !test_called.contains(id));
  }
  return *kind == nk::MODULE && test_code.contains(id);
}

bool TestIndex::is_pairing(const Edge& edge) const {
  if (edge.category != ec::TESTS) return false;
  return is_module(edge.from) || is_derived_fn_tests(edge);
}

// For method m in class C in module M the chain is M with the path m, C. A node that is itself a
// module comes first, with an empty path.
std::vector<ModuleLink> TestIndex::module_chain(NodeId id) const {
  std::vector<ModuleLink> chain;
  std::unordered_set<NodeId> visited;
  std::vector<NodeId> walked;
  NodeId current = id;
  while (visited.insert(current).second) {
    if (is_module(current)) chain.emplace_back(current, walked);
    walked.push_back(current);
    const auto parent = parent_of(current);
    if (!parent) break;
    current = *parent;
  }
  return chain;
}

namespace {

class ReachCursor final : public vesk_activation::EdgeCursor {
 public:
  ReachCursor(const MergedGraph& graph, const TestIndex& index)
      : index_(index), edges_(graph.all_edges()), it_(edges_.begin()) {}

  const Edge* next() override {
    for (; it_ != edges_.end(); ++it_) {
      const Edge& edge = *it_;
      // A case first: no walk passes through a test to whatever calls it.
      if (index_.is_case(edge.to) || index_.is_pairing(edge)) continue;
      ++it_;
      return &edge;
    }
    return nullptr;
  }

 private:
  const TestIndex& index_;
  // Must stay declared before it_, which is initialised from edges_.begin(): members are
  // constructed in declaration order.
  vesk_graph::types::AllEdges edges_;
  vesk_graph::types::EdgeIter it_;
};

}  // namespace

std::unique_ptr<vesk_activation::EdgeCursor> ReachSource::edges() const {
  return std::make_unique<ReachCursor>(*graph_, *index_);
}

vesk_activation::Adjacency reach_adjacency(const MergedGraph& graph, const TestIndex& index) {
  const ReachSource source(graph, index);
  return vesk_activation::Adjacency::build_capped(
      source, vesk_activation::CategorySet::of(std::span<const EdgeCategoryId>(WALK_CATEGORIES)),
      vesk_activation::ADJACENCY_CAP);
}

}  // namespace vesk_engine::tests_for
