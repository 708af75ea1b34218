/*
 * Checks that a language name leads source text to the right parser or to an error, and that
 * merge_nav folds one navigation table into another. Several dispatch tests rebuild a NodeId from
 * "code", the repo, the kind and the qname and look it up in the parse, so a change in any of
 * these makes the lookup miss. parse_one_as takes the Go module set and the file's module qname
 * from its caller, while parse_one needs neither. The merge tests fill their tables by hand and
 * run no parser.
 */
#include "vesk/engine/walk/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assembly/merge_nav.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_go/go_modules.h"

namespace ex = vesk_engine::walk;
using vesk_core::NodeId;

// Names are matched exactly, so "Python" with a capital is refused like an unknown one. The error
// repeats the name as given, and for the empty name nothing follows the colon.
TEST(Dispatch, LanguagesWithoutAParserAreUnsupported) {
  const vesk_core::RepoId repo{1};
  const auto no_modules = vesk_parser_go::GoModules::root_only("");
  for (const char* lang : {"graphql", "proto", "avro", "Python", "", "cobol"}) {
    const auto r = ex::parse_one_as("x", "a/b.x", lang, repo, no_modules, "a::b");
    ASSERT_FALSE(r.has_value()) << lang;
    EXPECT_EQ(r.error(), std::string("unsupported language: ") + lang);
  }
}

TEST(Dispatch, GoReachesItsParserWithTheModuleSet) {
  const vesk_core::RepoId repo{1};
  const char* text = "package api\nimport \"shop/api/internal/db\"\nfunc Run() { db.Open() }\n";
  // Each entry pairs a directory with its module path. The import shop/api/internal/db fits both
  // shop and shop/api, and the longer one must win: the rest, internal/db, is then placed under
  // services/api. Through the root entry it would land in api/internal/db.
  const auto modules = vesk_parser_go::GoModules::from_entries({{"", "shop"}, {"services/api", "shop/api"}});
  const auto r = ex::parse_one_as(text, "services/api/run.go", "go", repo, modules, "services::api::run");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->imports.size(), 1u);
  // Throws if the import was resolved to another kind of target, which also fails the test.
  const auto& target = std::get<vesk_code_domain::import_target::Module>(r->imports[0].target);
  EXPECT_EQ(target.path, "services::api::internal::db");
  const auto single = ex::parse_one("package main\nfunc main() {}\n", "main.go", "go", repo);
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(single->nav.qnames.at(NodeId::from_parts("code", repo, vesk_core::node_kind::FUNCTION, "main::main")),
            "main::main");
}

TEST(Dispatch, TypeScriptFamilyReachesItsParser) {
  const vesk_core::RepoId repo{1};
  const auto no_modules = vesk_parser_go::GoModules::root_only("");
  const char* text = "function load(){ save(); }\nfunction save(){}\n";
  const auto ts = ex::parse_one_as(text, "src/a.ts", "typescript", repo, no_modules, "src::a");
  const auto js = ex::parse_one_as(text, "src/a.ts", "js", repo, no_modules, "src::a");
  ASSERT_TRUE(ts.has_value()) << ts.error();
  ASSERT_TRUE(js.has_value()) << js.error();
  // Compares the whole parse, so for the same path and text the two names may not differ in any
  // node, edge or call.
  EXPECT_EQ(*ts, *js);
  const auto calls = std::count_if(ts->edges.begin(), ts->edges.end(),
                                   [](const vesk_core::Edge& e) { return e.category == vesk_core::edge_category::CALLS; });
  EXPECT_EQ(calls, 1);
  for (const char* lang : {"vue", "angular", "react"})
    EXPECT_TRUE(ex::parse_one_as(text, "src/a.ts", lang, repo, no_modules, "src::a").has_value()) << lang;
}

