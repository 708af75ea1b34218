// Eloquent models and the static calls that query them or the DB facade: the
// namespace scopes that resolve written names, the model prescan, model
// entities with their tables, and data access from function bodies.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/naming.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_php {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

namespace {

// Compared in full against the resolved base name, ignoring case. The User and pivot entries are
// the ones that need this list, because eloquent_prescan already accepts any base whose last
// segment is Model.
constexpr std::array<std::string_view, 4> ELOQUENT_BASES = {
    "Illuminate\\Database\\Eloquent\\Model", "Illuminate\\Foundation\\Auth\\User",
    "Illuminate\\Database\\Eloquent\\Relations\\Pivot", "Illuminate\\Database\\Eloquent\\Relations\\MorphPivot"};
// The declared length must track the entries. A length that is too large would leave empty views
// at the end, and those would equal an empty name.
constexpr std::array<std::string_view, 49> QUERY_METHODS = {
    "where",        "whereIn",      "whereNotIn",     "whereNull",     "whereNotNull",  "whereBetween", "whereHas",
    "whereKey",     "orWhere",      "firstWhere",     "find",          "findOrFail",    "findMany",     "findOrNew",
    "first",        "firstOrFail",  "firstOrCreate",  "firstOrNew",    "updateOrCreate", "all",         "get",
    "create",       "forceCreate",  "insert",         "upsert",        "destroy",       "query",        "with",
    "withCount",    "withTrashed",  "onlyTrashed",    "has",           "doesntHave",    "select",       "orderBy",
    "latest",       "oldest",       "paginate",       "simplePaginate", "cursorPaginate", "count",      "exists",
    "pluck",        "chunk",        "cursor",         "sum",           "max",           "min",          "avg"};
// The bare DB entry serves files with neither a namespace nor an import, where resolve returns the
// name unchanged. Inside namespace App an unimported DB resolves to App\DB and matches nothing
// here.
constexpr std::array<std::string_view, 3> DB_FACADES = {"DB", "Illuminate\\Support\\Facades\\DB",
                                                        "Illuminate\\Database\\Capsule\\Manager"};
// Short names that eloquent_query_site does not take for a model in a Models namespace, unless the
// file imports them or writes them with a backslash.
constexpr std::array<std::string_view, 15> FACADES = {"Route", "DB",   "Cache",  "Log",     "Auth",
                                                      "Config", "Storage", "Http", "Mail", "Queue",
                                                      "Event", "Gate", "Session", "Schema", "Validator"};

template <std::size_t N>
bool in_ci(const std::array<std::string_view, N>& list, std::string_view t) {
  for (std::string_view w : list)
    if (iequals(w, t)) return true;
  return false;
}

// Builds the id from the repo, the node kind and the qualified name, so a model declaration and a
// query that spell the target alike meet at one entity. For users the name is
// data_entity:sql:users; it is handed back through qname because callers also pass it to the
// navigation record.
NodeId entity_id(std::string_view target, RepoId repo, std::string& qname) {
  qname = fmt::format("data_entity:sql:{}", target);
  return code_id(repo, nk::DATA_ENTITY, qname);
}

// Class clauses of a use declaration into the scope's uses.
void add_uses(TSNode decl, std::string_view source, PhpScope& scope) {
  // A declaration with a syntax error is dropped whole, since a half-parsed path or alias would
  // send later names to the wrong class.
  if (ts_node_has_error(decl)) return;
  const std::string_view decl_type = text(field(decl, "type"), source);
  std::string_view prefix;
  // The shared prefix of a grouped import: `use App\Models\{User, Post}` yields App\Models, with
  // leading backslashes removed. It is passed on to the clauses of the group alone.
  for (TSNode c : named_children(decl))
    if (is(c, "namespace_name")) {
      prefix = trim(text(c, source));
      while (!prefix.empty() && prefix.front() == '\\') prefix.remove_prefix(1);
      break;
    }
  auto clause = [&](TSNode cl, std::string_view pre) {
    std::string_view type = text(field(cl, "type"), source);
    // A clause may carry its own function or const keyword inside a group; otherwise it inherits
    // the keyword of the whole declaration. Both kinds are skipped because they do not import
    // class names.
    if (type != "function" && type != "const") type = decl_type;
    if (type == "function" || type == "const") return;
    const TSNode alias = field(cl, "alias");
    for (TSNode c : named_children(cl)) {
      // The alias can be a name node as well, so it is passed over here to keep it from being read
      // as the imported path.
      if (!(is(c, "name") || is(c, "qualified_name")) || (present(alias) && ts_node_eq(c, alias))) continue;
      std::string_view name = trim(text(c, source));
      while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
      const std::string path = pre.empty() ? std::string(name) : fmt::format("{}\\{}", pre, name);
      if (path.empty()) return;
      // With prefix App\Models, the clause `User as Member` stores App\Models\User under member;
      // without the alias the key is user. Keys are lowercased because PHP class names ignore
      // case, and a repeated key takes the later path.
      const std::string key = present(alias) ? std::string(trim(text(alias, source)))
                                             : std::string(after_last_backslash(path));
      if (!key.empty()) scope.uses[ascii_lower(key)] = path;
      return;
    }
  };
  for (TSNode c : named_children(decl)) {
    if (is(c, "namespace_use_group")) {
      for (TSNode g : named_children(c))
        if (is(g, "namespace_use_clause")) clause(g, prefix);
    } else if (is(c, "namespace_use_clause")) {
      clause(c, {});
    }
  }
}

}  // namespace

