// Annotated API operations: each documented unit's framework and declaration,
// the method and path it documents, merging per method and path, and one
// contract operation node per operation.
#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>

#include "http/ts_routes_internal.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/code_extractors/contracts/openapi_annot.h"
#include "vesk/core/diag.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::openapi_annot {

namespace {

constexpr std::pair<std::string_view, std::string_view> kNestMethods[] = {
    {"Get", "GET"},   {"Post", "POST"}, {"Put", "PUT"},         {"Patch", "PATCH"},
    {"Delete", "DELETE"}, {"Head", "HEAD"}, {"Options", "OPTIONS"},
};

constexpr std::string_view kHttpVerbs[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};

// An operation that can still absorb later declarations of the same method and path. Nodes are
// built only after all units are read, so that they carry the merged result.
struct Pending {
  std::string method, path, raw_path;
  Decl decl;
  std::string framework;
  std::uint32_t line = 0;
};

bool has_annot(const Unit& u, std::string_view name) {
  for (const auto& a : u.annots)
    if (a.name == name) return true;
  return false;
}

bool iequals_router(std::string_view s) {
  if (s.size() != 6) return false;
  static constexpr std::string_view kRouter = "router";
  for (std::size_t i = 0; i < 6; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRouter[i]) return false;
  }
  return true;
}

// Names the framework a unit's annotations belong to, within what the file gate allows. With
// nullopt the unit is skipped and enters no tally.
std::optional<std::string_view> choose_framework(const Unit& u, const Gate& g) {
  switch (g.family) {
    case Family::TypeScript:
      for (const auto& a : u.annots)
        if (a.name == "ApiResponse" || a.name == "ApiOperation" || nest_status_decorator(a.name)) return "nestjs";
      return std::nullopt;
    case Family::Java: {
      // The operation annotations are tested first because each belongs to one generation, whereas
      // ApiResponse and ApiResponses occur in both and need the further test below.
      if (g.oas3 && has_annot(u, "Operation")) return "springdoc";
      if (g.swagger2 && has_annot(u, "ApiOperation")) return "springfox";
      if (has_annot(u, "ApiResponse") || has_annot(u, "ApiResponses")) {
        if (g.oas3) {
          bool response_code = false;
          for (const auto& a : u.annots)
            if (a.args.find("responseCode") != std::string_view::npos) response_code = true;
          // With both generations in the file, a responseCode argument on any annotation of the
          // unit points to springdoc, and its absence to springfox. With only the newer one
          // present the answer is springdoc either way.
          return (response_code || !g.swagger2) ? "springdoc" : "springfox";
        }
        if (g.swagger2) return "springfox";
      }
      return std::nullopt;
    }
    case Family::CSharp:
      if (g.swashbuckle && (has_annot(u, "SwaggerOperation") || has_annot(u, "SwaggerResponse"))) return "swashbuckle";
      if (g.mvc && has_annot(u, "ProducesResponseType")) return "aspnet-apiexplorer";
      return std::nullopt;
    case Family::Go:
      for (const auto& a : u.annots)
        if (iequals_router(a.name)) return "swaggo";
      return std::nullopt;
    case Family::Ruby:
      // Only the first annotation is examined, so a verb further down the list does not qualify
      // the unit.
      if (!u.annots.empty())
        for (auto v : kHttpVerbs)
          if (u.annots.front().name == v) return "rswag";
      return std::nullopt;
  }
  return std::nullopt;
}

