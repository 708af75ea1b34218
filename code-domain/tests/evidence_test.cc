/*
 * Checks how evidence records are written onto graph edges, read back and completed with a file
 * and line. A record is made as an Evidence, becomes a JSON cell, is read either as an owned copy
 * or as views into the cell's text, takes a site located from the cells of the edge's ends, and is
 * attached again. Many tests send one input down both roads and demand equal results, the owned
 * road being the reference. The viewed road needs an order of calls: read_ref with a RecordPlace,
 * then fill, then attach_completed on the same edge. The edge's cells, the spill and the site
 * texts must stay alive and unmoved until that is done.
 */
#include <gtest/gtest.h>

#include "fixtures/edges.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace ev = vesk_code_domain::evidence;
using ev::Basis;
using ev::Evidence;
using ev::EvidenceSite;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {
using vesk_test::edge;
// Takes the text as it stands without checking it here, which lets malformed JSON reach the reader
// under test.
Cell json_cell(vesk_core::CellTypeId kind, std::string text) { return Cell{kind, CellPayload::json(std::move(text))}; }
// Reads a one-cell list through the owning reader; an empty result means that the record was
// refused.
std::optional<Evidence> read_text(std::string text) {
  return Evidence::read(std::vector<Cell>{json_cell(ct::EVIDENCE, std::move(text))});
}
// The same JSON text with a space after every comma and colon outside strings.
std::string spaced_out(std::string_view compact) {
  // For example {"a":1,"b":"x:y"} becomes {"a": 1, "b": "x:y"}: the meaning is the same, but the
  // text no longer has the compact form.
  std::string out;
  bool in_string = false, escaped = false;
  for (char ch : compact) {
    out.push_back(ch);
    if (in_string) {
      // The byte after a backslash is passed over unread, so an escaped quote does not end the
      // string. After an escaped backslash the flag is clear again and the next quote does end it.
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == ',' || ch == ':') {
      // Spaces go in only outside strings; otherwise an emitter such as graph:calls would change
      // its value and the comparison would mean nothing.
      out.push_back(' ');
    }
  }
  return out;
}
}  // namespace

// Pins the stored form byte for byte. Members come in the order emitter, rule, file, line, basis;
// absent optional ones are left out, while the basis is written even when it is none.
TEST(Evidence, CellBytesAreExact) {
  Cell c = Evidence::make("resolver:http").to_cell();
  EXPECT_EQ(c.kind, ct::EVIDENCE);
  EXPECT_EQ(c.payload, CellPayload::json(R"({"emitter":"resolver:http","basis":"none"})"));

  Evidence py = Evidence::make("parser:python").with_rule("intra_file");
  // Setting the line alone leaves the basis as it was, so it is set by hand here. The at() call
  // further down sets file, line and the site basis together.
  py.line = 12;
  py.basis = Basis::Site;
  EXPECT_EQ(py.to_cell().payload.data, R"({"emitter":"parser:python","rule":"intra_file","line":12,"basis":"site"})");

  // Quote, backslash and tab each need an escape in the output, and 4294967295 is the largest line
  // a 32-bit field holds. Reading the cell back must undo all of it.
  Evidence full = Evidence::make("e\"x").with_rule("r\\1").at("a\tb.py", 4294967295u);
  EXPECT_EQ(full.to_json(), R"({"emitter":"e\"x","rule":"r\\1","file":"a\tb.py","line":4294967295,"basis":"site"})");
  EXPECT_EQ(Evidence::read(std::vector<Cell>{full.to_cell()}), full);
}

// Pins what the reader refuses and what it lets pass. The emitter is required and must be a
// string, a repeated key or text after the object spoils the whole record, and a line must be
// written as an integer that fits 32 bits, so 1.0 fails. A wrong value refuses the record rather
// than dropping that one member.
TEST(Evidence, ReadIsStrict) {
  EXPECT_EQ(read_text(R"({"emitter":"x"})"), Evidence::make("x"));
  EXPECT_FALSE(read_text(R"({"rule":"x"})"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","emitter":"y"})"));
  // Unknown members are ignored, so a record carrying extra data still reads, and a missing basis
  // reads as none.
  EXPECT_EQ(read_text(R"({"emitter":"x","extra":1})"), Evidence::make("x"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","line":-1})"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","line":4294967296})"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","line":1.0})"));
  // A null optional member counts as absent, unlike one of the wrong type, such as the rule 3
  // below.
  EXPECT_EQ(read_text(R"({"emitter":"x","rule":null,"file":null,"line":null})"), Evidence::make("x"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","basis":"Site"})"));
  EXPECT_FALSE(read_text(R"({"emitter":"x","rule":3})"));
  EXPECT_FALSE(read_text(R"({"emitter":7})"));
  EXPECT_FALSE(read_text(R"({"emitter":"x"} trailing)"));
  EXPECT_FALSE(read_text(R"(["emitter"])"));
  EXPECT_FALSE(read_text("not json"));
  // Members may come in any order when reading, although the writer keeps a fixed one.
  auto with_rule = read_text(R"({"basis":"to_node","line":3,"rule":"r","emitter":"x"})");
  ASSERT_TRUE(with_rule);
  EXPECT_EQ(with_rule->basis, Basis::ToNode);
  EXPECT_EQ(with_rule->line, 3u);
}

