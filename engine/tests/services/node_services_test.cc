// The node -> service cache: a node's file decides; the two fallbacks place a
// node without a file by its owner, as a file path or as a directory.
#include "vesk/engine/services/node_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"

namespace answers_fixture::node_services_test {

using vesk_engine::answers::Locator;
using vesk_engine::services::LabelMap;
using vesk_engine::services::NodeServices;
namespace nk = vesk_core::node_kind;

std::optional<std::string> text(const std::string* s) { return s ? std::optional<std::string>(*s) : std::nullopt; }

struct Row {
  std::uint64_t node;
  std::optional<std::string> of, or_owner, or_owner_dir;
};

void check(NodeServices& services, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.node);
    EXPECT_EQ(text(services.of(NodeId{r.node})), r.of);
    EXPECT_EQ(text(services.of_or_owner(NodeId{r.node})), r.or_owner);
    EXPECT_EQ(text(services.of_or_owner_dir(NodeId{r.node})), r.or_owner_dir);
  }
}

TEST(NodeServices, FileThenTheOwnerAsAFilePathOrAsADirectory) {
  // One repository without projects: keyed by top-level directory.
  Repo r;
  r.fn(1, "api::f", nk::FUNCTION, {position("api/src/f.ts", 0, 1)})
      .fn(2, "api::g", nk::FUNCTION, {position("api/src/g.ts", 0, 1)})
      .node(3, "GET /x", "GET /x @web", nk::ENDPOINT)
      .node(4, "GET /y", "GET /y @web/app", nk::ENDPOINT)
      .node(5, "GET /z", "GET /z", nk::ENDPOINT);
  const MergedGraph g = merged({std::move(r)});
  const Locator locator(g);
  NodeServices services(g, locator);
  check(services, {
                      {1, "api", "api", "api"},
                      // A one-segment owner read as a file path sits at the top level.
                      {3, std::nullopt, "(root)", "web"},
                      {4, std::nullopt, "web", "web"},
                      {5, std::nullopt, std::nullopt, std::nullopt},
                      {77, std::nullopt, std::nullopt, std::nullopt},  // no repository lists it
                  });
  // One stored name per service.
  EXPECT_EQ(services.of(NodeId{1}), services.of(NodeId{2}));
  EXPECT_EQ(services.of_or_owner_dir(NodeId{3}), services.of_or_owner_dir(NodeId{4}));
}

TEST(NodeServices, PerRepositoryKeyingNamesAFlowEntryByItsRepositoryAlone) {
  Repo a;
  a.g.repo = vesk_core::RepoId{1};
  a.fn(1, "a::f", nk::FUNCTION, {position("src/f.ts", 0, 1)}).node(2, "GET /z", "GET /z", nk::ENDPOINT);
  Repo b;
  b.g.repo = vesk_core::RepoId{2};
  b.node(3, "GET /x", "GET /x @web", nk::ENDPOINT);
  const MergedGraph g = merged({std::move(a), std::move(b)});
  const Locator locator(g);
  NodeServices services(g, locator, LabelMap{{vesk_core::RepoId{1}, "front"}, {vesk_core::RepoId{2}, "back"}});
  check(services, {
                      {1, "front", "front", "front"},
                      {2, std::nullopt, std::nullopt, "front"},
                      {3, std::nullopt, "back", "back"},
                      {77, std::nullopt, std::nullopt, std::nullopt},
                  });
}

}  // namespace answers_fixture::node_services_test
