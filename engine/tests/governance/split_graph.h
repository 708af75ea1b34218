#pragma once
// Hand-built graphs for the service-split tests: modules with files, members
// under them, and weighted edges between members.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/splits_plan.h"

namespace split_graph {

using answers_fixture::merged;
using answers_fixture::position;
using answers_fixture::Repo;
using vesk_core::NodeId;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace sp = vesk_engine::splits;

struct SplitRepo {
  Repo r;

  // A MODULE node in its own file.
  SplitRepo& module(std::uint64_t id, const std::string& qname, const std::string& file) {
    r.fn(id, qname, nk::MODULE, {position(file, 0, 0)});
    return *this;
  }
  // A node under `parent`, in `file` when one is given.
  SplitRepo& member(std::uint64_t id, const std::string& qname, std::uint64_t parent,
                    const std::optional<std::string>& file = std::nullopt,
                    vesk_core::NodeKindId kind = nk::FUNCTION) {
    std::vector<vesk_core::Cell> cells;
    if (file) cells.push_back(position(*file, 1, 2));
    r.fn(id, qname, kind, std::move(cells));
    r.g.nav.parents[NodeId{id}] = NodeId{parent};
    return *this;
  }
  SplitRepo& edge(std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId cat = ec::CALLS) {
    r.edge(from, to, cat);
    return *this;
  }
};

using answers_fixture::MergedGraph;

inline MergedGraph graph_of(SplitRepo& s) {
  std::vector<Repo> repos;
  repos.push_back(std::move(s.r));
  return merged(std::move(repos));
}

// `count` CALLS edges from unit a's first member to unit b's.
struct Link {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t count = 1;
};

// Modules m0, m1, ... in folders under `root`, unit u with sizes[u] members
// (member j > 0 calls member 0), joined by the links.
inline SplitRepo units_repo(const std::vector<std::uint32_t>& sizes, const std::vector<Link>& links,
                            const std::string& root = "") {
  SplitRepo s;
  for (std::uint64_t u = 0; u < sizes.size(); ++u) {
    const std::string m = "m" + std::to_string(u);
    const std::uint64_t base = 1000 * (u + 1);
    s.module(base, m, root + m + "/mod.ts");
    for (std::uint64_t j = 0; j < sizes[u]; ++j) {
      s.member(base + 1 + j, m + "::f" + std::to_string(j), base, root + m + "/f" + std::to_string(j) + ".ts");
      if (j > 0) s.edge(base + 1 + j, base + 1);
    }
  }
  for (const Link& l : links) {
    for (std::uint32_t i = 0; i < l.count; ++i) s.edge(1000 * (l.a + 1) + 1, 1000 * (l.b + 1) + 1);
  }
  return s;
}

inline MergedGraph units_graph(const std::vector<std::uint32_t>& sizes, const std::vector<Link>& links,
                               const std::string& root = "") {
  SplitRepo s = units_repo(sizes, links, root);
  return graph_of(s);
}

// The units of the listed node ids in a quotient (NO_UNIT for a node not in it).
inline std::vector<std::uint32_t> units_of(const sp::Quotient& q, const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint32_t> out;
  for (const std::uint64_t id : ids) {
    std::uint32_t unit = sp::NO_UNIT;
    for (std::size_t i = 0; i < q.candidates.size(); ++i) {
      if (q.candidates[i].id == NodeId{id}) unit = q.unit_of[i];
    }
    out.push_back(unit);
  }
  return out;
}

}  // namespace split_graph
