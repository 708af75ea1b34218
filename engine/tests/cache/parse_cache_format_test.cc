#include "cache/parse_cache_fixtures.h"

TEST(ParseCacheFormat, StampHasItsFixedShape) {
  const std::string_view s = build_stamp();
  EXPECT_EQ(s.size(), 23u);  // a release of three one-digit numbers
  const auto plus = s.find("+p");
  ASSERT_NE(plus, std::string_view::npos);
  EXPECT_EQ(s.size() - plus - 2, 16u);
  for (char c : s.substr(plus + 2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(ParseCacheFormat, EmptyCacheBodyIs55Bytes) {
  EXPECT_EQ(format::encode_body(ParseCache::empty()).size(), 55u);
}

TEST(ParseCacheFormat, RoundTripKeepsEverythingAndReencodesIdentically) {
  const ParseCache c = rich_cache(false);
  auto enc = format::encode_frame(c);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->bytes.substr(0, 8), "VESKPCZ5");
  EXPECT_EQ(reason_of(enc->bytes), "ok");
  auto f = format::classify_frame(enc->bytes, build_stamp());
  auto back = format::decode_fresh(std::get<format::Fresh>(f), build_stamp());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->stamp, c.stamp);
  EXPECT_EQ(back->repo_canonical, c.repo_canonical);
  EXPECT_EQ(back->go_modules, c.go_modules);
  EXPECT_EQ(back->entries, c.entries);
  auto again = format::encode_frame(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, enc->bytes);
  EXPECT_EQ(again->body_length, enc->body_length);
}

TEST(ParseCacheFormat, EncodingIgnoresTheOrderThingsWereAdded) {
  const ParseCache a = rich_cache(false);
  const ParseCache b = rich_cache(true);
  ASSERT_EQ(a.entries, b.entries);
  EXPECT_EQ(format::encode_body(a), format::encode_body(b));
  EXPECT_EQ(format::encode_frame(a)->bytes, format::encode_frame(b)->bytes);
}

TEST(ParseCacheFormat, ReadingRulesGiveTheirReasons) {
  const std::string stamp(build_stamp());
  const std::string body = format::encode_body(ParseCache::empty());
  const std::string block = lz4(body);
  const std::string good = frame(stamp, body.size(), block);
  ParseCache other = ParseCache::empty();
  other.stamp = "0.0.9+p0000000000000000";
  const std::string other_body = format::encode_body(other);
  std::string with_tail = body + "trailing bytes";

  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"five bytes", "VESKP", "no frame header"},
      {"magic only", "VESKPCZ1", "bad frame stamp"},
      {"magic, 15 bytes", std::string("VESKPCZ1") + "1234567", "bad frame stamp"},
      {"magic, stamp length 0", frame("", 0, ""), "bad frame stamp"},
      {"magic, stamp length 257", std::string("VESKPCZ1") + le64(257) + std::string(257, 'a'), "bad frame stamp"},
      {"no magic, stamp length 0", le64(0) + "xxxxxxxx", "no frame header"},
      {"no magic, stamp length 257", le64(257) + std::string(257, 'a'), "no frame header"},
      {"magic, stamp with a space", frame("a b", 0, ""), "bad frame stamp"},
      {"no magic, stamp with a space", frame("a b", 0, "", false), "no frame header"},
      {"magic, stamp longer than the file", std::string("VESKPCZ1") + le64(40) + "short", "bad frame stamp"},
      {"earlier layout, other stamp", frame("old-stamp", 0, "", false), "stale:old-stamp"},
      {"earlier layout, current stamp", frame(stamp, body.size(), block, false), "no frame header"},
      {"magic, other stamp", frame("other-stamp", 0, ""), "stale:other-stamp"},
      {"header then end of file", std::string("VESKPCZ1") + le64(stamp.size()) + stamp, "truncated header"},
      {"raw length 65 x compressed", frame(stamp, 65 * 10, std::string(10, 'x')), "raw length out of bounds"},
      {"raw length above 2^32", frame(stamp, (1ull << 32) + 1, std::string(1 << 20, 'x')),
       "raw length out of bounds"},
      {"raw length exactly 64 x compressed passes the bound", frame(stamp, 64 * block.size(), block), "lz4 body"},
      {"empty block", frame(stamp, 0, ""), "lz4 body"},
      {"block decodes short", frame(stamp, body.size() + 1, block), "lz4 body"},
      {"garbage block", frame(stamp, 20, "\xff\xff\xff\xff"), "lz4 body"},
      {"body ends inside a record", frame(stamp, 40, lz4(body.substr(0, 40))), "body decode"},
      {"body and header stamps differ", frame(stamp, other_body.size(), lz4(other_body)),
       "header and body stamps differ"},
      {"trailing bytes inside the body", frame(stamp, with_tail.size(), lz4(with_tail)), "ok"},
      {"the good frame", good, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(reason_of(c.bytes), c.reason) << c.name;
}

TEST(ParseCacheFormat, BadTagsAndHugeCountsAreRejectedWithoutAllocating) {
  const std::string stamp(build_stamp());
  const std::string head = text_bytes(stamp) + text_bytes("") + text_bytes("");
  // One entry: path, hash, route, then a node count claiming far more than is there.
  const std::string entry = text_bytes("a.ts") + le64(1) + text_bytes("typescript");
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"entry count 2^60", head + le64(1ull << 60)},
      {"entry count max", head + le64(~0ull)},
      {"node count 2^61", head + le64(1) + entry + le64(1ull << 61)},
      {"text length beyond the body", head + le64(1) + le64(1ull << 40) + "abc"},
      {"confidence index 3", head + le64(1) + entry + le64(1) + le64(1) + le64(2) +
                                  std::string("\x03\0\0\0", 4) + le64(0)},
      {"invalid utf-8 path", head + le64(1) + text_bytes("\xff\xfe") + std::string(64, '\0')},
  };
  for (const Case& c : cases) {
    auto r = format::decode_body(c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "body decode") << c.name;
    auto lazy = read_lazily(c.body);
    ASSERT_FALSE(lazy) << c.name;
    EXPECT_EQ(lazy.error(), "body decode") << c.name;
  }
  // An optional tag other than 0 or 1 inside an import.
  FileParse p;
  p.imports.push_back({"m", it::Module{"x", std::nullopt}, 0});
  ParseCache c = ParseCache::empty();
  c.put("a.ts", 1, "typescript", p);
  std::string body = format::encode_body(c);
  // The alias tag follows the import's path "x"; set it to 2.
  const std::string needle = le64(1) + "x" + std::string(1, '\0');
  const auto at = body.find(needle);
  ASSERT_NE(at, std::string::npos);
  body[at + 9] = 2;
  EXPECT_FALSE(format::decode_body(body));
  EXPECT_FALSE(read_lazily(body));
  body[at + 9] = 0;
  EXPECT_TRUE(format::decode_body(body));
  EXPECT_TRUE(read_lazily(body));
}

