// The Go family entry end to end: hand-built Go file parses (one package per
// directory) become one resolved graph with the Go passes' edges and lines.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "build_fixture.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/graph/assembly/build.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/go/go.h"

namespace vesk_graph::testing_build {
namespace {

using types::RepoGraph;
namespace nf = vesk_code_domain::nav_fact;
namespace mt = vesk_code_domain::mount;

struct GoBuilt {
  RepoGraph g;
  std::string err;
};

GoBuilt build_go_files(std::vector<File> files) {
  testing::internal::CaptureStderr();
  RepoGraph g = build::build_go(REPO, parses(std::move(files)));
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

bool go_has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// The one edge of that category, with its rule; "" when there is none or several.
std::string rule_between(const RepoGraph& g, NodeId from, NodeId to, EdgeCategoryId cat) {
  auto e = edges_between(g, from, to, cat);
  return e.size() == 1 ? rule_of(*e[0]) : std::string();
}

// The package model of a merged graph with its symbol table.
struct Model {
  RepoGraph g;
  go::GoPackages pk;
};
Model model(std::vector<File> files) {
  build::MergeResult m = build::merge_parses(REPO, parses(std::move(files)));
  build::build_symbol_table(m.graph);
  go::GoPackages pk = go::GoPackages::build(m.graph, m.imports);
  return {std::move(m.graph), std::move(pk)};
}
// The same, with the files' import names resolved as the walk does.
Model imported_model(std::vector<File> files) {
  build::MergeResult m = build::merge_parses(REPO, parses(std::move(files)));
  build::build_symbol_table(m.graph);
  go::GoPackages pk = go::GoPackages::build(m.graph, m.imports);
  testing::internal::CaptureStderr();
  go::resolve_imports_go(m.graph, m.imports, pk);
  testing::internal::GetCapturedStderr();
  return {std::move(m.graph), std::move(pk)};
}

NodeId mod(std::string_view q) { return id_of(nk::MODULE, q); }

TEST(GoPackageModel, RootFileAndImportTargets) {
  File auth("svc/auth/auth.go", "svc::auth::auth");
  File test("svc/auth/auth_test.go", "svc::auth::auth_test");
  File token("svc/auth/token.go", "svc::auth::token");
  File only("lone/x_test.go", "lone::x_test");
  File main("main.go", "main");
  auto [g, pk] = model({std::move(auth), std::move(test), std::move(token), std::move(only), std::move(main)});
  using K = go::GoPackages::ImportTarget::Kind;
  EXPECT_EQ(pk.root_module.at("svc::auth"), mod("svc::auth::auth"));
  EXPECT_TRUE(pk.is_test(mod("svc::auth::auth_test")));
  struct Case {
    std::string path;
    std::string importer;
    K kind;
    std::string target;
  } cases[] = {
      {"svc::auth", "main", K::Target, "svc::auth::auth"},
      {"svc::auth", "svc::auth::auth", K::Target, "svc::auth::token"},
      {"lone", "main", K::Target, "lone::x_test"},
      {"lone", "lone::x_test", K::ImporterOnly, ""},
      {"nowhere", "main", K::NoPackage, ""},
  };
  for (const auto& c : cases) {
    auto t = pk.import_target(c.path, mod(c.importer));
    EXPECT_EQ(t.kind, c.kind) << c.path << " from " << c.importer;
    if (c.kind == K::Target) EXPECT_EQ(t.node, mod(c.target)) << c.path << " from " << c.importer;
  }
}

// "Which file of this package declares NAME": two files make it ambiguous,
// the asking file and (unless allowed) test files do not count, and a method
// declared at file level is no package name; a type lookup keeps only
// structs and interfaces.
TEST(GoPackageModel, UniqueNamesInADirectory) {
  File a("app/a.go", "app::a");
  File b("app/b.go", "app::b");
  File c("app/c.go", "app::c");
  File t("app/a_test.go", "app::a_test");
  File o("other/o.go", "other::o");
  const NodeId helper = a.child(nk::FUNCTION, a.mod, "Helper");
  const NodeId conf = a.child(nk::STRUCT, a.mod, "Conf");
  const NodeId dup_b = b.child(nk::FUNCTION, b.mod, "Dup");
  const NodeId dup_c = c.child(nk::FUNCTION, c.mod, "Dup");
  const NodeId iface = c.child(nk::INTERFACE, c.mod, "Reader");
  b.child(nk::METHOD, b.mod, "Solo");
  const NodeId only_test = t.child(nk::FUNCTION, t.mod, "OnlyTest");
  t.child(nk::STRUCT, t.mod, "Conf");
  o.child(nk::FUNCTION, o.mod, "Helper");
  auto [g, pk] = model({std::move(a), std::move(b), std::move(c), std::move(t), std::move(o)});
  const NodeId none;
  struct Case {
    std::string dir, name;
    NodeId from;
    bool tests;
    std::optional<NodeId> fn, type;
  } cases[] = {
      {"app", "Helper", none, false, helper, std::nullopt},
      {"app", "Dup", none, false, std::nullopt, std::nullopt},
      {"app", "Dup", mod("app::b"), false, dup_c, std::nullopt},
      {"app", "Dup", mod("app::c"), false, dup_b, std::nullopt},
      {"app", "OnlyTest", none, false, std::nullopt, std::nullopt},
      {"app", "OnlyTest", none, true, only_test, std::nullopt},
      {"app", "Solo", none, true, std::nullopt, std::nullopt},
      {"app", "Conf", none, false, conf, conf},
      {"app", "Conf", none, true, std::nullopt, std::nullopt},
      {"app", "Reader", none, false, iface, iface},
      {"app", "init", none, false, std::nullopt, std::nullopt},
      {"other", "Dup", none, false, std::nullopt, std::nullopt},
      {"nowhere", "Helper", none, true, std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(pk.unique_in(g, k.dir, k.name, k.from, k.tests), k.fn) << k.dir << " " << k.name << " " << k.tests;
    EXPECT_EQ(pk.unique_type_in(g, k.dir, k.name, k.tests), k.type) << k.dir << " " << k.name << " " << k.tests;
  }
}

// A directory's names sit in one table sized for its files: with many names
// some share a first place, and each must still be found with all of its
// entries (a name in two files is ambiguous), a package variable's too, and
// an absent name found nowhere.
TEST(GoPackageModel, EveryNameOfABusyDirectoryIsFound) {
  constexpr int N = 60;
  File a("app/a.go", "app::a");
  File b("app/b.go", "app::b");
  std::vector<NodeId> own;
  for (int i = 0; i < N; ++i) {
    own.push_back(a.child(nk::FUNCTION, a.mod, "F" + std::to_string(i)));
    if (i % 3 == 0) b.child(nk::FUNCTION, b.mod, "F" + std::to_string(i));
    a.p.nav.record_local_type(a.mod, "v" + std::to_string(i), "T");
  }
  auto [g, pk] = model({std::move(a), std::move(b)});
  const go::GoPackages::DirNames* names = pk.dir_names("app");
  ASSERT_NE(names, nullptr);
  const NodeId none;
  for (int i = 0; i < N; ++i) {
    const std::string name = "F" + std::to_string(i);
    const std::optional<NodeId> want = i % 3 == 0 ? std::nullopt : std::optional<NodeId>(own[i]);
    EXPECT_EQ(pk.unique_in(g, "app", name, none, false), want) << name;
    EXPECT_EQ(pk.unique_in(g, "app", name, mod("app::b"), false), own[i]) << name;
    const auto* run = names->vars.find("v" + std::to_string(i));
    ASSERT_NE(run, nullptr) << i;
    EXPECT_EQ(names->var_entries(*run).size(), 1u) << i;
  }
  EXPECT_EQ(pk.unique_in(g, "app", "F" + std::to_string(N), none, false), std::nullopt);
  EXPECT_EQ(names->vars.find("F1"), nullptr);
}

TEST(GoImports, RulesByPathForm) {
  File util("pkg/util/util.go", "pkg::util::util");
  File exact("vendored.go", "github.com::org::lib");
  File errs("errors.go", "errors");
  File helper("helper.go", "helper");
  File main("main.go", "main");
  main.import_module("pkg::util", std::nullopt, 1);                // a package directory
  main.import_module("github.com::org::lib", std::nullopt, 2);     // a module's own name
  main.import_module("github.com::other::util", std::nullopt, 3);  // outside: unique tail
  main.import_module("errors", std::nullopt, 4);                   // the standard library
  main.import_module("", std::nullopt, 5);                         // the root package
  auto [g, err] = build_go_files({std::move(util), std::move(exact), std::move(errs), std::move(helper), std::move(main)});
  NodeId m = mod("main");
  EXPECT_EQ(rule_between(g, m, mod("github.com::org::lib"), ec::IMPORTS), "module");
  // The outside path with the unique tail util lands on util.go too.
  auto util_edges = edges_between(g, m, mod("pkg::util::util"), ec::IMPORTS);
  ASSERT_EQ(util_edges.size(), 2u);
  EXPECT_EQ(rule_of(*util_edges[0]), "package_dir");
  EXPECT_EQ(rule_of(*util_edges[1]), "tail_unique");
  // "errors" binds nowhere; the root import binds the first other root file,
  // errors.go, and no local name.
  EXPECT_EQ(rule_between(g, m, mod("errors"), ec::IMPORTS), "package_dir");
  EXPECT_FALSE(g.symbols.import_bindings.at(m).contains("errors"));
  EXPECT_TRUE(go_has(err, "[go-package] root-package imports=1 bound=1\n")) << err;
}

// Import names answered ahead, once imports are bound, answer as the walk
// through the file's imports and bindings does: a package directory, a name
// bound to a file elsewhere (its directory), and names that stand for nothing.
TEST(GoImports, SettledImportNamesAnswerAsTheWalk) {
  File util("pkg/util/util.go", "pkg::util::util");
  File main("main.go", "main");
  main.import_module("pkg::util", std::nullopt, 1);
  main.import_module("github.com::other::util", "other", 2);
  main.import_module("errors", std::nullopt, 3);
  Model md = imported_model({std::move(util), std::move(main)});
  auto answers = [&] {
    std::vector<std::string> out;
    for (const char* from : {"main", "pkg::util::util"})
      for (const char* name : {"util", "other", "errors", "missing"}) {
        const std::string* d = md.pk.imported_dir(md.g, mod(from), name);
        out.push_back(d ? *d : "-");
      }
    return out;
  };
  const std::vector<std::string> walked = answers();
  EXPECT_EQ(walked, (std::vector<std::string>{"pkg::util", "pkg::util", "-", "-", "-", "-", "-", "-"}));
  md.pk.settle_imported_dirs(md.g);
  EXPECT_EQ(answers(), walked);
}

// Settled import names are told apart by their whole text: near-copies that
// share a length and their first bytes, names longer than a length can say,
// prefixes, and a file with many names, all answer as the walk does.
TEST(GoImports, SettledNearCopyNamesAnswerAsTheWalk) {
  File a("pkg/a/a.go", "pkg::a::a");
  File b("pkg/b/b.go", "pkg::b::b");
  File main("main.go", "main");
  const std::string x300(300, 'x'), x301(301, 'x'), x302(302, 'x');
  struct Named {
    std::string name;
    const char* dir;  // what the name stands for; "-" for nothing
  };
  const std::vector<Named> table = {
      {"longname_a", "pkg::a"}, {"longname_b", "pkg::b"}, {"longnam", "-"},     {"longname_c", "-"},
      {"short", "pkg::b"},      {"shorT", "-"},           {x300, "-"},          {x301, "pkg::b"},
      {x302, "pkg::a"},         {"a", "pkg::a"},          {"b", "pkg::b"},      {"", "-"},
  };
  for (const Named& n : table)
    if (std::string_view(n.dir) != "-") main.import_module(n.dir, n.name, 1);
  // Enough other names that the file's list is long.
  for (int i = 0; i < 40; ++i) main.import_module("ext::p" + std::to_string(i), "ext" + std::to_string(i), 2);
  Model md = imported_model({std::move(a), std::move(b), std::move(main)});
  auto answers = [&] {
    std::vector<std::string> out;
    for (const Named& n : table) {
      const std::string* d = md.pk.imported_dir(md.g, mod("main"), n.name);
      out.push_back(d ? *d : "-");
    }
    return out;
  };
  std::vector<std::string> expected;
  for (const Named& n : table) expected.push_back(n.dir);
  EXPECT_EQ(answers(), expected);
  md.pk.settle_imported_dirs(md.g);
  EXPECT_EQ(answers(), expected);
  // Asked of another file first, then of this one again.
  EXPECT_EQ(md.pk.imported_dir(md.g, mod("pkg::a::a"), "longname_a"), nullptr);
  EXPECT_EQ(answers(), expected);
}

// A package with the types in sibling files, so only the Go hook binds.
struct Store {
  File store{"app/store.go", "app::store"};
  File server{"app/server.go", "app::server"};
  File main{"app/main.go", "app::main"};
  File other{"other/store.go", "other::store"};  // a second Store: no repository-wide unique type
  NodeId store_t, get, new_store, server_t, handle, run;
  Store() {
    store_t = store.child(nk::STRUCT, store.mod, "Store");
    get = store.child(nk::METHOD, store_t, "Get");
    new_store = store.child(nk::FUNCTION, store.mod, "NewStore");
    store.p.nav.record_return_type(new_store, "Store");
    server_t = server.child(nk::STRUCT, server.mod, "Server");
    server.p.nav.record_field_type(server_t, "store", "Store");
    handle = server.child(nk::METHOD, server_t, "Handle");
    run = main.child(nk::FUNCTION, main.mod, "run");
    other.child(nk::STRUCT, other.mod, "Store");
  }
  std::vector<File> files() { return {std::move(store), std::move(server), std::move(main), std::move(other)}; }
};

TEST(GoCalls, ReceiverChainsAndSiblings) {
  Store s;
  s.server.call(s.handle, cq::ComplexReceiver{"self.store", "Get"}, 3);
  s.main.call(s.run, cq::ComplexReceiver{"NewStore()", "Get"}, 4);
  s.main.call(s.run, cq::Bare{"NewStore"}, 5);
  auto [g, err] = build_go_files(s.files());
  EXPECT_EQ(rule_between(g, s.handle, s.get, ec::CALLS), "receiver_field_chain");
  EXPECT_EQ(rule_between(g, s.run, s.get, ec::CALLS), "receiver_return");
  EXPECT_EQ(rule_between(g, s.run, s.new_store, ec::CALLS), "package_sibling");
  EXPECT_EQ(emitter_of(*edges_between(g, s.run, s.new_store, ec::CALLS)[0]), "graph:go_packages");
  EXPECT_TRUE(go_has(err, "[go-receivers] bound=2 (return=1 local=0 package_var=0 field_chain=1) typed_unbound=0\n"))
      << err;
  EXPECT_TRUE(go_has(err, "sibling_calls=1\n")) << err;
}

// A chain asked of the model directly, not through a call site, still reads
// its calling node's own file, for nodes of two files in turn.
TEST(GoCalls, AChainAskedDirectlyReadsItsNodesFile) {
  Store s;
  s.main.p.nav.record_local_type(s.run, "st", "Store");
  const NodeId store_t = s.store_t, handle = s.handle, run = s.run;
  auto [g, pk] = model(s.files());
  for (int round = 0; round < 2; ++round) {
    const auto& local = pk.receiver_chain(g, run, "st");
    ASSERT_TRUE(local.typed) << round;
    EXPECT_EQ(local.typed->first, store_t) << round;
    EXPECT_EQ(local.typed->second, go::Tag::Local) << round;
    const auto& field = pk.receiver_chain(g, handle, "self.store");
    ASSERT_TRUE(field.typed) << round;
    EXPECT_EQ(field.typed->first, store_t) << round;
    EXPECT_EQ(field.typed->second, go::Tag::FieldChain) << round;
  }
}

// One receiver typed once per calling function still binds and counts every
// site that names it, bound or not.
TEST(GoCalls, ARepeatedReceiverCountsEverySite) {
  Store s;
  s.server.call(s.handle, cq::ComplexReceiver{"self.store", "Get"}, 3);
  s.server.call(s.handle, cq::ComplexReceiver{"self.store", "Get"}, 4);
  s.main.call(s.run, cq::ComplexReceiver{"NewStore()", "Get"}, 5);
  s.main.call(s.run, cq::ComplexReceiver{"NewStore()", "Missing"}, 6);
  s.main.call(s.run, cq::ComplexReceiver{"NewStore()", "Get"}, 7);
  auto [g, err] = build_go_files(s.files());
  EXPECT_EQ(edges_between(g, s.handle, s.get, ec::CALLS).size(), 2u);
  EXPECT_EQ(edges_between(g, s.run, s.get, ec::CALLS).size(), 2u);
  EXPECT_TRUE(go_has(err, "[go-receivers] bound=4 (return=2 local=0 package_var=0 field_chain=2) typed_unbound=1\n"))
      << err;
}

// Chains that read nothing of their function are shared by the functions of
// a file; each function must still get its own answer where the first
// segment is its own local, where a local's type text starts at another of
// its locals, and at self. Each case holds a function whose call binds and a
// sibling whose same receiver text must not, met in either order.
TEST(GoCalls, ChainsSharedByAFileAnswerAsTypedPerFunction) {
  enum class Shape { LocalOrPackageVar, TypeTextFromALocal, Self };
  for (Shape shape : {Shape::LocalOrPackageVar, Shape::TypeTextFromALocal, Shape::Self})
    for (bool binding_first : {true, false}) {
      Store s;
      const NodeId clone = s.store.child(nk::METHOD, s.store_t, "Clone");
      s.store.p.nav.record_return_type(clone, "Store");
      // A package variable of that name whose type has no Get.
      s.main.p.nav.record_local_type(s.main.mod, "st", "Server");
      File& in = shape == Shape::Self ? s.server : s.main;
      NodeId binds, not_bound;
      std::string receiver = "st";
      if (shape == Shape::Self) {
        // Client.store is a Server: no Get on it.
        const NodeId client_t = s.server.child(nk::STRUCT, s.server.mod, "Client");
        s.server.p.nav.record_field_type(client_t, "store", "Server");
        binds = s.handle;
        not_bound = s.server.child(nk::METHOD, client_t, "Do");
        receiver = "self.store";
      } else {
        binds = s.main.child(nk::FUNCTION, s.main.mod, "binds");
        not_bound = s.main.child(nk::FUNCTION, s.main.mod, "notBound");
        if (shape == Shape::LocalOrPackageVar) {
          s.main.p.nav.record_local_type(binds, "st", "Store");
        } else {
          s.main.p.nav.record_local_type(binds, "mk", "Store");
          s.main.p.nav.record_local_type(binds, "st", "mk.Clone()");
          s.main.p.nav.record_local_type(not_bound, "st", "mk.Clone()");
        }
      }
      for (NodeId from : binding_first ? std::array{binds, not_bound} : std::array{not_bound, binds})
        in.call(from, cq::ComplexReceiver{receiver, "Get"}, 3);
      auto [g, err] = build_go_files(s.files());
      const std::string label = std::to_string(static_cast<int>(shape)) + (binding_first ? " binding first" : "");
      EXPECT_EQ(edges_between(g, binds, s.get, ec::CALLS).size(), 1u) << label;
      EXPECT_TRUE(edges_between(g, not_bound, s.get, ec::CALLS).empty()) << label;
    }
}

// Chains kept per file, many of them, answer as typed when asked again from
// another function, and again once they are forgotten: each key's own answer,
// though keys share a length and differ in one byte.
TEST(GoCalls, ManyChainsKeptPerFileAnswerTheirOwnTypes) {
  Store s;
  constexpr int N = 150;
  std::vector<NodeId> types, gets;
  const NodeId other = s.main.child(nk::FUNCTION, s.main.mod, "other");
  for (int i = 0; i < N; ++i) {
    const std::string t = "T" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
    types.push_back(s.store.child(nk::STRUCT, s.store.mod, t));
    gets.push_back(s.store.child(nk::METHOD, types.back(), "Get"));
    const std::string local = "v" + std::to_string(i);
    s.main.p.nav.record_local_type(s.run, local, t);
    s.main.p.nav.record_local_type(other, local, t);
  }
  auto [g, pk] = model(s.files());
  for (int round = 0; round < 3; ++round) {
    if (round == 2) pk.forget_chains();
    for (NodeId from : {s.run, other})
      for (int i = 0; i < N; ++i) {
        const auto& c = pk.receiver_chain(g, from, "v" + std::to_string(i));
        ASSERT_TRUE(c.typed) << round << " " << i;
        EXPECT_EQ(c.typed->first, types[i]) << round << " " << i;
        EXPECT_EQ(c.typed->second, go::Tag::Local) << round << " " << i;
      }
  }
}

// Past the receivers a calling function keeps, each site is typed on its own
// and still binds; a receiver met again after that is typed again.
TEST(GoCalls, AFunctionWithManyReceiversBindsEverySite) {
  Store s;
  constexpr int N = static_cast<int>(go::GoPackages::MAX_FROM_CHAINS) + 6;
  for (int i = 0; i < N; ++i) {
    const std::string local = "st" + std::to_string(i);
    s.main.p.nav.record_local_type(s.run, local, "Store");
    s.main.call(s.run, cq::ComplexReceiver{local, "Get"}, 3);
  }
  s.main.call(s.run, cq::ComplexReceiver{"st0", "Get"}, 4);
  s.main.call(s.run, cq::ComplexReceiver{"st" + std::to_string(N - 1), "Get"}, 4);
  auto [g, err] = build_go_files(s.files());
  EXPECT_EQ(edges_between(g, s.run, s.get, ec::CALLS).size(), static_cast<std::size_t>(N + 2));
}

TEST(GoCalls, ImportedPackageFunctionsByExportedName) {
  Store s;
  File lib("lib/lib.go", "lib::lib");
  File extra("lib/extra.go", "lib::extra");  // not the root file: only the Go hook finds these
  NodeId load = extra.child(nk::FUNCTION, extra.mod, "Load");
  NodeId lower = extra.child(nk::FUNCTION, extra.mod, "load");
  s.main.import_module("lib");
  s.main.call(s.run, cq::Attribute{"lib", "Load"}, 3);
  s.main.call(s.run, cq::Attribute{"lib", "load"}, 4);
  std::vector<File> files = s.files();
  files.push_back(std::move(lib));
  files.push_back(std::move(extra));
  auto [g, err] = build_go_files(std::move(files));
  EXPECT_EQ(rule_between(g, s.run, load, ec::CALLS), "package_import");
  EXPECT_TRUE(edges_between(g, s.run, lower, ec::CALLS).empty());
  EXPECT_TRUE(go_has(err, "[go-package] dirs=3 multi_file=2 dir_bound_imports=1 sibling_calls=1\n")) << err;
}

TEST(GoCalls, ReceiverSegments) {
  struct Case {
    std::string text;
    std::optional<std::size_t> count;
  } cases[] = {
      {"self.store", 2},          {"NewStore().Get()", 2}, {"a.b.c.d.e.f", 6},   {"a.b.c.d.e.f.g", std::nullopt},
      {"a.b(x).c", std::nullopt}, {"*p", std::nullopt},    {"()", std::nullopt}, {"a..b", std::nullopt},
      {"\xc3\xa9t\xc3\xa9.x", 2}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto segs = go::receiver_segments(c.text);
    EXPECT_EQ(segs ? std::optional<std::size_t>(segs->size()) : std::nullopt, c.count) << c.text;
  }
  auto segs = go::receiver_segments("NewStore().Get");
  ASSERT_TRUE(segs);
  EXPECT_EQ((*segs)[0], (go::Segment{true, "NewStore"}));
  EXPECT_EQ((*segs)[1], (go::Segment{false, "Get"}));
}

// The receiver splitting, asked of every text of up to six bytes over the
// bytes that matter to it (identifier bytes of each class, '.', '(', ')', a
// space and the first byte of a two-byte letter), answers as the rule reads:
// pieces at every '.', each an identifier (a letter or '_' first) with at
// most one trailing "()", at most six of them.
TEST(GoCalls, ReceiverSegmentsOverEveryShortText) {
  const auto by_rule = [](std::string_view text) -> std::optional<std::vector<go::Segment>> {
    std::vector<go::Segment> out;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = text.find('.', start);
      std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      go::Segment seg;
      if (piece.size() >= 2 && piece.ends_with("()")) {
        seg.call = true;
        piece.remove_suffix(2);
      }
      if (piece.empty()) return std::nullopt;
      for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
      }
      seg.name = piece;
      out.push_back(seg);
      if (out.size() > 6) return std::nullopt;
      if (dot == std::string_view::npos) return out;
      start = dot + 1;
    }
  };
  const std::string alphabet = std::string("aZ_7.() ") + '\xc3';
  std::size_t texts = 0, split = 0;
  std::string text;
  // Every text of length 0-6 over the alphabet, as base-9 counters.
  for (std::size_t len = 0; len <= 6; ++len) {
    std::vector<std::size_t> digit(len, 0);
    while (true) {
      text.clear();
      for (std::size_t d : digit) text.push_back(alphabet[d]);
      const auto got = go::receiver_segments(text);
      const auto want = by_rule(text);
      ++texts;
      ASSERT_EQ(got.has_value(), want.has_value()) << text;
      if (got) {
        ++split;
        ASSERT_EQ(got->size(), want->size()) << text;
        for (std::size_t i = 0; i < got->size(); ++i) ASSERT_EQ((*got)[i], (*want)[i]) << text << " " << i;
      }
      std::size_t d = 0;
      while (d < len && ++digit[d] == alphabet.size()) digit[d++] = 0;
      if (d == len) break;
    }
  }
  EXPECT_GT(texts, 590000u);
  EXPECT_GT(split, 7000u);
  // Past six bytes: the seventh piece, long names and pieces after a call.
  for (std::string_view t : {"a.b.c.d.e.f", "a.b.c.d.e.f.g", "a.b.c.d.e.f.", "NewStore().Get().Name", "aaaaaaaaaaaaaaaaaaaaaaaa.x",
                             "a().b().c().d().e().f()", "a().b().c().d().e().f().g()", "x.y()()", "x.y()z"}) {
    const auto got = go::receiver_segments(t);
    const auto want = by_rule(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (got)
      for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i], (*want)[i]) << t;
  }
}

TEST(GoCalls, PackageVariableNeedsOneTypeText) {
  for (bool same : {true, false}) {
    Store s;
    s.store.p.nav.record_local_type(s.store.mod, "cfg", "Store");
    s.server.p.nav.record_local_type(s.server.mod, "cfg", same ? "Store" : "Server");
    s.main.call(s.run, cq::Attribute{"cfg", "Get"}, 3);
    auto [g, err] = build_go_files(s.files());
    EXPECT_EQ(rule_between(g, s.run, s.get, ec::CALLS), same ? "receiver_package_var" : "") << same;
  }
}

TEST(GoCalls, SplitFileMethodMovesUnderItsStruct) {
  File server("srv/server.go", "srv::server");
  NodeId server_t = server.child(nk::STRUCT, server.mod, "Server");
  NodeId helper_here = server.child(nk::FUNCTION, server.mod, "helper");
  File start("srv/start.go", "srv::start");
  // The parser leaves the method under its file, qualified by its receiver.
  NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  NodeId helper_there = start.child(nk::FUNCTION, start.mod, "helper");
  start.call(start_m, cq::Bare{"helper"}, 2);
  auto [g, err] = build_go_files({std::move(server), std::move(start)});
  EXPECT_EQ(g.nav.parents.at(start_m), server_t);
  EXPECT_EQ(rule_between(g, server_t, start_m, ec::DEFINES), "split_receiver");
  EXPECT_EQ(rule_between(g, start_m, helper_there, ec::CALLS), "module_symbol");
  EXPECT_TRUE(edges_between(g, start_m, helper_here, ec::CALLS).empty());
  EXPECT_TRUE(go_has(err, "[go-recv] split-file methods bound: 1 (ambiguous=0 unmatched=0)\n")) << err;
}

// The package hook remembers the last calling node's file; moving a method
// back to its own file for its bare calls must not leave the file it was
// typed from (its struct's) in place. Dup is declared in the struct's file
// and in a third one: from the method's own file it is ambiguous.
TEST(GoCalls, AMovedMethodsBareCallsLookFromItsOwnFile) {
  File server("srv/server.go", "srv::server");
  server.child(nk::STRUCT, server.mod, "Server");
  const NodeId dup_server = server.child(nk::FUNCTION, server.mod, "Dup");
  File other("srv/other.go", "srv::other");
  const NodeId dup_other = other.child(nk::FUNCTION, other.mod, "Dup");
  File start("srv/start.go", "srv::start");
  const NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  start.call(start_m, cq::ComplexReceiver{"unknown.value", "Get"}, 2);
  start.call(start_m, cq::Bare{"Dup"}, 3);
  auto [g, err] = build_go_files({std::move(server), std::move(other), std::move(start)});
  EXPECT_TRUE(go_has(err, "[go-recv] split-file methods bound: 1 ")) << err;
  EXPECT_TRUE(edges_between(g, start_m, dup_other, ec::CALLS).empty());
  EXPECT_TRUE(edges_between(g, start_m, dup_server, ec::CALLS).empty());
}

// The package hook keeps what the calls read of a calling node's file (its
// directory's names, whether it is a test file) and the file above the
// node's parent: calls from files of two directories, met in either order,
// each bind the sibling of their own directory, whether the calling node is
// a function of the file, a method under one of its structs or the file
// itself.
TEST(GoCalls, BareCallsFromFilesOfTwoDirectoriesBindTheirOwnSibling) {
  enum class Caller { Function, Method, File };
  for (Caller caller : {Caller::Function, Caller::Method, Caller::File})
    for (bool a_first : {true, false}) {
      File ax("a/x.go", "a::x");
      File ay("a/y.go", "a::y");
      File bx("b/x.go", "b::x");
      File by("b/y.go", "b::y");
      const NodeId help_a = ay.child(nk::FUNCTION, ay.mod, "Help");
      const NodeId help_b = by.child(nk::FUNCTION, by.mod, "Help");
      auto calling = [caller](File& f) {
        if (caller == Caller::File) return f.mod;
        if (caller == Caller::Function) return f.child(nk::FUNCTION, f.mod, "run");
        return f.child(nk::METHOD, f.child(nk::STRUCT, f.mod, "T"), "Run");
      };
      const NodeId from_a = calling(ax), from_b = calling(bx);
      ax.call(from_a, cq::Bare{"Help"}, 2);
      bx.call(from_b, cq::Bare{"Help"}, 3);
      std::vector<File> files;
      if (a_first) {
        files.push_back(std::move(ax));
        files.push_back(std::move(bx));
      } else {
        files.push_back(std::move(bx));
        files.push_back(std::move(ax));
      }
      files.push_back(std::move(ay));
      files.push_back(std::move(by));
      auto [g, err] = build_go_files(std::move(files));
      const std::string label = std::to_string(static_cast<int>(caller)) + (a_first ? " a first" : " b first");
      EXPECT_EQ(rule_between(g, from_a, help_a, ec::CALLS), "package_sibling") << label;
      EXPECT_EQ(rule_between(g, from_b, help_b, ec::CALLS), "package_sibling") << label;
      EXPECT_TRUE(edges_between(g, from_a, help_b, ec::CALLS).empty()) << label;
      EXPECT_TRUE(edges_between(g, from_b, help_a, ec::CALLS).empty()) << label;
    }
}

// A function nested in a moved method: its receiver call is typed while the
// method still sits under its struct (the struct's file above it), its bare
// call once the method is back under its own file. Help is declared in the
// struct's file only, so it is a sibling from the method's file and none
// from the struct's own.
TEST(GoCalls, ANestedFunctionOfAMovedMethodLooksFromTheMethodsOwnFile) {
  File server("srv/server.go", "srv::server");
  server.child(nk::STRUCT, server.mod, "Server");
  const NodeId help = server.child(nk::FUNCTION, server.mod, "Help");
  File start("srv/start.go", "srv::start");
  const NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  const NodeId inner = start.child(nk::FUNCTION, start_m, "inner");
  start.call(inner, cq::ComplexReceiver{"unknown.value", "Get"}, 2);
  start.call(inner, cq::Bare{"Help"}, 3);
  auto [g, err] = build_go_files({std::move(server), std::move(start)});
  EXPECT_TRUE(go_has(err, "[go-recv] split-file methods bound: 1 ")) << err;
  EXPECT_EQ(rule_between(g, inner, help, ec::CALLS), "package_sibling");
}

// A moved method's receiver chains are typed while it sits under its struct,
// but read in the method's own file: only that file imports the package the
// chain starts at.
// Sites inside a moved method and outside it, interleaved in two files, bound
// and not: the outside ones bind first, in site order, then the inside ones
// from the method's own file; the unbound ones are kept in site order, the
// outside ones first.
TEST(GoCalls, SplitMethodSitesBindInTwoPartsAndKeepTheirOrder) {
  File server("srv/server.go", "srv::server");
  NodeId server_t = server.child(nk::STRUCT, server.mod, "Server");
  NodeId helper_here = server.child(nk::FUNCTION, server.mod, "helper");
  NodeId run = server.child(nk::FUNCTION, server.mod, "run");
  File start("srv/start.go", "srv::start");
  NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  NodeId helper_there = start.child(nk::FUNCTION, start.mod, "helper");
  NodeId other = start.child(nk::FUNCTION, start.mod, "other");
  server.call(run, cq::Bare{"helper"}, 8);                   // outside, bound here
  server.call(run, cq::Bare{"gone"}, 9);                     // outside, unbound
  start.call(other, cq::Bare{"missing1"}, 1);                // outside, unbound
  start.call(start_m, cq::Bare{"helper"}, 2);                // inside, bound in its own file
  start.call(start_m, cq::Bare{"nothere"}, 3);               // inside, unbound
  start.call(other, cq::Bare{"helper"}, 4);                  // outside, bound there
  start.call(start_m, cq::ComplexReceiver{"x.y", "Z"}, 5);   // not file-level: outside, unbound
  start.call(start_m, cq::Attribute{"pkg", "Missing"}, 6);   // inside, unbound
  start.call(other, cq::Bare{"missing2"}, 7);                // outside, unbound
  auto [g, err] = build_go_files({std::move(server), std::move(start)});
  EXPECT_EQ(g.nav.parents.at(start_m), server_t);
  EXPECT_EQ(rule_between(g, start_m, helper_there, ec::CALLS), "module_symbol");
  EXPECT_TRUE(edges_between(g, start_m, helper_here, ec::CALLS).empty());
  EXPECT_EQ(rule_between(g, run, helper_here, ec::CALLS), "module_symbol");
  EXPECT_EQ(rule_between(g, other, helper_there, ec::CALLS), "module_symbol");
  std::vector<std::uint32_t> edge_lines;
  for (const auto& e : g.edges)
    if (e.category == ec::CALLS) edge_lines.push_back(vesk_code_domain::evidence::Evidence::of(e)->line.value_or(0));
  EXPECT_EQ(edge_lines, (std::vector<std::uint32_t>{8, 4, 2}));
  std::vector<std::uint32_t> kept_lines;
  for (const auto& c : g.calls) kept_lines.push_back(c.line);
  EXPECT_EQ(kept_lines, (std::vector<std::uint32_t>{9, 1, 5, 7, 3, 6}));
  ASSERT_EQ(g.calls.size(), 6u);
  EXPECT_EQ(g.calls[4].qualifier, CallQualifier(cq::Bare{"nothere"}));
  EXPECT_EQ(g.calls[5].qualifier, CallQualifier(cq::Attribute{"pkg", "Missing"}));
}

TEST(GoCalls, AMovedMethodsChainReadsItsOwnFilesImports) {
  File lib("lib/lib.go", "lib::lib");
  const NodeId store_t = lib.child(nk::STRUCT, lib.mod, "Store");
  const NodeId get = lib.child(nk::METHOD, store_t, "Get");
  lib.p.nav.record_local_type(lib.mod, "Thing", "Store");
  File server("srv/server.go", "srv::server");
  server.child(nk::STRUCT, server.mod, "Server");
  File start("srv/start.go", "srv::start");
  start.import_module("lib");
  const NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  start.call(start_m, cq::ComplexReceiver{"lib.Thing", "Get"}, 2);
  auto [g, err] = build_go_files({std::move(lib), std::move(server), std::move(start)});
  EXPECT_TRUE(go_has(err, "[go-recv] split-file methods bound: 1 ")) << err;
  EXPECT_EQ(rule_between(g, start_m, get, ec::CALLS), "receiver_package_var");
}

// Sites inside moved methods bind apart from the others; what neither binds
// stays in the graph once each, the others' first, each part in site order.
TEST(GoCalls, UnboundSitesAroundMovedMethodsAreKeptInOrder) {
  File server("srv/server.go", "srv::server");
  server.child(nk::STRUCT, server.mod, "Server");
  const NodeId run = server.child(nk::FUNCTION, server.mod, "run");
  const NodeId helper = server.child(nk::FUNCTION, server.mod, "helper");
  File start("srv/start.go", "srv::start");
  const NodeId start_m = start.add(nk::METHOD, "srv::start::Server::Start", "Start", start.mod);
  File stop("srv/stop.go", "srv::stop");
  const NodeId stop_m = stop.add(nk::METHOD, "srv::stop::Server::Stop", "Stop", stop.mod);
  server.call(run, cq::Bare{"missA"}, 1);
  server.call(run, cq::Bare{"helper"}, 2);
  server.call(run, cq::Attribute{"x", "missB"}, 3);
  start.call(start_m, cq::Bare{"missC"}, 4);
  start.call(start_m, cq::ComplexReceiver{"a.b", "missD"}, 5);
  start.call(start_m, cq::Attribute{"y", "missE"}, 6);
  stop.call(stop_m, cq::ComplexReceiver{"c.d", "missF"}, 7);
  stop.call(stop_m, cq::Bare{"missG"}, 8);
  auto [g, err] = build_go_files({std::move(server), std::move(start), std::move(stop)});
  EXPECT_TRUE(go_has(err, "[go-recv] split-file methods bound: 2 ")) << err;
  EXPECT_EQ(rule_between(g, run, helper, ec::CALLS), "module_symbol");
  std::vector<std::uint32_t> lines;
  for (const auto& c : g.calls) lines.push_back(c.line);
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 3, 5, 7, 4, 6, 8}));
}

