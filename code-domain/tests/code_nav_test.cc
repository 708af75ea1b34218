/*
 * Checks CodeNav, a set of maps keyed by node id that hold names, parent links, facts and types
 * gathered from code. The record methods differ in how they treat repeats: child lists grow, facts
 * drop exact duplicates, field types let the later value win, and local types fall back to unknown
 * on conflict. Callers rely on these rules when the same node is recorded more than once.
 */
#include "vesk/code_domain/code_nav.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {
namespace {

namespace kind = vesk_core::node_kind;
using nav_fact::AbstractMethod;
using nav_fact::ClientHost;

NodeId id(std::uint64_t v) { return NodeId{v}; }

TEST(CodeNavRecord, RepeatedParentListsChildTwice) {
  CodeNav nav;
  nav.record(id(7), "f", "m::f", kind::FUNCTION, id(1));
  nav.record(id(7), "f", "m::f", kind::FUNCTION, id(1));
  // children is appended to without looking for the id, so a reader of the list must expect
  // duplicates; parents holds a single value.
  EXPECT_EQ(nav.children[id(1)], (std::vector<NodeId>{id(7), id(7)}));
  EXPECT_EQ(nav.parents[id(7)], id(1));
}

TEST(CodeNavRecord, NewParentLeavesOldChildList) {
  CodeNav nav;
  nav.record(id(7), "f", "m::f", kind::FUNCTION, id(1));
  nav.record(id(7), "g", "m::g", kind::METHOD, id(2));
  EXPECT_EQ(nav.parents[id(7)], id(2));
  // Moving a node does not clean the old list: 7 is now listed under both 1 and 2, and only
  // parents tells which one is current.
  EXPECT_EQ(nav.children[id(1)], std::vector<NodeId>{id(7)});
  EXPECT_EQ(nav.children[id(2)], std::vector<NodeId>{id(7)});
  // Names and kind are replaced.
  EXPECT_EQ(nav.names[id(7)], "g");
  EXPECT_EQ(nav.qnames[id(7)], "m::g");
  EXPECT_EQ(nav.kinds[id(7)], kind::METHOD);
}

TEST(CodeNavRecord, NoParentLeavesParentLinksAlone) {
  CodeNav nav;
  nav.record(id(7), "f", "m::f", kind::FUNCTION, id(1));
  // Without a parent argument the links stay as they were, while the names and the kind are still
  // overwritten.
  nav.record(id(7), "", "", kind::CLASS);
  EXPECT_EQ(nav.parents.at(id(7)), id(1));
  EXPECT_EQ(nav.children.at(id(1)).size(), 1u);
  EXPECT_EQ(nav.children.count(id(7)), 0u);
  // Empty texts are stored as given.
  ASSERT_TRUE(nav.names.contains(id(7)));
  EXPECT_EQ(nav.names[id(7)], "");
  EXPECT_EQ(nav.kinds[id(7)], kind::CLASS);

  // On an empty navigator the same call must not create entries in either link map.
  CodeNav fresh;
  fresh.record(id(3), "x", "x", kind::MODULE);
  EXPECT_TRUE(fresh.parents.empty());
  EXPECT_TRUE(fresh.children.empty());
}

TEST(CodeNavFacts, DuplicatesDroppedByFullEquality) {
  CodeNav nav;
  nav.record_fact(id(1), ClientHost{"rpc", "http://h", 3});
  nav.record_fact(id(1), ClientHost{"rpc", "http://h", 3});
  nav.record_fact(id(1), ClientHost{"rpc", "http://h", 4});  // differs only in line
  // Variants compare the held alternative before its fields, so this fact is not a duplicate of
  // the first.
  nav.record_fact(id(1), nav_fact::ClientBase{"rpc", "http://h", 3});  // same fields, other variant
  ASSERT_EQ(nav.facts[id(1)].size(), 3u);
  // Facts keep the order in which they were recorded.
  EXPECT_EQ(std::get<ClientHost>(nav.facts[id(1)][0]).line, 3u);
  EXPECT_EQ(std::get<ClientHost>(nav.facts[id(1)][1]).line, 4u);
  // Index 7 is ClientBase, which shows that the third entry is the other variant.
  EXPECT_EQ(nav.facts[id(1)][2].index(), 7u);

  // Facts without fields set are still compared, so the second one is dropped.
  nav.record_fact(id(2), AbstractMethod{});
  nav.record_fact(id(2), AbstractMethod{});
  EXPECT_EQ(nav.facts[id(2)].size(), 1u);
}

TEST(CodeNavFacts, NestedMountTakesPartInEquality) {
  CodeNav nav;
  using nav_fact::MountArg;
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Prefix{"/api"}});
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Prefix{"/api"}});
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Prefix{"/v2"}});
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Field{"/api", "", ""}});
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Param{"pkg::F", 1, ""}});
  nav.record_fact(id(1), MountArg{5, "Register", 0, mount::Param{"pkg::F", 2, ""}});
  // Six facts go in and five stay, because only the second repeats an earlier one. The others
  // differ in the prefix text, in the kind of mount, or only in the number inside Param.
  EXPECT_EQ(nav.facts[id(1)].size(), 5u);
}

