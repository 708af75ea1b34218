/*
 * Compares the operations that contracts declare with the routes that the graph holds, and reports
 * each as implemented, declared but missing, or undeclared. spec_status makes one pass over the
 * nodes to collect operations and routes, one over the edges to pair them and find handlers, then
 * places each route in a service and builds the rows. The passes share vectors addressed by index,
 * so operations and routes must keep their positions once the edge pass has begun. A route without
 * a pairing counts as undeclared only when its service has another route that is paired.
 */
#include "vesk/engine/docs/spec_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/nav.h"

namespace vesk_engine::spec_status {

namespace {

namespace jd = vesk_core::json_dom;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;

// The source views a string literal, not the parsed JSON, so it stays valid after declared_op
// returns.
struct DeclaredOp {
  std::string feature;
  std::string method;
  std::string path;
  std::string_view source;
  NodeId node;
};

struct ServerRoute {
  std::string method;
  std::string path;
  NodeId node;
  vesk_core::RepoId repo;
};

// One route that an operation is paired with, as an index into the routes vector. The word is set
// only when the edge's evidence names a known rule.
struct Pairing {
  std::size_t route;
  std::optional<std::string_view> word;
  vesk_core::Confidence confidence;
};

// Parallel to the routes vector: entry i describes route i.
struct LocatedRoute {
  answers::Located route;
  std::optional<answers::Located> handler;
  std::optional<std::string> service;
};

// The first member of that name wins when a key is repeated. The pointer goes into obj and is good
// only as long as obj lives.
const jd::Value* member(const jd::Value& obj, std::string_view key) {
  if (obj.kind != jd::Value::Kind::Object) return nullptr;
  for (const auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

const std::string* string_member(const jd::Value& obj, std::string_view key) {
  const jd::Value* v = member(obj, key);
  return v && v->kind == jd::Value::Kind::String ? &v->text : nullptr;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The file name without its last extension: "specs/login.v2.yaml" gives "login.v2". A leading dot
// doesn't start an extension, so ".env" stays whole, and a path ending in '/' has no name and is
// unplaced.
std::string feature_from_file(const std::optional<std::string>& file) {
  if (!file) return "(unplaced)";
  std::string_view f = *file;
  const std::size_t slash = f.rfind('/');
  std::string_view name = slash == std::string_view::npos ? f : f.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "(unplaced)";
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return vesk_code_domain::path_text::lossy_utf8(name);
}

// Reads an operation from the node's first JSON origin cell; later origin cells are not tried. A
// missing field, or a source or method outside the accepted ones, gives none. The feature may come
// back empty, and spec_status then takes it from the file name.
std::optional<DeclaredOp> declared_op(const vesk_core::Node& node) {
  const vesk_core::Cell* origin = nullptr;
  for (const auto& c : node.cells)
    if (c.kind == ct::ORIGIN && c.payload.kind == vesk_core::PayloadKind::Json) {
      origin = &c;
      break;
    }
  // A cheap text test that spares sections without the quoted word a JSON parse. The word may
  // stand in another field, so the provenance is still checked after parsing.
  if (!origin || origin->payload.data.find("\"contract\"") == std::string::npos) return std::nullopt;
  auto v = jd::parse(origin->payload.data);
  if (!v) return std::nullopt;
  const std::string* prov = string_member(*v, "provenance");
  if (!prov || *prov != "contract") return std::nullopt;
  const std::string* source = string_member(*v, "source");
  if (!source || (*source != "openapi" && *source != "feature_yaml")) return std::nullopt;
  const std::string* method = string_member(*v, "method");
  if (!method) return std::nullopt;
  std::string upper = ascii_upper(*method);
  static constexpr std::string_view kMethods[] = {"GET",   "PUT",    "POST",   "HEAD",
                                                  "PATCH", "TRACE", "DELETE", "OPTIONS"};
  if (std::find(std::begin(kMethods), std::end(kMethods), upper) == std::end(kMethods)) return std::nullopt;
  const std::string* path = string_member(*v, "path");
  if (!path) return std::nullopt;
  DeclaredOp op;
  op.method = std::move(upper);
  op.path = *path;
  op.source = *source == "openapi" ? std::string_view("openapi") : std::string_view("feature_yaml");
  op.node = node.id;
  if (const std::string* f = string_member(*v, "feature"); f && !f->empty()) op.feature = *f;
  return op;
}

// The node's distinct methods, upper-cased and joined in cell order: cells with "get", "POST" and
// "GET" give "GET,POST". Cells that yield no method are passed over, and a node left with none
// gives "ANY".
std::string route_method(const vesk_core::Node& node) {
  std::vector<std::string> methods;
  for (const auto& c : node.cells) {
    if (c.kind != ct::ROUTE_METHOD) continue;
    std::optional<std::string> m;
    if (c.payload.kind == vesk_core::PayloadKind::Json) {
      if (auto v = jd::parse(c.payload.data))
        if (const std::string* s = string_member(*v, "method")) m = *s;
    } else if (c.payload.kind == vesk_core::PayloadKind::Text) {
      m = std::string(vesk_code_domain::unicode_ws::trim(c.payload.data));
    }
    if (!m) continue;
    std::string up = ascii_upper(*m);
    if (up.empty() || std::find(methods.begin(), methods.end(), up) != methods.end()) continue;
    methods.push_back(std::move(up));
  }
  if (methods.empty()) return "ANY";
  std::string joined;
  for (const auto& m : methods) {
    if (!joined.empty()) joined.push_back(',');
    joined += m;
  }
  return joined;
}

std::string_view confidence_word(vesk_core::Confidence c) {
  switch (c) {
    case vesk_core::Confidence::Strong: return "strong";
    case vesk_core::Confidence::Medium: return "medium";
    default: return "weak";
  }
}

// Places rows within a feature: implemented, then declared_missing, then the rest.
int status_rank(std::string_view s) { return s == "implemented" ? 0 : s == "declared_missing" ? 1 : 2; }

}  // namespace

std::string SpecStatus::summary() const {
  std::uint64_t declared = 0, implemented = 0, missing = 0, undeclared = 0;
  for (const auto& [_, t] : by_feature) {
    declared += t.declared;
    implemented += t.implemented;
    missing += t.declared_missing;
  }
  // Undeclared routes belong to no feature, so they are counted from the rows instead of the
  // tallies.
  for (const auto& r : rows) undeclared += r.status == "undeclared";
  return fmt::format("features={} declared={} implemented={} declared_missing={} undeclared={} ungoverned={}",
                     by_feature.size(), declared, implemented, missing, undeclared, ungoverned_routes);
}

std::string SpecStatus::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object().key("rows").begin_array();
  for (const auto& r : rows) {
    // Absent values are written as null, so each row carries the same ten keys.
    w.begin_object().field_or_null("feature", r.feature).field_or_null("source", r.source);
    w.field("method", std::string_view(r.method)).field("path", std::string_view(r.path));
    w.field("status", std::string_view(r.status));
    w.field_or_null("confidence", r.confidence).field_or_null("pairing", r.pairing);
    w.field_or_null("route", r.route).field_or_null("handler", r.handler).field_or_null("decl", r.decl);
    w.end_object();
  }
  w.end_array().key("by_feature").begin_object();
  for (const auto& [name, t] : by_feature) {
    w.key(name).begin_object();
    w.field("declared", t.declared).field("implemented", t.implemented).field("declared_missing", t.declared_missing);
    w.end_object();
  }
  w.end_object().list("governed_services", governed_services);
  w.field("ungoverned_routes", ungoverned_routes).end_object();
  return w.take();
}

// The feature filter narrows the rows and tallies of declared operations and drops undeclared
// rows. It is applied after pairing, so it doesn't change which services are governed or the count
// of ungoverned routes.
SpecStatus spec_status(const vesk_graph::types::MergedGraph& graph, const services::LabelMap& labels,
                       std::optional<std::string_view> feature) {
  answers::Locator locator(graph);
  const services::ServiceKeying keying = services::default_keying(graph);

  std::vector<DeclaredOp> ops;
  std::vector<ServerRoute> routes;
  // A node id present in several repositories is taken once, from the first one that yields an
  // operation or route. A section that gives no operation isn't marked, so a later copy can still
  // supply one.
  std::unordered_set<NodeId> taken;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() || taken.contains(node.id)) continue;
      if (kind->second == vesk_core::node_kind::DOC_SECTION) {
        auto op = declared_op(node);
        if (!op) continue;
        if (op->feature.empty()) op->feature = feature_from_file(locator.file_of(node.id));
        taken.insert(node.id);
        ops.push_back(std::move(*op));
      } else if (kind->second == vesk_core::node_kind::ROUTE) {
        if (vesk_graph::nav::is_nav_route(node.cells)) continue;
        auto q = repo.nav.qnames.find(node.id);
        if (q == repo.nav.qnames.end()) continue;
        taken.insert(node.id);
        const std::string_view head = vesk_code_domain::endpoint::split_owner(q->second).base;
        // Two name forms are taken apart: "route:/users" gives the path "/users" with methods from
        // the cells, and "get /users" gives "GET" and "/users". A name of neither form stays whole
        // as the path, with the method "ANY".
        ServerRoute r{.method = "ANY", .path = std::string(head), .node = node.id, .repo = repo.repo};
        if (head.starts_with("route:")) {
          r.path = std::string(head.substr(6));
          r.method = route_method(node);
        } else if (const std::size_t sp = head.find(' ');
                   sp != std::string_view::npos && head.substr(sp + 1).starts_with('/')) {
          r.method = ascii_upper(head.substr(0, sp));
          r.path = std::string(head.substr(sp + 1));
        }
        routes.push_back(std::move(r));
      }
    }
  }