// Follows PHP's order for class names: a leading backslash, the namespace keyword, an import
// matching the first segment, then the current namespace. In App\Http with App\Models imported,
// Models\User becomes App\Models\User, while a bare User becomes App\Http\User.
std::string PhpScope::resolve(std::string_view name) const {
  name = trim(name);
  if (name.starts_with('\\')) return std::string(name.substr(1));
  if (name.starts_with("namespace\\")) {
    const std::string_view rest = name.substr(10);
    return ns.empty() ? std::string(rest) : fmt::format("{}\\{}", ns, rest);
  }
  const std::size_t slash = name.find('\\');
  // When there is no backslash, slash is npos and the head is the entire name, so one lookup
  // serves both forms.
  const std::string_view head = name.substr(0, slash);
  if (auto hit = uses.find(ascii_lower(head)); hit != uses.end())
    return slash == std::string_view::npos ? hit->second : fmt::format("{}\\{}", hit->second, name.substr(slash + 1));
  return ns.empty() ? std::string(name) : fmt::format("{}\\{}", ns, name);
}

// True when the source itself says which class is meant, by a backslash or an import, rather than
// leaving it to the current namespace.
bool PhpScope::is_explicit(std::string_view name) const {
  name = trim(name);
  return name.find('\\') != std::string_view::npos || uses.contains(ascii_lower(name));
}