// A key written twice (by hand: the writer never does) keeps the later value,
// in a per-node table and in a type table's names alike.
TEST(ParseCacheFormat, RepeatedMapKeysKeepTheLaterValue) {
  struct Case {
    const char* name;
    void (*fill)(FileParse& p);
    std::string once, twice;  // the entry as written, and written twice
    std::string (*read)(const FileParse& p);
    const char* later;
  };
  const Case cases[] = {
      {"names", [](FileParse& p) { p.nav.names[NodeId{5}] = "first"; }, le64(1) + le64(5) + text_bytes("first"),
       le64(2) + le64(5) + text_bytes("first") + le64(5) + text_bytes("later"),
       [](const FileParse& p) { return p.nav.names.at(NodeId{5}); }, "later"},
      {"field type names", [](FileParse& p) { p.nav.field_types[NodeId{6}]["f"] = "T1"; },
       le64(1) + text_bytes("f") + text_bytes("T1"),
       le64(2) + text_bytes("f") + text_bytes("T1") + text_bytes("f") + text_bytes("T2"),
       [](const FileParse& p) { return p.nav.field_types.at(NodeId{6}).at("f"); }, "T2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ParseCache c = ParseCache::empty();
    FileParse p;
    k.fill(p);
    c.put("a.ts", 1, "typescript", p);
    std::string body = format::encode_body(c);
    const auto at = body.find(k.once);
    ASSERT_NE(at, std::string::npos);
    body.replace(at, k.once.size(), k.twice);
    auto back = format::decode_body(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(k.read(back->entries.at("a.ts").parse), k.later);
    // Read as a load reads it, the entry is not in the writer's form, so it is
    // decoded at once and a save encodes it anew instead of keeping its bytes.
    auto lazy = read_lazily(body);
    ASSERT_TRUE(lazy);
    EXPECT_FALSE(lazy->entries.at("a.ts").is_encoded());
    EXPECT_EQ(k.read(*lazy->get("a.ts", 1, "typescript")), k.later);
    EXPECT_FALSE(format::unchanged_since_load(*lazy));
    EXPECT_EQ(format::encode_body(*lazy), format::encode_body(*back));
  }
}

// Every text is checked as UTF-8 when read, whatever its length: a byte that
// begins no character is damage at any place of a short text, and a two-byte
// character anywhere in one is read back as written.
TEST(ParseCacheFormat, ShortTextsAreCheckedAtEveryPlace) {
  for (std::size_t size = 1; size <= 20; ++size)
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, at " << at);
      FileParse p;
      p.nav.names[NodeId{1}] = std::string(size, 'a');
      p.nav.names[NodeId{1}][at] = '\xff';
      EXPECT_FALSE(format::decode_parse(format::encode_parse(p)));
      if (at + 2 > size) continue;
      p.nav.names[NodeId{1}] = std::string(size, 'a').replace(at, 2, "\xc3\xa9");
      const auto back = format::decode_parse(format::encode_parse(p));
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, p);
    }
}