TEST(Evidence, CompactAndSpacedPayloadsReadAlike) {
  // Each payload in its compact form and with white space after every comma
  // and colon (which only the JSON reader accepts) must read the same.
  const std::string_view cases[] = {
      R"({"emitter":"graph:calls","basis":"none"})",
      R"({"emitter":"p","rule":"intra_file","file":"a/b.ts","line":0,"basis":"site"})",
      R"({"emitter":"p","line":4294967295,"basis":"from_node"})",
      R"({"emitter":"p","line":4294967296,"basis":"site"})",
      R"({"emitter":"p","line":01,"basis":"site"})",
      R"({"emitter":"p","line":1e2,"basis":"site"})",
      R"({"emitter":"p","line":12345678901,"basis":"site"})",
      R"({"emitter":"p","basis":"nowhere"})",
      R"({"emitter":"p","basis":"file"}x)",
      R"({"emitter":"p","basis":"file","basis":"none"})",
      R"({"emitter":"café","basis":"none"})",
      "{\"emitter\":\"caf\xc3\xa9\",\"basis\":\"to_node\"}",
      "{\"emitter\":\"bad\xff\",\"basis\":\"none\"}",
      "{\"emitter\":\"tab\there\",\"basis\":\"none\"}",
      // Longer texts, read a word at a time: the byte that decides sits
      // inside a word, not only in the tail.
      R"({"emitter":"parser:python","rule":"intra_file_long_rule","basis":"site"})",
      "{\"emitter\":\"parser:pytho\xff\xfe\",\"basis\":\"none\"}",
      "{\"emitter\":\"parser:p\xc3\xa9thon_and_more\",\"basis\":\"none\"}",
      "{\"emitter\":\"parser:p\x01thon_and_more\",\"basis\":\"none\"}",
      R"({"emitter":"parser:p"thon_and_more","basis":"none"})",
      R"({"emitter":"parser:python","file":"src/deeply/nested/module_name.py","line":12,"basis":"site"})",
      R"({"emitter":"parser:python","file":"src/deeply/nested/module_name.py)",
      // The basis is told by the text's end: near misses of each one.
      R"({"emitter":"p","basis":"sitx"})",
      R"({"emitter":"p","basis":"filE"})",
      R"({"emitter":"p","basis":"nonx"})",
      R"({"emitter":"p","basis":"to_nodx"})",
      R"({"emitter":"p","basis":"from_nodx"})",
      R"({"emitter":"p","basis":"from_node"})",
      R"({"emitter":"p","basis":"site")",
      R"({"emitter":"p","basis":"site"}})",
      R"({"emitter":"p","basis":"to_node"} )",
  };
  // The in-place reading gives what the copying one gives, on either road.
  auto read_as_ref = [](std::string text) -> std::optional<Evidence> {
    // The spill holds the record's data when it cannot be viewed in the cell's text. Both it and
    // the cells die with this lambda, so the result has to be copied out with owned() before
    // returning.
    Evidence spill;
    const std::vector<Cell> cells{json_cell(ct::EVIDENCE, std::move(text))};
    const auto ref = ev::read_ref(cells, spill);
    return ref ? std::optional<Evidence>(ref->owned()) : std::nullopt;
  };
  // Two refusals compare equal as empty optionals, so a malformed text passes here as long as both
  // roads refuse it.
  for (std::string_view compact : cases) {
    const std::string spaced = spaced_out(compact);
    EXPECT_EQ(read_text(std::string(compact)), read_text(spaced)) << compact;
    EXPECT_EQ(read_as_ref(std::string(compact)), read_text(std::string(compact))) << compact;
    EXPECT_EQ(read_as_ref(spaced), read_text(spaced)) << spaced;
  }
  // Agreement alone would also hold if both forms were wrongly refused or wrongly accepted, so the
  // outcomes at the edges are pinned by value: 4294967295 is the last line accepted, and a broken
  // UTF-8 byte or a raw tab refuses the record.
  EXPECT_EQ(read_text(R"({"emitter":"p","line":4294967295,"basis":"from_node"})")->line, 4294967295u);
  EXPECT_FALSE(read_text(R"({"emitter":"p","line":4294967296,"basis":"site"})"));
  EXPECT_FALSE(read_text("{\"emitter\":\"bad\xff\",\"basis\":\"none\"}"));
  EXPECT_FALSE(read_text("{\"emitter\":\"tab\there\",\"basis\":\"none\"}"));

  // The same comparison for positions, covering an empty file, a line too large, a leading zero,
  // an escaped slash, a repeated key and trailing text.
  const std::string_view positions[] = {
      R"({"file":"a.ts","start_line":7,"end_line":9})",
      R"({"file":"","start_line":7,"end_line":9})",
      R"({"file":"a.ts","start_line":4294967296,"end_line":9})",
      R"({"file":"a.ts","start_line":07,"end_line":9})",
      R"({"file":"a\/b.ts","start_line":7,"end_line":9.5})",
      R"({"file":"a.ts","start_line":7,"end_line":9,"file":"b.ts"})",
      R"({"file":"a.ts"})",
      R"({"file":""})",
      R"({"file":"a\/b.ts"})",
      R"({"file":"a.ts","file":"b.ts"})",
      R"({"file":"a.ts"}x)",
  };
  for (std::string_view compact : positions) {
    const std::string spaced = spaced_out(compact);
    EXPECT_EQ(ev::locate(std::vector<Cell>{json_cell(ct::POSITION, std::string(compact))}),
              ev::locate(std::vector<Cell>{json_cell(ct::POSITION, spaced)}))
        << compact;
  }
  // The start_line of a JSON position is passed on unchanged, and a position without one still
  // gives a site, only with no line.
  EXPECT_EQ(ev::locate(std::vector<Cell>{json_cell(ct::POSITION, R"({"file":"a.ts","start_line":7,"end_line":9})")}),
            (EvidenceSite{"a.ts", 7}));
  EXPECT_EQ(ev::locate(std::vector<Cell>{json_cell(ct::POSITION, R"({"file":"a.ts"})")}),
            (EvidenceSite{"a.ts", std::nullopt}));
}

