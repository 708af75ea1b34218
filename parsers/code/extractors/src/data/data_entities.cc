// The data-entity access entry: the sink every pass writes into, the noise
// filter for names, the debug switch and the pass order.
#include "vesk/code_extractors/data/data_entities.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "data_text.h"
#include "vesk/code_extractors/data/migrations.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::data_entities {

namespace uc = vesk_code_domain::unicode_case;
namespace bytes = data_entities::text;  // byte classes; `text` names the scanned text below

std::string_view flavor_text(DataEntityFlavor flavor) {
  switch (flavor) {
    case DataEntityFlavor::Sql:
      return "sql";
    case DataEntityFlavor::Nosql:
      return "nosql";
    case DataEntityFlavor::Graph:
      return "graph";
  }
  // Reached only for a value outside the enumerators.
  return "sql";
}

// The one way into the node, nav and edge lists. A noise name gives nullopt; a name already seen
// gives its id again and adds nothing, so callers can declare it or record a site without knowing
// whether it is new.
std::optional<vesk_core::NodeId> EntitySink::emit(DataEntityFlavor flavor, std::string_view name) {
  if (is_noise_entity_name(name)) return std::nullopt;
  // The flavor is part of the qualified name, so a SQL "users" and a document-store "users" are
  // separate entities. The module is not: modules of one repo that name the same table refer to
  // the same node.
  const std::string qname = fmt::format("data_entity:{}:{}", flavor_text(flavor), name);
  const vesk_core::NodeId id =
      vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::DATA_ENTITY, qname);
  // The flavor takes exactly one byte in front of the name, so two different pairs cannot produce
  // the same key.
  std::string key(1, static_cast<char>(flavor));
  key.append(name);
  if (!seen.insert(std::move(key)).second) return id;
  nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
  nav.record(id, name, qname, vesk_core::node_kind::DATA_ENTITY, module);
  // The edge is added only with the node, which leaves one edge from this module to each entity
  // however often the entity is used.
  edges.push_back(
      vesk_core::Edge{module, id, vesk_core::edge_category::ACCESSES_DATA, vesk_core::Confidence::Medium, {}});
  return id;
}

void EntitySink::declare(vesk_core::NodeId id) {
  // The set guards against duplicates, while the vector keeps the order of first declaration.
  if (declared_set.insert(id).second) declared.push_back(id);
}

// Unlike nodes, sites are not merged: two queries on one table give two sites with their own
// offsets and verbs. A noise name leaves no site.
void EntitySink::access(DataEntityFlavor flavor, std::string_view name, std::size_t offset, AccessVerb verb) {
  if (auto id = emit(flavor, name)) sites.push_back(AccessSite{*id, offset, verb});
}

// Moves the lists out, so the sink must not be written to afterwards. Sites and declarations are
// not included; the caller takes those itself.
DataEntityNodes EntitySink::take_nodes() {
  DataEntityNodes out;
  out.nodes = std::move(nodes);
  out.edges = std::move(edges);
  out.nav = std::move(nav);
  return out;
}

namespace {

bool alnum_char(char32_t cp) {
  // ASCII is decided by range, and only other characters need the Unicode tables.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return uc::is_alphabetic(cp) || uc::is_numeric(cp);
}

// Entries must be lower case and at most nine bytes long, because is_noise_entity_name lowers the
// name first and does not look up longer ones. The empty entries only fill the array and are
// skipped there.
constexpr std::array<std::string_view, 44> NOISE_WORDS = {
    "a",     "it",     "an",     "my",     "the",    "all",    "any",     "its",      "our",
    "his",   "her",    "this",   "that",   "them",   "self",   "here",    "what",     "null",
    "each",  "some",   "both",   "your",   "these",  "those",  "there",   "where",    "above",
    "below", "which",  "async",  "await",  "every",  "their",  "within",  "return",   "import",
    "export", "another", "callback", "provided", "undefined", "", "", ""};

}  // namespace

