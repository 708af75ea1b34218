#include "assembly/receiver_packages.h"

#include "assembly/drop_nodes.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "passes/external_hosts.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/js_client_packages.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::assembly::receiver_packages {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

using TextSet = std::unordered_set<std::string, vesk_code_domain::TextHash, std::equal_to<>>;

// The package a node's hit is marked with, and where its mark begins in the
// payload (the mark is the payload's last member).
struct Mark {
  std::size_t cell = 0;
  std::size_t at = 0;
  std::string package;
  bool own = false;  // the import names a module of the repository that sends no request
  // A call with a path (RECEIVER_MODULE_KEY): it goes only when the import
  // names a router module of the repository.
  bool module = false;
  // A call on a member of an imported name or of a global (RECEIVER_AGENT_KEY,
  // after AGENT_MEMBER_KEY): it stays only when the module the import names
  // keeps a test agent under the member (a global: when some module makes it).
  std::optional<std::string> agent_member;
  // With `module`: the name that module exports the receiver under
  // (RECEIVER_EXPORT_KEY, after the module's text).
  std::optional<std::string> export_name;
};

// A test agent's mark: the two members that end the payload.
std::optional<Mark> agent_mark_of(std::size_t cell, const std::string& data) {
  namespace ep = vesk_code_domain::endpoint;
  static const std::string needle = fmt::format(",\"{}\":", ep::AGENT_MEMBER_KEY);
  const std::size_t at = data.rfind(needle);
  if (at == std::string::npos) return std::nullopt;
  const auto fields = passes::Fields::read(data);
  if (!fields || fields->pairs.size() < 2 || fields->pairs.back().key != ep::RECEIVER_AGENT_KEY ||
      fields->pairs[fields->pairs.size() - 2].key != ep::AGENT_MEMBER_KEY)
    return std::nullopt;
  auto member = fields->str(ep::AGENT_MEMBER_KEY);
  auto of = fields->str(ep::RECEIVER_AGENT_KEY);
  if (!member || !of) return std::nullopt;
  Mark mark{cell, at, std::move(*of)};
  mark.agent_member = std::move(*member);
  return mark;
}

std::optional<Mark> mark_of(const vesk_core::Node& node) {
  namespace ep = vesk_code_domain::endpoint;
  for (std::size_t i = 0; i < node.cells.size(); ++i) {
    const vesk_core::Cell& c = node.cells[i];
    if (c.kind != vesk_core::cell_type::ENDPOINT_HIT || c.payload.kind != vesk_core::PayloadKind::Json) continue;
    const std::string& data = c.payload.data;
    if (auto agent = agent_mark_of(i, data)) return agent;
    static const std::string package_needle = fmt::format(",\"{}\":", ep::RECEIVER_PACKAGE_KEY);
    static const std::string module_needle = fmt::format(",\"{}\":", ep::RECEIVER_MODULE_KEY);
    const bool module = data.rfind(package_needle) == std::string::npos;
    const std::size_t at = data.rfind(module ? module_needle : package_needle);
    if (at == std::string::npos) return std::nullopt;
    const std::string_view key = module ? ep::RECEIVER_MODULE_KEY : ep::RECEIVER_PACKAGE_KEY;
    const auto fields = passes::Fields::read(data);
    if (!fields || fields->pairs.empty()) return std::nullopt;
    // A module's mark may name what the module exports the receiver under.
    const bool exported = module && fields->pairs.size() >= 2 && fields->pairs.back().key == ep::RECEIVER_EXPORT_KEY &&
                          fields->pairs[fields->pairs.size() - 2].key == key;
    if (!exported && fields->pairs.back().key != key) return std::nullopt;
    auto package = fields->str(key);
    if (!package) return std::nullopt;
    Mark mark{i, at, std::move(*package), false, module};
    if (exported) mark.export_name = fields->str(ep::RECEIVER_EXPORT_KEY);
    return mark;
  }
  return std::nullopt;
}

bool has_endpoint(const FileParse& p) {
  for (const auto& [id, kind] : p.nav.kinds)
    if (kind == nk::ENDPOINT) return true;
  return false;
}

std::string module_qname(const FileParse& p) {
  for (const vesk_core::Node& n : p.nodes) {
    const auto k = p.nav.kinds.find(n.id);
    if (k == p.nav.kinds.end() || k->second != nk::MODULE) continue;
    if (auto q = p.nav.qnames.find(n.id); q != p.nav.qnames.end()) return q->second;
  }
  return {};
}

