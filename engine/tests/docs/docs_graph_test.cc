/*
 * Covers the path from documentation files to a documentation graph and its saved copy. Records
 * come from repository files or from a snapshot manifest, admission rules decide which repository
 * paths count, and admitted text is split into section nodes with position and origin cells. Wiki
 * sections also hang under a space node. The last test keys a finished graph by its inputs,
 * encodes it with its report lines and requires any mismatch or damage it tries to read as a miss.
 */
#include "docs/docs_graph.h"
#include "docs/docs_keep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "fixtures/temp_dir.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/core/vocabulary.h"

namespace docs_graph_test {

using vesk_code_domain::DocProvenance;
using vesk_code_domain::DocRecord;
using vesk_code_domain::DocSourceKind;
using vesk_engine::docs::admit_file;
using vesk_engine::docs::build_docs_graph;
using vesk_engine::docs::DocRule;
using vesk_engine::docs::parse_manifest;
using vesk_engine::docs::SnapshotDocSource;
namespace dnk = vesk_core::node_kind;
namespace dct = vesk_core::cell_type;

const vesk_core::RepoId DOCS_REPO{7};

// Returns a marker and not an empty string, so an absent cell cannot be mistaken for a cell with
// empty text.
std::string payload_of(const vesk_core::Node& n, vesk_core::CellTypeId t) {
  for (const auto& c : n.cells)
    if (c.kind == t) return c.payload.data;
  return "<none>";
}

// Keeps the order of the node list, so callers check section order as well as names. Space nodes
// are left out by their kind.
std::vector<std::string> section_qnames(const vesk_graph::types::RepoGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes)
    if (g.nav.kinds.at(n.id) == dnk::DOC_SECTION) out.push_back(g.nav.qnames.at(n.id));
  return out;
}

TEST(DocSources, ManifestLinesAndConfinedReading) {
  const std::string good = R"({"rel_path":"a.md","text":"# A\nx","provenance":{"kind":"Wiki","url":null}})";
  // Bad lines are mixed between good ones to show that a bad line costs just itself: a blank, a
  // lone brace, an unaccepted kind, no provenance and trailing text after the object. The line of
  // 100000 open brackets must be refused without exhausting the stack on nested parsing. The
  // `\r\n` line is still read.
  const std::string text = good + "\n  \n{\n" +
                           R"({"rel_path":"b.md","text":"t","provenance":{"kind":"file"}})" + "\n" +
                           R"({"rel_path":"c.md","text":"t"})" + "\n" +
                           R"({"rel_path":"d.md","text":"t","provenance":{"kind":"Notion","container":"W"}} x)" +
                           "\n" + R"({"rel_path":"e.md","text":"t","provenance":{"kind":"Confluence"}})" + "\r\n" +
                           std::string(100000, '[') + "\n" + good;
  auto recs = parse_manifest(text);
  // The first, the Confluence and the last line survive. The last repeats the first, so duplicates
  // are kept at this stage.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], (DocRecord{"a.md", "# A\nx", DocProvenance{DocSourceKind::Wiki, {}, {}, {}}}));
  EXPECT_EQ(recs[1].rel_path, "e.md");
  EXPECT_EQ(recs[2].rel_path, "a.md");
  // The byte 0xFF cannot occur in UTF-8, and the complete object after it is not picked up.
  EXPECT_TRUE(parse_manifest("\xFF" + good).empty());

  vesk_test::TempDir repo;
  vesk_test::TempDir outside;
  // collect() looks at the disk on each call, so this one source object serves all the states the
  // manifest path is put through below.
  const auto src = SnapshotDocSource::for_repo(repo.path);
  EXPECT_EQ(src.manifest, repo.path / ".vesk" / "docs-snapshot" / "manifest.jsonl");
  EXPECT_TRUE(src.collect().empty());  // absent
  // The outside file holds a valid line, so the empty result below comes from where the link leads
  // and not from its content.
  vesk_test::write_file(outside.path / "m.jsonl", good);
  std::filesystem::create_directories(src.manifest.parent_path());
  std::filesystem::create_symlink(outside.path / "m.jsonl", src.manifest);
  EXPECT_TRUE(src.collect().empty());  // symlink out of the repository
  std::filesystem::remove(src.manifest);
  // Nothing opens the other end of this FIFO, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(src.manifest.c_str(), 0600), 0);
  EXPECT_TRUE(src.collect().empty());  // a FIFO never blocks the build
  std::filesystem::remove(src.manifest);
  vesk_test::write_file(src.manifest, good + "\n");
  EXPECT_EQ(src.collect().size(), 1u);
  // A repository named by a relative path reads the same manifest.
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the read and
  // before the result is checked.
  std::filesystem::current_path(repo.path.parent_path());
  const auto from_rel = SnapshotDocSource::for_repo(repo.path.filename()).collect();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(from_rel.size(), 1u);
  // The snapshot's directory a link to another within .vesk: read through it.
  const auto kept = repo.path / ".vesk" / "kept-snapshot";
  std::filesystem::rename(src.manifest.parent_path(), kept);
  // A relative link target resolves from the directory that holds the link, here .vesk, so it
  // leads to the renamed folder beside it.
  std::filesystem::create_directory_symlink("kept-snapshot", src.manifest.parent_path());
  EXPECT_EQ(src.collect().size(), 1u);
  // remove() takes away the link itself and leaves its target, which is then renamed back for the
  // size check.
  std::filesystem::remove(src.manifest.parent_path());
  std::filesystem::rename(kept, src.manifest.parent_path());
  // Growing the file keeps its valid first line and pads with zeros, so the empty result shows the
  // size being refused, one byte past the bound.
  std::filesystem::resize_file(src.manifest, vesk_engine::docs::kManifestBound + 1);  // sparse
  EXPECT_TRUE(src.collect().empty());  // over the bound: unreadable
}

