// The nodes of a body that the walks act on, listed in one pass, agree with a
// walk over every node's named children, in order and with each one's parent.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "internal.h"
#include "vesk/grammars/grammars.h"

namespace vg = vesk_parser_go;

namespace {

struct BodyNodesTree {
  std::string source;
  vesk_grammars::TreePtr tree{nullptr, ts_tree_delete};
  explicit BodyNodesTree(std::string text) : source(std::move(text)) {
    auto parsed = vesk_grammars::parse_source(source, tree_sitter_go());
    if (parsed) tree = std::move(*parsed);
  }
  std::vector<TSNode> all_of(std::string_view kind) const {
    std::vector<TSNode> out, stack{ts_tree_root_node(tree.get())};
    while (!stack.empty()) {
      const TSNode n = stack.back();
      stack.pop_back();
      if (kind == ts_node_type(n)) out.push_back(n);
      vesk_grammars::append_named_children_reversed(n, stack);
    }
    return out;
  }
};

// What each walk met before: a stack of named children, literals not entered.
std::vector<vg::BodyNode> body_nodes_by_listing(TSNode root, bool include_root) {
  static const std::set<std::string_view> kWanted = {
      "call_expression",       "func_literal",          "var_spec",         "short_var_declaration", "range_clause",
      "receive_statement",     "type_switch_statement", "assignment_statement", "composite_literal",
      // the nodes a local's block scope ends with
      "block", "if_statement", "for_statement", "expression_switch_statement", "select_statement", "expression_case",
      "default_case", "type_case", "communication_case"};
  std::vector<vg::BodyNode> out;
  std::vector<std::pair<TSNode, TSNode>> stack;
  const auto push = [&](TSNode n) {
    const std::vector<TSNode> kids = vesk_grammars::named_children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, n);
  };
  if (include_root)
    stack.emplace_back(root, TSNode{});
  else
    push(root);
  while (!stack.empty()) {
    const auto [n, parent] = stack.back();
    stack.pop_back();
    const std::string_view k = ts_node_type(n);
    if (kWanted.contains(k)) out.push_back({n, parent, k});
    if (k != "func_literal") push(n);
  }
  return out;
}

TEST(GoBodyNodes, OnePassListsWhatTheListingWalkMet) {
  const std::string sources[] = {
      // calls inside arguments and literals, a nested literal with its own calls, locals of every form
      "package p\nfunc F(ch chan int) {\n  x, y := f(g(1), h()), T{A: k(), B: func() { m(n()) }}\n"
      "  var z = w.Q(1)\n  for i := range xs { r.GET(\"/a\", H) }\n  select { case v := <-ch: use(v) }\n"
      "  switch t := x.(type) { default: _ = t }\n  s.f = New()\n  go func() { inner() }()\n}\n",
      // an error region inside the body
      "package p\nfunc G() { a := b(; c.d(e) }\n",
      // a method whose body holds only a literal
      "package p\nfunc (r *R) M() { defer func() { recover() }() }\n",
  };
  for (const std::string& source : sources) {
    const BodyNodesTree t(source);
    ASSERT_TRUE(t.tree) << source;
    std::vector<TSNode> roots = t.all_of("block");
    for (const TSNode lit : t.all_of("func_literal")) roots.push_back(lit);
    ASSERT_FALSE(roots.empty());
    for (const TSNode root : roots) {
      for (const bool include_root : {false, true}) {
        const std::vector<vg::BodyNode> got = vg::body_nodes(root, include_root);
        const std::vector<vg::BodyNode> want = body_nodes_by_listing(root, include_root);
        ASSERT_EQ(got.size(), want.size()) << source << " at " << ts_node_start_byte(root);
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_TRUE(ts_node_eq(got[i].node, want[i].node)) << i;
          EXPECT_EQ(got[i].kind, want[i].kind) << i;
          EXPECT_TRUE(ts_node_eq(got[i].parent, want[i].parent) ||
                      (ts_node_is_null(got[i].parent) && ts_node_is_null(want[i].parent)))
              << i;
        }
      }
    }
  }
  EXPECT_TRUE(vg::body_nodes(TSNode{}, true).empty());
}

}  // namespace
