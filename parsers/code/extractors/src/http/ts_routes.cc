// The TypeScript back-end route extractor: pass order, route table, emission.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ts_routes_internal.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::ts_routes {

namespace ws = vesk_code_domain::unicode_ws;
using vesk_core::Cell;
using vesk_core::CellPayload;

// Runs the route scans over one source, lets them fill a shared table keyed by path and method,
// and then turns the table into nodes, facts and unresolved handler references. Scans add to the
// table through add_method, which merges repeated declarations of a route into one entry. Router
// calls are read first, their mounts are applied next, and the file-based, decorator and object
// scans follow. Lines are counted from 0 throughout and become 1-based in the method payload.
std::uint32_t line_at(std::string_view source, std::size_t offset) { return anchor::line_of(source, offset); }

namespace {

using vesk_code_domain::path_text::ascii_lower;
using vesk_code_domain::path_text::ascii_upper;

// Takes any letter case and gives the upper-case name used in route keys. The three wildcard
// spellings share ANY, and an unknown word gives none.
std::optional<std::string_view> method_name(std::string_view method) {
  const std::string m = ascii_lower(method);
  if (m == "get") return "GET";
  if (m == "post") return "POST";
  if (m == "put") return "PUT";
  if (m == "delete") return "DELETE";
  if (m == "patch") return "PATCH";
  if (m == "options") return "OPTIONS";
  if (m == "head") return "HEAD";
  if (m == "all" || m == "any" || m == "*") return "ANY";
  return std::nullopt;
}

// Backslashes doubled and double quotes escaped. Control characters (only a
// hostile file path can carry one) are written as \u00XX so that the payload
// stays valid JSON.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast to unsigned keeps a byte above 0x7F from looking negative and being taken for a
      // control character; such bytes are copied as they are.
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string route_method_payload(std::string_view method, std::string_view handler, std::string_view file,
                                 std::uint32_t first_line) {
  std::string out = "{\"method\":";
  append_escaped(out, method);
  out += ",\"handler\":";
  append_escaped(out, handler);
  out += ",\"file\":";
  append_escaped(out, file);
  fmt::format_to(std::back_inserter(out), ",\"line\":{},\"col\":0}}", static_cast<std::uint64_t>(first_line) + 1);
  return out;
}

}  // namespace

// Gives the lower-case form that add_method accepts. Surrounding white space is ignored, and "*"
// and "any" become "all", which method_name later turns into ANY.
std::optional<std::string_view> canonical_http_method(std::string_view text) {
  const std::string_view t = ws::trim(text);
  if (t.empty()) return std::nullopt;
  const std::string u = ascii_upper(t);
  if (u == "*" || u == "ALL" || u == "ANY") return "all";
  if (u == "GET") return "get";
  if (u == "POST") return "post";
  if (u == "PUT") return "put";
  if (u == "DELETE") return "delete";
  if (u == "PATCH") return "patch";
  if (u == "HEAD") return "head";
  if (u == "OPTIONS") return "options";
  return std::nullopt;
}

// Returns the key under which the route was stored, or none when nothing was added. Calling it
// again for the same route adds a line and leaves a handler already set unchanged.
std::optional<std::pair<std::string, std::string>> add_method(RouteTable& table, std::string_view path,
                                                              std::string_view method, std::string_view handler,
                                                              std::uint32_t line,
                                                              const std::pair<std::string, std::uint32_t>* param) {
  // A path with a template substitution is not known from the text.
  if (path.find("${") != std::string_view::npos) return std::nullopt;
  auto name = method_name(method);
  if (!name) return std::nullopt;
  std::pair<std::string, std::string> key{vesk_code_domain::endpoint::canonical_http_path(path), std::string(*name)};
  RouteEntry& entry = table[key];
  // The first handler that is not empty wins, so a scan that knows none leaves room for a later
  // one.
  if (entry.handler.empty()) entry.handler = std::string(handler);
  entry.lines.push_back(line);
  // One declaration without a parameter is enough to mark the route as stated, whatever other
  // declarations carry.
  if (!param) entry.stated = true;
  else if (std::find(entry.params.begin(), entry.params.end(), *param) == entry.params.end())
    entry.params.push_back(*param);
  return key;
}

