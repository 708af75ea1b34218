// The CLI invocation resolver: process launches linked to the commands they
// start, by executable name and by the first command word of each argument
// list.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "vesk/code_domain/channel_cells.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/shared.h"

namespace vesk_graph::resolvers::cli {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
constexpr std::string_view INVOKE_PREFIX = "cli_invoke:";
// Limit for one invocation node over all its cells together, not for each cell.
constexpr std::size_t MAX_ARGV_LISTS = 8;

// Hash for the set of linked invocation and command pairs; it depends on which id comes first.
struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>()(p.first.value * 0x9E3779B97F4A7C15ULL ^ p.second.value);
  }
};
}  // namespace

// Accepts words such as build, db:migrate or run_all. The first character is held to a stricter
// rule than the others, so -v and --help are rejected, as are ./tool, Run and the empty string.
bool is_command_word(std::string_view s) {
  if (s.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!lower_or_digit(c) && c != '-' && c != ':' && c != '_') return false;
  }
  return true;
}

void CliInvocationResolver::resolve(MergedGraph& graph) {
  const KindIndex commands = build_kind_index(graph.repos, nk::CLI_COMMAND, "cli:");
  std::uint64_t command_count = 0, invocations = 0, bin = 0, sub = 0;
  for (const auto& [k, list] : commands) command_count += list.size();
  // Shared by both ways of linking. The executable name is tried first, so a pair found both ways
  // keeps that edge and is counted once, under bin.
  std::unordered_set<std::pair<NodeId, NodeId>, PairHash> seen;
  std::vector<Edge> edges;
  for (const RepoGraph& g : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::CLI_INVOCATION)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      const std::string_view qname = q->second;
      if (qname.size() < INVOKE_PREFIX.size() || !qname.starts_with(INVOKE_PREFIX)) continue;
      // Counted before the check for commands, so the diagnostic line reports launches even if
      // there is nothing to link them to.
      ++invocations;
      if (commands.empty()) continue;
      auto link = [&](std::string_view key, bool by_bin) {
        auto hit = commands.find(std::string(key));
        if (hit == commands.end()) return;
        for (const ServiceTarget& t : hit->second) {
          if (!seen.insert({node.id, t.node}).second) continue;
          // A match by executable name takes the weaker confidence of the two ends; a match by
          // command word is Weak whatever the ends say.
          edges.push_back(Edge{node.id, t.node, ec::CLI_INVOKES,
                               by_bin ? weaker(node.confidence, t.confidence) : Confidence::Weak, {}});
          ++(by_bin ? bin : sub);
        }
      };
      link(qname.substr(INVOKE_PREFIX.size()), true);
      std::size_t lists = 0;
      for (const Cell& c : node.cells) {
        if (lists >= MAX_ARGV_LISTS) break;
        for (const auto& argv : vesk_code_domain::parse_argv_cell(c)) {
          // The check above stops before the next cell, this one within a cell. With two cells of
          // five lists each, five and then three are read.
          if (lists == MAX_ARGV_LISTS) break;
          ++lists;
          // The first argument that looks like a command is used: -v, ./tool, build gives build.
          // Later words are not tried, even if this one matches no command.
          auto word = std::find_if(argv.begin(), argv.end(), [](const std::string& s) { return is_command_word(s); });
          if (word != argv.end()) link(*word, false);
        }
      }
    }
  }
  // Only the new edges are sorted, by source and then target id. Since seen admits each pair once,
  // this fixes their order completely.
  if (edges.size() >= 2) {
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
      return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
    });
  }
  for (Edge& e : edges) graph.cross_edges.push_back(std::move(e));
  if (command_count > 0 || invocations > 0) {
    vesk_core::diag::diag_line(fmt::format("[cli] commands={} invocations={} paired={} (bin={} sub={})",
                                           command_count, invocations, bin + sub, bin, sub));
  }
}

}  // namespace vesk_graph::resolvers::cli
