/*
 * Checks how the event-emitter nodes of a parsed file are swapped for folded ones. `Fixture`
 * builds a small parse with one old emitter, and `fold_with` builds the fold that stands in for
 * it. The first test passes both to `replace_event_nodes`, then compares nodes, edges, references
 * and navigation, where order matters as much as content. The second calls `swap` with empty
 * inputs and expects an equal parse back.
 */
#include "vesk/code_extractors/shared/marker_swap.h"

#include <gtest/gtest.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace ms = vesk_code_extractors::marker_swap;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;

constexpr vesk_core::RepoId SWAP_REPO{4};

// The insertion order is part of the fixture: module, fn, old_site and other land at node indexes
// 0 to 3, and the first test looks for the replacement at index 2.
struct Fixture {
  FileParse file;
  NodeId module = NodeId::from_parts("code", SWAP_REPO, nk::MODULE, "m");
  NodeId fn = NodeId::from_parts("code", SWAP_REPO, nk::FUNCTION, "m::signup");
  NodeId old_site = NodeId::from_parts("code", SWAP_REPO, nk::EVENT_EMITTER, "event_emit:Events.USER_CREATED");
  NodeId other = NodeId::from_parts("code", SWAP_REPO, nk::CLASS, "m::Other");

  Fixture() {
    auto add = [&](NodeId id, vesk_core::NodeKindId kind, std::string qname, std::vector<Cell> cells = {}) {
      file.nodes.push_back({id, SWAP_REPO, Confidence::Medium, std::move(cells)});
      // The module is recorded without a parent and the rest as its children, which gives the
      // child order fn, old_site, other that the last expectation depends on.
      file.nav.record(id, qname, qname, kind, id == module ? std::nullopt : std::optional(module));
    };
    add(module, nk::MODULE, "m");
    add(fn, nk::FUNCTION, "m::signup",
        {Cell{vesk_core::cell_type::POSITION, CellPayload::json(R"({"file":"a.ts","start_line":1,"end_line":3})")}});
    add(old_site, nk::EVENT_EMITTER, "event_emit:Events.USER_CREATED",
        {Cell{vesk_core::cell_type::IMPORTS, CellPayload::json(R"(["events"])")}});
    add(other, nk::CLASS, "m::Other");
    file.edges.push_back({module, fn, ec::CONTAINS, Confidence::Strong, {}});
    file.edges.push_back({fn, old_site, ec::USES, Confidence::Medium, {}});
    file.edges.push_back({other, old_site, ec::CALLS, Confidence::Weak, {}});
    file.unresolved.push_back({old_site, module, vesk_code_domain::call_qualifier::Bare{"x"}, ec::CALLS, 2});
  }
};

vesk_code_extractors::eventbus::EventFold fold_with(NodeId module, std::vector<std::string> names) {
  vesk_code_extractors::eventbus::EventFold f;
  f.path = "a.ts";
  for (const auto& n : names) {
    const std::string q = "event_emit:" + n;
    const NodeId id = NodeId::from_parts("code", SWAP_REPO, nk::EVENT_EMITTER, q);
    f.emitters.nodes.push_back({id, SWAP_REPO, Confidence::Weak, {}});
    f.emitters.nav.record(id, n, q, nk::EVENT_EMITTER, module);
    f.emitters.anchors.push_back({id, 2});
  }
  return f;
}

TEST(MarkerSwap, FoldedSiteTakesTheOldPlaceAndEdges) {
  Fixture x;
  ms::replace_event_nodes(x.file, x.module, "a.ts", fold_with(x.module, {"user.created"}));
  const NodeId fresh = NodeId::from_parts("code", SWAP_REPO, nk::EVENT_EMITTER, "event_emit:user.created");
  ASSERT_EQ(x.file.nodes.size(), 4u);
  EXPECT_EQ(x.file.nodes[2].id, fresh);  // the old node's index
  // The folded node was made without cells, so IMPORTS has to come from the old node. Neither of
  // the two had a POSITION, so the swap has to supply it.
  EXPECT_EQ(x.file.nodes[2].cell(vesk_core::cell_type::IMPORTS)->payload.data, R"(["events"])");
  EXPECT_TRUE(x.file.nodes[2].cell(vesk_core::cell_type::POSITION));
  // The old site was not recreated: every edge and reference on it is gone.
  ASSERT_EQ(x.file.edges.size(), 2u);
  // Index 0 is still the module's CONTAINS edge. The old USES and CALLS edges are gone, and the
  // one edge after it is new.
  EXPECT_EQ(x.file.edges[1].from, x.fn);
  EXPECT_EQ(x.file.edges[1].to, fresh);
  EXPECT_EQ(x.file.edges[1].category, ec::USES);
  auto ev = vesk_code_domain::evidence::Evidence::of(x.file.edges[1]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->emitter, "extractor:anchor");
  EXPECT_EQ(ev->rule, "const_fold");
  EXPECT_TRUE(x.file.unresolved.empty());
  EXPECT_FALSE(x.file.nav.qnames.contains(x.old_site));
  EXPECT_EQ(x.file.nav.children.at(x.module), (std::vector<NodeId>{x.fn, fresh, x.other}));
}

TEST(MarkerSwap, NothingOldAndNothingNewChangesNothing) {
  Fixture x;
  // Nodes, edges and navigation are copied but the fixture's unresolved reference is not, so that
  // list starts and must stay empty.
  FileParse plain;
  plain.nodes = x.file.nodes;
  plain.edges = x.file.edges;
  plain.nav = x.file.nav;
  const FileParse before = plain;
  ms::swap(plain, x.module, "a.ts", {}, {}, "a.ts", {});
  EXPECT_EQ(plain, before);
}

}  // namespace