TEST(GoEmbeds, PromotionAndAmbiguity) {
  File a("e/a.go", "e::a");
  NodeId inner = a.child(nk::STRUCT, a.mod, "Inner");
  NodeId close = a.child(nk::METHOD, inner, "Close");
  NodeId other = a.child(nk::STRUCT, a.mod, "Other");
  a.child(nk::METHOD, other, "Close");
  File b("e/b.go", "e::b");
  NodeId outer = b.child(nk::STRUCT, b.mod, "Outer");
  NodeId run = b.child(nk::METHOD, outer, "Run");
  b.ref(outer, cq::Bare{"Inner"}, ec::INHERITS_FROM, 4);
  b.call(run, cq::SelfMethod{"Close"}, 6);
  NodeId both = b.child(nk::STRUCT, b.mod, "Both");
  b.ref(both, cq::Bare{"Inner"}, ec::INHERITS_FROM, 8);
  b.ref(both, cq::Bare{"Other"}, ec::INHERITS_FROM, 9);
  NodeId use = b.child(nk::METHOD, both, "Use");
  b.call(use, cq::SelfMethod{"Close"}, 10);
  auto [g, err] = build_go_files({std::move(a), std::move(b)});
  EXPECT_EQ(rule_between(g, outer, inner, ec::INHERITS_FROM), "embed_package");
  EXPECT_EQ(rule_between(g, run, close, ec::CALLS), "promoted_self");
  for (const auto& e : g.edges) EXPECT_FALSE(e.from == use && e.category == ec::CALLS);
  EXPECT_TRUE(go_has(err,
                  "[go-embeds] struct embeds=3 bound=3 (struct=3 interface=0) promoted methods=1 fields=0 "
                  "ambiguous=1 calls=1 field_hops=0\n"))
      << err;
}