// A cell's long text is checked as UTF-8 in the pass that copies it, at every
// place: a byte that begins no character fails the parse in the text's first
// bytes, at each edge of its wide loads, in its middle and in its last bytes
// (read by a load overlapping those before), and a two-byte character at any
// of them is read back as written. The same for a node's text, a node's JSON
// and an edge's evidence record (built with room for its completion).
TEST(ParseCacheFormat, LongCellTextsAreCheckedAtEveryPlace) {
  struct Road {
    const char* name;
    std::function<FileParse(const std::string&)> parse_with;
  };
  const auto node_with = [](CellPayload payload) {
    FileParse p;
    p.nodes.push_back(Node{NodeId{1}, RepoId{1}, Confidence::Strong, {Cell{CellTypeId{3}, std::move(payload)}}});
    return p;
  };
  const std::vector<Road> roads = {
      {"a node's text", [&](const std::string& t) { return node_with(CellPayload::text(t)); }},
      {"a node's JSON", [&](const std::string& t) { return node_with(CellPayload::json(t)); }},
      {"an edge's evidence",
       [&](const std::string& t) {
         FileParse p = node_with(CellPayload::text("f"));
         p.edges.push_back(Edge{NodeId{1}, NodeId{1}, vesk_core::EdgeCategoryId{4}, Confidence::Weak,
                                {Cell{vesk_core::cell_type::EVIDENCE, CellPayload::json(t)}}});
         return p;
       }},
  };
  for (const Road& road : roads)
    for (std::size_t size : {31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 300})
      for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{31}, std::size_t{32}, std::size_t{63},
                             std::size_t{64}, size / 2, size - 33, size - 32, size - 2, size - 1}) {
        if (at >= size) continue;
        SCOPED_TRACE(::testing::Message() << road.name << ", " << size << " bytes, at " << at);
        std::string t(size, 'a');
        t[at] = '\xff';
        EXPECT_FALSE(format::decode_parse(format::encode_parse(road.parse_with(t)), true));
        if (at + 2 > size) continue;
        const FileParse p = road.parse_with(std::string(size, 'a').replace(at, 2, "\xc3\xa9"));
        const auto back = format::decode_parse(format::encode_parse(p), true);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, p);
      }
}

// A long text holding bytes over 0x7F is checked whole, though its blocks of
// ASCII are passed over: characters of two, three and four bytes read back
// wherever they lie, across a block's edge too; a character cut short, a
// lone continuation byte, an overlong form or a surrogate fails the parse
// just before, just after or far from a block of ASCII.
TEST(ParseCacheFormat, LongTextsWithOtherCharactersAreCheckedWhole) {
  const auto with = [](std::initializer_list<std::pair<std::size_t, std::string_view>> put) {
    std::string t(200, 'a');
    for (const auto& [at, bytes] : put) t.replace(at, bytes.size(), bytes);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two bytes across a block's edge", with({{31, "\xc3\xa9"}}), true},
      {"three bytes across a block's edge", with({{62, "\xe2\x82\xac"}}), true},
      {"four bytes across a block's edge", with({{94, "\xf0\x9f\x98\x80"}}), true},
      {"characters with ASCII blocks between", with({{3, "\xc3\xa9"}, {170, "\xe2\x82\xac"}}), true},
      {"a character in the last bytes", with({{198, "\xc3\xa9"}}), true},
      {"cut short before an ASCII block", with({{3, "\xc3\xa9"}, {31, "\xc3"}}), false},
      {"cut short at the end", with({{3, "\xc3\xa9"}, {198, "\xe2\x82"}}), false},
      {"a lone continuation after an ASCII block", with({{3, "\xc3\xa9"}, {64, "\x80"}}), false},
      {"a byte beginning nothing, far after", with({{3, "\xc3\xa9"}, {150, "\xff"}}), false},
      {"an overlong form", with({{3, "\xc3\xa9"}, {100, "\xc0\xaf"}}), false},
      {"a surrogate", with({{40, "\xed\xa0\x80"}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.text.size(), 200u);
    EXPECT_EQ(vesk_core::json::is_valid_utf8(c.text), c.valid);
    FileParse p;
    p.nodes.push_back(Node{NodeId{1}, RepoId{1}, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(c.text)}}});
    const auto back = format::decode_parse(format::encode_parse(p), true);
    ASSERT_EQ(back.has_value(), c.valid);
    if (c.valid) EXPECT_EQ(*back, p);
  }
}

// A parse's encoding cut short anywhere fails to decode, even where the bytes
// after the cut are still there in the same buffer and hold the rest of it:
// every read is held to the bytes given, whether field by field or a whole
// record's head (a node's, an edge's, a cell's) at once.
TEST(ParseCacheFormat, EveryCutOfAParseFailsWhateverFollowsItInMemory) {
  FileParse p;
  p.nodes = rich_parse(false).nodes;  // text, JSON and bytes payloads, and a slice of the base
  p.edges.push_back(Edge{NodeId{2}, NodeId{1}, vesk_core::EdgeCategoryId{4}, Confidence::Strong,
                         {Cell{CellTypeId{1}, CellPayload::text(RICH_BODY)}, Cell{CellTypeId{6}, CellPayload::json("{}")},
                          Cell{CellTypeId{7}, CellPayload::bytes(std::string("\0\x01", 2))}}});
  // A later record of a list: the list's count alone no longer bounds its head.
  p.edges.push_back(Edge{NodeId{1}, NodeId{1}, vesk_core::EdgeCategoryId{5}, Confidence::Weak,
                         {Cell{CellTypeId{8}, CellPayload::text("y")}}});
  p.calls.push_back({NodeId{1}, cq::Attribute{"base", "name"}, 7, "by"});
  p.nav.names[NodeId{1}] = "f";
  const std::string bytes = format::encode_parse(p);
  const auto whole = format::decode_parse(bytes, true);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, p);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(format::decode_parse(std::string_view(bytes.data(), cut), true)) << "cut at byte " << cut;
}