TEST(Evidence, StringScanDecidesAtEveryPosition) {
  // An emitter of every length up to three sixteen-byte steps, with one byte
  // that decides (a control byte, a backslash escape, a broken or a whole
  // UTF-8 sequence) at every position: the in-place reading of the compact
  // text gives what the JSON reader gives for its spaced form.
  const std::string_view deciders[] = {"\x01", "\\n", "\xff", "\xc3\xa9", "\x7f"};
  std::size_t checked = 0;
  for (std::size_t len = 0; len <= 48; ++len)
    for (std::string_view decider : deciders)
      for (std::size_t at = 0; at <= len; ++at) {
        std::string emitter(len, 'e');
        // When at equals len the decider lands right before the closing quote, the last place a
        // scan could miss it.
        emitter.insert(at, decider);
        const std::string compact = "{\"emitter\":\"" + emitter + "\",\"line\":3,\"basis\":\"site\"}";
        Evidence spill;
        const std::vector<Cell> cells{json_cell(ct::EVIDENCE, compact)};
        const auto ref = ev::read_ref(cells, spill);
        const auto expected = read_text(spaced_out(compact));
        ASSERT_EQ(ref.has_value(), expected.has_value()) << compact;
        // The assertion above has made both sides agree on having a value, so expected may be
        // dereferenced whenever ref is set.
        if (ref) EXPECT_EQ(ref->owned(), *expected) << compact;
        ++checked;
      }
  // A length of len has len + 1 insertion points, so lengths 0 to 48 give 1 + 2 + ... + 49 = 1225
  // positions, and five deciders make 6125. The count guards against loops that silently skip
  // cases.
  EXPECT_EQ(checked, 5u * (49u * 50u / 2u));
}

TEST(Evidence, RecordBytesMatchTheJsonWriterAndReadBack) {
  // Every combination of the optional fields, with texts that need no
  // escaping, with ones that do, and with non-ASCII bytes: the record's bytes
  // are what the JSON writer gives for the same members, and read back whole.
  const std::string_view texts[] = {"graph:calls", "", "caf\xc3\xa9/x.py", "a\"b", "back\\slash", "nl\nhere"};
  const std::optional<std::uint32_t> lines[] = {std::nullopt, 0u, 7u, 4294967295u};
  const Basis bases[] = {Basis::Site, Basis::FromNode, Basis::ToNode, Basis::File, Basis::None};
  std::size_t checked = 0;
  for (std::string_view text : texts)
    for (int with = 0; with < 4; ++with)
      for (std::optional<std::uint32_t> line : lines) {
        // The added mark keeps the emitter from being empty when the text is. The rule takes the
        // text bare, so an empty but present rule is covered too and must not read back as absent.
        Evidence e = Evidence::make(std::string(text) + "!");
        if (with & 1) e.rule = std::string(text);
        if (with & 2) e.file = "f/" + std::string(text);
        e.line = line;
        // The basis moves on with each record instead of having a loop of its own. Five bases
        // against four lines shift the pairing: the first four records take site to file, and the
        // fifth, back at the missing line, takes none.
        e.basis = bases[checked % std::size(bases)];
        // The reference text is built member by member in the order to_json uses; a different
        // order here would fail though the values matched.
        vesk_core::json::Writer w;
        w.begin_object().field("emitter", e.emitter);
        if (e.rule) w.field("rule", *e.rule);
        if (e.file) w.field("file", *e.file);
        if (e.line) w.field("line", static_cast<std::uint64_t>(*e.line));
        w.field("basis", ev::basis_text(e.basis)).end_object();
        EXPECT_EQ(e.to_json(), w.str());
        EXPECT_EQ(Evidence::read(std::vector<Cell>{e.to_cell()}), e) << e.to_json();
        ++checked;
      }
  // Six texts, four choices of optional members and four lines make 96.
  EXPECT_EQ(checked, 96u);
}

TEST(Evidence, LocateReadsTextPositions) {
  EXPECT_EQ(ev::locate(std::vector<Cell>{Cell{ct::POSITION, CellPayload::text("main.tf:3-12")}}),
            (EvidenceSite{"main.tf", 2}));
}