// A name has to start with a letter, digit or underscore and go on with those or '-', '.' and '/'.
// So "order-items" and "app.users" pass, while "user list", "-x" and anything over 128 bytes are
// noise. The length is in bytes, not characters.
bool is_noise_entity_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return true;
  bool first = true;
  bool all_digits = true;
  for (std::size_t i = 0; i < name.size();) {
    const uc::Decoded d = uc::decode(name, i);
    const char32_t cp = d.valid ? d.cp : 0xFFFD;
    // One malformed UTF-8 sequence rejects the whole name.
    if (!d.valid) return true;
    if (first) {
      if (!alnum_char(cp) && cp != '_') return true;
    } else if (!alnum_char(cp) && cp != '_' && cp != '-' && cp != '.' && cp != '/') {
      return true;
    }
    // Only ASCII digits count here: "2024" is noise, "2024_log" is not.
    if (!(cp >= '0' && cp <= '9')) all_digits = false;
    first = false;
    i += d.len;
  }
  if (all_digits) return true;
  // The longest listed word, "undefined", has nine bytes, so a longer name cannot match and the
  // copy below is avoided. Adding a longer word means raising this number.
  if (name.size() > 9) return false;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view w : NOISE_WORDS)
    if (!w.empty() && w == lower) return true;
  return false;
}

bool debug_enabled() {
  // The variable is read once, on the first call; later changes to the environment have no effect.
  // Unset, empty, "0" or invalid UTF-8 all mean off.
  static const bool on = [] {
    const char* v = std::getenv("VESK_DATA_DEBUG");
    if (v == nullptr) return false;
    const std::string_view s(v);
    return !s.empty() && s != "0" && vesk_core::json::is_valid_utf8(s);
  }();
  return on;
}

std::optional<std::string> ScanStats::marker(std::string_view text) const {
  // A text with no SQL, no rejected literal and no collection gets no line at all.
  if (sql == 0 && rejected_fn == 0 && rejected_fmt == 0 && collections.empty()) return std::nullopt;
  // Collected in ascending order, as the binary search below requires, and only when there are
  // tables to place.
  std::vector<std::size_t> newlines;
  if (!tables.empty())
    for (std::size_t k = text.find('\n'); k != std::string_view::npos; k = text.find('\n', k + 1)) newlines.push_back(k);
  std::string table_list;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i != 0) table_list += ',';
    const std::size_t offset = i < table_offsets.size() ? std::min(table_offsets[i], text.size()) : 0;
    const auto before = std::lower_bound(newlines.begin(), newlines.end(), offset) - newlines.begin();
    table_list += fmt::format("{}@{}", tables[i].first, before + 1);
  }
  std::string coll_list;
  for (std::size_t i = 0; i < collections.size(); ++i) {
    if (i != 0) coll_list += ',';
    coll_list += collections[i];
  }
  return fmt::format("[data-entity] literals={} sql={} tables={} ctes={} collections={} rejected_fn={} rejected_fmt={}",
                     literals, sql, table_list.empty() ? "-" : table_list, ctes,
                     coll_list.empty() ? "-" : coll_list, rejected_fn, rejected_fmt);
}

