// The build's known proto services and the repository-wide RPC needle step.
#include "assembly/rpc_needles.h"

#include <algorithm>

#include <fmt/format.h>

#include "assembly/merge_nav.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/lines.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/parallel.h"

namespace vesk_engine::assembly::rpc_needles {

// May be called once per repository: each call adds to what earlier calls gathered and puts the
// whole list back in order, so the list is sorted and free of repeats after every call.
void RpcContext::add_files(std::span<const std::pair<std::string, std::string>> files) {
  for (const auto& [path, text] : files) {
    // Only a name ending ".proto" has that language: most paths need no lookup.
    if (!path.ends_with(".proto") || walk::detect_language(path) != "proto") continue;
    auto refs = vesk_code_extractors::grpc::proto_service_refs(text);
    services.insert(services.end(), std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.end()));
  }
  // The sort has to come first, because std::unique drops only equal neighbours: A, B, A would
  // otherwise keep both As.
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());
}

}  // namespace vesk_engine::assembly::rpc_needles

namespace vesk_engine::assembly::rpc_needles {

namespace {

namespace grpc = vesk_code_extractors::grpc;
namespace anchor = vesk_code_extractors::anchor;
using vesk_code_domain::FileParse;

// Turns a failed extraction into a value: when `quiet` hands back nothing, the result is the
// string alternative, such as "a/b.go: PANIC (grpc server needles)", otherwise the extractor's
// output. Neither case leaves the variant at monostate, so that state keeps meaning "not run".
// `Out` must therefore be constructible from both a string and the output type.
template <class Out, class F>
Out run_isolated(F&& f, std::string_view path, std::string_view what) {
  auto r = parallel::quiet(std::forward<F>(f));
  if (!r) return Out(fmt::format("{}: PANIC ({})", path, what));
  return Out(std::move(*r));
}

// Gives "src/api" for "src/api/a.cs" and the empty string for "a.cs". The empty result stands for
// the top folder, as it does in the project set below.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// One matching file decides for the whole repository. The go.mod may lie in any folder, since only
// the last path component is compared, and the module name may stand anywhere in its text.
bool twirp_flag(std::span<const route::Source> sources) {
  for (const auto& [path, text] : sources) {
    if (last_component(path) == "go.mod" && text.find(grpc::TWIRP_GO_MODULE) != std::string::npos) return true;
    if (path.ends_with(".twirp.go")) return true;
  }
  return false;
}

// Works in two passes: the first finds the projects whose global usings give a gRPC context, the
// second collects every .cs file of those projects. The result holds full source paths, which the
// caller looks up by a file's own path.
std::set<std::string> csharp_grpc_projects(std::span<const route::Source> sources,
                                           std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  std::set<std::string> out;
  std::set<std::string, std::less<>> projects;  // folders holding a .csproj ("" for the top)
  for (const auto& root : roots)
    if (root.manifest.ends_with(".csproj")) projects.insert(root.dir);
  if (projects.empty()) return out;
  // The project of a file: the nearest folder above it that holds a .csproj.
  auto project_of = [&](std::string_view path) -> std::optional<std::string_view> {
    // Climbs one folder at a time: "a/b/c.cs" tries "a/b", then "a", then "". The empty folder is
    // looked up before the loop gives up, so a project at the top still owns files that no nearer
    // one claims.
    for (std::string_view dir = folder_of(path);; dir = folder_of(dir)) {
      if (auto it = projects.find(dir); it != projects.end()) return *it;
      if (dir.empty()) return std::nullopt;
    }
  };
  // These views point into the strings of `projects`, so that set must outlive this one and keep
  // its entries.
  std::set<std::string_view> grpc_projects;
  for (const auto& [path, text] : sources) {
    if (!path.ends_with(".cs") || text.find("global using") == std::string::npos) continue;
    const auto project = project_of(path);
    // One qualifying file settles a project, so its remaining files are not scanned.
    if (!project || grpc_projects.contains(*project)) continue;
    std::string usings;
    vesk_core::lines::for_each_line(text, [&](std::string_view line) {
      line = vesk_code_domain::unicode_ws::trim(line);
      // Only the global lines are kept. A plain `using` in the same file holds for that file alone
      // and must not give the whole project a gRPC context.
      if (line.starts_with("global using ")) usings.append(line).push_back('\n');
    });
    if (grpc::file_has_grpc_context(usings)) grpc_projects.insert(*project);
  }
  if (grpc_projects.empty()) return out;
  // A second pass is needed because a project's files may come in `sources` before the one that
  // holds its global usings.
  for (const auto& [path, text] : sources)
    if (path.ends_with(".cs"))
      if (const auto project = project_of(path); project && grpc_projects.contains(*project)) out.insert(path);
  return out;
}

// Extracts from one file without changing any shared input, which lets the caller run it in
// parallel; the grafting is left for later. Nothing is returned when the text holds no sign of RPC
// code, when the language is unknown or proto, or when no parse matches the file. The text tests
// stand ahead of the language and module lookups, so files without such signs leave early.
std::optional<NeedleOut> needle_one(const route::Source& file, const RpcContext& rpc, vesk_core::RepoId repo, bool twirp,
                                    const route::ModuleQnames& plan, const FileIndex& index,
                                    const grafts::ByLanguage& by_language, const Extractors& ex,
                                    bool project_context) {
  const auto& [path, text] = file;
  const bool context = project_context || grpc::file_has_grpc_context(text);
  // A gRPC context is enough for the server extraction, but not the reverse: a file that only
  // looks like a server gets no client extraction.
  const bool server = context || grpc::may_hold_grpc_server(text);
  const bool proto = grpc::may_hold_proto_rpc(text, twirp);
  if (!server && !proto) return std::nullopt;
  const auto language = walk::detect_language(path);
  if (!language || *language == "proto") return std::nullopt;
  const vesk_core::NodeId module = plan.module_id(path, repo);
  // The module id must equal the id of the parse's first node, because that is how the index was
  // keyed. A file whose parse has no nodes is not in the index and is passed over.
  const auto at = index.find(std::pair<std::string, vesk_core::NodeId>(std::string(*language), module));
  if (at == index.end()) return std::nullopt;
  const auto lang = by_language.find(*language);
  if (lang == by_language.end() || at->second >= lang->second.size()) return std::nullopt;
  const FileParse& parse = lang->second[at->second];

  // The three outcomes start as monostate, and an extraction skipped below leaves its own that
  // way.
  NeedleOut out{{}, {}, {}, std::string(*language), at->second, module};
  if (server) {
    if (context)
      out.client = run_isolated<Outcome>(
          [&] { return ex.known_clients(text, path, module, repo, rpc.services, project_context); }, path,
          "grpc client needles");
    // A server a test starts (a component test's startService) is a test
    // double, not the system's server: test files register none.
    if (!vesk_code_domain::is_test_path(path))
      out.server = run_isolated<Outcome>(
          [&] { return ex.servers(text, path, module, repo, rpc.services, parse.nodes, parse.nav, project_context); },
          path, "grpc server needles");
  }
  if (proto)
    out.proto = run_isolated<ProtoOutcome>(
        [&] {
          return ex.proto_rpc(text, path, *language, module, repo, rpc.services, parse.nodes, parse.nav, twirp);
        },
        path, "proto rpc needles");
  return out;
}

// Consumes `out` and changes `parse` in place. With no nodes it returns at once, so the nav and
// anchors in `out` are then dropped as well.
std::size_t graft_rpc_markers(FileParse& parse, grpc::GrpcNodes&& out, std::string_view path,
                              vesk_core::NodeId module, std::string_view language) {
  if (out.nodes.empty()) return 0;
  const std::size_t count = out.nodes.size();
  // The grafted nodes get the file's IMPORTS cell, computed over the file's imports.
  FileParse carrier;
  // The imports are copied because the parse still needs its own. The separate carrier limits the
  // cell step to the new nodes, leaving those already in the parse alone.
  carrier.imports = parse.imports;
  carrier.nodes = std::move(out.nodes);
  vesk_code_domain::attach_imports_cell(carrier, language);
  parse.nodes.insert(parse.nodes.end(), std::make_move_iterator(carrier.nodes.begin()),
                     std::make_move_iterator(carrier.nodes.end()));
  assembly::merge_nav(parse.nav, std::move(out.nav));
  // Taken before the anchoring so that only edges added by it are stamped: with 10 edges before
  // and 13 after, the span covers positions 10 to 12.
  const std::size_t edges_before = parse.edges.size();
  anchor::attach(parse, path, module, out.anchors);
  vesk_code_domain::evidence::stamp_missing_with(
      std::span(parse.edges).subspan(edges_before),
      vesk_code_domain::evidence::Evidence::make("extractor:rpc_needles").with_rule("anchor"));
  return count;
}

// Runs in two phases: files are searched in parallel against unchanged parses, then the results
// are grafted one by one in source order. The parses must not change during the first phase, since
// the extractors read their nodes and nav. Failures are added to `errors` and do not stop the
// other extractions or files.
grafts::GraftCounts apply_rpc_needles(grafts::ByLanguage& by_language, std::span<const route::Source> sources,
                                      vesk_core::RepoId repo, const RpcContext& rpc, const route::ModuleQnames& plan,
                                      std::vector<std::string>& errors, std::string_view label,
                                      const Extractors& ex,
                                      std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  grafts::GraftCounts counts;
  std::uint64_t client_markers = 0, server_markers = 0;
  std::uint64_t connect_procedures = 0, connect_calls = 0, twirp_procedures = 0, twirp_calls = 0, ambiguous = 0,
                unowned = 0;
  if (!rpc.services.empty()) {
    const bool twirp = twirp_flag(sources);
    FileIndex index;
    // Maps to positions, which stay valid because grafting adds to a parse's nodes and never to
    // the list of parses. When two parses share a language and first node id, the earlier one is
    // kept.
    for (const auto& [language, parses] : by_language)
      for (std::size_t i = 0; i < parses.size(); ++i)
        if (!parses[i].nodes.empty()) index.try_emplace({language, parses[i].nodes.front().id}, i);
    const std::set<std::string> project_context = csharp_grpc_projects(sources, roots);
    auto [outs, threads] = parallel::par_map_ordered(sources, [&](const route::Source& file) {
      return needle_one(file, rpc, repo, twirp, plan, index, by_language, ex, project_context.contains(file.first));
    });
    (void)threads;
    // Results line up with `sources` by position, which is how the path is recovered here.
    for (std::size_t f = 0; f < outs.size(); ++f) {
      auto& rec = outs[f];
      if (!rec) continue;
      // Counts files that reached extraction, even when nothing was found or an extraction failed.
      ++counts.needle_files;
      const auto lang = by_language.find(rec->language);
      if (lang == by_language.end() || rec->file_index >= lang->second.size()) continue;
      FileParse& parse = lang->second[rec->file_index];
      const std::string& path = sources[f].first;
      // An extraction that was not run matches neither branch and adds nothing.
      auto graft = [&](Outcome& o, std::uint64_t& markers) {
        if (auto* msg = std::get_if<std::string>(&o)) errors.push_back(std::move(*msg));
        if (auto* nodes = std::get_if<grpc::GrpcNodes>(&o))
          markers += graft_rpc_markers(parse, std::move(*nodes), path, rec->module, rec->language);
      };
      graft(rec->client, client_markers);
      graft(rec->server, server_markers);
      if (auto* msg = std::get_if<std::string>(&rec->proto)) errors.push_back(std::move(*msg));
      if (auto* p = std::get_if<grpc::ProtoRpcNodes>(&rec->proto)) {
        connect_procedures += p->connect_procedures;
        connect_calls += p->connect_calls;
        twirp_procedures += p->twirp_procedures;
        twirp_calls += p->twirp_calls;
        ambiguous += p->ambiguous;
        unowned += p->unowned;
        // The counters above are added even without nodes, but edges and nav are grafted only
        // along with nodes. These edges come ready from the extractor, so there is no anchoring
        // step as in graft_rpc_markers.
        if (!p->nodes.empty()) {
          vesk_code_domain::evidence::stamp_missing_with(
              p->edges, vesk_code_domain::evidence::Evidence::make("extractor:rpc_needles").with_rule("proto_rpc"));
          FileParse carrier;
          carrier.imports = parse.imports;
          carrier.nodes = std::move(p->nodes);
          vesk_code_domain::attach_imports_cell(carrier, rec->language);
          parse.nodes.insert(parse.nodes.end(), std::make_move_iterator(carrier.nodes.begin()),
                             std::make_move_iterator(carrier.nodes.end()));
          parse.edges.insert(parse.edges.end(), std::make_move_iterator(p->edges.begin()),
                             std::make_move_iterator(p->edges.end()));
          assembly::merge_nav(parse.nav, std::move(p->nav));
        }
      }
    }
  }
  // Counted after grafting over the nav of every parse, so the total also takes in client stubs
  // that were there before this step. It runs even when no services are known.
  std::uint64_t stubs = 0;
  for (const auto& [language, parses] : by_language)
    for (const auto& p : parses)
      for (const auto& [id, kind] : p.nav.kinds)
        if (kind == vesk_core::node_kind::GRPC_CLIENT) ++stubs;
  if (stubs != 0 || !rpc.services.empty())
    vesk_core::diag::diag_line(fmt::format("[grpc-client] {} stubs from {} known services (proto-needle +{}) repo={}",
                                           stubs, rpc.services.size(), client_markers, label));
  if (server_markers != 0)
    vesk_core::diag::diag_line(fmt::format("[grpc-server-impl] {} server markers from {} known services repo={}",
                                           server_markers, rpc.services.size(), label));
  // `unowned` is left out of the test, so it is reported only beside another nonzero count.
  if (connect_procedures + connect_calls + twirp_procedures + twirp_calls + ambiguous != 0)
    vesk_core::diag::diag_line(fmt::format(
        "[proto-rpc] connect procedures={} calls={} twirp procedures={} calls={} (ambiguous={} unowned={}) repo={}",
        connect_procedures, connect_calls, twirp_procedures, twirp_calls, ambiguous, unowned, label));
  return counts;
}

}  // namespace vesk_engine::assembly::rpc_needles
