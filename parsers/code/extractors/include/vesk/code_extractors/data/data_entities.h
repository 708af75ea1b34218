#pragma once
// Data entities read, written or declared by code: SQL tables named in string
// literals, document-store collections opened by name, ORM table names and
// model registrations, migration DSL tables and graph-query node labels. Each
// distinct (flavor, name) becomes one DATA_ENTITY node "data_entity:{flavor}:{name}"
// with an ACCESSES_DATA edge from the file's module; every access occurrence
// is reported with its byte offset and verb so that the caller can move the
// edge onto the enclosing function.
//
// Everything here reads plain bytes: no syntax tree, no regular expressions,
// every scan bounded by the text or by a stated window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::data_entities {

enum class DataEntityFlavor : std::uint8_t { Sql = 0, Nosql = 1, Graph = 2 };
// "sql", "nosql" or "graph".
std::string_view flavor_text(DataEntityFlavor flavor);

enum class AccessVerb : std::uint8_t { Read = 0, Write = 1, Unspecified = 2 };

struct AccessSite {
  vesk_core::NodeId entity;
  std::size_t offset = 0;
  AccessVerb verb = AccessVerb::Unspecified;
  bool operator==(const AccessSite&) const = default;
};

struct DataEntityNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
};

struct DataAccess {
  DataEntityNodes entities;
  std::vector<AccessSite> sites;
  std::vector<vesk_core::NodeId> declared;  // each id once, first declaration order
};

// The collector every pass writes into: one node and one module edge per
// distinct (flavor, name), noise names refused.
struct EntitySink {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<AccessSite> sites;
  std::vector<vesk_core::NodeId> declared;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<std::string> seen;  // flavor byte + name
  std::unordered_set<vesk_core::NodeId> declared_set;  // membership of `declared`
  vesk_core::NodeId module;
  vesk_core::RepoId repo;

  EntitySink(vesk_core::NodeId module_id, vesk_core::RepoId repo_id) : module(module_id), repo(repo_id) {}
  // The entity's id, or none when the name is noise.
  std::optional<vesk_core::NodeId> emit(DataEntityFlavor flavor, std::string_view name);
  // Appends the id to `declared` unless it is there.
  void declare(vesk_core::NodeId id);
  // Emits and, on an id, records an access site.
  void access(DataEntityFlavor flavor, std::string_view name, std::size_t offset, AccessVerb verb);
  DataEntityNodes take_nodes();
};

DataAccess extract_data_entity_access(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);

bool is_noise_entity_name(std::string_view name);
// VESK_DATA_DEBUG, read once per process: on when set, valid UTF-8, non-empty
// and not exactly "0".
bool debug_enabled();

// ---- Document-store collection calls ----

struct CollectionHit {
  std::string name;
  std::size_t offset = 0;  // the needle's leading '.'
  AccessVerb verb = AccessVerb::Unspecified;
  bool operator==(const CollectionHit&) const = default;
};
// (needle offset, offset after the opening parenthesis), grouped by needle.
std::vector<std::pair<std::size_t, std::size_t>> collection_opens(std::string_view text);
std::vector<CollectionHit> collection_calls(std::string_view text);
// Collection calls whose first argument is a bare identifier: (needle offset, identifier).
std::vector<std::pair<std::size_t, std::string>> collection_param_calls(std::string_view text);

// ---- String literals and their joints ----

struct Lit {
  std::size_t start = 0;       // opening quote or introducer
  std::size_t end = 0;         // after the closing delimiter
  std::size_t body_start = 0;  // content, escapes as written
  std::size_t body_end = 0;
  bool operator==(const Lit&) const = default;
};
enum class Joint : std::uint8_t { Apart = 0, Concat = 1, Append = 2 };
struct JoinedLiterals {
  std::vector<Lit> lits;
  std::vector<Joint> joints;  // joints[i] relates lits[i-1] to lits[i]; joints[0] is Apart
  // [first, last) index ranges of the groups: an Apart literal and the Concat
  // or Append literals after it.
  std::vector<std::pair<std::size_t, std::size_t>> groups() const;
};
JoinedLiterals joined_literals(std::string_view source);
Joint joint(std::string_view source, const Lit& previous, const Lit& next);