// A file's entries as a load reads them, written by hand in an order the
// writer never gives: each path is served its last entry, whatever the order.
TEST(ParseCacheFormat, AFilesEntriesInAnyOrderServeEachPathItsLastEntry) {
  // Entry `i` of a case: its path, its hash, and rich_parse(i % 2 == 1) as its
  // parse (stored as it is, with the digest of its bytes).
  const auto entry = [&](std::string_view path, std::uint64_t hash) {
    const std::string bytes = format::encode_parse(rich_parse(hash % 2 == 1));
    return text_bytes(path) + le64(hash) + text_bytes("typescript") + le64(0) + le64(stored_digest(bytes)) +
           text_bytes(bytes);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> written;  // in file order
    std::map<std::string, std::uint64_t> served;                  // each path's last hash
  };
  const std::vector<Case> cases = {
      {"ascending", {{"a.ts", 1}, {"b.ts", 2}}, {{"a.ts", 1}, {"b.ts", 2}}},
      {"descending", {{"b.ts", 2}, {"a.ts", 1}}, {{"a.ts", 1}, {"b.ts", 2}}},
      {"a path twice in a row", {{"a.ts", 1}, {"a.ts", 2}}, {{"a.ts", 2}}},
      {"a path twice apart", {{"b.ts", 3}, {"a.ts", 1}, {"b.ts", 4}}, {{"a.ts", 1}, {"b.ts", 4}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string rest = text_bytes(build_stamp()) + text_bytes("dir:r") + text_bytes("") + le64(k.written.size());
    for (const auto& [path, hash] : k.written) rest += entry(path, hash);
    auto loaded = format::decode_packed_rest(rest, build_stamp(), {}, true, true);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->entries.size(), k.served.size());
    for (const auto& [path, hash] : k.served) {
      const auto found = loaded->entries.find(path);
      ASSERT_NE(found, loaded->entries.end()) << path;
      EXPECT_EQ(found->second.hash, hash) << path;
      EXPECT_EQ(loaded->get(path, hash, "typescript"), rich_parse(hash % 2 == 1)) << path;
    }
  }
}

TEST(ParseCacheFormat, LoadedEntriesStayEncodedUntilLookedUp) {
  const ParseCache c = rich_cache(false);
  const std::string body = format::encode_body(c);
  auto lazy = read_lazily(body);
  ASSERT_TRUE(lazy) << lazy.error();
  for (const auto& [path, e] : lazy->entries) EXPECT_TRUE(e.is_encoded()) << path;
  EXPECT_EQ(lazy->entries, c.entries);
  for (const auto& [path, e] : c.entries) EXPECT_EQ(lazy->get(path, e.hash, "typescript"), e.parse) << path;
  EXPECT_FALSE(lazy->get("src/a.ts", 0, "typescript"));
  EXPECT_EQ(format::encode_body(*lazy), body);
  // Without the file it came from there is nothing to compare the disk with.
  EXPECT_FALSE(format::unchanged_since_load(*lazy));

  // An entry stored afresh or dropped is encoded from its value again.
  ParseCache changed = *lazy;
  changed.put("src/a.ts", content_hash("src/a.ts"), "typescript", rich_parse(true));
  EXPECT_FALSE(changed.entries.at("src/a.ts").is_encoded());
  EXPECT_EQ(format::encode_body(changed), body);
  changed.entries.erase("Z.ts");
  ParseCache expected = c;
  expected.entries.erase("Z.ts");
  EXPECT_EQ(format::encode_body(changed), format::encode_body(expected));
}

TEST(ParseCacheFormat, KeptAndDecodedReadingsAgreeOnDamagedBodies) {
  // Every single-byte change and cut of a real body: the checked-but-kept
  // reading must accept exactly what the full decoding accepts, and give the
  // same cache.
  ParseCache c = ParseCache::empty();
  c.put("a.ts", 1, "typescript", rich_parse(false));
  FileParse small;
  small.nav.names[NodeId{3}] = "x";
  small.nav.field_types[NodeId{3}] = {{"a", "A"}, {"b", "B"}};
  small.properties = {NodeId{1}, NodeId{2}};
  c.put("b.ts", 2, "typescript", small);
  const std::string body = format::encode_body(c);
  std::mt19937 rng(7);
  int accepted = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string damaged = body;
    const std::size_t at = rng() % body.size();
    if (round % 10 == 0)
      damaged.resize(at);
    else
      damaged[at] = static_cast<char>(rng() % 4 == 0 ? damaged[at] ^ 0x01 : rng());
    auto eager = format::decode_body(damaged);
    auto lazy = read_lazily(damaged);
    // The load also holds the body's stamp to the frame's.
    const bool readable = eager && eager->stamp == build_stamp();
    ASSERT_EQ(readable, static_cast<bool>(lazy)) << "byte " << at << " round " << round;
    if (!readable) continue;
    ++accepted;
    ASSERT_EQ(lazy->entries, eager->entries) << "byte " << at;
    ASSERT_EQ(format::encode_body(*lazy), format::encode_body(*eager)) << "byte " << at;
  }
  EXPECT_GT(accepted, 50);
}

