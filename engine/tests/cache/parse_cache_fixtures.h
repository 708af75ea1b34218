/*
 * Test input is built here from the bottom up: little-endian lengths and LZ4 blocks are joined
 * into frames, and a hand-filled parse is stored under several paths to make a cache. Two readers
 * take such input back through the format functions, one starting from a whole file's bytes and
 * one from a bare body, and both hold it to this build's stamp. Random damage draws on the
 * caller's generator, so a fixed seed repeats the same run.
 */
#pragma once
// What the parse cache's tests share: frames and parses built by hand, a parse
// and a cache that use every record variant, and damage made at random.
#include "fixtures/temp_dir.h"
#include "vesk/engine/cache/parse_cache.h"
#include "cache/cache_listed.h"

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
#include "vesk/engine/assembly/route.h"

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

inline void spit(const stdfs::path& p, std::string_view bytes) {
  stdfs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes can be read back as
  // soon as the function returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Shifting, rather than copying memory, gives the same low-byte-first order on every host: 257
// becomes 01 01 and six zero bytes.
inline std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A text as the records write it: its length, then its bytes.
inline std::string text_bytes(std::string_view s) { return le64(s.size()) + std::string(s); }

inline std::string lz4(std::string_view body) {
  // The bound is LZ4's worst case, so incompressible input still fits; the buffer is cut to the
  // real size afterwards. The result is a bare block that does not carry its unpacked length,
  // which is why a frame has to state it.
  std::string out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(body.size()))), '\0');
  const int n = LZ4_compress_default(body.data(), out.data(), static_cast<int>(body.size()),
                                     static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A frame built by hand: magic (or not), stamp, raw length, block.
inline std::string frame(std::string_view stamp, std::uint64_t raw, std::string_view block, bool magic = true) {
  std::string f = magic ? std::string(format::MAGIC) : std::string();
  f += le64(stamp.size());
  f += stamp;
  // The length is written as given and never compared with the block, so a test can state a false
  // one.
  f += le64(raw);
  f += block;
  return f;
}

// A parse that uses every record variant, filled in the given direction.
// A module's source text, and a function's inside it: the current layout
// keeps the second as a slice of the first.
const std::string RICH_SOURCE = "// caf\xc3\xa9\nexport function f(a: number): number {\n  return a + 1;  // one more\n}\n" +
                                std::string(40, '/') + "\n";
// The slice starts at byte 16, since the é before it takes two bytes, and its 70 bytes run past
// the closing brace into seven of the slashes.
const std::string RICH_BODY = RICH_SOURCE.substr(RICH_SOURCE.find("function"), 70);

// The direction changes only how the keyed tables and the property set are filled. Lists such as
// nodes, imports and calls keep one order, because their order is part of the value, so both
// directions must compare equal.
inline FileParse rich_parse(bool reverse) {
  FileParse p;
  const RepoId repo{77};
  p.nodes.push_back(Node{NodeId{1}, repo, Confidence::Strong,
                         {Cell{CellTypeId{2}, CellPayload::json(R"({"file":"a.ts"})")},
                          Cell{CellTypeId{1}, CellPayload::text(RICH_SOURCE)}}});
  // The bytes payload is given its length because it begins with a NUL, which would otherwise end
  // the literal at once. The last cell has the same kind as the first node's source text and
  // repeats part of it, so it can be written as a slice.
  p.nodes.push_back(Node{NodeId{2}, repo, Confidence::Weak,
                         {Cell{CellTypeId{3}, CellPayload::text("x")},
                          Cell{CellTypeId{4}, CellPayload::bytes(std::string("\0\xff\x01", 3))},
                          Cell{CellTypeId{1}, CellPayload::text(RICH_BODY)}}});
  p.edges.push_back(Edge{NodeId{1}, NodeId{2}, vesk_core::EdgeCategoryId{3}, Confidence::Medium, {}});
  // The imports cover an alias that is absent, one that is present but empty, and one with text;
  // the first two must stay distinct when read back.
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
  // Multiplying by an odd number modulo 2^64 never maps two values to one, so the 300 ids are
  // distinct. They are not ascending either: the second wraps round to 0x3C6EF372FE94F82A, below
  // the first.
  for (std::uint64_t i = 1; i <= 300; ++i) ids.push_back(i * 0x9E3779B97F4A7C15ull);
  if (reverse) std::reverse(ids.begin(), ids.end());
  CodeNav& n = p.nav;
  // Reserving far more than 300 places gives these two tables a different capacity as well as a
  // different insertion order, so an encoding that followed iteration order could differ.
  if (reverse) {
    n.names.reserve(4096);
    n.qnames.reserve(2048);
  }
  for (std::uint64_t v : ids) {
    const NodeId id{v};
    // At most 97 different names are shared among the 300 ids, while each qualified name is
    // unique.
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

inline ParseCache rich_cache(bool reverse) {
  ParseCache c = ParseCache::empty();
  c.repo_canonical = "git:example.com/team/app";
  c.go_modules = ".=example.com/app";
  // The paths test key order: one is a prefix of another, one starts with a capital and one with a
  // byte above 0x7F. By bytes they sort as Z.ts, src/a, src/a.ts, src/b.ts, é.py.
  std::vector<std::string> paths = {"src/b.ts", "src/a.ts", "src/a", "Z.ts", "\xc3\xa9.py"};
  if (reverse) std::reverse(paths.begin(), paths.end());
  // The hash is taken from the path, not from any source text, so a test can work out the hash to
  // look up from the path alone.
  for (const auto& p : paths) c.put(p, content_hash(p), "typescript", rich_parse(reverse));
  return c;
}

inline std::string reason_of(std::string_view file_bytes) {
  format::Frame f = format::classify_frame(file_bytes, build_stamp());
  // Both other outcomes must be ruled out before the frame is taken as fresh below, since std::get
  // throws on the wrong alternative. A stale frame is reported by its stamp, as in
  // "stale:old-stamp", without its body being decoded.
  if (auto* d = std::get_if<format::Damaged>(&f)) return d->reason;
  if (auto* s = std::get_if<format::Stale>(&f)) return "stale:" + s->stamp;
  auto decoded = format::decode_fresh(std::get<format::Fresh>(f), build_stamp());
  return decoded ? std::string("ok") : decoded.error();
}

// A body read the way a load reads it: entries kept encoded where canonical.
inline std::expected<ParseCache, std::string> read_lazily(std::string_view body) {
  // What is passed is the part of a frame after its stamp: the raw length, then the block.
  return format::decode_rest(le64(body.size()) + lz4(body), build_stamp());
}

// Round `round` of a random damage to `good` (not empty): every tenth round
// cuts it short at `at`, the others change the byte there.
inline std::string damaged_copy(std::string_view good, int round, std::mt19937& rng, std::size_t& at) {
  std::string damaged(good);
  at = rng() % good.size();
  // A cut keeps between 0 and size - 1 bytes, so it always loses something. A change XORs with 1
  // to 255, never 0, so the byte always ends up different: 0x41 with 1 gives 0x40.
  if (round % 10 == 0)
    damaged.resize(at);
  else
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
  return damaged;
}

}  // namespace
