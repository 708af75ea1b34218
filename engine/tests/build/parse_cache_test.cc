#include "fixtures/temp_dir.h"
#include "vesk/engine/build/parse_cache.h"
#include "build/cache_listed.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/build/route.h"

namespace stdfs = std::filesystem;
using namespace vesk_engine::cache;
using vesk_code_domain::CodeNav;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
namespace mt = vesk_code_domain::mount;
namespace nf = vesk_code_domain::nav_fact;

namespace {

using vesk_test::TempDir;

using vesk_test::slurp;

void spit(const stdfs::path& p, std::string_view bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string lz4(std::string_view body) {
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(body.size()))), '\0');
  const int n = LZ4_compress_default(body.data(), out.data(), static_cast<int>(body.size()),
                                     static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A frame built by hand: magic (or not), stamp, raw length, block.
std::string frame(std::string_view stamp, std::uint64_t raw, std::string_view block, bool magic = true) {
  std::string f = magic ? std::string(format::MAGIC) : std::string();
  f += le64(stamp.size());
  f += stamp;
  f += le64(raw);
  f += block;
  return f;
}

// A parse that uses every record variant, filled in the given direction.
// A module's source text, and a function's inside it: the current layout
// keeps the second as a slice of the first.
const std::string RICH_SOURCE = "// caf\xc3\xa9\nexport function f(a: number): number {\n  return a + 1;  // one more\n}\n" +
                                std::string(40, '/') + "\n";
const std::string RICH_BODY = RICH_SOURCE.substr(RICH_SOURCE.find("function"), 70);

FileParse rich_parse(bool reverse) {
  FileParse p;
  const RepoId repo{77};
  p.nodes.push_back(Node{NodeId{1}, repo, Confidence::Strong,
                         {Cell{CellTypeId{2}, CellPayload::json(R"({"file":"a.ts"})")},
                          Cell{CellTypeId{1}, CellPayload::text(RICH_SOURCE)}}});
  p.nodes.push_back(Node{NodeId{2}, repo, Confidence::Weak,
                         {Cell{CellTypeId{3}, CellPayload::text("x")},
                          Cell{CellTypeId{4}, CellPayload::bytes(std::string("\0\xff\x01", 3))},
                          Cell{CellTypeId{1}, CellPayload::text(RICH_BODY)}}});
  p.edges.push_back(Edge{NodeId{1}, NodeId{2}, vesk_core::EdgeCategoryId{3}, Confidence::Medium, {}});
  p.imports.push_back({"a", it::Module{"lodash", std::nullopt}, 1, true});
  p.imports.push_back({"a", it::Module{"react", std::string("")}, 2});
  p.imports.push_back({"a", it::Symbol{"pkg.mod", "name", std::string("n"), 2}, 3});
  p.calls.push_back({NodeId{1}, cq::Bare{"f"}, 4});
  p.calls.push_back({NodeId{1}, cq::SelfMethod{"m"}, 5});
  p.calls.push_back({NodeId{1}, cq::SuperMethod{"s"}, 6});
  p.calls.push_back({NodeId{1}, cq::Attribute{"base", "name"}, 7, "by:_:{:"});
  p.unresolved.push_back({NodeId{2}, NodeId{1}, cq::ComplexReceiver{"a.b()", "c"}, vesk_core::EdgeCategoryId{8}, 9});
  p.exports.push_back({"a", "b", "a", std::nullopt, 10});
  p.exports.push_back({"a", "*", "*", std::string("./m"), 11});

  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 1; i <= 300; ++i) ids.push_back(i * 0x9E3779B97F4A7C15ull);
  if (reverse) std::reverse(ids.begin(), ids.end());
  CodeNav& n = p.nav;
  if (reverse) {
    n.names.reserve(4096);
    n.qnames.reserve(2048);
  }
  for (std::uint64_t v : ids) {
    const NodeId id{v};
    n.names[id] = "n" + std::to_string(v % 97);
    n.qnames[id] = "q::" + std::to_string(v);
    n.kinds[id] = NodeKindId{static_cast<std::uint32_t>(v % 49 + 1)};
    n.return_types[id] = "R";
    p.properties.insert(id);
  }
  n.parents[NodeId{2}] = NodeId{1};
  n.children[NodeId{1}] = {NodeId{2}, NodeId{5}, NodeId{3}};  // list order is kept as is
  std::vector<std::pair<std::string, std::string>> fields = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"zz", ""}};
  if (reverse) std::reverse(fields.begin(), fields.end());
  for (const auto& [f, t] : fields) {
    n.field_types[NodeId{1}][f] = t;
    n.local_types[NodeId{2}][f] = t;
  }
  n.facts[NodeId{1}] = {nf::DeclaresFn{"ns", "f"},
                        nf::UsingNamespace{"w", "ns"},
                        nf::UsingName{"w", "ns", "n"},
                        nf::MountArg{3, "use", 1, mt::Prefix{"/api"}},
                        nf::FieldMount{"Owner", "router", mt::Param{"mk", 2, "/x"}},
                        nf::MountArg{4, "use", 0, mt::Field{"O", "f", "/y"}},
                        nf::StaticFn{"helper"},
                        nf::ClientHost{"axios", "http://h", 5},
                        nf::ClientBase{"fetch", "BASE + '/'", 6},
                        nf::ValueLiteral{"K", "v"},
                        nf::AbstractMethod{},
                        nf::UrlPrefix{"apiPrefix"},
                        nf::TypeAlias{"T", "{a: string}"},
                        nf::Package{"com.acme"},
                        nf::Parameters{"by:_:", "rd", "src/a.swift", true}};
  n.method_sigs[NodeId{2}] = "(a: number) => void";
  return p;
}

ParseCache rich_cache(bool reverse) {
  ParseCache c = ParseCache::empty();
  c.repo_canonical = "git:example.com/team/app";
  c.go_modules = ".=example.com/app";
  std::vector<std::string> paths = {"src/b.ts", "src/a.ts", "src/a", "Z.ts", "\xc3\xa9.py"};
  if (reverse) std::reverse(paths.begin(), paths.end());
  for (const auto& p : paths) c.put(p, content_hash(p), "typescript", rich_parse(reverse));
  return c;
}

std::string reason_of(std::string_view file_bytes) {
  format::Frame f = format::classify_frame(file_bytes, build_stamp());
  if (auto* d = std::get_if<format::Damaged>(&f)) return d->reason;
  if (auto* s = std::get_if<format::Stale>(&f)) return "stale:" + s->stamp;
  auto decoded = format::decode_fresh(std::get<format::Fresh>(f), build_stamp());
  return decoded ? std::string("ok") : decoded.error();
}

// A body read the way a load reads it: entries kept encoded where canonical.
std::expected<ParseCache, std::string> read_lazily(std::string_view body) {
  return format::decode_rest(le64(body.size()) + lz4(body), build_stamp());
}