namespace packed_layout {

// A packed-layout file built by hand: frame, body head, then the entries as
// given (in the current layout, the body's digest before the body).
std::string packed_file(std::string_view body_stamp, std::uint64_t count, std::string_view entries,
                        std::string_view magic = format::MAGIC_PACKED) {
  const std::string stamp(build_stamp());
  const std::string body =
      text_bytes(body_stamp) + text_bytes("") + text_bytes("") + le64(count) + std::string(entries);
  const std::string digest = magic == format::MAGIC_TIED ? le64(stored_digest(body)) : "";
  return std::string(magic) + le64(stamp.size()) + stamp + digest + body;
}

// An entry storing `digest` as it is.
std::string entry_digested(std::string_view path, std::uint64_t unpacked, std::string_view bytes,
                           std::uint64_t digest) {
  return text_bytes(path) + le64(1) + text_bytes("typescript") + le64(unpacked) + le64(digest) + text_bytes(bytes);
}

// An entry whose digest is that of `digest_of` (the encoding the bytes should give).
std::string entry(std::string_view path, std::uint64_t unpacked, std::string_view bytes, std::string_view digest_of) {
  return entry_digested(path, unpacked, bytes, content_hash(digest_of));
}

// One entry of a parse worth packing: the parse, its encoding as a file stores
// it unpacked, and that encoding's LZ4 block.
struct OneEntry {
  FileParse parse;
  std::string raw;
  std::string block;
};

OneEntry one_entry() {
  OneEntry e;
  e.parse.nav.names[NodeId{5}] = std::string(400, 'n');
  ParseCache one = ParseCache::empty();
  one.put("a.ts", 1, "typescript", e.parse);
  e.raw = format::encode_body(one).substr(format::encode_body(ParseCache::empty()).size() +
                                          text_bytes("a.ts").size() + 8 + text_bytes("typescript").size());
  e.block = lz4(e.raw);
  return e;
}

std::expected<ParseCache, std::string> read(std::string_view file) {
  const format::Frame f = format::classify_frame(file, build_stamp());
  if (!std::holds_alternative<format::Fresh>(f)) return std::unexpected(std::string("not fresh"));
  return format::decode_fresh(std::get<format::Fresh>(f), build_stamp());
}

}  // namespace packed_layout

TEST(ParseCacheFormat, PackedLayoutReadingRules) {
  using namespace packed_layout;
  const std::string stamp(build_stamp());
  const OneEntry e = one_entry();
  const FileParse& p = e.parse;
  const std::string& raw = e.raw;
  const std::string& block = e.block;
  ASSERT_LT(block.size(), raw.size());
  struct Case {
    std::string name;
    std::string file;
    std::string reason;  // "ok" when it loads
  };
  const std::vector<Case> cases = {
      {"packed entry", packed_file(stamp, 1, entry("a.ts", raw.size(), block, raw)), "ok"},
      {"stored entry", packed_file(stamp, 1, entry("a.ts", 0, raw, raw)), "ok"},
      {"no entries", packed_file(stamp, 0, ""), "ok"},
      {"entry count 2^60", packed_file(stamp, 1ull << 60, ""), "body decode"},
      {"block length beyond the file", packed_file(stamp, 1, entry("a.ts", 10, "", raw).substr(0, 54) + le64(1ull << 40)),
       "body decode"},
      {"unpacked length past what LZ4 can give", packed_file(stamp, 1, entry("a.ts", 256 * block.size(), block, raw)),
       "body decode"},
      {"unpacked length 2^40", packed_file(stamp, 1, entry("a.ts", 1ull << 40, block, raw)), "body decode"},
      {"empty parse bytes", packed_file(stamp, 1, entry("a.ts", 0, "", "")), "body decode"},
      {"trailing bytes", packed_file(stamp, 1, entry("a.ts", 0, raw, raw) + "x"), "body decode"},
      {"body and header stamps differ", packed_file("0.0.9+p0000000000000000", 0, ""),
       "header and body stamps differ"},
  };
  for (const Case& c : cases) {
    auto r = read(c.file);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.reason) << c.name;
    if (r && !r->entries.empty()) EXPECT_EQ(r->get("a.ts", 1, "typescript"), p) << c.name;
  }
  // A block that does not unpack to its stated length, or to bytes of its
  // digest, reads (blocks are checked when looked up) and is a miss.
  std::string other_raw = raw;
  other_raw.back() ^= 1;
  for (const auto& [bad, digest_of] : std::vector<std::pair<std::string, std::string>>{
           {std::string(block.size(), '\xff'), raw}, {block.substr(0, block.size() - 1), raw}, {block, other_raw}}) {
    auto r = read(packed_file(stamp, 1, entry("a.ts", raw.size(), bad, digest_of)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->get("a.ts", 1, "typescript"));
  }
  // A stored entry whose bytes no longer match its digest stays a miss once
  // the file is written again and read back.
  std::string renamed = raw;  // still a parse, of another name
  renamed[raw.find("nnnn")] = 'm';
  auto damaged = read(packed_file(stamp, 1, entry("a.ts", 0, renamed, raw)));
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_FALSE(damaged->get("a.ts", 1, "typescript"));
  damaged->put("b.ts", 2, "typescript", p);  // another entry changed: the file is written again
  const auto written = format::encode_frame(*damaged);
  ASSERT_TRUE(written);
  auto back = read(written->bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->get("a.ts", 1, "typescript"));
}