// Wrappers of wrappers are followed this many modules deep: a request sent
// further down is not looked for.
constexpr int MAX_WRAPPER_DEPTH = 8;

class Judge {
 public:
  Judge(std::span<FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases)
      : parses_(parses), aliases_(aliases) {}

  enum class Receiver : std::uint8_t { Outside, OwnSending, OwnQuiet };

  // What the import text, written in the module `importer`, binds: an
  // outside package (a text read as a package's name that names no module
  // of the repository), one of the repository's own modules that sends
  // requests (or that the repository does not hold, so nothing is known of
  // it), or an own module that sends none.
  Receiver receiver(std::string_view importer, std::string_view spec, int depth = 0) {
    bool outside = false;
    const FileParse* module = own_module(importer, spec, outside);
    if (outside) return Receiver::Outside;
    if (!module) return Receiver::OwnSending;
    return sends_requests(*module, depth) ? Receiver::OwnSending : Receiver::OwnQuiet;
  }

  // Whether the import text names a module the repository holds that sends
  // requests and serves none: a client of its own (an axios instance, a
  // fetch helper), whose .get('/api/x') a caller sends, never registers.
  bool own_client(std::string_view importer, std::string_view spec) {
    bool outside = false;
    const FileParse* module = own_module(importer, spec, outside);
    return module && sends_requests(*module, 0) && !serves(*module);
  }

  // Whether the import text names a module of the repository that keeps a
  // test agent under `member` (`exports.agent = request(app)`, `g.request =
  // supertest.agent(app)`); for an empty text, whether some module of the
  // repository makes the global `member` one.
  bool keeps_agent(std::string_view importer, std::string_view spec, std::string_view member) {
    namespace nf = vesk_code_domain::nav_fact;
    const auto keeps = [&](const FileParse& p, bool global) {
      if (p.nodes.empty()) return false;
      const auto facts = p.nav.facts.find(p.nodes.front().id);
      if (facts == p.nav.facts.end()) return false;
      return std::any_of(facts->second.begin(), facts->second.end(), [&](const auto& f) {
        const auto* a = std::get_if<nf::AgentMember>(&f);
        return a && a->name == member && (!global || a->global);
      });
    };
    if (spec.empty()) return std::any_of(parses_.begin(), parses_.end(), [&](const FileParse* p) { return keeps(*p, true); });
    bool outside = false;
    const FileParse* module = own_module(importer, spec, outside);
    return module && keeps(*module, false);
  }

  // The base URL the module the import text names gives the HTTP client
  // instance it exports under `name` (`export default axios.create({
  // baseURL: '/api/v1' })`), if it fixes one.
  std::optional<std::string> client_base(std::string_view importer, std::string_view spec, std::string_view name) {
    namespace nf = vesk_code_domain::nav_fact;
    bool outside = false;
    const FileParse* module = own_module(importer, spec, outside);
    if (!module || module->nodes.empty()) return std::nullopt;
    const auto facts = module->nav.facts.find(module->nodes.front().id);
    if (facts == module->nav.facts.end()) return std::nullopt;
    const std::string fact = fmt::format("{}{}", vesk_code_domain::endpoint::CLIENT_BASE_FACT, name);
    for (const auto& f : facts->second)
      if (const auto* v = std::get_if<nf::ValueLiteral>(&f); v && v->name == fact) return v->value;
    return std::nullopt;
  }

  // Whether it names one that makes a server and sends no request: a router
  // of its own, whose .get('/health', h) a caller registers, never sends.
  bool own_router(std::string_view importer, std::string_view spec, int depth = 0) {
    bool outside = false;
    const FileParse* module = own_module(importer, spec, outside);
    return module && serves(*module) && !sends_requests(*module, depth);
  }

 private:
  // The module of the repository the import text, written in the module
  // `importer`, names (a relative path, a path alias, a base-folder path);
  // null for one the repository does not hold, and for an outside package,
  // which sets `outside`.
  const FileParse* own_module(std::string_view importer, std::string_view spec, bool& outside) {
    const std::optional<std::string> resolved = vesk_graph::sources::resolve_ts_source_aliased(importer, spec, aliases_);
    if (resolved) return find_module(*resolved);
    // A base-folder import such as 'services/api': the path of a module below some folder.
    if (const auto base = base_folder_module(spec)) return *base;
    outside = vesk_code_domain::js_clients::package_shaped(spec);
    return nullptr;
  }

