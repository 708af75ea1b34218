#pragma once
// Shared pieces of the outside-fact tests: repository inputs over a
// temporary root and the stderr of one call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "answers/fixture.h"
#include "fixtures/temp_dir.h"
#include "vesk/engine/outside/inputs.h"

namespace outside_fixture {

inline vesk_engine::outside::RepoInputs inputs(const std::filesystem::path& root, std::uint64_t repo = 1,
                                                std::optional<std::string_view> overlay = std::nullopt) {
  vesk_engine::outside::RepoInputs in;
  in.root = root.string();
  in.name = "r";
  in.repo = vesk_core::RepoId{repo};
  if (overlay) in.config = vesk_code_domain::vesk_config::parse_str(*overlay);
  return in;
}

// Runs `f` and returns what it printed on standard error.
template <class F>
std::string stderr_of(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// The node with that id in the first repository graph.
inline const vesk_core::Node& node(const vesk_graph::types::MergedGraph& g, std::uint64_t id) {
  for (const auto& n : g.repos[0].nodes)
    if (n.id.value == id) return n;
  throw std::out_of_range("node");
}

// The payload text of a node's first cell of the type ("" without one).
inline std::string cell_text(const vesk_core::Node& n, vesk_core::CellTypeId type) {
  const vesk_core::Cell* c = n.cell(type);
  return c ? c->payload.data : std::string();
}

inline bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

}  // namespace outside_fixture
