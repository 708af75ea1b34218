/*
 * Pins down the .gmap file format from both ends: containers go through encode_file and are read
 * back with MmapContainer, while hand-built buffers drive the checks in split_file and the section
 * table. A file is a 32-byte preamble (magic, version at byte 8, core offset at 16, core length at
 * 24), then the named sections, then the archived core, with sections and core starting on
 * multiples of 16. encode_file also changes the container it is given, sorting node_kinds and
 * filling in sections, so several tests compare against the container after encoding. Error texts
 * are matched in full, so rewording a message breaks tests here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fixtures/edges.h"
#include "test_util.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/container.h"

using namespace vesk_store;
using namespace vesk_store::testing_util;
using vesk_core::NodeId;
using vesk_core::NodeKindId;

namespace {

Container small_container() {
  Container c;
  c.header = Header::for_code();
  c.repo = {42};
  vesk_core::Node n;
  n.id = {7};
  n.repo = {42};
  n.confidence = vesk_core::Confidence::Medium;
  n.cells.push_back({vesk_core::cell_type::CODE, vesk_core::CellPayload::text("def f(): pass")});
  // The explicit length of 3 keeps the leading NUL byte; built from the pointer alone, the string
  // would end there and be empty.
  n.cells.push_back({vesk_core::cell_type::DOC, vesk_core::CellPayload::bytes(std::string("\x00\xff\x02", 3))});
  c.nodes.push_back(n);
  c.edges.push_back(vesk_test::edge(7, 8, vesk_core::edge_category::CALLS, vesk_core::Confidence::Weak,
                                    {{vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json("{}")}}));
  // Node 9 is listed before node 7, so encode_file has sorting to do even in tests that leave this
  // list alone.
  c.node_kinds = {{NodeId{9}, NodeKindId{3}}, {NodeId{7}, NodeKindId{1}}};
  return c;
}

// Reads eight bytes in host order with no bounds check, so the caller must make sure that at + 8
// does not pass the end. memcpy keeps the read valid at an unaligned offset.
std::uint64_t le64_at(const ByteBuf& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// A file whose core carries `table` verbatim, with the core at `core_at`.
ByteBuf file_with_table(std::vector<SectionEntry> table, std::uint64_t core_at) {
  Container c = small_container();
  // The table is set here and archived directly because encode_file works out its own table, and
  // could not be made to store overlapping or misaligned entries.
  c.sections = std::move(table);
  ByteBuf core = *archive_container(c);
  // Zero filling leaves the reserved word and the whole section area as zeros. core_at must be at
  // least 32, or the copy of the core below would overwrite the preamble.
  ByteBuf out(core_at + core.size(), 0);
  std::memcpy(out.data(), "VESKGMAP", 8);
  std::uint32_t v = 3;
  std::memcpy(out.data() + 8, &v, 4);
  std::uint64_t len = core.size();
  std::memcpy(out.data() + 16, &core_at, 8);
  std::memcpy(out.data() + 24, &len, 8);
  std::memcpy(out.data() + core_at, core.data(), core.size());
  return out;
}

}  // namespace

TEST(ContainerEncode, LaysSectionsAndCoreOnSixteenByteBoundaries) {
  Container c = small_container();
  ByteBuf none = *encode_file(c, {});
  // Without sections the core directly follows the preamble, as 32 is already a multiple of 16,
  // and the file ends where the core ends.
  EXPECT_EQ(le64_at(none, 16), 32u);
  EXPECT_EQ(none.size(), 32 + le64_at(none, 24));
  EXPECT_EQ(std::string(none.begin(), none.begin() + 8), "VESKGMAP");
  EXPECT_EQ(none[8], 3);
  EXPECT_TRUE(c.sections.empty());

  Container c2 = small_container();
  ByteBuf one = *encode_file(c2, {{"code", buf("abcde")}});
  // The five bytes fill 32 to 36, so the section ends at 37 and the core moves up to 48, the next
  // multiple of 16. The gap has to be zero, not leftover memory.
  EXPECT_EQ(le64_at(one, 16), 48u);
  EXPECT_EQ(std::string(one.begin() + 32, one.begin() + 37), "abcde");
  for (int i = 37; i < 48; ++i) EXPECT_EQ(one[i], 0) << i;
  ASSERT_EQ(c2.sections.size(), 1u);
  EXPECT_EQ(c2.sections[0], (SectionEntry{"code", 32, 5}));

  // An empty section takes no bytes and reads back empty.
  Container c3 = small_container();
  // "x" ends at 33, so the empty section is placed at 48. As it takes no room, "b" gets offset 48
  // as well: two sections may share an offset when the first has length 0.
  ByteBuf three = *encode_file(c3, {{"a", buf("x")}, {"empty", {}}, {"b", buf("yz")}});
  EXPECT_EQ(c3.sections[1], (SectionEntry{"empty", 48, 0}));
  EXPECT_EQ(c3.sections[2], (SectionEntry{"b", 48, 2}));
  auto m = MmapContainer::from_bytes(three);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(m->section_bytes("empty"));
  EXPECT_TRUE(m->section_bytes("empty")->empty());
  EXPECT_EQ(m->section_bytes("b")->size(), 2u);
  // An absent section gives a false result, while the empty one above gives a true result holding
  // zero bytes, so callers can tell the two apart.
  EXPECT_FALSE(m->section_bytes("missing"));
}

// The repeated names have "strings" between them, so comparing only neighbouring entries would
// miss the duplicate.
TEST(ContainerEncode, DuplicateSectionNameIsRefused) {
  Container c = small_container();
  auto r = encode_file(c, {{"code", buf("a")}, {"strings", buf("b")}, {"code", buf("c")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "corrupt .gmap: duplicate section name 'code' in one file - rebuild the graph");
}

TEST(ContainerEncode, SortsNodeKindsStablyAndRoundTrips) {
  Container c = small_container();
  // Ids 3 and 9 appear twice with different kinds. Pairs sharing an id must all survive in their
  // input order, and the largest 64-bit id must sort last, which a signed comparison would get
  // wrong.
  c.node_kinds = {{NodeId{9}, NodeKindId{1}}, {NodeId{3}, NodeKindId{2}}, {NodeId{9}, NodeKindId{3}},
                  {NodeId{~0ull}, NodeKindId{4}}, {NodeId{3}, NodeKindId{5}}};
  ByteBuf bytes = *encode_file(c, {{"x", buf("payload")}});
  std::vector<NodeKindPair> want = {{NodeId{3}, NodeKindId{2}}, {NodeId{3}, NodeKindId{5}}, {NodeId{9}, NodeKindId{1}},
                                    {NodeId{9}, NodeKindId{3}}, {NodeId{~0ull}, NodeKindId{4}}};
  EXPECT_EQ(c.node_kinds, want);
  auto m = MmapContainer::from_bytes(bytes);
  ASSERT_TRUE(m);
  auto core = m->archived();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->graph_type(), "code");
  auto owned = core->to_owned();
  ASSERT_TRUE(owned);
  // Equality holds because encode_file has already put the sorted pairs and the section table into
  // c; a copy taken before encoding would not match.
  EXPECT_EQ(*owned, c);
}

TEST(ContainerEncode, DeterministicBytes) {
  Container a = small_container(), b = small_container();
  EXPECT_EQ(*encode_file(a, {{"s", buf("1")}}), *encode_file(b, {{"s", buf("1")}}));
}

// Pins the order of the checks as well as their texts. Missing magic is reported as the old format
// whatever the length, a matching magic with under 32 bytes is a truncated preamble, then come
// version, core range and alignment.
TEST(SplitFile, PreambleErrors) {
  struct Case {
    std::string name;
    ByteBuf bytes;
    std::string message;
  };
  // Writes all four fields unconditionally, so total must be at least 32.
  auto preamble = [](std::uint32_t version, std::uint64_t off, std::uint64_t len, std::size_t total) {
    ByteBuf b(total, 0);
    std::memcpy(b.data(), "VESKGMAP", 8);
    std::memcpy(b.data() + 8, &version, 4);
    std::memcpy(b.data() + 16, &off, 8);
    std::memcpy(b.data() + 24, &len, 8);
    return b;
  };
  const std::string old = "old format (no preamble, written by vesk < 0.5.0) - rebuild the graph";
  // In "core past end", 32+16 is 48, beyond the 40-byte file. In "core overflows" the sum wraps
  // round to 1, which a plain comparison with 48 would accept. That offset is also misaligned, so
  // its message shows the range being checked before the alignment.
  std::vector<Case> cases = {
      {"empty", {}, old},
      {"short", buf("VESK"), old},
      {"other magic", buf("NOTAGMAPxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), old},
      {"truncated", buf(std::string_view("VESKGMAP\x03\0\0\0", 12)), "corrupt .gmap: truncated preamble (12 of 32 bytes) - rebuild the graph"},
      {"v2", preamble(2, 32, 0, 32), "old format v2 (this build reads v3) - rebuild the graph"},
      {"v4", preamble(4, 32, 0, 32),
       "newer format v4 (this build reads v3; written by a newer vesk) - rebuild the graph"},
      {"core past end", preamble(3, 32, 16, 40), "corrupt .gmap: core range 32+16 lies outside the 40-byte file - rebuild the graph"},
      {"core in preamble", preamble(3, 16, 0, 48), "corrupt .gmap: core range 16+0 lies outside the 48-byte file - rebuild the graph"},
      {"core overflows", preamble(3, ~0ull, 2, 48),
       "corrupt .gmap: core range 18446744073709551615+2 lies outside the 48-byte file - rebuild the graph"},
      {"misaligned", preamble(3, 40, 0, 48), "corrupt .gmap: core offset 40 is not 16-byte aligned - rebuild the graph"},
  };
  for (const auto& c : cases) {
    auto r = split_file(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  EXPECT_EQ(split_file(buf("VESKGMAPxx")).error().message(),
            "corrupt .gmap: truncated preamble (10 of 32 bytes) - rebuild the graph");
  auto v2 = split_file(preamble(2, 32, 0, 32));
  ASSERT_EQ(v2.error().as<store_error::OldFormat>()->version, 2u);

  // A reserved word that is not zero, and bytes after the core, are accepted.
  ByteBuf ok = preamble(3, 48, 8, 64);
  ok[12] = 0xAB;
  auto r = split_file(ok);
  ASSERT_TRUE(r);
  // The range holds start and end, not start and length: offset 48 plus length 8 gives 56, leaving
  // eight trailing bytes in the 64-byte file.
  EXPECT_EQ(*r, (ByteRange{48, 56}));
}

TEST(MmapContainer, SectionTableErrors) {
  struct Case {
    std::string name;
    std::vector<SectionEntry> table;
    std::string text;
  };
  // The core sits at 128 throughout. In "overlap", "code" ends at 32+20 = 52, past the start of
  // "strings" at 48. In "repeat" the second entry is aligned and in range, so only its name is at
  // fault. In "overflow" 32 plus the length wraps to 31, so the end cannot be found by plain
  // addition.
  std::vector<Case> cases = {
      {"overlap", {{"code", 32, 20}, {"strings", 48, 4}},
       "section 'strings' at 48+4 is not between the previous section (ending 52) and the core (at 128)"},
      {"into core", {{"code", 32, 100}}, "section 'code' at 32+100 is not between the previous section (ending 32) and the core (at 128)"},
      {"in preamble", {{"code", 16, 4}}, "section 'code' at 16+4 is not between the previous section (ending 32) and the core (at 128)"},
      {"misaligned", {{"code", 40, 4}}, "section 'code' at 40+4 is not 16-byte aligned"},
      {"repeat", {{"code", 32, 4}, {"code", 48, 4}}, "section 'code' at 48+4 repeats a section name"},
      {"overflow", {{"code", 32, ~0ull}}, "section 'code' at 32+18446744073709551615 lies outside the file"},
  };
  for (const auto& c : cases) {
    auto m = MmapContainer::from_bytes(file_with_table(c.table, 128));
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().message(), "corrupt .gmap: " + c.text + " - rebuild the graph") << c.name;
  }
  // "strings" starts at 64, the first multiple of 16 after 52. It ends at 68 and the core waits
  // until 128, so gaps larger than the alignment needs are accepted.
  auto good = MmapContainer::from_bytes(file_with_table({{"code", 32, 20}, {"strings", 64, 4}}, 128));
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->sections().size(), 2u);
}

TEST(MmapContainer, CoreMagicVersionAndValidation) {
  Container c = small_container();
  // This magic is inside the archived header and separate from the preamble's "VESKGMAP". Stored
  // little-endian, its bytes are 71, 77, 65, 81, as the message lists them.
  c.header.magic = 0x51414D47;  // "GMAQ"
  ByteBuf bad_magic = *encode_file(c, {});
  auto m = MmapContainer::from_bytes(bad_magic);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "bad magic bytes \u2014 expected [71, 77, 65, 80], got [71, 77, 65, 81]");

  Container d = small_container();
  // Changes only the header's version. The preamble still says 3, so split_file passes and the
  // error comes from the later header check, with different wording.
  d.header.version = 7;
  auto m2 = MmapContainer::from_bytes(*encode_file(d, {}));
  ASSERT_FALSE(m2);
  EXPECT_EQ(m2.error().message(), "unsupported format version 7 (this build supports 3)");

  Container e = small_container();
  ByteBuf bytes = *encode_file(e, {});
  // encode_file puts the core last with nothing after it, so the final byte of the file belongs to
  // the archive.
  bytes.back() ^= 0x40;  // the sections vector's count
  auto m3 = MmapContainer::from_bytes(bytes);
  ASSERT_FALSE(m3);
  EXPECT_EQ(m3.error().message(),
            "corrupt .gmap: archive does not validate (same format version, different layout: a dev build from "
            "another commit, or a damaged file) - rebuild the graph");
}

TEST(MmapContainer, OpensMappedFilesAndReportsIo) {
  TempDir dir;
  Container c = small_container();
  ByteBuf bytes = *encode_file(c, {{"code", buf("abc")}});
  bytes.push_back(0xEE);  // trailing bytes are tolerated
  auto path = dir.path / "repo-1.gmap";
  ASSERT_TRUE(write_atomic(path, bytes));
  auto m = MmapContainer::open(path);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->bytes().size(), bytes.size());
  // The file must stay readable through the new owner after a move, so the nodes are decoded from
  // moved and not from m.
  MmapContainer moved = std::move(*m);
  EXPECT_EQ(moved.archived()->to_owned()->nodes, c.nodes);

  auto missing = MmapContainer::open(dir.path / "nope.gmap");
  ASSERT_FALSE(missing);
  // A missing file is an io error that still asks for a rebuild, since building the graph would
  // create it.
  EXPECT_TRUE(missing.error().needs_rebuild());
  EXPECT_TRUE(missing.error().message().starts_with("io: "));

  auto empty_path = dir.path / "empty.gmap";
  // A zero-length file cannot be mapped on POSIX systems, yet it has to be reported as the old
  // format and not as an io failure.
  write_file(empty_path, std::string_view{});
  EXPECT_EQ(MmapContainer::open(empty_path).error().message(),
            "old format (no preamble, written by vesk < 0.5.0) - rebuild the graph");
}

TEST(ContainerUtil, HexXxhash64) {
  EXPECT_EQ(hex_xxhash64(std::string_view{}), "ef46db3751d8e999");
  for (std::string s : std::vector<std::string>{"a", "abc", "hello world", std::string(1000, 'z')}) {
    std::string h = hex_xxhash64(s);
    // 64 bits at four per digit make 16 digits, so leading zeros must be kept.
    EXPECT_EQ(h.size(), 16u) << s;
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(ContainerUtil, RegistryAndHeader) {
  // Id 2 occurs in the first and third rows, and the message names both in input order.
  std::vector<std::pair<std::uint32_t, std::string_view>> rows = {{2, "first"}, {1, "one"}, {2, "third"}};
  auto r = registry("node_kind", rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "corrupt .gmap: duplicate registry id 2 in the node_kind table (first and third) - rebuild the graph");
  std::vector<std::pair<std::uint32_t, std::string_view>> ok_rows = {{3, "c"}, {1, "a"}};
  // Valid rows come back sorted by id, whatever order they were given in.
  EXPECT_EQ(*registry("x", ok_rows), (std::vector<RegistryEntry>{{1, "a"}, {3, "c"}}));

  Header h = Header::for_code();
  EXPECT_EQ(h.magic, 0x50414D47u);
  EXPECT_EQ(h.version, 3u);
  EXPECT_EQ(h.graph_type, "code");
  // These sizes are exact, so adding or removing a vocabulary entry means updating them. In the
  // entries sampled below, the index is the id minus one.
  ASSERT_EQ(h.node_kind_registry.size(), 49u);
  ASSERT_EQ(h.edge_category_registry.size(), 36u);
  ASSERT_EQ(h.cell_type_registry.size(), 25u);
  EXPECT_EQ(h.node_kind_registry[48], (RegistryEntry{49, "RPC_CALL"}));
  EXPECT_EQ(h.edge_category_registry[0], (RegistryEntry{1, "DEFINES"}));
  EXPECT_EQ(h.cell_type_registry[20], (RegistryEntry{21, "EVIDENCE"}));
}

TEST(ContainerUtil, WriteAtomicLeavesNoTemporary) {
  TempDir dir;
  auto path = dir.path / "repo-42.gmap";
  ASSERT_TRUE(write_atomic(path, buf("one")));
  // The second write has to replace an existing file, not fail on it.
  ASSERT_TRUE(write_atomic(path, buf("two")));
  int files = 0;
  // Walks the whole directory so that a leftover temporary file is caught under whatever name it
  // has.
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "repo-42.gmap");
  }
  EXPECT_EQ(files, 1);
  // write_atomic does not create parent directories; it returns an Io error instead.
  auto bad = write_atomic(dir.path / "no" / "such" / "dir.gmap", buf("x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<store_error::Io>());
}
