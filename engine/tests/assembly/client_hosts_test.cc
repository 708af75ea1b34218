/*
 * Checks client_hosts_cell, which takes the hosts recorded as ClientHost facts and writes them as
 * an ENDPOINT_HIT cell on client nodes of the same project. HostsParse builds the input by hand,
 * without a build: nodes are added at a file, facts are recorded on them, and the cells are read
 * back after the pass has changed the parses in place. The first test covers project borders,
 * repeated hosts and a cell that is already there. The second covers files that no project owns
 * and the escaping of host names.
 */
#include "assembly/client_hosts.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace client_hosts_test {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

// A parse of `file` whose module and client nodes have POSITION cells there.
struct HostsParse {
  FileParse parse;
  std::uint64_t next = 1;
  // The base is the first node id. Parses handed to one pass need bases far enough apart, such as
  // 100 and 200, or their ids would collide.
  explicit HostsParse(const std::string& file, std::uint64_t base) : next(base) {
    add(nk::MODULE, file);
  }
  // The file name goes into the JSON unescaped, so it must contain no quote or backslash.
  NodeId add(vesk_core::NodeKindId kind, const std::string& file) {
    const NodeId id{next++};
    vesk_core::Node n{id, {1}, vesk_core::Confidence::Strong, {}};
    n.cells.push_back({ct::POSITION, vesk_core::CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":0}")});
    parse.nodes.push_back(std::move(n));
    parse.nav.record(id, "n", "q" + std::to_string(id.value), kind);
    return id;
  }
  void host(NodeId at, const char* via, const char* host) {
    parse.nav.record_fact(at, vesk_code_domain::nav_fact::ClientHost{via, host, 0});
  }
  std::vector<std::string> hits(NodeId id) const {
    std::vector<std::string> out;
    for (const auto& n : parse.nodes)
      if (n.id == id)
        for (const auto& c : n.cells)
          if (c.kind == ct::ENDPOINT_HIT) out.push_back(c.payload.data);
    return out;
  }
};

TEST(ClientHosts, HostsReachTheClientNodesOfTheirProject) {
  HostsParse web("apps/web/src/client.ts", 100);
  const NodeId web_module = web.parse.nodes[0].id;
  web.host(web_module, "graphql", "api.b.io");
  web.host(web_module, "graphql", "api.a.io");
  const NodeId second_client = web.add(nk::FUNCTION, "apps/web/src/client.ts");
  web.host(second_client, "graphql", "api.a.io");  // the same host twice: one entry
  web.host(web_module, "trpc", "ignored.io");
  const NodeId web_op = web.add(nk::GRAPHQL_OPERATION, "apps/web/src/client.ts");
  const NodeId web_rpc = web.add(nk::RPC_CALL, "apps/web/src/client.ts");
  const NodeId kept = web.add(nk::GRAPHQL_OPERATION, "apps/web/src/other.ts");
  // back() is the node called kept, because it was added last; another add in between would put
  // the cell on the wrong node.
  web.parse.nodes.back().cells.push_back({ct::ENDPOINT_HIT, vesk_core::CellPayload::json("{\"via\":\"mine\"}")});
  HostsParse admin("apps/admin/src/q.ts", 200);
  const NodeId admin_op = admin.add(nk::GRAPHQL_OPERATION, "apps/admin/src/q.ts");

  const vesk_engine::passes::OwnerIndex owners{{"apps/admin", "apps/web"}};
  FileParse* parses[] = {&web.parse, &admin.parse};
  testing::internal::CaptureStderr();
  vesk_engine::assembly::grafts::client_hosts_cell(parses, owners, "shop");
  // The count of 3 matches the graphql facts above, the repeated host included; the trpc fact adds
  // to neither count.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[client-hosts] graphql=3 rpc=0 sides=1 repo=shop\n");
  // The hosts come out sorted, although api.b.io was recorded first.
  EXPECT_EQ(web.hits(web_op), std::vector<std::string>{R"({"via":"graphql","hosts":["api.a.io","api.b.io"]})"});
  EXPECT_TRUE(web.hits(web_rpc).empty());
  EXPECT_EQ(web.hits(kept), std::vector<std::string>{"{\"via\":\"mine\"}"});
  // The admin project recorded no host, and those of apps/web must not cross over.
  EXPECT_TRUE(admin.hits(admin_op).empty());
}

TEST(ClientHosts, UnownedFilesShareTheirHostsAndHostsAreEscaped) {
  HostsParse a("src/a.ts", 1);
  a.host(a.parse.nodes[0].id, "rpc", "we\"ird\\host");
  // The fact sits in src/a.ts and the call in src/b.ts. With an empty owner index neither file has
  // a project, so they share their hosts.
  const NodeId call = a.add(nk::RPC_CALL, "src/b.ts");
  FileParse* parses[] = {&a.parse};
  testing::internal::CaptureStderr();
  vesk_engine::assembly::grafts::client_hosts_cell(parses, vesk_engine::passes::OwnerIndex{}, "r");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[client-hosts] graphql=0 rpc=1 sides=1 repo=r\n");
  EXPECT_EQ(a.hits(call), std::vector<std::string>{R"({"via":"rpc","hosts":["we\"ird\\host"]})"});
}

}  // namespace client_hosts_test