  // Whether a module of the repository makes a server: it imports a server
  // package or declares routes.
  static bool serves(const FileParse& p) {
    for (const vesk_code_domain::ImportStmt& s : p.imports) {
      namespace it = vesk_code_domain::import_target;
      const std::string* spec = nullptr;
      if (const auto* m = std::get_if<it::Module>(&s.target)) spec = &m->path;
      else if (const auto* sym = std::get_if<it::Symbol>(&s.target)) spec = &sym->module;
      if (spec && vesk_code_domain::js_clients::is_http_server_package(*spec)) return true;
    }
    return std::any_of(p.nav.kinds.begin(), p.nav.kinds.end(), [](const auto& k) { return k.second == nk::ROUTE; });
  }

  // Whether a module of the repository sends requests: it imports an HTTP
  // client library, or makes a request whose receiver needs no judging
  // (fetch, a path with a "/"), or one on a module that sends requests.
  bool sends_requests(const FileParse& p, int depth) {
    if (auto known = sending_.find(&p); known != sending_.end()) return known->second;
    // A module met again on its own way down sends nothing by that way.
    sending_.emplace(&p, false);
    bool sends = false;
    for (const vesk_code_domain::ImportStmt& s : p.imports) {
      namespace it = vesk_code_domain::import_target;
      const std::string* spec = nullptr;
      if (const auto* m = std::get_if<it::Module>(&s.target)) spec = &m->path;
      else if (const auto* sym = std::get_if<it::Symbol>(&s.target)) spec = &sym->module;
      if (spec && vesk_code_domain::js_clients::is_http_client_package(*spec)) {
        sends = true;
        break;
      }
    }
    if (!sends && has_endpoint(p)) {
      const std::string importer = module_qname(p);
      for (const vesk_core::Node& n : p.nodes) {
        const auto k = p.nav.kinds.find(n.id);
        if (k == p.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
        const auto mark = mark_of(n);
        if (mark && mark->agent_member) continue;  // a test's request, which makes no client of the module
        if (!mark ||
            (depth < MAX_WRAPPER_DEPTH && (mark->module ? !own_router(importer, mark->package, depth + 1)
                                                        : receiver(importer, mark->package, depth + 1) ==
                                                              Receiver::OwnSending))) {
          sends = true;
          break;
        }
      }
    }
    sending_[&p] = sends;
    return sends;
  }

  const FileParse* find_module(const std::string& qname) {
    const auto& by = modules();
    if (auto at = by.find(qname); at != by.end()) return at->second;
    if (auto at = by.find(qname + "::index"); at != by.end()) return at->second;
    return nullptr;
  }

  // The module a base-folder text names (the path of a module, or of a
  // folder's index, below some folder), when the text has a folder in it
  // and some module's path ends so (null when several do); looked for once per text (every file
  // of an app may call through the same one).
  std::optional<const FileParse*> base_folder_module(std::string_view spec) {
    if (spec.find('/') == std::string_view::npos) return std::nullopt;
    if (auto known = paths_.find(spec); known != paths_.end()) return known->second;
    std::optional<const FileParse*> found;
    if (const std::optional<std::string> path = vesk_graph::sources::ts_path_qname(spec)) {
      const auto& tails = module_tails();
      if (auto at = tails.find(*path); at != tails.end()) found = at->second;
      else if (auto idx = tails.find(*path + "::index"); idx != tails.end()) found = idx->second;
    }
    return paths_.emplace(spec, found).first->second;
  }

  // The repository's modules by qualified name. Listed on first use.
  const std::unordered_map<std::string_view, const FileParse*>& modules() {
    if (!modules_) {
      modules_.emplace();
      for (const FileParse* p : parses_)
        for (const auto& [id, kind] : p->nav.kinds)
          if (kind == nk::MODULE)
            if (auto q = p->nav.qnames.find(id); q != p->nav.qnames.end()) modules_->try_emplace(q->second, p);
    }
    return *modules_;
  }

  // The repository's module names, each with its tails after a "::" (the
  // module src::services::api gives services::api and api as well): the
  // paths that name a module below some folder. A tail two modules share
  // names neither (null: the module is not known, so its calls are kept).
  const std::unordered_map<std::string_view, const FileParse*>& module_tails() {
    if (!tails_) {
      tails_.emplace();
      auto add = [&](std::string_view tail, const FileParse* p) {
        auto [at, fresh] = tails_->try_emplace(tail, p);
        if (!fresh && at->second != p) at->second = nullptr;
      };
      for (const auto& [m, p] : modules()) {
        add(m, p);
        for (std::size_t at = m.find("::", 1); at != std::string_view::npos; at = m.find("::", at + 1))
          add(m.substr(at + 2), p);
      }
    }
    return *tails_;
  }

  std::span<FileParse* const> parses_;
  const vesk_graph::sources::TsAliasSet& aliases_;
  std::optional<std::unordered_map<std::string_view, const FileParse*>> modules_;  // views into the parses
  std::optional<std::unordered_map<std::string_view, const FileParse*>> tails_;
  std::unordered_map<std::string, std::optional<const FileParse*>, vesk_code_domain::TextHash, std::equal_to<>> paths_;
  std::unordered_map<const FileParse*, bool> sending_;
};

// The payload as it reads without its mark: its members up to the mark, closed.
void unmark(vesk_core::Node& node, const Mark& mark) {
  std::string& data = node.cells[mark.cell].payload.data;
  data.resize(mark.at);
  data.push_back('}');
}

// Drops the marked nodes (ascending) with the CALLS edge each was emitted
// with: the k-th node of an id goes with the k-th CALLS edge to it. The calls
// of an id whose nodes and edges do not pair up so stay, unmarked. Each
// node and edge is looked at once, however many calls a file marks.
void drop_calls(FileParse& p, const std::vector<std::pair<std::size_t, Mark>>& marked, Settled& s) {
  struct Sites {
    std::vector<std::size_t> nodes, edges;  // ascending
  };
  std::unordered_map<NodeId, Sites> by_id;
  for (const auto& [i, mark] : marked) by_id.try_emplace(p.nodes[i].id);
  for (std::size_t j = 0; j < p.nodes.size(); ++j)
    if (auto it = by_id.find(p.nodes[j].id); it != by_id.end()) it->second.nodes.push_back(j);
  for (std::size_t j = 0; j < p.edges.size(); ++j)
    if (p.edges[j].category == ec::CALLS)
      if (auto it = by_id.find(p.edges[j].to); it != by_id.end()) it->second.edges.push_back(j);

  std::vector<bool> node_gone(p.nodes.size(), false);
  std::vector<bool> edge_gone(p.edges.size(), false);
  for (const auto& [i, mark] : marked) {
    const Sites& at = by_id.at(p.nodes[i].id);
    if (at.nodes.size() != at.edges.size()) {
      unmark(p.nodes[i], mark);
      if (mark.agent_member) ++s.agents_kept;
      else if (!mark.module) ++s.kept;
      continue;
    }
    const auto ordinal = std::lower_bound(at.nodes.begin(), at.nodes.end(), i) - at.nodes.begin();
    node_gone[i] = true;
    edge_gone[at.edges[static_cast<std::size_t>(ordinal)]] = true;
    if (mark.agent_member) ++s.agents_dropped;
    else if (mark.module) ++s.routers[mark.package];
    else ++(mark.own ? s.quiet : s.dropped)[mark.package];
  }
  // An id whose every node went takes its navigation record along.
  for (const auto& [id, at] : by_id) {
    if (!std::all_of(at.nodes.begin(), at.nodes.end(), [&](std::size_t j) { return node_gone[j]; })) continue;
    p.nav.names.erase(id);
    p.nav.qnames.erase(id);
    p.nav.kinds.erase(id);
  }
  std::size_t n = 0;
  std::erase_if(p.nodes, [&](const vesk_core::Node&) { return node_gone[n++]; });
  n = 0;
  std::erase_if(p.edges, [&](const vesk_core::Edge&) { return edge_gone[n++]; });
}

}  // namespace

