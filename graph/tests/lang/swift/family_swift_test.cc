// The Swift family build: module-scoped type index, implicit self and the
// Swift call hook.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/lang/swift/swift_scope.h"

namespace vesk_graph::testing_build {
namespace {

namespace ss = swift_scope;
using types::RepoGraph;

Cell swift_code(std::string text) { return Cell{vesk_core::cell_type::CODE, CellPayload::text(std::move(text))}; }

struct SwiftBuilt {
  RepoGraph g;
  std::string err;
};

SwiftBuilt build_swift_files(std::vector<File> files) {
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_swift(REPO, parses(std::move(files)));
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

// Files "dir/<stem>.swift" with module "dir::<stem>", types under "dir".
NodeId swift_type(File& f, NodeKindId kind, std::string name, std::string code) {
  return f.add(kind, "dir::" + name, name, f.mod, {swift_code(std::move(code))});
}

Node swift_struct_node() { return Node{id_of(nk::STRUCT, "dir::S"), REPO, Confidence::Strong, {}}; }

TEST(SwiftLabels, CallsMatchDeclarationsByTheirArgumentLabels) {
  struct Case {
    std::string call, labels, kinds;
    bool match;
  };
  const std::vector<Case> cases = {
      {"_:", "by:", "r", false},  // filter(x) is not filter(by:)
      {"by:", "by:", "r", true},
      {"", "", "", true},
      {"", "a:", "r", false},
      {"", "a:", "d", true},            // a default may be left out
      {"b:", "a:b:", "dr", true},       // and passed over
      {"b:a:", "a:b:", "rr", false},    // labels keep their order
      {"_:_:_:", "_:", "v", true},      // a variadic takes the unlabelled arguments after it
      {"x:_:_:", "x:", "v", true},
      {"_:", "a:", "v", false},
      {"_:{:", "_:use:", "rr", true},   // the trailing closure fills the next parameter
      {"{:", "_:body:", "dr", true},    // passing over a default
      {"{:", "a:", "d", true},
      {"_:{:", "_:", "r", false},       // with no parameter left for it
      {"_:{:{completion:", "_:body:completion:", "rrd", true},
      {"_:{:{other:", "_:body:completion:", "rrd", false},
      {"a:", "a:b:", "r", true},        // a text not written by the parser vetoes nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(ss::labels_match(c.call, c.labels, c.kinds), c.match) << c.call << " vs " << c.labels << c.kinds;
}

TEST(SwiftScope, DeclarationKeywordDecidesWhetherAClassIsPrimary) {
  struct Case {
    std::string code;
    bool primary;
  };
  const std::vector<Case> cases = {
      {"@objc(Foo) final class Foo {}", true},
      {"extension Foo where T: P { }", false},
      {"public actor Foo {}", true},
      {"@available(iOS 13, *) open class Foo: Base {}", true},
      {"@objc(\"class\") extension Foo {}", false},  // inside parentheses and a string
      {"// a class\nextension Foo {}", true},            // comments are not recognised
      {"{ class }", false},
      {"", false},
      {"class", true},  // the end of the text ends the word
      {"classy Foo {}", false},
      {"\u00e9class Foo {}", false},  // a letter glued to the keyword makes another word
  };
  for (const Case& c : cases) {
    Node n{id_of(nk::CLASS, "dir::Foo"), REPO, Confidence::Strong, {swift_code(c.code)}};
    EXPECT_EQ(ss::declaration_count(n, nk::CLASS), c.primary ? 1u : 0u) << c.code;
  }
  // The scan passes an extension's cell for the declaration's.
  Node folded{id_of(nk::CLASS, "dir::Foo"), REPO, Confidence::Strong,
              {swift_code("extension Foo {}"), swift_code("final class Foo {}")}};
  EXPECT_EQ(ss::declaration_count(folded, nk::CLASS), 1u);
  EXPECT_EQ(ss::declaration_count(swift_struct_node(), nk::STRUCT), 1u);
}

TEST(SwiftScope, SameModuleTypeBindsOnlyASinglePrimary) {
  struct Case {
    std::vector<std::pair<NodeKindId, std::string>> decls;  // each in its own file of "dir"
    bool bound;
  };
  const std::vector<Case> cases = {
      {{{nk::CLASS, "class Foo {}"}}, true},
      {{{nk::CLASS, "class Foo {}"}, {nk::CLASS, "extension Foo {}"}}, true},
      {{{nk::STRUCT, "struct Foo {}"}, {nk::CLASS, "extension Foo {}"}}, true},
      // Two declarations of one name in one directory merge into one node.
      {{{nk::CLASS, "class Foo {}"}, {nk::CLASS, "class Foo {}"}}, false},
      {{{nk::STRUCT, "struct Foo {}"}, {nk::STRUCT, "struct Foo {}"}}, false},
      {{{nk::STRUCT, "struct Foo {}"}, {nk::CLASS, "class Foo {}"}}, false},
      {{{nk::INTERFACE, "protocol Foo {}"}}, false},
      {{{nk::CLASS, "extension Foo {}"}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<File> files;
    std::size_t n = 0;
    for (const auto& [kind, code] : cases[i].decls) {
      File f(fmt::format("dir/D{}.swift", n), fmt::format("dir::D{}", n));
      ++n;
      // Each file's node has its own id unless kinds match (then they fold in the merge).
      f.add(kind, "dir::Foo", "Foo", f.mod, {swift_code(code)});
      files.push_back(std::move(f));
    }
    File caller("dir/B.swift", "dir::B");
    const NodeId run = caller.child(nk::FUNCTION, caller.mod, "run");
    caller.call(run, cq::Bare{"Foo"}, 7);
    files.push_back(std::move(caller));
    auto b = build_swift_files(std::move(files));
    std::size_t calls = 0;
    for (const auto& e : b.g.edges)
      if (e.from == run && e.category == ec::CALLS) {
        ++calls;
        EXPECT_EQ(emitter_of(e), "graph:swift_scope");
        EXPECT_EQ(rule_of(e), "same_module_type");
      }
    EXPECT_EQ(calls, cases[i].bound ? 1u : 0u) << "case " << i;
    EXPECT_NE(b.err.find(fmt::format("same_module_type={}", cases[i].bound ? 1 : 0)), std::string::npos) << b.err;
  }
}

TEST(SwiftScope, ImplicitSelfReachesMethodsAcrossExtensionFiles) {
  File a("dir/A.swift", "dir::A");
  const NodeId foo = swift_type(a, nk::CLASS, "Foo", "class Foo {}");
  const NodeId bar = a.child(nk::METHOD, foo, "bar");
  File c("dir/C.swift", "dir::C");
  // The extension folds into the class node at merge; its method is its own node.
  File ext("dir/E.swift", "dir::E");
  const NodeId ext_cls = ext.add(nk::CLASS, "dir::Foo", "Foo", ext.mod, {swift_code("extension Foo {}")});
  const NodeId baz = ext.add(nk::METHOD, "dir::Foo::baz", "baz", ext_cls);
  ext.call(baz, cq::Bare{"bar"}, 3);
  ext.call(baz, cq::Bare{"print"}, 4);
  a.call(bar, cq::Bare{"baz"}, 5);
  auto b = build_swift_files({std::move(a), std::move(c), std::move(ext)});
  EXPECT_EQ(edges_between(b.g, baz, bar, ec::CALLS).size(), 1u);
  EXPECT_EQ(edges_between(b.g, bar, baz, ec::CALLS).size(), 1u);
  EXPECT_NE(b.err.find("[swift-scope] implicit_self=2 "), std::string::npos) << b.err;
  // The free call stays a bare site.
  ASSERT_EQ(b.g.calls.size(), 1u);
  EXPECT_EQ(std::get<cq::Bare>(b.g.calls[0].qualifier).name, "print");
}

TEST(SwiftScope, StaticCallsBindThroughTheGroupAndNeverForComplexReceivers) {
  // Another target of the package (one it does not import) sees nothing of it.
  File p("Sources/A/P.swift", "Sources::A::P");
  const NodeId proto = p.add(nk::INTERFACE, "Sources::A::Store", "Store", p.mod, {swift_code("protocol Store {}")});
  const NodeId make = p.child(nk::METHOD, proto, "make");
  File u("Sources/A/U.swift", "Sources::A::U");
  const NodeId run = u.child(nk::FUNCTION, u.mod, "run");
  u.call(run, cq::Attribute{"Store", "make"}, 1);
  u.call(run, cq::ComplexReceiver{"Store.shared", "make"}, 2);
  u.call(run, cq::SuperMethod{"make"}, 3);
  File other("Sources/B/O.swift", "Sources::B::O");
  const NodeId far = other.child(nk::FUNCTION, other.mod, "far");
  other.call(far, cq::Attribute{"Store", "make"}, 1);
  auto b = build_swift_files({std::move(p), std::move(u), std::move(other)});
  const auto bound = edges_between(b.g, run, make, ec::CALLS);
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(rule_of(*bound[0]), "same_module_static");
  EXPECT_TRUE(edges_between(b.g, far, make, ec::CALLS).empty());
  EXPECT_EQ(b.g.calls.size(), 3u);
}

TEST(SwiftScope, AnEmptyBuildStillPrintsTheTally) {
  auto b = build_swift_files({});
  EXPECT_NE(b.err.find("[swift-scope] implicit_self=0 same_module_static=0 same_module_type=0 extension_member=0\n"),
            std::string::npos)
      << b.err;
}

TEST(SwiftScope, NestedAndMisplacedTypesAreNotIndexed) {
  File f("dir/A.swift", "dir::A");
  const NodeId outer = swift_type(f, nk::CLASS, "Outer", "class Outer {}");
  f.child(nk::STRUCT, outer, "Inner", {swift_code("struct Inner {}")});
  f.add(nk::CLASS, "other::Misplaced", "Misplaced", f.mod, {swift_code("class Misplaced {}")});
  File root("Root.swift", "Root");
  root.add(nk::STRUCT, "Top", "Top", root.mod, {swift_code("struct Top {}")});
  std::vector<File> files;
  files.push_back(std::move(f));
  files.push_back(std::move(root));
  auto b = build_swift_files(std::move(files));
  const auto idx = ss::SwiftModuleTypes::build(b.g);
  std::vector<std::string> keys;
  for (const auto& [dir, names] : idx.groups)
    for (const auto& [name, group] : names) keys.push_back(dir + "|" + name + (group.primary ? "*" : ""));
  EXPECT_EQ(keys, (std::vector<std::string>{"|Top*", "dir|Outer*"}));
}

}  // namespace
}  // namespace vesk_graph::testing_build
