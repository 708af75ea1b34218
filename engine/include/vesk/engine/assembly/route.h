#pragma once
// Routing the files of one repository: the module name plan, the per-file
// route through the parse cache to a parser or to the reader of a non-code
// kind (each file inside its own crash boundary), the synthetic parses of
// non-code files, and the fold of all routes, in walk order, into the parses
// by language, the error lines, the cache bookkeeping and the summary lines.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/ids.h"
#include "vesk/parser_go/go_modules.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/engine/assembly/extractor_run.h"
#include "vesk/engine/outside/inputs.h"

namespace vesk_engine::walk {
class DeferredTexts;
}
namespace vesk_engine::assembly::text_facts {
class FactStore;
}

namespace vesk_engine::route {

using vesk_code_domain::CodeNav;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_engine::cache::ParseCache;
using vesk_engine::assembly::ExtractStats;

// (repository-relative path, text), walk order.
using Source = std::pair<std::string, std::string>;

// Language name -> that language's parses in walk order.
using ByLanguage = std::map<std::string, std::vector<FileParse>, std::less<>>;

// The language a file would be parsed as; none for every non-code kind.
std::optional<std::string_view> parser_route(std::string_view path);

// The extension of a path's last component: the text after its last "."; none
// when there is no "." or the only "." is the first byte, or when it is not
// valid UTF-8.
std::optional<std::string_view> path_extension(std::string_view path);

// The text after the last "/" (the whole path without one).
std::string_view file_name_of(std::string_view path);

// The per-repository plan that keeps module names unique: which files are
// named by their whole file name, and what collided.
struct ModuleQnames {
  std::set<std::string, std::less<>> by_file;
  std::uint64_t cross_files = 0;
  std::uint64_t cross_stems = 0;
  std::uint64_t cross_ambiguous = 0;
  std::uint64_t same_files = 0;
  std::map<std::string, std::uint64_t, std::less<>> same_groups;
  std::uint64_t c_cpp_files = 0;
  std::uint64_t c_cpp_headers = 0;
  bool operator==(const ModuleQnames&) const = default;

  static ModuleQnames plan(std::span<const Source> sources);
  std::string module_qname(std::string_view path) const;
  NodeId module_id(std::string_view path, RepoId repo) const;