// The first evidence cell settles the result even when it cannot be read: the good record behind
// the junk bytes is not tried. Cells of other types, like the position in the second half, are
// passed over. Both readers must agree on this.
TEST(Evidence, FirstEvidenceCellDecides) {
  Edge e = edge(1, 2, ec::CALLS);
  e.cells = {Cell{ct::EVIDENCE, CellPayload::bytes("\x01junk")}, Evidence::make("x").to_cell()};
  EXPECT_FALSE(Evidence::of(e));
  Evidence spill;
  EXPECT_FALSE(ev::read_ref(e.cells, spill));
  e.cells = {Cell{ct::POSITION, CellPayload::json("{}")}, Evidence::make("x").to_cell()};
  EXPECT_EQ(Evidence::of(e), Evidence::make("x"));
  const auto ref = ev::read_ref(e.cells, spill);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->owned(), Evidence::make("x"));
}

// The new record takes the index of the first evidence cell and later evidence cells go, so four
// cells become three, with the position and origin cells still in order around it. An edge that
// has no evidence cell gets the record at its end.
TEST(Evidence, AttachReplacesFirstAndDropsOthers) {
  Edge e = edge(1, 2, ec::CALLS);
  Cell pos = json_cell(ct::POSITION, "{}");
  Cell origin = json_cell(ct::ORIGIN, R"({"provenance":"x"})");
  e.cells = {pos, Evidence::make("a").to_cell(), origin, Evidence::make("b").to_cell()};
  ev::attach(e, Evidence::make("new"));
  ASSERT_EQ(e.cells.size(), 3u);
  EXPECT_EQ(e.cells[0], pos);
  EXPECT_EQ(e.cells[1], Evidence::make("new").to_cell());
  EXPECT_EQ(e.cells[2], origin);

  Edge bare = edge(1, 2, ec::CALLS);
  bare.cells = {pos};
  ev::attach(bare, Evidence::make("z"));
  ASSERT_EQ(bare.cells.size(), 2u);
  EXPECT_EQ(bare.cells[1], Evidence::make("z").to_cell());
}

// Stamping looks only at whether an evidence cell is present, not whether it can be read, so the
// bytes cell stays untouched. The result counts the edges changed, and a second pass with another
// emitter changes none, since each edge now has a record.
TEST(Evidence, StampMissing) {
  std::vector<Edge> edges(3, edge(1, 2, ec::CALLS));
  Cell existing{ct::EVIDENCE, CellPayload::bytes("whatever")};
  edges[1].cells = {existing};
  EXPECT_EQ(ev::stamp_missing(edges, "graph:calls"), 2u);
  EXPECT_EQ(edges[0].cells, std::vector<Cell>{Evidence::make("graph:calls").to_cell()});
  EXPECT_EQ(edges[1].cells, std::vector<Cell>{existing});
  EXPECT_EQ(edges[2].cells, std::vector<Cell>{Evidence::make("graph:calls").to_cell()});
  EXPECT_EQ(ev::stamp_missing(edges, "again"), 0u);
  std::vector<Edge> none;
  EXPECT_EQ(ev::stamp_missing(none, "x"), 0u);
}

TEST(Evidence, RecordsWithoutAFileAreMadeWithTheCompletionRoom) {
  // Every maker of a record that names no file leaves the room completing it
  // needs (one text per stamped edge, not a shared copy made at its exact
  // size), so a completion with a short file writes in place; a record that
  // names its file gets no room.
  const Evidence bare = Evidence::make("parser:ruby");
  const Evidence ruled = Evidence::make("graph:calls").with_rule("import_binding");
  const Evidence placed = Evidence::make("parser:go").at("main.go", 3);
  for (const Evidence* record : {&bare, &ruled, &placed}) {
    // A record that names its file is asked for no room, since fill leaves such a record as it is.
    const std::size_t room = record->file ? 0 : ev::COMPLETION_ROOM;
    const Cell fresh = record->to_cell();
    std::vector<Edge> edges(3, edge(1, 2, ec::CALLS));
    ASSERT_EQ(ev::stamp_missing_with(edges, *record), 3u);
    std::vector<Edge> by_name(2, edge(1, 2, ec::CALLS));
    // stamp_missing takes just an emitter, so its cells can equal the record's only when that has
    // no rule and no file. For the others by_name keeps no evidence, which is why the loop below
    // skips edges without cells.
    if (!record->file && !record->rule) ASSERT_EQ(ev::stamp_missing(by_name, record->emitter), 2u);
    // The pointers look into the vectors above, so no edge or cell may be added or moved between
    // here and the checks.
    std::vector<const Cell*> made{&fresh};
    for (const Edge& e : edges) made.push_back(&e.cells.at(0));
    for (const Edge& e : by_name)
      if (!e.cells.empty()) made.push_back(&e.cells[0]);
    for (const Cell* c : made) {
      EXPECT_EQ(*c, fresh);
      if (room != 0) EXPECT_GE(c->payload.data.capacity(), c->payload.data.size() + room) << record->emitter;
    }
  }
  // Completed with a short file, a stamped record keeps its buffer.
  std::vector<Edge> edges(2, edge(1, 2, ec::CALLS));
  ev::stamp_missing(edges, "parser:ruby");
  for (Edge& e : edges) {
    // The address is taken before completion; finding the same one afterwards shows that the text
    // was extended in its own buffer and not replaced by a new string.
    const char* buffer = e.cells[0].payload.data.data();
    Evidence spill;
    ev::RecordPlace place;
    auto ref = ev::read_ref(e.cells, spill, place);
    ASSERT_TRUE(ref);
    // The last member marks the file as plain, meaning that it holds nothing JSON escapes, which
    // is true of lib/a.rb. A file with a quote or backslash must not be marked so.
    const ev::SiteRef site{"lib/a.rb", 11, true};
    ref->fill(ec::CALLS, nk::FUNCTION, &site, nullptr);
    ev::attach_completed(e, place, *ref, true);
    EXPECT_EQ(e.cells[0].payload.data, R"({"emitter":"parser:ruby","file":"lib/a.rb","line":11,"basis":"from_node"})");
    EXPECT_EQ(e.cells[0].payload.data.data(), buffer);
  }
}