// Fills the scopes, imports and local model names that eloquent_query_site and states_router read,
// so it has to run before them. Classes are judged in a second pass, once the imports are
// complete, so a use line below a class still counts for it.
void eloquent_prescan(TSNode root, std::string_view source, PhpParseState& st) {
  st.scopes.assign(1, PhpScope{});
  // Index of the scope that receives statements outside braced namespaces. Index 0 is the unnamed
  // one in force before any namespace line.
  std::size_t open = 0;
  // Scopes are remembered by index because a later push_back may move the vector's elements and
  // leave pointers dangling.
  std::vector<std::pair<TSNode, std::size_t>> candidates;
  auto prescan = [&](TSNode item, std::size_t scope) {
    if (is(item, "class_declaration")) candidates.emplace_back(item, scope);
    else if (is(item, "namespace_use_declaration")) add_uses(item, source, st.scopes[scope]);
  };
  for (TSNode c : named_children(root)) {
    if (!is(c, "namespace_definition")) {
      prescan(c, open);
      continue;
    }
    const std::string ns(trim(text(field(c, "name"), source)));
    const TSNode body = field(c, "body");
    if (present(body)) {
      st.scopes.push_back(PhpScope{ns, {}, {}, ts_node_start_byte(body), ts_node_end_byte(body)});
      const std::size_t index = st.scopes.size() - 1;
      for (TSNode b : named_children(body)) prescan(b, index);
    } else {
      // An unbraced namespace lasts until the next one, so the scope before it is closed at the
      // byte where this one starts. Scope 0 is left alone; the backwards search in
      // eloquent_query_site prefers the later scope.
      if (open != 0) st.scopes[open].end = ts_node_start_byte(c);
      st.scopes.push_back(PhpScope{ns, {}, {}, ts_node_start_byte(c), SIZE_MAX});
      open = st.scopes.size() - 1;
    }
  }
  for (const auto& [cls, scope_index] : candidates) {
    PhpScope& scope = st.scopes[scope_index];
    TSNode base{};
    bool abstract = false;
    for (TSNode c : named_children(cls)) {
      if (is(c, "abstract_modifier")) abstract = true;
      if (!present(base) && is(c, "base_clause")) base = c;
    }
    // Abstract classes and classes that extend nothing are not recorded as models.
    if (abstract || !present(base)) continue;
    bool model = false;
    for (TSNode b : named_children(base)) {
      const std::string_view t = trim(text(b, source));
      // Either test is enough. `extends Authenticatable`, with Illuminate\Foundation\Auth\User
      // imported under that alias, passes through the resolved name, and any base written with
      // Model as its last segment passes through the first test.
      if (iequals(after_last_backslash(t), "model") || in_ci(ELOQUENT_BASES, scope.resolve(t))) {
        model = true;
        break;
      }
    }
    if (!model) continue;
    // The start byte identifies the class node in the file, while the lowercased name goes into
    // its own scope so that unqualified queries there can find it.
    st.model_starts.insert(ts_node_start_byte(cls));
    const TSNode name = field(cls, "name");
    if (present(name)) scope.models.insert(ascii_lower(text(name, source)));
  }
}

void emit_model_entity(TSNode cls, std::string_view name, NodeId class_id, const FileCtx& fc, PhpParseState& st) {
  std::optional<std::string> table;
  // The first non-static $table settles the search even when its value cannot be used, in which
  // case the entity simply gets no table cell.
  bool found = false;
  for (TSNode member : named_children(field(cls, "body"))) {
    if (found) break;
    if (!is(member, "property_declaration")) continue;
    bool is_static = false;
    for (TSNode c : named_children(member)) is_static = is_static || is(c, "static_modifier");
    // Eloquent reads the table name from an instance property, so a static one of the same name
    // says nothing about the model.
    if (is_static) continue;
    for (TSNode el : named_children(member)) {
      if (!is(el, "property_element") || text(field(el, "name"), fc.source) != "$table") continue;
      found = true;
      if (auto lit = php_literal_string(field(el, "default_value"), fc.source)) {
        const std::string_view trimmed = trim(*lit);
        if (!trimmed.empty()) table = std::string(trimmed);
      }
      break;
    }
  }
  std::string qname;
  // The entity is named after the class, not the table; the table is attached as a cell.
  const NodeId id = entity_id(name, fc.repo, qname);
  ++st.models;
  std::optional<Cell> cell;
  if (table) {
    cell = vesk_code_domain::data_entity::table_cell(*table, "eloquent");
    ++st.table_cells;
  }
  // A successful insert means this parse has no node for the entity yet. Otherwise the existing
  // node is updated, which keeps one node per id.
  if (st.entity_ids.insert(id).second) {
    std::vector<Cell> cells;
    if (cell) cells.push_back(*cell);
    st.nodes.push_back({id, fc.repo, Confidence::Strong, std::move(cells)});
  } else {
    // Queried earlier in the file: the declaration makes the entity Strong.
    for (auto& n : st.nodes)
      if (n.id == id) {
        if (cell) n.cells.push_back(*cell);
        n.confidence = Confidence::Strong;
        break;
      }
  }
  // Recorded whether or not the node is new, this time with the class where a query site would
  // have passed its caller.
  st.nav.record(id, name, qname, nk::DATA_ENTITY, class_id);
  st.edges.push_back({class_id, id, ec::DEFINES, Confidence::Strong, {}});
}