// One stretch of a joined text: where its body starts in the source, where it
// starts in the joined text, and its length.
struct Segment {
  std::size_t source = 0;
  std::size_t joined = 0;
  std::size_t length = 0;
  bool operator==(const Segment&) const = default;
};
struct GroupText {
  std::string text;
  std::vector<Segment> segments;
};
GroupText join_group(std::string_view source, const Lit* lits, const Joint* joints, std::size_t count);
// `\n`, `\r` and `\t` escapes become two spaces each; same length.
std::string blank_escapes(std::string_view text);
// The file offset of a joined-text position through the segments.
std::size_t file_offset(const std::vector<Segment>& segments, std::size_t position);

// ---- SQL text scanners ----

// String literals and comments blanked (line feeds kept); same length.
std::string blank_sql_noise(std::string_view text);
struct SqlIdent {
  std::string_view name;  // last part, without quotes
  std::size_t name_offset = 0;
  std::size_t end = 0;
};
std::optional<SqlIdent> read_sql_ident(std::string_view text, std::size_t at);
std::optional<std::string> canonical_sql_name(std::string_view name);
bool has_subquery(std::string_view text);
std::optional<std::pair<std::size_t, std::size_t>> cte_at(std::string_view text, std::size_t at);
struct StatementTables {
  std::vector<std::pair<std::string, std::size_t>> tables;
  std::size_t ctes = 0;
  std::size_t rejected_fn = 0;
};
StatementTables statement_tables(std::string_view statement);
struct DdlHit {
  std::string_view verb;  // "create", "alter", "drop", "truncate" or "index"
  std::string table;
  bool operator==(const DdlHit&) const = default;
};
std::vector<DdlHit> scan_sql_ddl(std::string_view text);

// ---- Statements in literals ----

struct SqlStmt {
  std::string joined;
  std::string text;
  std::vector<Segment> segments;
};

struct ScanStats {
  std::size_t literals = 0;
  std::size_t sql = 0;
  std::vector<std::pair<std::string, std::size_t>> tables;  // name, 1-based line (filled for the marker)
  std::vector<std::size_t> table_offsets;
  std::size_t ctes = 0;
  std::size_t rejected_fn = 0;
  std::vector<std::string> collections;
  // Membership of `tables` and `collections`: files with many names stay linear.
  std::unordered_set<std::string> table_set;
  std::unordered_set<std::string> collection_set;
  std::size_t rejected_fmt = 0;
  // Declaration counters.
  std::size_t needles = 0;
  std::size_t kept = 0;
  std::size_t rejected_nonliteral = 0;
  std::size_t rejected_shape = 0;

  // "[data-entity] literals=... sql=..." when anything was seen; `text` gives
  // the lines of the table sightings.
  std::optional<std::string> marker(std::string_view text) const;
};

// The accepted SQL statements of a file's literal groups.
std::vector<SqlStmt> sql_statements(std::string_view source, const JoinedLiterals& lits, ScanStats& stats);
// Step 2 of the entry: statements, their tables and DDL into the sink.
// The file's literals are lexed once and shared with the graph-label scan.
void scan_sql_literals(std::string_view source, const JoinedLiterals& lits, EntitySink& sink, ScanStats& stats);

// ---- Declarations ----

void scan_orm_table_names(std::string_view text, EntitySink& sink, ScanStats& stats);
void scan_model_registrations(std::string_view text, EntitySink& sink, ScanStats& stats);
void scan_table_parameters(std::string_view text, EntitySink& sink, ScanStats& stats);
void scan_settings_classes(std::string_view text, EntitySink& sink, ScanStats& stats);

// ---- Graph query labels ----

struct CypherStmt {
  std::string text;
  std::vector<Segment> segments;
  std::size_t span_start = 0;
  std::size_t span_end = 0;
};
struct LabelSite {
  std::string label;
  std::size_t offset = 0;
  AccessVerb verb = AccessVerb::Unspecified;
  bool operator==(const LabelSite&) const = default;
};
std::vector<CypherStmt> cypher_statements(std::string_view source, const JoinedLiterals& lits);
std::vector<LabelSite> cypher_label_sites(std::string_view statement);
// Step 9 of the entry (with its debug line).
void scan_graph_labels(std::string_view source, const JoinedLiterals& lits, EntitySink& sink);

}  // namespace vesk_code_extractors::data_entities