TEST(ParseCacheFormat, DamagedPackedFilesNeverServeAWrongParse) {
  const ParseCache c = rich_cache(false);
  const std::string good(format::encode_frame(c)->bytes);
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    std::size_t at = 0;
    const std::string damaged = damaged_copy(good, round, rng, at);
    auto r = packed_layout::read(damaged);
    if (round % 10 == 0) {
      EXPECT_FALSE(r) << "cut at byte " << at;
      continue;
    }
    if (!r) continue;
    // A lookup by the stored path and hash serves the stored parse or misses,
    // and so does the same file written back and read again: an entry is
    // written with the digest it was read with, never one of its damage.
    const auto serves_stored_or_misses = [&](const ParseCache& read_back) {
      for (const auto& [path, e] : read_back.entries) {
        const auto original = c.entries.find(path);
        if (original == c.entries.end() || original->second.hash != e.hash) continue;
        if (auto got = read_back.get(path, e.hash, e.route)) EXPECT_EQ(*got, original->second.parse) << "byte " << at;
      }
    };
    serves_stored_or_misses(*r);
    const auto again = format::encode_frame(*r);
    ASSERT_TRUE(again) << "byte " << at;
    const auto back = packed_layout::read(again->bytes);
    ASSERT_TRUE(back) << "byte " << at;
    serves_stored_or_misses(*back);
  }
}

// A block is unpacked only when its own sequence headers give the length its
// entry states, so a damaged or lying length never sizes an allocation; and a
// block that would expand past what the writer packs is refused at load.
TEST(ParseCacheFormat, PackedLengthsAreCheckedAgainstTheBlockBeforeAllocating) {
  using namespace packed_layout;
  const std::string stamp(build_stamp());
  FileParse p;
  for (int i = 0; i < 50; ++i) p.nav.names[NodeId{static_cast<std::uint64_t>(i + 1)}] = "name" + std::to_string(i);
  ParseCache one = ParseCache::empty();
  one.put("a.ts", 1, "typescript", p);
  const std::string raw = format::encode_body(one).substr(
      format::encode_body(ParseCache::empty()).size() + text_bytes("a.ts").size() + 8 + text_bytes("typescript").size());
  const std::string block = lz4(raw);
  ASSERT_LT(block.size() * 2, raw.size());
  struct Case {
    std::string name;
    std::uint64_t unpacked;
    std::string block;
    bool loads;
  };
  std::string bad_offset = block;
  bad_offset[0] = static_cast<char>(0x0F);  // no literals, then a match before the start
  const std::vector<Case> cases = {
      {"the block's own length", raw.size(), block, true},
      {"one byte more", raw.size() + 1, block, true},
      {"one byte less", raw.size() - 1, block, true},
      {"the writer's largest ratio", 64 * block.size(), block, true},
      {"past the writer's largest ratio", 64 * block.size() + 1, block, false},
      {"a block cut inside a sequence", raw.size(), block.substr(0, block.size() / 2), true},
      {"a match before the block's start", raw.size(), bad_offset, true},
  };
  for (const Case& c : cases) {
    auto r = read(packed_file(stamp, 1, entry("a.ts", c.unpacked, c.block, raw)));
    ASSERT_EQ(static_cast<bool>(r), c.loads) << c.name;
    if (!r) continue;
    const auto got = r->get("a.ts", 1, "typescript");
    EXPECT_EQ(got.has_value(), c.name == "the block's own length") << c.name;
    if (got) EXPECT_EQ(*got, p);
  }
}

// Each layout checks the digest it stores: the current one of the bytes as
// stored (packed or not), the earlier one of the unpacked encoding. A digest
// of the other kind, or bytes damaged where they still unpack, is a miss; and
// an entry read from the earlier layout is written into the current one
// serving or missing as it did.
TEST(ParseCacheFormat, EachLayoutChecksItsOwnDigestAndARewriteKeepsTheAnswer) {
  using namespace packed_layout;
  const std::string stamp(build_stamp());
  const OneEntry e = one_entry();
  const FileParse& p = e.parse;
  const std::string& raw = e.raw;
  const std::string& block = e.block;
  std::string renamed_block = block;  // unpacks to the same length, with another name
  renamed_block[block.find('n')] = 'm';
  std::string renamed_raw = raw;
  renamed_raw[raw.find("nnnn")] = 'm';
  ASSERT_TRUE(format::decode_parse(renamed_raw));
  const auto file = [&](std::string_view magic, std::uint64_t unpacked, std::string_view bytes,
                        std::uint64_t digest) {
    return packed_file(stamp, 1, entry_digested("a.ts", unpacked, bytes, digest), magic);
  };
  const std::string_view now = format::MAGIC_TIED, untied = format::MAGIC_SLICED,
                         unsliced = format::MAGIC_STORED_DIGEST, earlier = format::MAGIC_PACKED;
  struct Case {
    std::string name;
    std::string file;
    bool serves;
  };
  const std::vector<Case> cases = {
      {"current, packed", file(now, raw.size(), block, stored_digest(block)), true},
      {"current, stored", file(now, 0, raw, stored_digest(raw)), true},
      {"current, digest of the encoding", file(now, raw.size(), block, content_hash(raw)), false},
      {"current, block damaged where it unpacks", file(now, raw.size(), renamed_block, stored_digest(block)), false},
      {"current, stored bytes damaged", file(now, 0, renamed_raw, stored_digest(raw)), false},
      {"untied, packed", file(untied, raw.size(), block, stored_digest(block)), true},
      {"untied, stored", file(untied, 0, raw, stored_digest(raw)), true},
      {"untied, digest of the encoding", file(untied, raw.size(), block, content_hash(raw)), false},
      {"untied, stored bytes damaged", file(untied, 0, renamed_raw, stored_digest(raw)), false},
      {"unsliced, packed", file(unsliced, raw.size(), block, stored_digest(block)), true},
      {"unsliced, stored", file(unsliced, 0, raw, stored_digest(raw)), true},
      {"unsliced, digest of the encoding", file(unsliced, raw.size(), block, content_hash(raw)), false},
      {"unsliced, stored bytes damaged", file(unsliced, 0, renamed_raw, stored_digest(raw)), false},
      {"earlier, packed", file(earlier, raw.size(), block, content_hash(raw)), true},
      {"earlier, stored", file(earlier, 0, raw, content_hash(raw)), true},
      {"earlier, digest of the block", file(earlier, raw.size(), block, stored_digest(block)), false},
      {"earlier, block damaged where it unpacks", file(earlier, raw.size(), renamed_block, content_hash(raw)), false},
      {"earlier, stored bytes damaged", file(earlier, 0, renamed_raw, content_hash(raw)), false},
  };
  for (const Case& c : cases) {
    auto r = read(c.file);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const auto served = [&](const ParseCache& cache) {
      const auto got = cache.get("a.ts", 1, "typescript");
      if (got) EXPECT_EQ(*got, p) << c.name;
      return got.has_value();
    };
    EXPECT_EQ(served(*r), c.serves) << c.name;
    r->put("b.ts", 2, "typescript", p);  // another entry changed: the file is written again
    const auto written = format::encode_frame(*r);
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(written->bytes.substr(0, 8), now) << c.name;
    auto back = read(written->bytes);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(served(*back), c.serves) << c.name << ", written again";
    EXPECT_TRUE(back->get("b.ts", 2, "typescript")) << c.name;
  }
}