// Cells are tried in order until one names a file. The empty file is passed over, and the JSON
// held in a text payload after it is used.
TEST(Evidence, Locate) {
  std::vector<Cell> cells{
      json_cell(ct::POSITION, R"({"file":"","start_line":1,"end_line":2})"),
      Cell{ct::POSITION, CellPayload::text(R"({"file":"a.py","start_line":7,"end_line":9})")},
  };
  EXPECT_EQ(ev::locate(cells), (EvidenceSite{"a.py", 7}));
  // A negative or too large start_line costs only the line. The file is still taken, and the
  // search stops there without going on to later.py.
  std::vector<Cell> neg{json_cell(ct::POSITION, R"({"file":"a.py","start_line":-3})"),
                        json_cell(ct::POSITION, R"({"file":"later.py","start_line":1})")};
  EXPECT_EQ(ev::locate(neg), (EvidenceSite{"a.py", std::nullopt}));
  std::vector<Cell> big{json_cell(ct::POSITION, R"({"file":"a.py","start_line":4294967296})")};
  EXPECT_EQ(ev::locate(big), (EvidenceSite{"a.py", std::nullopt}));
  std::vector<Cell> hit{json_cell(ct::ENDPOINT_HIT, R"({"file":"b.ts","line":1})")};
  EXPECT_EQ(ev::locate(hit), (EvidenceSite{"b.ts", 0}));
  std::vector<Cell> hit0{json_cell(ct::ENDPOINT_HIT, R"({"file":"b.ts","line":0})")};
  EXPECT_EQ(ev::locate(hit0), (EvidenceSite{"b.ts", std::nullopt}));
  // A bytes payload is not read as a position, even when its bytes would parse as one.
  std::vector<Cell> bytes{Cell{ct::POSITION, CellPayload::bytes(R"({"file":"a.py","start_line":1})")}};
  EXPECT_FALSE(ev::locate(bytes));
}