// Round `round` of a random damage to `good` (not empty): every tenth round
// cuts it short at `at`, the others change the byte there.
std::string damaged_copy(std::string_view good, int round, std::mt19937& rng, std::size_t& at) {
  std::string damaged(good);
  at = rng() % good.size();
  if (round % 10 == 0)
    damaged.resize(at);
  else
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
  return damaged;
}

}  // namespace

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
  auto text = [](std::string_view s) { return le64(s.size()) + std::string(s); };
  const std::string head = text(stamp) + text("") + text("");
  // One entry: path, hash, route, then a node count claiming far more than is there.
  const std::string entry = text("a.ts") + le64(1) + text("typescript");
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
      {"invalid utf-8 path", head + le64(1) + text("\xff\xfe") + std::string(64, '\0')},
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
  auto text = [](std::string_view s) { return le64(s.size()) + std::string(s); };
  struct Case {
    const char* name;
    void (*fill)(FileParse& p);
    std::string once, twice;  // the entry as written, and written twice
    std::string (*read)(const FileParse& p);
    const char* later;
  };
  const Case cases[] = {
      {"names", [](FileParse& p) { p.nav.names[NodeId{5}] = "first"; }, le64(1) + le64(5) + text("first"),
       le64(2) + le64(5) + text("first") + le64(5) + text("later"),
       [](const FileParse& p) { return p.nav.names.at(NodeId{5}); }, "later"},
      {"field type names", [](FileParse& p) { p.nav.field_types[NodeId{6}]["f"] = "T1"; },
       le64(1) + text("f") + text("T1"), le64(2) + text("f") + text("T1") + text("f") + text("T2"),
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
  auto text = [](std::string_view s) { return le64(s.size()) + std::string(s); };
  // Entry `i` of a case: its path, its hash, and rich_parse(i % 2 == 1) as its
  // parse (stored as it is, with the digest of its bytes).
  const auto entry = [&](std::string_view path, std::uint64_t hash) {
    const std::string bytes = format::encode_parse(rich_parse(hash % 2 == 1));
    return text(path) + le64(hash) + text("typescript") + le64(0) + le64(stored_digest(bytes)) + text(bytes);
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
    std::string rest = text(build_stamp()) + text("dir:r") + text("") + le64(k.written.size());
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

std::string text(std::string_view s) { return le64(s.size()) + std::string(s); }

// A packed-layout file built by hand: frame, body head, then the entries as
// given (in the current layout, the body's digest before the body).
std::string packed_file(std::string_view body_stamp, std::uint64_t count, std::string_view entries,
                        std::string_view magic = format::MAGIC_PACKED) {
  const std::string stamp(build_stamp());
  const std::string body = text(body_stamp) + text("") + text("") + le64(count) + std::string(entries);
  const std::string digest = magic == format::MAGIC_TIED ? le64(stored_digest(body)) : "";
  return std::string(magic) + le64(stamp.size()) + stamp + digest + body;
}

// An entry storing `digest` as it is.
std::string entry_digested(std::string_view path, std::uint64_t unpacked, std::string_view bytes,
                           std::uint64_t digest) {
  return text(path) + le64(1) + text("typescript") + le64(unpacked) + le64(digest) + text(bytes);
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
  e.raw = format::encode_body(one).substr(format::encode_body(ParseCache::empty()).size() + text("a.ts").size() + 8 +
                                          text("typescript").size());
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
  const std::string raw = format::encode_body(one).substr(format::encode_body(ParseCache::empty()).size() +
                                                          text("a.ts").size() + 8 + text("typescript").size());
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
// unresolved references, navigation maps and properties, no error row, no exports.
std::string parse_of(const std::vector<std::string>& nodes) {
  std::string s = le64(nodes.size());
  for (const auto& n : nodes) s += n;
  for (int i = 0; i < 4 + 10 + 1; ++i) s += le64(0);
  return s + std::string(1, '\0') + le64(0);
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

// A parse whose encoding is at most STORED_MAX bytes is written as it is; a
// longer one is packed; either reads back equal from the file, and a save
// after the load writes it back as it was read.
TEST(ParseCacheFile, SmallParsesAreStoredAsTheyAreAndLongerOnesPacked) {
  // A module whose one text cell makes its encoding `length` bytes long; the
  // text packs well, but within the ratio the reader accepts at any length
  // (the numbers do not repeat within LZ4's window).
  const auto module_of = [](std::size_t length) {
    const auto parse_with = [](std::string text) {
      FileParse p;
      p.nodes.push_back(Node{NodeId{1}, RepoId{4}, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(text)}}});
      return p;
    };
    const std::size_t around = format::encode_parse(parse_with("")).size();
    std::string text;
    for (std::size_t line = 0; text.size() < length; ++line) text += "puts " + std::to_string(line * 7919 % 1000003) + "\n";
    text.resize(length - around);
    return parse_with(std::move(text));
  };
  struct Case {
    std::size_t length;
    bool packed;
  };
  const std::vector<Case> cases = {{200, false},
                                   {format::STORED_MAX - 1, false},
                                   {format::STORED_MAX, false},
                                   {format::STORED_MAX + 1, true},
                                   {4 * format::STORED_MAX, true}};
  for (const Case& k : cases) {
    const FileParse p = module_of(k.length);
    ASSERT_EQ(format::encode_parse(p).size(), k.length);
    TempDir repo;
    ParseCache c = ParseCache::empty();
    c.put("m.rb", 3, "ruby", p);
    c.put("n.rb", 5, "ruby", rich_parse(false));
    ASSERT_TRUE(c.save_changed(repo.path)) << k.length;
    ParseCache loaded = ParseCache::load(repo.path);
    ASSERT_EQ(loaded.entries.size(), 2u) << k.length;
    const CacheEntry& e = loaded.entries.at("m.rb");
    ASSERT_TRUE(e.is_encoded()) << k.length;
    EXPECT_EQ(e.encoded.packed(), k.packed) << k.length;
    EXPECT_EQ(e.encoded.bytes.size() < k.length, k.packed) << k.length;
    EXPECT_EQ(loaded.get("m.rb", 3, "ruby"), p) << k.length;
    const std::string kept(e.encoded.bytes);
    loaded.put("n.rb", 6, "ruby", rich_parse(true));
    ASSERT_TRUE(loaded.save_changed(repo.path, true)) << k.length;
    const ParseCache again = ParseCache::load(repo.path);
    EXPECT_EQ(again.entries.at("m.rb").encoded.bytes, kept) << k.length;
    EXPECT_EQ(again.get("m.rb", 3, "ruby"), p) << k.length;
  }
}

// A parse stored where it is made (encoded once, kept as those bytes) is the
// entry a put of the parse is: served back equal, and saved, as a whole file
// or as a delta against a loaded one, to the very same bytes.
TEST(ParseCacheFile, AParseStoredWhereItIsMadeSavesAsAPutOfItWould) {
  // A module whose text makes its encoding longer than a parse stored as it
  // is may be (a text that packs, within the ratio the reader accepts).
  const auto long_module = [] {
    std::string text;
    for (std::size_t line = 0; text.size() <= format::STORED_MAX; ++line)
      text += "puts " + std::to_string(line * 7919 % 1000003) + "\n";
    FileParse p;
    p.nodes.push_back(Node{NodeId{1}, RepoId{4}, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(text)}}});
    return p;
  };
  struct Case {
    const char* name;
    FileParse parse;
    bool packed;
  };
  const std::vector<Case> cases = {{"empty parse", FileParse{}, false},
                                   {"every record", rich_parse(false), false},
                                   {"every record, filled backwards", rich_parse(true), false},
                                   {"longer than stored as it is", long_module(), true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const StoredParse stored = format::store_parse(k.parse);
    EXPECT_EQ(stored.unpacked != 0, k.packed);
    EXPECT_EQ(stored.digest, stored_digest(stored.bytes));
    // In memory: the same entry, kept encoded, served back equal.
    ParseCache put = rich_cache(false);
    ParseCache kept = rich_cache(false);
    put.put("src/a.ts", 42, "typescript", k.parse);
    kept.put_stored("src/a.ts", 42, "typescript", stored);
    const CacheEntry& e = kept.entries.at("src/a.ts");
    ASSERT_TRUE(e.is_encoded());
    EXPECT_EQ(e.encoded.packed(), k.packed);
    EXPECT_EQ(kept.get("src/a.ts", 42, "typescript"), k.parse);
    EXPECT_EQ(kept.entries, put.entries);
    EXPECT_EQ(kept.stored, put.stored);
    const auto put_frame = format::encode_frame(put);
    const auto kept_frame = format::encode_frame(kept);
    ASSERT_TRUE(put_frame && kept_frame);
    EXPECT_EQ(kept_frame->bytes, put_frame->bytes);
    // On disk, after a load of the same file: the same file and delta.
    TempDir put_repo, kept_repo;
    ASSERT_TRUE(rich_cache(false).save_changed(put_repo.path));
    ASSERT_TRUE(rich_cache(false).save_changed(kept_repo.path));
    ParseCache put_loaded = ParseCache::load(put_repo.path);
    ParseCache kept_loaded = ParseCache::load(kept_repo.path);
    put_loaded.put("src/b.ts", 43, "typescript", k.parse);
    kept_loaded.put_stored("src/b.ts", 43, "typescript", stored);
    ASSERT_TRUE(put_loaded.save_changed(put_repo.path));
    ASSERT_TRUE(kept_loaded.save_changed(kept_repo.path));
    for (const std::string_view name : {CACHE_FILE, DELTA_FILE}) {
      const stdfs::path put_file = put_repo.path / ".vesk" / "graph" / name;
      const stdfs::path kept_file = kept_repo.path / ".vesk" / "graph" / name;
      ASSERT_EQ(stdfs::exists(kept_file), stdfs::exists(put_file)) << name;
      if (stdfs::exists(put_file)) EXPECT_EQ(slurp(kept_file), slurp(put_file)) << name;
    }
    EXPECT_EQ(ParseCache::load(kept_repo.path).get("src/b.ts", 43, "typescript"), k.parse);
  }
}

// Every node of a test file gets one cell more after the build (its origin):
// a parse looked up under a path named as a test is decoded with room for it
// in every node, and served equal all the same; any other, at its length.
TEST(ParseCache, ATestFilesNodesAreDecodedWithRoomForOneCellMore) {
  const FileParse parse = rich_parse(false);
  const StoredParse stored = format::store_parse(parse);
  struct Case {
    const char* path;
    bool room;
  };
  const Case cases[] = {{"pkg/a_test.go", true},  {"src/A.Spec.ts", true},  {"lib/test_a.py", true},
                        {"pkg/a_test.g", false},  {"pkg/atest.go", false},  {"lib/a_test_.py", false},
                        // A test directory alone is not judged for this.
                        {"tests/a.py", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    ParseCache c = ParseCache::empty();
    c.put_stored(k.path, 42, "go", stored);
    FileParse out;
    ASSERT_TRUE(c.get_into(k.path, 42, "go", out));
    EXPECT_EQ(out, parse);
    ASSERT_FALSE(out.nodes.empty());
    for (const Node& n : out.nodes) EXPECT_EQ(n.cells.capacity(), n.cells.size() + (k.room ? 1 : 0));
  }
}

// Every text comes back as it was written at every length around the ones a
// string holds within itself (0 to 40 bytes, multi-byte characters among
// them): in a cell, a name, a qualified name, a call's qualifier and labels,
// an import, a navigation fact and a field's or local's name and type, each
// decoded from the bytes right beside other texts.
TEST(ParseCache, TextsOfEveryShortLengthDecodeAsWritten) {
  // Distinct bytes at every place, so a byte copied to the wrong place shows.
  const std::string pool = "abcdefghijklmnopqrstuvwxyz\xc3\xa9" "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string t = pool.substr(length % 7, length);
    // Never cut inside the two-byte character: one byte further on instead.
    if (!vesk_core::json::is_valid_utf8(t)) t = pool.substr(length % 7 + 1, length);
    ASSERT_TRUE(vesk_core::json::is_valid_utf8(t));
    ASSERT_EQ(t.size(), length);
    SCOPED_TRACE(length);
    FileParse p;
    const NodeId id{length + 1};
    p.nodes.push_back(Node{id, RepoId{1}, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(t)}}});
    p.calls.push_back({id, cq::Attribute{t, t + "x"}, 1, t});
    p.calls.push_back({id, cq::Bare{t}, 2});
    p.imports.push_back({t, it::Symbol{t, "x" + t, t, 0}, 3});
    p.nav.names[id] = t;
    p.nav.qnames[id] = "q" + t;
    p.nav.method_sigs[id] = t;
    p.nav.facts[id] = {nf::DeclaresFn{t, "f" + t}};
    p.nav.field_types[id][t] = "T" + t;
    p.nav.local_types[id]["v" + t] = t;
    const auto back = format::decode_parse(format::encode_parse(p), /*slices=*/true);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
  }
}

