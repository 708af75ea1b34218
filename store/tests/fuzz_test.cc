// Bounded randomized mutation of valid containers and sections: truncation,
// bit flips and corrupted offsets, lengths and counts. Every mutant must give
// a value or an error, never a crash; run under AddressSanitizer
// (-DVESK_SANITIZE=address) this also proves no read leaves the buffer.
#include <gtest/gtest.h>

#include <random>

#include "fixtures/edges.h"
#include "test_util.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/code_section.h"

using namespace vesk_store;
using namespace vesk_store::code_section;
using vesk_code_domain::evidence::Evidence;
namespace cq = vesk_code_domain::call_qualifier;
namespace ct = vesk_core::cell_type;

namespace {

// Builds the same graph on each call, with strings of different lengths, an empty list and several
// call qualifiers, so that mutations have varied structures to hit.
vesk_graph::types::RepoGraph seed_graph() {
  vesk_graph::types::RepoGraph g;
  g.repo = {3};
  for (std::uint64_t i = 1; i <= 6; ++i) {
    vesk_core::Node n;
    n.id = {i};
    n.repo = g.repo;
    n.cells.push_back({ct::DOC, vesk_core::CellPayload::text(i % 2 ? "short" : "a longer documentation text")});
    n.cells.push_back({ct::VECTOR, vesk_core::CellPayload::bytes(std::string("\x00\x01\x02\x03", 4))});
    g.nodes.push_back(n);
    const Evidence ev = Evidence::make("graph:calls").with_rule("rule_" + std::to_string(i % 2)).at("src/x.py", i);
    // The edges form a ring, 1 to 2 and so on up to 6 back to 1, and the two rule names alternate,
    // so strings repeat between edges.
    g.edges.push_back(vesk_test::edge(i, i % 6 + 1).with_cell(ev.to_cell()));
    g.nav.names[{i}] = "n" + std::to_string(i);
    g.nav.qnames[{i}] = "pkg::module::n" + std::to_string(i);
    g.nav.kinds[{i}] = vesk_core::node_kind::FUNCTION;
    // Node 1 becomes its own parent, and the children set below leave out 5 and 6, so the two maps
    // are not inverses of each other.
    g.nav.parents[{i}] = {1};
    g.symbols.modules_by_qname["pkg.module" + std::to_string(i)] = {i};
    g.properties.insert({i});
  }
  g.nav.children[{1}] = {{2}, {3}, {4}};
  g.symbols.module_members[{1}] = {{"n2", {2}}, {"a_much_longer_member_name", {3}}};
  g.symbols.interface_methods[{4}] = {};
  g.calls = {{{1}, cq::Attribute{"self.client", "fetch_everything"}, 4}, {{2}, cq::Bare{"f"}, 9}};
  g.unresolved = {{{3}, {1}, cq::ComplexReceiver{"make()", "run"}, vesk_core::edge_category::USES, 2}};
  return g;
}

// Decodes everything a reader would touch; returns whether it all succeeded.
bool exercise_file(const ByteBuf& bytes) {
  auto m = MmapContainer::from_bytes(bytes);
  if (!m) return false;
  auto core = m->archived();
  // The result is dropped on purpose: the call is there to read the archived data, and its failure
  // does not by itself change what this function returns.
  if (core) (void)core->to_owned();
  auto strings = m->section<StringTableView>("strings");
  if (strings && *strings) (void)(*strings)->to_owned();
  auto code = m->section<CodeSectionView>("code");
  if (code && *code) (void)(*code)->to_owned();
  // Both decoders run on every file that opens, whichever encoder wrote it, and both must succeed
  // for the file to count as good.
  auto graph = decode_repo_graph_counted(*m, nullptr);
  auto cross = decode_cross_edges(*m);
  return graph.has_value() && cross.has_value();
}

// Returns a copy with one of five kinds of damage. lo and hi steer bit flips, word changes and
// random spans; truncation and preamble damage ignore them. The input must not be empty, as
// b.size() - 1 would wrap.
ByteBuf mutate(const ByteBuf& in, std::mt19937_64& rng, std::size_t lo, std::size_t hi) {
  ByteBuf b = in;
  auto pick = [&](std::size_t a, std::size_t z) { return std::uniform_int_distribution<std::size_t>(a, z)(rng); };
  if (hi > b.size()) hi = b.size();
  // An empty range such as 48..48 widens to 0..48, because hi - 1 below needs at least one byte to
  // choose from.
  if (lo >= hi) lo = 0;
  switch (pick(0, 4)) {
    case 0: {  // truncate
      b.resize(pick(0, b.size() - 1));
      break;
    }
    case 1: {  // flip a few bits
      std::size_t flips = pick(1, 8);
      // The same bit can be picked twice and flip back, so a mutant may equal its input.
      for (std::size_t i = 0; i < flips; ++i) b[pick(lo, hi - 1)] ^= static_cast<std::uint8_t>(1u << pick(0, 7));
      break;
    }
    case 2: {  // corrupt a 4-aligned word: relative offsets, counts, string heads
      // Rounding down to a multiple of 4 can land up to three bytes before lo.
      std::size_t at = pick(lo, hi - 1) & ~std::size_t{3};
      // A partial word at the end is left alone: with 10 bytes and at = 8, the copy comes back
      // unchanged.
      if (at + 4 > b.size()) break;
      static const std::int64_t values[] = {0, 1, -1, 4, -4, 8, -8, 16, -16, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0xFFFF, 1 << 20};
      std::int64_t v = pick(0, 1) ? values[pick(0, std::size(values) - 1)]
                                  : static_cast<std::int64_t>(static_cast<std::int32_t>(rng()));
      // One time in three the value chosen above is replaced by the current word moved by -16 to
      // +16, which gives offsets that are only slightly wrong. The sum is done in 64 bits so it
      // cannot overflow.
      if (pick(0, 2) == 0) {  // small shift of what is there
        std::int32_t cur;
        std::memcpy(&cur, b.data() + at, 4);
        v = static_cast<std::int64_t>(cur) + static_cast<std::int64_t>(pick(0, 32)) - 16;
      }
      auto w = static_cast<std::uint32_t>(v);
      std::memcpy(b.data() + at, &w, 4);
      break;
    }
    case 3: {  // corrupt the preamble's core offset or length
      if (b.size() < 32) break;
      std::size_t at = pick(0, 1) ? 16 : 24;
      std::uint64_t v;
      std::memcpy(&v, b.data() + at, 8);
      // Moves the field by -32 to +32 in unsigned arithmetic, so a small length can wrap to a huge
      // one. One time in four a random 64-bit value replaces it.
      v += static_cast<std::uint64_t>(static_cast<std::int64_t>(pick(0, 64)) - 32);
      if (pick(0, 3) == 0) v = rng();
      std::memcpy(b.data() + at, &v, 8);
      break;
    }
    default: {  // random bytes over a span
      std::size_t at = pick(lo, hi - 1);
      // Clamped to the end of the buffer but not to hi, so a span may run on into the bytes after
      // the target.
      std::size_t n = std::min<std::size_t>(pick(1, 16), b.size() - at);
      for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(rng());
    }
  }
  return b;
}

}  // namespace