TEST(GoEmbeds, DepthBoundAndCycles) {
  // S0 embeds S1 ... S64 embeds S65; S65 declares Deep, S64 declares Near
  // (as many levels as a base's method is inherited through). P and Q embed
  // each other and Q declares M.
  constexpr int kLevels = static_cast<int>(vesk_graph::calls::MAX_BASE_LEVELS);
  File f("d/d.go", "d::d");
  std::vector<NodeId> chain;
  for (int i = 0; i <= kLevels + 1; ++i) chain.push_back(f.child(nk::STRUCT, f.mod, "S" + std::to_string(i)));
  for (int i = 0; i <= kLevels; ++i) f.ref(chain[i], cq::Bare{"S" + std::to_string(i + 1)}, ec::INHERITS_FROM);
  NodeId deep = f.child(nk::METHOD, chain[kLevels + 1], "Deep");
  NodeId near = f.child(nk::METHOD, chain[kLevels], "Near");
  NodeId p = f.child(nk::STRUCT, f.mod, "P");
  NodeId q = f.child(nk::STRUCT, f.mod, "Q");
  f.ref(p, cq::Bare{"Q"}, ec::INHERITS_FROM);
  f.ref(q, cq::Bare{"P"}, ec::INHERITS_FROM);
  NodeId m = f.child(nk::METHOD, q, "M");
  NodeId call_deep = f.child(nk::METHOD, chain[0], "A");
  f.call(call_deep, cq::SelfMethod{"Deep"});
  f.call(call_deep, cq::SelfMethod{"Near"});
  NodeId call_m = f.child(nk::METHOD, p, "B");
  f.call(call_m, cq::SelfMethod{"M"});
  auto [g, err] = build_go_files({std::move(f)});
  EXPECT_TRUE(edges_between(g, call_deep, deep, ec::CALLS).empty());
  EXPECT_EQ(rule_between(g, call_deep, near, ec::CALLS), "promoted_self");
  EXPECT_EQ(rule_between(g, call_m, m, ec::CALLS), "promoted_self");
}

