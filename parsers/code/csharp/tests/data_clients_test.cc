// Entity Framework Core entities, HTTP client endpoints, attribute and
// string literal readers.
#include <gtest/gtest.h>

#include "csharp_test_util.h"

namespace csharp_test {
namespace {

// The entity id is keyed by the C# type name and not by the table, so Order is found under the
// same id whichever table name its JSON cell holds.
std::string efcore_table(const CsResult& r, std::string_view type) {
  return cs_cell(r.node(cs_id(nk::DATA_ENTITY, "data_entity:sql:" + std::string(type))), ck::CODE);
}

TEST(CsharpEfCore, DbSetPropertiesDeclareEntities) {
  auto r = cs_parse("class AppDb : DbContext { public DbSet<Order> Orders { get; set; } public DbSet<Item> items; }",
                    "m", "src/AppDb.cs");
  EXPECT_EQ(efcore_table(r, "Order"), R"({"orm":"efcore","table":"Orders"})");
  // Items is a field, not a property, so it declares no entity although its type is also a DbSet.
  EXPECT_EQ(r.node(cs_id(nk::DATA_ENTITY, "data_entity:sql:Item")), nullptr);
  EXPECT_EQ(r.edge_count(cs_id(nk::CLASS, "AppDb"), cs_id(nk::DATA_ENTITY, "data_entity:sql:Order"), ec::ACCESSES_DATA),
            1u);
  // The counters tell which source gave the table name: Orders came from the property, hence
  // dbset_name=1 and zero for the other three.
  EXPECT_EQ(r.err,
            "[orm-efcore] contexts=1 entities=1 table_cells=1 (to_table=0 table_attr=0 dbset_name=1 type_name=0) in "
            "src/AppDb.cs\n");
}

// The order checked is a ToTable call, then the Table attribute, then the DbSet property name,
// then the type name.
TEST(CsharpEfCore, TableNamesByPrecedence) {
  struct Case {
    std::string source, type, table;
  };
  // The class body is left open on purpose: a case adds its own members or just the closing brace.
  // The generic IdentityDbContext base and the nullable DbSet must be recognised too, since the
  // last case has nothing else to go by.
  const std::string ctx = "class AppDb : IdentityDbContext<AppUser> { public DbSet<Order>? Orders { get; set; } ";
  // In the first case all but the type name compete and sales_orders wins, found at the end of a
  // HasKey chain. The second has two ToTable calls for Order, and the earlier one in the source
  // counts. Customer has no DbSet and no table call, so its own type name is used.
  const std::vector<Case> cases = {
      {ctx + "protected override void OnModelCreating(ModelBuilder m) { "
             "m.Entity<Order>(b => b.HasKey(x => x.Id).ToTable(\"sales_orders\")); } }\n"
             "[Table(\"tbl_order\")] class Order {}",
       "Order", "sales_orders"},
      {ctx + "protected override void OnModelCreating(ModelBuilder m) { "
             "m.Entity<Order>(b => { b.HasKey(x => x.Id); b.ToTable(\"first\"); }); m.Entity<Order>().ToTable(\"second\"); } }",
       "Order", "first"},
      {ctx + "}\n[Table(\"tbl_order\", Schema = \"dbo\")] class Order {}", "Order", "tbl_order"},
      {ctx + "protected override void OnModelCreating(ModelBuilder m) { m.Entity<Customer>(); m.Entity<Order>().ToTable(\"  \"); } }",
       "Customer", "Customer"},
      {ctx + "}", "Order", "Orders"},
  };
  for (const auto& c : cases) {
    auto r = cs_parse(c.source, "m");
    EXPECT_EQ(efcore_table(r, c.type), R"({"orm":"efcore","table":")" + c.table + "\"}") << c.source;
  }
}

// A and B both expose Order, which gives one shared entity node but an access edge from each
// context, hence 2. The table name comes from the first context, Orders and not Os. The record R
// adds neither an entity nor an edge for Thing.
TEST(CsharpEfCore, OneEntityPerFileAndNoContextForRecords) {
  auto r = cs_parse(
      "class A : DbContext { DbSet<Order> Orders { get; set; } }\n"
      "class B : DbContext { DbSet<Order> Os { get; set; } }\n"
      "record R : DbContext { DbSet<Thing> Things { get; set; } }\n"
      "class Empty : DbContext {}",
      "m");
  std::size_t entities = 0;
  for (const auto& n : r.fp.nodes) entities += r.fp.nav.kinds.at(n.id) == nk::DATA_ENTITY;
  EXPECT_EQ(entities, 1u);
  EXPECT_EQ(r.count(ec::ACCESSES_DATA), 2u);
  EXPECT_EQ(efcore_table(r, "Order"), R"({"orm":"efcore","table":"Orders"})");
  // The three contexts are A, B and Empty, which counts even without sets. The space after
  // entities=1 keeps the match from accepting a number such as 10.
  EXPECT_NE(r.err.find("[orm-efcore] contexts=3 entities=1 "), std::string::npos) << r.err;
}

TEST(CsharpEfCore, DeeplyNestedLambdasFindTheirBuilderInLinearTime) {
  constexpr int LEVELS = 3000;
  std::string inner = "b.ToTable(\"deep\")";
  // Every level's z.ToTable names a receiver no lambda declares, so its search
  // climbs every enclosing lambda up to the method body.
  for (int i = 0; i < LEVELS; ++i) inner = "F(c => G(z.ToTable(\"x\"), " + inner + "))";
  // The real b.ToTable sits innermost, under 3000 lambdas that each declare c, and must still be
  // tied to the outer b of Entity<Order>. If every z searched on its own, the climbs would add up
  // to about 4.5 million steps. The z calls come earlier in the text, yet their table x must not
  // be taken.
  auto r = cs_parse("class D : DbContext { DbSet<Order> Orders { get; set; } "
                    "protected override void OnModelCreating(ModelBuilder m) { m.Entity<Order>(b => " +
                        inner + "); } }",
                    "m");
  EXPECT_EQ(efcore_table(r, "Order"), R"({"orm":"efcore","table":"deep"})");
}

TEST(CsharpClients, HttpClientCallsAndRequestMessages) {
  struct Case {
    std::string call, endpoint;
    vesk_core::Confidence confidence;
  };
  using vesk_core::Confidence;
  const std::vector<Case> cases = {
      {"client.GetAsync(\"/api/orders\")", "endpoint:GET:/api/orders", Confidence::Strong},
      {"client.GetFromJsonAsync<List<Order>>(\"/api/orders/1\")", "endpoint:GET:/api/orders/1", Confidence::Strong},
      {"client.PostAsJsonAsync(\"https://shop.example/api/orders?x=1\", o)", "endpoint:POST:/api/orders",
       Confidence::Strong},
      {"client.GetAsync($\"/api/orders/{id}\")", "endpoint:GET:/api/orders/${\u2026}", Confidence::Medium},
      {"client.SendAsync(new HttpRequestMessage(HttpMethod.Post, \"/api/orders\"))", "endpoint:POST:/api/orders",
       Confidence::Strong},
      {"new System.Net.Http.HttpRequestMessage(HttpMethod.Trace, @\"/t\")", "endpoint:TRACE:/t", Confidence::Strong},
      {"client.GetAsync(\"\"\"/api/raw\"\"\")", "endpoint:GET:/api/raw", Confidence::Strong},
      // A base the code reads at run time stays one substitution.
      {"client.GetAsync($\"{baseUrl}/x\")", "endpoint:GET:${\u2026}/x", Confidence::Medium},
  };
  for (const auto& c : cases) {
    auto r = cs_parse("class Api { async Task Load(int id) { await " + c.call + "; } }", "m", "src/Api.cs");
    const NodeId ep = cs_id(nk::ENDPOINT, c.endpoint);
    const Node* n = r.node(ep);
    ASSERT_NE(n, nullptr) << c.call;
    EXPECT_EQ(n->confidence, c.confidence) << c.call;
    // The edge starts at the method that contains the call. Module m has no directory part, so the
    // class is plain Api.
    EXPECT_EQ(r.edge_count(cs_id(nk::METHOD, "Api::Load"), ep, ec::CALLS), 1u) << c.call;
    EXPECT_EQ(r.err, "[csharp-http-client] 1 endpoints (refit=0 httpclient=1) in src/Api.cs\n") << c.call;
  }
  // Nothing is recorded for a path without a leading slash, a bare variable, a verb built from a
  // string, or a call inside a lambda. With no endpoint found, the summary line is not printed
  // either.
  for (const std::string none : {"client.GetAsync(\"api/orders\")", "client.GetAsync(baseUrl)",
                                 "new HttpRequestMessage(new HttpMethod(\"PATCH\"), \"/p\")",
                                 "Task.Run(() => client.GetAsync(\"/in-lambda\"))"}) {
    auto r = cs_parse("class Api { async Task Load() { await " + none + "; } }", "m");
    EXPECT_EQ(r.count(ec::CALLS), 0u) << none;
    EXPECT_EQ(r.err, "") << none;
  }
}

// Verb attributes count on interface methods only, so Not::Get has no edge, and [Post] without a
// path yields no endpoint. The {id} in a route attribute is kept as written, unlike an
// interpolated hole.
TEST(CsharpClients, RefitInterfaceAttributesAndRepeatedCalls) {
  auto r = cs_parse(
      "interface IOrdersApi { [Get(\"/orders/{id}\")] Task<Order> Get(int id); [Post] Task Make(); }\n"
      "class Not { [Get(\"/orders/{id}\")] void Get() {} }\n"
      "class Twice { void A() { c.GetAsync(\"/x\"); c.GetAsync(\"/x\"); } }",
      "m", "src/C.cs");
  const NodeId get = cs_id(nk::ENDPOINT, "endpoint:GET:/orders/{id}");
  EXPECT_EQ(r.edge_count(cs_id(nk::METHOD, "IOrdersApi::Get"), get, ec::CALLS), 1u);
  EXPECT_EQ(r.edge_count(cs_id(nk::METHOD, "Not::Get"), get, ec::CALLS), 0u);
  // Two identical calls share one endpoint node but keep an edge each.
  EXPECT_EQ(r.edge_count(cs_id(nk::METHOD, "Twice::A"), cs_id(nk::ENDPOINT, "endpoint:GET:/x"), ec::CALLS), 2u);
  std::size_t endpoints = 0;
  for (const auto& n : r.fp.nodes) endpoints += r.fp.nav.kinds.at(n.id) == nk::ENDPOINT;
  EXPECT_EQ(endpoints, 2u);
  // The summary counts uses and not nodes: one attribute plus two calls make 3, while the graph
  // holds 2 distinct endpoints.
  EXPECT_EQ(r.err, "[csharp-http-client] 3 endpoints (refit=1 httpclient=2) in src/C.cs\n");
}

}  // namespace
}  // namespace csharp_test
