// Reading nodes: field lookup by name, the kind test and the appended child
// lists agree with what the tree-sitter runtime answers itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/grammars/syntax.h"

namespace node_reading_test {
namespace {

using vesk_grammars::parse_source;

std::vector<TSNode> every_node_of(TSNode root) {
  std::vector<TSNode> out, stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (std::uint32_t i = 0; i < ts_node_child_count(n); ++i) stack.push_back(ts_node_child(n, i));
  }
  return out;
}

TEST(NodeReading, FieldByNameAgreesWithTheRuntimeOnEveryNodeAndName) {
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  const Sample samples[] = {
      {tree_sitter_python(), "class A(B):\n    def f(self, x: int = 1) -> str:\n        return g(x)[0]\n"},
      {tree_sitter_cpp(), "namespace n { template <class T> struct S { int f(T t) { return t.g(); } }; }\n"},
      {tree_sitter_go(), "package p\nfunc (r *R) M(a int) (b int) { return a }}\n"},  // with an error
  };
  // The trees are read in turn, twice, so each lookup also follows a switch of grammar.
  std::vector<vesk_grammars::TreePtr> trees;
  for (const Sample& s : samples) {
    auto tree = parse_source(s.source, s.language);
    ASSERT_TRUE(tree);
    trees.push_back(std::move(*tree));
  }
  std::size_t found = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < trees.size(); ++k) {
      const TSLanguage* language = samples[k].language;
      std::vector<std::string> names{"", "no_such_field", "nam", "names", "Name"};
      for (std::uint32_t id = 1; id <= ts_language_field_count(language); ++id)
        names.emplace_back(ts_language_field_name_for_id(language, static_cast<TSFieldId>(id)));
      for (const TSNode n : every_node_of(ts_tree_root_node(trees[k].get()))) {
        for (const std::string& name : names) {
          const TSNode want = ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
          const TSNode got = vesk_grammars::field(n, name);
          ASSERT_TRUE(ts_node_eq(got, want) || (ts_node_is_null(got) && ts_node_is_null(want)))
              << ts_node_type(n) << " field " << name;
          found += !ts_node_is_null(got);
          // Every child under the name, as the runtime names each child's field.
          std::vector<TSNode> all;
          TSTreeCursor c = ts_tree_cursor_new(n);
          if (ts_tree_cursor_goto_first_child(&c)) {
            do {
              const char* f = ts_tree_cursor_current_field_name(&c);
              if (f && name == f) all.push_back(ts_tree_cursor_current_node(&c));
            } while (ts_tree_cursor_goto_next_sibling(&c));
          }
          ts_tree_cursor_delete(&c);
          const std::vector<TSNode> listed = vesk_grammars::children_by_field(n, name);
          ASSERT_EQ(listed.size(), all.size()) << ts_node_type(n) << " fields " << name;
          for (std::size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(ts_node_eq(listed[i], all[i])) << name;
        }
      }
    }
  }
  EXPECT_GT(found, 20u);
  EXPECT_TRUE(ts_node_is_null(vesk_grammars::field(TSNode{}, "name")));
}

TEST(NodeReading, KindTestMatchesTheWholeNameOnly) {
  auto tree = parse_source("f(x)\n", tree_sitter_python());
  ASSERT_TRUE(tree);
  TSNode call{};
  for (const TSNode n : every_node_of(ts_tree_root_node(tree->get())))
    if (std::string_view(ts_node_type(n)) == "call") call = n;
  ASSERT_FALSE(ts_node_is_null(call));
  const std::pair<std::string_view, bool> cases[] = {
      {"call", true},   {"cal", false},  {"call_", false}, {"calls", false},
      {"", false},      {"Call", false}, {"xall", false},  {std::string_view("call\0", 5), false},
  };
  for (const auto& [kind, want] : cases) EXPECT_EQ(vesk_grammars::is(call, kind), want) << kind;
  EXPECT_FALSE(vesk_grammars::is(TSNode{}, "call"));
}