TEST(GoEmbeds, ImportedBaseNeedsANestedPathSuffix) {
  struct Case {
    std::string path, dir;
    bool bound;
  } cases[] = {{"a::b", "x::a::b", true}, {"b", "x::b", false}, {"x::b", "x::b", true}};
  for (const auto& c : cases) {
    File base(c.dir + "/base.go", c.dir + "::base");
    NodeId base_t = base.child(nk::STRUCT, base.mod, "Base");
    File main("main.go", "main");
    NodeId s = main.child(nk::STRUCT, main.mod, "S");
    main.import_module(c.path);
    main.ref(s, cq::Attribute{last_segment(c.path), "Base"}, ec::INHERITS_FROM, 3);
    auto [g, err] = build_go_files({std::move(base), std::move(main)});
    EXPECT_EQ(rule_between(g, s, base_t, ec::INHERITS_FROM), c.bound ? "embed_import" : "") << c.path;
  }
}

TEST(GoDirImports, ReachesThroughImportsAndCycles) {
  File a("a/a.go", "a::a");
  a.import_module("b");
  File b("b/b.go", "b::b");
  b.import_module("a");
  b.import_module("c");
  b.import_module("github.com::x::y");  // outside: no edge
  File c("c/c.go", "c::c");
  auto [g, pk] = model({std::move(a), std::move(b), std::move(c)});
  go::DirImportGraph dig = go::DirImportGraph::build(g, pk);
  std::vector<std::string> none;
  struct Case {
    std::vector<std::string> starts;
    std::string target;
    bool reached;
  } cases[] = {{{"a"}, "c", true}, {{"c"}, "a", false}, {{"c"}, "c", true},
               {{"b"}, "a", true}, {{}, "a", false},    {{"c", "a"}, "b", true}};
  for (const auto& k : cases) EXPECT_EQ(dig.reaches(k.starts, k.target), k.reached) << k.target;
  EXPECT_EQ(dig.start("b"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(dig.start("c").empty());
}

TEST(GoHandlers, MethodOfAStructInAnotherFile) {
  File h("api/handlers.go", "api::handlers");
  NodeId handlers = h.child(nk::STRUCT, h.mod, "Handlers");
  NodeId list = h.child(nk::METHOD, handlers, "List");
  NodeId base = h.child(nk::STRUCT, h.mod, "Base");
  NodeId show = h.child(nk::METHOD, base, "Show");
  h.ref(handlers, cq::Bare{"Base"}, ec::INHERITS_FROM, 3);
  File r("api/routes.go", "api::routes");
  NodeId setup = r.child(nk::FUNCTION, r.mod, "setup");
  r.import_module("api::handlers", "Handlers2");
  r.ref(setup, cq::Attribute{"Handlers", "List"}, ec::HANDLED_BY, 7);
  r.ref(setup, cq::Attribute{"Handlers", "Show"}, ec::HANDLED_BY, 8);     // promoted from Base
  r.ref(setup, cq::Attribute{"Handlers", "Missing"}, ec::HANDLED_BY, 9);  // counted unbound
  r.ref(setup, cq::Attribute{"Handlers2", "List"}, ec::HANDLED_BY, 10);   // a package, not a type
  auto [g, err] = build_go_files({std::move(h), std::move(r)});
  // The package-qualified reference is left to the general binder.
  auto e = edges_between(g, setup, list, ec::HANDLED_BY);
  std::erase_if(e, [](const Edge* x) { return emitter_of(*x) != "graph:go_packages"; });
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(rule_of(*e[0]), "package_type_method");
  EXPECT_EQ(vesk_code_domain::evidence::Evidence::of(*e[0])->file, "api/routes.go");
  EXPECT_EQ(vesk_code_domain::evidence::Evidence::of(*e[0])->line, 7u);
  EXPECT_EQ(rule_between(g, setup, show, ec::HANDLED_BY), "package_type_method");
  EXPECT_TRUE(go_has(err, "[go-handlers] package-type handlers bound=2 (other_file=2 promoted=1) unbound=1\n")) << err;
}

// A handler's receiver typed by what the registration states: a type text
// (the call that makes the value), a package variable's type; a receiver of
// no stated type, or of a type without the method, binds nothing, though one
// type of the repository has a method of that name.
TEST(GoHandlers, StatedReceiverTypesAndNoMatchByName) {
  Store s;
  s.main.p.nav.record_local_type(s.main.mod, "shared", "Store");
  struct Case {
    std::string route, base, name;
    bool bound;
  } cases[] = {
      {"GET /made", "NewStore()", "Get", true},    // the return type of the call
      {"GET /shared", "shared", "Get", true},      // a package variable's type
      {"GET /unknown", "x", "Get", false},         // no type stated
      {"GET /outside", "time.Now()", "Get", false},  // a value of an outside package
      {"GET /other", "Server", "Get", false},      // the type lacks the method
  };
  for (const Case& c : cases)
    s.main.ref(s.main.child(nk::ROUTE, s.main.mod, c.route), cq::Attribute{c.base, c.name}, ec::HANDLED_BY, 4);
  const NodeId get = s.get;
  auto [g, err] = build_go_files(s.files());
  for (const Case& c : cases) {
    const NodeId route = id_of(nk::ROUTE, "app::main::" + c.route);
    std::size_t handlers = 0;
    for (const auto& e : g.edges) handlers += e.from == route && e.category == ec::HANDLED_BY;
    EXPECT_EQ(handlers, c.bound ? 1u : 0u) << c.route;
    if (c.bound) EXPECT_EQ(rule_between(g, route, get, ec::HANDLED_BY), "package_type_method") << c.route;
  }
  EXPECT_TRUE(go_has(err, "[go-handlers] package-type handlers bound=2 (other_file=2 promoted=0) unbound=1\n")) << err;
}

TEST(GoAliases, ChainsCyclesAndFanOut) {
  File f("t/types.go", "t::types");
  auto alias = [&](std::string name, std::string shape) {
    f.p.nav.record_fact(f.mod, nf::TypeAlias{std::move(name), std::move(shape)});
  };
  alias("A", "B");
  alias("B", "C");
  alias("C", "int");
  alias("X", "Y");
  alias("Y", "X");
  for (int i = 1; i <= 7; ++i) {
    std::string shape = "func(";
    for (int k = 0; k < 100; ++k) shape += (k ? ", A" : "A") + std::to_string(i + 1);
    alias("A" + std::to_string(i), shape + ")");
  }
  alias("A8", "int");
  // B1 = B2 ... B8 = B9, B9 = int: nine readings, one past the depth budget.
  for (int i = 1; i <= 8; ++i) alias("B" + std::to_string(i), "B" + std::to_string(i + 1));
  alias("B9", "int");
  NodeId s = f.child(nk::STRUCT, f.mod, "S");
  NodeId b1 = f.child(nk::METHOD, s, "B1"), b2 = f.child(nk::METHOD, s, "B2");
  f.p.nav.record_method_sig(b1, "(B1)()");
  f.p.nav.record_method_sig(b2, "(B2)()");
  NodeId m1 = f.child(nk::METHOD, s, "M1");
  NodeId m2 = f.child(nk::METHOD, s, "M2");
  NodeId m3 = f.child(nk::METHOD, s, "M3");
  NodeId m4 = f.child(nk::METHOD, s, "M4");
  f.p.nav.record_method_sig(m1, "(A)()");
  f.p.nav.record_method_sig(m2, "(X)()");
  f.p.nav.record_method_sig(m3, "(A1)()");
  f.p.nav.record_method_sig(m4, "(map[C]A7)(struct{ x A })");
  auto t0 = vesk_testing::thread_cpu_clock::now();
  auto [g, err] = build_go_files({std::move(f)});
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(g.nav.method_sigs.at(m1), "(int)()");
  EXPECT_EQ(g.nav.method_sigs.at(m2), "(X)()");
  EXPECT_EQ(g.nav.method_sigs.at(m3), "(A1)()");
  EXPECT_EQ(g.nav.method_sigs.at(b1), "(B1)()");
  EXPECT_EQ(g.nav.method_sigs.at(b2), "(int)()");
  std::string a7 = "func(int";
  for (int k = 1; k < 100; ++k) a7 += ", int";
  EXPECT_EQ(g.nav.method_sigs.at(m4), "(map[int]" + a7 + "))(struct{ x A })");
  EXPECT_TRUE(go_has(err, "[go-alias] t: aliases=22 packages=1 sigs_rewritten=3 (interface=0)")) << err;
}

TEST(GoAliases, ManySignaturesOfOneLargeAliasStayBounded) {
  File f("t/types.go", "t::types");
  for (int i = 6; i <= 7; ++i) {
    std::string shape = "func(";
    for (int k = 0; k < 100; ++k) shape += (k ? ", A" : "A") + std::to_string(i + 1);
    f.p.nav.record_fact(f.mod, nf::TypeAlias{"A" + std::to_string(i), shape + ")"});
  }
  f.p.nav.record_fact(f.mod, nf::TypeAlias{"A8", "int"});
  NodeId s = f.child(nk::STRUCT, f.mod, "S");
  std::vector<NodeId> methods;
  for (int i = 0; i < 2000; ++i) {
    methods.push_back(f.child(nk::METHOD, s, fmt::format("M{:04}", i)));
    f.p.nav.record_method_sig(methods.back(), "(A6)()");
  }
  auto [g, err] = build_go_files({std::move(f)});
  std::size_t rewritten = 0, bytes = 0;
  for (NodeId m : methods) {
    const std::string& sig = g.nav.method_sigs.at(m);
    bytes += sig.size();
    rewritten += sig != "(A6)()";
  }
  EXPECT_GT(rewritten, 1000u);
  EXPECT_LT(rewritten, 2000u);
  EXPECT_EQ(g.nav.method_sigs.at(methods.back()), "(A6)()");
  EXPECT_LE(bytes, go::AliasResolver::MAX_STORED + 2000 * 6);
}

TEST(GoInterfaces, ImplicitSatisfactionAndItsScope) {
  // Interfaces in package a, types in package b; neither imports the other.
  File a("a/a.go", "a::a");
  NodeId one = a.child(nk::INTERFACE, a.mod, "Runner");
  NodeId one_run = a.child(nk::METHOD, one, "Run");
  NodeId two = a.child(nk::INTERFACE, a.mod, "RunStopper");
  NodeId two_run = a.child(nk::METHOD, two, "Run");
  NodeId two_stop = a.child(nk::METHOD, two, "Stop");
  NodeId errs = a.child(nk::INTERFACE, a.mod, "Failer");
  NodeId err_m = a.child(nk::METHOD, errs, "Error");
  for (NodeId m : {one_run, two_run}) a.p.nav.record_method_sig(m, "()()");
  a.p.nav.record_method_sig(two_stop, "(int)()");
  a.p.nav.record_method_sig(err_m, "()(string)");
  File b("b/b.go", "b::b");
  NodeId machine = b.child(nk::STRUCT, b.mod, "Machine");
  b.p.nav.record_method_sig(b.child(nk::METHOD, machine, "Run"), "()()");
  b.p.nav.record_method_sig(b.child(nk::METHOD, machine, "Stop"), "(int)()");
  File c("a/c.go", "a::c");
  NodeId failure = c.child(nk::STRUCT, c.mod, "Failure");
  c.ref(failure, cq::Bare{"error"}, ec::INHERITS_FROM, 2);
  // Door's Close has no recorded signature: met by name alone.
  NodeId closer = a.child(nk::INTERFACE, a.mod, "Closer");
  a.p.nav.record_method_sig(a.child(nk::METHOD, closer, "Close"), "()(error)");
  NodeId door = c.child(nk::STRUCT, c.mod, "Door");
  c.child(nk::METHOD, door, "Close");
  auto [g, err] = build_go_files({std::move(a), std::move(b), std::move(c)});
  auto e4 = edges_between(g, door, closer, ec::IMPLEMENTS);
  ASSERT_EQ(e4.size(), 1u);
  EXPECT_EQ(e4[0]->confidence, Confidence::Medium);
  EXPECT_EQ(rule_of(*e4[0]), "method_set");
  EXPECT_TRUE(edges_between(g, machine, one, ec::IMPLEMENTS).empty());
  auto e2 = edges_between(g, machine, two, ec::IMPLEMENTS);
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_EQ(e2[0]->confidence, Confidence::Medium);
  EXPECT_EQ(rule_of(*e2[0]), "method_signature");
  auto e3 = edges_between(g, failure, errs, ec::IMPLEMENTS);
  ASSERT_EQ(e3.size(), 1u);
  EXPECT_EQ(rule_of(*e3[0]), "method_signature");
  EXPECT_TRUE(go_has(err, "[iface] go implicit implements: 3 (interfaces=4 types=3 embedded=0 open=0)\n")) << err;
  EXPECT_TRUE(
      go_has(err, "[iface] go implicit filtered: signature=0 scope=1 (one_method=1 test_side=0) signature_checked=2\n"))
      << err;
  EXPECT_TRUE(go_has(err, "[iface] go implicit promoted: pairs=1 (from_interface=0) method_pairs=0\n")) << err;
}

TEST(GoInterfaces, ATestFileTypeMustImportTheInterfaceItself) {
  File a("a/a.go", "a::a");
  NodeId iface = a.child(nk::INTERFACE, a.mod, "Both");
  a.child(nk::METHOD, iface, "Open");
  a.child(nk::METHOD, iface, "Shut");
  File mid("m/m.go", "m::m");
  mid.import_module("a");
  File direct("b/direct_test.go", "b::direct_test");
  direct.import_module("a");
  File through("b/through_test.go", "b::through_test");
  through.import_module("m");  // reaches a only through m
  std::vector<NodeId> types;
  for (File* f : {&direct, &through}) {
    NodeId t = f->child(nk::STRUCT, f->mod, "T");
    f->child(nk::METHOD, t, "Open");
    f->child(nk::METHOD, t, "Shut");
    types.push_back(t);
  }
  auto [g, err] = build_go_files({std::move(a), std::move(mid), std::move(direct), std::move(through)});
  EXPECT_EQ(edges_between(g, types[0], iface, ec::IMPLEMENTS).size(), 1u);
  EXPECT_TRUE(edges_between(g, types[1], iface, ec::IMPLEMENTS).empty());
  EXPECT_TRUE(go_has(err, "scope=1 (one_method=0 test_side=1)")) << err;
}

TEST(GoBuild, EmptyBuildPrintsTwoZeroLines) {
  auto [g, err] = build_go_files({});
  EXPECT_EQ(err,
            "[go-receivers] bound=0 (return=0 local=0 package_var=0 field_chain=0) typed_unbound=0\n"
            "[go-types] return_types=0 local_scopes=0 locals=0 package_vars=0\n");
}

// A function F registering GET /users on its router parameter, and callers
// handing it routers under the given prefixes.
struct Mounted {
  File f{"web/routes.go", "web::routes"};
  NodeId fn, route, handler, caller;
  explicit Mounted(std::vector<std::string> prefixes) {
    fn = f.child(nk::FUNCTION, f.mod, "F");
    route =
        f.add(nk::ROUTE, "GET <mount:param:web::routes::F#0>/users", "GET <mount:param:web::routes::F#0>/users", f.mod);
    handler = f.child(nk::FUNCTION, f.mod, "list");
    f.edge(route, handler, ec::HANDLED_BY);
    f.ref(route, cq::Bare{"auth"}, ec::HANDLED_BY, 1);
    caller = f.child(nk::FUNCTION, f.mod, "main");
    std::uint32_t line = 10;
    for (const auto& p : prefixes) {
      f.call(caller, cq::Bare{"F"}, line);
      f.p.nav.record_fact(caller, nf::MountArg{line, "F", 0, mt::Prefix{p}});
      ++line;
    }
  }
};

NodeId route_id(std::string_view q) { return id_of(nk::ROUTE, q); }

TEST(GoMounts, OnePrefixRenamesTheRoute) {
  Mounted m({"/api"});
  auto [g, err] = build_go_files({std::move(m.f)});
  NodeId id = route_id("GET /api/users");
  EXPECT_EQ(g.nav.qnames.at(id), "GET /api/users");
  EXPECT_EQ(edges_between(g, id, m.handler, ec::HANDLED_BY).size(), 1u);
  EXPECT_FALSE(g.nav.qnames.contains(m.route));
  EXPECT_TRUE(go_has(err,
                  "[go-mounts] provisional=1 mounted=1 extra_mounts=0 unmounted=0 mount_args=1 unbound_args=0 "
                  "field_mounts=0 capped=0\n"))
      << err;
}

TEST(GoMounts, TwoPrefixesCopyTheRoute) {
  Mounted m({"/public", "/admin"});
  auto [g, err] = build_go_files({std::move(m.f)});
  NodeId admin = route_id("GET /admin/users"), pub = route_id("GET /public/users");
  EXPECT_EQ(g.nav.qnames.at(admin), "GET /admin/users");
  EXPECT_EQ(g.nav.qnames.at(pub), "GET /public/users");
  EXPECT_EQ(edges_between(g, pub, m.handler, ec::HANDLED_BY).size(), 1u);
  EXPECT_EQ(edges_between(g, admin, m.handler, ec::HANDLED_BY).size(), 1u);
  for (NodeId r : {admin, pub}) {
    auto n = std::find_if(g.nodes.begin(), g.nodes.end(), [&](const auto& x) { return x.id == r; });
    ASSERT_NE(n, g.nodes.end());
    EXPECT_FALSE(n->cells.empty());
    EXPECT_EQ(std::count_if(g.unresolved.begin(), g.unresolved.end(), [&](const auto& u) { return u.from == r; }), 1);
  }
  EXPECT_TRUE(go_has(err, "mounted=1 extra_mounts=1 unmounted=0 mount_args=2")) << err;
}

TEST(GoMounts, OnlyTheRouteUnderTwoPrefixesIsCopied) {
  Mounted m({"/public", "/admin"});
  // A second route, on H's router, which main hands over under one prefix.
  NodeId h = m.f.child(nk::FUNCTION, m.f.mod, "H");
  NodeId health = m.f.add(nk::ROUTE, "GET <mount:param:web::routes::H#0>/health",
                          "GET <mount:param:web::routes::H#0>/health", m.f.mod);
  NodeId check = m.f.child(nk::FUNCTION, m.f.mod, "check");
  m.f.edge(health, check, ec::HANDLED_BY);
  m.f.edge(m.route, health, ec::CALLS);
  m.f.call(m.caller, cq::Bare{"H"}, 20);
  m.f.p.nav.record_fact(m.caller, nf::MountArg{20, "H", 0, mt::Prefix{"/api"}});
  auto [g, err] = build_go_files({std::move(m.f)});
  const NodeId api = route_id("GET /api/health");
  EXPECT_EQ(edges_between(g, api, check, ec::HANDLED_BY).size(), 1u);
  std::size_t to_check = 0;
  for (const auto& e : g.edges) to_check += e.to == check && e.category == ec::HANDLED_BY;
  EXPECT_EQ(to_check, 1u);
  // The edge between the two routes goes with each copy of the first, to the
  // second under its new id.
  for (NodeId r : {route_id("GET /public/users"), route_id("GET /admin/users")})
    EXPECT_EQ(edges_between(g, r, api, ec::CALLS).size(), 1u) << r.value;
  EXPECT_TRUE(go_has(err, "provisional=2 mounted=2 extra_mounts=1 unmounted=0 mount_args=3")) << err;
}

TEST(GoMounts, RoutersPassedAroundACycleStop) {
  Mounted m({"/api"});
  NodeId g_fn = m.f.child(nk::FUNCTION, m.f.mod, "G");
  // F hands its router to G under /x, G hands it back to F under /y.
  m.f.call(m.fn, cq::Bare{"G"}, 20);
  m.f.p.nav.record_fact(m.fn, nf::MountArg{20, "G", 0, mt::Param{"web::routes::F", 0, "/x"}});
  m.f.call(g_fn, cq::Bare{"F"}, 30);
  m.f.p.nav.record_fact(g_fn, nf::MountArg{30, "F", 0, mt::Param{"web::routes::G", 0, "/y"}});
  auto [g, err] = build_go_files({std::move(m.f)});
  std::size_t routes = 0;
  for (const auto& [id, q] : g.nav.qnames)
    if (q.starts_with("GET /api")) ++routes;
  EXPECT_GE(routes, 2u);
  EXPECT_LE(routes, go::go_mounts::MAX_PREFIXES);
  EXPECT_TRUE(go_has(err, "[go-mounts] provisional=1 mounted=1")) << err;
  EXPECT_FALSE(go_has(err, "capped=0")) << err;
}

}  // namespace
}  // namespace vesk_graph::testing_build
