// The service map: file index, services, links and the "[arch]" lines.
#include "vesk/engine/services/service_map.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "passes/test_requests.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/graph/cross/cross_links.h"

namespace vesk_engine::services {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;
using vesk_core::json::Writer;
using vesk_graph::types::RepoGraph;

// A node with no entry in the kinds table counts as no project, so `file_index` still seeds it.
bool is_project(const RepoGraph& repo, NodeId id) {
  const auto k = repo.nav.kinds.find(id);
  return k != repo.nav.kinds.end() && k->second == nk::PROJECT;
}

// The first cell of one of the types whose payload names a file.
std::optional<std::string> file_of_cells(const std::vector<vesk_core::Cell>& cells,
                                         std::initializer_list<vesk_core::CellTypeId> types) {
  // The order of the cells decides, not the order of `types`. A caller that prefers one type to
  // another has to ask in separate calls.
  for (const vesk_core::Cell& cell : cells) {
    if (std::find(types.begin(), types.end(), cell.kind) == types.end()) continue;
    // A cell of a wanted type whose payload yields no file doesn't end the search; a later cell
    // may still answer.
    if (auto file = json_file(cell.payload)) return file;
  }
  return std::nullopt;
}

// Interns file names so that nodes share one copy per file.
class FileInterner {
 public:
  // Keeps a reference to the caller's vector, which must outlive the interner. An id is a position
  // in that vector, so nothing else may insert or remove entries while ids are in use.
  explicit FileInterner(std::vector<std::string>& files) : files_(files) {}
  std::uint32_t intern(std::string file) {
    if (auto it = ids_.find(file); it != ids_.end()) return it->second;
    // Taken before the push, so it equals the index the new name is about to get: the first file
    // becomes 0, the next new one 1, and a repeat of the first gives 0 again.
    const auto id = static_cast<std::uint32_t>(files_.size());
    files_.push_back(file);
    ids_.emplace(std::move(file), id);
    return id;
  }

 private:
  std::vector<std::string>& files_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// The edge categories along which a node may borrow a file in step 2 of `file_index`. The
// borrowing works from either end of the edge.
bool passes_files(vesk_core::EdgeCategoryId c) {
  return c == ec::DEFINES || c == ec::CONTAINS || c == ec::CALLS || c == ec::HANDLED_BY;
}

// A repository without a label still gets a usable name: id 7 becomes `repo7`.
std::string repo_label(const LabelMap& labels, vesk_core::RepoId repo) {
  if (auto it = labels.find(repo); it != labels.end()) return it->second;
  return fmt::format("repo{}", repo.value);
}

// What one service gathers while the nodes are placed.
struct Acc {
  // The label of the repository whose file first created this service. A later repository that
  // resolves to the same key adds to the counts but leaves this as it is.
  std::string repo;
  std::vector<std::uint32_t> files;  // file indexes, repeats allowed until the end
  std::uint64_t nodes = 0;
  std::uint64_t routes = 0;
  std::uint64_t endpoints = 0;
  std::uint64_t cli_commands = 0;
  std::uint64_t queue_consumers = 0;
  // This and `outbound` are filled in step 6 from the finished links; the counters above them are
  // filled while nodes are placed.
  std::uint64_t inbound = 0;
  std::uint64_t outbound = 0;
};

}  // namespace

void ServiceSummary::write(Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("repo", repo)
      .list("languages", languages)
      .field("files", files)
      .field("nodes", nodes)
      .field("routes", routes)
      .field("endpoints", endpoints)
      .field("cli_commands", cli_commands)
      .field("queue_consumers", queue_consumers)
      .field("inbound", inbound)
      .field("outbound", outbound)
      .end_object();
}

void ServiceLink::write(Writer& w) const {
  w.begin_object()
      .field("from", from)
      .field("to", to)
      .field("mechanism", mechanism)
      .field("channel", channel)
      .field("count", count)
      .field("confidence", vesk_core::confidence_text(confidence))
      .field("example_from_qname", example_from_qname)
      .field("example_to_qname", example_to_qname)
      .end_object();
}

void ServiceMap::write(Writer& w) const {
  w.begin_object().field("keying", keying).key("services").begin_array();
  for (const ServiceSummary& s : services) s.write(w);
  w.end_array().key("links").begin_array();
  for (const ServiceLink& l : links) l.write(w);
  w.end_array().field("self_links", self_links).field("unlocated_nodes", unlocated_nodes).end_object();
}

// Gives nodes a file in two rounds, first from their own cells and then from direct neighbours.
// Nodes that end with `NONE` stay in the map, because the unlocated count is read from it.
FileIndex file_index(const MergedGraph& graph) {
  FileIndex index;
  FileInterner interner(index.files);

  // 1. Own cells: a position first, else a route method or endpoint hit.
  for (const RepoGraph& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      if (is_project(repo, node.id)) continue;
      // Seeding with `NONE` records the node even when no file is found. An id that turns up in
      // several graphs keeps its first real file, but is tried again as long as it has none.
      auto [it, fresh] = index.file_of.try_emplace(node.id, FileIndex::NONE);
      if (!fresh && it->second != FileIndex::NONE) continue;
      // `POSITION` is asked for on its own because `file_of_cells` takes the earliest match. With
      // all three types in one call, an endpoint hit stored ahead of the position would win.
      auto file = file_of_cells(node.cells, {ct::POSITION});
      if (!file) file = file_of_cells(node.cells, {ct::ROUTE_METHOD, ct::ENDPOINT_HIT});
      if (file) it->second = interner.intern(std::move(*file));
    }
  }

