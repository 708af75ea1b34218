/*
 * Two passes over the same parses join configured hosts to the calls that use them. The first
 * reads ClientHost facts into a map keyed by (via, owner); the second looks up each GraphQL or RPC
 * call node under its own owner and appends the matching hosts as a cell. The first pass must
 * cover every parse before the second begins, because a client may be configured in one parse and
 * called in another. Both passes find owners through OwnerOf, so the two sides of a key are
 * derived alike.
 */
#include "assembly/client_hosts.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/services/labels.h"

namespace vesk_engine::assembly::grafts {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::FileParse;

using HostKey = std::pair<std::string, std::optional<std::string>>;  // (via, owner)
using HostMap = std::map<HostKey, std::set<std::string>>;

// The node's file: its first POSITION cell naming one, else its first
// ROUTE_METHOD or ENDPOINT_HIT cell naming one.
std::optional<std::string> node_file(const vesk_core::Node& n) {
  for (const auto& c : n.cells)
    if (c.kind == ct::POSITION)
      if (auto f = services::json_file(c.payload)) return f;
  for (const auto& c : n.cells)
    if (c.kind == ct::ROUTE_METHOD || c.kind == ct::ENDPOINT_HIT)
      if (auto f = services::json_file(c.payload)) return f;
  return std::nullopt;
}

// Finds a node's owner, computing the parse's module file at most once.
class OwnerOf {
 public:
  OwnerOf(const FileParse& parse, const passes::OwnerIndex& owners) : parse_(parse), owners_(owners) {}
  std::optional<std::string> operator()(const vesk_core::Node& n) {
    std::optional<std::string> file = node_file(n);
    if (!file) {
      if (!module_file_) module_file_.emplace(passes::module_file(parse_));
      file = *module_file_;
    }
    // A node with no file gets no owner, and such nodes share one key per via: ownerless hosts
    // reach only ownerless calls.
    if (!file) return std::nullopt;
    auto owner = owners_.owner_of(*file);
    return owner ? std::optional<std::string>(std::string(*owner)) : std::nullopt;
  }

 private:
  const FileParse& parse_;
  const passes::OwnerIndex& owners_;
  // The outer optional says whether the module file was asked for, the inner whether there was
  // one, so a parse without one is not asked again.
  std::optional<std::optional<std::string>> module_file_;
};

}  // namespace

void client_hosts_cell(std::span<FileParse* const> parses, const passes::OwnerIndex& owners,
                       std::string_view label) {
  HostMap hosts;
  std::uint64_t graphql = 0, rpc = 0, sides = 0;
  for (FileParse* p : parses) {
    if (p->nav.facts.empty()) continue;
    OwnerOf owner_of(*p, owners);
    // Facts are stored by id, so a node listed twice in one parse would otherwise have its facts
    // counted twice.
    std::unordered_set<vesk_core::NodeId> seen;
    for (const auto& node : p->nodes) {
      auto facts = p->nav.facts.find(node.id);
      if (facts == p->nav.facts.end() || !seen.insert(node.id).second) continue;
      std::optional<std::optional<std::string>> owner;
      for (const auto& fact : facts->second) {
        const auto* host = std::get_if<vesk_code_domain::nav_fact::ClientHost>(&fact);
        if (!host || (host->via != "graphql" && host->via != "rpc")) continue;
        // Counts facts, not distinct hosts: two facts naming one host under the same key add 2
        // here but one set entry.
        ++(host->via == "graphql" ? graphql : rpc);
        if (!owner) owner.emplace(owner_of(node));
        hosts[{host->via, *owner}].insert(host->host);
      }
    }
  }
  if (!hosts.empty()) {
    // Unlike `seen`, this spans all parses, so an id repeated across them gains at most one cell.
    std::unordered_set<vesk_core::NodeId> done;
    for (FileParse* p : parses) {
      OwnerOf owner_of(*p, owners);
      for (auto& node : p->nodes) {
        auto k = p->nav.kinds.find(node.id);
        if (k == p->nav.kinds.end()) continue;
        std::string_view via;
        if (k->second == nk::GRAPHQL_OPERATION) {
          via = "graphql";
        } else if (k->second == nk::RPC_CALL) {
          via = "rpc";
        } else {
          continue;
        }
        if (done.contains(node.id)) continue;
        if (node.cell(ct::ENDPOINT_HIT)) {
          done.insert(node.id);
          continue;
        }
        auto entry = hosts.find({std::string(via), owner_of(node)});
        // The id is not marked done here, so a later copy of it that resolves to another owner can
        // still match.
        if (entry == hosts.end()) continue;
        std::string payload = "{\"via\":";
        vesk_core::json::quote_into(payload, via);
        payload += ",\"hosts\":[";
        bool first = true;
        // The set iterates in sorted order, so the payload does not depend on the order the facts
        // were met.
        for (const auto& h : entry->second) {
          if (!first) payload += ',';
          first = false;
          vesk_core::json::quote_into(payload, h);
        }
        payload += "]}";
        node.cells.push_back({ct::ENDPOINT_HIT, vesk_core::CellPayload::json(std::move(payload))});
        done.insert(node.id);
        ++sides;
      }
    }
  }
  if (graphql + rpc != 0)
    vesk_core::diag::diag_line(
        fmt::format("[client-hosts] graphql={} rpc={} sides={} repo={}", graphql, rpc, sides, label));
}

}  // namespace vesk_engine::assembly::grafts