// The routes of a file whose every router is a name the file imports from
// the repository's own client module (api.get('/api/x') over
// '@/services/api', an axios instance): such a call sends a request, and
// registers no route at the caller's line.
std::unordered_set<NodeId> routes_on_own_clients(const FileParse& p, Judge& judge) {
  namespace nf = vesk_code_domain::nav_fact;
  std::unordered_set<NodeId> out;
  std::optional<vesk_code_domain::js_clients::ImportedNames> imported;
  std::optional<std::string> importer;
  for (const auto& [id, facts] : p.nav.facts) {
    const auto k = p.nav.kinds.find(id);
    if (k == p.nav.kinds.end() || k->second != nk::ROUTE) continue;
    bool any = false, all = true;
    for (const auto& f : facts) {
      const auto* r = std::get_if<nf::RouterRoute>(&f);
      if (!r) continue;
      any = true;
      if (!imported) imported.emplace(p.imports);
      if (!importer) importer = module_qname(p);
      const auto spec = imported->spec_of(r->router);
      all = all && spec && judge.own_client(*importer, *spec);
      if (!all) break;
    }
    if (any && all) out.insert(id);
  }
  return out;
}

Settled settle(std::span<FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases) {
  Settled s;
  Judge judge(parses, aliases);
  // Every mark is judged before any is taken away: whether a module sends
  // requests may hang on the marks of its own calls.
  struct Judged {
    FileParse* parse;
    std::vector<std::pair<std::size_t, Mark>> kept, gone;
  };
  std::vector<Judged> judged;
  std::vector<std::pair<FileParse*, std::unordered_set<NodeId>>> no_routes;
  for (FileParse* p : parses) {
    if (auto gone = routes_on_own_clients(*p, judge); !gone.empty()) no_routes.emplace_back(p, std::move(gone));
    if (!has_endpoint(*p)) continue;
    std::optional<std::string> importer;
    Judged j{p, {}, {}};
    for (std::size_t i = 0; i < p->nodes.size(); ++i) {
      auto mark = mark_of(p->nodes[i]);
      if (!mark) continue;
      if (!importer) importer = module_qname(*p);
      if (mark->agent_member) {
        (judge.keeps_agent(*importer, mark->package, *mark->agent_member) ? j.kept : j.gone)
            .emplace_back(i, std::move(*mark));
        continue;
      }
      if (mark->module) {
        (judge.own_router(*importer, mark->package) ? j.gone : j.kept).emplace_back(i, std::move(*mark));
        continue;
      }
      const auto receiver = judge.receiver(*importer, mark->package);
      mark->own = receiver == Judge::Receiver::OwnQuiet;
      (receiver == Judge::Receiver::OwnSending ? j.kept : j.gone).emplace_back(i, std::move(*mark));
    }
    if (!j.kept.empty() || !j.gone.empty()) judged.push_back(std::move(j));
  }
  for (Judged& j : judged) {
    std::optional<std::string> importer;
    for (const auto& [i, mark] : j.kept) {
      unmark(j.parse->nodes[i], mark);
      // A call on a client instance another module exports keeps its base,
      // for the endpoint fold to put in front of the path.
      if (mark.module && mark.export_name) {
        if (!importer) importer = module_qname(*j.parse);
        if (const auto base = judge.client_base(*importer, mark.package, *mark.export_name)) {
          std::string& data = j.parse->nodes[i].cells[mark.cell].payload.data;
          data.pop_back();
          data += fmt::format(",\"{}\":", vesk_code_domain::endpoint::RECEIVER_BASE_KEY);
          vesk_core::json::quote_into(data, *base);
          data.push_back('}');
        }
      }
      if (mark.agent_member) ++s.agents_kept;
      else if (!mark.module) ++s.kept;
    }
    if (!j.gone.empty()) drop_calls(*j.parse, j.gone, s);
  }
  for (auto& [p, gone] : no_routes) {
    s.no_routes += gone.size();
    drop_nodes(*p, gone);
  }
  return s;
}