// Pins which end gives the file and how the basis names it. CONTAINS and a call to an endpoint
// prefer the target, a call to a function the source. The basis then names the end used, or says
// file if that end has no line.
TEST(Evidence, Fill) {
  const EvidenceSite src{"src.py", 3};
  const EvidenceSite dst{"dst.py", 8};
  const EvidenceSite dst_noline{"dst.py", std::nullopt};

  Evidence a = Evidence::make("x");
  a.fill(ec::CONTAINS, nk::FUNCTION, src, dst);
  EXPECT_EQ(a.file, "dst.py");
  EXPECT_EQ(a.line, 8u);
  EXPECT_EQ(a.basis, Basis::ToNode);

  Evidence b = Evidence::make("x");
  b.fill(ec::CALLS, nk::FUNCTION, src, dst);
  EXPECT_EQ(b.file, "src.py");
  EXPECT_EQ(b.basis, Basis::FromNode);

  Evidence c = Evidence::make("x");
  c.fill(ec::CALLS, nk::ENDPOINT, src, dst);
  EXPECT_EQ(c.file, "dst.py");
  EXPECT_EQ(c.basis, Basis::ToNode);

  Evidence d = Evidence::make("x");
  d.fill(ec::CALLS, nk::ENDPOINT, src, dst_noline);
  EXPECT_EQ(d.file, "dst.py");
  EXPECT_FALSE(d.line);
  EXPECT_EQ(d.basis, Basis::File);

  // With no site at either end and no line of its own, the record loses the basis it claimed and
  // says none.
  Evidence e = Evidence::make("x");
  e.basis = Basis::Site;
  e.fill(ec::CALLS, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(e.basis, Basis::None);
  EXPECT_FALSE(e.file);

  // A file already present stops fill altogether: neither line nor basis is touched.
  Evidence f = Evidence::make("x").at("set.py", 1);
  Evidence f0 = f;
  f.fill(ec::CONTAINS, nk::FUNCTION, src, dst);
  EXPECT_EQ(f, f0);

  Evidence g = Evidence::make("x");
  g.line = 44;
  g.fill(ec::CONTAINS, nk::FUNCTION, src, dst);
  EXPECT_EQ(g.file, "src.py");
  EXPECT_EQ(g.line, 44u);
  EXPECT_EQ(g.basis, Basis::Site);

  // A basis that already names an end is kept to, and decides which end's file is used.
  Evidence h = Evidence::make("x");
  h.basis = Basis::FromNode;
  h.fill(ec::DEFINES, nk::FUNCTION, src, dst);
  EXPECT_EQ(h.file, "src.py");
  EXPECT_EQ(h.basis, Basis::FromNode);

  // The preferred end is missing: the other end is used and named.
  Evidence i = Evidence::make("x");
  i.fill(ec::CONTAINS, nk::FUNCTION, src, std::nullopt);
  EXPECT_EQ(i.file, "src.py");
  EXPECT_EQ(i.basis, Basis::FromNode);
}

// The viewed road (locate_ref, EvidenceRef::fill, attach of a ref) gives the
// cells the owned one gives, for compact records and for records and
// positions that only the JSON reader takes (their texts held in spills).
TEST(Evidence, ViewedCompletionMatchesOwned) {
  const std::string records[] = {
      R"({"emitter":"parser:python","line":41,"basis":"site"})",
      R"({"emitter":"graph:calls","rule":"import_binding","basis":"none"})",
      R"({"emitter":"x","basis":"to_node"})",
      R"({"emitter":"x","basis":"from_node"})",
      R"({"emitter":"we\"ird","rule":"r\u0001","basis":"none"})",
      R"({ "basis": "none", "emitter": "spaced" })",
      R"({"emitter":"parser:python","rule":"intra_file","line":12,"basis":"site"})",
      R"({"emitter":"graph:imports","rule":"a_rule_longer_than_sixteen_bytes","basis":"to_node"})",
      "{\"emitter\":\"caf\xc3\xa9:emitter\",\"basis\":\"none\"}",
      R"({"emitter":"x","file":"kept.py","basis":"file"})",
  };
  const std::vector<Cell> sites[] = {
      {json_cell(ct::POSITION, R"({"file":"src/a.py","start_line":3,"end_line":9})")},
      {json_cell(ct::POSITION, R"({"file":"src/whole.py"})")},
      // Lines whose digits a writer counts: none after the first, a power of
      // ten, the largest.
      {json_cell(ct::POSITION, R"({"file":"z.py","start_line":0,"end_line":0})")},
      {json_cell(ct::POSITION, R"({"file":"t.py","start_line":10,"end_line":10})")},
      {json_cell(ct::POSITION, R"({"file":"m.py","start_line":4294967295,"end_line":4294967295})")},
      {json_cell(ct::POSITION, R"({"file":"sp\"aced.py", "start_line": 5})")},
      {Cell{ct::POSITION, CellPayload::text("main.tf:3-12")}},
      {json_cell(ct::ENDPOINT_HIT, R"({"file":"b.ts","line":4})")},
      {},
  };
  const vesk_core::EdgeCategoryId categories[] = {ec::CALLS, ec::CONTAINS};
  // Ten records, nine sites for each end and two categories make 1620 combinations, including
  // those where one end or both have no site.
  for (const std::string& record : records)
    for (const auto& from : sites)
      for (const auto& to : sites)
        for (const auto category : categories) {
          Edge owned_edge = edge(1, 2, ec::CALLS);
          // The second evidence cell is there to be dropped, which shows that each way of
          // attaching leaves a single record.
          owned_edge.cells = {json_cell(ct::EVIDENCE, record), json_cell(ct::EVIDENCE, "{}")};
          Edge viewed_edge = owned_edge;
          const auto from_owned = ev::locate(from), to_owned = ev::locate(to);
          Evidence owned = *Evidence::of(owned_edge);
          owned.fill(category, nk::ENDPOINT, from_owned, to_owned);
          ev::attach(owned_edge, owned);

          // Each end needs its own spill, as a site may view text held in it and both sites are
          // used together in fill. The spills are declared first so that they outlive the views.
          std::string from_spill, to_spill;
          const auto from_ref = ev::locate_ref(from, from_spill), to_ref = ev::locate_ref(to, to_spill);
          ASSERT_EQ(from_ref.has_value(), from_owned.has_value());
          if (from_ref) EXPECT_EQ((EvidenceSite{std::string(from_ref->file), from_ref->line}), *from_owned);
          Evidence spill;
          auto viewed = ev::read_ref(viewed_edge.cells, spill);
          ASSERT_TRUE(viewed) << record;
          viewed->fill(category, nk::ENDPOINT, from_ref ? &*from_ref : nullptr, to_ref ? &*to_ref : nullptr);
          // Compared before attaching, because attach replaces the cell whose text the viewed
          // record may still point into.
          EXPECT_EQ(viewed->to_json(), owned.to_json());
          // The completion that keeps the record's leading bytes gives the
          // same cells, whichever road the record was read by.
          Edge kept_edge = viewed_edge;
          ev::attach(viewed_edge, *viewed);
          EXPECT_EQ(viewed_edge.cells, owned_edge.cells) << record;
          Evidence kept_spill;
          ev::RecordPlace place;
          auto kept = ev::read_ref(kept_edge.cells, kept_spill, place);
          ASSERT_TRUE(kept) << record;
          kept->fill(category, nk::ENDPOINT, from_ref ? &*from_ref : nullptr, to_ref ? &*to_ref : nullptr);
          ev::attach_completed(kept_edge, place, *kept);
          EXPECT_EQ(kept_edge.cells, owned_edge.cells) << record;
        }
}

