/*
 * Checks the archived string table and the compact evidence payloads that index into it, down to
 * exact bytes. Interning rewrites evidence cells of an edge list in place and collects their texts
 * in a StringTable; the table is archived, validated as a view, and expansion uses that view to
 * turn the payloads back into the original JSON. The tests therefore run in that order and compare
 * with a copy taken before interning. Malformed tables and payloads must be refused, payloads with
 * a message that names the edge.
 */
#include <gtest/gtest.h>

#include "fixtures/edges.h"
#include "test_util.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"
#include "vesk/store/evidence_intern.h"

using namespace vesk_store;
using namespace vesk_store::code_section;
using namespace vesk_store::testing_util;
using vesk_code_domain::evidence::Basis;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Edge;

namespace {

using vesk_test::edge;

// Payloads contain zero bytes, so the size is passed along with the pointer: 010000000000 read as
// a C string would end after its first byte.
std::string bytes_hex(const std::string& s) {
  return hex({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace

TEST(ArchiveStrings, InlineUpToEightBytesOutOfLineBeyond) {
  StringTable t{{"12345678", "123456789", ""}};
  ByteBuf b = *archive_string_table(t);
  // "123456789" out of line at 0, padding to 12, the array at 12 (3 x 8 B), the root last.
  EXPECT_EQ(hex(b),
            "313233343536373839000000"  // out-of-line bytes, zero padding
            "3132333435363738"          // inline, exactly 8 bytes, no 0xFF
            "89000000ecffffff"          // len 9 -> 0x89, offset -20 from the field to byte 0
            "ffffffffffffffff"          // the empty string
            "e8ffffff03000000");        // root at 36: offset -24 to the array, count 3
  auto v = StringTableView::validate(b);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_owned(), t);

  // A long string's length bits above 6 go into the upper 24 bits.
  StringTable big{{std::string(300, 'x')}};
  ByteBuf bb = *archive_string_table(big);
  std::size_t field = 300;  // the array starts right after the text (300 is 4-aligned)
  // The length is split over two bytes: 300 & 0x3F is 44, stored with the 0x80 mark as 0xAC, and
  // 300 >> 6 is 4, so a reader gets 4 * 64 + 44 = 300 back.
  EXPECT_EQ(bb[field], (300 & 0x3F) | 0x80);
  EXPECT_EQ(bb[field + 1], 300 >> 6);
  EXPECT_EQ(StringTableView::validate(bb)->at(0), std::string(300, 'x'));
}

// Each case changes one byte of a 40-byte table that validates, so a refusal comes from that byte.
// Length byte 0x88 claims 8 bytes, which belong inline. Offset byte 0xF9 makes -7, so the text
// would start at 24 - 7 = 17 and its 15 bytes would run into the array at 16 to 31. Root byte 0x10
// makes 0xFFFFFF10, or -240, a target before the buffer. Count 9 needs 72 bytes from offset 16.
TEST(ArchiveStrings, ValidationRejectsBadStrings) {
  ByteBuf good = *archive_string_table(StringTable{{"abc", "a-longer-string"}});
  ASSERT_TRUE(StringTableView::validate(good));
  struct Case {
    std::string name;
    std::size_t at;
    std::uint8_t value;
  };
  // Layout: 15 text bytes at 0, pad to 16, array at 16 (two fields), root at 32.
  std::vector<Case> cases = {
      {"inline invalid utf8", 16, 0xC0},
      {"inline padding not 0xFF", 22, 0x41},
      {"out-of-line too short", 24, 0x88},
      {"out-of-line past the array", 28, 0xF9},
      {"out-of-line invalid utf8", 3, 0xFE},
      {"root points forward", 32, 0x10},
      {"count too large", 36, 0x09},
  };
  for (const auto& c : cases) {
    ByteBuf b = good;
    b[c.at] = c.value;
    EXPECT_FALSE(StringTableView::validate(b)) << c.name;
  }
  // The root alone takes 8 bytes (offset and count), so neither an empty buffer nor one of 7 bytes
  // can hold it.
  EXPECT_FALSE(StringTableView::validate(ByteBuf{}));
  EXPECT_FALSE(StringTableView::validate(ByteBuf(7, 0)));
}

TEST(ArchiveStrings, WriterRefusesInvalidUtf8) {
  auto r = archive_string_table(StringTable{{std::string("\xff\xfe", 2)}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::Archive>());
}

// The Interner appends to the table it was given. "a" stands at 0 and 2 and resolves to the first;
// "c" is new and gets 3, the old size, and asking again must not add a second copy.
TEST(Interner, FirstIndexKeptAndNewTextsAppended) {
  StringTable t{{"a", "b", "a"}};
  Interner in(t);
  EXPECT_EQ(in.ix("a"), 0u);
  EXPECT_EQ(in.ix("b"), 1u);
  EXPECT_EQ(in.ix("c"), 3u);
  EXPECT_EQ(t.strings.size(), 4u);
  EXPECT_EQ(in.ix("c"), 3u);
  EXPECT_EQ(t.strings.size(), 4u);
}

TEST(EvidenceIntern, PayloadBytes) {
  struct Case {
    Evidence ev;
    std::string payload_hex;
  };
  std::vector<Case> cases = {
      {Evidence::make("graph:calls"), "010000000000"},
            // emitter index 0, file "a.py" index 1 (stored +1), line stored +1, basis site = 1
      {Evidence::make("graph:calls").at("a.py", 0), "010000020101"},
      {Evidence::make("graph:calls").at("a.py", 127), "01000002800101"},
      {Evidence::make("graph:calls").with_rule("r").at("a.py", 3), "010002030401"},
  };
  for (auto [basis, byte] : {std::pair{Basis::FromNode, "02"}, std::pair{Basis::ToNode, "03"}, std::pair{Basis::File, "04"}}) {
    Evidence ev = Evidence::make("graph:calls");
    ev.basis = basis;
    cases.push_back({ev, std::string("0100000000") + byte});
  }
  for (const auto& c : cases) {
    std::vector<Edge> edges = {edge(1, 2).with_cell(c.ev.to_cell())};
    StringTable t;
    auto counts = intern_evidence(edges, t);
    EXPECT_EQ(counts, (EvidenceCounts{1, 0}));
    EXPECT_EQ(bytes_hex(edges[0].cells[0].payload.data), c.payload_hex) << c.ev.to_json();
    EXPECT_EQ(edges[0].cells[0].payload.kind, vesk_core::PayloadKind::Bytes);
  }
}

TEST(EvidenceIntern, SharedTextsKeptCellsAndRoundTrip) {
  std::string odd_order = R"({"basis":"none","emitter":"graph:calls"})";
  std::string spaced = R"({"emitter": "graph:calls","basis":"none"})";
  std::vector<Edge> edges = {
      edge(1, 2).with_cell(Evidence::make("resolver:http").at("svc/a.ts", 9).to_cell()),
      edge(2, 3).with_cell(Evidence::make("resolver:http").at("svc/a.ts", 12).to_cell()),
      edge(3, 4).with_cell({vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(odd_order)}),
      edge(4, 5).with_cell({vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(spaced)}),
      edge(5, 6).with_cell({vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::text("free text")}),
      edge(6, 7).with_cell({vesk_core::cell_type::DOC, vesk_core::CellPayload::json("{}")}),
  };
  auto original = edges;
  StringTable t;
  auto counts = intern_evidence(edges, t);
  // Two cells are interned and three kept: the reordered JSON, the spaced JSON and the free text.
  // The payload records values but not key order or spacing, so interning those would lose their
  // exact bytes. The DOC cell is in neither count.
  EXPECT_EQ(counts, (EvidenceCounts{2, 3}));
  // The shared emitter and file appear once each, and "graph:calls" is absent because kept cells
  // must add nothing to the table.
  EXPECT_EQ(t.strings, (std::vector<std::string>{"resolver:http", "svc/a.ts"}));
  EXPECT_EQ(edges[2], original[2]);
  EXPECT_EQ(edges[3], original[3]);

  ByteBuf tb = *archive_string_table(t);
  auto view = StringTableView::validate(tb);
  ASSERT_TRUE(view);
  ASSERT_TRUE(expand_evidence(edges, *view));
  EXPECT_EQ(edges, original);
}

TEST(EvidenceIntern, EscapedTextsAreInternedAndRestoredExactly) {
  Evidence odd = Evidence::make("graph:\"quoted\"\\slash\n").with_rule("tab\there").at(std::string("ctl\x01\x1f.py"), 7);
  // The largest 32-bit line: stored plus one it is 4294967296, which no longer fits 32 bits, so
  // the encoder and decoder need a wider type for it.
  Evidence big = Evidence::make("x").at("f.py", 4294967295u);
  std::vector<Edge> edges = {edge(1, 2).with_cell(odd.to_cell()), edge(2, 3).with_cell(big.to_cell()),
                             edge(3, 4).with_cell({vesk_core::cell_type::EVIDENCE,
                                                   vesk_core::CellPayload::json(R"({"emitter":"x","line":07,"basis":"none"})")}),
                             edge(4, 5).with_cell({vesk_core::cell_type::EVIDENCE,
                                                   vesk_core::CellPayload::json(R"({"emitter":"\u0078","basis":"none"})")}),
                             edge(5, 6).with_cell({vesk_core::cell_type::EVIDENCE,
                                                   vesk_core::CellPayload::json(R"({"emitter":"x","basis":"elsewhere"})")})};
  auto original = edges;
  StringTable t;
  // The kept three are the line written 07, the emitter spelled with an escape that decodes to
  // plain "x", and the unknown basis. None could be rebuilt byte for byte from an interned
  // payload.
  EXPECT_EQ(intern_evidence(edges, t), (EvidenceCounts{2, 3}));
  ByteBuf tb = *archive_string_table(t);
  ASSERT_TRUE(expand_evidence(edges, *StringTableView::validate(tb)));
  EXPECT_EQ(edges, original);
}

TEST(EvidenceIntern, ExpansionErrors) {
  StringTable t{{"graph:calls"}};
  ByteBuf tb = *archive_string_table(t);
  auto view = *StringTableView::validate(tb);
  struct Case {
    std::string payload;
    std::string text;
  };
  // Sizes are explicit because the payloads hold zero bytes. Stored rule 2 means index 1, one past
  // the single entry. In the last case 81 80 80 80 10 decodes to 2^32 + 1; minus one that is
  // 4294967296, just over the limit.
  std::vector<Case> cases = {
      {std::string("\x01\x00\x00\x00\x00\x00\x00", 7), "1 trailing byte(s)"},
      {std::string("\x01\x00\x00\x00\x00\x05", 6), "unknown basis byte 5"},
      {std::string("\x01\x00\x00\x00\x00", 5), "truncated payload: no basis byte at byte 5"},
      {std::string("\x01\x07\x00\x00\x00\x00", 6), "emitter index 7 outside the 1-entry strings table"},
      {std::string("\x01\x00\x02\x00\x00\x00", 6), "rule index 1 outside the 1-entry strings table"},
      {std::string("\x01\x00\x00\x00\x80", 5), "truncated varint (line) at byte 5"},
      {std::string("\x01\x00\x00\x00\x81\x80\x80\x80\x10\x00", 10), "line 4294967296 past u32"},
  };
  for (const auto& c : cases) {
    // Edge 0 carries plain JSON evidence, which expansion must pass over, so the message has to
    // give the list position 1 as well as the node ids 11 and 22.
    std::vector<Edge> edges = {edge(0, 0).with_cell(Evidence::make("x").to_cell()),
                               edge(11, 22).with_cell({vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::bytes(c.payload)})};
    auto r = expand_evidence(edges, view);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), "corrupt .gmap: interned EVIDENCE of edge 1 (11 -> 22): " + c.text +
                                       " - rebuild the graph");
  }
}

TEST(EvidenceIntern, InternedCellWithoutStringsSectionFails) {
  Container c;
  c.header = Header::for_code();
  // This payload would expand against a table with at least one entry; what fails it is the absent
  // section, which is reported as a 0-entry table.
  c.edges = {edge(3, 4).with_cell({vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::bytes(std::string("\x01\x00\x00\x00\x00\x00", 6))})};
  ByteBuf file = *encode_file(c, {});
  auto m = MmapContainer::from_bytes(file);
  ASSERT_TRUE(m);
  auto edges = m->archived()->to_owned()->edges;
  auto r = expand_file_evidence(*m, edges);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "corrupt .gmap: interned EVIDENCE of edge 0 (3 -> 4): emitter index 0 outside the 0-entry strings table - "
            "rebuild the graph");
}