  std::optional<std::string> cross_language_marker(std::string_view label) const;
  std::optional<std::string> same_group_marker(std::string_view label) const;
  std::optional<std::string> c_cpp_marker(std::string_view label) const;
};

// What every file's route of one repository reads.
struct RouteContext {
  const vesk_parser_go::GoModules& go_modules;
  ModuleQnames module_qnames;
  RepoId repo;
  std::optional<std::string> prisma_provider;
};

// What one non-code file adds to the repository's summaries (contract
// records are kept apart, in `SynthTally::contracts`).
struct SynthCounts {
  std::uint64_t proto_files = 0, proto_services = 0, proto_rpcs = 0, proto_packages = 0;
  std::uint64_t proto_messages = 0, proto_enums = 0, proto_field_messages = 0, proto_fields = 0;
  std::uint64_t graphql_files = 0, graphql_resolvers = 0;
  std::uint64_t avro_files = 0, avro_records = 0, avro_enums = 0, avro_fixed = 0;
  std::uint64_t avro_field_records = 0, avro_fields = 0;
  std::uint64_t jsonschema_files = 0, jsonschema_types = 0, jsonschema_defs = 0;
  std::uint64_t nav_router = 0, nav_href = 0, nav_origin = 0, nav_template = 0, nav_dynamic_skipped = 0;
  SynthCounts& operator+=(const SynthCounts& o);
  bool operator==(const SynthCounts&) const = default;
};

struct SynthTally {
  std::vector<std::string> markers;  // reader marker lines, in production order
  SynthCounts counts;
  // What the repository's contract totals need of each contract reader's
  // output: the nodes without cells, the feature, the field counts and kind.
  std::vector<vesk_code_extractors::contracts::ContractNodes> contracts;
  void keep_contract(const vesk_code_extractors::contracts::ContractNodes& out);
};

namespace outcome {
struct Cached {
  FileParse parse;
};
struct Parsed {
  FileParse parse;
  ExtractStats stats;
};
struct Failed {
  std::string error;
};
}  // namespace outcome
using CodeOutcome = std::variant<outcome::Cached, outcome::Parsed, outcome::Failed>;

namespace routed {
// No known kind and no parser route.
struct None {};
struct Synthetic {
  SynthTally tally;
  std::optional<FileParse> parse;
  std::string language;
};
struct Code {
  bool cache_checked = false;
  std::uint64_t content_hash = 0;
  CodeOutcome outcome;
  std::string language;
  bool cache_bypassed = false;
};
struct Crashed {
  std::string message;
};
}  // namespace routed
using Routed = std::variant<routed::None, routed::Synthetic, routed::Code, routed::Crashed>;

// One file's route inside its own crash boundary. `cache` is read only;
// `known_hash`, when given, is the text's content hash as the walk found it,
// looked up in the cache instead of hashing the text again.
Routed route_one(std::string_view path, std::string_view source, const RouteContext& ctx, const ParseCache* cache,
                 std::optional<std::uint64_t> known_hash = std::nullopt);

// One code file's route when its cached parse serves it (as route_one would
// give it), without its text, decoded straight into `out`; false, with `out`
// none, when the cache does not serve it or the lookup crashed (route_one
// then routes it with its text).
bool route_from_cache(std::string_view path, const RouteContext& ctx, const ParseCache* cache, std::uint64_t hash,
                      Routed& out);

// The routing itself; `label` names the step in progress for crash messages.
Routed route_branches(std::string_view path, std::string_view source, const RouteContext& ctx,
                      const ParseCache* cache, std::string_view& label,
                      std::optional<std::uint64_t> known_hash = std::nullopt);

// The text of a crash payload, "<non-string panic>" when it carried none.
std::string panic_payload_str(const parallel::Panic& panic);

// Whether a cached parse's MODULE node was filed under the file's other
// module-name form than `planned`.
bool cached_under_other_form(const FileParse& cached, std::string_view path, std::string_view planned);

// A code file's parser, evidence stamp, extractors and imports cell: all that
// the parse cache keeps per file. The error is the dispatcher's text.
std::expected<std::pair<FileParse, ExtractStats>, std::string> parse_for_cache(
    std::string_view source, std::string_view path, std::string_view language, RepoId repo,
    const vesk_parser_go::GoModules& go_modules, const ModuleQnames& plan);

// A non-code file's parse: its MODULE node first, then the readers' nodes,
// edges and navigation data group by group.
FileParse synthetic_parse(std::string_view path, NodeId module, RepoId repo,
                          std::vector<std::vector<vesk_core::Node>> node_groups,
                          std::vector<std::vector<vesk_core::Edge>> edge_groups, std::vector<CodeNav> navs,
                          std::vector<vesk_core::Cell> module_cells);

// The MODULE id of a non-code file (its module name keeps the file name).
NodeId synthetic_module_id(RepoId repo, std::string_view path);

// The component source of an Angular template: "{stem}.ts" or, when only
// that is planned by file, "{stem}.tsx".
std::string angular_component_source(std::string_view template_path, const std::set<std::string, std::less<>>& by_file);

// The branch of a non-code kind: updates the tally, returns the parse (if any).
std::optional<FileParse> route_non_code(std::string_view kind, std::string_view path, std::string_view source,
                                        const RouteContext& ctx, SynthTally& tally);

// The parses of one repository by language, with the error lines of the files
// that failed, in walk order.
struct RepoParses {
  ByLanguage by_language;
  std::vector<std::string> errors;
  // The module plan the files were routed by: the grafts find parses by it.
  ModuleQnames module_qnames;
};

// Plans, routes every file on the pool, folds in walk order, updates the
// cache (when given) and writes the routing summary lines. Never fails.
// `hashes`, when not empty, holds each text's content hash (parallel to
// `sources`) as the walk found it; the cache is looked up by them.
// `texts`, when given, reads the texts the walk left unread: a file whose
// cached parse serves is never read. `facts`, when given with `hashes`, keeps
// what reading each GraphQL schema gave, and serves an unchanged schema from
// what it kept (the schema then is neither read nor read again).
RepoParses parse_repo_files(std::span<const Source> sources, RepoId repo, const vesk_parser_go::GoModules& go_modules,
                            ParseCache* cache, std::string_view label, std::span<const std::uint64_t> hashes = {},
                            walk::DeferredTexts* texts = nullptr, assembly::text_facts::FactStore* facts = nullptr);

// Whether a rebuild may leave the text of the file at `path` unread until a
// step needs it: a file routed to a parser (its cached parse serves it) or a
// GraphQL schema (its kept reading serves it).
bool served_without_text(std::string_view path);

// Whether the file at `path` is routed to a parser (and so served by the
// parse cache when its text is unchanged), not to a non-code branch.
bool routes_to_parser(std::string_view path);

// Whether the file at `path` is routed to the GraphQL schema reader.
bool routes_to_graphql_schema(std::string_view path);

// Before a burst of allocations sized by the texts (their parses, the
// language graphs made from them): on one thread, where all of it comes from
// the calling thread's heap, asks that heap to hold `factor` times the texts'
// bytes on huge pages (vesk_core::advise_heap_for), and at least `at_least`
// bytes when there is any text. Texts left unread count by `unread_bytes`.
// Nothing with a pool.
void advise_heap_for_texts(std::span<const Source> sources, std::size_t factor, std::size_t at_least = 0,
                           std::size_t unread_bytes = 0);

// Replaces the parse dispatcher for tests (null restores it). Not thread-safe
// against a running build.
using ParserFn = std::expected<FileParse, std::string> (*)(std::string_view source, std::string_view path,
                                                           std::string_view language, RepoId repo,
                                                           std::string_view module_qname);
void set_parser_for_tests(ParserFn fn);

}  // namespace vesk_engine::route