TEST(Evidence, ASiteIsKnownPlainOnlyFromACompactPosition) {
  // A completion skips its own scan of a file a site calls plain: only the
  // compact reader, which admits no byte a JSON string escapes, may say so.
  struct Case {
    std::vector<Cell> cells;
    std::string_view file;
    // False means only that it is not known: the spaced src/a.py holds nothing to escape, yet is
    // not plain, because the JSON reader took it.
    bool plain;
  };
  const Case cases[] = {
      {{json_cell(ct::POSITION, R"({"file":"src/a.py","start_line":3,"end_line":9})")}, "src/a.py", true},
      {{json_cell(ct::POSITION, R"({"file":"src/whole.py"})")}, "src/whole.py", true},
      {{json_cell(ct::POSITION, R"({"file":"sp\"aced.py","start_line":5})")}, "sp\"aced.py", false},
      {{json_cell(ct::POSITION, "{\"file\":\"t\\tab.py\",\"start_line\":5}")}, "t\tab.py", false},
      {{json_cell(ct::POSITION, R"({"file": "src/a.py", "start_line": 3})")}, "src/a.py", false},
      {{Cell{ct::POSITION, CellPayload::text("main.tf:3-12")}}, "main.tf", false},
  };
  for (const Case& c : cases) {
    std::string spill;
    const auto site = ev::locate_ref(c.cells, spill);
    ASSERT_TRUE(site) << c.file;
    EXPECT_EQ(site->file, c.file);
    EXPECT_EQ(site->plain, c.plain) << c.file;
  }
}

TEST(Evidence, EveryBasisIsReadInPlace) {
  // A compact record is read as views into its own text whatever its basis,
  // so that a completion keeps its leading bytes; a basis the reader missed
  // would send the record through the JSON parser on every read.
  for (const std::string_view basis : {"site", "from_node", "to_node", "file", "none"}) {
    const std::string text = std::string(R"({"emitter":"e","rule":"r","basis":")") + std::string(basis) + "\"}";
    const std::vector<Cell> cells{json_cell(ct::EVIDENCE, text)};
    Evidence spill;
    ev::RecordPlace place;
    const auto ref = ev::read_ref(cells, spill, place);
    ASSERT_TRUE(ref) << text;
    // The opening {"emitter":" is 12 bytes long, so equal addresses show that the emitter is a
    // view into the cell and not a copy in the spill.
    EXPECT_EQ(ref->emitter.data(), cells[0].payload.data.data() + 12) << text;
    // The kept part ends after the rule's closing quote, 25 bytes here, and leaves out the comma
    // before the basis. File, line and basis are written again from that point.
    EXPECT_EQ(place.kept, std::string_view(R"({"emitter":"e","rule":"r")").size()) << text;
    EXPECT_EQ(ev::basis_text(ref->basis), basis);
  }
}

TEST(Evidence, CompletionInTheTextsRoomMatchesAFreshText) {
  // Completing writes only what follows the kept bytes, in place when the
  // text has room: whatever room it has (none, a byte short, just enough,
  // more), the cells are those attach gives, and a text with enough room
  // keeps its buffer.
  const std::string records[] = {
      R"({"emitter":"parser:python","line":41,"basis":"site"})",
      R"({"emitter":"graph:calls","rule":"import_binding","basis":"none"})",
      R"({"emitter":"x","line":7,"basis":"from_node"})",  // without a start site it shrinks to "site"
      R"({"emitter":"x","basis":"to_node"})",
  };
  const std::vector<Cell> sites[] = {
      {json_cell(ct::POSITION, R"({"file":"src/a.py","start_line":3,"end_line":9})")},
      {json_cell(ct::POSITION, R"({"file":"src/whole.py"})")},
      {json_cell(ct::POSITION,
                 R"({"file":"a/path/longer/than/the/room/any/maker/leaves/after/a/record.py","start_line":123456,)"
                 R"("end_line":123456})")},
      {},
  };
  // A second cell that is no evidence, to show that completing in place leaves the edge's other
  // cells alone.
  const Cell other = json_cell(ct::POSITION, R"({"file":"o.py"})");
  for (const std::string& record : records)
    for (const auto& from : sites)
      for (const auto& to : sites) {
        Edge expected = edge(1, 2, ec::CALLS);
        expected.cells = {json_cell(ct::EVIDENCE, record), other};
        Evidence owned = *Evidence::of(expected);
        owned.fill(ec::CALLS, nk::FUNCTION, ev::locate(from), ev::locate(to));
        ev::attach(expected, owned);
        const std::size_t want = expected.cells[0].payload.data.size();
        for (const std::size_t room : {record.size(), want - 1, want, want + 1, record.size() + ev::COMPLETION_ROOM}) {
          // A text cannot have less room than its own length. Where from_node shrinks to site, the
          // result is five bytes shorter than the record, so want and both its neighbours fall out
          // here.
          if (room < record.size()) continue;
          std::string text;
          text.reserve(room);
          text.append(record);
          Edge e = edge(1, 2, ec::CALLS);
          e.cells = {Cell{ct::EVIDENCE, CellPayload::json(std::move(text))}, other};
          const char* buffer = e.cells[0].payload.data.data();
          // Asked of the string that sits in the cell, since reserve may give more than it was
          // asked for and a copied string need not keep spare room.
          const bool fits = e.cells[0].payload.data.capacity() >= want;
          std::string from_spill, to_spill;
          const auto from_ref = ev::locate_ref(from, from_spill), to_ref = ev::locate_ref(to, to_spill);
          Evidence spill;
          ev::RecordPlace place;
          auto ref = ev::read_ref(e.cells, spill, place);
          ASSERT_TRUE(ref) << record;
          ref->fill(ec::CALLS, nk::FUNCTION, from_ref ? &*from_ref : nullptr, to_ref ? &*to_ref : nullptr);
          ev::attach_completed(e, place, *ref);
          EXPECT_EQ(e.cells, expected.cells) << record << " room " << room;
          // The address is checked only when the result fits; otherwise a new buffer is expected
          // and just the contents count.
          if (fits) EXPECT_EQ(e.cells[0].payload.data.data(), buffer) << record << " room " << room;
        }
      }
}