TEST(NodeReading, AppendedChildrenFollowWhatIsAlreadyThereInEitherOrder) {
  auto tree = parse_source("def f(a, b, *c):\n    pass\n", tree_sitter_python());
  ASSERT_TRUE(tree);
  for (const TSNode n : every_node_of(ts_tree_root_node(tree->get()))) {
    const std::vector<TSNode> kids = vesk_grammars::named_children(n);
    std::vector<TSNode> forward{n}, backward{n};
    vesk_grammars::append_named_children(n, forward);
    vesk_grammars::append_named_children_reversed(n, backward);
    ASSERT_EQ(forward.size(), kids.size() + 1);
    ASSERT_EQ(backward.size(), kids.size() + 1);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_TRUE(ts_node_eq(forward[i + 1], kids[i]));
      EXPECT_TRUE(ts_node_eq(backward[i + 1], kids[kids.size() - 1 - i]));
    }
  }
}

// Two nodes alike in every field: place, alias (so kind), subtree and tree.
bool same_node(TSNode a, TSNode b) {
  for (int i = 0; i < 4; ++i)
    if (a.context[i] != b.context[i]) return false;
  return a.id == b.id && a.tree == b.tree;
}

// A field's node is the runtime's in every part (place, alias, subtree), on
// grammars whose fields pass through hidden nodes and supertypes, with
// comments between fields, aliased children and errors.
TEST(NodeReading, FieldNodeIsTheRuntimesInEveryPart) {
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  const Sample samples[] = {
      {tree_sitter_typescript(),
       "export class A<T> extends B implements C {\n  @d() /* c */ private m(x?: T, ...r: U[]): void { this.f(x)!; }\n"
       "  get g() { return a?.b[c] ?? (d as E); }\n}\nconst { p, q: [s] = t } = u;\nfor (const k in o) {}\n"},
      {tree_sitter_tsx(), "function F({ a }) { return <div key={a} /* c */ {...b}>{c}</div>; }\nf(x, y => y + 1)(\n"},
      {tree_sitter_ruby(),
       "class A < B\n  def m(a, b = 1, *c, d:, &e) # c\n    x.y(z) { |q| q } if a\n  end\nend\n"
       "get '/p' do\nend\nh = { a: 1, 'b' => 2 }\nbegin; rescue E => e; ensure; end\n"},
  };
  std::size_t found = 0;
  for (const Sample& s : samples) {
    auto tree = parse_source(s.source, s.language);
    ASSERT_TRUE(tree);
    std::vector<std::string> names;
    for (std::uint32_t id = 1; id <= ts_language_field_count(s.language); ++id)
      names.emplace_back(ts_language_field_name_for_id(s.language, static_cast<TSFieldId>(id)));
    for (const TSNode n : every_node_of(ts_tree_root_node(tree->get()))) {
      for (std::uint32_t id = 1; id <= names.size(); ++id) {
        const TSNode want = ts_node_child_by_field_id(n, static_cast<TSFieldId>(id));
        const TSNode got = vesk_grammars::field(n, names[id - 1]);
        ASSERT_TRUE(same_node(got, want)) << ts_node_type(n) << " field " << names[id - 1] << " in " << s.source;
        found += !ts_node_is_null(got);
      }
    }
  }
  EXPECT_GT(found, 60u);
}