// An edge's record naming no file is completed after the build with a file
// (nearly always its parse's own), a line and a basis: a parse looked up
// under a path of any length is decoded with room for all three, so the
// completion writes into the record's own text, for a record with a rule or
// without; and it reads back as the completed record.
TEST(ParseCache, ADecodedRecordIsCompletedInPlaceWithItsOwnPathAtAnyLength) {
  namespace ev = vesk_code_domain::evidence;
  const std::vector<ev::Evidence> records = {ev::Evidence::make("parser:ruby"),
                                             ev::Evidence::make("extractor:rails_routes").with_rule("resources")};
  FileParse parse;
  for (std::size_t i = 0; i < records.size(); ++i)
    parse.edges.push_back(Edge{NodeId{1}, NodeId{2 + i}, vesk_core::edge_category::CALLS, Confidence::Strong,
                               {records[i].to_cell()}});
  const StoredParse stored = format::store_parse(parse);
  // Short, at the edge of the fixed room, and the lengths of deep paths.
  for (const std::size_t length : {4u, 30u, 31u, 32u, 49u, 112u, 300u}) {
    const std::string path = std::string(length - 3, 'x') + ".rb";
    ASSERT_EQ(path.size(), length);
    SCOPED_TRACE(path);
    ParseCache c = ParseCache::empty();
    c.put_stored(path, 42, "ruby", stored);
    FileParse out;
    ASSERT_TRUE(c.get_into(path, 42, "ruby", out));
    ASSERT_EQ(out, parse);
    for (std::size_t i = 0; i < records.size(); ++i) {
      Edge& edge = out.edges[i];
      ev::Evidence spill;
      ev::RecordPlace place;
      const std::optional<ev::EvidenceRef> read = ev::read_ref(edge.cells, spill, place);
      ASSERT_TRUE(read);
      ASSERT_FALSE(read->file);
      ev::EvidenceRef completed = *read;
      completed.file = path;
      completed.line = 4294967295u;  // the most digits a line takes
      completed.basis = ev::Basis::FromNode;  // the longest basis
      const char* text = edge.cells[place.cell].payload.data.data();
      ev::attach_completed(edge, place, completed);
      EXPECT_EQ(edge.cells[place.cell].payload.data.data(), text) << "completed into a new text";
      ev::Evidence want = records[i];
      want.file = path;
      want.line = 4294967295u;
      want.basis = ev::Basis::FromNode;
      EXPECT_EQ(ev::Evidence::of(edge), want);
    }
  }
}

// An entry whose hash matches but whose block is damaged is parsed again, and
// the build's tallies count it as reparsed, not reused.
TEST(ParseCacheFile, ADamagedEntryCountsAsReparsed) {
  TempDir repo;
  const std::vector<std::pair<std::string, std::string>> src = {
      {"a.py", "def f():\n    return 1\n" + std::string(400, '#') + "\n"},
      {"b.py", "def g():\n    return 2\n"}};
  const vesk_parser_go::GoModules no_go;
  ParseCache first = ParseCache::empty();
  testing::internal::CaptureStderr();
  const auto fresh = vesk_engine::route::parse_repo_files(src, RepoId{5}, no_go, &first, "r");
  ASSERT_TRUE(first.save_changed(repo.path));
  testing::internal::GetCapturedStderr();
  // The last bytes of the file are the last entry's (b.py's) parse.
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  std::string bytes = slurp(file);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x20);
  spit(file, bytes);
  ParseCache loaded = ParseCache::load(repo.path);
  ASSERT_EQ(loaded.entries.size(), 2u);
  testing::internal::CaptureStderr();
  const auto again = vesk_engine::route::parse_repo_files(src, RepoId{5}, no_go, &loaded, "r");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.by_language, fresh.by_language);
  EXPECT_NE(err.find("reused 1, reparsed 1, failed 0"), std::string::npos) << err;
  EXPECT_EQ(loaded.reused, 1u);
  EXPECT_EQ(loaded.reparsed, 1u);
  ASSERT_TRUE(loaded.last_diff);
  EXPECT_EQ(loaded.last_diff->reused, std::vector<std::string>{"a.py"});
  EXPECT_EQ(loaded.last_diff->reparsed, std::vector<std::string>{"b.py"});
}

// Kept entries of both forms: packed ones (every parse but one made longer
// than a parse stored as it is may be) and a stored one.
TEST(ParseCacheFile, OneChangedEntryLeavesEveryOtherEntrysBytesAsRead) {
  TempDir repo;
  ParseCache c = rich_cache(false);
  const std::string stored_path = "Z.ts";
  for (auto& [path, e] : c.entries) {
    if (path == stored_path) continue;
    // A module text that packs well, but within the ratio the reader accepts.
    std::string text;
    for (std::size_t line = 0; text.size() <= format::STORED_MAX; ++line)
      text += "const v" + std::to_string(line) + " = " + std::to_string(line * 7919 % 1000) + ";\n";
    e.parse.nodes.push_back(Node{NodeId{99}, RepoId{77}, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(text)}}});
  }
  ASSERT_TRUE(c.save_changed(repo.path));
  ParseCache loaded = ParseCache::load(repo.path);
  ASSERT_EQ(loaded.entries, c.entries);
  std::map<std::string, std::string> kept;
  for (const auto& [path, e] : loaded.entries) {
    ASSERT_TRUE(e.is_encoded()) << path;
    ASSERT_EQ(e.encoded.packed(), path != stored_path) << path;
    kept[path] = std::string(e.encoded.bytes);
  }
  loaded.put("src/a.ts", 42, "typescript", rich_parse(true));
  const auto frame = format::encode_frame(loaded);
  ASSERT_TRUE(frame);
  for (const auto& [path, bytes] : kept)
    if (path != "src/a.ts") EXPECT_NE(frame->bytes.find(bytes), std::string::npos) << path;
  ASSERT_TRUE(loaded.save_changed(repo.path));
  ParseCache again = ParseCache::load(repo.path);
  EXPECT_EQ(again.entries, loaded.entries);
  EXPECT_EQ(again.entries.at("src/a.ts").hash, 42u);
}

