// Configuration, secret and flag reads through a whole build: the edges land
// on the function that reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace config_build_test {

namespace ec = vesk_core::edge_category;

// Keeps the graph and the captured stderr of one build after its temporary directory is gone.
// Tests stream err into their checks, so a failure shows the markers the build printed.
struct ConfigBuilt {
  vesk_graph::types::MergedGraph graph;
  std::string err;
  // (from qname, to qname, emitter) of every edge of the category.
  std::vector<std::tuple<std::string, std::string, std::string>> edges(vesk_core::EdgeCategoryId cat) const {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& e : graph.all_edges()) {
      if (e.category != cat) continue;
      // Resolves an id by trying the repositories in turn, since an edge does not say which one
      // holds its ends. An id without a qname becomes "?", so it shows up as a mismatch in the
      // compared rows and does not throw.
      auto q = [&](vesk_core::NodeId id) {
        for (const auto& r : graph.repos)
          if (auto it = r.nav.qnames.find(id); it != r.nav.qnames.end()) return it->second;
        return std::string("?");
      };
      auto ev = vesk_code_domain::evidence::Evidence::of(e);
      // An edge without readable evidence gets an empty emitter and still yields a row, so it
      // cannot drop out of a count.
      out.emplace_back(q(e.from), q(e.to), ev ? ev->emitter : "");
    }
    return out;
  }
};

// Writes the files under one repository directory named app and builds it. The directory belongs
// to the local TempDir and goes away on return, which is why the results are moved out. A failed
// build is recorded as a test failure, and the caller then gets an empty graph together with the
// captured output.
ConfigBuilt build_config_repo(const std::vector<std::pair<std::string, std::string>>& files) {
  vesk_test::TempDir d;
  for (const auto& [name, text] : files) vesk_test::write_file(d.path / "app" / name, text);
  const std::vector<std::string> paths = {(d.path / "app").string()};
  auto b = vesk_test::build_captured(paths);
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  EXPECT_TRUE(b.result) << b.result.error();
  // This empties b.err, so later code in this function must read out.err.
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
  // The property form and the index form name the same key, so the two reads end as one edge from
  // load. The module keeps none, which the marker below confirms with module_kept=0.
  EXPECT_EQ(b.edges(ec::READS_CONFIG), (std::vector<Row>{{"src::load::load", "config:env:API_URL", "extractor:config"}}))
      << b.err;
  EXPECT_NE(b.err.find("[config-read] rehomed fn=1 module_kept=0"), std::string::npos) << b.err;
}

TEST(ConfigBuild, PythonReadsInDocstringsAreDropped) {
  const auto b = build_config_repo({{"app/settings.py",
                                     "import os\n\n"
                                     "def load():\n"
                                     "    \"\"\"Reads os.getenv('IN_DOC') at start.\"\"\"\n"
                                     "    return os.getenv('DB_HOST')\n"}});
  // IN_DOC is named inside a docstring and must leave no edge; DB_HOST is read by real code and
  // must be the one that remains.
  const auto reads = b.edges(ec::READS_CONFIG);
  // Stops the test on a wrong count, because the next lines index the first row.
  ASSERT_EQ(reads.size(), 1u) << b.err;
  EXPECT_EQ(std::get<1>(reads[0]), "config:env:DB_HOST");
  EXPECT_TRUE(std::get<0>(reads[0]).ends_with("load")) << std::get<0>(reads[0]);
  EXPECT_NE(b.err.find("[code-guard] config lang=python dropped=3 path=app/settings.py"), std::string::npos) << b.err;
}

TEST(ConfigBuild, DotenvDefinitionsWithheldOrMasked) {
  const auto b = build_config_repo({{".env",
                                     "DATABASE_URL=postgres://u:p@db:5432/app\nAPI_TOKEN=abc\nPORT=8080\n"
                                     "ConnectionStrings__Main=Server=db;Password=p\n"}});
  // Collects the ENV cells by qname. A node without such a cell is left out, and a second ENV cell
  // on the same node would replace the first.
  std::map<std::string, std::string> env;
  for (const auto& r : b.graph.repos)
    for (const auto& n : r.nodes)
      for (const auto& c : n.cells)
        if (c.kind == vesk_core::cell_type::ENV) env[r.nav.qnames.at(n.id)] = c.payload.data;
  // Four lines give five nodes. PORT keeps its value, API_TOKEN loses it entirely, and the
  // database URL loses just its user and password. ConnectionStrings__Main gives two nodes: the
  // variable with its password masked, and the setting ConnectionStrings:Main, where the double
  // underscore has become a colon and no value is stored.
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
  // The first line counts the four variables and not the derived setting, which the second line
  // reports. API_TOKEN still counts as valued although its cell withholds the value, and PORT is
  // the one not redacted.
  EXPECT_NE(b.err.find("[config] defined=4 valued=4 redacted=3\n[config] env overrides -> settings=1 source=dotenv\n"),
            std::string::npos)
      << b.err;
  std::size_t defines = 0;
  for (const auto& [from, to, emitter] : b.edges(ec::DEFINES_CONFIG)) {
    ++defines;
    EXPECT_EQ(emitter, "extractor:dotenv") << to;
  }
  // Four variables plus the setting derived from ConnectionStrings__Main.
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
  // The vault read stands at the top level, outside any function, so its edge starts at the
  // module. The flag is read inside checkout and its edge starts there. The secret's name joins
  // the provider and the path: vault and secret/data/app.
  EXPECT_EQ(b.edges(ec::READS_CONFIG),
            (std::vector<Row>{{"src::flags", "config:secret:vault/secret/data/app", "extractor:secrets_flags"},
                              {"src::flags::checkout", "config:flag:new-checkout", "extractor:secrets_flags"}}))
      << b.err;
  EXPECT_NE(b.err.find("[secrets] refs=1 providers=1 flags=1 flag_defs=0 src=typescript path=src/flags.ts"),
            std::string::npos)
      << b.err;
}