TEST(NodeReading, VisibleChildrenAreTheCursorsChildrenOnEveryNode) {
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  // Aliased children (Go's field and package identifiers, TypeScript's
  // property identifiers, C++'s field identifiers), extras between children
  // (comments), hidden supertypes and repetitions, error and missing nodes,
  // and a list long enough that its hidden repetition nests many levels deep.
  std::string long_list = "package p\nvar (\n";
  for (int i = 0; i < 1500; ++i) long_list += "\tv" + std::to_string(i) + " = f(" + std::to_string(i) + ") // c\n";
  long_list += ")\n";
  const Sample samples[] = {
      {tree_sitter_go(), "package p\nimport \"fmt\"\ntype T struct{ a int /* c */; B }\n"
                         "func (t *T) M(x int) { fmt.Println(t.a, x); go func() { t.M(1) }() }\n"},
      {tree_sitter_go(), "package p\nfunc F( {\n  a(b\n"},  // errors
      {tree_sitter_go(), long_list},
      {tree_sitter_typescript(), "class A { f(x: number) { return this.g(x) /* c */ ?.h; } }\nconst o = { k: 1, m() {} };\n"},
      {tree_sitter_python(), "class A(B):\n    # c\n    def f(self, *a, **k):\n        return f\"{a!r} {k}\" + g(x)[1:2]\n"},
      {tree_sitter_cpp(), "struct S { int f() const { return this->x + y; } int x; }; int g(S s) { return s.f(); }\n"},
  };
  std::size_t compared = 0;
  for (const Sample& sample : samples) {
    auto tree = parse_source(sample.source, sample.language);
    ASSERT_TRUE(tree);
    for (const TSNode n : every_node_of(ts_tree_root_node(tree->get()))) {
      std::vector<TSNode> cursor_all, cursor_named;
      TSTreeCursor c = ts_tree_cursor_new(n);
      if (ts_tree_cursor_goto_first_child(&c)) {
        do {
          const TSNode child = ts_tree_cursor_current_node(&c);
          cursor_all.push_back(child);
          if (ts_node_is_named(child)) cursor_named.push_back(child);
        } while (ts_tree_cursor_goto_next_sibling(&c));
      }
      ts_tree_cursor_delete(&c);
      // What is already in the list stays first.
      std::vector<TSNode> all{n}, named{n};
      vesk_grammars::append_visible_children(n, false, all);
      vesk_grammars::append_visible_children(n, true, named);
      ASSERT_EQ(all.size(), cursor_all.size() + 1) << ts_node_type(n);
      ASSERT_EQ(named.size(), cursor_named.size() + 1) << ts_node_type(n);
      ASSERT_EQ(cursor_all.size(), ts_node_child_count(n));
      for (std::size_t i = 0; i < cursor_all.size(); ++i) {
        ASSERT_TRUE(same_node(all[i + 1], cursor_all[i])) << ts_node_type(n) << " child " << i;
        ASSERT_TRUE(same_node(all[i + 1], ts_node_child(n, static_cast<std::uint32_t>(i))));
      }
      for (std::size_t i = 0; i < cursor_named.size(); ++i)
        ASSERT_TRUE(same_node(named[i + 1], cursor_named[i])) << ts_node_type(n) << " named child " << i;
      compared += cursor_all.size();
    }
  }
  EXPECT_GT(compared, 15000u);
  std::vector<TSNode> none;
  vesk_grammars::append_visible_children(TSNode{}, false, none);
  EXPECT_TRUE(none.empty());
}