  // Edges name nodes by id while the vectors go by position; these maps lead from one to the
  // other.
  std::unordered_map<NodeId, std::size_t> op_index;
  for (std::size_t i = 0; i < ops.size(); ++i) op_index.emplace(ops[i].node, i);
  std::unordered_map<NodeId, std::size_t> route_index;
  for (std::size_t i = 0; i < routes.size(); ++i) route_index.emplace(routes[i].node, i);
  std::vector<std::vector<Pairing>> pairings(ops.size());
  std::unordered_map<std::size_t, NodeId> handlers;
  for (const auto& e : graph.all_edges()) {
    if (e.category == vesk_core::edge_category::DOCUMENTS) {
      auto o = op_index.find(e.from);
      auto r = route_index.find(e.to);
      if (o == op_index.end() || r == route_index.end()) continue;
      auto& list = pairings[o->second];
      // The first edge between an operation and a route supplies the confidence and word; repeats
      // would otherwise give duplicate rows.
      if (std::any_of(list.begin(), list.end(), [&](const Pairing& p) { return p.route == r->second; })) continue;
      std::optional<std::string_view> word;
      // An edge with other evidence, or none, still pairs the two; it only leaves the word unset.
      if (auto ev = vesk_code_domain::evidence::Evidence::read(e.cells);
          ev && ev->emitter == "pass:contract_link" && ev->rule) {
        if (*ev->rule == "exact") word = "exact";
        if (*ev->rule == "prefix") word = "prefix";
      }
      list.push_back(Pairing{r->second, word, e.confidence});
    } else if (e.category == vesk_core::edge_category::HANDLED_BY) {
      // The first handler edge of a route wins.
      if (auto r = route_index.find(e.from); r != route_index.end()) handlers.try_emplace(r->second, e.to);
    }
  }