// Links the calling function to the entity that a static call such as User::where() or
// DB::table('users') reads. A call that names no recognisable target leaves the state untouched.
void eloquent_query_site(TSNode call, const FileCtx& fc, NodeId caller, PhpParseState& st) {
  const TSNode scope_node = field(call, "scope"), name_node = field(call, "name");
  if (!(is(scope_node, "name") || is(scope_node, "relative_name") || is(scope_node, "qualified_name")) ||
      !is(name_node, "name"))
    return;
  const std::string_view method = text(name_node, fc.source);
  const std::string_view scope_text = trim(text(scope_node, fc.source));
  const std::size_t at = ts_node_start_byte(call);
  const PhpScope* scope = nullptr;
  // Searched from the last scope to the first because ranges can overlap: the scope added later is
  // the more specific one and has to win.
  for (auto it = st.scopes.rbegin(); it != st.scopes.rend(); ++it)
    if (it->start <= at && at < it->end) {
      scope = &*it;
      break;
    }
  if (!scope) return;
  std::optional<std::string> target;
  if (iequals(method, "table")) {
    if (!in_ci(DB_FACADES, scope->resolve(scope_text))) return;
    const auto lit = php_literal_string(arg_expr(nth_arg(field(call, "arguments"), 0)), fc.source);
    if (!lit) return;
    std::string_view word = trim(*lit);
    // Keeps the first word, so 'users as u' gives users. It must then start with a letter or
    // underscore and hold just letters, digits, underscores and dots: app.users passes, while 2fa
    // and my-table are refused.
    word = word.substr(0, word.find_first_of(" \t\r\n\f\v"));
    if (word.empty() || !(word.front() == '_' || std::isalpha(static_cast<unsigned char>(word.front())))) return;
    for (char c : word)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return;
    target = std::string(word);
  } else if (in_ci(QUERY_METHODS, method)) {
    const std::string resolved = scope->resolve(scope_text);
    const std::size_t slash = resolved.rfind('\\');
    const std::string ns = slash == std::string::npos ? std::string{} : resolved.substr(0, slash);
    const std::string last = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    if (last.empty()) return;
    const bool explicit_name = scope->is_explicit(scope_text);
    const bool models_ns = fmt::format("\\{}\\", ns).find("\\Models\\") != std::string::npos;
    // Within App\Models an unimported Cache resolves to App\Models\Cache, so the facade list
    // filters it out unless the name was explicit. The other branch covers models declared in the
    // same scope outside a Models namespace.
    if (models_ns && (!in_ci(FACADES, last) || explicit_name)) target = last;
    else if (!explicit_name && scope->models.contains(ascii_lower(scope_text))) target = std::string(scope_text);
  }
  if (!target) return;
  std::string qname;
  const NodeId id = entity_id(*target, fc.repo, qname);
  ++st.queries;
  // A node is added at Medium if the entity is new, so one already declared as a model keeps its
  // Strong confidence.
  if (st.entity_ids.insert(id).second) {
    st.nodes.push_back({id, fc.repo, Confidence::Medium, {}});
    st.nav.record(id, *target, qname, nk::DATA_ENTITY, caller);
  }
  // Repeated queries of one entity by the same caller share a single edge, though st.queries has
  // counted every one of them.
  if (st.access_pairs.emplace(caller, id).second)
    st.edges.push_back({caller, id, ec::ACCESSES_DATA, Confidence::Medium, {}});
}

}  // namespace vesk_parser_php