TEST(NodeReading, NamedPreorderWalkListsAndEntersAsItsFlagsSay) {
  using vesk_grammars::WALK_LIST;
  using vesk_grammars::WALK_STOP;
  using vesk_grammars::WALK_STOP_UNLESS_ERROR;
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  // Calls nested deeper than the walks keep their frames in place for.
  std::string nested = "package p\nfunc F() { ";
  for (int i = 0; i < 100; ++i) nested += "a(";
  nested += std::string(100, ')') + " }\n";
  const Sample samples[] = {
      {tree_sitter_go(), nested},
      {tree_sitter_go(), "package p\nfunc F() { a(b(c)); go func() { d(\"s\") }(); x := T{k: f()} }\nfunc G( {\n"},
      {tree_sitter_typescript(), "class A { f(x: number) { return this.g(`t${h()}`) /* c */ ?.k; } }\n"},
      {tree_sitter_python(), "def f(a):\n    return g(f\"{h(a)}\") + [c() for c in d]\nif x:\n    y = (1,\n"},
  };
  // Flags by symbol: every symbol listed, none entered past the root; then
  // tables that list, stop and stop-unless-error by the symbol's number.
  const auto table_of = [](const TSLanguage* language, int variant) {
    std::vector<std::uint8_t> flags(ts_language_symbol_count(language));
    for (std::size_t sym = 0; sym < flags.size(); ++sym) {
      if (variant == 0) flags[sym] = WALK_LIST | WALK_STOP;
      if (variant == 1) flags[sym] = WALK_LIST;
      if (variant == 2) flags[sym] = (sym % 3 == 0 ? WALK_LIST : 0) | (sym % 5 == 0 ? WALK_STOP : 0) |
                                     (sym % 7 == 0 ? WALK_STOP_UNLESS_ERROR : 0);
      if (variant == 3) flags[sym] = (sym % 2 == 0 ? WALK_LIST : 0) | (sym % 4 == 1 ? WALK_STOP_UNLESS_ERROR : 0);
    }
    if (variant == 3) flags.resize(flags.size() / 2);  // symbols past the table's end have no flags
    return flags;
  };
  std::size_t compared = 0;
  for (const Sample& sample : samples) {
    auto tree = parse_source(sample.source, sample.language);
    ASSERT_TRUE(tree);
    for (int variant = 0; variant < 4; ++variant) {
      const std::vector<std::uint8_t> flags = table_of(sample.language, variant);
      const auto flag_of = [&](TSNode n) -> std::uint8_t {
        const TSSymbol sym = ts_node_symbol(n);
        return sym < flags.size() ? flags[sym] : 0;
      };
      for (const TSNode root : every_node_of(ts_tree_root_node(tree->get()))) {
        // The walk it stands for: a cursor in pre-order, entering named nodes only.
        std::vector<std::pair<TSNode, TSNode>> want;
        std::vector<std::pair<TSNode, TSNode>> stack;  // (node, parent), the next one last
        const auto push_named_children = [&](TSNode n) {
          std::vector<TSNode> kids;
          TSTreeCursor c = ts_tree_cursor_new(n);
          if (ts_tree_cursor_goto_first_child(&c)) {
            do {
              const TSNode k = ts_tree_cursor_current_node(&c);
              if (ts_node_is_named(k)) kids.push_back(k);
            } while (ts_tree_cursor_goto_next_sibling(&c));
          }
          ts_tree_cursor_delete(&c);
          for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, n);
        };
        push_named_children(root);
        while (!stack.empty()) {
          const auto [n, parent] = stack.back();
          stack.pop_back();
          const std::uint8_t f = flag_of(n);
          if (f & WALK_LIST) want.emplace_back(n, parent);
          if ((f & WALK_STOP) || ((f & WALK_STOP_UNLESS_ERROR) && !ts_node_has_error(n))) continue;
          push_named_children(n);
        }
        std::vector<std::pair<TSNode, TSNode>> got;
        vesk_grammars::walk_named_preorder(root, flags, [&](TSNode n, TSNode parent) { got.emplace_back(n, parent); });
        ASSERT_EQ(got.size(), want.size()) << ts_node_type(root) << " variant " << variant;
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_TRUE(same_node(got[i].first, want[i].first)) << i;
          ASSERT_TRUE(same_node(got[i].second, want[i].second)) << i;
        }
        compared += want.size();
      }
    }
  }
  EXPECT_GT(compared, 500u);
  std::size_t none = 0;
  vesk_grammars::walk_named_preorder(TSNode{}, std::span<const std::uint8_t>{}, [&](TSNode, TSNode) { ++none; });
  EXPECT_EQ(none, 0u);
}