// For a node in both tables the source's name, qname, kind and parent replace the target's, while
// child lists are joined. Return types and field types are not carried over.
TEST(MergeNav, SourceWinsChildrenAppendOtherMapsDropped) {
  vesk_code_domain::CodeNav target, source;
  const NodeId n{1}, c1{2}, c2{3}, other{4};
  target.record(n, "old", "m::old", vesk_core::node_kind::CLASS);
  target.children[n] = {c1};
  // Recording a node with a parent also enters it in that parent's child list, which is where the
  // children of node 9 checked below come from.
  source.record(n, "new", "m::new", vesk_core::node_kind::STRUCT, NodeId{9});
  source.children[n] = {c1, c2};
  source.record(other, "o", "m::o", vesk_core::node_kind::FUNCTION);
  source.record_return_type(other, "int");
  source.record_field_type(n, "f", "T");
  vesk_engine::assembly::merge_nav(target, std::move(source));
  EXPECT_EQ(target.names.at(n), "new");
  EXPECT_EQ(target.qnames.at(n), "m::new");
  EXPECT_EQ(target.kinds.at(n), vesk_core::node_kind::STRUCT);
  EXPECT_EQ(target.parents.at(n), NodeId{9});
  // Joining does not remove duplicates: {c1} followed by {c1, c2} gives c1 twice.
  EXPECT_EQ(target.children.at(n), (std::vector<NodeId>{c1, c1, c2}));
  EXPECT_EQ(target.children.at(NodeId{9}), std::vector<NodeId>{n});
  EXPECT_EQ(target.names.at(other), "o");
  EXPECT_TRUE(target.return_types.empty());
  EXPECT_TRUE(target.field_types.empty());
}

TEST(MergeNav, AnEmptySourceOrOneWithOnlyDroppedMapsLeavesTheTarget) {
  vesk_code_domain::CodeNav target;
  target.record(NodeId{1}, "a", "m::a", vesk_core::node_kind::CLASS, NodeId{7});
  // Gives the target a return type of its own, to show that a merge leaves out the source's map
  // but does not clear the target's.
  target.record_return_type(NodeId{1}, "int");
  const vesk_code_domain::CodeNav before = target;
  vesk_code_domain::CodeNav empty;
  vesk_engine::assembly::merge_nav(target, std::move(empty));
  EXPECT_EQ(target, before);
  vesk_code_domain::CodeNav only_dropped;
  only_dropped.record_field_type(NodeId{1}, "f", "T");
  only_dropped.record_method_sig(NodeId{1}, "(x)");
  vesk_engine::assembly::merge_nav(target, std::move(only_dropped));
  EXPECT_EQ(target, before);
  // The source must come back empty, including the maps that were not merged, so reading it after
  // the move is intended here.
  EXPECT_EQ(only_dropped, vesk_code_domain::CodeNav{});
}

TEST(Dispatch, ElixirClojureSolidityAndTerraformReachTheirParsers) {
  const vesk_core::RepoId repo{1};
  namespace nk = vesk_core::node_kind;
  struct Case {
    const char* language;
    const char* path;
    const char* text;
    vesk_core::NodeKindId kind;
    const char* qname;
  };
  // Qnames begin with the module made from the path, as in lib::a for lib/a.ex, followed by the
  // names declared inside. The Clojure namespace adds no second prefix. The Terraform resource is
  // different: its qname has no path in it.
  const Case cases[] = {
      {"elixir", "lib/a.ex", "defmodule A do\n  def f(x), do: x\nend\n", nk::FUNCTION, "lib::a::A::f"},
      {"clojure", "src/a/core.clj", "(ns a.core)\n(defn f [x] x)\n", nk::FUNCTION, "src::a::core::f"},
      {"solidity", "src/T.sol", "contract T { function f() public {} }\n", nk::METHOD, "src::T::T::f"},
      {"terraform", "main.tf", "resource \"aws_lb\" \"front\" {}\n", nk::INFRA_RESOURCE, "infra:ingress:front"},
  };
  for (const Case& c : cases) {
    const auto r = ex::parse_one(c.text, c.path, c.language, repo);
    ASSERT_TRUE(r.has_value()) << c.language << ": " << r.error();
    const auto hit = r->nav.qnames.find(NodeId::from_parts("code", repo, c.kind, c.qname));
    // Must hold before the entry is read, as a missed lookup returns end().
    ASSERT_NE(hit, r->nav.qnames.end()) << c.language;
    EXPECT_EQ(hit->second, c.qname);
  }
}