TEST(Fuzz, MutatedContainersNeverCrash) {
  auto shard = encode_repo_graph_counted(seed_graph(), nullptr);
  ASSERT_TRUE(shard);
  auto cross = encode_cross_edges(seed_graph().edges);
  ASSERT_TRUE(cross);
  // The undamaged file must decode first, otherwise failures below would say nothing about the
  // mutations.
  ASSERT_TRUE(exercise_file(cross->bytes));
  auto m = MmapContainer::from_bytes(shard->bytes);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->sections().size(), 2u);

  // A fixed seed makes runs repeatable with one standard library; the distributions may give other
  // values with another.
  std::mt19937_64 rng(0x5EED);
  std::size_t ok = 0, failed = 0;
  struct Seed {
    const ByteBuf* bytes;
    std::size_t lo, hi;
  };
  // Mutations aimed at the whole file, each section and the core.
  std::vector<Seed> seeds = {{&shard->bytes, 0, shard->bytes.size()},
                             {&cross->bytes, 0, cross->bytes.size()},
                             {&shard->bytes, m->core().start, m->core().end}};
  // With the two sections this makes five seeds, so 20,000 mutants in all.
  for (const auto& [name, range] : m->sections()) seeds.push_back({&shard->bytes, range.start, range.end});
  for (const Seed& s : seeds) {
    for (int i = 0; i < 4000; ++i) {
      ByteBuf mutant = mutate(*s.bytes, rng, s.lo, s.hi);
      // Shrinking a vector keeps its old allocation, so a read past a truncated end could go
      // unnoticed by AddressSanitizer. The fresh copy removes that slack.
      ByteBuf exact(mutant.begin(), mutant.end());  // an allocation of exactly the file's size
      (exercise_file(exact) ? ok : failed)++;
    }
  }
  EXPECT_GT(failed, 1000u);  // the mutations do reach the checks
  EXPECT_GT(ok, 0u);
}

// Passes damaged payloads straight to the three validators, so no preamble or section table check
// can reject them first.
TEST(Fuzz, MutatedSectionPayloadsNeverCrash) {
  CodeSection section = CodeSection::from_repo_graph(seed_graph());
  ByteBuf code = *archive_code_section(section);
  ByteBuf strings = *archive_string_table(StringTable{{"graph:calls", "x", "", "a string of some length"}});
  vesk_graph::types::RepoGraph g = seed_graph();
  Container c = code_core(g);
  ByteBuf core = *archive_container(c);
  std::mt19937_64 rng(42);
  std::size_t rejected = 0;
  for (int i = 0; i < 6000; ++i) {
    // The payloads have no preamble, so the preamble case of mutate simply alters the eight bytes
    // at 16 or 24 here, if the payload has at least 32.
    ByteBuf a = mutate(code, rng, 0, code.size());
    ByteBuf b = mutate(strings, rng, 0, strings.size());
    ByteBuf d = mutate(core, rng, 0, core.size());
    ByteBuf ae(a.begin(), a.end());
    // The view is read only after validate accepts it, so whatever validation lets through must
    // also survive a full decode.
    if (auto v = CodeSectionView::validate(ae)) (void)v->to_owned(); else ++rejected;
    ByteBuf be(b.begin(), b.end());
    if (auto v = StringTableView::validate(be)) (void)v->all(); else ++rejected;
    ByteBuf de(d.begin(), d.end());
    if (auto v = ArchivedContainer::validate(de)) (void)v->to_owned(); else ++rejected;
  }
  // Out of 18,000 attempts, over a sixth must be rejected, which shows that the damage reaches the
  // validators.
  EXPECT_GT(rejected, 3000u);
}