TEST(ConfigBuild, DeploymentFilesGiveKeysSecretsAndResources) {
  // The files are chosen for awkward input: a manifest with two YAML documents, a registry with a
  // port, a quoted value with a space, and JSON with a comment and trailing commas.
  const auto b = build_config_repo({
      {"k8s/api.yaml",
       "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: api\nspec:\n  template:\n    spec:\n"
       "      containers:\n        - name: api\n          image: registry:5000/team/api:1.2\n          env:\n"
       "            - name: PORT\n              value: '8080'\n            - name: DB_PASS\n"
       "              valueFrom:\n                secretKeyRef:\n                  name: db\n"
       "---\napiVersion: v1\nkind: Secret\nmetadata:\n  name: db-creds\n"},
      {"services/api/Dockerfile", "FROM node:18-alpine AS build\nENV A=1 B=\"two words\"\n"},
      {"docker-compose.yml", "services:\n  web:\n    image: nginx:1.25\n    environment:\n      - C=3\n"},
      {"flags.yaml", "flags:\n  - key: new-checkout\n  - key: beta_search\n"},
      {"appsettings.json", "{\n  // logging\n  \"Logging\": {\"LogLevel\": {\"Default\": \"Warning\",},},\n}\n"},
  });
  std::map<std::string, std::string> env;
  // A node without cells is kept with an empty string, so that a key which is referenced but never
  // given a value can be told from one that is absent. Otherwise the first cell is taken.
  for (const auto& r : b.graph.repos)
    for (const auto& n : r.nodes)
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end() && q->second.starts_with("config:"))
        env[q->second] = n.cells.empty() ? "" : n.cells[0].payload.data;
  // DB_PASS is empty because the manifest points to a secret instead of giving a value. The two
  // secrets have different origins: k8s/db is named by secretKeyRef, k8s/db-creds by the Secret
  // document. The nested JSON keys are joined with colons into one setting.
  EXPECT_EQ(env, (std::map<std::string, std::string>{
                     {"config:env:A", R"({"value":"1","source":"dockerfile","redacted":false})"},
                     {"config:env:B", R"({"value":"two words","source":"dockerfile","redacted":false})"},
                     {"config:env:C", R"({"value":"3","source":"compose","redacted":false})"},
                     {"config:env:DB_PASS", ""},
                     {"config:env:PORT", R"({"value":"8080","source":"k8s","redacted":false})"},
                     {"config:flag:beta_search", R"({"source":"flipt","redacted":true})"},
                     {"config:flag:new-checkout", R"({"source":"flipt","redacted":true})"},
                     {"config:secret:k8s/db", R"({"source":"k8s","redacted":true})"},
                     {"config:secret:k8s/db-creds", R"({"source":"k8s","redacted":true})"},
                     {"config:setting:Logging:LogLevel:Default",
                      R"({"value":"Warning","source":"appsettings","redacted":false})"},
                 }))
      << b.err;
  using Row = std::tuple<std::string, std::string, std::string>;
  auto refs = b.edges(ec::INFRA_REFERENCES);
  std::sort(refs.begin(), refs.end());
  // Image names lose registry, path and tag: registry:5000/team/api:1.2 becomes api, and the
  // port's colon is not taken for the tag's. The Dockerfile in services/api gives an image of the
  // same name, so the deployment leads on to the node base image.
  EXPECT_EQ(refs, (std::vector<Row>{{"infra:deployment:api", "infra:image:api", "extractor:yaml"},
                                    {"infra:image:api", "infra:image:node", "extractor:dockerfile"},
                                    {"infra:service:web", "infra:image:nginx", "extractor:yaml"}}));
  // The comparisons add 0 or 1 per edge. The two sums keep the roles apart: a secretKeyRef reads
  // its secret, while a Secret document defines one.
  std::size_t secret_reads = 0, secret_defs = 0;
  for (const auto& [f, t, e] : b.edges(ec::READS_CONFIG)) secret_reads += t == "config:secret:k8s/db";
  for (const auto& [f, t, e] : b.edges(ec::DEFINES_CONFIG)) secret_defs += t == "config:secret:k8s/db-creds";
  EXPECT_EQ(secret_reads, 1u);
  EXPECT_EQ(secret_defs, 1u);
  EXPECT_NE(b.err.find("[secrets] refs=0 providers=0 flags=0 flag_defs=2 src=yaml"), std::string::npos) << b.err;
  // The setting sits three levels deep, but the marker counts one key, the leaf. parse_error=0
  // shows that the comment and the trailing commas were accepted.
  EXPECT_NE(b.err.find("[config] settings file=appsettings.json keys=1 valued=1 redacted=0 capped=0 parse_error=0"),
            std::string::npos)
      << b.err;
}

}  // namespace config_build_test