TEST(NodeReading, WalkedNodesComeInTheStackWalksOrderWithSkippedSubtreesLeftOut) {
  using vesk_grammars::WalkStep;
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  const Sample samples[] = {
      {tree_sitter_python(),
       "class A(B):\n    x = f(g(1), h.k)\n    def m(self):\n        self.a = not b\n"
       "        def inner():\n            return q()\n        return [c() for c in d]\n"
       "if x:\n    y = (1,\n"},  // ends in an error
      {tree_sitter_go(), "package p\nfunc F() { a(b(c)); go func() { d() }() }\nfunc G( {\n"},
      // Calls nested deeper than the walk keeps its frames in place for.
      {tree_sitter_python(), "x = " + [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "f(";
         return s + std::string(80, ')') + "\n";
       }()},
  };
  // What each rule does with a node of one kind: skipped kinds, kinds skipped
  // only under a parent of the given kind, kept kinds.
  struct Rule {
    std::vector<std::string_view> skip, keep;
    std::pair<std::string_view, std::string_view> skip_under;
  };
  const Rule rules[] = {
      {{"function_definition", "class_definition", "func_literal"},
       {"call", "attribute", "assignment", "call_expression"},
       {}},
      {{}, {}, {}},              // every named node kept, none skipped (empty keep: keep all)
      {{"identifier"}, {}, {}},  // leaves skipped
      {{"block"}, {"identifier", "ERROR"}, {}},
      {{}, {"identifier", "call"}, {"argument_list", "call"}},
  };
  auto listed_in = [](const std::vector<std::string_view>& kinds, TSNode n) {
    for (std::string_view k : kinds)
      if (vesk_grammars::is(n, k)) return true;
    return false;
  };
  std::size_t compared = 0;
  for (const Sample& sample : samples) {
    auto tree = parse_source(sample.source, sample.language);
    ASSERT_TRUE(tree);
    for (const Rule& rule : rules) {
      auto step = [&](TSNode n, TSNode parent) {
        if (listed_in(rule.skip, n)) return WalkStep::Skip;
        if (!rule.skip_under.first.empty() && vesk_grammars::is(n, rule.skip_under.first) &&
            vesk_grammars::is(parent, rule.skip_under.second))
          return WalkStep::Skip;
        return rule.keep.empty() || listed_in(rule.keep, n) ? WalkStep::EnterKeep : WalkStep::Enter;
      };
      for (const TSNode root : every_node_of(ts_tree_root_node(tree->get()))) {
        // The walk it stands for: an explicit stack of named children.
        std::vector<std::pair<TSNode, TSNode>> want{{root, root}}, stack{{root, TSNode{}}};
        while (!stack.empty()) {
          const auto [n, parent] = stack.back();
          stack.pop_back();
          if (step(n, parent) == WalkStep::Skip) continue;
          if (step(n, parent) == WalkStep::EnterKeep) want.emplace_back(n, parent);
          for (const TSNode c : vesk_grammars::named_children(n)) stack.emplace_back(c, n);
        }
        // What is already there stays first.
        std::vector<std::pair<TSNode, TSNode>> got{{root, root}};
        vesk_grammars::append_walked_with_parents(root, got, step);
        ASSERT_EQ(got.size(), want.size()) << ts_node_type(root) << " in " << sample.source;
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_TRUE(ts_node_eq(got[i].first, want[i].first)) << i;
          ASSERT_TRUE(ts_node_eq(got[i].second, want[i].second) ||
                      (ts_node_is_null(got[i].second) && ts_node_is_null(want[i].second)))
              << i;
        }
        std::vector<TSNode> nodes{root};
        if (rule.skip_under.first.empty()) {
          vesk_grammars::append_walked(root, nodes, [&](TSNode n) { return step(n, TSNode{}); });
          ASSERT_EQ(nodes.size(), want.size());
          for (std::size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(ts_node_eq(nodes[i], want[i].first)) << i;
        }
        compared += want.size();
      }
    }
  }
  EXPECT_GT(compared, 1000u);
  std::vector<TSNode> none;
  vesk_grammars::append_walked(TSNode{}, none, [](TSNode) { return WalkStep::EnterKeep; });
  EXPECT_TRUE(none.empty());
}