TEST(CodeNavFacts, VariantIndexesAreStoredOrder) {
  // The indexes are part of the stored form. Inserting or reordering an alternative shifts those
  // after it and fails here; one added at the end changes only this count.
  EXPECT_EQ(std::variant_size_v<NavFact>, 26u);
  EXPECT_EQ(NavFact(nav_fact::DeclaresFn{}).index(), 0u);
  EXPECT_EQ(NavFact(nav_fact::StaticFn{}).index(), 5u);
  EXPECT_EQ(NavFact(nav_fact::AbstractMethod{}).index(), 9u);
  EXPECT_EQ(NavFact(nav_fact::UrlPrefix{"apiPrefix"}).index(), 10u);
  EXPECT_EQ(NavFact(nav_fact::TypeAlias{}).index(), 11u);
  EXPECT_EQ(NavFact(nav_fact::Package{}).index(), 12u);
  EXPECT_EQ(NavFact(nav_fact::Parameters{}).index(), 13u);
  EXPECT_EQ(NavFact(nav_fact::RouterRoute{}).index(), 14u);
  EXPECT_EQ(NavFact(nav_fact::RouterMount{}).index(), 15u);
  EXPECT_EQ(NavFact(nav_fact::ParamRoute{}).index(), 16u);
  EXPECT_EQ(NavFact(nav_fact::PassesRouter{}).index(), 17u);
  EXPECT_EQ(NavFact(nav_fact::RouteHandler{}).index(), 18u);
  EXPECT_EQ(NavFact(nav_fact::UrlPattern{}).index(), 19u);
  EXPECT_EQ(NavFact(nav_fact::UrlInclude{}).index(), 20u);
  EXPECT_EQ(NavFact(nav_fact::TypeParameters{}).index(), 21u);
  EXPECT_EQ(NavFact(nav_fact::AgentMember{}).index(), 22u);
  EXPECT_EQ(NavFact(nav_fact::PathHoles{}).index(), 23u);
  EXPECT_EQ(NavFact(nav_fact::ControllerRoute{}).index(), 24u);
  EXPECT_EQ(NavFact(nav_fact::Script{}).index(), 25u);
  EXPECT_EQ(std::variant_size_v<Mount>, 3u);
  EXPECT_EQ(Mount(mount::Field{}).index(), 2u);
}

TEST(CodeNavFieldTypes, EmptyPartsIgnoredLaterTypeWins) {
  CodeNav nav;
  // An empty field name or an empty type stores nothing, not even an entry for the node.
  nav.record_field_type(id(1), "f", "");
  nav.record_field_type(id(1), "", "T");
  EXPECT_TRUE(nav.field_types.empty());
  nav.record_field_type(id(1), "f", "A");
  // The later type simply replaces the earlier one; local types below behave differently.
  nav.record_field_type(id(1), "f", "B");
  EXPECT_EQ(nav.field_types[id(1)].at("f"), "B");
}

TEST(CodeNavLocalTypes, ConflictingTypesLeaveLocalKnownButUntyped) {
  CodeNav nav;
  const NodeId scope = id(9);
  nav.record_local_type(scope, "x", "A");
  // Recording the same type again is no conflict.
  nav.record_local_type(scope, "x", "A");
  EXPECT_EQ(nav.local_types[scope].at("x"), "A");
  // A second, different type turns the entry into an empty string, meaning that the local exists
  // but its type is not known.
  nav.record_local_type(scope, "x", "B");
  EXPECT_EQ(nav.local_types[scope].at("x"), "");
  // That state is final: recording A again does not bring A back, so the result does not depend on
  // which type came last.
  nav.record_local_type(scope, "x", "A");
  EXPECT_EQ(nav.local_types[scope].at("x"), "");

  nav.record_local_type(scope, "", "A");
  EXPECT_FALSE(nav.local_types[scope].contains(""));
  // A local may be recorded without a type; it must still be found by name.
  nav.record_local_type(scope, "y", "");
  ASSERT_TRUE(nav.local_types[scope].contains("y"));
  EXPECT_EQ(nav.local_types[scope].at("y"), "");
  // Known-untyped then typed: differs, so stays untyped.
  nav.record_local_type(scope, "y", "C");
  EXPECT_EQ(nav.local_types[scope].at("y"), "");
}

TEST(CodeNavLocalTypes, EmptyNameCreatesNoScope) {
  CodeNav nav;
  // This needs its own navigator, because operator[] in the checks above would itself create the
  // scope entry.
  nav.record_local_type(id(9), "", "A");
  EXPECT_TRUE(nav.local_types.empty());
}

TEST(CodeNavTexts, EmptyTextKeepsEarlierValue) {
  CodeNav nav;
  nav.record_return_type(id(1), "int");
  // An empty text means nothing new is known and must not erase int; a non-empty text replaces it.
  nav.record_return_type(id(1), "");
  EXPECT_EQ(nav.return_types[id(1)], "int");
  nav.record_return_type(id(1), "string");
  EXPECT_EQ(nav.return_types[id(1)], "string");
  nav.record_method_sig(id(2), "");
  // An empty signature for a new node leaves no entry behind.
  EXPECT_TRUE(nav.method_sigs.empty());
  nav.record_method_sig(id(2), "(a int) error");
  nav.record_method_sig(id(2), "");
  EXPECT_EQ(nav.method_sigs[id(2)], "(a int) error");
}

}  // namespace
}  // namespace vesk_code_domain
