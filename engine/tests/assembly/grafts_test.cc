/*
 * Checks the steps that rewrite the parses of a whole repository after parsing, grouped by
 * language. The tests build small parses by hand: a module, sometimes with an endpoint, a marker
 * node or imports. apply_post_cache folds constants into endpoint paths, then qualifies endpoints
 * by their owning project, and prints totals to stderr; filter_local_imports takes the
 * repository's own names out of the IMPORTS cells. Both change the parses inside the ByLanguage
 * map, so results are read back from there.
 */
#include "vesk/engine/assembly/grafts.h"

#include <gtest/gtest.h>

#include "assembly/rpc_needles.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/inputs.h"

namespace vesk_engine::assembly::grafts {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_code_domain::project_roots::ProjectRoot;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId REPO{21};

// A file of one module and nothing else: every graft has nothing to do in it.
FileParse plain_file(const std::string& file) {
  FileParse p;
  const NodeId m = NodeId::from_parts("code", REPO, nk::MODULE, file);
  p.nodes.push_back(Node{m, REPO, vesk_core::Confidence::Strong,
                         {Cell{vesk_core::cell_type::POSITION, CellPayload::json("{\"file\":\"" + file + "\"}")}}});
  p.nav.record(m, file, file, nk::MODULE);
  return p;
}

// Adds to the module an endpoint whose path begins with an unresolved constant, and a call to it.
// The endpoint id comes from repository, method and path only, so every file built here starts
// with the same endpoint id.
FileParse client_file(const std::string& file) {
  FileParse p = plain_file(file);
  // plain_file puts the module first, and the tests rely on that order: nodes[0] is the module,
  // nodes[1] the endpoint.
  const NodeId m = p.nodes.front().id;
  const NodeId ep = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "${BASE}/users");
  p.nodes.push_back(Node{ep, REPO, vesk_core::Confidence::Strong,
                         {Cell{vesk_core::cell_type::ENDPOINT_HIT,
                               CellPayload::json("{\"file\":\"" + file + "\",\"template\":\"${BASE}/users\"}")}}});
  p.nav.record(ep, "GET ${BASE}/users", "endpoint:GET:${BASE}/users", nk::ENDPOINT, m);
  // The edge names the endpoint by id, so a step that gives the endpoint a new id must change this
  // edge as well.
  p.edges.push_back(Edge{m, ep, ec::CALLS, vesk_core::Confidence::Strong, {}});
  return p;
}

// Follows "${BASE}/users" through both steps. Folding puts in the constant, splits off the host
// and leaves "/api/users"; qualification then adds " @apps/web" for the file below that project
// root. The id expected for a.ts holds both results.
TEST(Grafts, FoldingThenOwnerQualificationInOrder) {
  ByLanguage by_language;
  // Files without endpoints before, between and after the ones with them.
  by_language["python"].push_back(plain_file("apps/web/first.py"));
  by_language["typescript"].push_back(plain_file("apps/web/src/plain.ts"));
  by_language["typescript"].push_back(client_file("apps/web/src/a.ts"));
  by_language["typescript"].push_back(client_file("tools/b.ts"));
  vesk_code_extractors::constants::ConstTable consts;
  consts.bind("BASE", "https://api.acme.io/api");
  // The only project root, so tools/b.ts has no owner and its endpoint stays unqualified.
  const std::vector<ProjectRoot> roots = {ProjectRoot::make("apps/web", "npm", "package.json", std::nullopt)};
  const rpc_needles::RpcContext rpc;
  const vesk_graph::sources::TsAliasSet aliases;
  std::vector<std::string> errors;

  testing::internal::CaptureStderr();
  const GraftCounts counts =
      apply_post_cache(by_language, {}, REPO, rpc, consts, roots, {}, aliases, nullptr, errors, "mono");
  const std::string err = testing::internal::GetCapturedStderr();
  // Folding and qualification show up in the stderr lines only; the returned counts keep their
  // defaults.
  EXPECT_EQ(counts, GraftCounts{});
  EXPECT_TRUE(errors.empty());

  // Index 0 is plain.ts, so these are a.ts and b.ts. Both began with one endpoint id and must end
  // with different ones.
  const FileParse& web = by_language["typescript"][1];
  const FileParse& tool = by_language["typescript"][2];
  const NodeId qualified =
      NodeId::from_parts("code", REPO, nk::ENDPOINT, "endpoint:GET:/api/users @apps/web");
  EXPECT_EQ(web.nodes[1].id, qualified);
  EXPECT_EQ(web.edges[0].to, qualified);
  EXPECT_EQ(tool.nodes[1].id, vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "/api/users"));

  // Two endpoints are folded but one is qualified. The positions of the two lines in the output
  // show which step ran first.
  const std::size_t fold = err.find("[endpoint-fold] folded 2 endpoint paths, captured 2 hosts repo=mono");
  const std::size_t owner = err.find("[http-owner] qualified routes=0 endpoints=1 pages=0 over 1 owners");
  ASSERT_NE(fold, std::string::npos) << err;
  ASSERT_NE(owner, std::string::npos) << err;
  EXPECT_LT(fold, owner);
  EXPECT_EQ(err.find("[imports]"), std::string::npos);  // no IMPORTS cell anywhere
}

