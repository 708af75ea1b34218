/*
 * Builds graphs in memory, writes them with the encoders and checks what the decoders give back,
 * down to single bytes of the archived layout. A graph goes through encode_repo_graph_counted to
 * file bytes, MmapContainer opens those, and decode_repo_graph_counted turns them into a graph
 * again; cross-stack edges take a similar path through their own pair of functions. The golden
 * tests archive one section or core by itself and compare hex, and the validation test changes
 * bytes at the positions those pin. Other tests cover independence from map order, restoring with
 * duplicate rows, and input that must be refused.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/edges.h"
#include "test_util.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"

using namespace vesk_store;
using namespace vesk_store::code_section;
using namespace vesk_store::testing_util;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::RepoGraph;
namespace cq = vesk_code_domain::call_qualifier;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;

namespace {

// A graph that fills every stored map; `reverse` inserts every map in the
// opposite order (and the hashed ones with other bucket counts), so
// iteration orders differ.
RepoGraph sample_graph(bool reverse = false) {
  RepoGraph g;
  g.repo = {0xABCDEF};
  std::vector<std::uint64_t> ids;
  // The product wraps modulo 2^64. The multiplier is odd, so the 40 ids stay distinct, but their
  // numeric order no longer follows i.
  for (std::uint64_t i = 1; i <= 40; ++i) ids.push_back(i * 0x9E3779B97F4A7C15ull);
  if (reverse) {
    std::reverse(ids.begin(), ids.end());
    g.symbols.modules_by_qname.rehash(501);
    g.properties.rehash(301);
  }
  // The sorted copy is the same for both values of reverse. Nodes, edges, the parent and the ids
  // picked by index below therefore agree in both graphs, and only the insertion order of the maps
  // filled from ids differs.
  std::vector<std::uint64_t> in_order = ids;
  std::sort(in_order.begin(), in_order.end());
  for (auto id : in_order) {  // nodes and edges keep their own (given) order
    Node n;
    n.id = {id};
    n.repo = g.repo;
    n.cells.push_back({ct::DOC, CellPayload::text("doc of " + std::to_string(id))});
    g.nodes.push_back(n);
    // id % 3 yields at most three file names for 40 edges, so the evidence cells share strings.
    const Evidence ev = Evidence::make("graph:calls").at("src/file_" + std::to_string(id % 3) + ".py", 4);
    g.edges.push_back(vesk_test::edge(id, in_order[0]).with_cell(ev.to_cell()));
  }
  NodeId parent{in_order[0]};
  for (auto id : ids) {
    NodeId n{id};
    g.nav.names[n] = "name_" + std::to_string(id % 1000);
    g.nav.qnames[n] = "pkg::mod::name_" + std::to_string(id);
    // The remainder plus one lies in 1 to 49, so no node gets kind 0.
    g.nav.kinds[n] = NodeKindId{static_cast<std::uint32_t>(id % 49 + 1)};
    // The parent is one of the ids too; without this check it would become its own parent.
    if (n != parent) g.nav.parents[n] = parent;
    g.nav.return_types[n] = "int";
    g.nav.method_sigs[n] = "(a: int)";
    g.symbols.modules_by_qname["mod." + std::to_string(id)] = n;
    g.symbols.home_modules[n] = parent;
    g.properties.insert(n);
  }
  // The children are listed as 3, 1, 2 on purpose: the list order is data and must survive, so an
  // encoder that sorted children would fail the round trip. The empty list on the next line must
  // likewise come back as an entry and not vanish.
  g.nav.children[parent] = {NodeId{in_order[3]}, NodeId{in_order[1]}, NodeId{in_order[2]}};
  g.nav.children[NodeId{in_order[5]}] = {};
  // The store does not keep field types. They are filled in, like the return types, method
  // signatures and home modules, so that the round trip can show them coming back empty.
  g.nav.field_types[parent]["x"] = "int";
  g.symbols.module_members[parent] = {{"b", NodeId{in_order[2]}}, {"a", NodeId{in_order[1]}}, {"ab", NodeId{in_order[3]}}};
  g.symbols.type_methods[NodeId{in_order[4]}] = {{"run", NodeId{in_order[5]}}};
  g.symbols.interface_methods[NodeId{in_order[6]}] = {{"call", NodeId{in_order[7]}}, {"close", NodeId{in_order[8]}}};
  g.symbols.import_bindings[NodeId{in_order[9]}] = {};  // an empty scope is kept
  // One call for each of the five qualifier forms, with names both within and beyond the 8 bytes a
  // string can hold inline, and the largest 32-bit line number at the end.
  g.calls = {{NodeId{in_order[1]}, cq::Bare{"f"}, 3},
             {NodeId{in_order[1]}, cq::SelfMethod{"method_name_long"}, 4},
             {NodeId{in_order[2]}, cq::SuperMethod{"init"}, 5},
             {NodeId{in_order[2]}, cq::Attribute{"os.path", "join"}, 6},
             {NodeId{in_order[3]}, cq::ComplexReceiver{"a().b[c]", "do_it"}, 0xFFFFFFFFu}};
  g.unresolved = {{NodeId{in_order[1]}, NodeId{in_order[0]}, cq::Attribute{"Base", "Type"},
                   vesk_core::edge_category::INHERITS_FROM, 9},
                  {NodeId{in_order[2]}, NodeId{in_order[0]}, cq::Bare{"SomeTypeName"}, vesk_core::edge_category::USES, 1}};
  return g;
}

// Opens the encoded bytes as a container and decodes them, reporting either failure with its
// message. With src left null, no CODE span can be filled in from source files. The graph is moved
// out of the local result and not copied.
std::pair<RepoGraph, SpanStats> round_trip(const RepoGraph& g, const EncodedGraph& enc, const CodeSource* src = nullptr) {
  auto m = MmapContainer::from_bytes(enc.bytes);
  EXPECT_TRUE(m) << m.error().message();
  auto d = decode_repo_graph_counted(*m, src);
  EXPECT_TRUE(d) << d.error().message();
  return std::move(*d);
}

}  // namespace

TEST(CodeShard, EncodeDecodeGivesBackWhatIsStored) {
  RepoGraph g = sample_graph();
  testing::internal::CaptureStderr();
  auto enc = encode_repo_graph_counted(g, nullptr);
  // The encoder logs to stderr, and the whole text is pinned. 0xABCDEF is 11259375 in decimal, and
  // the sample has one interface owner with the two methods call and close.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[gmap] code symbols: repo=11259375 iface_owners=1 iface_methods=2\n");
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_TRUE(enc->wrote_code);
  EXPECT_TRUE(enc->wrote_strings);
  // Each edge carries one evidence cell that can be interned, so the count equals the edge count
  // and none is kept as plain JSON.
  EXPECT_EQ(enc->evidence_interned, g.edges.size());
  EXPECT_EQ(enc->evidence_kept, 0u);

  auto [d, stats] = round_trip(g, *enc);
  EXPECT_EQ(d.repo, g.repo);
  EXPECT_EQ(d.nodes, g.nodes);
  EXPECT_EQ(d.edges, g.edges);  // EVIDENCE expanded back to the same JSON
  EXPECT_EQ(d.nav.names, g.nav.names);
  EXPECT_EQ(d.nav.qnames, g.nav.qnames);
  EXPECT_EQ(d.nav.kinds, g.nav.kinds);
  EXPECT_EQ(d.nav.parents, g.nav.parents);
  EXPECT_EQ(d.nav.children, g.nav.children);
  // Spells out the expected order of the children, so the check does not rest only on comparing
  // two maps.
  EXPECT_EQ(d.nav.children.at(NodeId{g.nodes[0].id}),
            (std::vector<NodeId>{g.nodes[3].id, g.nodes[1].id, g.nodes[2].id}));
  // Maps the store does not keep come back empty.
  EXPECT_TRUE(d.nav.field_types.empty());
  EXPECT_TRUE(d.nav.local_types.empty());
  EXPECT_TRUE(d.nav.facts.empty());
  EXPECT_TRUE(d.nav.return_types.empty());
  EXPECT_TRUE(d.nav.method_sigs.empty());
  EXPECT_EQ(d.symbols.modules_by_qname, g.symbols.modules_by_qname);
  EXPECT_EQ(d.symbols.module_members, g.symbols.module_members);
  EXPECT_EQ(d.symbols.type_methods, g.symbols.type_methods);
  EXPECT_EQ(d.symbols.interface_methods, g.symbols.interface_methods);
  EXPECT_EQ(d.symbols.import_bindings, g.symbols.import_bindings);
  EXPECT_TRUE(d.symbols.home_modules.empty());
  EXPECT_EQ(d.calls, g.calls);
  EXPECT_EQ(d.unresolved, g.unresolved);
  EXPECT_EQ(d.properties, g.properties);
  EXPECT_EQ(stats, SpanStats{});

  // A decoded graph holds no compacted cell and encodes again to the same bytes.
  auto again = encode_repo_graph_counted(d, nullptr);
  ASSERT_TRUE(again);
  // The maps dropped by the first trip are empty in d, yet the bytes agree, which also shows that
  // those maps have no influence on the file.
  EXPECT_EQ(again->bytes, enc->bytes);
}

TEST(CodeShard, MapOrderDoesNotChangeTheBytes) {
  RepoGraph a = sample_graph(false), b = sample_graph(true);
  ASSERT_NE(a.nav.names.begin()->first, b.nav.names.begin()->first);  // the orders really differ
  EXPECT_EQ(encode_repo_graph_counted(a, nullptr)->bytes, encode_repo_graph_counted(b, nullptr)->bytes);
  // The sections are already equal before archiving, so the order is settled in from_repo_graph
  // and does not depend on the archive step.
  EXPECT_EQ(CodeSection::from_repo_graph(a), CodeSection::from_repo_graph(b));
}

TEST(CodeShard, EmptyMapsGiveNoCodeSectionAndKeptCellsNoStrings) {
  RepoGraph g;
  g.repo = {5};
  Node n;
  n.id = {1};
  g.nodes.push_back(n);
  // Kinds are stored in the core of the container, not in the code section, so this entry survives
  // although no section is written.
  g.nav.kinds[NodeId{1}] = nk::FUNCTION;
  g.nav.return_types[NodeId{1}] = "int";  // not stored
  Edge e;
  e.from = {1};
  e.to = {1};
  // This evidence is kept as the JSON it is instead of being interned. It needs no string table,
  // which is why the strings section is missing as well.
  e.cells.push_back({ct::EVIDENCE, CellPayload::json(R"({"basis":"none","emitter":"x"})")});
  g.edges.push_back(e);
  auto enc = encode_repo_graph_counted(g, nullptr);
  ASSERT_TRUE(enc);
  EXPECT_FALSE(enc->wrote_code);
  EXPECT_FALSE(enc->wrote_strings);
  EXPECT_EQ(enc->evidence_kept, 1u);
  auto m = MmapContainer::from_bytes(enc->bytes);
  EXPECT_TRUE(m->sections().empty());
  auto [d, stats] = round_trip(g, *enc);
  EXPECT_EQ(d.nav.kinds, g.nav.kinds);
  EXPECT_TRUE(d.nav.names.empty());
  EXPECT_TRUE(d.nav.return_types.empty());
  EXPECT_EQ(d.edges, g.edges);
  EXPECT_TRUE(d.calls.empty());
  EXPECT_TRUE(d.properties.empty());
}

// The entries of a map in its own iteration order.
template <class Map>
std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> in_order(const Map& m) {
  // Comparing hash maps with == ignores iteration order. Copied into vectors, two maps are equal
  // only if they also iterate alike.
  return {m.begin(), m.end()};
}

TEST(CodeShard, RestoringIntoAGraphMatchesTheOwnedSectionRowForRow) {
  // Sections as the writer makes them, and as a hand-made file may hold them:
  // a node, a name or a scope given twice. Restored straight into a graph,
  // every map holds what the owned section's own restoring gives, down to the
  // order the hash maps iterate in.
  CodeSection twice = CodeSection::from_repo_graph(sample_graph());
  // The names come from a map with one entry per node, so a and b are different nodes and each
  // already has a row in the section.
  const NodeId a = twice.nav.names[0].first, b = twice.nav.names[1].first;
  twice.nav.names.push_back({a, "renamed"});
  // This duplicate goes in front of the existing row, while the repeated name above goes behind
  // it. Both positions are covered, whichever row the restoring lets win.
  twice.nav.qnames.insert(twice.nav.qnames.begin(), {b, "pkg::first"});
  twice.nav.parents.push_back({a, b});
  twice.nav.children.push_back({a, {b, b}});
  twice.nav.children.push_back({a, {b}});
  twice.symbols.names.push_back({"mod.again", a});
  twice.symbols.names.push_back({"mod.again", b});
  // Covers all four scoped tables: module members, type methods, interface methods and import
  // bindings.
  for (auto& scoped : twice.symbols.scoped) {
    // The name x appears twice inside one scope with different targets, so duplicates are tested
    // within a scope as well as between scopes.
    scoped.push_back({a, {{"x", a}, {"y", b}, {"x", b}}});
    scoped.push_back({b, {{"only", a}}});
    scoped.push_back({a, {{"z", b}}});  // the scope met again starts afresh
  }
  twice.properties.push_back(a);
  const std::vector<CodeSection> cases = {CodeSection::from_repo_graph(sample_graph()),
                                          CodeSection::from_repo_graph(sample_graph(true)), twice, CodeSection{}};
  // Kinds are handed in separately because the section does not hold them. Node 7 appears twice
  // with different kinds, to compare how both routes treat a repeated node.
  const std::vector<NodeKindPair> kinds = {{NodeId{7}, nk::FUNCTION}, {NodeId{3}, nk::CLASS}, {NodeId{7}, nk::METHOD}};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto bytes = archive_code_section(cases[c]);
    ASSERT_TRUE(bytes) << c;
    auto view = CodeSectionView::validate(*bytes);
    ASSERT_TRUE(view) << c;
    // The slower route through owned copies serves as the reference for restore_into below.
    const CodeSection owned = view->to_owned();
    const auto nav = owned.nav.to_owned(kinds);
    const auto table = owned.symbols.to_owned_table();
    RepoGraph g;
    view->restore_into(g, kinds);
    EXPECT_EQ(in_order(g.nav.names), in_order(nav.names)) << c;
    EXPECT_EQ(in_order(g.nav.qnames), in_order(nav.qnames)) << c;
    EXPECT_EQ(in_order(g.nav.kinds), in_order(nav.kinds)) << c;
    EXPECT_EQ(in_order(g.nav.parents), in_order(nav.parents)) << c;
    EXPECT_EQ(in_order(g.nav.children), in_order(nav.children)) << c;
    EXPECT_EQ(in_order(g.symbols.modules_by_qname), in_order(table.modules_by_qname)) << c;
    // Pairs of pointers to the expected and the restored map let one loop compare the four scoped
    // tables, which live in separate fields.
    const std::pair<decltype(&table.module_members), decltype(&g.symbols.module_members)> scoped[] = {
        {&table.module_members, &g.symbols.module_members}, {&table.type_methods, &g.symbols.type_methods},
        {&table.interface_methods, &g.symbols.interface_methods}, {&table.import_bindings, &g.symbols.import_bindings}};
    for (const auto& [want, got] : scoped) {
      // The sizes must agree before the walk: w advances in step with it and is checked against no
      // end of its own.
      ASSERT_EQ(got->size(), want->size()) << c;
      auto w = want->begin();
      for (auto it = got->begin(); it != got->end(); ++it, ++w) {
        EXPECT_EQ(it->first, w->first) << c;
        EXPECT_EQ(in_order(it->second), in_order(w->second)) << c;
      }
    }
    EXPECT_EQ(g.calls, owned.calls) << c;
    EXPECT_EQ(g.unresolved, owned.unresolved) << c;
    // The reference set is built by one range insert in the section's row order. Iteration order
    // depends on insertion order and bucket growth, so a restore that filled its set differently
    // could fail here with the same members.
    std::unordered_set<NodeId> properties;
    properties.insert(owned.properties.begin(), owned.properties.end());
    EXPECT_EQ(std::vector<NodeId>(g.properties.begin(), g.properties.end()),
              std::vector<NodeId>(properties.begin(), properties.end())) << c;
  }
}

TEST(CodeShard, SectionThatFailsValidationIsCorrupt) {
  RepoGraph g = sample_graph();
  // Captured only to keep the encoder's log line out of the test output; the text is dropped.
  testing::internal::CaptureStderr();
  auto enc = encode_repo_graph_counted(g, nullptr);
  testing::internal::GetCapturedStderr();
  for (std::string name : {"code", "strings"}) {
    // A new copy for each round, so only the section under test is damaged.
    ByteBuf bytes = enc->bytes;
    auto m = MmapContainer::from_bytes(bytes);
    ByteRange r;
    for (const auto& [n, range] : m->sections())
      if (n == name) r = range;
    // The root lies at the end of a section, and each of its vectors is a 4-byte offset followed
    // by a 4-byte little-endian count. Hence end - 4 is the low byte of the last count. In the
    // code section that counts the 40 properties: 0x28 becomes 0xA8, which claims 168 entries.
    bytes[r.end - 4] ^= 0x80;  // the count of the root's last vector
    auto m2 = MmapContainer::from_bytes(bytes);
    ASSERT_TRUE(m2) << "sections are validated only when asked for";
    auto d = decode_repo_graph_counted(*m2, nullptr);
    ASSERT_FALSE(d) << name;
    // The message must name the damaged section, so the expected text is built from the loop's
    // name.
    EXPECT_EQ(d.error().message(), "corrupt .gmap: section '" + name +
                                       "': archive does not validate (same format version, different layout: a dev "
                                       "build from another commit, or a damaged file) - rebuild the graph");
  }
}

TEST(CodeShard, CompactedCellsAreRefused) {
  RepoGraph g;
  Edge e;
  // A DOC cell may start with the byte 0x01. It stands before the evidence cell, so the error
  // naming EVIDENCE shows that the tag matters only together with the cell type.
  e.cells.push_back({ct::DOC, CellPayload::bytes("\x01")});
  e.cells.push_back({ct::EVIDENCE, CellPayload::bytes(std::string("\x01\x00\x00\x00\x00\x00", 6))});
  // An empty edge comes first so that the reported index is 1 and not a default 0.
  g.edges = {Edge{}, e};
  auto r = encode_repo_graph_counted(g, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid cell write: edge 1 carries an EVIDENCE cell in the store's interned Bytes form (tag 0x01); "
            "EVIDENCE is JSON in memory (code-domain evidence), and read_to_owned's raw form is only written back "
            "through its own file");
  // The graph handed in is at fault, not a stored file, so rebuilding would not help.
  EXPECT_FALSE(r.error().needs_rebuild());

  RepoGraph h;
  Node n;
  n.cells.push_back({ct::CODE, CellPayload::bytes("\x02\x00")});
  h.nodes = {n};
  auto r2 = encode_repo_graph_counted(h, nullptr);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(),
            "invalid cell write: node 0 carries a CODE cell in the store's span Bytes form (tag 0x02); CODE is text (or "
            "code_span JSON) in memory, and read_to_owned's raw form is only written back through its own file");
  // Other Bytes payloads are stored as they are.
  RepoGraph ok;
  Node m;
  // This is a CODE cell as well, but its first byte is 0x07 and not the span tag 0x02, so it is
  // accepted and comes back unchanged.
  m.cells.push_back({ct::CODE, CellPayload::bytes("\x07raw")});
  ok.nodes = {m};
  auto enc = encode_repo_graph_counted(ok, nullptr);
  ASSERT_TRUE(enc);
  EXPECT_EQ(round_trip(ok, *enc).first.nodes, ok.nodes);
}

TEST(CodeShard, RecordSizes) {
  CodeSection one_call;
  one_call.calls = {{NodeId{1}, cq::Bare{"f"}, 2}};
  // 32-byte record at 0, empty property array at 32, root (96 B) at 32.
  EXPECT_EQ(archive_code_section(one_call)->size(), 32u + 96u);
  CodeSection one_ref;
  one_ref.unresolved = {{NodeId{1}, NodeId{2}, cq::Bare{"T"}, vesk_core::edge_category::USES, 7}};
  ByteBuf b = *archive_code_section(one_ref);
  // The fields take 8 + 8 + 20 + 4 + 4 = 44 bytes, and four zero bytes bring the record to 48, a
  // multiple of 8, so that the next record's ids stay aligned. The 96 bytes of the root are twelve
  // vectors of 8.
  ASSERT_EQ(b.size(), 48u + 96u);
  EXPECT_EQ(hex({b.data(), 48}),
            "0100000000000000"          // from
            "0200000000000000"          // from_module
            "00000000" "54ffffffffffffff" "0000000000000000"  // qualifier: Bare, "T", unused
            "05000000"                  // category USES
            "07000000"                  // line
            "00000000");                // zero
}

TEST(CodeShard, CodeSectionGoldenBytes) {
  // The layout is ours; this pins it so a change is a conscious one.
  CodeSection s;
  s.nav.names = {{NodeId{1}, "f"}};
  // These 11 bytes exceed the inline limit of 8, so the text is stored apart. The field then holds
  // the length with 0x80 set (0x0b becomes 0x8b) and a signed offset. Shorter strings sit in the
  // field itself, filled up with 0xFF.
  s.nav.qnames = {{NodeId{1}, "pkg::mod::f"}};
  s.nav.parents = {{NodeId{1}, NodeId{2}}};
  s.nav.children = {{NodeId{2}, {NodeId{1}}}};
  s.symbols.names = {{"pkg.mod", NodeId{2}}};
  // Only the first of the four scoped tables gets a row; the other three show how empty vectors
  // are written.
  s.symbols.scoped[0] = {{NodeId{2}, {{"f", NodeId{1}}}}};
  s.calls = {{NodeId{1}, cq::Attribute{"os", "join"}, 3}};
  s.properties = {NodeId{1}};
  ByteBuf b = *archive_code_section(s);
  // Offsets count from their own field, not from the root. For example, the second root vector is
  // at 184 and holds 0xFFFFFF68, which is -152, so its elements start at 32, where the qnames
  // array is.
  EXPECT_EQ(hex(b),
            // names: array at 0
            "0100000000000000" "66ffffffffffffff"
            // qnames: "pkg::mod::f" at 16, pad to 32, array at 32; the string field at 40 points -24
            "706b673a3a6d6f643a3a66" "0000000000" "0100000000000000" "8b000000e8ffffff"
            // parents at 48
            "0100000000000000" "0200000000000000"
            // children: inner [1] at 64, outer at 72 (field at 80 points -16)
            "0100000000000000" "0200000000000000" "f0ffffff01000000"
            // name table at 88
            "706b672e6d6f64ff" "0200000000000000"
            // scoped table one: entries at 104, outer at 120 (field at 128 points -24)
            "66ffffffffffffff" "0100000000000000" "0200000000000000" "e8ffffff01000000"
            // call site at 136: from, Attribute tag 3, "os", "join", line 3
            "0100000000000000" "03000000" "6f73ffffffffffff" "6a6f696effffffff" "03000000"
            // properties at 168
            "0100000000000000"
            // root at 176: twelve vectors, each offset relative to its own field; empty ones
            // point where their elements would have started
            "50ffffff01000000" "68ffffff01000000" "70ffffff01000000" "80ffffff01000000"
            "88ffffff01000000" "a0ffffff01000000" "a8ffffff00000000" "a0ffffff00000000"
            "98ffffff00000000" "90ffffff01000000" "a8ffffff00000000" "a0ffffff01000000");
  auto v = CodeSectionView::validate(b);
  ASSERT_TRUE(v);
  // Reading the pinned bytes back ties the reader to the same layout as the writer.
  EXPECT_EQ(v->to_owned(), s);
}

namespace {

// One node, one edge, one node kind and one section: small enough to pin byte by byte.
Container golden_core() {
  Container c;
  c.header.graph_type = "code";
  c.header.node_kind_registry = {{3, "FUNCTION"}};
  // Eight different bytes make the byte order visible: the golden text shows them from 88 down to
  // 11.
  c.repo = {0x1122334455667788};
  Node n;
  n.id = {1};
  n.repo = c.repo;
  n.confidence = vesk_core::Confidence::Medium;
  n.cells = {{ct::CODE, CellPayload::text("x")}};
  c.nodes = {n};
  Edge e;
  e.from = {1};
  e.to = {2};
  e.category = vesk_core::edge_category::CALLS;
  // The length is passed explicitly because the payload starts with a zero byte, which would end a
  // C string at once.
  e.cells = {{ct::DOC, CellPayload::bytes(std::string("\x00\x01", 2))}};
  c.edges = {e};
  c.node_kinds = {{NodeId{1}, nk::FUNCTION}};
  // A name, an offset and a length. Only the core is archived here, so no section bytes need to
  // exist at that range.
  c.sections = {{"code", 32, 16}};
  return c;
}

}  // namespace

TEST(CodeShard, CoreGoldenBytes) {
  Container c = golden_core();
  ByteBuf b = *archive_container(c);
  // Arrays are written before the records that point to them and the root comes last, so the
  // offsets are negative. Zero bytes fill the gap wherever the next record must start at a
  // multiple of 8, as from 28 to 32 before the node.
  EXPECT_EQ(hex(b),
            // node_kind registry at 0: id 3, "FUNCTION" inline (exactly 8 bytes)
            "03000000" "46554e4354494f4e"
            // node cells at 12: CODE, tag Text, "x"
            "01000000" "00000000" "78ffffffffffffff"
            // pad to 32; node at 32: id, repo, Medium, cells (field at 52 points -40)
            "00000000" "0100000000000000" "8877665544332211" "01000000" "d8ffffff01000000" "00000000"
            // edge cell bytes at 64; cells at 68: DOC, tag Bytes, vector of 2 (field at 76 points -12)
            "0001" "0000" "02000000" "02000000" "f4ffffff02000000"
            // pad to 88; edge at 88: from, to, CALLS, Strong, cells (field at 112 points -44)
            "00000000" "0100000000000000" "0200000000000000" "04000000" "00000000" "d4ffffff01000000"
            // node kinds at 120
            "0100000000000000" "03000000" "00000000"
            // sections at 136: "code" at 32+16
            "636f6465ffffffff" "2000000000000000" "1000000000000000"
            // root at 160: "GMAP", 3, "code", three registries (two empty at 0), repo, nodes,
            // edges, node kinds, sections
            "474d4150" "03000000" "636f6465ffffffff" "50ffffff00000000" "48ffffff00000000" "40ffffff01000000"
            "8877665544332211" "50ffffff01000000" "80ffffff01000000" "98ffffff01000000" "a0ffffff01000000");
  auto v = ArchivedContainer::validate(b);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->to_owned(), c);
}

TEST(CodeShard, TagsAndPaddingAreValidatedBeforeAnyRead) {
  // Byte positions as pinned by the two golden tests.
  ByteBuf core = *archive_container(golden_core());
  CodeSection one_call;
  one_call.calls = {{NodeId{1}, cq::Bare{"f"}, 2}};
  ByteBuf code = *archive_code_section(one_call);
  // One changed byte: which archive it is in, its position, its new value, and whether the result
  // must still validate.
  struct Case {
    const char* name;
    bool in_core;
    std::size_t at;
    std::uint8_t value;
    bool valid;
  };
  // Positions follow from the record starts. The node is at 32 and its confidence comes after two
  // 8-byte ids, at 48; the edge at 88 has its confidence at 88 + 8 + 8 + 4 = 108. In a call record
  // the qualifier tag follows the 8-byte caller at 8, with padding from 9. The two valid rows show
  // that changing a byte to another legal tag is accepted, so the rejections come from the values.
  const Case cases[] = {
      {"node confidence weak", true, 48, 2, true},
      {"node confidence out of range", true, 48, 3, false},
      {"node padding", true, 49, 1, false},
      {"node cell payload tag out of range", true, 16, 3, false},
      {"node cell padding", true, 17, 1, false},
      {"edge cell payload tag out of range", true, 72, 0xFF, false},
      {"edge confidence out of range", true, 108, 7, false},
      {"node kind padding", true, 132, 1, false},
      {"qualifier SelfMethod", false, 8, 1, true},
      {"qualifier tag out of range", false, 8, 5, false},
      {"qualifier padding", false, 9, 1, false},
  };
  for (const auto& c : cases) {
    // Works on a copy, so changes do not add up from case to case.
    ByteBuf b = c.in_core ? core : code;
    b[c.at] = c.value;
    bool ok = c.in_core ? ArchivedContainer::validate(b).has_value() : CodeSectionView::validate(b).has_value();
    EXPECT_EQ(ok, c.valid) << c.name;
  }
}

TEST(CrossStack, EdgesInCoreWithOnlyStrings) {
  std::vector<Edge> edges;
  for (std::uint64_t i = 0; i < 5; ++i) {
    // The from ids fall from 10 to 6 while the to ids rise, so an encoder that sorted edges by
    // their source would fail the comparison below.
    edges.push_back(vesk_test::edge(10 - i, 100 + i, vesk_core::edge_category::HTTP_CALLS)
                        .with_cell(Evidence::make("resolver:http").to_cell()));
  }
  auto enc = encode_cross_edges(edges);
  ASSERT_TRUE(enc);
  EXPECT_TRUE(enc->wrote_strings);
  EXPECT_FALSE(enc->wrote_code);
  EXPECT_EQ(enc->evidence_interned, 5u);
  auto m = MmapContainer::from_bytes(enc->bytes);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->sections().size(), 1u);
  EXPECT_EQ(m->sections()[0].first, "strings");
  auto core = m->archived();
  EXPECT_EQ(core->node_count(), 0u);
  EXPECT_EQ(core->edge_count(), 5u);
  // Cross-stack files belong to no single repository; their repo id is derived from this fixed
  // name, and the file without interned strings below must carry it too.
  EXPECT_EQ(core->repo(), vesk_core::RepoId::from_canonical("cross_stack"));
  auto back = decode_cross_edges(*m);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, edges);

  // No edges: no sections; kept cells only: no strings either.
  auto none = encode_cross_edges({});
  EXPECT_TRUE(MmapContainer::from_bytes(none->bytes)->sections().empty());
  EXPECT_TRUE(decode_cross_edges(*MmapContainer::from_bytes(none->bytes))->empty());
  std::vector<Edge> kept = {edges[0]};
  // Text that is not JSON cannot be interned as evidence, so the cell is kept as it is and no
  // string table is needed.
  kept[0].cells[0].payload = CellPayload::text("not json");
  auto k = encode_cross_edges(kept);
  EXPECT_FALSE(k->wrote_strings);
  EXPECT_EQ(*decode_cross_edges(*MmapContainer::from_bytes(k->bytes)), kept);
  EXPECT_EQ(MmapContainer::from_bytes(k->bytes)->archived()->repo(), core->repo());

  std::vector<Edge> bad = {edges[0]};
  // The same stored form that the repo graph encoder refuses; this encoder must refuse it as well
  // instead of writing it through.
  bad[0].cells[0].payload = CellPayload::bytes(std::string("\x01\x00\x00\x00\x00\x00", 6));
  auto refused = encode_cross_edges(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<store_error::InvalidCellWrite>());
}
