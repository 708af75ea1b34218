// One language group's build: builder choice, collision check, build
// evidence, tallies and the C and C++ include resolver.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "passes/owner_qualify.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/qname_segments.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/prefetch.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/lang_build.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_engine::assembly::lang_build {

namespace {

namespace ev = vesk_code_domain::evidence;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ws = vesk_code_domain::unicode_ws;
using vesk_code_domain::FileParse;
using vesk_graph::types::GraphError;
using vesk_graph::types::RepoGraph;

EdgeKey key_of(const vesk_core::Edge& e) { return {e.from.value, e.to.value, e.category.value}; }

bool has_evidence(const vesk_core::Edge& e) { return e.cell(vesk_core::cell_type::EVIDENCE) != nullptr; }

// Kinds whose incoming CALLS edges are client facts, not calls.
bool is_fact_target(vesk_core::NodeKindId k) {
  return k == nk::ENDPOINT || k == nk::GRPC_CLIENT || k == nk::QUEUE_CONSUMER || k == nk::QUEUE_PRODUCER ||
         k == nk::GRAPHQL_OPERATION || k == nk::WS_CLIENT || k == nk::EVENT_EMITTER || k == nk::CLI_INVOCATION ||
         k == nk::RPC_CALL;
}

std::uint64_t angle_includes(std::span<const FileParse> parses) {
  std::uint64_t n = 0;
  for (const FileParse& p : parses)
    for (const auto& imp : p.imports)
      if (const auto* m = std::get_if<vesk_code_domain::import_target::Module>(&imp.target); m && m->path.starts_with('<'))
        ++n;
  return n;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

const c_includes::IncludeRoots& roots_of(const LangBuildCtx& ctx) {
  static const c_includes::IncludeRoots NO_ROOTS;
  return ctx.include_roots ? *ctx.include_roots : NO_ROOTS;
}

void print_c_includes(const c_includes::IncludeRoots& roots, std::uint64_t angle, std::uint64_t bound_via_roots,
                      std::string_view label) {
  vesk_core::diag::diag_line(
      fmt::format("[c-includes] search roots={} (compile_commands={} cmake={} conventional={}) angle={} "
                  "bound_via_roots={} repo={}",
                  roots.roots.size(), roots.from_compile_commands, roots.from_cmake, roots.from_conventional, angle,
                  bound_via_roots, label));
}

RepoGraph run_builder(const std::string& name, std::vector<FileParse> parses, const LangBuildCtx& ctx) {
  namespace gb = vesk_graph::build;
  static const TsAliasSet NO_ALIASES;
  switch (gb::family_of(name)) {
    case gb::Family::TsLike:
      if (name == "typescript")
        return gb::build_typescript(ctx.repo, std::move(parses), ctx.ts_aliases ? *ctx.ts_aliases : NO_ALIASES);
      if (name == "dart")  // `package:` URIs name the lib folders of the repository's pubspecs
        return gb::build_dart(ctx.repo, std::move(parses),
                              vesk_graph::dart::dart_resolver({ctx.dart_packages.begin(), ctx.dart_packages.end()}));
      return gb::build_ts_like(ctx.repo, std::move(parses), vesk_graph::sources::relative_resolver(), false);
    case gb::Family::Swift: return gb::build_swift(ctx.repo, std::move(parses));
    case gb::Family::Dotted: return gb::build_dotted(ctx.repo, std::move(parses), name, ctx.owners);
    case gb::Family::Python: return gb::build_python(ctx.repo, std::move(parses), ctx.python_projects, ctx.top_name);
    case gb::Family::Ruby: return gb::build_ruby(ctx.repo, std::move(parses));
    case gb::Family::Rust: return gb::build_rust(ctx.repo, std::move(parses), ctx.crates);
    case gb::Family::Go: return gb::build_go(ctx.repo, std::move(parses));
    case gb::Family::CCpp: {
      const c_includes::IncludeRoots& roots = roots_of(ctx);
      const auto modules = c_cpp_module_qnames(parses);
      const std::uint64_t angle = angle_includes(parses);
      IncludeResolver resolver{roots.roots, &modules, 0};
      const vesk_graph::sources::SourceResolver fn = [&resolver](std::string_view importer, std::string_view spec) {
        return resolver.resolve(importer, spec);
      };
      // The summary line is printed whatever the build's outcome.
      struct Summary {
        const c_includes::IncludeRoots& roots;
        const IncludeResolver& resolver;
        std::uint64_t angle;
        std::string_view label;
        ~Summary() { print_c_includes(roots, angle, resolver.bound_via_roots, label); }
      } summary{roots, resolver, angle, ctx.label};
      return gb::build_c_cpp(ctx.repo, std::move(parses), fn);
    }
  }
  return {};
}

}  // namespace

// ---- tallies ----

HeritageTally HeritageTally::of(std::string_view group, const RepoGraph& g) {
  HeritageTally t;
  t.language = std::string(group);
  if (!g.nav.kinds.empty()) {
    for (const vesk_core::Edge& e : g.edges) {
      if (e.category != ec::IMPLEMENTS && e.category != ec::INHERITS_FROM) continue;
      if (!g.nav.kinds.contains(e.to)) continue;
      const auto from = g.nav.kinds.find(e.from);
      if (from == g.nav.kinds.end() || from->second != nk::METHOD) ++t.bound;
    }
  }
  for (const auto& r : g.unresolved)
    if (r.category == ec::INHERITS_FROM || r.category == ec::IMPLEMENTS) ++t.unresolved;
  return t;
}

// Whether an edge's evidence names an emitter outside "graph:", told from the
// first bytes of its first evidence cell: such an edge of another category
// than imports and calls is no reference, and its record need not be read. A
// text that starts otherwise (or escapes a byte there) is read in full.
namespace {

bool emitter_outside_graph(const vesk_core::Edge& e) {
  constexpr std::string_view HEAD = "{\"emitter\":\"";
  constexpr std::string_view GRAPH = "graph:";
  for (const vesk_core::Cell& c : e.cells) {
    if (c.kind != vesk_core::cell_type::EVIDENCE) continue;
    if (c.payload.kind == vesk_core::PayloadKind::Bytes) return false;
    const std::string_view text = c.payload.data;
    // Both compared at their fixed sizes, which the compiler lays out as a
    // few word compares (every edge of the group is asked).
    if (text.size() < HEAD.size() + GRAPH.size() || std::memcmp(text.data(), HEAD.data(), HEAD.size()) != 0)
      return false;
    const char* start = text.data() + HEAD.size();
    for (std::size_t i = 0; i < GRAPH.size(); ++i)
      if (start[i] == '\\') return false;
    return std::memcmp(start, GRAPH.data(), GRAPH.size()) != 0;
  }
  return false;
}

}  // namespace

LineTally LineTally::of(const RepoGraph& g) {
  LineTally t;
  ev::Evidence spill;
  // Every edge's record is read, long after it was written: the cell lists
  // and then the record texts of the edges a few places ahead are loaded
  // while the current one is read (no result depends on it).
  constexpr std::size_t kTallyAhead = 8;
  const std::size_t count = g.edges.size();
  // A call's target kind is looked up too: its table slot and then its entry
  // are asked for on the same steps.
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kTallyAhead < count) {
      const vesk_core::Edge& ahead = g.edges[i + kTallyAhead];
      __builtin_prefetch(ahead.cells.data());
      if (ahead.category == ec::CALLS) g.nav.kinds.prefetch(ahead.to);
    }
    if (i + kTallyAhead / 2 < count) {
      const vesk_core::Edge& ahead = g.edges[i + kTallyAhead / 2];
      vesk_core::prefetch_payload(ahead.cells, vesk_core::cell_type::EVIDENCE);
      if (ahead.category == ec::CALLS) g.nav.kinds.prefetch_entry(ahead.to);
    }
    const vesk_core::Edge& e = g.edges[i];
    if (e.category != ec::IMPORTS && e.category != ec::CALLS && emitter_outside_graph(e)) continue;
    // A call to a client fact is not counted: its evidence is not read.
    if (e.category == ec::CALLS)
      if (const auto k = g.nav.kinds.find(e.to); k != g.nav.kinds.end() && is_fact_target(k->second)) continue;
    const auto evidence = ev::read_ref(e.cells, spill);
    const bool site = evidence && evidence->basis == ev::Basis::Site;
    if (e.category == ec::IMPORTS) {
      ++t.imports;
      t.imports_site += site;
    } else if (e.category == ec::CALLS) {
      ++t.calls;
      t.calls_site += site;
    } else if (evidence) {
      const std::string_view em = evidence->emitter;
      const std::string_view rule = evidence->rule ? std::string_view(*evidence->rule) : std::string_view();
      const bool ref = em == "graph:refs" || em == "graph:nav" ||
                       (em == "graph:go_packages" && (rule == "embed_package" || rule == "embed_import")) ||
                       (em == "graph:rust_paths" && rule == "enum_variant");
      if (ref) {
        ++t.refs;
        t.refs_site += site;
      }
    }
  }
  return t;
}