TEST(Grafts, CensusLinesSumEveryFile) {
  ByLanguage by_language;
  // Builds a module and one marker node. The module is recorded as the marker's parent in either
  // case; contained decides only whether a CONTAINS edge joins them.
  auto fact_file = [](const std::string& file, vesk_core::NodeKindId kind, bool contained) {
    FileParse p;
    const NodeId m = NodeId::from_parts("code", REPO, nk::MODULE, file);
    p.nodes.push_back(Node{m, REPO, vesk_core::Confidence::Strong, {}});
    p.nav.record(m, file, file, nk::MODULE);
    const NodeId fact = NodeId::from_parts("code", REPO, kind, file + "::fact");
    p.nodes.push_back(Node{fact, REPO, vesk_core::Confidence::Medium, {}});
    p.nav.record(fact, "fact", file + "::fact", kind, m);
    // The census goes by this edge, not by the recorded parent: without it the gRPC client in b.ts
    // counts as unanchored.
    if (contained) p.edges.push_back(Edge{m, fact, ec::CONTAINS, vesk_core::Confidence::Medium, {}});
    return p;
  };
  by_language["python"].push_back(plain_file("0.py"));
  by_language["python"].push_back(fact_file("a.py", nk::QUEUE_PRODUCER, true));
  by_language["typescript"].push_back(fact_file("b.ts", nk::GRPC_CLIENT, false));
  by_language["typescript"].push_back(plain_file("c.ts"));
  vesk_code_extractors::constants::ConstTable consts;
  const rpc_needles::RpcContext rpc;
  const vesk_graph::sources::TsAliasSet aliases;
  std::vector<std::string> errors;
  testing::internal::CaptureStderr();
  apply_post_cache(by_language, {}, REPO, rpc, consts, {}, {}, aliases, nullptr, errors, "mono");
  const std::string err = testing::internal::GetCapturedStderr();
  // The producer in a.py is the one anchored to a module, and also the one in the queue part; the
  // client in b.ts is the unanchored one. The sums run over both language groups, and the plain
  // files add nothing.
  EXPECT_NE(err.find("[marker-anchor] 0 anchored to methods, 1 to module, 1 unanchored (queue: 0 to methods, 1 to "
                     "module) repo=mono\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("[data-access]"), std::string::npos);
}

TEST(Grafts, ImportFilterDropsTheRepositorysOwnNames) {
  ByLanguage by_language;
  FileParse a = client_file("src/a.ts");
  vesk_code_domain::ImportStmt imp;
  imp.from_module = "src::a";
  imp.target = vesk_code_domain::import_target::Module{"@app/util", std::nullopt};
  a.imports.push_back(imp);
  imp.target = vesk_code_domain::import_target::Module{"lodash", std::nullopt};
  a.imports.push_back(imp);
  // Attached once both imports are in the list, because the filter works on files that carry this
  // cell.
  vesk_code_domain::attach_imports_cell(a, "typescript");
  by_language["typescript"].push_back(std::move(a));
  by_language["go"].push_back(client_file("cmd/main.go"));  // no IMPORTS cell: not counted

  vesk_graph::sources::TsAliasSet aliases;
  vesk_graph::sources::TsAliases rec;
  // "@app/util" matches this alias and so names a file under src, which makes it the repository's
  // own; "lodash" matches nothing and is kept.
  rec.aliases = {{"@app/*", "src/*"}};
  aliases.records.push_back(rec);
  const ImportFilter f = filter_local_imports(by_language, {}, aliases);
  EXPECT_EQ(f.languages, 1u);
  EXPECT_EQ(f.kept, 1u);
  EXPECT_EQ(f.dropped, 1u);
  EXPECT_EQ(f.line("r"), "[imports] local-filter: kept 1, dropped 1 intra-repo name(s) across 1 language group(s) repo=r");
}

// A symbol import is judged by the definitions of every group, including a
// group listed before the importing one and a group that imports no symbols.
TEST(Grafts, ImportFilterCountsDefinitionsOfEveryGroupForSymbolImports) {
  auto importing = [](const std::string& file, const std::string& module, const std::string& name) {
    FileParse p = client_file(file);
    vesk_code_domain::ImportStmt imp;
    imp.from_module = file;
    imp.target = vesk_code_domain::import_target::Symbol{module, name, std::nullopt, 0};
    p.imports.push_back(imp);
    return p;
  };
  // One row: the group that defines Widget, and what should happen to the Java import. An empty
  // defining_lang means that no file defines it, so the import must stay.
  struct Case {
    std::string defining_lang;  // the group whose file defines Widget once
    std::size_t kept, dropped;
  };
  for (const Case& c : {Case{"csharp", 0, 1}, Case{"python", 0, 1}, Case{"", 1, 0}}) {
    ByLanguage by_language;
    FileParse java = importing("src/App.java", "com.acme", "Widget");
    vesk_code_domain::attach_imports_cell(java, "java");
    by_language["java"].push_back(std::move(java));
    if (!c.defining_lang.empty()) {
      // This file has an import of its own, "os", which is kept and raises the total by one; the
      // check on f.kept below takes that one off again.
      FileParse def = importing("lib/widget.x", "os", "path");
      const NodeId cls = NodeId::from_parts("code", REPO, nk::CLASS, "lib/widget.x::Widget");
      // Only the navigation record is made, with no node for the class: that record alone is
      // enough for the filter to see the definition.
      def.nav.record(cls, "Widget", "lib::widget::Widget", nk::CLASS, def.nodes[0].id);
      vesk_code_domain::attach_imports_cell(def, c.defining_lang);
      by_language[c.defining_lang].push_back(std::move(def));
    }
    const ImportFilter f = filter_local_imports(by_language, {}, {});
    // Read through the map, since the parse was moved into it. The cell lists the module
    // "com.acme", not the symbol, and when its last name is dropped it stays as an empty list
    // instead of being removed.
    const Cell* cell = by_language["java"][0].nodes[0].cell(vesk_core::cell_type::IMPORTS);
    ASSERT_NE(cell, nullptr) << c.defining_lang;
    EXPECT_EQ(cell->payload.data, c.kept ? "[\"com.acme\"]" : "[]") << c.defining_lang;
    EXPECT_EQ(f.kept - (c.defining_lang.empty() ? 0 : 1), c.kept) << c.defining_lang;  // "os" of the defining file
    EXPECT_EQ(f.dropped, c.dropped) << c.defining_lang;
  }
}

}  // namespace
}  // namespace vesk_engine::assembly::grafts
