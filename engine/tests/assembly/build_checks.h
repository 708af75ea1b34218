#pragma once
// Checks over whole builds: a build with its standard error captured, and the
// HTTP pairs a multi-repository build made.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace vesk_test {

// A build of these repositories, without the parse cache, and what it printed.
struct CapturedBuild {
  vesk_engine::assembly::BuildResult result;
  std::string err;
};
inline CapturedBuild build_captured(std::span<const std::string> paths) {
  testing::internal::CaptureStderr();
  auto r = vesk_engine::assembly::generate_many_opts(paths, false, vesk_engine::assembly::GenerateOpts{});
  return {std::move(r), testing::internal::GetCapturedStderr()};
}

// The HTTP pairs of a multi-repository build, as (client endpoint, route)
// qualified names in edge order.
inline std::vector<std::pair<std::string, std::string>> http_pairs(const vesk_engine::assembly::GenerateResult& r) {
  namespace nk = vesk_core::node_kind;
  std::map<vesk_core::NodeId, std::string> names;
  for (const auto& g : r.graph.repos)
    for (const auto& n : g.nodes) {
      const auto kind = g.nav.kinds.find(n.id);
      if (kind != g.nav.kinds.end() && (kind->second == nk::ENDPOINT || kind->second == nk::ROUTE))
        names[n.id] = g.nav.qnames.at(n.id);
    }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& e : r.graph.cross_edges)
    if (e.category == vesk_core::edge_category::HTTP_CALLS) pairs.emplace_back(names[e.from], names[e.to]);
  return pairs;
}

}  // namespace vesk_test
