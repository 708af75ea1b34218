/*
 * Checks how CODE text is swapped for a reference into a source file on writing and restored on
 * reading. The encoder takes file and line from a node's POSITION cell, looks for the text there
 * through FsCodeSource and, if it is found, stores a compact span instead of the text. The decoder
 * reads that range again and puts the text back only if it still matches the span; otherwise the
 * cell becomes span JSON. Further tests cover the line search in SourceFile, which paths the
 * source may read, and spans written by hand to reach cases the encoder would not produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "test_util.h"
#include "vesk/code_domain/code_span.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"

using namespace vesk_store;
using namespace vesk_store::code_section;
using namespace vesk_store::testing_util;
using vesk_code_domain::CodeSpan;
using vesk_core::CellPayload;
using vesk_core::Node;
using vesk_graph::types::RepoGraph;
namespace ct = vesk_core::cell_type;

namespace {

// One id shared by the nodes, the graphs and the source. Files are looked up by repository, so a
// differing id would leave every cell inline.
const vesk_core::RepoId kRepo{77};

// The order of the cells matters to the tests, which reach POSITION as cells[1] and CODE as
// cells[2].
Node code_node(std::uint64_t id, std::string position_json, std::string code) {
  Node n;
  n.id = {id};
  n.repo = kRepo;
  n.cells.push_back({ct::DOC, CellPayload::text("doc")});
  n.cells.push_back({ct::POSITION, CellPayload::json(std::move(position_json))});
  n.cells.push_back({ct::CODE, CellPayload::text(std::move(code))});
  return n;
}

RepoGraph graph_of(std::vector<Node> nodes) {
  RepoGraph g;
  g.repo = kRepo;
  g.nodes = std::move(nodes);
  return g;
}

const std::string kSource = "import os\n\nclass A:\n    def f(self):\n        return 1\n";
// The first line has no indentation but the second keeps its 8 spaces, so the text matches the
// file only from the "def" onwards.
const std::string kBody = "def f(self):\n        return 1";

}  // namespace

TEST(CodeSpans, SpannedRehydratedThenUnresolvedAfterAnEdit) {
  TempDir repo;
  write_file(repo.path / "src" / "a.py", kSource);
  FsCodeSource source({{kRepo, repo.path}});
  RepoGraph g = graph_of({code_node(1, R"({"file":"src/a.py","start_line":3,"end_line":4})", kBody)});

  auto enc = encode_repo_graph_counted(g, &source);
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_EQ(enc->spans.spanned, 1u);
  EXPECT_EQ(enc->spans.inlined, 0u);
  EXPECT_TRUE(enc->wrote_strings);
  auto m = MmapContainer::from_bytes(enc->bytes);
  // Reads the cell as stored, without the decoding that would turn it back into text.
  auto stored = m->archived()->to_owned()->nodes[0].cells[2];
  ASSERT_EQ(stored.payload.kind, vesk_core::PayloadKind::Bytes);
  EXPECT_EQ(stored.payload.data[0], '\x02');
  // Savings are the text size minus the size of the stored payload, and the result is signed
  // because a span can be longer than its text.
  EXPECT_EQ(enc->spans.saved, static_cast<std::int64_t>(kBody.size() - stored.payload.data.size()));

  auto d = decode_repo_graph_counted(*m, &source);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->first.nodes, g.nodes);
  EXPECT_EQ(d->second.rehydrated, 1u);
  EXPECT_EQ(d->second.unresolved, 0u);

  // A line inserted above the function: the bytes at the old range no longer hash the same.
  write_file(repo.path / "src" / "a.py", "# header\n" + kSource);
  auto d2 = decode_repo_graph_counted(*m, &source);
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->second.unresolved, 1u);
  EXPECT_EQ(d2->second.rehydrated, 0u);
  std::uint64_t start = kSource.find(kBody);
  // The expected span is computed from the text as it was before the edit: an unresolved span
  // keeps the stored range and hash and takes nothing from the new file contents.
  CodeSpan want = CodeSpan::of("src/a.py", start, kBody);
  const auto& cell = d2->first.nodes[0].cells[2];
  EXPECT_EQ(cell.payload, want.to_payload());
  EXPECT_TRUE(cell.payload.data.starts_with(R"({"code_span":{"file":"src/a.py","start":)"));
  // The unresolved span is ordinary JSON in memory and writes again.
  EXPECT_TRUE(encode_repo_graph_counted(d2->first, &source));

  // Without a source on reading every span stays unresolved.
  auto d3 = decode_repo_graph_counted(*m, nullptr);
  EXPECT_EQ(d3->second.unresolved, 1u);
}

TEST(CodeSpans, CellsThatStayInline) {
  TempDir root;
  write_file(root.path / "repo" / "a.py", kSource);
  write_file(root.path / "outside.py", kSource);
  // The link sits inside the repository but leads to its parent, so link/outside.py looks like an
  // inner path and ends up outside.
  std::filesystem::create_directory_symlink(root.path, root.path / "repo" / "link");
  FsCodeSource source({{kRepo, root.path / "repo"}});
  auto abs = (root.path / "outside.py").string();
  // Each node breaks one condition for a span: an empty, absolute or missing file, a path that
  // leaves the root, a wrong or negative line, or a text that does not occur. The outside file has
  // the same contents as a.py, so a path check that let it through would find the text and create
  // a span.
  std::vector<Node> nodes = {
      code_node(1, R"({"file":"","start_line":3})", kBody),
      code_node(2, R"({"file":")" + abs + R"(","start_line":3})", kBody),
      code_node(3, R"({"file":"../outside.py","start_line":3})", kBody),
      code_node(4, R"({"file":"sub/../../outside.py","start_line":3})", kBody),
      code_node(5, R"({"file":"link/outside.py","start_line":3})", kBody),
      code_node(6, R"({"file":"a.py","start_line":2})", kBody),    // text starts on a later line
      code_node(7, R"({"file":"a.py","start_line":3})", "def g():"),  // not there
      code_node(8, R"({"file":"missing.py","start_line":3})", kBody),
      code_node(9, R"({"file":"a.py","start_line":-1})", kBody),
      code_node(10, R"({"file":"a.py","start_line":3.0})", kBody),
  };
  nodes[9].cells[1].payload = CellPayload::bytes(R"({"file":"a.py","start_line":3})");  // Bytes never qualify
  RepoGraph g = graph_of(nodes);
  auto enc = encode_repo_graph_counted(g, &source);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->spans.spanned, 0u);
  EXPECT_EQ(enc->spans.inlined, nodes.size());
  EXPECT_FALSE(enc->wrote_strings);
  auto m = MmapContainer::from_bytes(enc->bytes);
  // The stored cells equal the input ones, so a rejected cell is written in full and not altered.
  EXPECT_EQ(m->archived()->to_owned()->nodes, g.nodes);

  // The last path has a zero byte in the middle. Cut off there it would name a.py, which exists,
  // so the whole string has to be refused.
  for (std::string p : {abs, std::string("../outside.py"), std::string("sub/../../outside.py"),
                        std::string("link/outside.py"), std::string(""), std::string("a.py\0x", 6)})
    EXPECT_FALSE(source.read(kRepo, p)) << p;
  EXPECT_TRUE(source.read(kRepo, "./a.py"));
  // The file exists, but no root is registered for this repository.
  EXPECT_FALSE(source.read(vesk_core::RepoId{1}, "a.py"));
}

TEST(CodeSpans, NoSourceSpansNothingAndShortTextsStillSpan) {
  RepoGraph g = graph_of({code_node(1, R"({"file":"a.py","start_line":0})", "x"), code_node(2, "{}", "y")});
  auto none = encode_repo_graph_counted(g, nullptr);
  // Without a source both CODE cells stay inline, which gives the 2; the other counters stay at
  // zero.
  EXPECT_EQ(none->spans, (SpanStats{0, 2, 0, 0, 0}));

  TempDir repo;
  write_file(repo.path / "a.py", "x = 1\n");
  FsCodeSource source({{kRepo, repo.path}});
  auto enc = encode_repo_graph_counted(g, &source);
  EXPECT_EQ(enc->spans.spanned, 1u);
  EXPECT_EQ(enc->spans.inlined, 1u);
  // A one-byte text is replaced by a longer payload, so the saving is negative: size does not
  // decide whether a span is used.
  EXPECT_LT(enc->spans.saved, 0);
}

TEST(CodeSpans, FindOnLine) {
  SourceFile f("ab ab\n  abc\nab");
  EXPECT_EQ(f.find_on_line(0, "ab"), 0u);      // first occurrence on the line
  EXPECT_EQ(f.find_on_line(1, "abc"), 8u);     // after indentation
  EXPECT_EQ(f.find_on_line(1, "c\nab"), 10u);  // may run past the line's end
  EXPECT_EQ(f.find_on_line(2, "ab"), 12u);
  EXPECT_FALSE(f.find_on_line(0, "abc"));      // only on a later line
  EXPECT_FALSE(f.find_on_line(3, "ab"));
  EXPECT_FALSE(f.find_on_line(0, ""));
  SourceFile g("x\n");
  EXPECT_FALSE(g.find_on_line(1, "x"));        // the empty last line
  EXPECT_FALSE(g.find_on_line(2, "x"));
}

// Many nodes on one long line (a minified bundle, a one-line module of many
// blocks): each is found with bounded work, not by scanning from the line's start.
TEST(CodeSpans, FindOnOneLongLineIsBoundedPerNode) {
  constexpr int kBlocks = 20000;
  std::string line;
  std::vector<std::pair<std::string, std::uint64_t>> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    // The running number makes every block unique on the line, so each one has exactly one right
    // offset, recorded before the block is appended.
    std::string b = "variable \"v" + std::to_string(i) + "\" { default = " + std::to_string(i % 7) + " } ";
    blocks.emplace_back(b, line.size());
    line += b;
  }
  SourceFile f(line + "\nvariable \"late\" {}\n");
  for (const auto& [text, at] : blocks) ASSERT_EQ(f.find_on_line(0, text), at) << text;
  // Out of order, repeated, and texts whose first 8 bytes are common.
  EXPECT_EQ(f.find_on_line(0, blocks[5].first), blocks[5].second);
  // Far from the previous match, past the probes: kept inline, never misplaced.
  if (auto far = f.find_on_line(0, blocks[19999].first)) EXPECT_EQ(*far, blocks[19999].second);
  EXPECT_EQ(f.find_on_line(0, line), 0u);
  // The limit is 20000 * 8 = 160000 probes. Starting from the first block each time would pass
  // about half of all blocks per search, some 200 million in total.
  EXPECT_LT(f.probes(), std::uint64_t{kBlocks} * 8) << f.probes();
  EXPECT_FALSE(f.find_on_line(0, "variable \"late\""));  // only on a later line
  EXPECT_EQ(f.find_on_line(1, "variable \"late\""), line.size() + 1);
}

TEST(CodeSpans, UndecodableSpanIsCorrupt) {
  Container c;
  c.header = Header::for_code();
  Node n;
  n.id = {99};
  // The byte 0x02 marks a span, and the 5 after it is the file index. The table below has a single
  // entry, so the index points outside it.
  n.cells = {{ct::CODE, CellPayload::bytes(std::string("\x02\x05\x00\x00", 4))}};
  c.nodes = {n};
  ByteBuf strings = *archive_string_table(StringTable{{"a.py"}});
  // The file is put together by hand because the graph encoder refuses CODE cells that are already
  // in span form.
  ByteBuf file = *encode_file(c, {{"strings", strings}});
  auto m = MmapContainer::from_bytes(file);
  // No source is given, so the index is checked even when no text could be restored.
  auto d = decode_repo_graph_counted(*m, nullptr);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(),
            "corrupt .gmap: CODE span of node 0 (99): file index 5 outside the 1-entry strings table - rebuild the graph");
}

TEST(CodeSpans, SourceReadsFollowLinksOnlyInsideTheRoot) {
  TempDir root;
  const auto repo = root.path / "repo";
  write_file(repo / "src" / "a.py", "a");
  write_file(repo / "src" / "deep" / "b.py", "b");
  write_file(root.path / "outside.py", "secret");
  namespace fs = std::filesystem;
  fs::create_symlink(repo / "src" / "a.py", repo / "file_in");
  fs::create_symlink("src", repo / "dir_in");
  fs::create_symlink("../../repo/src/deep", repo / "src" / "climb_in");  // climbs out, then back in
  fs::create_symlink(root.path / "outside.py", repo / "file_out");
  fs::create_symlink(root.path, repo / "dir_out");
  fs::create_symlink("../outside.py", repo / "rel_out");
  fs::create_symlink(repo, root.path / "repo_link");

  struct Case {
    std::string path;
    std::optional<std::string> bytes;
  };
  // The refused paths include a directory and a file name with a trailing slash, neither of which
  // names a readable file.
  const Case cases[] = {
      {"src/a.py", "a"},
      {"./src//deep/b.py", "b"},
      {"file_in", "a"},
      {"dir_in/deep/b.py", "b"},
      {"src/climb_in/b.py", "b"},
      {"file_out", std::nullopt},
      {"dir_out/outside.py", std::nullopt},
      {"rel_out", std::nullopt},
      {"../outside.py", std::nullopt},
      {"src/../../outside.py", std::nullopt},
      {(root.path / "outside.py").string(), std::nullopt},
      {"src/missing.py", std::nullopt},
      {"missing/a.py", std::nullopt},
      {"src", std::nullopt},
      {"src/a.py/", std::nullopt},
  };
  // The same answers whether the root is given directly or through a link to it.
  for (const auto& given : {repo, root.path / "repo_link"}) {
    FsCodeSource source({{kRepo, given}});
    // Roots are kept in canonical form, so a link to the repository and the repository itself give
    // the same root to compare paths with.
    EXPECT_EQ(source.roots().at(kRepo), fs::canonical(repo));
    for (const auto& c : cases) EXPECT_EQ(source.read(kRepo, c.path), c.bytes) << given << " " << c.path;
  }
  // A repeated repository keeps its later root; a root that does not exist is left out.
  write_file(root.path / "other" / "src" / "a.py", "other");
  FsCodeSource twice({{kRepo, repo}, {kRepo, root.path / "other"}, {vesk_core::RepoId{5}, root.path / "nope"}});
  EXPECT_EQ(twice.read(kRepo, "src/a.py"), std::optional<std::string>("other"));
  // Only one root remains: the repeated repository counts once and the missing directory is left
  // out.
  EXPECT_EQ(twice.roots().size(), 1u);
}

TEST(CodeSpans, RehydratedExactlyWhenTheSliceIsValidText) {
  TempDir repo;
  // In utf8.txt "é" takes bytes 0 and 1 and "ü" bytes 6 and 7, with 9 bytes in all. The ranges
  // below start or end inside these characters to test where a slice stops being valid text.
  const std::map<std::string, std::string> files = {
      {"ascii.txt", "abc def\n"},
      {"utf8.txt", "\xC3\xA9=1; \xC3\xBC\n"},    // é=1; ü
      {"bad.txt", "ok \xFF then\n"},              // not UTF-8 as a whole
  };
  for (const auto& [name, bytes] : files) write_file(repo.path / name, bytes);
  struct Case {
    std::string file;
    std::uint64_t start, end;
    bool rehydrated;
  };
  const Case cases[] = {
      {"utf8.txt", 0, 5, true},     // "é=1;"
      {"ascii.txt", 4, 7, true},
      {"utf8.txt", 1, 5, false},    // starts inside "é"
      {"bad.txt", 0, 2, true},      // a valid slice of an invalid file
      {"utf8.txt", 6, 7, false},    // ends inside "ü"
      {"ascii.txt", 0, 0, true},    // empty
      {"bad.txt", 2, 5, false},     // holds the 0xFF byte
      {"utf8.txt", 6, 9, true},     // "ü\n", to the end of the file
      {"ascii.txt", 4, 9, false},   // past the end
      {"missing.txt", 0, 1, false},
  };
  Container c;
  c.header = Header::for_code();
  c.repo = kRepo;
  StringTable table;
  std::vector<CodeSpan> spans;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    auto it = files.find(k.file);
    // For a file that does not exist, any text will do to build the span, since nothing can be
    // read to compare with it.
    const std::string bytes = it == files.end() ? std::string("x") : it->second;
    // The slice is cut to what the file holds. For ascii.txt with range 4 to 9 it covers only the
    // 4 bytes that exist.
    CodeSpan s = CodeSpan::of(k.file, k.start, std::string_view(bytes).substr(std::min<std::size_t>(k.start, bytes.size()),
                                                                               k.end - k.start));
    // CodeSpan::of derives the end from the length of the text, so a range past the end of the
    // file has to be set again by hand.
    s.end = k.end;
    spans.push_back(s);
    // Finds the file in the string table or appends it. The distance from the start is then the
    // index the encoded span refers to, so indexes follow first use: utf8.txt gets 0 and ascii.txt
    // 1.
    auto at = std::find(table.strings.begin(), table.strings.end(), k.file);
    if (at == table.strings.end()) at = table.strings.insert(table.strings.end(), k.file);
    Node n;
    n.id = {i + 1};
    n.cells = {{ct::CODE, CellPayload::bytes(s.encode(static_cast<std::uint64_t>(at - table.strings.begin())))}};
    c.nodes.push_back(n);
  }
  // A hash that no longer matches: the bytes at the range changed.
  spans.push_back(CodeSpan::of("ascii.txt", 0, "abd"));
  {
    Node n;
    n.id = {100};
    n.cells = {{ct::CODE, CellPayload::bytes(spans.back().encode(1))}};
    c.nodes.push_back(n);
  }
  // The extra span above was encoded with a fixed index 1; this makes sure that it really refers
  // to ascii.txt.
  ASSERT_EQ(table.strings[1], "ascii.txt");
  ByteBuf strings = *archive_string_table(table);
  ByteBuf file = *encode_file(c, {{"strings", strings}});
  auto m = MmapContainer::from_bytes(file);
  FsCodeSource source({{kRepo, repo.path}});
  auto d = decode_repo_graph_counted(*m, &source);
  ASSERT_TRUE(d) << d.error().message();
  std::uint64_t want_rehydrated = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto& cell = d->first.nodes[i].cells[0];
    auto it = files.find(spans[i].file);
    // The same verdict as slicing the whole file by the span itself.
    std::optional<std::string> want = it == files.end() ? std::nullopt : spans[i].slice(it->second);
    // The table of cases ends before the extra span with the changed hash, which has no row to
    // compare with.
    if (i < std::size(cases)) EXPECT_EQ(want.has_value(), cases[i].rehydrated) << i;
    if (want) {
      ++want_rehydrated;
      EXPECT_EQ(cell.payload, CellPayload::text(*want)) << i;
    } else {
      EXPECT_EQ(cell.payload, spans[i].to_payload()) << i;
    }
  }
  // Five of the ten cases are restored. With the extra span there are 11 in all, so 6 stay
  // unresolved.
  EXPECT_EQ(d->second.rehydrated, want_rehydrated);
  EXPECT_EQ(d->second.unresolved, spans.size() - want_rehydrated);
}

// Terraform writes POSITION as the text "file:start-end" with 1-based lines;
// its CODE cells span and come back the same as the JSON form's.
TEST(CodeSpans, TextPositionsSpanToo) {
  TempDir repo;
  const std::string tf = "provider \"aws\" {}\n\nresource \"aws_lb\" \"front\" {\n  name = \"x\"\n}\n";
  const std::string block = "resource \"aws_lb\" \"front\" {\n  name = \"x\"\n}";
  write_file(repo.path / "main.tf", tf);
  FsCodeSource source({{kRepo, repo.path}});
  Node n;
  n.id = {5};
  n.repo = kRepo;
  // Here CODE comes before POSITION, the reverse of code_node, so the encoder cannot rely on
  // having seen the position first.
  n.cells.push_back({ct::CODE, CellPayload::text(block)});
  n.cells.push_back({ct::POSITION, CellPayload::text("main.tf:3-5")});
  RepoGraph g = graph_of({n});
  auto enc = encode_repo_graph_counted(g, &source);
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_EQ(enc->spans.spanned, 1u);
  auto m = MmapContainer::from_bytes(enc->bytes);
  auto d = decode_repo_graph_counted(*m, &source);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->first.nodes, g.nodes);
  EXPECT_EQ(d->second.rehydrated, 1u);
}