// A save writes kept entries from the loaded file and the rest from memory:
// whatever changed since the load, the file holds exactly the bytes of the
// same entries encoded afresh.
TEST(ParseCacheFile, ASaveAfterChangesWritesTheBytesOfAFreshEncoding) {
  struct Case {
    const char* name;
    std::function<void(ParseCache&, const ParseCache& other)> change;
  };
  const std::vector<Case> cases = {
      {"first entry reparsed", [](ParseCache& c, const ParseCache&) { c.put("Z.ts", 7, "typescript", rich_parse(true)); }},
      {"middle entry reparsed",
       [](ParseCache& c, const ParseCache&) { c.put("src/a.ts", 8, "typescript", rich_parse(true)); }},
      {"last entry reparsed", [](ParseCache& c, const ParseCache&) { c.put("\xc3\xa9.py", 9, "typescript", {}); }},
      {"entry dropped", [](ParseCache& c, const ParseCache&) { c.entries.erase("src/a"); }},
      {"entry added", [](ParseCache& c, const ParseCache&) { c.put("src/0.ts", 1, "typescript", rich_parse(false)); }},
      {"entry of another file, same path",
       [](ParseCache& c, const ParseCache& o) { c.entries.insert_or_assign("src/a", o.entries.at("src/a")); }},
      {"entry of another file, new path",
       [](ParseCache& c, const ParseCache& o) { c.entries.insert_or_assign("src/c.ts", o.entries.at("src/b.ts")); }},
      {"kept entry's hash changed in memory",
       [](ParseCache& c, const ParseCache&) { c.entries.at("src/b.ts").hash ^= 1; }},
  };
  // Entries of another cache file, under hashes of their own.
  TempDir other_repo;
  ParseCache made = rich_cache(true);
  for (auto& [path, e] : made.entries) ++e.hash;
  ASSERT_TRUE(made.save_changed(other_repo.path));
  const ParseCache other = ParseCache::load(other_repo.path);
  for (const Case& k : cases) {
    TempDir repo;
    ASSERT_TRUE(rich_cache(false).save_changed(repo.path));
    ParseCache loaded = ParseCache::load(repo.path);
    k.change(loaded, other);
    // Whichever file the save chose (a delta, or the whole file when the
    // change passes the delta's share), the load reads the same entries.
    auto saved = loaded.save_changed(repo.path);
    ASSERT_TRUE(saved) << k.name;
    EXPECT_TRUE(*saved) << k.name;
    EXPECT_TRUE(ParseCache::load(repo.path).entries == loaded.entries) << k.name;
    // The whole file asked for: it holds exactly the bytes of a fresh
    // encoding, and no delta is left beside it.
    ASSERT_TRUE(loaded.save_changed(repo.path, true)) << k.name;
    EXPECT_FALSE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.delta")) << k.name;
    ParseCache fresh = ParseCache::empty();
    fresh.repo_canonical = loaded.repo_canonical;
    fresh.go_modules = loaded.go_modules;
    for (const auto& [path, e] : loaded.entries) fresh.put(path, e.hash, e.route, e.decoded());
    const auto expected = format::encode_frame(fresh);
    ASSERT_TRUE(expected) << k.name;
    // Compared whole: a difference would print kilobytes of packed bytes.
    EXPECT_TRUE(slurp(repo.path / ".vesk" / "graph" / "parse_cache.bin") == std::string(expected->bytes)) << k.name;
    EXPECT_TRUE(ParseCache::load(repo.path).entries == loaded.entries) << k.name;
  }
}

TEST(ParseCacheFile, AnEarlierLayoutFileIsReadAndRewrittenInTheCurrentOne) {
  TempDir repo;
  const ParseCache c = rich_cache(false);
  const std::string body = format::encode_body(c);
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  spit(file, frame(build_stamp(), body.size(), lz4(body)));
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_EQ(loaded.entries, c.entries);
  for (const auto& [path, e] : c.entries) EXPECT_EQ(loaded.get(path, e.hash, "typescript"), e.parse) << path;
  auto saved = loaded.save_changed(repo.path);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(slurp(file).substr(0, 8), "VESKPCZ5");
  EXPECT_EQ(ParseCache::load(repo.path).entries, c.entries);
}

TEST(ParseCache, LookupsDiffAndPruning) {
  ParseCache c = ParseCache::empty();
  FileParse pa;
  pa.nodes.push_back(Node{NodeId{1}, RepoId{1}, Confidence::Strong, {}});
  c.put("a.ts", 10, "typescript", pa);
  c.put("b.ts", 20, "typescript", FileParse{});

  // get: exact hash and route only; a copy.
  EXPECT_EQ(c.get("a.ts", 10, "typescript"), pa);
  EXPECT_FALSE(c.get("a.ts", 11, "typescript"));
  EXPECT_FALSE(c.get("a.ts", 10, "js"));
  EXPECT_FALSE(c.get("c.ts", 10, "typescript"));

  const std::vector<Lookup> looked = {{"c.ts", 1}, {"a.ts", 10}, {"b.ts", 21}};
  const CacheDiff d = c.diff(looked);
  EXPECT_EQ(d.reused, (std::vector<std::string>{"a.ts"}));
  EXPECT_EQ(d.reparsed, (std::vector<std::string>{"b.ts", "c.ts"}));
  EXPECT_TRUE(d.evicted.empty());

  // A path listed twice: the later hash decides; unlisted cached paths are evicted.
  const std::vector<Lookup> twice = {{"a.ts", 99}, {"a.ts", 10}};
  const CacheDiff d2 = c.diff(twice);
  EXPECT_EQ(d2.reused, (std::vector<std::string>{"a.ts"}));
  EXPECT_EQ(d2.evicted, (std::vector<std::string>{"b.ts"}));

  // Listed and cached paths walked side by side in byte order: cached paths
  // left out before, between and after the listed ones, new paths among them,
  // repeats apart in the list, and bytes above 0x7f (after every ASCII byte).
  {
    ParseCache w = ParseCache::empty();
    for (const char* p : {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}) w.put(p, 7, "python", FileParse{});
    struct Case {
      const char* name;
      std::vector<Lookup> listed;
      std::vector<std::string> reused, reparsed, evicted;
    };
    const Case cases[] = {
        {"interleaved", {{"b.py", 7}, {"c.py", 7}, {"f.py", 7}, {"g.py", 8}},
         {"c.py"}, {"b.py", "f.py", "g.py"}, {"a.py", "e.py", "z.py", "\xc3\xa9.py"}},
        {"unordered, repeated apart", {{"z.py", 1}, {"\xc3\xa9.py", 7}, {"a.py", 7}, {"z.py", 7}, {"a.py", 3}},
         {"z.py", "\xc3\xa9.py"}, {"a.py"}, {"c.py", "e.py", "g.py"}},
        {"past every cached path", {{"\xc3\xa9z.py", 7}}, {}, {"\xc3\xa9z.py"},
         {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}},
        {"nothing listed", {}, {}, {}, {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}},
    };
    for (const Case& k : cases) {
      const CacheDiff got = w.diff(k.listed);
      EXPECT_EQ(got.reused, k.reused) << k.name;
      EXPECT_EQ(got.reparsed, k.reparsed) << k.name;
      EXPECT_EQ(got.evicted, k.evicted) << k.name;
    }
    EXPECT_EQ(ParseCache::empty().diff(std::vector<Lookup>{{"b.py", 1}, {"a.py", 2}}).reparsed,
              (std::vector<std::string>{"a.py", "b.py"}));
  }

  c.retain_paths({"a.ts", "zzz"});
  EXPECT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.evicted, 1u);
  c.retain_paths({"a.ts"});
  EXPECT_EQ(c.evicted, 0u);
}