// Folds all annotations of the unit, in order, into one declaration. The Java reader alone is
// given the framework, since its family covers two of them.
void read_unit(const Unit& u, Family family, std::string_view framework, Decl& decl) {
  for (const auto& a : u.annots) switch (family) {
      case Family::TypeScript: read_nest(a, decl); break;
      case Family::Java: java_annot(a, framework, decl); break;
      case Family::CSharp: read_csharp(a, decl); break;
      case Family::Go: read_swag(a, decl); break;
      case Family::Ruby: read_rswag(a, decl); break;
    }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view trim_text(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The parse's HANDLED_BY sources per handler (edge order) and its nodes by id,
// built once per file so that each unit's lookup costs only its own routes.
struct HandlerRoutes {
  std::unordered_map<vesk_core::NodeId, std::vector<vesk_core::NodeId>> routes;
  // These pointers lead into the node list of the parse, which must stay alive and unchanged while
  // the index is in use.
  std::unordered_map<vesk_core::NodeId, const vesk_core::Node*> nodes;
  explicit HandlerRoutes(const vesk_code_domain::FileParse& parse) {
    for (const auto& e : parse.edges)
      if (e.category == vesk_core::edge_category::HANDLED_BY) routes[e.to].push_back(e.from);
    for (const auto& n : parse.nodes) nodes.emplace(n.id, &n);
  }
};

// The (method, path) pairs of the routes the parser hung on the handler.
std::vector<std::pair<std::string, std::string>> handled_routes(const vesk_code_domain::FileParse& parse,
                                                                const HandlerRoutes& index,
                                                                vesk_core::NodeId handler) {
  namespace nk = vesk_core::node_kind;
  // Gathers every pair first and filters afterwards, because the coverage test needs all the ANY
  // routes before it can judge a single one.
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto sources = index.routes.find(handler);
  if (sources == index.routes.end()) return pairs;
  for (const auto route : sources->second) {
    const auto kind = parse.nav.kinds.find(route);
    if (kind == parse.nav.kinds.end() || kind->second != nk::ROUTE) continue;
    const auto qn = parse.nav.qnames.find(route);
    if (qn == parse.nav.qnames.end()) continue;
    const std::string_view qname = qn->second;
    // Route names come in two forms. With "route:/users" the method has to be read from the node's
    // cells, one pair for each cell that yields a method; with "GET /users" both parts stand in
    // the name.
    if (qname.starts_with("route:")) {
      const std::string_view path = qname.substr(6);
      if (const auto found = index.nodes.find(route); found != index.nodes.end()) {
        const vesk_core::Node& n = *found->second;
        for (const auto& c : n.cells) {
          if (c.kind != vesk_core::cell_type::ROUTE_METHOD) continue;
          std::optional<std::string> method;
          // The method cell holds either plain text or a JSON object with a method member. JSON
          // that does not parse, or a method that is not a string, adds no pair.
          if (c.payload.kind == vesk_core::PayloadKind::Text) {
            method = std::string(trim_text(c.payload.data));
          } else if (c.payload.kind == vesk_core::PayloadKind::Json) {
            if (auto v = vesk_core::json_dom::parse(c.payload.data)) {
              for (const auto& [k, val] : v->members)
                if (k == "method") {
                  if (val.kind == vesk_core::json_dom::Value::Kind::String) method = val.text;
                  break;
                }
            }
          }
          if (method) pairs.emplace_back(upper(*method), std::string(path));
        }
      }
    } else if (const auto sp = qname.find(' '); sp != std::string_view::npos) {
      pairs.emplace_back(upper(qname.substr(0, sp)), std::string(qname.substr(sp + 1)));
    }
  }
  // The views point into pairs, which must not change from here on. ANY itself fails the verb test
  // below, so such a route serves only to suppress others.
  std::vector<std::string_view> any_paths;
  for (const auto& [m, p] : pairs)
    if (m == "ANY") any_paths.push_back(p);
  std::vector<std::pair<std::string, std::string>> kept;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [method, path] : pairs) {
    std::string lower(method);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool verb = false;
    for (auto v : kHttpVerbs) verb = verb || v == lower;
    if (!verb || path.empty()) continue;
    bool covered = false;
    // Drops a route whose path is a proper parent of an ANY route on this handler. With ANY
    // /api/users, the pair GET /api is dropped because the next character is a slash; with ANY
    // /apix it stays.
    for (const auto p2 : any_paths)
      if (p2.size() > path.size() && p2.starts_with(path) && (path.ends_with('/') || p2[path.size()] == '/'))
        covered = true;
    if (covered) continue;
    // The set removes repeats while the vector keeps the order in which the routes were found.
    if (seen.emplace(method, path).second) kept.emplace_back(method, path);
  }
  return kept;
}

// Writes the stored JSON of one merged operation. Optional members are left out when they are
// absent or empty, so readers must not expect responses or response_types to be there.
std::string op_cell(const Pending& op) {
  namespace json = vesk_core::json;
  std::string out = fmt::format(
      "{{\"provenance\":\"contract\",\"source\":\"{}\",\"method\":\"{}\",\"path\":\"{}\",\"raw_path\":\"{}\"",
      op.framework, json::escape(op.method), json::escape(op.path), json::escape(op.raw_path));
  out += contracts::operation_id_field(op.decl.operation_id);
  if (op.decl.summary) out += ",\"summary\":\"" + json::escape(*op.decl.summary) + "\"";
  if (!op.decl.responses.empty()) {
    out += ",\"responses\":[";
    for (std::size_t i = 0; i < op.decl.responses.size(); ++i)
      out += (i ? ",\"" : "\"") + json::escape(op.decl.responses[i]) + "\"";
    out += ']';
  }
  if (!op.decl.response_types.empty()) {
    out += ",\"response_types\":{";
    for (std::size_t i = 0; i < op.decl.response_types.size(); ++i) {
      const auto& [s, t] = op.decl.response_types[i];
      out += (i ? ",\"" : "\"") + json::escape(s) + "\":\"" + json::escape(t) + "\"";
    }
    out += '}';
  }
  out += '}';
  return out;
}

}  // namespace