// The walk whose steps come from a table by symbol makes the walk a step
// function reading the same table makes: the same nodes kept, with the same
// parents, in the same order, for every root and root step, with symbols past
// the table's end entered, aliased nodes read by their alias, and nodes
// nested deeper than the walk keeps its frames in place for.
TEST(NodeReading, WalkByTableOfStepsIsTheWalkOfTheSameSteps) {
  using vesk_grammars::WalkStep;
  struct Sample {
    const TSLanguage* language;
    std::string source;
  };
  std::string deep = "x = ";
  for (int i = 0; i < 90; ++i) deep += "f(";
  deep += std::string(90, ')') + "\n";
  const Sample samples[] = {
      {tree_sitter_ruby(), "class A\n  def m(a = B.new)\n    @x = a\n    class << self\n      @y = c(d)\n    end\n"
                           "    e.f { |g| g.h }\n  end\nend\ndef broken(\n"},
      {tree_sitter_typescript(), "class A { f(x: number) { return this.g(`t${h()}`) /* c */ ?.k; } }\n"
                                 "const { a, b: c } = d(); function e() { f(); }\n"},
      {tree_sitter_tsx(), "const A = () => <div onClick={() => go(1)}>{items.map(i => <B k={i} />)}</div>;\n"},
      {tree_sitter_python(), deep},
  };
  const auto table_of = [](const TSLanguage* language, int variant) {
    std::vector<std::uint8_t> steps(ts_language_symbol_count(language));
    for (std::size_t sym = 0; sym < steps.size(); ++sym) {
      if (variant == 0) steps[sym] = static_cast<std::uint8_t>(sym % 3);
      if (variant == 1) steps[sym] = 2;
      if (variant == 2) steps[sym] = sym % 5 == 0 ? 0 : sym % 2 == 0 ? 2 : 1;
    }
    if (variant == 2) steps.resize(steps.size() / 3);  // symbols past the table's end are entered
    return steps;
  };
  std::size_t compared = 0;
  for (const Sample& sample : samples) {
    auto tree = parse_source(sample.source, sample.language);
    ASSERT_TRUE(tree);
    for (int variant = 0; variant < 3; ++variant) {
      const std::vector<std::uint8_t> steps = table_of(sample.language, variant);
      const auto step_of = [&](TSNode n, TSNode) {
        const TSSymbol sym = ts_node_symbol(n);
        return static_cast<WalkStep>(sym < steps.size() ? steps[sym] : 1);
      };
      for (const TSNode root : every_node_of(ts_tree_root_node(tree->get()))) {
        for (const WalkStep root_step : {WalkStep::Skip, WalkStep::Enter, WalkStep::EnterKeep}) {
          std::vector<std::pair<TSNode, TSNode>> want, got;
          bool at_root = true;
          vesk_grammars::walk_post_order(
              root,
              [&](TSNode n, TSNode parent) {
                if (at_root) {
                  at_root = false;
                  return root_step;
                }
                return step_of(n, parent);
              },
              [&](TSNode n, TSNode parent) { want.emplace_back(n, parent); });
          vesk_grammars::walk_post_order_by(root, root_step, steps,
                                            [&](TSNode n, TSNode parent) { got.emplace_back(n, parent); });
          ASSERT_EQ(got.size(), want.size()) << ts_node_type(root) << " variant " << variant;
          for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(ts_node_eq(got[i].first, want[i].first)) << i;
            ASSERT_TRUE(ts_node_eq(got[i].second, want[i].second) ||
                        (ts_node_is_null(got[i].second) && ts_node_is_null(want[i].second)))
                << i;
          }
          compared += want.size();
        }
      }
    }
  }
  EXPECT_GT(compared, 5000u);
  std::size_t none = 0;
  vesk_grammars::walk_post_order_by(TSNode{}, WalkStep::EnterKeep, std::span<const std::uint8_t>{},
                                    [&](TSNode, TSNode) { ++none; });
  EXPECT_EQ(none, 0u);
}

TEST(NodeReading, FieldNameCacheFollowsABufferWhoseTextChanged) {
  auto tree = parse_source("package p\nfunc F(a int) int { return a }\n", tree_sitter_go());
  ASSERT_TRUE(tree);
  const TSNode fn = ts_node_named_child(ts_tree_root_node(tree->get()), 1);
  ASSERT_STREQ(ts_node_type(fn), "function_declaration");
  // One buffer, rewritten in place between lookups: same address and size, other name.
  std::string name = "name";
  const TSNode by_name = vesk_grammars::field(fn, name);
  name.replace(0, 4, "body");
  const TSNode by_body = vesk_grammars::field(fn, name);
  name.replace(0, 4, "nope");
  const TSNode by_nope = vesk_grammars::field(fn, name);
  EXPECT_STREQ(ts_node_type(by_name), "identifier");
  EXPECT_STREQ(ts_node_type(by_body), "block");
  EXPECT_TRUE(ts_node_is_null(by_nope));
}

TEST(NodeReading, SymbolCodesFollowTheGrammarOfEachNodeAskedAbout) {
  // Codes from the kind name's length, so nearly every kind has its own.
  vesk_grammars::SymbolCodes codes([](std::string_view k) { return static_cast<std::uint8_t>(k.size()); });
  auto py = parse_source("class A:\n  def f(self):\n    return g(1) + [x for x in y]\n", tree_sitter_python());
  auto go = parse_source("package p\nfunc F(a int) int { return a + len(\"s\") }\n", tree_sitter_go());
  ASSERT_TRUE(py && go);
  std::size_t compared = 0;
  // Python, then Go, then Python again on one table: each switch refills it.
  for (const TSTree* t : {py->get(), go->get(), py->get()})
    for (const TSNode n : every_node_of(ts_tree_root_node(t))) {
      EXPECT_EQ(codes(n), std::string_view(ts_node_type(n)).size()) << ts_node_type(n);
      ++compared;
    }
  EXPECT_GT(compared, 60u);
}

}  // namespace
}  // namespace node_reading_test
