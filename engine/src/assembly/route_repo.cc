// Routing all files of one repository and folding the results in walk order.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_set>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/config/packages.h"
#include "vesk/code_extractors/data/prisma.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/route.h"
#include "vesk/engine/walk/walk.h"
#include "cache/cache_listed.h"
#include "assembly/route_planned.h"
#include "assembly/text_facts.h"

namespace vesk_engine::route {

namespace {

using vesk_core::diag::diag_line;
namespace text_facts = vesk_engine::assembly::text_facts;

constexpr std::string_view GRAPHQL_LANGUAGE = "graphql";
constexpr std::string_view MANIFEST_LANGUAGE = "manifest";

// The non-code language names, in the order their evidence is stamped.
constexpr std::string_view NON_CODE[] = {"avro",      "dockerfile", "dotenv", "graphql", "json",
                                         "manifest",  "migration",  "prisma", "proto",   "yaml"};

// A fresh parse the cache is to keep: where it went in the fold's lists (each
// sized once, so it stays there), read from there when the cache stores it,
// rather than copied aside.
struct PendingPut {
  std::string path;
  std::uint64_t hash = 0;
  std::string language;
  const std::vector<FileParse>* list = nullptr;
  std::size_t at = 0;
};

std::uint64_t count_page_routes(const ByLanguage& by_language) {
  std::uint64_t n = 0;
  for (const auto& [lang, parses] : by_language)
    for (const FileParse& p : parses)
      for (const auto& [id, qname] : p.nav.qnames) {
        if (!qname.starts_with("page:")) continue;
        auto k = p.nav.kinds.find(id);
        if (k != p.nav.kinds.end() && k->second == vesk_core::node_kind::ROUTE) ++n;
      }
  return n;
}

void write_summary_lines(const ExtractStats& ex, const SynthCounts& s,
                         const vesk_code_extractors::contracts::ContractCounts& contracts, std::uint64_t page_routes,
                         const ByLanguage& by_language, const ModuleQnames& plan, std::string_view label) {
  if (ex.nav_routes_marked != 0 || page_routes != 0 || ex.nav_routes_rejected != 0)
    diag_line(fmt::format(
        "[extract] nav-routes marked: {} (page-qnamed {}) (bound={} redirects={} children={} rejected={} catchall={})",
        ex.nav_routes_marked, page_routes, ex.nav_routes_bound, ex.nav_routes_redirects, ex.nav_routes_children,
        ex.nav_routes_rejected, ex.nav_routes_catchall));
  if (ex.ts_routes_client_calls_skipped != 0)
    diag_line(fmt::format("[extract] ts-routes client-calls skipped: {}", ex.ts_routes_client_calls_skipped));
  if (s.nav_router + s.nav_href != 0)
    diag_line(fmt::format("[nav-links] router={} href={} origin={} template={} dynamic_skipped={}", s.nav_router,
                          s.nav_href, s.nav_origin, s.nav_template, s.nav_dynamic_skipped));
  if (s.proto_files != 0) {
    diag_line(fmt::format("[proto] {} files -> {} services, {} rpcs, {} packages", s.proto_files, s.proto_services,
                          s.proto_rpcs, s.proto_packages));
    diag_line(fmt::format("[proto] files={} services={} messages={} enums={}", s.proto_files, s.proto_services,
                          s.proto_messages, s.proto_enums));
  }
  if (s.graphql_files != 0)
    diag_line(fmt::format("[graphql-sdl] files={} resolvers={}", s.graphql_files, s.graphql_resolvers));
  if (s.avro_files != 0)
    diag_line(fmt::format("[avro] files={} records={} enums={} fixed={}", s.avro_files, s.avro_records, s.avro_enums,
                          s.avro_fixed));
  if (s.proto_field_messages + s.avro_field_records != 0)
    diag_line(fmt::format("[schema-fields] proto_messages={} proto_fields={} avro_records={} avro_fields={}",
                          s.proto_field_messages, s.proto_fields, s.avro_field_records, s.avro_fields));
  if (s.jsonschema_files != 0)
    diag_line(fmt::format("[jsonschema] files={} types={} defs={}", s.jsonschema_files, s.jsonschema_types,
                          s.jsonschema_defs));
  std::uint64_t non_code_total = 0;
  std::string list;
  for (std::string_view name : NON_CODE) {
    auto it = by_language.find(name);
    if (it == by_language.end() || it->second.empty()) continue;
    non_code_total += it->second.size();
    if (!list.empty()) list.push_back(' ');
    list += fmt::format("{}={}", name, it->second.size());
  }
  if (non_code_total != 0)
    diag_line(fmt::format("[modules] non-code MODULEs named by file: {} ({}) repo={}", non_code_total, list, label));
  if (auto m = plan.cross_language_marker(label)) diag_line(*m);
  if (auto m = plan.same_group_marker(label)) diag_line(*m);
  if (auto m = plan.c_cpp_marker(label)) diag_line(*m);
  for (const std::string& line : contracts.summary_lines()) diag_line(line);
}

// A file whose syntax tree holds an error is kept with what its parser found,
// and listed among the parse errors with the error's first line, since
// declarations past that point may be missing.
void note_syntax_error(const std::string& path, const FileParse& parse, std::vector<std::string>& errors) {
  if (parse.first_error_row)
    errors.push_back(fmt::format("{}: syntax error at line {}", path, std::uint64_t{*parse.first_error_row} + 1));
}

std::size_t routed_text_bytes(std::span<const Source> sources) {
  std::size_t n = 0;
  for (const Source& s : sources) n += s.second.size();
  return n;
}

// Each routing of a repository, numbered, so that a pool worker advises its
// own heap once per routing.
std::atomic<std::uint64_t> g_routings{0};

// A pool worker allocates from a heap of its own, which advice on the calling
// thread does not reach: its first file of a routing asks its own heap for
// `bytes` (its share of the routing, the files spreading about evenly).
void advise_worker_heap_once(std::uint64_t routing, std::size_t bytes) {
  thread_local std::uint64_t advised_for = 0;
  if (advised_for == routing) return;
  advised_for = routing;
  vesk_core::advise_heap_for(bytes);
}

// The language of a file whose reading is kept with its text's facts: a
// GraphQL schema, or a package manifest (read by its readers alone, whatever
// else the repository holds); none for any other file.
std::optional<std::string_view> kept_reading_language(std::string_view path) {
  if (routes_to_graphql_schema(path)) return GRAPHQL_LANGUAGE;
  if (vesk_code_extractors::packages::is_manifest_path(path)) return MANIFEST_LANGUAGE;
  return std::nullopt;
}

// An unchanged schema's or manifest's route from what reading it gave
// before, as route_one would give it; none when nothing usable was kept (a
// kept parse that no longer decodes is read again).
std::optional<Routed> route_from_reading(std::string_view path, std::string_view language, RepoId repo,
                                         const text_facts::FactStore& facts, std::uint64_t hash) {
  const text_facts::Facts* kept = facts.find(path, hash);
  if (!kept || !kept->reading || kept->reading->repo != repo.value) return std::nullopt;
  routed::Synthetic out;
  out.language = std::string(language);
  if (kept->reading->parse) {
    auto parse = cache::format::decode_parse(*kept->reading->parse, true);
    if (!parse) return std::nullopt;
    out.parse = std::move(*parse);
  }
  if (language == GRAPHQL_LANGUAGE) {
    out.tally.counts.graphql_files = 1;
    out.tally.counts.graphql_resolvers = kept->reading->found;
  }
  return Routed{std::move(out)};
}

// Whether a reading can stand for routing the file again: a manifest's only
// when its readers wrote no marker line (one that declares executables is
// read every build, its line with it).
bool reading_keepable(const routed::Synthetic& s) {
  return s.language == GRAPHQL_LANGUAGE || (s.tally.markers.empty() && s.tally.contracts.empty());
}

// What reading a GraphQL schema gave, as kept for the next build.
text_facts::Reading reading_of(const routed::Synthetic& s, RepoId repo) {
  text_facts::Reading r;
  r.repo = repo.value;
  r.found = s.tally.counts.graphql_resolvers;
  if (s.parse) r.parse = cache::format::encode_parse(*s.parse);
  return r;
}

}  // namespace

void advise_heap_for_texts(std::span<const Source> sources, std::size_t factor, std::size_t at_least,
                           std::size_t unread_bytes) {
  if (parallel::threads() != 1) return;
  const std::size_t text_bytes = routed_text_bytes(sources) + unread_bytes;
  vesk_core::advise_heap_for(text_bytes == 0 ? 0 : std::max(text_bytes * factor, at_least));
}

RepoParses parse_repo_files(std::span<const Source> sources, RepoId repo, const vesk_parser_go::GoModules& go_modules,
                            ParseCache* cache, std::string_view label, std::span<const std::uint64_t> hashes,
                            walk::DeferredTexts* texts, text_facts::FactStore* facts) {
  return parse_repo_files_routed(sources, repo, go_modules, cache, label, hashes, texts, facts, {});
}

RepoParses parse_repo_files_routed(std::span<const Source> sources, RepoId repo,
                                   const vesk_parser_go::GoModules& go_modules, ParseCache* cache,
                                   std::string_view label, std::span<const std::uint64_t> hashes,
                                   walk::DeferredTexts* texts, text_facts::FactStore* facts,
                                   std::span<const std::optional<std::string_view>> routes) {
  // 1-2. The plan and the context every route reads, with the datasource
  // provider the repository's Prisma schemas share.
  // Each file's route and path-made module name are kept from the plan: a
  // cached file is served by them without asking them of its path again.
  PlannedFiles planned;
  RouteContext ctx{go_modules, plan_files(sources, planned, routes), repo,
                   vesk_code_extractors::prisma::shared_provider(sources)};

  // 3. Route every file on the pool. Each file's parse, read from the cache or
  // made afresh, lands in new heap memory, about five times its text in all,
  // with the routing's own lists and the decoding's scratch nearer eight
  // (a large package's decoded parses ran past seven, and the rest of them
  // then faulted in small pages); on one thread all of it comes from this
  // thread's heap, which is asked to hold that much on huge pages first (a
  // fresh page costs far more to fault in than to fill on a virtual machine).
  // A small repository is still asked for two huge pages: its largest file's
  // syntax tree alone, made and freed file by file, takes hundreds of fresh
  // pages. With a pool, each worker asks its own heap for its share.
  constexpr std::size_t ROUTED_PER_TEXT_BYTE = 8;
  const std::size_t unread_bytes = texts ? texts->bytes() : 0;
  advise_heap_for_texts(sources, ROUTED_PER_TEXT_BYTE, std::size_t{4} << 20, unread_bytes);
  const std::size_t pool = parallel::threads();
  const std::size_t worker_share =
      pool == 1 ? 0 : (routed_text_bytes(sources) + unread_bytes) * ROUTED_PER_TEXT_BYTE / pool;
  const std::uint64_t routing = g_routings.fetch_add(1, std::memory_order_relaxed) + 1;
  const ParseCache* read_only = cache;
  // GraphQL schemas and manifests are read (and what reading gave is kept)
  // only with each text's hash; `schema[i]`: source i is one,
  // `kept_served[i]`: from a kept reading.
  if (hashes.size() != sources.size()) facts = nullptr;
  std::vector<char> schema(facts ? sources.size() : 0), kept_served(schema.size());
  // Each file's result is made in its own place in one list, a cached parse
  // decoded straight into it: mapped through the pool's ordered map, every
  // result was moved twice more, through a second list as long (a list of
  // such results is hundreds of kilobytes of fresh pages on a large package).
  std::vector<Routed> results(sources.size());
  auto route_at = [&](std::size_t i) {
    const Source& s = sources[i];
    Routed& out = results[i];
    if (worker_share != 0) advise_worker_heap_once(routing, worker_share);
    // The walk hashed every text it read or checked: a cached parse is found
    // by that hash rather than by hashing the text once more.
    const std::optional<std::uint64_t> hash =
        hashes.size() == sources.size() ? std::optional<std::uint64_t>(hashes[i]) : std::nullopt;
    // A file with a parser route is neither a schema nor a manifest.
    if (const auto kept_language =
            facts && !planned.routes[i] ? kept_reading_language(s.first) : std::nullopt) {
      schema[i] = 1;
      auto kept = parallel::quiet([&] { return route_from_reading(s.first, *kept_language, repo, *facts, *hash); });
      if (kept && *kept) {
        kept_served[i] = 1;
        out = std::move(**kept);
        return;
      }
    }
    // A text left unread is read only when its cached parse does not serve.
    if (texts && texts->deferred(i)) {
      if (hash &&
          route_from_cache_planned(s.first, planned.routes[i], planned.path_qnames[i], ctx, read_only, *hash, out))
        return;
      texts->need(i);
    }
    out = route_one(s.first, s.second, ctx, read_only, hash);
  };
  const std::size_t threads = parallel::par_for_each_index(sources.size(), route_at);

  // 4. Fold, strictly in walk order.
  RepoParses out;
  std::uint64_t synthetic = 0, reused = 0, reparsed = 0, failed = 0;
  SynthCounts synth;
  vesk_code_extractors::contracts::ContractCounts contract_totals;
  ExtractStats extracted;
  // The paths looked up and the paths kept, viewed in the sources: the
  // bookkeeping sorts each list once rather than copying (and hashing) every path.
  std::vector<cache::ListedLookup> lookups;
  std::vector<std::string> bypassed;
  std::vector<PendingPut> pending;
  std::vector<std::string_view> live;
  // Each language's list is sized once: a parse is large, and regrowing a list
  // would move every earlier parse into freshly touched memory.
  // Files come in runs of one language: each run looks its language up once.
  std::map<std::string_view, std::size_t> per_language;
  std::size_t* counted = nullptr;
  std::string_view counted_language;
  const auto count_one = [&](std::string_view language) {
    if (counted == nullptr || language != counted_language) {
      counted = &per_language[language];
      counted_language = language;
    }
    ++*counted;
  };
  for (const Routed& r : results) {
    if (const auto* s = std::get_if<routed::Synthetic>(&r); s && s->parse)
      count_one(s->language);
    else if (const auto* c = std::get_if<routed::Code>(&r);
             c && (std::holds_alternative<outcome::Cached>(c->outcome) || std::holds_alternative<outcome::Parsed>(c->outcome)))
      count_one(c->language);
  }
  for (const auto& [language, n] : per_language) out.by_language[std::string(language)].reserve(n);
  std::vector<FileParse>* list = nullptr;
  std::string_view list_language;  // the list's key in the map, which stays put
  const auto list_of = [&](const std::string& language) -> std::vector<FileParse>& {
    if (list == nullptr || language != list_language) {
      const auto it = out.by_language.try_emplace(language).first;
      list = &it->second;
      list_language = it->first;
    }
    return *list;
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& path = sources[i].first;
    Routed& r = results[i];
    if (auto* s = std::get_if<routed::Synthetic>(&r)) {
      ++synthetic;
      // A manifest has no language for the constant scan's live set: its
      // kept reading is held through the scan's retain.
      if (i < schema.size() && schema[i] && (kept_served[i] || reading_keepable(*s))) {
        if (!kept_served[i]) facts->keep_reading(path, hashes[i], reading_of(*s, repo));
        facts->hold(path);
      }
      for (const std::string& line : s->tally.markers) diag_line(line);
      for (const auto& record : s->tally.contracts) contract_totals.record(record);
      synth += s->tally.counts;
      if (s->parse) list_of(s->language).push_back(std::move(*s->parse));
    } else if (auto* c = std::get_if<routed::Code>(&r)) {
      if (c->cache_checked) lookups.emplace_back(path, c->content_hash);
      if (c->cache_bypassed) bypassed.push_back(path);
      if (auto* hit = std::get_if<outcome::Cached>(&c->outcome)) {
        ++reused;
        live.push_back(path);
        note_syntax_error(path, hit->parse, out.errors);
        list_of(c->language).push_back(std::move(hit->parse));
      } else if (auto* fresh = std::get_if<outcome::Parsed>(&c->outcome)) {
        ++reparsed;
        extracted += fresh->stats;
        live.push_back(path);
        note_syntax_error(path, fresh->parse, out.errors);
        std::vector<FileParse>& to = list_of(c->language);
        to.push_back(std::move(fresh->parse));
        if (c->cache_checked) pending.push_back(PendingPut{path, c->content_hash, c->language, &to, to.size() - 1});
      } else {
        ++failed;
        out.errors.push_back(std::move(std::get<outcome::Failed>(c->outcome).error));
      }
    } else if (auto* crash = std::get_if<routed::Crashed>(&r)) {
      ++failed;
      out.errors.push_back(std::move(crash->message));
    }
  }
  results.clear();

  // 5. The routing line, always.
  diag_line(fmt::format("[parallel] {}: routed {} files on {} threads (synthetic {}, reused {}, reparsed {}, failed {})",
                        label, synthetic + reused + reparsed + failed, threads, synthetic, reused, reparsed, failed));

  // 6. Cache bookkeeping.
  if (cache) {
    cache::CacheDiff diff = cache::diff_listed(*cache, std::move(lookups));
    // A file parsed although its entry's hash matched (an entry whose bytes
    // were damaged, or cached under another module plan) was not reused.
    for (const PendingPut& p : pending) bypassed.push_back(p.path);
    if (!bypassed.empty()) {
      const std::unordered_set<std::string> skip(bypassed.begin(), bypassed.end());
      std::erase_if(diff.reused, [&](const std::string& p) { return skip.contains(p); });
      diff.reparsed.insert(diff.reparsed.end(), bypassed.begin(), bypassed.end());
      std::sort(diff.reparsed.begin(), diff.reparsed.end());
      diff.reparsed.erase(std::unique(diff.reparsed.begin(), diff.reparsed.end()), diff.reparsed.end());
    }
    // Each parse encoded once, on the pool, into the bytes a save writes.
    auto [stored, put_threads] = parallel::par_map_ordered(
        pending, [](const PendingPut& p) { return cache::format::store_parse((*p.list)[p.at]); });
    (void)put_threads;
    for (std::size_t i = 0; i < pending.size(); ++i)
      cache->put_stored(std::move(pending[i].path), pending[i].hash, std::move(pending[i].language),
                        std::move(stored[i]));
    cache::retain_listed(*cache, std::move(live));
    cache->reused = diff.reused.size();
    cache->reparsed = diff.reparsed.size();
    cache->evicted = diff.evicted.size();
    cache->last_diff = std::move(diff);
    diag_line(fmt::format("[incremental] {}: reused {}, reparsed {}, evicted {} (parse cache, stamp={}, source=diff)",
                          label, cache->reused, cache->reparsed, cache->evicted, cache::build_stamp()));
  }

  // 7-8. Summary lines. The code files' link counters join the templates' in one total.
  synth.nav_router += extracted.nav_links_router;
  synth.nav_href += extracted.nav_links_href;
  synth.nav_origin += extracted.nav_links_origin;
  synth.nav_dynamic_skipped += extracted.nav_links_dynamic_skipped;
  write_summary_lines(extracted, synth, contract_totals, count_page_routes(out.by_language), out.by_language, ctx.module_qnames, label);

  // 9. Extractor evidence on the non-code parses' edges.
  for (std::string_view name : NON_CODE) {
    auto it = out.by_language.find(name);
    if (it == out.by_language.end()) continue;
    const std::string emitter = fmt::format("extractor:{}", name);
    for (FileParse& p : it->second) vesk_code_domain::evidence::stamp_missing(p.edges, emitter);
  }
  out.module_qnames = std::move(ctx.module_qnames);
  return out;
}

}  // namespace vesk_engine::route