  std::vector<LocatedRoute> located;
  located.reserve(routes.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    LocatedRoute lr{locator.locate(routes[i].node), std::nullopt, std::nullopt};
    if (auto h = handlers.find(i); h != handlers.end()) lr.handler = locator.locate(h->second);
    // The handler's file comes before the route's own in deciding the service, as the two may lie
    // in different places.
    std::optional<std::string> file = lr.handler && lr.handler->file ? lr.handler->file : lr.route.file;
    // Without a file, a service is looked up only under per-repository keying, with an empty path.
    // Under another keying the route has no service and can't make one governed.
    if (file || std::holds_alternative<services::keying::PerRepo>(keying))
      lr.service = services::service_of(file.value_or(""), routes[i].repo, keying, labels);
    located.push_back(std::move(lr));
  }

  SpecStatus out;
  std::vector<bool> implemented(routes.size(), false);
  std::set<std::string> governed;
  // This runs over the pairings of every operation, before the filter, and must be complete before
  // the undeclared routes are sorted out below.
  for (const auto& list : pairings)
    for (const auto& p : list) {
      implemented[p.route] = true;
      if (located[p.route].service) governed.insert(*located[p.route].service);
    }

  for (std::size_t i = 0; i < ops.size(); ++i) {
    const DeclaredOp& op = ops[i];
    if (feature && op.feature != *feature) continue;
    FeatureTally& tally = out.by_feature[op.feature];
    ++tally.declared;
    const answers::Located decl = locator.locate(op.node);
    SpecStatusRow base{op.feature, std::string(op.source), op.method, op.path, "", {}, {}, {}, {}, decl};
    if (!pairings[i].empty()) {
      ++tally.implemented;
      // An operation paired with two routes gives two rows but adds one to declared and one to
      // implemented, so the tallies count operations, not rows.
      for (const auto& p : pairings[i]) {
        SpecStatusRow row = base;
        row.status = "implemented";
        row.confidence = std::string(confidence_word(p.confidence));
        if (p.word) row.pairing = std::string(*p.word);
        row.route = located[p.route].route;
        row.handler = located[p.route].handler;
        out.rows.push_back(std::move(row));
      }
    } else {
      ++tally.declared_missing;
      base.status = "declared_missing";
      out.rows.push_back(std::move(base));
    }
  }

  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (implemented[i]) continue;
    const auto& svc = located[i].service;
    if (svc && governed.contains(*svc)) {
      // Under a filter such a route gives no row, and it isn't counted as ungoverned either.
      if (!feature) {
        SpecStatusRow row{std::nullopt, std::nullopt, routes[i].method, routes[i].path, "undeclared", {}, {},
                          located[i].route, located[i].handler, std::nullopt};
        out.rows.push_back(std::move(row));
      }
    } else {
      // Covers both a route without a service and one whose service has no paired route.
      ++out.ungoverned_routes;
    }
  }

  std::stable_sort(out.rows.begin(), out.rows.end(), [](const SpecStatusRow& a, const SpecStatusRow& b) {
    if (a.feature.has_value() != b.feature.has_value()) return a.feature.has_value();
    // Both features are present here or both absent, and two absent ones compare equal, so the
    // dereference is reached only with values.
    if (a.feature != b.feature) return *a.feature < *b.feature;
    if (status_rank(a.status) != status_rank(b.status)) return status_rank(a.status) < status_rank(b.status);
    if (a.path != b.path) return a.path < b.path;
    if (a.method != b.method) return a.method < b.method;
    // The ids settle what is still tied, such as one operation's rows for routes of its own path;
    // a missing id counts as 0.
    const std::uint64_t ar = a.route ? a.route->id.value : 0, br = b.route ? b.route->id.value : 0;
    if (ar != br) return ar < br;
    const std::uint64_t ad = a.decl ? a.decl->id.value : 0, bd = b.decl ? b.decl->id.value : 0;
    return ad < bd;
  });
  out.governed_services.assign(governed.begin(), governed.end());
  vesk_core::diag::diag_line(fmt::format("[sdd] spec_status {}", out.summary()));
  return out;
}

}  // namespace vesk_engine::spec_status