TEST(DocsGraph, AdmissionRules) {
  const std::vector<std::string> dirs{"services/api"};
  // `Docs/guide.md` fails while `Docs/adr/0001-x.md` passes: the docs folder is matched by case,
  // decision folders are not. A path under docs/ is answered as Docs even when it lies in a
  // decision folder. Feature files sit exactly one folder deep, and a spec folder needs at least
  // three digits, a dash and a name.
  const std::vector<std::pair<std::string, std::optional<DocRule>>> cases{
      {"README.md", DocRule::Root},
      {"readme.dev.md", DocRule::Root},
      {"CONTRIBUTING.md", DocRule::Root},
      {"notes.md", std::nullopt},
      {"services/api/README.md", DocRule::ProjectRoot},
      {"services/api/notes.md", std::nullopt},
      {"services/api/docs/setup.md", DocRule::ProjectDocs},
      {"services/api/specs/002-login/plan.md", DocRule::SpecKit},
      {"docs/guide.md", DocRule::Docs},
      {"Docs/guide.md", std::nullopt},
      {"Docs/adr/0001-x.md", DocRule::Adr},
      {"docs/architecture/decisions/0003-x.md", DocRule::Docs},
      {"architecture/decisions/0003-x.md", DocRule::Adr},
      {"docs/docs/docs/adr/x.md", DocRule::Docs},
      {"src/adr/x.md", std::nullopt},
      {".ai/context.md", DocRule::Ai},
      {"docs/LICENSE.md", std::nullopt},
      {"legal/license-notes.md", std::nullopt},
      {"features/login/flow.md", DocRule::Feature},
      {"features/login/sub/flow.md", std::nullopt},
      {"features/login/.md", std::nullopt},
      {"specs/001-auth/spec.md", DocRule::SpecKit},
      {"specs/0001-auth/a/b.md", DocRule::SpecKit},
      {"specs/01-auth/spec.md", std::nullopt},
      {"specs/001-/spec.md", std::nullopt},
      {"specs/001-auth//spec.md", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(admit_file(path, dirs), want) << path;
  // Backslashes and upper case are accepted here, in the folders and in the extension.
  EXPECT_TRUE(vesk_engine::docs::is_adr_path("Docs\\ADR\\0001.MD"));
  // admit_file takes this path as Docs, but its adr folder lies too deep to make it a decision
  // record.
  EXPECT_FALSE(vesk_engine::docs::is_adr_path("docs/docs/docs/adr/x.md"));
}

TEST(DocsGraph, SectionsSpacesCellsAndMarkers) {
  // Three of the six records yield sections. notes.md matches no rule, Other.md is blank, and the
  // last record, which repeats the name and heading of the first, adds nothing.
  std::vector<DocRecord> recs{
      DocRecord::from_file("README.md", "intro\n# Install\nnpm i\tx"),
      DocRecord::from_file("notes.md", "# Ignored\nx"),
      DocRecord::from_file("services/api/docs/setup.md", "# Setup\ny"),
      DocRecord{"pages/Onboarding.md", "# Welcome\npassword=hunter2hunter2\n# Team\nz",
                DocProvenance{DocSourceKind::Wiki, "https://u:pw@wiki/x", "Eng", {}}},
      DocRecord{"pages/Other.md", "   ", DocProvenance{DocSourceKind::Wiki, {}, "Eng", {}}},
      DocRecord{"README.md", "# Install\nagain", DocProvenance{DocSourceKind::Confluence, {}, {}, {}}},
  };
  // The second root is what makes services/api/docs/setup.md a project document, counted as
  // project_docs=1 in the report.
  std::vector<vesk_code_domain::project_roots::ProjectRoot> roots(2);
  roots[1].dir = "services/api";
  testing::internal::CaptureStderr();
  auto g = build_docs_graph(recs, DOCS_REPO, roots);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g);
  EXPECT_EQ(section_qnames(*g), (std::vector<std::string>{
                                    "docs::README::overview", "docs::README::install",
                                    "docs::services::api::docs::setup::setup",
                                    "docs::wiki::Eng::Onboarding::welcome", "docs::wiki::Eng::Onboarding::team"}));
  const auto space = vesk_core::NodeId::from_parts("code", DOCS_REPO, dnk::DOC_SPACE, "docspace::wiki::Eng");
  // The space node carries a single cell, while sections carry at least text, position and origin,
  // so one match means one space for the whole wiki container.
  EXPECT_EQ(std::count_if(g->nodes.begin(), g->nodes.end(), [](auto& n) { return n.cells.size() == 1; }), 1);
  // Text before the first heading forms the overview section at index 0, which puts Install at
  // index 1.
  const auto& readme_install = g->nodes[1];
  EXPECT_EQ(payload_of(readme_install, dct::CODE), "# Install\nnpm i\tx");
  // Rows count from 0 and the end is included: `intro` is row 0, so the heading and its one body
  // line are rows 1 and 2.
  EXPECT_EQ(payload_of(readme_install, dct::POSITION), R"({"file":"README.md","start_line":1,"end_line":2})");
  EXPECT_EQ(payload_of(readme_install, dct::ORIGIN), R"({"provenance":"documentation"})");
  const auto& welcome = *std::find_if(g->nodes.begin(), g->nodes.end(), [&](auto& n) {
    return g->nav.qnames.at(n.id) == "docs::wiki::Eng::Onboarding::welcome";
  });
  // The password value in the page text and the login part of the page address must both be gone
  // before they are stored in cells.
  EXPECT_EQ(payload_of(welcome, dct::CODE).find("hunter2"), std::string::npos);
  EXPECT_EQ(payload_of(welcome, dct::ORIGIN).find("pw@"), std::string::npos);
  EXPECT_EQ(g->nav.parents.at(welcome.id), space);
  // One edge for each of the two wiki sections; the three sections from repository files have no
  // space above them.
  ASSERT_EQ(g->edges.size(), 2u);
  for (const auto& e : g->edges) {
    EXPECT_EQ(e.from, space);
    EXPECT_EQ(e.category, vesk_core::edge_category::CONTAINS);
    EXPECT_EQ(e.cells.at(0).payload.data, R"({"emitter":"docs:wiki","basis":"none"})");
  }
  // README gives two sections, setup.md one and Onboarding two. The wiki page counts among the 3
  // documents but under none of the scope rules.
  EXPECT_EQ(err,
            "[docs] sections=5 from 3 doc(s) (rows 0-indexed, end inclusive) dir_scoped=1\n"
            "[docs] scope: project_root=0 project_docs=1 feature=0 spec_kit=0 (root=1 docs=0 ai=0 adr=0)\n");
}

// Each section's position and origin are written once per document and
// completed per section: escapes in the path and the address, lines of
// several digits, each section its own lines.
TEST(DocsGraph, PositionAndOriginTextsPerSection) {
  std::string long_doc = "# First\na\n";
  // Rows 0 and 1 are the first heading and its text, and 120 filler lines take rows 2 to 121. The
  // second heading is row 122, so the row numbers grow from one digit to three within one
  // document.
  for (int i = 0; i < 120; ++i) long_doc += "line\n";
  long_doc += "## Second\nb\n";
  struct Case {
    DocRecord rec;
    std::vector<std::string> positions;
    std::string origin;
  };
  const Case cases[] = {
      {DocRecord::from_file(R"(docs/a "q" \ b.md)", long_doc),
       {R"({"file":"docs/a \"q\" \\ b.md","start_line":0,"end_line":121})",
        R"({"file":"docs/a \"q\" \\ b.md","start_line":122,"end_line":123})"},
       R"({"provenance":"documentation"})"},
      {DocRecord{"pages/P.md", "# Page\nz\n## More\nw", DocProvenance{DocSourceKind::Wiki, R"(https://wiki/"p")", "Eng", {}}},
       {R"({"file":"pages/P.md","start_line":0,"end_line":1})", R"({"file":"pages/P.md","start_line":2,"end_line":3})"},
       R"({"provenance":"documentation","source":"wiki","url":"https://wiki/\"p\""})"},
  };
  for (const Case& c : cases) {
    auto g = build_docs_graph({c.rec}, DOCS_REPO, {});
    ASSERT_TRUE(g) << c.rec.rel_path;
    std::vector<std::string> positions;
    for (const auto& n : g->nodes) {
      // The wiki case also yields a space node, which has no position to compare.
      if (g->nav.kinds.at(n.id) != dnk::DOC_SECTION) continue;
      positions.push_back(payload_of(n, dct::POSITION));
      EXPECT_EQ(payload_of(n, dct::ORIGIN), c.origin) << c.rec.rel_path;
    }
    EXPECT_EQ(positions, c.positions) << c.rec.rel_path;
  }
}

