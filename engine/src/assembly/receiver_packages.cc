#include "assembly/receiver_packages.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "passes/external_hosts.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/core/diag.h"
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
};

std::optional<Mark> mark_of(const vesk_core::Node& node) {
  for (std::size_t i = 0; i < node.cells.size(); ++i) {
    const vesk_core::Cell& c = node.cells[i];
    if (c.kind != vesk_core::cell_type::ENDPOINT_HIT || c.payload.kind != vesk_core::PayloadKind::Json) continue;
    const std::string& data = c.payload.data;
    static const std::string needle = fmt::format(",\"{}\":", vesk_code_domain::endpoint::RECEIVER_PACKAGE_KEY);
    const std::size_t at = data.rfind(needle);
    if (at == std::string::npos) return std::nullopt;
    const auto fields = passes::Fields::read(data);
    if (!fields || fields->pairs.empty() ||
        fields->pairs.back().key != vesk_code_domain::endpoint::RECEIVER_PACKAGE_KEY)
      return std::nullopt;
    auto package = fields->str(vesk_code_domain::endpoint::RECEIVER_PACKAGE_KEY);
    if (!package) return std::nullopt;
    return Mark{i, at, std::move(*package)};
  }
  return std::nullopt;
}

bool has_endpoint(const FileParse& p) {
  for (const auto& [id, kind] : p.nav.kinds)
    if (kind == nk::ENDPOINT) return true;
  return false;
}

class Judge {
 public:
  Judge(std::span<FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases)
      : parses_(parses), aliases_(aliases) {}

  // Whether the import text, written in the module `importer`, names a
  // module of the repository: through a path alias or a workspace package,
  // or, with a folder in it, as the path of one of its modules.
  bool local(std::string_view importer, std::string_view spec) {
    if (vesk_graph::sources::resolve_ts_source_aliased(importer, spec, aliases_)) return true;
    if (spec.find('/') == std::string_view::npos) return false;
    // A base-folder import such as 'services/api': the path of a module
    // below some folder, looked for once per text (every file of an app
    // may call through the same one).
    if (auto known = paths_.find(spec); known != paths_.end()) return known->second;
    return paths_.emplace(spec, names_a_module(spec)).first->second;
  }

 private:
  // Whether the text is the path of a module (or of a folder's index) below some folder.
  bool names_a_module(std::string_view spec) {
    const std::optional<std::string> path = vesk_graph::sources::ts_path_qname(spec);
    if (!path) return false;
    const auto& tails = module_tails();
    return tails.contains(*path) || tails.contains(*path + "::index");
  }

  // The repository's module names, each with its tails after a "::" (the
  // module src::services::api gives services::api and api as well): the
  // paths that name a module below some folder. Listed on first use.
  const std::unordered_set<std::string_view>& module_tails() {
    if (!tails_) {
      tails_.emplace();
      for (const FileParse* p : parses_)
        for (const auto& [id, kind] : p->nav.kinds)
          if (kind == nk::MODULE)
            if (auto q = p->nav.qnames.find(id); q != p->nav.qnames.end()) modules_.insert(q->second);
      for (const std::string_view m : modules_) {
        tails_->insert(m);
        for (std::size_t at = m.find("::", 1); at != std::string_view::npos; at = m.find("::", at + 1))
          tails_->insert(m.substr(at + 2));
      }
    }
    return *tails_;
  }

  std::span<FileParse* const> parses_;
  const vesk_graph::sources::TsAliasSet& aliases_;
  TextSet modules_;  // the tails' texts
  std::optional<std::unordered_set<std::string_view>> tails_;
  std::unordered_map<std::string, bool, vesk_code_domain::TextHash, std::equal_to<>> paths_;
};

std::string module_qname(const FileParse& p) {
  for (const vesk_core::Node& n : p.nodes) {
    const auto k = p.nav.kinds.find(n.id);
    if (k == p.nav.kinds.end() || k->second != nk::MODULE) continue;
    if (auto q = p.nav.qnames.find(n.id); q != p.nav.qnames.end()) return q->second;
  }
  return {};
}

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
      ++s.kept;
      continue;
    }
    const auto ordinal = std::lower_bound(at.nodes.begin(), at.nodes.end(), i) - at.nodes.begin();
    node_gone[i] = true;
    edge_gone[at.edges[static_cast<std::size_t>(ordinal)]] = true;
    ++s.dropped[mark.package];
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

Settled settle(std::span<FileParse* const> parses, const vesk_graph::sources::TsAliasSet& aliases) {
  Settled s;
  Judge judge(parses, aliases);
  for (FileParse* p : parses) {
    if (!has_endpoint(*p)) continue;
    std::optional<std::string> importer;
    std::vector<std::pair<std::size_t, Mark>> outside;
    for (std::size_t i = 0; i < p->nodes.size(); ++i) {
      auto mark = mark_of(p->nodes[i]);
      if (!mark) continue;
      if (!importer) importer = module_qname(*p);
      if (!judge.local(*importer, mark->package)) {
        outside.emplace_back(i, std::move(*mark));
        continue;
      }
      unmark(p->nodes[i], *mark);
      ++s.kept;
    }
    if (!outside.empty()) drop_calls(*p, outside, s);
  }
  return s;
}

void Settled::report(std::string_view label) const {
  std::uint64_t calls = 0;
  std::string packages;
  for (const auto& [package, count] : dropped) {
    calls += count;
    if (!packages.empty()) packages.push_back(',');
    packages += fmt::format("{}:{}", package, count);
  }
  if (calls + kept == 0) return;
  vesk_core::diag::diag_line(fmt::format("[ts-endpoint-gate] dropped calls on outside packages={} (packages={}) "
                                         "kept on own modules={} repo={}",
                                         calls, packages, kept, label));
}

}  // namespace vesk_engine::assembly::receiver_packages
