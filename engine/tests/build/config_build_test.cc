// Configuration, secret and flag reads through a whole build: the edges land
// on the function that reads.
#include <gtest/gtest.h>

#include <map>

#include "build/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace config_build_test {

namespace ec = vesk_core::edge_category;

// Each test writes a small source tree, builds it for real, and compares the configuration edges,
// the cells and the captured log with exact expected values. build_config_repo does the writing
// and building and hands back a ConfigBuilt, which owns both the merged graph and the log text.
// Its edges() then turns one category of edges into rows of readable names, so a test can state
// what it expects without node ids.
struct ConfigBuilt {
  vesk_graph::types::MergedGraph graph;
  std::string err;
  // (from qname, to qname, emitter) of every edge of the category.
  std::vector<std::tuple<std::string, std::string, std::string>> edges(vesk_core::EdgeCategoryId cat) const {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& e : graph.all_edges()) {
      if (e.category != cat) continue;
      // An id that no repo names becomes "?", so a dangling edge shows up as a mismatched row
      // instead of vanishing.
      auto q = [&](vesk_core::NodeId id) {
        for (const auto& r : graph.repos)
          if (auto it = r.nav.qnames.find(id); it != r.nav.qnames.end()) return it->second;
        return std::string("?");
      };
      auto ev = vesk_code_domain::evidence::Evidence::of(e);
      out.emplace_back(q(e.from), q(e.to), ev ? ev->emitter : "");
    }
    return out;
  }
};

// The build root is app itself, so qualified names start below it: src/load.ts with function load
// gives src::load::load. A failed build is recorded as a test failure, yet still returns, with an
// empty graph.
ConfigBuilt build_config_repo(const std::vector<std::pair<std::string, std::string>>& files) {
  vesk_test::TempDir d;
  for (const auto& [name, text] : files) vesk_test::write_file(d.path / "app" / name, text);
  const std::vector<std::string> paths = {(d.path / "app").string()};
  auto b = vesk_test::build_captured(paths);
  EXPECT_TRUE(b.result) << b.result.error();
  // The log is taken before the result is checked, so a test can print it even when the build
  // failed.
  ConfigBuilt out{{}, std::move(b.err)};
  if (b.result) out.graph = std::move(b.result->graph);
  return out;
}

TEST(ConfigBuild, EnvReadsMoveOntoTheReadingFunction) {
  const auto b = build_config_repo({{"src/load.ts",
                                     "export function load() {\n"
                                     "  const a = process.env.API_URL;\n"
                                     "  return a + process.env[\"API_URL\"];\n"
                                     "}\n"}});
  using Row = std::tuple<std::string, std::string, std::string>;
  // The dotted and the bracketed read name the same variable, so one row is expected, not two.
  EXPECT_EQ(b.edges(ec::READS_CONFIG), (std::vector<Row>{{"src::load::load", "config:env:API_URL", "extractor:config"}}))
      << b.err;
  EXPECT_NE(b.err.find("[config-read] rehomed fn=1 module_kept=0"), std::string::npos) << b.err;
}

TEST(ConfigBuild, DotenvDefinitionsWithheldOrMasked) {
  const auto b = build_config_repo({{".env",
                                     "DATABASE_URL=postgres://u:p@db:5432/app\nAPI_TOKEN=abc\nPORT=8080\n"
                                     "ConnectionStrings__Main=Server=db;Password=p\n"}});
  std::map<std::string, std::string> env;
  for (const auto& r : b.graph.repos)
    for (const auto& n : r.nodes)
      for (const auto& c : n.cells)
        if (c.kind == vesk_core::cell_type::ENV) env[r.nav.qnames.at(n.id)] = c.payload.data;
  // Three treatments are pinned here: the token's value is left out entirely, the URL and the
  // connection string lose only their credentials, and PORT stays readable. The double underscore
  // in ConnectionStrings__Main also yields a setting whose name has a colon there.
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"config:env:API_TOKEN", R"({"source":"dotenv","redacted":true})"},
                     {"config:env:ConnectionStrings__Main",
                      R"({"value":"Server=db;Password=***","source":"dotenv","redacted":true})"},
                     {"config:env:DATABASE_URL",
                      R"({"value":"postgres://***@db:5432/app","source":"dotenv","redacted":true})"},
                     {"config:env:PORT", R"({"value":"8080","source":"dotenv","redacted":false})"},
                     {"config:setting:ConnectionStrings:Main", R"({"source":"dotenv","redacted":true})"},
                 }))
      << b.err;
  // The expected text spans a newline, so the two log lines must be adjacent and in this order.
  EXPECT_NE(b.err.find("[config] defined=4 valued=4 redacted=3\n[config] env overrides -> settings=1 source=dotenv\n"),
            std::string::npos)
      << b.err;
  std::size_t defines = 0;
  for (const auto& [from, to, emitter] : b.edges(ec::DEFINES_CONFIG)) {
    ++defines;
    EXPECT_EQ(emitter, "extractor:dotenv") << to;
  }
  // Four variables plus the one overridden setting. Without this count the loop above would pass
  // on an empty edge list.
  EXPECT_EQ(defines, 5u);
}

TEST(ConfigBuild, SecretReadsStayOnTheModuleAndFlagsMoveToTheirFunction) {
  const auto b = build_config_repo({{"src/flags.ts",
                                     "import vault from 'node-vault';\n"
                                     "import * as ld from 'launchdarkly-node-server-sdk';\n"
                                     "const secret = vault.read('secret/data/app');\n"
                                     "export function checkout(client: any, ctx: any) {\n"
                                     "  return client.variation('new-checkout', ctx, false);\n"
                                     "}\n"}});
  using Row = std::tuple<std::string, std::string, std::string>;
  // The vault read sits at top level, so its edge starts at the module, while the flag is read
  // inside checkout. Rows are compared in the graph's edge order.
  EXPECT_EQ(b.edges(ec::READS_CONFIG),
            (std::vector<Row>{{"src::flags", "config:secret:vault/secret/data/app", "extractor:secrets_flags"},
                              {"src::flags::checkout", "config:flag:new-checkout", "extractor:secrets_flags"}}))
      << b.err;
  EXPECT_NE(b.err.find("[secrets] refs=1 providers=1 flags=1 flag_defs=0 src=typescript path=src/flags.ts"),
            std::string::npos)
      << b.err;
}

}  // namespace config_build_test
