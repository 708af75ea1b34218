// The C++ scope index's lookups on hand-filled indexes: namespace and type
// resolution through scopes and usings, prototype definitions, include
// visibility and inherited members, and the naming helpers they rest on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/core/vocabulary.h"
#include "vesk/graph/lang/cpp/cpp_members.h"
#include "vesk/graph/lang/cpp/cpp_scope.h"

namespace vesk_graph::cpp_scope {
namespace {

namespace scope_nk = vesk_core::node_kind;
using types::RepoGraph;

// Plain numbers serve as ids here, because the lookups only compare them.
NodeId scope_node(std::uint64_t v) { return NodeId{v}; }

// The graph is declared before the scope because members are initialised in that order and the
// scope's constructor takes the graph. Tests then fill the scope's tables by hand.
struct EmptyScope {
  RepoGraph graph;
  CppScope scope{graph, {}};
};

TEST(CppScopeNames, PrefixesJoinAndNamespaces) {
  // Scopes run from the innermost outwards and end with the empty global one, so a lookup that
  // walks them tries the nearest name first. The global scope itself yields just that one entry.
  EXPECT_EQ(build::cpp_ns_prefixes("a::b::c"), (std::vector<std::string>{"a::b::c", "a::b", "a", ""}));
  EXPECT_EQ(build::cpp_ns_prefixes(""), (std::vector<std::string>{""}));
  EXPECT_EQ(build::cpp_join("", "f"), "f");
  std::set<std::string> ns{"a"};
  // Enclosing namespaces are added along with the one named, so a::b becomes known although
  // nothing declares it by itself.
  add_namespace(ns, "a::b::c");
  EXPECT_EQ(ns, (std::set<std::string>{"a", "a::b", "a::b::c"}));
}

// A function's scope is read from its qualified name without the module in front: m::x::y::f gives
// x::y, though its parent is the module and no nodes stand for x and y.
TEST(CppScopeNames, DefinitionScopeAndCppName) {
  CodeNav nav;
  const NodeId m = scope_node(1), a = scope_node(2), c = scope_node(3), f = scope_node(4), g = scope_node(5),
               meth = scope_node(6), odd = scope_node(7);
  nav.record(m, "m", "m", scope_nk::MODULE);
  nav.record(a, "a", "m::a", scope_nk::PACKAGE, m);
  nav.record(c, "C", "m::a::C", scope_nk::CLASS, a);
  nav.record(f, "f", "m::x::y::f", scope_nk::FUNCTION, m);  // written as x::y::f at file scope
  nav.record(g, "g", "m::a::g", scope_nk::FUNCTION, a);
  nav.record(meth, "run", "m::a::C::run", scope_nk::METHOD, c);
  // The name does not start with the module's name m, so the scope comes from the parent chain
  // instead: its parent is a.
  nav.record(odd, "h", "elsewhere::h", scope_nk::FUNCTION, a);
  EXPECT_EQ(def_scope(nav, f), "x::y");
  EXPECT_EQ(def_scope(nav, g), "a");
  EXPECT_EQ(def_scope(nav, meth), "a::C");
  EXPECT_EQ(def_scope(nav, odd), "a");
  EXPECT_EQ(def_scope(nav, m), "");
  EXPECT_EQ(build::cpp_name(nav, c), "a::C");
  // Only namespaces and types have such a name here; a method gives an empty one.
  EXPECT_EQ(build::cpp_name(nav, meth), "");
  // A parent cycle in malformed input ends the walk.
  nav.parents[a] = c;
  // The walk now goes from C to a and back to C without reaching a module. Only its ending with
  // some text is checked, not which text.
  EXPECT_FALSE(build::cpp_name(nav, c).empty());
}

TEST(CppScopeLookups, VisibilityFollowsAtMostEightIncludes) {
  EmptyScope s;
  // Nine includes in a row, from 100 to 109. Module 108 is eight steps away and still visible, 109
  // is nine and is not.
  for (std::uint64_t i = 0; i < 9; ++i) s.scope.includes[scope_node(100 + i)] = {scope_node(101 + i)};
  const Visible v = s.scope.visible(scope_node(100));
  EXPECT_TRUE(v->contains(scope_node(108)));
  EXPECT_FALSE(v->contains(scope_node(109)));
  EXPECT_EQ(s.scope.visible(scope_node(100)), v);  // memoised, shared
  s.scope.includes[scope_node(200)] = {scope_node(201)};
  s.scope.includes[scope_node(201)] = {scope_node(200)};
  // Two modules that include each other end the walk, and the starting module is part of its own
  // visible set.
  EXPECT_EQ(*s.scope.visible(scope_node(201)), (std::unordered_set<NodeId>{scope_node(200), scope_node(201)}));
}

TEST(CppScopeLookups, NamespaceResolutionInnermostFirst) {
  struct Case {
    std::set<std::string> known;
    const char* within;
    const char* ns;
    std::optional<std::string> want;
  };
  // For c within a::b the candidates are a::b::c, a::c and c, in that order, and the first known
  // one wins. A leading :: leaves only the global candidate, so the last case finds nothing
  // although a::b::c is known.
  const std::vector<Case> cases = {
      {{"a::b::c", "a::c", "c"}, "a::b", "c", "a::b::c"},
      {{"a::c", "c"}, "a::b", "c", "a::c"},
      {{"c"}, "a::b", "c", "c"},
      {{}, "a::b", "c", std::nullopt},
      {{"a::b::c", "c"}, "a::b", "::c", "c"},
      {{"a::b::c"}, "a::b", "::c", std::nullopt},
  };
  for (const Case& c : cases) {
    EmptyScope s;
    s.scope.namespaces = c.known;
    EXPECT_EQ(s.scope.resolve_ns(c.within, c.ns), c.want) << c.within << " " << c.ns;
  }
}

TEST(CppScopeLookups, TypesInnerScopeFirstThenUsings) {
  EmptyScope s;
  const NodeId m1 = scope_node(1), m2 = scope_node(2), hidden = scope_node(3);
  const std::unordered_set<NodeId> v{m1, m2};
  // Each entry pairs a type with the module that declares it. Two visible declarations in the
  // innermost scope make the name ambiguous at once; the search does not go on to a::T for a
  // single answer.
  s.scope.types["a::b::T"] = {{scope_node(10), m1}, {scope_node(11), m2}};
  s.scope.types["a::T"] = {{scope_node(12), m1}};
  s.scope.types["T"] = {{scope_node(13), m1}};
  s.scope.types["u::U"] = {{scope_node(14), m1}};
  s.scope.types["w::U"] = {{scope_node(15), m1}};
  s.scope.types["x::X"] = {{scope_node(16), hidden}};
  EXPECT_EQ(s.scope.lookup_type(v, "a::b", "T"), Found::ambiguous());
  EXPECT_EQ(s.scope.lookup_type(v, "a", "T"), Found::one(scope_node(12)));
  EXPECT_EQ(s.scope.lookup_type(v, "a::b", "::T"), Found::one(scope_node(13)));
  EXPECT_EQ(s.scope.lookup_type(v, "", "X"), Found::not_found());
  // A using-declaration of the head name wins over directives.
  s.scope.namespaces = {"u", "w"};
  // A using holds the scope it stands in, the namespace, the declared name (none for a directive)
  // and its module. The directive alone would lead to w::U, node 15; the declaration leads to
  // u::U, node 14.
  s.scope.usings = {{"", "w", std::nullopt, m1}, {"", "u", std::string("U"), m1}};
  EXPECT_EQ(s.scope.lookup_type(v, "", "U"), Found::one(scope_node(14)));
  s.scope.usings = {{"", "w", std::nullopt, m1}, {"", "u", std::nullopt, m1}};
  // Two directives rank equally, and both namespaces have a U.
  EXPECT_EQ(s.scope.lookup_type(v, "", "U"), Found::ambiguous());
  // Usings of a module the caller cannot see do not apply; nor do those of another scope.
  s.scope.usings = {{"", "u", std::nullopt, hidden}, {"ab", "w", std::nullopt, m1}};
  EXPECT_EQ(s.scope.lookup_type(v, "", "U"), Found::not_found());
  // A using in ab also holds in ab::c, which is nested in it. The scope abc only starts with the
  // same letters and gets nothing.
  EXPECT_EQ(s.scope.usings_at(v, "ab::c").size(), 1u);
  EXPECT_EQ(s.scope.usings_at(v, "abc").size(), 0u);
}

TEST(CppScopeLookups, PrototypeDefinitions) {
  EmptyScope s;
  const NodeId caller = scope_node(1), net_h = scope_node(2), net_cpp = scope_node(3), fake_cpp = scope_node(4),
               util_h = scope_node(5);
  // Only the caller and the header are visible, so both definitions of connect have to be reached
  // through the prototype.
  const std::unordered_set<NodeId> v{caller, net_h};
  s.scope.prototypes["connect"] = {{"", "net", net_h}};
  // The prototype stands in directory net, and so does node 30; that decides against node 31 in
  // test. The last field says whether the function may define a prototype at all.
  s.scope.functions["connect"] = {{"net", "", scope_node(30), net_cpp, true}, {"test", "", scope_node(31), fake_cpp, true}};
  EXPECT_EQ(s.scope.external(v, "", "connect"), Found::one(scope_node(30)));
  // With no visible definition, this lookup falls back on the prototype and gives the same answer
  // as external.
  EXPECT_EQ(s.scope.ns_function(v, "", "connect"), Found::one(scope_node(30)));
  // Neither definition in a prototype's directory: ambiguous.
  s.scope.prototypes["connect"] = {{"", "include", net_h}};
  EXPECT_EQ(s.scope.external(v, "", "connect"), Found::ambiguous());
  // Header and static definitions are never the definition of a prototype.
  s.scope.prototypes["log"] = {{"", "util", util_h}};
  s.scope.functions["log"] = {{"util", "", scope_node(40), util_h, false}};
  const std::unordered_set<NodeId> sees_util{caller, util_h};
  EXPECT_EQ(s.scope.external(sees_util, "", "log"), Found::not_found());
  // A visible definition is preferred over any prototype.
  EXPECT_EQ(s.scope.ns_function(sees_util, "", "log"), Found::one(scope_node(40)));
}

TEST(CppScopeLookups, InheritedMembersNearestLevelWins) {
  RepoGraph g;
  const NodeId c = scope_node(1), b1 = scope_node(2), b2 = scope_node(3), shared = scope_node(4);
  CppScope s(g, {});
  // Levels count from the class: b1 and b2 are one up, shared two up. Levels are searched nearest
  // first, and different methods on one level make the result ambiguous.
  s.bases[c] = {b1, b2};
  s.bases[b1] = {shared};
  s.bases[b2] = {shared};
  s.bases[shared] = {c};  // a cycle back to the class
  g.symbols.type_methods[shared]["reset"] = scope_node(40);
  EXPECT_EQ(s.base_member(g, c, "reset"), Found::one(scope_node(40)));  // diamond: one shared base
  g.symbols.type_methods[b1]["reset"] = scope_node(41);
  EXPECT_EQ(s.base_member(g, c, "reset"), Found::one(scope_node(41)));  // the nearer level hides it
  g.symbols.type_methods[b2]["reset"] = scope_node(42);
  EXPECT_EQ(s.base_member(g, c, "reset"), Found::ambiguous());
  // Nothing stops this search early, so it follows the cycle back to the class and must still end.
  EXPECT_EQ(s.base_member(g, c, "absent"), Found::not_found());
  // A chain: four levels up is searched, five is not.
  CppScope chain(g, {});
  // Bases run from 100 to 106, so 104 lies four levels above 100 and 105 five.
  for (std::uint64_t i = 0; i < 6; ++i) chain.bases[scope_node(100 + i)] = {scope_node(101 + i)};
  g.symbols.type_methods[scope_node(104)]["four"] = scope_node(50);
  g.symbols.type_methods[scope_node(105)]["five"] = scope_node(51);
  EXPECT_EQ(chain.base_member(g, scope_node(100), "four"), Found::one(scope_node(50)));
  EXPECT_EQ(chain.base_member(g, scope_node(100), "five"), Found::not_found());
}

}  // namespace
}  // namespace vesk_graph::cpp_scope