  // 2. One round of neighbour files: only files found in step 1 pass on, and
  //    a node keeps the smallest (file, neighbour) pair it was offered.
  if (!index.files.empty()) {
    // Offers are held here and not written to `file_of` during the edge loop. Written at once, a
    // borrowed file could be passed on again, and the result would depend on the order of the
    // edges.
    std::unordered_map<NodeId, std::pair<std::uint32_t, NodeId>> best;
    auto own_file = [&](NodeId id) -> std::uint32_t {
      const auto it = index.file_of.find(id);
      return it == index.file_of.end() ? FileIndex::NONE : it->second;
    };
    // Compares file names and not indexes, since indexes follow the order of discovery. Offers of
    // (b.py, 4), (a.py, 9) and (a.py, 2) leave (a.py, 2), in whatever order they arrive.
    auto offer = [&](NodeId to, std::uint32_t file, NodeId from) {
      auto [it, fresh] = best.try_emplace(to, file, from);
      if (fresh) return;
      const auto& [f, n] = it->second;
      const int c = index.files[file].compare(index.files[f]);
      if (c < 0 || (c == 0 && from < n)) it->second = {file, from};
    };
    for (const vesk_core::Edge& e : graph.all_edges()) {
      if (!passes_files(e.category)) continue;
      const std::uint32_t a = own_file(e.from);
      const std::uint32_t b = own_file(e.to);
      // An edge helps when exactly one of its ends has a file; with both or neither, no offer is
      // made.
      if (a != FileIndex::NONE && b == FileIndex::NONE) offer(e.to, a, e.from);
      if (b != FileIndex::NONE && a == FileIndex::NONE) offer(e.from, b, e.to);
    }
    for (const auto& [id, choice] : best) {
      // An id can be new here: project nodes were skipped in step 1, yet may be offered a file
      // through an edge.
      auto [it, fresh] = index.file_of.try_emplace(id, choice.first);
      if (!fresh && it->second == FileIndex::NONE) it->second = choice.first;
    }
  }

  // 3. What stayed without a file.
  for (const auto& [id, file] : index.file_of) index.unlocated += file == FileIndex::NONE ? 1 : 0;
  // A project node that got no offer isn't in `file_of` at all, so it doesn't add to `unlocated`.
  return index;
}

ServiceMap service_map(const MergedGraph& graph, const LabelMap& labels) {
  return service_map_with(graph, labels, default_keying(graph));
}

