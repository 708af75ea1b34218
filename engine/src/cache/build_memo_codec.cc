// The build memo's body: every repository graph whole, the cross edges, the
// pending pass-undo list and the parse errors, each record through its field
// list (codec_fields.h and the families beside it).
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cache/build_memo.h"
#include "cache/codec_calls.h"
#include "cache/codec_cells.h"
#include "cache/codec_fields.h"
#include "cache/codec_nav.h"
#include "cache/le_bytes.h"
#include "vesk/core/big_alloc.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/graph/types.h"

namespace vesk_engine::cache::codec {
namespace {

using vesk_graph::types::RepoGraph;
using vesk_graph::types::ScopeNames;
using vesk_graph::types::SymbolTable;

template <>
struct Wire<ScopeNames> : TextMapWire<ScopeNames> {};

// A scope's entry for `key`, its node empty.
template <>
struct TextSlot<ScopeNames> {
  static vesk_core::NodeId& of(ScopeNames& m, std::string_view key) {
    auto [it, fresh] = m.try_emplace(key);
    if (!fresh) reset(it->second);
    return it->second;
  }
};

template <>
struct Layout<SymbolTable> {
  using S = SymbolTable;
  static constexpr auto fields = std::tuple(&S::modules_by_qname, &S::module_members, &S::type_methods,
                                            &S::interface_methods, &S::import_bindings, &S::home_modules);
};

template <>
struct Layout<RepoGraph> {
  using G = RepoGraph;
  static constexpr auto fields =
      std::tuple(&G::repo, &G::nodes, &G::edges, &G::nav, &G::symbols, &G::calls, &G::unresolved, &G::properties);
};

}  // namespace
}  // namespace vesk_engine::cache::codec

namespace vesk_engine::cache::format {

namespace {

using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

RepoGraph decode_repo_graph(std::string_view bytes, std::size_t evidence_room) {
  codec::Decoder r(bytes);
  r.evidence_room = evidence_room;
  RepoGraph g;
  r.get(g);
  if (r.left() != 0) throw codec::DecodeFail{};
  return g;
}

}  // namespace

void encode_graph_body_into(vesk_core::BigString& out, const MergedGraph& graph,
                            std::span<const std::string> parse_errors) {
  codec::Encoder<vesk_core::BigString> w;
  w.out = std::move(out);
  w.u64(graph.repos.size());
  // Each repository graph is preceded by its length so that a read can decode
  // them apart. A lone graph (every one-repository build) is written in
  // place, its length filled in after; several encode independently on the
  // pool and are copied in.
  if (graph.repos.size() == 1) {
    const std::size_t length_at = w.out.size();
    w.u64(0);
    w.put(graph.repos.front());
    const std::uint64_t length = w.out.size() - length_at - 8;
    le_bytes::store_le64(w.out.data() + length_at, length);
  } else {
    auto [parts, threads] = vesk_engine::parallel::par_map_ordered(graph.repos, [](const RepoGraph& g) {
      codec::Encoder<vesk_core::BigString> part;
      part.put(g);
      return std::move(part.out);
    });
    (void)threads;
    std::size_t total = w.out.size() + 64;
    for (const auto& p : parts) total += p.size() + 8;
    w.out.reserve(total);
    for (const auto& p : parts) w.text(p);
  }
  w.put(graph.cross_edges);
  w.put(graph.pass_undo);
  codec::Wire<std::vector<std::string>>::put(w, parse_errors);
  out = std::move(w.out);
}

std::string encode_graph_body(const MergedGraph& graph, std::span<const std::string> parse_errors) {
  vesk_core::BigString out;
  encode_graph_body_into(out, graph, parse_errors);
  return std::string(out);
}

std::expected<GraphBody, std::string> decode_graph_body(std::string_view body, BodyUse use) {
  // A finished graph's evidence is complete: room for the passes to complete
  // it in place would only be more fresh heap to fault in.
  const std::size_t evidence_room =
      use == BodyUse::Finished ? 0 : vesk_code_domain::evidence::COMPLETION_ROOM;
  try {
    codec::Decoder r(body);
    r.evidence_room = evidence_room;
    std::vector<std::string_view> parts(r.count(8));
    for (std::string_view& p : parts) p = r.raw(r.u64());
    GraphBody out;
    r.get(out.graph.cross_edges);
    r.get(out.graph.pass_undo);
    r.get(out.parse_errors);
    if (r.left() != 0) return std::unexpected(std::string("trailing bytes"));
    // Decoding allocates every node, cell and map entry afresh, about one and
    // a half times the encoded bytes in all. Several graphs, each perhaps too
    // small for advice of its own, may all decode on this thread.
    if (parts.size() > 1) vesk_core::advise_heap_for(body.size() + body.size() / 2);
    auto decode_part = [evidence_room](std::string_view p) -> std::optional<RepoGraph> {
      try {
        vesk_core::advise_heap_for(p.size() + p.size() / 2);
        return decode_repo_graph(p, evidence_room);
      } catch (const codec::DecodeFail&) {
        return std::nullopt;
      }
    };
    // A lone graph, or a body of a few MiB, is decoded on this thread:
    // handing it to the pool would start the pool (its threads and their
    // heaps cost a fresh process several times what such a decode does, and
    // a served build needs the pool for nothing else), and the graphs would
    // land in the workers' fresh heaps.
    constexpr std::size_t DECODE_HERE_BYTES = std::size_t{4} << 20;
    std::vector<std::optional<RepoGraph>> graphs;
    if (parts.size() == 1 || body.size() <= DECODE_HERE_BYTES)
      for (const std::string_view p : parts) graphs.push_back(decode_part(p));
    else
      graphs = vesk_engine::parallel::par_map_ordered(parts, [&](std::string_view p) { return decode_part(p); }).first;
    out.graph.repos.reserve(graphs.size());
    for (auto& g : graphs) {
      if (!g) return std::unexpected(std::string("repository graph does not decode"));
      out.graph.repos.push_back(std::move(*g));
    }
    return out;
  } catch (const codec::DecodeFail&) {
    return std::unexpected(std::string("body does not decode"));
  }
}

}  // namespace vesk_engine::cache::format