namespace {

// The texts the declaration and collection scans below start from, found in
// the scanners' shared pass: a scan finds nothing in a file that holds none
// of its texts, and most files hold none, so it is not run there.
enum DataScanText : std::size_t {
  // Each value is the index of a group's first text in data_scan_finder's list and also the end of
  // the group before it. Inserting a text there shifts every later value here.
  ORM_TABLE_TEXTS = 0,       // "__tablename__", "db_table"
  REGISTRATION_TEXTS = 2,    // "mongoose.model(", "models.model("
  TABLE_PARAMETER_TEXTS = 4, // "TableName:", "TableName =", "TableName=", "dynamodb.Table("
  COLLECTION_TEXTS = 8,      // the five collection openers
  SETTINGS_TEXTS = 13,       // "class Settings:"
  DATA_SCAN_TEXTS = 14,
};
// The order of the texts is fixed by DataScanText. A needle added to one of the scans must be
// added here as well, or files holding only that needle would skip the scan.
const vesk_core::MultiFind& data_scan_finder() {
  static const vesk_core::MultiFind finder(
      {"__tablename__", "db_table", "mongoose.model(", "models.model(", "TableName:", "TableName =", "TableName=",
       "dynamodb.Table(", ".collection(", ".Collection(", ".getCollection(", ".GetCollection(", ".GetCollection<",
       "class Settings:"},
      false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early data_scan_finder_early([] { data_scan_finder(); });

// Tests the half-open range from `from` up to but not including `to`, so the next group's constant
// serves as the end. `held` needs an entry for every text of the finder.
bool holds_any(const std::vector<bool>& held, std::size_t from, std::size_t to) {
  return std::find(held.begin() + static_cast<std::ptrdiff_t>(from), held.begin() + static_cast<std::ptrdiff_t>(to),
                   true) != held.begin() + static_cast<std::ptrdiff_t>(to);
}

}  // namespace

// Runs every pass over one text with one sink and one set of counters. The order shows in the
// result: nodes are listed as first met, and the first pass to name an entity creates it, while
// later passes only add sites or declarations.
DataAccess extract_data_entity_access(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  EntitySink sink(module, repo);
  ScanStats stats;
  // 2. SQL in string literals (the literals serve the graph labels of step 9 too).
  const JoinedLiterals literals = joined_literals(text);
  // Runs whatever the finder reports, since SQL literals have no fixed text among its needles.
  scan_sql_literals(text, literals, sink, stats);
  const std::vector<bool> held = data_scan_finder().present(text);
  // 3. ORM table names.
  if (holds_any(held, ORM_TABLE_TEXTS, REGISTRATION_TEXTS)) scan_orm_table_names(text, sink, stats);
  // 4. Migration DSL tables, and their lines whatever the switch.
  const auto dsl = migrations::scan_migration_dsl(text);
  // A table already met in a SQL literal is declared too, because emit returns its id again.
  for (const auto& hit : dsl)
    if (auto id = sink.emit(DataEntityFlavor::Sql, hit.table)) sink.declare(*id);
  for (const std::string& line : migrations::dsl_markers(dsl)) vesk_core::diag::diag_line(line);
  // 5-6. Model registrations and table parameters.
  if (holds_any(held, REGISTRATION_TEXTS, TABLE_PARAMETER_TEXTS)) scan_model_registrations(text, sink, stats);
  if (holds_any(held, TABLE_PARAMETER_TEXTS, COLLECTION_TEXTS)) scan_table_parameters(text, sink, stats);
  // 7. Document-store collection calls.
  if (holds_any(held, COLLECTION_TEXTS, SETTINGS_TEXTS)) {
    for (const CollectionHit& hit : collection_calls(text)) {
      // The set keeps each name once for the debug line, while the sink gets every call. Names are
      // listed before the sink's noise filter, so the line can show a name that made no entity.
      if (stats.collection_set.insert(hit.name).second) stats.collections.push_back(hit.name);
      sink.access(DataEntityFlavor::Nosql, hit.name, hit.offset, hit.verb);
    }
  }
  // 8. Settings classes, then the declaration line.
  if (holds_any(held, SETTINGS_TEXTS, DATA_SCAN_TEXTS)) scan_settings_classes(text, sink, stats);
  // The counters gather the results of steps 3, 5, 6 and 8, so this line has to come after the
  // settings scan.
  if (stats.needles != 0 && debug_enabled()) {
    vesk_core::diag::diag_line(fmt::format("[data-entity] decl needles={} kept={} rejected_nonliteral={} rejected_shape={}",
                                           stats.needles, stats.kept, stats.rejected_nonliteral,
                                           stats.rejected_shape));
  }
  // 9. Graph query labels.
  scan_graph_labels(text, literals, sink);
  // 10. The literal-scan line.
  if (debug_enabled())
    if (auto line = stats.marker(text)) vesk_core::diag::diag_line(*line);
  DataAccess out;
  // Sites and declarations are taken directly, and take_nodes moves the rest; after this the sink
  // is spent.
  out.sites = std::move(sink.sites);
  out.declared = std::move(sink.declared);
  out.entities = sink.take_nodes();
  return out;
}

// ---- Document-store collection calls ----

namespace {

// The same five texts stand in data_scan_finder, which decides whether this scan runs at all. The
// last one ends in '<' and takes a separate path in collection_opens.
constexpr std::array<std::string_view, 5> OPEN_NEEDLES = {".collection(", ".Collection(", ".getCollection(",
                                                          ".GetCollection(", ".GetCollection<"};


// Only `s` is lowered, so the prefix must be given in lower case or it will not match.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The combined find-and-modify names come first because they also begin with "find":
// findOneAndUpdate is a Write, findOne a Read. A method matching no prefix, such as watch, stays
// Unspecified.
AccessVerb method_verb(std::string_view method) {
  for (std::string_view p : {"findoneandupdate", "findoneanddelete", "findoneandreplace"})
    if (starts_with_ci(method, p)) return AccessVerb::Write;
  for (std::string_view p : {"insert", "update", "delete", "replace", "bulkwrite"})
    if (starts_with_ci(method, p)) return AccessVerb::Write;
  for (std::string_view p : {"find", "aggregate", "count", "distinct", "estimateddocumentcount"})
    if (starts_with_ci(method, p)) return AccessVerb::Read;
  return AccessVerb::Unspecified;
}

// The verb of the method called on the collection whose argument list goes
// on at `from` (the ')' or ',' after the name).
AccessVerb verb_after(std::string_view t, std::size_t from) {
  // Counts the parentheses opened after `from`. In `.collection("users", opts()).find(` the scan
  // starts at the comma, opts() goes up to 1 and back to 0, and the next ')' is the closing one.
  std::size_t depth = 0;
  std::size_t close = std::string_view::npos;
  const std::size_t limit = std::min(t.size(), from + 256);
  for (std::size_t i = from; i < limit; ++i) {
    if (t[i] == '(') {
      ++depth;
    } else if (t[i] == ')') {
      if (depth == 0) {
        close = i;
        break;
      }
      --depth;
    }
  }
  if (close == std::string_view::npos) {
    if (limit < t.size() && t[limit] == ')' && limit == from + 256) close = limit;
    else return AccessVerb::Unspecified;
  }
  // The dot and the method name have to lie within the 64 bytes after the closing parenthesis.
  // White space includes line breaks as far as is_ws does, so chained calls can be followed
  // without running on into distant code.
  const std::size_t window = std::min(t.size(), close + 65);
  std::size_t i = close + 1;
  while (i < window && bytes::is_ws(t[i])) ++i;
  if (i >= window || t[i] != '.') return AccessVerb::Unspecified;
  ++i;
  while (i < window && bytes::is_ws(t[i])) ++i;
  const std::size_t w = i;
  while (i < window && bytes::is_word(t[i])) ++i;
  // The word must end inside the window; its '(' may be the first byte past it.
  if (i == w || i >= t.size() || t[i] != '(') return AccessVerb::Unspecified;
  // Only a name directly followed by '(' gets here, so a property access or a call with type
  // arguments in between stays Unspecified.
  return method_verb(t.substr(w, i - w));
}

}  // namespace

// Each pair holds the offset of the leading dot and the position just after the opening
// parenthesis. The pairs come grouped by needle and not in text order, which is why both callers
// sort their results.
std::vector<std::pair<std::size_t, std::size_t>> collection_opens(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::string_view needle : OPEN_NEEDLES) {
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      if (at == 0) continue;
      const char before = text[at - 1];
      // Something must stand directly before the dot: a name as in db.collection(, a call as in
      // getDb().collection(, or an index as in dbs[0].collection(. A dot at the start of a line or
      // after '?' does not count.
      if (!bytes::is_word(before) && before != ')' && before != ']') continue;
      if (needle.back() == '(') {
        out.emplace_back(at, at + needle.size());
        continue;
      }
      // The needle has already consumed one '<', so counting starts at 1. For
      // GetCollection<List<User>>( it goes to 2, 1 and 0, and the '(' after the last '>' opens the
      // arguments.
      std::size_t depth = 1;
      const std::size_t start = at + needle.size();
      const std::size_t limit = std::min(text.size(), start + 256);
      for (std::size_t i = start; i < limit; ++i) {
        const char c = text[i];
        // These characters end the attempt, so a less-than sign or an unfinished type list cannot
        // pair with a '>' further on.
        if (c == '\n' || c == '(' || c == ')' || c == ';') break;
        if (c == '<') ++depth;
        if (c == '>' && --depth == 0) {
          const std::size_t j = bytes::skip_ws(text, i + 1);
          if (j < text.size() && text[j] == '(') out.emplace_back(at, j + 1);
          break;
        }
      }
    }
  }
  return out;
}