std::optional<std::string> LineTally::line(std::string_view group) const {
  if (calls + imports + refs == 0) return std::nullopt;
  return fmt::format("[evidence-lines] lang={} calls={} site={} imports={} site={} refs={} site={}", group, calls,
                     calls_site, imports, imports_site, refs, refs_site);
}

// ---- build evidence ----

Unattributed unattributed_parse_edges(std::span<const FileParse> parses) {
  Unattributed m;
  for (const FileParse& p : parses)
    for (const vesk_core::Edge& e : p.edges)
      if (!has_evidence(e)) ++m[key_of(e)];
  return m;
}

void stamp_graph_edges(std::vector<vesk_core::Edge>& edges, Unattributed parse_edges) {
  if (parse_edges.empty()) {
    ev::stamp_missing(edges, "graph:build");
    return;
  }
  // No location is claimed for an edge the builder made: a line without a
  // file would later be read as a site in the from-node's file.
  const vesk_core::Cell cell = ev::Evidence::make("graph:build").to_cell();
  for (vesk_core::Edge& e : edges) {
    if (has_evidence(e)) continue;
    if (auto it = parse_edges.find(key_of(e)); it != parse_edges.end() && it->second > 0) {
      --it->second;
      continue;
    }
    e.cells.push_back(cell);
  }
}

