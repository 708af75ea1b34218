// Require-path binding through the Ruby family entry.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

namespace it = vesk_code_domain::import_target;

// The path lib/util reaches the module lib::util, while a bare tail, a written extension and a
// leading ./ each give no edge. Without an alias the local name is the last segment, util; with
// the alias u it is u.
TEST(RubyRequires, SlashPathsBindExactModuleNamesOnly) {
  struct Case {
    std::string path;
    std::optional<std::string> alias;
    std::size_t edges;
    std::optional<std::string> local;
  };
  for (const Case& c : std::vector<Case>{{"lib/util", std::nullopt, 1, "util"},
                                         {"lib/util", "u", 1, "u"},
                                         {"util", std::nullopt, 0, std::nullopt},
                                         {"lib/util.rb", std::nullopt, 0, std::nullopt},
                                         {"./lib/util", std::nullopt, 0, std::nullopt}}) {
    File app("app.rb", "app");
    File util("lib/util.rb", "lib::util");
    app.p.imports.push_back({"app", it::Module{c.path, c.alias}, 3});
    // Its module and name together would also spell lib::util, so the expected count of one shows
    // that the edge came from the require alone.
    app.p.imports.push_back({"app", it::Symbol{"lib", "util", std::nullopt, 0}, 4});  // not a require: skipped
    testing::internal::CaptureStderr();
    auto g = build::build_ruby(REPO, parses({std::move(app), std::move(util)}));
    testing::internal::GetCapturedStderr();
    const auto edges = edges_between(g, id_of(nk::MODULE, "app"), id_of(nk::MODULE, "lib::util"), ec::IMPORTS);
    ASSERT_EQ(edges.size(), c.edges) << c.path;
    if (c.edges) EXPECT_EQ(rule_of(*edges[0]), "module");
    const auto& bindings = g.symbols.import_bindings;
    const auto b = bindings.find(id_of(nk::MODULE, "app"));
    if (!c.local) {
      // An unmatched path may leave app with no binding entry or with an empty one; both count as
      // unbound, so lookups must allow for either.
      EXPECT_TRUE(b == bindings.end() || b->second.empty()) << c.path;
      continue;
    }
    ASSERT_NE(b, bindings.end());
    EXPECT_EQ(b->second.at(*c.local), id_of(nk::MODULE, "lib::util"));
  }
}

}  // namespace
}  // namespace vesk_graph::testing_build
