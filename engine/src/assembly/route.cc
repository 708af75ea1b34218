// The per-file route: which kind a file is, through the parse cache to its
// parser or to the branch of its non-code kind, inside a crash boundary.
#include "vesk/engine/assembly/route.h"

#include <fmt/format.h>

#include <atomic>

#include "assembly/merge_nav.h"
#include "assembly/route_planned.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/dispatch.h"
#include "vesk/engine/walk/language.h"
#include "walk/read_files.h"

namespace vesk_engine::route {

namespace {

std::atomic<ParserFn> g_parser_for_tests{nullptr};

// The non-code kinds in test order: (label while routing, language of the result).
struct Kind {
  std::string_view label;
  std::string_view language;
};
constexpr Kind YAML{"yaml", "yaml"};
constexpr Kind DOCKERFILE{"dockerfile", "dockerfile"};
constexpr Kind MANIFEST{"manifest", "manifest"};
constexpr Kind DOTENV{"dotenv", "dotenv"};
constexpr Kind MIGRATION{"migration", "migration"};
constexpr Kind PRISMA{"prisma", "prisma"};
constexpr Kind TEMPLATE{"nav template links", "angular"};
constexpr Kind JSON{"json", "json"};
constexpr Kind AVRO{"avro", "avro"};
constexpr Kind PROTO{"proto", "proto"};
constexpr Kind GRAPHQL{"graphql", "graphql"};

std::optional<Kind> non_code_kind(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto ext = path_extension(path);
  if (ext && (*ext == "yaml" || *ext == "yml")) return YAML;
  if (walk::is_dockerfile_path(path)) return DOCKERFILE;
  if (vesk_code_extractors::packages::is_manifest_path(path)) return MANIFEST;
  if (name == ".env" || (name.size() > 4 && name.starts_with(".env."))) return DOTENV;
  if (vesk_code_extractors::migrations::is_migration_path(path)) return MIGRATION;
  if (vesk_code_extractors::prisma::is_prisma_schema(path)) return PRISMA;
  if (name.size() > 15 && name.ends_with(".component.html")) return TEMPLATE;
  if (ext && vesk_code_domain::path_text::equals_ascii_ci(*ext, "json")) return JSON;
  return std::nullopt;
}

std::string last_segment(std::string_view qname) {
  const auto at = qname.rfind("::");
  return std::string(at == std::string_view::npos ? qname : qname.substr(at + 2));
}

std::expected<FileParse, std::string> dispatch_parse(std::string_view source, std::string_view path,
                                                     std::string_view language, RepoId repo,
                                                     const vesk_parser_go::GoModules& go_modules,
                                                     std::string_view module_qname) {
  if (ParserFn fn = g_parser_for_tests.load(std::memory_order_acquire)) return fn(source, path, language, repo, module_qname);
  return walk::parse_one_as(source, path, language, repo, go_modules, module_qname);
}

Routed route_code(std::string_view path, std::string_view source, std::string_view language,
                  const RouteContext& ctx, const ParseCache* cache, std::string_view& label,
                  std::optional<std::uint64_t> known_hash) {
  label = "parse cache";
  const std::string planned = ctx.module_qnames.module_qname(path);
  routed::Code out;
  out.language = std::string(language);
  out.cache_checked = cache != nullptr;
  if (cache) {
    out.content_hash = known_hash ? *known_hash : cache::content_hash(source);
    // Read where the result keeps it (a fresh outcome is an empty cached parse);
    // a parse bypassed goes with the outcome every road below sets.
    FileParse& hit = std::get<outcome::Cached>(out.outcome).parse;
    if (cache->get_into(path, out.content_hash, language, hit)) {
      if (!cached_under_other_form(hit, path, planned)) return out;
      out.cache_bypassed = true;
    }
  }
  // Between files: once the host asked to stop, the rest are not parsed.
  if (vesk_core::interrupt::check()) {
    out.outcome = outcome::Failed{fmt::format("{}: {}", path, vesk_code_domain::ParseError::interrupted().message())};
    return out;
  }
  auto parsed = parallel::quiet(
      [&] { return parse_for_cache(source, path, language, ctx.repo, ctx.go_modules, ctx.module_qnames); });
  if (!parsed) {
    out.outcome = outcome::Failed{
        fmt::format("{}: PANIC ({} parser/extractors): {}", path, language, panic_payload_str(parsed.error()))};
  } else if (!*parsed) {
    out.outcome = outcome::Failed{fmt::format("{}: {}", path, parsed->error())};
  } else {
    out.outcome = outcome::Parsed{std::move((*parsed)->first), (*parsed)->second};
  }
  return out;
}

}  // namespace

SynthCounts& SynthCounts::operator+=(const SynthCounts& o) {
  proto_files += o.proto_files;
  proto_services += o.proto_services;
  proto_rpcs += o.proto_rpcs;
  proto_packages += o.proto_packages;
  proto_messages += o.proto_messages;
  proto_enums += o.proto_enums;
  proto_field_messages += o.proto_field_messages;
  proto_fields += o.proto_fields;
  graphql_files += o.graphql_files;
  graphql_resolvers += o.graphql_resolvers;
  avro_files += o.avro_files;
  avro_records += o.avro_records;
  avro_enums += o.avro_enums;
  avro_fixed += o.avro_fixed;
  avro_field_records += o.avro_field_records;
  avro_fields += o.avro_fields;
  jsonschema_files += o.jsonschema_files;
  jsonschema_types += o.jsonschema_types;
  jsonschema_defs += o.jsonschema_defs;
  nav_router += o.nav_router;
  nav_href += o.nav_href;
  nav_origin += o.nav_origin;
  nav_template += o.nav_template;
  nav_dynamic_skipped += o.nav_dynamic_skipped;
  return *this;
}

void set_parser_for_tests(ParserFn fn) { g_parser_for_tests.store(fn, std::memory_order_release); }

std::string panic_payload_str(const parallel::Panic& panic) { return parallel::panic_text(panic); }

Routed route_branches(std::string_view path, std::string_view source, const RouteContext& ctx,
                      const ParseCache* cache, std::string_view& label, std::optional<std::uint64_t> known_hash) {
  if (auto kind = non_code_kind(path)) {
    label = kind->label;
    routed::Synthetic out;
    out.language = std::string(kind->language);
    out.parse = route_non_code(kind->language, path, source, ctx, out.tally);
    return out;
  }
  const auto lang = walk::detect_language(path);
  if (!lang) return routed::None{};
  for (const Kind& k : {AVRO, PROTO, GRAPHQL}) {
    if (*lang != k.language) continue;
    label = k.label;
    routed::Synthetic out;
    out.language = std::string(k.language);
    out.parse = route_non_code(k.language, path, source, ctx, out.tally);
    return out;
  }
  const auto route = parser_route(path);
  if (!route) return routed::None{};
  return route_code(path, source, *route, ctx, cache, label, known_hash);
}

namespace {

// The parser route of a file that goes to a parser (not a document, data or
// schema kind), else none. parser_route already turns away every kind
// non_code_kind names and the schema languages, so it is asked alone.
std::optional<std::string_view> code_parser_route(std::string_view path) { return parser_route(path); }

}  // namespace

bool routes_to_parser(std::string_view path) { return code_parser_route(path).has_value(); }

bool routes_to_graphql_schema(std::string_view path) {
  // The language first: it turns away nearly every path, and more cheaply.
  return walk::detect_language(path) == GRAPHQL.language && !non_code_kind(path);
}

bool served_without_text(std::string_view path) { return routes_to_parser(path) || routes_to_graphql_schema(path); }

bool route_from_cache(std::string_view path, const RouteContext& ctx, const ParseCache* cache, std::uint64_t hash,
                      Routed& out) {
  return route_from_cache_planned(path, cache ? code_parser_route(path) : std::nullopt, {}, ctx, cache, hash, out);
}

bool route_from_cache_planned(std::string_view path, std::optional<std::string_view> route,
                              std::string_view path_qname, const RouteContext& ctx, const ParseCache* cache,
                              std::uint64_t hash, Routed& out) {
  if (!cache) route.reset();
  if (!route) {
    out.emplace<routed::None>();
    return false;
  }
  // The parse is decoded where the routing keeps it: a parse built aside was
  // moved half a dozen times on its way there, each move leaving a shell to end.
  routed::Code& code = out.emplace<routed::Code>();
  code.language = std::string(*route);
  code.cache_checked = true;
  code.content_hash = hash;
  // A fresh outcome is already an empty cached parse: it is decoded there
  // (emplacing another would end one empty parse and begin the next).
  FileParse& parse = std::get<outcome::Cached>(code.outcome).parse;
  const auto served = parallel::quiet([&] {
    if (!cache->get_into(path, hash, *route, parse)) return false;
    // The planned name: the path-made one the plan found, unless the plan
    // names the file by file (or no such name was given).
    if (path_qname.empty() || ctx.module_qnames.by_file.contains(path))
      return !cached_under_other_form(parse, path, ctx.module_qnames.module_qname(path));
    return !cached_under_other_form(parse, path, path_qname);
  });
  if (served && *served) return true;
  out.emplace<routed::None>();
  return false;
}

Routed route_one(std::string_view path, std::string_view source, const RouteContext& ctx, const ParseCache* cache,
                 std::optional<std::uint64_t> known_hash) {
  std::string_view label = "route";
  auto result = parallel::quiet([&] { return route_branches(path, source, ctx, cache, label, known_hash); });
  if (result) return std::move(*result);
  return routed::Crashed{fmt::format("{}: PANIC ({}): {}", path, label, panic_payload_str(result.error()))};
}

bool cached_under_other_form(const FileParse& cached, std::string_view path, std::string_view planned) {
  if (cached.nodes.empty() || cached.nav.qnames.empty()) return false;
  const auto it = cached.nav.qnames.find(cached.nodes.front().id);
  // Nearly every cached parse was filed under the planned name, which the
  // other form never is: neither form is made for it.
  if (it == cached.nav.qnames.end() || it->second == planned) return false;
  const std::string ordinary = walk::path_to_qname(path);
  const std::string other = ordinary == planned ? walk::synthetic_module_qname(path) : ordinary;
  return it->second == other;
}

std::expected<std::pair<FileParse, ExtractStats>, std::string> parse_for_cache(
    std::string_view source, std::string_view path, std::string_view language, RepoId repo,
    const vesk_parser_go::GoModules& go_modules, const ModuleQnames& plan) {
  const bool named_by_file = plan.by_file.contains(path);
  const std::string qname = named_by_file ? walk::synthetic_module_qname(path) : walk::path_to_qname(path);
  auto parsed = dispatch_parse(source, path, language, repo, go_modules, qname);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  FileParse parse = std::move(*parsed);
  // Before the extractors run: only the parser's own edges get this stamp.
  vesk_code_domain::evidence::stamp_missing(parse.edges, fmt::format("parser:{}", language));
  const NodeId module = plan.module_id(path, repo);
  if (named_by_file) {
    // The qualified name keeps the extension; the short name stays the stem.
    if (auto it = parse.nav.names.find(module); it != parse.nav.names.end())
      it->second = last_segment(walk::path_to_qname(path));
  }
  ExtractStats stats;
  assembly::apply_cross_cutting_extractors(parse, source, path, language, module, repo, stats);
  vesk_code_domain::attach_imports_cell(parse, language);
  return std::make_pair(std::move(parse), stats);
}

NodeId synthetic_module_id(RepoId repo, std::string_view path) {
  return NodeId::from_parts("code", repo, vesk_core::node_kind::MODULE, walk::synthetic_module_qname(path));
}

FileParse synthetic_parse(std::string_view path, NodeId module, RepoId repo,
                          std::vector<std::vector<vesk_core::Node>> node_groups,
                          std::vector<std::vector<vesk_core::Edge>> edge_groups, std::vector<CodeNav> navs,
                          std::vector<vesk_core::Cell> module_cells) {
  FileParse p;
  p.nodes.push_back(vesk_core::Node{module, repo, vesk_core::Confidence::Strong, std::move(module_cells)});
  p.nav.record(module, file_name_of(path), walk::synthetic_module_qname(path), vesk_core::node_kind::MODULE);
  for (auto& group : node_groups)
    for (auto& n : group) p.nodes.push_back(std::move(n));
  for (auto& group : edge_groups)
    for (auto& e : group) p.edges.push_back(std::move(e));
  for (auto& nav : navs) assembly::merge_nav(p.nav, std::move(nav));
  return p;
}

std::string angular_component_source(std::string_view template_path,
                                     const std::set<std::string, std::less<>>& by_file) {
  std::string_view stem = template_path;
  if (stem.size() > 4 && stem.ends_with(".html")) stem.remove_suffix(5);
  std::string ts = fmt::format("{}.ts", stem);
  if (by_file.contains(ts)) return ts;
  std::string tsx = fmt::format("{}.tsx", stem);
  if (by_file.contains(tsx)) return tsx;
  return ts;
}

}  // namespace vesk_engine::route
