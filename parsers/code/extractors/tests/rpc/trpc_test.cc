#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/rpc/trpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "vesk/core/vocabulary.h"

namespace {

namespace t = vesk_code_extractors::trpc;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId TRPC_REPO{3};
const NodeId TRPC_MODULE = NodeId::from_parts("code", TRPC_REPO, vesk_core::node_kind::MODULE, "m");

std::set<std::string> names(const t::TrpcNodes& r) {
  std::set<std::string> s;
  for (const auto& n : r.nodes) s.insert(r.nav.qnames.at(n.id));
  return s;
}

TEST(TrpcProcedures, RoutersMountsAndNesting) {
  struct Case {
    const char* text;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"export const appRouter = router({ health: publicProcedure.query(() => 'ok'), user: userRouter })\n"
       "export const userRouter = t.router({ byId: publicProcedure.input(z.string()).query(f) })\n",
       {"rpc:health", "rpc:user.byId"}},
      {"export const userRouter = t.router({ byId: publicProcedure.input(z.string()).query(f) })\n", {"rpc:user.byId"}},
      {"const postsRouter = createTRPCRouter({ list: p.query(f) })\n", {"rpc:posts.list"}},
      {"export const appRouter = router({ ping: p.query(f) })\n", {"rpc:ping"}},
      {"const appRouter = router({ a: shared, b: shared })\nconst sharedRouter = t.router({ x: p.query(f) })\n"
       "const shared = t.router({ x: p.query(f) })\n",
       {"rpc:a.x", "rpc:b.x", "rpc:shared.x"}},
      {"export const appRouter = router({\n  admin: router({ stats: p.query(f) }),\n  // ping: p.query(f),\n})\n",
       {"rpc:admin.stats"}},
      {"export const appRouter = router({ 'user.byId': p.mutation(f), x: p.input(s.query('a')) })\n",
       {"rpc:user.byId"}},
      {"const appRouter = makeRouter({ a: p.query(f) })\n", {}},  // no trigger word
  };
  for (const auto& c : cases) EXPECT_EQ(names(t::extract_trpc_procedure_nodes(c.text, TRPC_MODULE, TRPC_REPO)), c.want) << c.text;

  const auto two = t::extract_trpc_procedure_nodes(cases[0].text, TRPC_MODULE, TRPC_REPO);
  EXPECT_EQ(two.routers, 2u);
  EXPECT_EQ(two.anchors.size(), 2u);
  EXPECT_EQ(two.anchors[1].line, 1u);
  const auto shared = t::extract_trpc_procedure_nodes(cases[4].text, TRPC_MODULE, TRPC_REPO);
  EXPECT_EQ(shared.anchors.size(), 3u);  // sharedRouter's x, and shared's x under a and under b
}

TEST(TrpcCalls, ClientHooksAndCallers) {
  struct Case {
    const char* text;
    std::set<std::string> want;
    std::uint64_t callers;
  };
  const Case cases[] = {
      {"trpc.user.byId.useQuery({ id })", {"rpc_call:user.byId"}, 0},
      {"api.post.create.useMutation()", {"rpc_call:post.create"}, 0},
      {"client.post.list.query()", {"rpc_call:post.list"}, 0},
      {"trpc.useUtils(); trpc.useContext().post.invalidate(); trpc.user.byId.fetch()", {}, 0},
      {"// trpc.user.byId.useQuery()\nconst s = 'trpc.a.useQuery()'", {}, 0},
      {"const caller = appRouter.createCaller(ctx); await caller.user.byId('1')", {"rpc_call:user.byId"}, 1},
      {"const createCaller = createCallerFactory(appRouter); const c = createCaller(ctx); c.post.list()",
       {"rpc_call:post.list"}, 1},
      // A client name counts only as a whole word not read through a '.'.
      {"queryClient.fetchQuery(); useQuery()", {}, 0},
      {"const apis = x; apis.post.list.query()", {}, 0},
      {"x.client.post.list.query()", {}, 0},
      {"$client.post.list.query()", {}, 0},
      {"foo(client.post.list.query())", {"rpc_call:post.list"}, 0},
      {"queryClient; client.post.list.query()", {"rpc_call:post.list"}, 0},
      {"\xc3\xa9" "client.post.list.query()", {"rpc_call:post.list"}, 0},  // a byte past ASCII is no word byte
      {"a.trpc; myapi; api.user.get.useQuery()", {"rpc_call:user.get"}, 0},
      // and only with two to four segments, a hook last, then a call.
      {"const client = useQueryClient(); client.useQuery()", {}, 0},
      {"client.a.b.c.d.useQuery()", {}, 0},
      {"client.post.list.query; useQuery()", {}, 0},
      {"client .\n post . list\t. query ()", {"rpc_call:post.list"}, 0},
      {"client.a.b.c.useQuery()", {"rpc_call:a.b.c"}, 0},
  };
  for (const auto& c : cases) {
    const auto r = t::extract_trpc_call_nodes(c.text, TRPC_MODULE, TRPC_REPO);
    EXPECT_EQ(names(r), c.want) << c.text;
    EXPECT_EQ(r.callers, c.callers) << c.text;
  }
  EXPECT_TRUE(t::is_trpc_client_line("const { data } = trpc.user.byId.useQuery({ id });"));
  EXPECT_FALSE(t::is_trpc_client_line("const { data } = useQuery(GET_USER);"));
}

TEST(TrpcHosts, LinkUrls) {
  using Hosts = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(t::trpc_client_hosts("links: [\n  httpBatchLink({ url: 'https://api.example.com/trpc' }),\n]"),
            (Hosts{{"api.example.com", 1}}));
  EXPECT_EQ(t::trpc_client_hosts("httpBatchStreamLink({ headers, url: \"http://h:8080/trpc\" })"),
            (Hosts{{"h:8080", 0}}));
  EXPECT_TRUE(t::trpc_client_hosts("httpLink({ url: '/trpc' }); httpLink({ url: getUrl() })").empty());
  EXPECT_TRUE(t::trpc_client_hosts("fetchLink({ url: 'https://a.b/c' })").empty());
}

TEST(TrpcHostile, DeepAndManyStayBounded) {
  // Deeply nested routers stop at the nesting bound; a mount cycle with many
  // keys stops at the prefix bound; many calls are one pass.
  std::string deep = "export const appRouter = router({ ";
  for (int i = 0; i < 5000; ++i) deep += "a: router({ ";
  deep += "x: p.query(f)";
  for (int i = 0; i < 5000; ++i) deep += " })";
  deep += " })\n";
  // Two routers mounting each other under many equal and distinct keys.
  std::string cycle = "const aRouter = t.router({ q: p.query(f)";
  for (int i = 0; i < 30; ++i) cycle += ", k: bRouter, k" + std::to_string(i) + ": bRouter";
  cycle += " })\nconst bRouter = t.router({ r: p.query(f)";
  for (int i = 0; i < 30; ++i) cycle += ", k: aRouter, k" + std::to_string(i) + ": aRouter";
  cycle += " })\n";
  std::string calls;
  for (int i = 0; i < 10000; ++i) calls += "trpc.user.byId.useQuery({ id });\n";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_TRUE(t::extract_trpc_procedure_nodes(deep, TRPC_MODULE, TRPC_REPO).nodes.empty());
  EXPECT_FALSE(t::extract_trpc_procedure_nodes(cycle, TRPC_MODULE, TRPC_REPO).nodes.empty());
  EXPECT_EQ(t::extract_trpc_call_nodes(calls, TRPC_MODULE, TRPC_REPO).anchors.size(), 10000u);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