namespace {

// The calls of a count map and its entries, "a:1,b:2".
std::pair<std::uint64_t, std::string> listed(const std::map<std::string, std::uint64_t>& counts) {
  std::uint64_t calls = 0;
  std::string out;
  for (const auto& [spec, count] : counts) {
    calls += count;
    if (!out.empty()) out.push_back(',');
    out += fmt::format("{}:{}", spec, count);
  }
  return {calls, std::move(out)};
}

}  // namespace

void Settled::report(std::string_view label) const {
  if (!routers.empty()) {
    const auto [calls, modules] = listed(routers);
    vesk_core::diag::diag_line(fmt::format(
        "[ts-endpoint-gate] calls on the repository's own routers are no requests: {} (modules={}) repo={}", calls,
        modules, label));
  }
  if (agents_kept + agents_dropped != 0)
    vesk_core::diag::diag_line(fmt::format("[ts-endpoint-gate] test agents' requests kept={} dropped={} repo={}",
                                           agents_kept, agents_dropped, label));
  if (no_routes != 0)
    vesk_core::diag::diag_line(
        fmt::format("[ts-routes] calls on the repository's own clients are no routes: {} repo={}", no_routes, label));
  const auto [calls, packages] = listed(dropped);
  const auto [quiet_calls, modules] = listed(quiet);
  if (calls + quiet_calls + kept == 0) return;
  std::string line = fmt::format("[ts-endpoint-gate] dropped calls on outside packages={} (packages={}) ", calls, packages);
  if (quiet_calls > 0)
    line += fmt::format("on own modules sending no request={} (modules={}) ", quiet_calls, modules);
  line += fmt::format("kept on own modules={} repo={}", kept, label);
  vesk_core::diag::diag_line(line);
}

}  // namespace vesk_engine::assembly::receiver_packages