namespace text_slices {

std::string le32(std::uint32_t v) { return le64(v).substr(0, 4); }
std::string text_cell(std::uint32_t kind, std::string_view s) {
  return le32(kind) + le32(0) + le64(s.size()) + std::string(s);
}
std::string bytes_cell(std::uint32_t kind, std::string_view s) {
  return le32(kind) + le32(2) + le64(s.size()) + std::string(s);
}
std::string slice_cell(std::uint32_t kind, std::uint64_t at, std::uint64_t n) {
  return le32(kind) + le32(3) + le64(at) + le64(n);
}
std::string node(std::uint64_t id, const std::vector<std::string>& cells) {
  std::string s = le64(id) + le64(7) + le32(0) + le64(cells.size());
  for (const auto& c : cells) s += c;
  return s;
}
// A parse of these nodes and nothing else: empty edges, imports, calls,
// unresolved references, navigation maps and properties, no error row, no
// exports, no unread calls.
std::string parse_of(const std::vector<std::string>& nodes) {
  std::string s = le64(nodes.size());
  for (const auto& n : nodes) s += n;
  for (int i = 0; i < 4 + 10 + 1; ++i) s += le64(0);
  return s + std::string(1, '\0') + le64(0) + le64(0);
}

}  // namespace text_slices

// A slice is a text cell given as (offset, length) in the base text, the
// longest text payload of the first node's cells: it must lie inside the
// base, start and end between characters, and come after the first node;
// an earlier layout has none.
TEST(ParseCacheFormat, TextSliceReadingRules) {
  using namespace text_slices;
  const std::string base = "ab\xc3\xa9" "cd";  // the 'é' takes bytes 2 and 3
  const std::string first = node(1, {text_cell(1, "xy"), text_cell(1, base), text_cell(1, "uvwxyz")});
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> text;  // the second node's text; none when the parse is refused
  };
  const auto second = [&](std::string cell) { return parse_of({first, node(2, {std::move(cell)})}); };
  const std::vector<Case> cases = {
      {"the whole base", second(slice_cell(1, 0, 6)), base},
      {"a character", second(slice_cell(1, 2, 2)), "\xc3\xa9"},
      {"empty, at the end", second(slice_cell(1, 6, 0)), ""},
      {"under another cell kind", second(slice_cell(9, 4, 2)), "cd"},
      {"starts inside a character", second(slice_cell(1, 3, 2)), std::nullopt},
      {"ends inside a character", second(slice_cell(1, 1, 2)), std::nullopt},
      {"offset past the base", second(slice_cell(1, 7, 0)), std::nullopt},
      {"length past the base", second(slice_cell(1, 4, 3)), std::nullopt},
      {"length 2^64 - 1", second(slice_cell(1, 1, ~0ull)), std::nullopt},
      {"in the first node", parse_of({node(1, {text_cell(1, base), slice_cell(1, 0, 1)})}), std::nullopt},
      {"of the first of equal texts",
       parse_of({node(1, {text_cell(1, "abc"), text_cell(1, "def")}), node(2, {slice_cell(1, 1, 2)})}), "bc"},
      {"bytes are no base",
       parse_of({node(1, {bytes_cell(1, "\xff\xfe\xfd"), text_cell(1, "ab")}), node(2, {slice_cell(1, 0, 3)})}),
       std::nullopt},
      {"no text in the first node", parse_of({node(1, {}), node(2, {slice_cell(1, 0, 0)})}), ""},
  };
  for (const Case& c : cases) {
    const auto got = format::decode_parse(c.bytes, true);
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.name;
    EXPECT_FALSE(format::decode_parse(c.bytes, false)) << c.name << ": an earlier layout has no slices";
    if (!got) continue;
    ASSERT_EQ(got->nodes.size(), 2u) << c.name;
    ASSERT_EQ(got->nodes[1].cells.size(), 1u) << c.name;
    EXPECT_EQ(got->nodes[1].cells[0].payload, CellPayload::text(*c.text)) << c.name;
  }
}