// ---- collisions ----

std::optional<std::string> module_qname_collision(std::span<const FileParse> parses) {
  struct Seen {
    std::string file;
  };
  // The file's MODULE, when its first node is one.
  auto module_of = [](const FileParse& p) -> std::optional<vesk_core::NodeId> {
    if (p.nodes.empty()) return std::nullopt;
    const vesk_core::NodeId module = p.nodes.front().id;
    const auto kind = p.nav.kinds.find(module);
    if (kind == p.nav.kinds.end() || kind->second != nk::MODULE) return std::nullopt;
    return module;
  };
  // Only a module two parses name can collide: reading a file name out of
  // every module's position costs far more than finding repeated ids first,
  // in a sorted list (no table entry made per module).
  {
    std::vector<vesk_core::NodeId> modules;
    modules.reserve(parses.size());
    for (const FileParse& p : parses)
      if (const auto module = module_of(p)) modules.push_back(*module);
    std::sort(modules.begin(), modules.end());
    if (std::adjacent_find(modules.begin(), modules.end()) == modules.end()) return std::nullopt;
  }
  std::unordered_map<vesk_core::NodeId, std::uint32_t> named;
  named.reserve(parses.size());
  for (const FileParse& p : parses)
    if (const auto module = module_of(p)) ++named[*module];
  std::unordered_map<vesk_core::NodeId, Seen> files;
  for (const FileParse& p : parses) {
    const auto module = module_of(p);
    if (!module || named[*module] < 2) continue;
    const auto file = passes::module_file(p);
    if (!file) continue;
    const auto [it, fresh] = files.try_emplace(*module, Seen{*file});
    if (fresh || it->second.file == *file) continue;
    const auto q = p.nav.qnames.find(*module);
    return q != p.nav.qnames.end() ? q->second : *file;
  }
  return std::nullopt;
}