TEST(DocsGraph, NothingAdmittedMakesNoGraphAndNoMarker) {
  testing::internal::CaptureStderr();
  // One file fits no admission rule and the other is admitted by name but blank; both lead to no
  // graph and no output.
  EXPECT_FALSE(build_docs_graph({DocRecord::from_file("notes.md", "# A\nb"), DocRecord::from_file("README.md", " ")},
                                DOCS_REPO, {}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // The heading line with its newline is 6 bytes, and 600 more make the reported 606. Passing 500
  // bytes is reported but does not cut the text.
  auto g = build_docs_graph({DocRecord::from_file("docs/big.md", "# Big\n" + std::string(600, 'x'))}, DOCS_REPO, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[docs] sections=1 from 1 doc(s) (rows 0-indexed, end inclusive) dir_scoped=1\n"
            "[docs] section text: 1 sections longer than 500 bytes kept whole (longest=606 bytes, "
            "truncated_at_64k=0)\n");
}

// The kept documentation graph: the key moves with every input of the
// graph's making and with nothing else; the file gives back exactly what was
// made (graph or none, and the lines the making would print) for its own key
// and build only, and a damaged or cut short file is a miss.
TEST(DocsKeep, KeyFollowsEveryInputAndTheFileGivesBackWhatWasMade) {
  using vesk_engine::docs::DocsGraph;
  using Docs = std::vector<std::pair<std::string, std::string>>;
  using vesk_code_domain::project_roots::ProjectRoot;
  namespace dk = vesk_engine::docs;
  const Docs docs = {{"README.md", "# Top\nintro\n## Use\n" + std::string(600, 'u')}, {"pkg/docs/guide.md", "# G\ng"}};
  const std::vector<ProjectRoot> roots = {ProjectRoot::make("", "npm", "package.json", std::nullopt),
                                          ProjectRoot::make("pkg", "npm", "package.json", std::nullopt)};
  const std::string key = dk::docs_key(docs, {}, DOCS_REPO, roots);
  std::vector<std::uint64_t> hashes;
  for (const auto& [path, text] : docs) hashes.push_back(vesk_engine::cache::content_hash(text));
  // An empty hash list gives the same key as the content hashes passed in document order, so a
  // caller that already has them can spare the work.
  EXPECT_EQ(dk::docs_key(docs, hashes, DOCS_REPO, roots), key);

  struct Variant {
    const char* what;
    Docs docs;
    vesk_core::RepoId repo;
    std::vector<ProjectRoot> roots;
  };
  // Each variant changes one input of the key: a text, a path, the order, the number of documents,
  // the repository or the roots.
  const std::vector<Variant> variants = {
      {"a text changed", {docs[0], {docs[1].first, "# G\nh"}}, DOCS_REPO, roots},
      {"a path changed", {docs[0], {"pkg/docs/guide2.md", docs[1].second}}, DOCS_REPO, roots},
      {"the order changed", {docs[1], docs[0]}, DOCS_REPO, roots},
      {"a document added", {docs[0], docs[1], {"CHANGELOG.md", "# C"}}, DOCS_REPO, roots},
      {"a document gone", {docs[0]}, DOCS_REPO, roots},
      {"another repository", docs, vesk_core::RepoId{8}, roots},
      {"a root gone", docs, DOCS_REPO, {roots[0]}},
      {"a root moved", docs, DOCS_REPO, {roots[0], ProjectRoot::make("pkg2", "npm", "package.json", std::nullopt)}},
  };
  std::set<std::string> keys{key};
  // insert() reports false for a key already in the set, so each variant must differ from the base
  // key and from all variants before it.
  for (const Variant& v : variants) EXPECT_TRUE(keys.insert(dk::docs_key(v.docs, {}, v.repo, v.roots)).second) << v.what;

  auto made = [&](const Docs& d) {
    std::vector<DocRecord> records;
    for (const auto& [path, text] : d) records.push_back(DocRecord::from_file(path, text));
    return dk::make_docs_graph(std::move(records), DOCS_REPO, roots);
  };
  DocsGraph graph = made(docs);
  ASSERT_TRUE(graph.graph);
  // The lines are the section count, the scope, because of pkg/docs/guide.md, and the long
  // section, because of the 600-byte body.
  ASSERT_EQ(graph.lines.size(), 3u);
  // A making that yields no graph is kept as well, so a later load can tell `nothing to document`
  // from a miss.
  DocsGraph none = made({{"notes.md", "# N"}});
  ASSERT_FALSE(none.graph);
  for (DocsGraph* g : {&graph, &none}) {
    const DocsGraph before = *g;
    const std::string file = dk::encode_kept(key, *g);
    // encode_kept receives the object itself, so this comparison with the earlier copy shows that
    // encoding leaves it unchanged.
    EXPECT_EQ(*g, before);
    const auto back = dk::decode_kept(file, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, before);
    // The key is checked on reading: an intact file asked for under another repository's key is a
    // miss.
    EXPECT_FALSE(dk::decode_kept(file, dk::docs_key(docs, {}, vesk_core::RepoId{8}, roots)));
    // The cuts cover an empty file, one ending within the first bytes, one ending partway, and one
    // lacking just its last byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, file.size() / 3, file.size() - 1})
      EXPECT_FALSE(dk::decode_kept(file.substr(0, cut), key)) << cut;
    for (std::size_t at : {std::size_t{0}, std::size_t{9}, file.size() / 2, file.size() - 1}) {
      std::string damaged = file;
      // XOR with a non-zero mask flips one bit and so changes the byte whatever it held; even a
      // single flipped bit must be noticed.
      damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
      EXPECT_FALSE(dk::decode_kept(damaged, key)) << at;
    }
  }

  // The lines printed by the making are the ones kept.
  testing::internal::CaptureStderr();
  (void)build_docs_graph({DocRecord::from_file(docs[0].first, docs[0].second),
                          DocRecord::from_file(docs[1].first, docs[1].second)},
                         DOCS_REPO, roots);
  std::string joined;
  // Lines are kept without their newline, which is added back here to match the printed text.
  for (const std::string& line : graph.lines) joined += line + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), joined);

  // Through the repository's graph directory.
  vesk_test::TempDir d;
  // A directory with nothing saved in it is an ordinary miss, not an error.
  EXPECT_FALSE(dk::load_kept(d.path, key));
  ASSERT_TRUE(dk::save_kept(d.path, key, graph));
  const auto loaded = dk::load_kept(d.path, key);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, graph);
  // The file saved above is still there, so this miss comes from the key of the changed text.
  EXPECT_FALSE(dk::load_kept(d.path, dk::docs_key(variants[0].docs, {}, DOCS_REPO, roots)));
}

}  // namespace docs_graph_test