// Places nodes in services by file, then builds links from that placement, then degrees from the
// links. The order matters: each stage reads what the one before it completed.
ServiceMap service_map_with(const MergedGraph& graph, const LabelMap& labels, const ServiceKeying& keying) {
  const FileIndex index = file_index(graph);

  // 4. Services. The key of a (repository, file) pair is worked out once.
  std::map<std::string, Acc, std::less<>> accs;
  // The values point at keys inside `accs`. That works because inserting into a `std::map` doesn't
  // move its existing elements; erasing from `accs` before the links are built would leave
  // dangling pointers.
  std::unordered_map<NodeId, const std::string*> service_of_node;
  // Routes the extractors leave without a file (a closure route, a route
  // read from a router's text) count in their repository's service when all
  // of the repository's placed nodes are in one service.
  struct RepoServices {
    // Only collected during the node loop. Whether the repository has a single service isn't known
    // until all its graphs have been read.
    std::vector<NodeId> fileless_routes;
    const std::string* only_service = nullptr;
    Acc* only_acc = nullptr;
    bool one_service = true;
  };
  std::map<std::uint64_t, RepoServices> repo_services;  // by RepoId: a repository may have several graphs
  for (const RepoGraph& repo : graph.repos) {
    const std::string label = repo_label(labels, repo.repo);
    // Caches the service of a file index for this graph. It can't be shared between repositories,
    // because `service_of` also takes the repository id.
    std::unordered_map<std::uint32_t, std::pair<const std::string*, Acc*>> by_file;
    RepoServices& rs = repo_services[repo.repo.value];
    auto& [fileless_routes, only_service, only_acc, one_service] = rs;
    for (const vesk_core::Node& node : repo.nodes) {
      const auto f = index.file_of.find(node.id);
      if (f == index.file_of.end() || f->second == FileIndex::NONE) {
        // A node missing from the index altogether is skipped outright; one that is present with
        // `NONE` may still be a route worth keeping for later.
        if (f != index.file_of.end()) {
          const auto k = repo.nav.kinds.find(node.id);
          if (k != repo.nav.kinds.end() && k->second == nk::ROUTE) fileless_routes.push_back(node.id);
        }
        continue;
      }
      auto& [service, acc] = by_file[f->second];
      // `by_file[...]` creates a pair of null pointers on first sight, so a null `acc` means that
      // this file's service hasn't been worked out yet.
      if (acc == nullptr) {
        // Several files can resolve to one key, so the entry may already exist.
        auto [it, fresh] = accs.try_emplace(service_of(index.files[f->second], repo.repo, keying, labels));
        if (fresh) it->second.repo = label;
        service = &it->first;
        acc = &it->second;
      }
      if (only_service == nullptr) {
        only_service = service;
        only_acc = acc;
      } else if (only_service != service) {
        one_service = false;
      }
      service_of_node.try_emplace(node.id, service);
      // Skips only direct repeats, to keep the list short. Indexes 3, 3, 5, 3 are stored as 3, 5,
      // 3, and step 7 reduces them to 3, 5.
      if (acc->files.empty() || acc->files.back() != f->second) acc->files.push_back(f->second);
      ++acc->nodes;
      const auto k = repo.nav.kinds.find(node.id);
      // A node without a known kind has already been counted in `nodes`, but adds to none of the
      // counters by kind.
      if (k == repo.nav.kinds.end()) continue;
      if (k->second == nk::ROUTE) ++acc->routes;
      if (k->second == nk::ENDPOINT) ++acc->endpoints;
      if (k->second == nk::CLI_COMMAND) ++acc->cli_commands;
      if (k->second == nk::QUEUE_CONSUMER) ++acc->queue_consumers;
    }
  }
  std::uint64_t routes_placed = 0;
  for (auto& [repo, rs] : repo_services) {
    // A repository with no placed node has no service to offer, so its routes stay unplaced.
    if (!rs.one_service || rs.only_service == nullptr) continue;
    for (NodeId id : rs.fileless_routes) {
      // Skips an id that already has a service, so that it isn't counted a second time.
      if (!service_of_node.try_emplace(id, rs.only_service).second) continue;
      // The file index isn't changed, so these routes add no file to the service and remain part
      // of `unlocated_nodes`. Step 5 does find them, through `service_of_node`.
      ++rs.only_acc->nodes;
      ++rs.only_acc->routes;
      ++routes_placed;
    }
  }

  // 5. Links: cross edges by service pair, mechanism and channel.
  ServiceMap out;
  out.keying = std::string(keying_text(keying));
  // A request every caller of which is test code (a test module's function,
  // a TestCase's method) is a test's, though it names no test file itself.
  const vesk_graph::types::CrossLinks cross = vesk_graph::types::cross_links(
      graph,
      [&](NodeId id) -> std::optional<std::string> {
        const auto it = service_of_node.find(id);
        if (it == service_of_node.end()) return std::nullopt;
        return *it->second;
      },
      passes::test_code_requests(graph, {}));
  // A test paired with the code it tests is no link between services.
  std::uint64_t test_pairings = 0;
  for (const vesk_graph::types::CrossLink& row : cross.rows) {
    // Tested before the mechanism, so a test pairing inside one service counts as a self link and
    // not in `test_pairings`. Rows are counted here, not the `count` they carry.
    if (row.from == row.to) {
      ++out.self_links;
      continue;
    }
    if (row.mechanism == vesk_code_domain::edge_category::name(ec::TESTS)) {
      ++test_pairings;
      continue;
    }
    out.links.push_back(ServiceLink{row.from, row.to, row.mechanism, row.channel, row.count, row.confidence,
                                    row.example_from_qname, row.example_to_qname});
  }

  // 6. Degrees.
  for (const ServiceLink& l : out.links) {
    // Each link row adds one, whatever its `count`. Two rows from A to B over different channels
    // give A an outbound of 2 and B an inbound of 2.
    if (auto it = accs.find(l.from); it != accs.end()) ++it->second.outbound;
    if (auto it = accs.find(l.to); it != accs.end()) ++it->second.inbound;
  }

  // 7. Summaries, in id order.
  for (auto& [id, acc] : accs) {
    // `std::unique` drops only neighbouring equals, so the sort must come first.
    // `acc.files.size()` below is the number of distinct files because of this step.
    std::sort(acc.files.begin(), acc.files.end());
    acc.files.erase(std::unique(acc.files.begin(), acc.files.end()), acc.files.end());
    std::vector<std::string> languages;
    for (std::uint32_t f : acc.files) {
      // A file whose extension maps to no language still counts as a file of the service.
      if (auto lang = coverage::ext_to_language(index.files[f])) languages.emplace_back(*lang);
    }
    std::sort(languages.begin(), languages.end());
    languages.erase(std::unique(languages.begin(), languages.end()), languages.end());
    out.services.push_back(ServiceSummary{id, acc.repo, std::move(languages), acc.files.size(), acc.nodes,
                                          acc.routes, acc.endpoints, acc.cli_commands, acc.queue_consumers,
                                          acc.inbound, acc.outbound});
  }
  out.unlocated_nodes = index.unlocated;

  // 8. Platform shells folded into their app's service.
  if (const auto* roots = std::get_if<keying::ProjectRoots>(&keying)) {
    // This step only reports: nothing in `out` changes. A host that is itself among the roots is
    // left out of the line.
    std::vector<std::string> folded;
    for (const auto& [host, owner] : platform_host_roots(graph)) {
      if (std::find(roots->roots.begin(), roots->roots.end(), host) == roots->roots.end())
        folded.push_back(fmt::format("{}->{}", host, owner));
    }
    if (!folded.empty())
      vesk_core::diag::diag_line(
          fmt::format("[arch] platform hosts folded: {} ({})", folded.size(), fmt::join(folded, ", ")));
  }

  // 9. The summary line.
  if (routes_placed != 0 || test_pairings != 0)
    vesk_core::diag::diag_line(fmt::format("[arch] routes without a file placed in their repository's service: {}, "
                                           "test pairings left out of links: {}",
                                           routes_placed, test_pairings));
  // `buckets` is the number of rows before any were set aside, so it equals links, self links and
  // test pairings together: 10 rows with 3 self links and 2 test pairings leave 5 links.
  vesk_core::diag::diag_line(fmt::format("[arch] {} services, {} links (keying={} buckets={} unplaced={} self={} "
                                         "unlocated={})",
                                         out.services.size(), out.links.size(), out.keying, cross.rows.size(),
                                         cross.unplaced, out.self_links, out.unlocated_nodes));
  return out;
}

}  // namespace vesk_engine::services