// The routing keeps the entries of the paths it routed, given as views in any
// order with repeats: walked beside the entries, the same entries stay as with
// a set of the paths.
TEST(ParseCache, RetainListedKeepsTheRoutedPaths) {
  struct Case {
    const char* name;
    std::vector<std::string_view> live;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"unordered with repeats", {"e.py", "a.py", "a.py"}, {"a.py", "e.py"}},
      {"paths the cache lacks, between and after", {"b.py", "c.py", "zz.py"}, {"c.py"}},
      {"bytes above 0x7f", {"\xc3\xa9.py", "z.py"}, {"z.py", "\xc3\xa9.py"}},
      {"nothing routed", {}, {}},
  };
  for (const Case& k : cases) {
    ParseCache listed = ParseCache::empty();
    for (const char* p : {"a.py", "c.py", "e.py", "z.py", "\xc3\xa9.py"}) listed.put(p, 7, "python", FileParse{});
    ParseCache by_set = listed;
    retain_listed(listed, k.live);
    std::unordered_set<std::string> set;
    for (std::string_view p : k.live) set.emplace(p);
    by_set.retain_paths(set);
    std::vector<std::string> kept;
    for (const auto& [path, entry] : listed.entries) kept.push_back(path);
    EXPECT_EQ(kept, k.kept) << k.name;
    EXPECT_EQ(listed.entries, by_set.entries) << k.name;
    EXPECT_EQ(listed.evicted, 5 - k.kept.size()) << k.name;
    EXPECT_EQ(listed.evicted, by_set.evicted) << k.name;
  }
}

TEST(ParseCache, ValidateContextEmptiesOnAnyKeyChange) {
  ParseCache c = ParseCache::empty();
  testing::internal::CaptureStderr();
  c.validate_context("git:x", "");  // empty cache: keys set silently
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int i = 0; i < 40; ++i) c.put("f" + std::to_string(i), 1, "go", FileParse{});
  c.validate_context("git:x", "");
  EXPECT_EQ(c.entries.size(), 40u);
  testing::internal::CaptureStderr();
  c.validate_context("git:x", ".=example.com/m");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[incremental] build context changed (repo identity or go.mod module set), discarding 40 cached "
            "parses\n");
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(c.go_modules, ".=example.com/m");
  EXPECT_EQ(c.repo_canonical, "git:x");
}