TEST(Evidence, CompletionKeepsOnlyTheBytesTheRecordStillViews) {
  // A record whose emitter or rule no longer views the edge's text where it
  // was read is written whole, as attach writes it; other cells keep their
  // order, and later records are dropped.
  const std::string text = R"({"emitter":"graph:calls","rule":"import_binding","basis":"none"})";
  const Cell other = json_cell(ct::POSITION, R"({"file":"o.py"})");
  const std::string elsewhere = "graph:refs";
  // The same characters as the rule in the record but at another address: what counts is where the
  // view points, not whether the text is equal.
  const std::string moved_rule = "import_binding";
  // Change 0 leaves emitter and rule as read and is the case where the bytes are kept; 1 moves the
  // emitter, 2 moves the rule and 3 removes it.
  for (int change = 0; change < 4; ++change) {
    Edge e = edge(1, 2, ec::CALLS);
    e.cells = {other, Cell{ct::EVIDENCE, CellPayload::text(text)}, other, json_cell(ct::EVIDENCE, "{}")};
    Evidence spill;
    ev::RecordPlace place;
    auto ref = ev::read_ref(e.cells, spill, place);
    ASSERT_TRUE(ref);
    EXPECT_EQ(place.cell, 1u);
    ref->file = "site.py";
    ref->line = 4;
    ref->basis = Basis::FromNode;
    if (change == 1) ref->emitter = elsewhere;
    if (change == 2) ref->rule = moved_rule;
    if (change == 3) ref->rule.reset();
    // attach works on this copy, so the views into the text of e are still valid when
    // attach_completed uses them.
    Edge expected = e;
    ev::attach(expected, *ref);
    ev::attach_completed(e, place, *ref);
    EXPECT_EQ(e.cells, expected.cells) << change;
    ASSERT_EQ(e.cells.size(), 3u);
    // The record was read from a text payload, but completing it leaves a JSON payload whichever
    // way it was written.
    EXPECT_EQ(e.cells[1].payload.kind, vesk_core::PayloadKind::Json);
  }
}

TEST(Evidence, CompletionsInARowEscapeEachFileAsItIs) {
  // Completions one after another (as a pass makes them, file after file),
  // their files of one length, plain or holding bytes JSON escapes: each
  // record is the one attach writes for its own file.
  const std::string_view files[] = {"src/a.py", "src/a.py", "src\"a.py", "src/a.py", "src\\a.py",
                                    "src\"a.py", "src/b.py", "src/b.py", "src\ta.py", "src/a.py"};
  const std::string record = R"({"emitter":"parser:python","line":41,"basis":"site"})";
  for (const std::string_view file : files) {
    std::string text;
    text.reserve(record.size() + ev::COMPLETION_ROOM);
    text.append(record);
    Edge e = edge(1, 2, ec::CALLS);
    e.cells = {Cell{ct::EVIDENCE, CellPayload::json(std::move(text))}};
    Evidence spill;
    ev::RecordPlace place;
    auto ref = ev::read_ref(e.cells, spill, place);
    ASSERT_TRUE(ref);
    ref->file = file;
    Edge expected = e;
    ev::attach(expected, *ref);
    ev::attach_completed(e, place, *ref);
    EXPECT_EQ(e.cells, expected.cells) << file;
  }
}

// The language name becomes the emitter parser:python. The record has a line but no file; fill can
// later take that from the calling node's site, as it does for any record with only a line.
TEST(Evidence, IntraFileCall) {
  Edge e = ev::intra_file_call("python", NodeId{5}, NodeId{6}, 12);
  EXPECT_EQ(e.from, NodeId{5});
  EXPECT_EQ(e.to, NodeId{6});
  EXPECT_EQ(e.category, ec::CALLS);
  EXPECT_EQ(e.confidence, vesk_core::Confidence::Strong);
  ASSERT_EQ(e.cells.size(), 1u);
  EXPECT_EQ(e.cells[0].payload.data, R"({"emitter":"parser:python","rule":"intra_file","line":12,"basis":"site"})");
}