// Keeps the calls whose first argument spells out the name, as a quoted literal or a nameof
// expression. Calls that pass a variable are left to collection_param_calls.
std::vector<CollectionHit> collection_calls(std::string_view text) {
  std::vector<CollectionHit> out;
  for (const auto& [offset, open_end] : collection_opens(text)) {
    std::size_t i = bytes::skip_ws(text, open_end);
    if (i >= text.size()) continue;
    std::string name;
    std::size_t after = 0;
    const char q = text[i];
    if (q == '"' || q == '\'' || q == '`') {
      std::size_t j = i + 1;
      bool bad = false;
      while (j < text.size() && text[j] != q) {
        if (text[j] == '\n' || text[j] == '\r' || text[j] == '\\') {
          bad = true;
          break;
        }
        ++j;
      }
      // Skips a literal that breaks off at a line break or backslash, is never closed, or is
      // empty.
      if (bad || j >= text.size() || j == i + 1) continue;
      name = std::string(text.substr(i + 1, j - i - 1));
      after = j + 1;
    } else if (text.substr(i).starts_with("nameof(")) {
      const std::size_t arg = i + 7;
      // `close` is relative to `arg`, not to the text, so `after` below adds the two and steps
      // over the parenthesis.
      const std::size_t close = text.substr(arg, 256).find(')');
      if (close == std::string_view::npos) continue;
      const std::string_view inner = vesk_code_domain::unicode_ws::trim(text.substr(arg, close));
      if (inner.empty()) continue;
      bool ok = true;
      for (char c : inner) ok = ok && (bytes::is_word(c) || c == '.');
      if (!ok) continue;
      // The last part of a dotted path is the name: nameof(Models.User) gives User. A path ending
      // in a dot leaves an empty name, which is dropped further down.
      const std::size_t dot = inner.rfind('.');
      name = std::string(dot == std::string_view::npos ? inner : inner.substr(dot + 1));
      after = arg + close + 1;
    } else {
      continue;
    }
    const std::size_t k = bytes::skip_ws(text, after);
    // The name must be the whole argument. In "users" + suffix a '+' follows the literal, so the
    // real name is unknown and the call is skipped.
    if (k >= text.size() || (text[k] != ')' && text[k] != ',')) continue;
    // "${" and "#{" mark interpolation, where the literal holds only a template of the name.
    if (name.empty() || name.size() > 127 || name.find("${") != std::string::npos ||
        name.find("#{") != std::string::npos)
      continue;
    // The close search starts at the ')' or ',' itself: a ')' there closes at once.
    const AccessVerb verb = verb_after(text, k);
    out.push_back(CollectionHit{std::move(name), offset, verb});
  }
  // Puts the hits of the five needles back into text order.
  std::stable_sort(out.begin(), out.end(), [](const CollectionHit& a, const CollectionHit& b) { return a.offset < b.offset; });
  return out;
}

// The counterpart of collection_calls for names passed as a plain identifier: db.collection(name)
// gives the dot's offset and "name". The caller gets the identifier only, not its value.
std::vector<std::pair<std::size_t, std::string>> collection_param_calls(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const auto& [offset, open_end] : collection_opens(text)) {
    std::size_t i = bytes::skip_ws(text, open_end);
    if (i >= text.size()) continue;
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) continue;
    const std::size_t w = i;
    while (i < text.size() && bytes::is_word(text[i])) ++i;
    const std::size_t k = bytes::skip_ws(text, i);
    // The identifier must be the whole argument, so cfg.name, getName() and nameof(User) are all
    // skipped here.
    if (k >= text.size() || (text[k] != ')' && text[k] != ',')) continue;
    out.emplace_back(offset, std::string(text.substr(w, i - w)));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vesk_code_extractors::data_entities