TEST(ParseCacheFile, SaveLoadAndUnchangedSecondSave) {
  TempDir repo;
  ParseCache c = rich_cache(false);
  testing::internal::CaptureStderr();
  auto first = c.save_changed(repo.path);
  const std::string saved_line = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(saved_line.rfind("[incremental] saved 5 entries (btree, lz4 ", 0), 0u) << saved_line;
  EXPECT_NE(saved_line.find(" via parse_cache.bin."), std::string::npos);
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  EXPECT_EQ(slurp(repo.path / ".vesk" / "graph" / ".gitignore"),
            "# written by vesk - this directory is regenerated\n*\n");

  struct stat before {};
  ::stat(file.c_str(), &before);
  ::usleep(20000);

  testing::internal::CaptureStderr();
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded.entries, c.entries);
  EXPECT_EQ(loaded.repo_canonical, c.repo_canonical);

  testing::internal::CaptureStderr();
  auto second = loaded.save_changed(repo.path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[incremental] unchanged 5 entries - parse_cache.bin not rewritten\n");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The file replaced behind the loaded cache's back (here by one of another
  // cache): the unchanged cache is written again.
  ParseCache other = ParseCache::empty();
  ASSERT_TRUE(other.save_changed(repo.path));
  auto restored = loaded.save_changed(repo.path);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  EXPECT_EQ(ParseCache::load(repo.path).entries, c.entries);

  // A changed cache is rewritten.
  loaded.entries.erase("Z.ts");
  auto third = loaded.save_changed(repo.path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_EQ(ParseCache::load(repo.path).entries.size(), 4u);
}

TEST(ParseCacheFile, UnusableFilesLoadEmptyWithOneLine) {
  TempDir repo;
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  const std::string dash = "\u2014";
  struct Case {
    std::string bytes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"12345", "[incremental] parse_cache.bin unreadable (no frame header) " + dash + " full reparse\n"},
      {"VESKPCZ1", "[incremental] parse_cache.bin unreadable (bad frame stamp) " + dash + " full reparse\n"},
      {frame("0.0.1+pdeadbeefdeadbeef", 0, ""), "[incremental] cache stamp mismatch (disk=0.0.1+pdeadbeefdeadbeef build=" +
                                                    std::string(build_stamp()) + ") " + dash + " full reparse\n"},
  };
  for (const Case& c : cases) {
    spit(file, c.bytes);
    testing::internal::CaptureStderr();
    ParseCache loaded = ParseCache::load(repo.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.stamp, build_stamp());
  }
  // Missing file, or a directory in its place: empty and silent.
  stdfs::remove(file);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  stdfs::create_directory(file);
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ParseCacheFile, SymlinksAreAbsentAndNeverWrittenThrough) {
  TempDir repo;
  TempDir elsewhere;
  // A real cache outside the repository, reached through a linked `.vesk`.
  ParseCache c = rich_cache(false);
  ASSERT_TRUE(c.save_changed(elsewhere.path));
  const std::string outside_bytes = slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin");
  stdfs::create_directory_symlink(elsewhere.path / ".vesk", repo.path / ".vesk");
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  ParseCache other = ParseCache::empty();
  auto saved = other.save_changed(repo.path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);

  // A linked cache file itself.
  TempDir repo2;
  stdfs::create_directories(repo2.path / ".vesk" / "graph");
  stdfs::create_symlink(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin",
                        repo2.path / ".vesk" / "graph" / "parse_cache.bin");
  EXPECT_TRUE(ParseCache::load(repo2.path).entries.empty());
  EXPECT_FALSE(other.save_changed(repo2.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);

  // A linked graph directory under a real `.vesk`.
  TempDir repo3;
  stdfs::create_directories(repo3.path / ".vesk");
  stdfs::create_directory_symlink(elsewhere.path / ".vesk" / "graph", repo3.path / ".vesk" / "graph");
  EXPECT_TRUE(ParseCache::load(repo3.path).entries.empty());
  auto through_graph = other.save_changed(repo3.path);
  ASSERT_FALSE(through_graph);
  EXPECT_NE(through_graph.error().message.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(ParseCache::purge(repo3.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);
}

// However the repository's path is spelled (with or without a trailing
// slash), a linked `.vesk` or graph directory is found, and the refusal names
// the link as the path operator joins it.
TEST(ParseCacheFile, LinkedGraphDirFoundForEverySpellingOfTheRepository) {
  TempDir elsewhere;
  stdfs::create_directories(elsewhere.path / ".vesk" / "graph");
  struct Case {
    std::string name;
    std::string link;  // under the repository: "" (none), ".vesk" or ".vesk/graph"
    bool slash;        // the repository's path given with a trailing slash
  };
  const std::vector<Case> cases = {
      {"plain", "", false},           {"plain, slash", "", true},
      {"vesk linked", ".vesk", false}, {"vesk linked, slash", ".vesk", true},
      {"graph linked", ".vesk/graph", false}, {"graph linked, slash", ".vesk/graph", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    if (c.link == ".vesk") stdfs::create_directory_symlink(elsewhere.path / ".vesk", repo.path / ".vesk");
    if (c.link == ".vesk/graph") {
      stdfs::create_directories(repo.path / ".vesk");
      stdfs::create_directory_symlink(elsewhere.path / ".vesk" / "graph", repo.path / ".vesk" / "graph");
    }
    const stdfs::path given = c.slash ? stdfs::path(repo.path.native() + "/") : repo.path;
    EXPECT_EQ(graph_dir_linked(given), !c.link.empty());
    const auto dir = writable_graph_dir(given);
    if (c.link.empty()) {
      ASSERT_TRUE(dir);
      EXPECT_EQ(*dir, graph_dir(given));
      continue;
    }
    ASSERT_FALSE(dir);
    const stdfs::path link = c.link == ".vesk" ? given / ".vesk" : given / ".vesk" / "graph";
    EXPECT_EQ(dir.error().message, "refusing to write through symbolic link " + link.string());
  }
}

TEST(ParseCacheFile, PurgeIsIdempotent) {
  TempDir repo;
  EXPECT_TRUE(ParseCache::purge(repo.path));
  ASSERT_TRUE(ParseCache::empty().save_changed(repo.path));
  EXPECT_TRUE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.bin"));
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_FALSE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.bin"));
  EXPECT_TRUE(ParseCache::purge(repo.path));
}

TEST(ParseCache, ContentHashIsPlainXxh64) {
  EXPECT_EQ(content_hash(""), 0xEF46DB3751D8E999ull);
}

// ---- the delta: what changed since the cache file was written, beside it;
// read on top of it, folded into it once it grows, and ignored (its entries
// parsed again) whenever it cannot be used.

namespace cache_delta_fixture {

namespace stdfs = std::filesystem;
using namespace vesk_engine::cache;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

std::string le64_bytes(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string text_bytes(std::string_view s) { return le64_bytes(s.size()) + std::string(s); }

// A parse of its own per seed: a module node whose source text differs.
FileParse seeded_parse(int seed) {
  FileParse p;
  std::string source = "// file " + std::to_string(seed) + "\n";
  for (int i = 0; i < 12; ++i) source += "export const v" + std::to_string(seed * 100 + i) + " = " + std::to_string(i) + ";\n";
  p.nodes.push_back(Node{NodeId{static_cast<std::uint64_t>(seed) + 1}, RepoId{7}, Confidence::Strong,
                         {Cell{CellTypeId{1}, CellPayload::text(source)}}});
  p.nav.names[NodeId{static_cast<std::uint64_t>(seed) + 1}] = "m" + std::to_string(seed);
  return p;
}

std::string path_of(int i) { return "src/f" + std::to_string(100 + i) + ".ts"; }

// `n` entries, each a parse of its own.
ParseCache cache_of(int n) {
  ParseCache c = ParseCache::empty();
  c.repo_canonical = "dir:r";
  for (int i = 0; i < n; ++i) c.put(path_of(i), static_cast<std::uint64_t>(i) + 1, "typescript", seeded_parse(i));
  return c;
}

stdfs::path graph_of(const vesk_test::TempDir& d) { return d.path / ".vesk" / "graph"; }

std::string delta_path_text(const vesk_test::TempDir& d) { return (graph_of(d) / "parse_cache.delta").string(); }

// Saves with the save's lines kept.
std::string save_lines(const ParseCache& c, const stdfs::path& repo, bool whole = false) {
  testing::internal::CaptureStderr();
  auto saved = c.save_changed(repo, whole);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
  return err;
}

// Loads with the load's lines kept.
ParseCache load_lines(const stdfs::path& repo, std::string& err) {
  testing::internal::CaptureStderr();
  ParseCache c = ParseCache::load(repo);
  err = testing::internal::GetCapturedStderr();
  return c;
}

// A delta file built by hand over `rest`, with `rest`'s true digest.
std::string delta_bytes(std::uint64_t base_digest, std::uint64_t base_length, std::string_view rest,
                        std::string_view stamp = build_stamp()) {
  return std::string(format::DELTA_MAGIC) + le64_bytes(stamp.size()) + std::string(stamp) + le64_bytes(base_digest) +
         le64_bytes(base_length) + le64_bytes(XXH3_64bits(rest.data(), rest.size())) + std::string(rest);
}

// The head of the line a delta save prints.
std::string fmt_delta_line(std::size_t changed, std::size_t dropped, std::size_t entries) {
  return "[incremental] saved " + std::to_string(changed) + " changed entries and " + std::to_string(dropped) +
         " dropped paths of " + std::to_string(entries) + " in parse_cache.delta (";
}


// Each kind of change is written as a delta (the file itself untouched), read
// back on top of the file, and not written again while nothing changes.
TEST(ParseCacheDelta, ChangesSinceTheFileAreWrittenBesideItAndReadBack) {
  struct Case {
    const char* name;
    std::function<void(ParseCache&)> change;
    std::size_t changed, dropped;
  };
  const std::vector<Case> cases = {
      {"one entry parsed again", [](ParseCache& c) { c.put(path_of(3), 99, "typescript", seeded_parse(50)); }, 1, 0},
      {"one entry added", [](ParseCache& c) { c.put("src/new.ts", 5, "typescript", seeded_parse(51)); }, 1, 0},
      {"one entry dropped", [](ParseCache& c) { c.entries.erase(path_of(7)); }, 0, 1},
      {"a kept entry's hash changed in memory", [](ParseCache& c) { c.entries.at(path_of(2)).hash ^= 4; }, 1, 0},
      {"a kept entry's route changed in memory", [](ParseCache& c) { c.entries.at(path_of(5)).route = "javascript"; },
       1, 0},
      {"a kept entry under another path",
       [](ParseCache& c) { c.entries.insert_or_assign("src/moved.ts", c.entries.at(path_of(4))); }, 1, 0},
      {"one parsed again, one dropped",
       [](ParseCache& c) {
         c.put(path_of(0), 98, "typescript", seeded_parse(52));
         c.entries.erase(path_of(19));
       },
       1, 1},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    const std::string base = vesk_test::slurp(graph_of(repo) / "parse_cache.bin");
    ParseCache loaded = ParseCache::load(repo.path);
    k.change(loaded);
    const std::string saved = save_lines(loaded, repo.path);
    EXPECT_EQ(saved.rfind(fmt_delta_line(k.changed, k.dropped, loaded.entries.size()), 0), 0u) << k.name << saved;
    EXPECT_TRUE(vesk_test::slurp(graph_of(repo) / "parse_cache.bin") == base) << k.name;
    std::string err;
    ParseCache back = load_lines(repo.path, err);
    EXPECT_EQ(err, "") << k.name;
    EXPECT_TRUE(back.entries == loaded.entries) << k.name;
    for (const auto& [path, e] : loaded.entries)
      EXPECT_EQ(back.get(path, e.hash, e.route), e.decoded()) << k.name << " " << path;
    // Read back and saved with nothing changed: neither file is written.
    struct stat before {};
    ASSERT_EQ(::stat(delta_path_text(repo).c_str(), &before), 0) << k.name;
    EXPECT_EQ(save_lines(back, repo.path),
              "[incremental] unchanged " + std::to_string(back.entries.size()) +
                  " entries - parse_cache.delta not rewritten\n")
        << k.name;
    struct stat after {};
    ::stat(delta_path_text(repo).c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << k.name;
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << k.name;
  }
}

// The text facts store's bytes a save keeps ride in the delta it writes or
// leaves, the facts file beside it untouched; a save that leaves no delta
// writes them to the facts file, so that a save of the cache alone never
// loses what a delta carried.
TEST(ParseCacheDelta, TextFactsRideInTheDeltaOrGoToTheirFile) {
  struct Case {
    const char* name;
    bool from_delta;  // loaded with a delta that carries "F1" (else the file alone)
    std::function<void(ParseCache&)> change;
    std::optional<std::string> facts_to_save;
    bool whole;
    std::string line;                      // the head of the save's line
    std::optional<std::string> in_delta;   // the facts a load then finds in the delta (none: no delta)
    std::string in_file;                   // the facts file's bytes then
  };
  const auto changed_line = [](std::size_t changed) { return fmt_delta_line(changed, 0, 21); };
  const auto put_another = [](ParseCache& c) { c.put(path_of(4), 400, "typescript", seeded_parse(41)); };
  const std::vector<Case> cases = {
      {"another entry and the facts changed", true, put_another, "F2", false, changed_line(2), "F2", "F0"},
      {"another entry changed, the facts not", true, put_another, std::nullopt, false, changed_line(2), "F1", "F0"},
      {"nothing changed", true, [](ParseCache&) {}, std::nullopt, false,
       "[incremental] unchanged 21 entries - parse_cache.delta not rewritten", "F1", "F0"},
      {"the facts changed alone", true, [](ParseCache&) {}, "F2", false, changed_line(1), "F2", "F0"},
      {"the whole file written", true, [](ParseCache&) {}, std::nullopt, true, "[incremental] saved 21 entries",
       std::nullopt, "F1"},
      {"the whole file written, the facts changed", true, put_another, "F2", true,
       "[incremental] saved 21 entries", std::nullopt, "F2"},
      {"the added entry dropped again", true, [](ParseCache& c) { c.entries.erase("src/new.ts"); }, std::nullopt,
       false, "[incremental] unchanged 20 entries - parse_cache.delta removed", std::nullopt, "F1"},
      {"no delta, nothing changed but the facts", false, [](ParseCache&) {}, "F2", false,
       "[incremental] unchanged 20 entries - parse_cache.bin not rewritten", std::nullopt, "F2"},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    const stdfs::path facts_file = graph_of(repo) / "text_facts.bin";
    vesk_test::write_file(facts_file, "F0");
    struct stat before {};
    ASSERT_EQ(::stat(facts_file.c_str(), &before), 0);
    if (k.from_delta) {
      ParseCache first = ParseCache::load(repo.path);
      first.put("src/new.ts", 5, "typescript", seeded_parse(51));
      first.facts_to_save = "F1";
      const std::string line = save_lines(first, repo.path);
      EXPECT_NE(line.find(", with the text facts)"), std::string::npos) << k.name << line;
      ASSERT_EQ(ParseCache::load(repo.path).delta_facts, std::optional<std::string_view>("F1")) << k.name;
      EXPECT_EQ(vesk_test::slurp(facts_file), "F0") << k.name;
    }
    ParseCache c = ParseCache::load(repo.path);
    k.change(c);
    c.facts_to_save = k.facts_to_save;
    EXPECT_EQ(save_lines(c, repo.path, k.whole).rfind(k.line, 0), 0u) << k.name;
    std::string err;
    const ParseCache back = load_lines(repo.path, err);
    EXPECT_EQ(err, "") << k.name;
    EXPECT_TRUE(back.entries == c.entries) << k.name;
    EXPECT_EQ(stdfs::exists(graph_of(repo) / "parse_cache.delta"), k.in_delta.has_value()) << k.name;
    EXPECT_EQ(back.delta_facts, k.in_delta ? std::optional<std::string_view>(*k.in_delta) : std::nullopt) << k.name;
    EXPECT_EQ(vesk_test::slurp(facts_file), k.in_file) << k.name;
    // A facts file kept is the very file: never replaced by the same bytes.
    struct stat after {};
    ASSERT_EQ(::stat(facts_file.c_str(), &after), 0);
    if (k.in_file == "F0") EXPECT_EQ(after.st_ino, before.st_ino) << k.name;
  }
}

// A delta of the earlier layout (no facts) is still read, and carries none.
TEST(ParseCacheDelta, ADeltaWithoutFactsIsReadAsBefore) {
  vesk_test::TempDir repo;
  save_lines(cache_of(3), repo.path);
  const ParseCache base = ParseCache::load(repo.path);
  const std::string file = vesk_test::slurp(graph_of(repo) / "parse_cache.bin");
  const std::string rest = le64_bytes(1) + text_bytes(path_of(1)) + le64_bytes(0);
  vesk_test::write_file(graph_of(repo) / "parse_cache.delta",
                        delta_bytes(*base.loaded_digest(), file.size(), rest));
  std::string err;
  const ParseCache loaded = load_lines(repo.path, err);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(loaded.delta_refused);
  EXPECT_EQ(loaded.entries.size(), 2u);
  EXPECT_FALSE(loaded.entries.contains(path_of(1)));
  EXPECT_EQ(loaded.delta_facts, std::nullopt);
  // The same rest with facts after it, under the layout that carries them.
  std::string with_facts = delta_bytes(*base.loaded_digest(), file.size(), rest + text_bytes("F9"));
  with_facts.replace(0, format::DELTA_MAGIC_FACTS.size(), format::DELTA_MAGIC_FACTS);
  vesk_test::write_file(graph_of(repo) / "parse_cache.delta", with_facts);
  const ParseCache carried = load_lines(repo.path, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(carried.entries.size(), 2u);
  EXPECT_EQ(carried.delta_facts, std::optional<std::string_view>("F9"));
}

// Edits one after another grow the delta; the save that would pass its share
// of the file writes the whole file instead and drops the delta, and every
// load in between reads what was saved.
TEST(ParseCacheDelta, ADeltaPastItsShareIsFoldedIntoTheFile) {
  vesk_test::TempDir repo;
  save_lines(cache_of(24), repo.path);
  const stdfs::path file = graph_of(repo) / "parse_cache.bin";
  const std::string first = vesk_test::slurp(file);
  int deltas = 0;
  bool folded = false;
  for (int edit = 0; edit < 24 && !folded; ++edit) {
    ParseCache c = ParseCache::load(repo.path);
    c.put(path_of(edit), 1000 + static_cast<std::uint64_t>(edit), "typescript", seeded_parse(200 + edit));
    const std::string line = save_lines(c, repo.path);
    if (line.starts_with("[incremental] saved 24 entries (btree")) {
      folded = true;
      EXPECT_FALSE(stdfs::exists(delta_path_text(repo))) << edit;
      EXPECT_GT(deltas, 0);
      // The file now is exactly the cache encoded afresh.
      ParseCache fresh = ParseCache::empty();
      fresh.repo_canonical = c.repo_canonical;
      for (const auto& [path, e] : c.entries) fresh.put(path, e.hash, e.route, e.decoded());
      EXPECT_TRUE(vesk_test::slurp(file) == std::string(format::encode_frame(fresh)->bytes));
    } else {
      EXPECT_EQ(line.rfind(fmt_delta_line(static_cast<std::size_t>(edit) + 1, 0, 24), 0), 0u) << line;
      EXPECT_TRUE(vesk_test::slurp(file) == first) << edit;
      ++deltas;
    }
    EXPECT_TRUE(ParseCache::load(repo.path).entries == c.entries) << edit;
  }
  EXPECT_TRUE(folded);
  // Keys other than the file's: the whole file, whatever the change's size.
  ParseCache c = ParseCache::load(repo.path);
  c.put(path_of(0), 5000, "typescript", seeded_parse(300));
  save_lines(c, repo.path);
  ASSERT_TRUE(stdfs::exists(delta_path_text(repo)));
  ParseCache rekeyed = ParseCache::load(repo.path);
  rekeyed.repo_canonical = "dir:other";
  EXPECT_EQ(save_lines(rekeyed, repo.path).rfind("[incremental] saved 24 entries (btree", 0), 0u);
  EXPECT_FALSE(stdfs::exists(delta_path_text(repo)));
  EXPECT_EQ(ParseCache::load(repo.path).repo_canonical, "dir:other");
}

// A delta that cannot be used is ignored with one line: the load holds the
// file's entries alone (the delta's files are parsed again), and the next
// save writes the whole file and removes the delta.
TEST(ParseCacheDelta, AnUnusableDeltaIsIgnoredAndTheNextSaveWritesTheWholeFile) {
  struct Case {
    const char* name;
    // Spoils the delta of the repository (its base file beside it).
    std::function<void(const stdfs::path& graph, const std::string& delta)> spoil;
    std::string line;  // the load's line; empty when silent
  };
  const std::string dash = "\u2014";
  const auto refused = [&](std::string_view why) {
    return "[incremental] parse_cache.delta not used (" + std::string(why) + ") " + dash + " its entries parsed again\n";
  };
  const auto put_bytes = [](const stdfs::path& p, std::string_view bytes) {
    stdfs::remove(p);
    vesk_test::write_file(p, bytes);
  };
  const std::vector<Case> cases = {
      {"a byte of its entries flipped",
       [&](const stdfs::path& g, const std::string& d) {
         std::string b = d;
         b[b.size() - 3] ^= 0x10;
         put_bytes(g / "parse_cache.delta", b);
       },
       refused("body decode")},
      {"cut short",
       [&](const stdfs::path& g, const std::string& d) { put_bytes(g / "parse_cache.delta", d.substr(0, d.size() - 9)); },
       refused("body decode")},
      {"made by another build",
       [&](const stdfs::path& g, const std::string& d) {
         std::string b = d;
         b[16] = b[16] == 'x' ? 'y' : 'x';  // the stamp's first byte
         put_bytes(g / "parse_cache.delta", b);
       },
       refused("made by another build")},
      {"tied to the file the cache had before",
       [&](const stdfs::path& g, const std::string&) {
         ParseCache other = cache_of(20);
         other.put("src/other.ts", 3, "typescript", seeded_parse(77));
         stdfs::path keep = g / "keep";
         stdfs::rename(g / "parse_cache.delta", keep);
         ASSERT_TRUE(other.save_changed(g.parent_path().parent_path(), true));
         stdfs::rename(keep, g / "parse_cache.delta");
       },
       refused("made for another cache file")},
      {"a directory", [&](const stdfs::path& g, const std::string&) {
         stdfs::remove(g / "parse_cache.delta");
         stdfs::create_directory(g / "parse_cache.delta");
       }, ""},
      {"no delta header", [&](const stdfs::path& g, const std::string&) { put_bytes(g / "parse_cache.delta", "VESK"); },
       refused("no delta header")},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    ParseCache edited = ParseCache::load(repo.path);
    edited.put(path_of(5), 500, "typescript", seeded_parse(60));
    edited.entries.erase(path_of(6));
    save_lines(edited, repo.path);
    const std::string delta = vesk_test::slurp(graph_of(repo) / "parse_cache.delta");
    ASSERT_FALSE(delta.empty()) << k.name;
    k.spoil(graph_of(repo), delta);
    const ParseCache file_alone = [&] {
      const stdfs::path d = graph_of(repo) / "parse_cache.delta", aside = graph_of(repo) / "aside";
      stdfs::rename(d, aside);
      ParseCache c = ParseCache::load(repo.path);
      stdfs::rename(aside, d);
      return c;
    }();
    std::string err;
    ParseCache loaded = load_lines(repo.path, err);
    EXPECT_EQ(err, k.line) << k.name;
    EXPECT_TRUE(loaded.delta_refused) << k.name;
    EXPECT_TRUE(loaded.entries == file_alone.entries) << k.name;
    EXPECT_FALSE(loaded.get(path_of(5), 500, "typescript")) << k.name;
    // The build parses the delta's file again; the save writes everything.
    loaded.put(path_of(5), 500, "typescript", seeded_parse(60));
    const std::string saved = save_lines(loaded, repo.path);
    EXPECT_EQ(saved.rfind("[incremental] saved ", 0), 0u) << k.name;
    ParseCache again = load_lines(repo.path, err);
    EXPECT_TRUE(again.entries == loaded.entries) << k.name;
    if (stdfs::is_directory(graph_of(repo) / "parse_cache.delta")) {
      // Not removable: said, and still ignored.
      EXPECT_NE(saved.find("[incremental] warning: cannot remove "), std::string::npos) << saved;
      EXPECT_TRUE(again.delta_refused) << k.name;
      continue;
    }
    EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.delta")) << k.name;
    EXPECT_EQ(err, "") << k.name;
    EXPECT_FALSE(again.delta_refused) << k.name;
  }
}

// Whatever byte of a delta is damaged, the load holds either the delta's
// entries or the file's alone: never a mixture, never a wrong parse.
TEST(ParseCacheDelta, ADamagedDeltaIsUsedWholeOrNotAtAll) {
  vesk_test::TempDir repo;
  save_lines(cache_of(20), repo.path);
  const ParseCache file_alone = ParseCache::load(repo.path);
  ParseCache edited = ParseCache::load(repo.path);
  edited.put(path_of(5), 500, "typescript", seeded_parse(60));
  edited.put("src/added.ts", 501, "typescript", seeded_parse(61));
  edited.entries.erase(path_of(6));
  save_lines(edited, repo.path);
  const stdfs::path d = graph_of(repo) / "parse_cache.delta";
  const std::string good = vesk_test::slurp(d);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::size_t at = 0;
    const std::string damaged = damaged_copy(good, round, rng, at);
    stdfs::remove(d);
    vesk_test::write_file(d, damaged);
    std::string err;
    const ParseCache c = load_lines(repo.path, err);
    EXPECT_TRUE(c.entries == file_alone.entries) << "byte " << at;
    EXPECT_TRUE(c.delta_refused) << "byte " << at;
  }
  stdfs::remove(d);
  vesk_test::write_file(d, good);
  EXPECT_TRUE(ParseCache::load(repo.path).entries == edited.entries);
}

// A delta built by hand, with its true digest: every count and length is
// checked against the bytes left before anything is taken by it.
TEST(ParseCacheDelta, CountsAndLengthsAreCheckedAgainstTheBytesLeft) {
  vesk_test::TempDir repo;
  save_lines(cache_of(4), repo.path);
  const ParseCache base = ParseCache::load(repo.path);
  ASSERT_TRUE(base.loaded_digest());
  const std::uint64_t digest = *base.loaded_digest(), length = base.loaded_length();
  const std::string block = "\x10z";  // a stored (unpacked) parse's bytes: never decoded at load
  const auto entry = [&](std::string_view path, std::uint64_t unpacked, std::uint64_t bytes_length,
                         std::string_view bytes) {
    return text_bytes(path) + le64_bytes(9) + text_bytes("typescript") + le64_bytes(unpacked) +
           le64_bytes(XXH3_64bits(bytes.data(), bytes.size())) + le64_bytes(bytes_length) + std::string(bytes);
  };
  struct Case {
    const char* name;
    std::string rest;
    std::string reason;  // "ok" when used
  };
  const std::vector<Case> cases = {
      {"one path dropped", le64_bytes(1) + text_bytes(path_of(1)) + le64_bytes(0), "ok"},
      {"one entry", le64_bytes(0) + le64_bytes(1) + entry("src/x.ts", 0, block.size(), block), "ok"},
      {"dropped count 2^60", le64_bytes(1ull << 60) + le64_bytes(0), "body decode"},
      {"entry count 2^60", le64_bytes(0) + le64_bytes(1ull << 60), "body decode"},
      {"path longer than the file", le64_bytes(1) + le64_bytes(1ull << 40) + "src", "body decode"},
      {"bytes longer than the file",
       le64_bytes(0) + le64_bytes(1) + entry("src/x.ts", 0, 1ull << 40, block), "body decode"},
      {"unpacked length past LZ4's ratio",
       le64_bytes(0) + le64_bytes(1) + entry("src/x.ts", 1ull << 20, block.size(), block), "body decode"},
      {"empty parse bytes", le64_bytes(0) + le64_bytes(1) + entry("src/x.ts", 0, 0, ""), "body decode"},
      {"a path not UTF-8", le64_bytes(1) + text_bytes("src/\xff.ts") + le64_bytes(0), "body decode"},
      {"trailing bytes", le64_bytes(0) + le64_bytes(0) + "x", "body decode"},
      {"nothing after the tie", "", "body decode"},
  };
  for (const Case& k : cases) {
    ParseCache c = ParseCache::load(repo.path);
    const auto applied = format::apply_delta(c, vesk_core::BigString(delta_bytes(digest, length, k.rest)), build_stamp());
    EXPECT_EQ(applied ? std::string("ok") : applied.error(), k.reason) << k.name;
    if (!applied) EXPECT_TRUE(c.entries == base.entries) << k.name;
  }
  // Tied by digest and length both.
  for (const auto& [d, l] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{digest + 1, length}, {digest, length - 1}}) {
    ParseCache c = ParseCache::load(repo.path);
    const auto applied = format::apply_delta(c, vesk_core::BigString(delta_bytes(d, l, le64_bytes(0) + le64_bytes(0))),
                                             build_stamp());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "made for another cache file");
  }
}

// The file of the layout before deltas is read as it is; the first save after
// a change writes the whole file in the current layout (a delta needs the
// file's digest), and deltas follow from then on.
TEST(ParseCacheDelta, AFileOfTheEarlierLayoutIsReadAndRewrittenWholeOnce) {
  vesk_test::TempDir repo;
  const ParseCache made = cache_of(20);
  const std::string current(format::encode_frame(made)->bytes);
  ASSERT_EQ(current.substr(0, 8), format::MAGIC_TIED);
  // The same file without the body's digest, under the earlier magic.
  const std::size_t stamp_end = 16 + build_stamp().size();
  const std::string earlier = std::string(format::MAGIC_SLICED) + current.substr(8, stamp_end - 8) +
                              current.substr(stamp_end + 8);
  vesk_test::write_file(graph_of(repo) / "parse_cache.bin", earlier);
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_TRUE(loaded.entries == made.entries);
  EXPECT_FALSE(loaded.loaded_digest());
  for (const auto& [path, e] : made.entries) EXPECT_EQ(loaded.get(path, e.hash, e.route), e.parse) << path;
  loaded.put(path_of(1), 77, "typescript", seeded_parse(90));
  EXPECT_EQ(save_lines(loaded, repo.path).rfind("[incremental] saved 20 entries (btree", 0), 0u);
  EXPECT_EQ(vesk_test::slurp(graph_of(repo) / "parse_cache.bin").substr(0, 8), format::MAGIC_TIED);
  EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.delta"));
  ParseCache next = ParseCache::load(repo.path);
  EXPECT_TRUE(next.entries == loaded.entries);
  next.put(path_of(2), 78, "typescript", seeded_parse(91));
  EXPECT_EQ(save_lines(next, repo.path).rfind(fmt_delta_line(1, 0, 20), 0), 0u);
}

// A delta reached through a symbolic link is never read, and the save that
// follows replaces the link, never writing through it.
TEST(ParseCacheDelta, ALinkedDeltaIsNeitherReadNorWrittenThrough) {
  vesk_test::TempDir repo, elsewhere;
  save_lines(cache_of(20), repo.path);
  ParseCache edited = ParseCache::load(repo.path);
  edited.put(path_of(5), 500, "typescript", seeded_parse(60));
  save_lines(edited, repo.path);
  const stdfs::path d = graph_of(repo) / "parse_cache.delta";
  const stdfs::path outside = elsewhere.path / "delta";
  stdfs::rename(d, outside);
  const std::string outside_bytes = vesk_test::slurp(outside);
  stdfs::create_symlink(outside, d);
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_TRUE(loaded.delta_refused);
  EXPECT_FALSE(loaded.get(path_of(5), 500, "typescript"));
  loaded.put(path_of(6), 600, "typescript", seeded_parse(61));
  save_lines(loaded, repo.path);
  EXPECT_FALSE(stdfs::is_symlink(d));
  EXPECT_EQ(vesk_test::slurp(outside), outside_bytes);
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.bin"));
  EXPECT_FALSE(stdfs::exists(d));
}

}  // namespace cache_delta_fixture