TsRouteExtract extract_ts_backend_routes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                         vesk_core::RepoId repo, std::span<const vesk_code_domain::ImportStmt> imports,
                                         std::string_view module_qname) {
  TsRouteExtract out;
  RouteTable table;
  HandlerRefs refs;
  // One object serves all scans, so its map of comments and literals is built once, at the first
  // question.
  JsCode code(source);
  const vesk_code_domain::js_clients::ImportedNames imported(imports);
  std::vector<vesk_code_domain::nav_fact::PassesRouter> passes;
  scan_router_calls(source, code, table, refs, out.client_calls_skipped, out.no_router_skipped, path, imported,
                    imports, &passes);
  for (auto& p : passes) out.facts.emplace_back(module, std::move(p));
  // Runs while the table and references hold nothing but what the router calls gave. Moving it
  // below the later scans would expose their routes to the mounts as well.
  const FileMounts file_mounts = apply_router_mounts(source, code, table, refs);
  scan_nextjs_api_file(path, source, code, table, refs, imported);
  scan_sveltekit_server_file(path, source, code, table);
  scan_nest_decorators(source, code, table);
  scan_route_objects(source, code, table);
  scan_bun_serve_routes(source, code, table);

  out.nodes.reserve(table.size());
  for (auto& [key, entry] : table) {
    const auto& [route_path, method] = key;
    // Several scans can report the same line. After sorting and removing repeats, each line gives
    // one position cell, and front() is the earliest line for the payload.
    std::sort(entry.lines.begin(), entry.lines.end());
    entry.lines.erase(std::unique(entry.lines.begin(), entry.lines.end()), entry.lines.end());
    const std::string qname = vesk_code_domain::endpoint::route_qname(method, route_path);
    vesk_core::Node node{vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ROUTE, qname), repo,
                         vesk_core::Confidence::Medium, {}};
    node.cells.reserve(entry.lines.size() + 1);
    for (auto line : entry.lines) node.cells.push_back(anchor::position_cell(path, line));
    out.positioned += entry.lines.size();
    node.cells.push_back(Cell{vesk_core::cell_type::ROUTE_METHOD,
                              CellPayload::json(route_method_payload(method, entry.handler, path, entry.lines.front()))});
    if (method == "ANY") ++out.any_routes;
    // Parameter facts are left out as soon as one declaration states the route without a
    // parameter.
    if (!entry.stated)
      for (const auto& [name, arg] : entry.params)
        out.facts.emplace_back(node.id, vesk_code_domain::nav_fact::ParamRoute{name, arg});
    out.nav.record(node.id, qname, qname, vesk_core::node_kind::ROUTE, module);
    for (const auto& [line, at] : entry.path_at) out.declared_at.emplace_back(node.id, at);
    if (!module_qname.empty()) {
      // The views point into strings owned by the table entry, which outlives this set. The set
      // reduces repeated router names to one fact each.
      std::set<std::string_view> routers;
      for (const auto& r : entry.routers) routers.insert(r.second);
      for (std::string_view r : routers)
        out.nav.record_fact(node.id, vesk_code_domain::nav_fact::RouterRoute{std::string(module_qname), std::string(r)});
    }
    out.nodes.push_back(std::move(node));
  }

  // Mounts are worth recording in a file without routes of its own; exported names alone are not.
  if (!module_qname.empty() && (!out.nodes.empty() || !file_mounts.mounts.empty())) {
    for (const auto& m : file_mounts.mounts) out.nav.record_fact(module, m);
    for (const auto& name : file_mounts.exported)
      out.nav.record_fact(module, vesk_code_domain::nav_fact::RouterMount{"module.exports", name, "", ""});
  }
  out.unresolved.reserve(refs.size());
  for (const auto& [key, line] : refs) {
    const auto& [route_path, method, handler] = key;
    // Built from the same parts as the node's id above, so the reference points at the route
    // without a lookup.
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ROUTE,
                                                  vesk_code_domain::endpoint::route_qname(method, route_path));
    vesk_code_domain::CallQualifier qualifier;
    // The split is at the first dot: users.list becomes users and list, and a.b.c becomes a and
    // b.c. A handler without a dot is a bare name.
    if (const auto dot = handler.find('.'); dot != std::string::npos) {
      qualifier = vesk_code_domain::call_qualifier::Attribute{handler.substr(0, dot), handler.substr(dot + 1)};
    } else {
      qualifier = vesk_code_domain::call_qualifier::Bare{handler};
    }
    out.unresolved.push_back(
        vesk_code_domain::UnresolvedRef{id, module, std::move(qualifier), vesk_core::edge_category::HANDLED_BY, line});
  }
  return out;
}

}  // namespace vesk_code_extractors::ts_routes