// Goes unit by unit: choose the framework, read the declaration, find the method and path keys,
// then merge them into the pending operations. Nodes are pushed at the end in order of first
// appearance. A source without a gate returns an empty result.
ScanResult scan(std::string_view source, std::string_view path, std::string_view language,
                const vesk_code_domain::FileParse& parse, vesk_core::NodeId module, vesk_core::RepoId repo) {
  ScanResult result;
  const auto gate = file_gate(source, language);
  if (!gate) return result;
  const auto units = find_units(source, gate->family);
  // Java and C# units can take their routes from the parser's handler edges, so the two indexes
  // are built only for these families and once per file.
  const bool by_handler = gate->family == Family::Java || gate->family == Family::CSharp;
  anchor::SpanIndex owners;
  std::optional<HandlerRoutes> handler_routes;
  if (by_handler) {
    owners = anchor::build_owner_index(parse.nodes, parse.nav);
    handler_routes.emplace(parse);
  }
  // The prefix carries over from one unit to the next until another Controller annotation replaces
  // it, so units must be visited in the order found.
  std::string prefix;
  std::vector<Pending> ops;
  std::map<std::pair<std::string, std::string>, std::size_t> op_at;  // (method, path) -> index in ops
  for (const auto& u : units) {
    // Runs before the framework test, so a controller unit that is itself skipped still sets the
    // prefix. A Controller without a string argument resets it to empty.
    for (const auto& a : u.annots)
      if (a.name == "Controller") {
        prefix = std::string(ts_routes::extract_decorator_string(a.text).value_or(""));
        break;
      }
    const auto framework = choose_framework(u, *gate);
    if (!framework) continue;
    Decl decl;
    read_unit(u, gate->family, *framework, decl);
    // Hidden units leave before the tally is looked up, so they count neither as operations nor as
    // unkeyed.
    if (decl.hidden) continue;
    FrameworkTally* tally = nullptr;
    for (auto& t : result.tallies)
      if (t.framework == *framework) tally = &t;
    // The pointer is looked up afresh for each unit, because adding a tally can move the vector's
    // elements.
    if (!tally) tally = &result.tallies.emplace_back(FrameworkTally{std::string(*framework)});
    // Keys come from one source only: routes written in the unit itself take precedence, then the
    // method decorators for TypeScript, then the routes of the enclosing handler for Java and C#.
    std::vector<Key> keys;
    if (u.routes) {
      keys = *u.routes;
    } else if (gate->family == Family::TypeScript) {
      // One unit may repeat a decorator with the same path; the set keeps such a key from being
      // added twice.
      std::set<std::pair<std::string_view, std::string>> unit_keys;
      for (const auto& a : u.annots)
        for (const auto& [dec, method] : kNestMethods) {
          if (a.name != dec) continue;
          std::string p = ts_routes::combine_nest_paths(prefix, ts_routes::extract_decorator_string(a.text).value_or(""));
          if (unit_keys.emplace(method, p).second) keys.push_back(Key{std::string(method), p, p, u.line});
        }
    } else if (by_handler) {
      // The unit's line is mapped to the node that owns it, and that node's routes become the
      // keys. With no owner, or an owner without usable routes, the unit ends up unkeyed.
      if (auto handler = anchor::owner_of_line(owners, u.line))
        for (auto& [method, p] : handled_routes(parse, *handler_routes, *handler))
          keys.push_back(Key{method, p, p, u.line});
    }
    if (keys.empty()) {
      ++tally->unkeyed;
      continue;
    }
    for (auto& key : keys) {
      const auto at = op_at.find(std::pair{key.method, key.path});
      if (at != op_at.end()) {
        // For a method and path already seen, the first declaration wins: its summary and
        // operation id are only filled in where missing, and its framework and line stay.
        Pending* found = &ops[at->second];
        if (!found->decl.summary) found->decl.summary = decl.summary;
        if (!found->decl.operation_id) found->decl.operation_id = decl.operation_id;
        for (const auto& s : decl.responses) {
          std::optional<std::string> type;
          // The loop does not stop at a match, so the last type listed for a status is the one
          // passed on; a status without a type passes an empty optional.
          for (const auto& [rs, rt] : decl.response_types)
            if (rs == s) type = rt;
          found->decl.response(s, type);
        }
        continue;
      }
      // The index entry has to be made before the push, which moves the strings out of key. The
      // declaration is copied instead of moved because the unit's remaining keys still need it.
      op_at.emplace(std::pair{key.method, key.path}, ops.size());
      ops.push_back(Pending{std::move(key.method), std::move(key.path), std::move(key.raw_path), decl,
                            std::string(*framework), key.line});
      // Counts only new operations. A merged one stays with the framework that declared it first,
      // so the tallies add up to the number of nodes pushed.
      ++tally->ops;
    }
  }
  const std::string module_name = vesk_code_domain::dir_stem_qname(path);
  for (const auto& op : ops) {
    const std::string qname = fmt::format("contract::{}::{}:{}", module_name, op.method, op.path);
    contracts::push_op(result.nodes, qname, fmt::format("{} {}", op.method, op.path), op.decl.operation_id, path,
                       op.line, op_cell(op), module, repo);
  }
  return result;
}

// Runs the scan, writes one diagnostic line per framework met and hands on only the nodes. The
// tallies are not returned, so the diagnostics are the only place where unkeyed units show up.
contracts::ContractNodes extract_annotated_ops(std::string_view source, std::string_view path,
                                               std::string_view language, const vesk_code_domain::FileParse& parse,
                                               vesk_core::NodeId module, vesk_core::RepoId repo) {
  auto result = scan(source, path, language, parse, module, repo);
  for (const auto& t : result.tallies)
    vesk_core::diag::diag_line(
        fmt::format("[openapi-annot] framework={} ops={} unkeyed={} in {}", t.framework, t.ops, t.unkeyed, path));
  return std::move(result.nodes);
}

}  // namespace vesk_code_extractors::openapi_annot