// Texts of the base's kind that repeat part of it are written as slices, found
// wherever they stand; anything else is written out; every parse reads back
// equal.
TEST(ParseCacheFormat, RepeatedTextsAreWrittenAsSlicesAndReadBackEqual) {
  const std::string source = "def early():\n    return 'an early function, found past the last one'\n\n" +
                             std::string("def late():\n    return 'caf\xc3\xa9, a later function, found first'\n\n") +
                             std::string(200, '#') + "\n";
  const std::string late = source.substr(source.find("def late"), 64);
  const std::string early = source.substr(0, 70);
  const std::string elsewhere(80, 'z');  // in no base
  const std::string short_text = source.substr(4, 20);
  const std::string other_kind = source.substr(10, 90);
  FileParse p;
  const RepoId repo{3};
  p.nodes.push_back(Node{NodeId{1}, repo, Confidence::Strong,
                         {Cell{CellTypeId{1}, CellPayload::text(source)}, Cell{CellTypeId{2}, CellPayload::json("{}")}}});
  for (const auto& [id, kind, t] : std::vector<std::tuple<std::uint64_t, std::uint32_t, std::string>>{
           {2, 1, late}, {3, 1, early}, {4, 1, elsewhere}, {5, 1, short_text}, {6, 8, other_kind}})
    p.nodes.push_back(Node{NodeId{id}, repo, Confidence::Strong, {Cell{CellTypeId{kind}, CellPayload::text(t)}}});
  p.edges.push_back(Edge{NodeId{1}, NodeId{2}, vesk_core::EdgeCategoryId{3}, Confidence::Strong,
                         {Cell{CellTypeId{1}, CellPayload::text(late)}}});
  const std::string bytes = format::encode_parse(p);
  const auto back = format::decode_parse(bytes, true);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  const auto times = [&](std::string_view t) {
    std::size_t n = 0;
    for (auto at = bytes.find(t); at != std::string::npos; at = bytes.find(t, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times(late), 1u) << "sliced: the base's copy only";
  EXPECT_EQ(times(early), 1u) << "sliced: the base's copy only";
  EXPECT_EQ(times(elsewhere), 1u);
  EXPECT_EQ(times(other_kind), 2u) << "another kind is written out";
  EXPECT_EQ(times(short_text), 2u) << "short texts are written out";
  // The cache's file holds the same parse.
  ParseCache c = ParseCache::empty();
  c.put("a.py", 1, "python", p);
  const auto frame = format::encode_frame(c);
  ASSERT_TRUE(frame);
  const auto read = packed_layout::read(frame->bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->get("a.py", 1, "python"), p);
}

// Long texts are found in the base wherever they stand, however often their
// first bytes stand at places that do not hold them; a long text the base
// does not hold is written out; every parse reads back equal.
TEST(ParseCacheFormat, LongTextsAreSlicedWhereverTheyStand) {
  // Lines that differ only in their last word, so that many places start the
  // way a text does.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "    call_the_same_helper_with_a_long_name(first, second, third) # " + std::to_string(i) + "\n";
  const std::string top = "class Top\n" + std::string(300, 'a') + "\nend\n";
  const std::string run = "# " + std::string(400, 'c') + "X\n";
  const std::string source = top + lines + run + "def tail\n" + std::string(280, 'b') + "\nend\n";
  const std::size_t at_30 = source.find("    call_the_same_helper_with_a_long_name(first, second, third) # 30");
  struct Case {
    const char* name;
    std::string text;
    bool in_base;
  };
  const std::vector<Case> cases = {
      {"at the top", top, true},
      {"past many places of its first bytes", source.substr(at_30, 400), true},
      {"at the end", source.substr(source.size() - 300), true},
      {"inside a run of its first bytes", std::string(300, 'c') + "X", true},
      {"its first bytes here and there, itself nowhere", source.substr(at_30, 300) + std::string(20, 'z'), false},
      {"before the last text found", source.substr(top.size(), 500), true},
  };
  FileParse p;
  const RepoId repo{3};
  p.nodes.push_back(Node{NodeId{1}, repo, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(source)}}});
  std::uint64_t id = 2;
  for (const Case& k : cases) {
    ASSERT_GT(k.text.size(), 256u) << k.name;
    p.nodes.push_back(Node{NodeId{id++}, repo, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(k.text)}}});
  }
  const std::string bytes = format::encode_parse(p);
  const auto back = format::decode_parse(bytes, true);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  for (const Case& k : cases) {
    std::size_t n = 0;
    for (auto at = bytes.find(k.text); at != std::string::npos; at = bytes.find(k.text, at + 1)) ++n;
    ASSERT_EQ(source.find(k.text) != std::string::npos, k.in_base) << k.name;
    EXPECT_EQ(n, 1u) << k.name << (k.in_base ? ": sliced, the base's copy only" : ": written out");
  }
}