// ---- the group build ----

LangBuild build_one(std::string name, std::vector<FileParse> parses, const LangBuildCtx& ctx) {
  LangBuild out;
  out.language = name;
  out.heritage.language = name;
  Unattributed unattributed = unattributed_parse_edges(parses);
  vesk_code_domain::recv_stats::reset();
  if (auto clash = module_qname_collision(parses)) {
    if (vesk_graph::build::family_of(name) == vesk_graph::build::Family::CCpp)
      print_c_includes(roots_of(ctx), angle_includes(parses), 0, ctx.label);
    out.receiver_bindings = vesk_code_domain::recv_stats::take();
    out.graph = std::unexpected(fmt::format("{} graph: {}", name, GraphError::module_qname_collision(*clash).message()));
    return out;
  }
  RepoGraph g = run_builder(name, std::move(parses), ctx);
  // The unread calls were never offered to binding: they join the sites it left unbound.
  g.calls.insert(g.calls.end(), std::make_move_iterator(g.unread_calls.begin()),
                 std::make_move_iterator(g.unread_calls.end()));
  g.unread_calls = {};
  out.receiver_bindings = vesk_code_domain::recv_stats::take();
  stamp_graph_edges(g.edges, std::move(unattributed));
  out.heritage = HeritageTally::of(name, g);
  if (auto line = LineTally::of(g).line(name)) vesk_core::diag::diag_line(*line);
  out.graph = std::move(g);
  return out;
}

// ---- C and C++ includes ----

std::set<std::string, std::less<>> c_cpp_module_qnames(std::span<const FileParse> parses) {
  std::set<std::string, std::less<>> out;
  for (const FileParse& p : parses)
    for (const vesk_core::Node& n : p.nodes) {
      const auto k = p.nav.kinds.find(n.id);
      if (k == p.nav.kinds.end() || k->second != nk::MODULE) continue;
      if (const auto q = p.nav.qnames.find(n.id); q != p.nav.qnames.end()) out.insert(q->second);
    }
  return out;
}

std::optional<std::string> resolve_include_source(std::string_view importer_qname, std::string_view target) {
  const std::string_view t = trim_quotes(ws::trim(target));
  if (t.empty() || t.front() == '/' || t.front() == '\\') return std::nullopt;
  std::vector<std::string_view> stack = vesk_code_domain::qname_segments(importer_qname);
  stack.pop_back();  // the including file's own name
  std::size_t start = 0;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '/' && t[i] != '\\') continue;
    const std::string_view piece = t.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (stack.empty()) return std::nullopt;
      stack.pop_back();
      continue;
    }
    stack.push_back(piece);
  }
  if (stack.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out += "::";
    out += stack[i];
  }
  return out;
}

std::optional<std::string> IncludeResolver::through_roots(std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\' || !modules) return std::nullopt;
  for (const std::string& root : roots) {
    const auto path = c_includes::join_rel(root, target);
    if (!path) continue;
    std::string name;
    for (char c : *path) {
      if (c == '/')
        name += "::";
      else
        name.push_back(c);
    }
    if (modules->contains(name)) {
      ++bound_via_roots;
      return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> IncludeResolver::resolve(std::string_view importer_qname, std::string_view spec) {
  const std::string_view s = ws::trim(spec);
  if (s.size() > 1 && s.front() == '<' && s.back() == '>') return through_roots(ws::trim(s.substr(1, s.size() - 2)));
  auto candidate = resolve_include_source(importer_qname, s);
  if (candidate && modules && modules->contains(*candidate)) return candidate;
  if (auto via_root = through_roots(trim_quotes(s))) return via_root;
  return candidate;
}

}  // namespace vesk_engine::assembly::lang_build
