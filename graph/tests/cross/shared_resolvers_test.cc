// Schema, data-store, CLI and shared-name resolvers on hand-made merged graphs.
#include <gtest/gtest.h>

#include "resolver_fixture.h"
#include "vesk/code_domain/naming.h"
#include "vesk/graph/cross/shared.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::fixture;

namespace {
using V = std::vector<std::string>;

// A class under a module (or under a package of the module).
NodeId schema_type(RepoGraph& g, const std::string& module, const std::string& name, bool in_package = false,
                   Confidence module_conf = Confidence::Strong) {
  NodeId m = NodeId::from_parts("code", g.repo, nk::MODULE, module);
  // The id is built from repository, kind and name, so a second type in the same module finds the
  // module already recorded and adds no duplicate node. module_conf therefore counts only on the
  // call that creates the module.
  if (!g.nav.kinds.contains(m)) {
    g.nodes.push_back(vesk_core::Node{m, g.repo, module_conf, {}});
    g.nav.record(m, module, module, nk::MODULE);
  }
  NodeId parent = m;
  if (in_package) {
    parent = NodeId::from_parts("code", g.repo, nk::PACKAGE, module + "::pkg");
    if (!g.nav.kinds.contains(parent)) {
      g.nodes.push_back(vesk_core::Node{parent, g.repo, Confidence::Strong, {}});
      g.nav.record(parent, "pkg", module + "::pkg", nk::PACKAGE, m);
    }
  }
  // The qualified name leaves the package out: Order in the package of app::Schemas is still
  // app::Schemas::Order, and only its parent link shows where it sits.
  const std::string q = module + "::" + name;
  NodeId id = NodeId::from_parts("code", g.repo, nk::CLASS, q);
  // The class itself is Weak, so a Medium or Strong edge between two such types cannot have its
  // confidence from the class nodes.
  g.nodes.push_back(vesk_core::Node{id, g.repo, Confidence::Weak, {}});
  g.nav.record(id, name, q, nk::CLASS, parent);
  return id;
}
}  // namespace

// Types pair when two repositories hold the same name in schema modules; messages pair by their
// whole label. The module paths may differ, as src::dto and client::dto do, but the case of the
// type name may not: UserDTO in repository 3 stays alone.
TEST(SchemaResolvers, SharedTypesAndMessages) {
  RepoGraph a = repo(1), b = repo(2), c = repo(3);
  schema_type(a, "src::dto", "UserDto");
  schema_type(b, "client::dto", "UserDto", false, Confidence::Medium);
  schema_type(c, "api::dto", "UserDTO");
  // The two User classes agree in module and name across repositories 1 and 2, and still no edge
  // is expected for them.
  schema_type(a, "app::schemas", "User");
  schema_type(b, "app::schemas", "User");
  // One Order sits in a package and the other directly under its module. They pair all the same,
  // and the first is the one counted as in a namespace package.
  schema_type(a, "app::Schemas", "Order", true);
  schema_type(c, "app::Schemas", "Order");
  NodeId outer = schema_type(b, "x::Models", "Outer");
  // Built by hand because schema_type hangs a class only under a module or a package. If this
  // Order were indexed, it would pair with those of repositories 1 and 3 and make four pairs of
  // the two expected.
  const NodeId inner = NodeId::from_parts("code", b.repo, nk::CLASS, "x::Models::Outer::Order");
  b.nodes.push_back(vesk_core::Node{inner, b.repo, Confidence::Strong, {}});
  b.nav.record(inner, "Order", "x::Models::Outer::Order", nk::CLASS, outer);  // nested: not indexed
  MergedGraph g = merged({a, b, c});
  const V lines = run_lines(schema::SharedSchemaResolver{}, g);
  V got = edge_view(g);
  // Sorted by label only to compare with a readable list; the order the resolver leaves the edges
  // in is checked separately below.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"1:app::Schemas::Order -> 3:app::Schemas::Order", "1:src::dto::UserDto -> 2:client::dto::UserDto"}));
  for (const Edge& e : g.cross_edges) {
    EXPECT_TRUE(e.cells.empty());
    // The edge follows the weaker module: client::dto is Medium, so the UserDto edge is Medium
    // although src::dto is Strong. Both Order ends have Strong parents.
    EXPECT_EQ(e.confidence, label_of(g, e.from).find("UserDto") != std::string::npos ? Confidence::Medium
                                                                                      : Confidence::Strong);
  }
  // Edges must come out ordered by the numeric ids of their two ends, which need not agree with
  // the order of their labels.
  EXPECT_TRUE(std::is_sorted(g.cross_edges.begin(), g.cross_edges.end(), [](const Edge& x, const Edge& y) {
    return std::pair(x.from.value, x.to.value) < std::pair(y.from.value, y.to.value);
  }));
  EXPECT_EQ(lines, (V{"[schema] indexed 6 schema types (1 in namespace packages), 2 cross-repo pairs"}));

  // Language graphs of one repository pair nothing; beside another
  // repository's, they pair with it.
  for (const bool other : {false, true}) {
    // What counts is the repository number, not the graph: p and q always share repository 1, and
    // r joins them or stands for repository 2. In the second case three types give two pairs,
    // since p and q do not pair with each other.
    RepoGraph p = repo(1), q = repo(1), r = repo(other ? 2 : 1);
    schema_type(p, "src::dto", "UserDto");
    schema_type(q, "web::dto", "UserDto");
    schema_type(r, "client::dto", "UserDto");
    MergedGraph one = merged({p, q, r});
    const V one_lines = run_lines(schema::SharedSchemaResolver{}, one);
    V pairs = edge_view(one);
    std::sort(pairs.begin(), pairs.end());
    if (other) {
      EXPECT_EQ(pairs, (V{"1:src::dto::UserDto -> 2:client::dto::UserDto", "1:web::dto::UserDto -> 2:client::dto::UserDto"}));
      EXPECT_EQ(one_lines, (V{"[schema] indexed 3 schema types (0 in namespace packages), 2 cross-repo pairs"}));
    } else {
      EXPECT_TRUE(pairs.empty());
      // With a single repository even the summary line is left out.
      EXPECT_TRUE(one_lines.empty());
    }
  }

  RepoGraph m1 = repo(1), m2 = repo(2), m3 = repo(3);
  add(m1, nk::MESSAGE_TYPE, "message:proto:acme.User");
  add(m2, nk::MESSAGE_TYPE, "message:proto:acme.User", Confidence::Medium);
  add(m3, nk::MESSAGE_TYPE, "message:proto:acme.User");
  // Differs from the others in case only, so it is counted among the four message types but has no
  // partner. The one shared name in three repositories gives 3 * 2 / 2 = 3 pairs.
  add(m3, nk::MESSAGE_TYPE, "message:proto:acme.user");
  MergedGraph mg = merged({m1, m2, m3});
  EXPECT_EQ(run_lines(schema::MessageSchemaResolver{}, mg), (V{"[schema-link] message_types=4 pairs=3 shared=1"}));
  EXPECT_EQ(edge_view(mg), (V{"1:message:proto:acme.User -> 2:message:proto:acme.User",
                              "1:message:proto:acme.User -> 3:message:proto:acme.User",
                              "2:message:proto:acme.User -> 3:message:proto:acme.User"}));
  // The edge between repositories 1 and 2 takes the Medium of m2, its weaker end.
  EXPECT_EQ(mg.cross_edges[0].confidence, Confidence::Medium);
}

TEST(DbResolver, CanonicalNames) {
  // The schema before the dot and the brackets go, capitals and hyphens become underscores in
  // lower case, and the last word turns singular. A run of capitals stays one word, as in
  // xml_node. With nothing after the dot, "users." keeps both its dot and its plural.
  const std::vector<std::pair<std::string, std::string>> names{
      {"public.users", "user"},     {"[OrderItems]", "order_item"}, {"XMLNodes", "xml_node"},
      {"user-addresses", "user_address"}, {"[dbo].[Categories]", "category"}, {"user2Accounts", "user2_account"},
      {"users.", "users."},         {"-users", "_user"}};
  for (const auto& [in, want] : names) EXPECT_EQ(db::canonical_entity_name(in), want) << in;
  // "ies" is too short to become "y" and loses only its s; "quizzes" loses "es" and keeps the
  // double z. Words ending in "us", "is" or "ss", and a lone "s", stay whole.
  const std::vector<std::pair<std::string, std::string>> words{
      {"categories", "category"}, {"ies", "ie"},     {"addresses", "address"}, {"boxes", "box"},
      {"quizzes", "quizz"},       {"users", "user"}, {"status", "status"},     {"analysis", "analysis"},
      {"class", "class"},         {"s", "s"},        {"data", "data"},         {"", ""}};
  for (const auto& [in, want] : words) EXPECT_EQ(db::singularise(in), want) << in;
}

// Entities meet by flavor and folded name. The same label on both sides is an exact pair (entity);
// labels that agree only after folding, such as public.Users and users, are entity_fold.
TEST(DbResolver, EntitiesAndSources) {
  RepoGraph a = repo(1), b = repo(2), c = repo(3);
  add(a, nk::DATA_ENTITY, "data_entity:sql:users", Confidence::Strong);
  add(b, nk::DATA_ENTITY, "data_entity:sql:public.Users", Confidence::Strong);
  // The flavor is part of the key, so this one meets none of the sql users.
  add(c, nk::DATA_ENTITY, "data_entity:nosql:users");
  add(c, nk::DATA_ENTITY, "data_entity:sql:users", Confidence::Weak);
  // Pairs with sql:order of repository 2, so a label without a prefix shares the sql bucket. That
  // leaves five buckets: sql user, order and customer, nosql user and jpa customer.
  add(a, nk::DATA_ENTITY, "orders");  // prefixless
  add(b, nk::DATA_ENTITY, "data_entity:sql:order");
  add(c, nk::DATA_ENTITY, "data_entity:sql:customer");
  add(a, nk::DATA_ENTITY, "data_entity:jpa:Customer", Confidence::Strong,
      {vesk_code_domain::data_entity::table_cell("  Customers ", "jpa")});
  MergedGraph g = merged({a, b, c});
  const V lines = run_lines(db::DbResolver{}, g);
  V got = edge_view(g);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"1:data_entity:sql:users -> 3:data_entity:sql:users entity",
                    "2:data_entity:sql:order -> 1:orders entity_fold",
                    "2:data_entity:sql:public.Users -> 1:data_entity:sql:users entity_fold",
                    "2:data_entity:sql:public.Users -> 3:data_entity:sql:users entity_fold"}));
  // The edge from public.Users to the users of repository 1 joins two Strong nodes and is Weak all
  // the same.
  for (const Edge& e : g.cross_edges) EXPECT_EQ(e.confidence, Confidence::Weak);
  // jpa:Customer keyed (jpa, customer) by its table cell: another flavor than sql:customer.
  EXPECT_EQ(lines, (V{"[db-entity] buckets=5 exact_paired=1 folded_paired=3 skipped_fanout=0 prefixless=1 table_cells=1",
                      "[evidence-rules] resolver=db entity=1 entity_fold=3 provider=0"}));

  // Sources: a name in 8 repositories pairs (28 edges); one in 9 is skipped whole.
  std::vector<RepoGraph> repos;
  // Databases and caches of one name are pooled. Counted apart, the 5 databases and 4 caches would
  // both stay within the limit of 8 and add 10 + 6 edges; together they are 9 and are skipped.
  for (std::uint64_t r = 1; r <= 9; ++r) {
    repos.push_back(repo(r));
    add(repos.back(), r % 2 ? nk::DATABASE : nk::CACHE, "database:postgres:main");
    if (r <= 8) add(repos.back(), nk::SEARCH_INDEX, "search:orders");
  }
  MergedGraph s = merged(repos);
  const V slines = run_lines(db::DbResolver{}, s);
  // Eight repositories give 8 * 7 / 2 = 28 pairs, all from search:orders.
  EXPECT_EQ(s.cross_edges.size(), 28u);
  EXPECT_EQ(evidence_rule(s.cross_edges[0]), "provider");
  EXPECT_EQ(slines, (V{"[db-source] providers=1 paired=28 skipped_fanout=1",
                       "[evidence-rules] resolver=db entity=0 entity_fold=0 provider=28"}));
  MergedGraph s9 = merged({});
  for (std::uint64_t r = 1; r <= 9; ++r) {
    s9.repos.push_back(repo(r));
    add(s9.repos.back(), nk::DATABASE, "db:x");
  }
  // Nine repositories would give 36 edges. As the only name is skipped, no edge is made and the
  // evidence-rules line is missing too.
  EXPECT_EQ(run_lines(db::DbResolver{}, s9), (V{"[db-source] providers=0 paired=0 skipped_fanout=1"}));
}

TEST(CliResolver, ExecutableAndCommandWords) {
  // A command word starts with a lower-case letter or a digit and may hold colons, underscores and
  // hyphens. Capitals, dots, a leading hyphen and empty text rule a word out.
  for (const char* w : {"db:migrate", "run_all", "x-y", "9lives"}) EXPECT_TRUE(cli::is_command_word(w)) << w;
  for (const char* w : {"Deploy", "run.sh", "--flag", "", "-x"}) EXPECT_FALSE(cli::is_command_word(w)) << w;

  // The lists are pasted into the cell as raw JSON, so they must be a valid array of arrays. The
  // bin value "tool" matches none of the commands below.
  auto argv = [](const std::string& lists) {
    return json_cell(ct::CODE, R"({"bin":"tool","argv":)" + lists + "}");
  };
  RepoGraph a = repo(1), b = repo(2);
  add(b, nk::CLI_COMMAND, "cli:migrate");
  add(b, nk::CLI_COMMAND, "cli:seed");
  // The executable name is the part before " @", which is how the invocation named deploytool
  // finds it.
  add(b, nk::CLI_COMMAND, "cli:deploytool @tools", Confidence::Medium);
  add(b, nk::CLI_COMMAND, "cli:late");
  // The flag and the script path are no command words and are passed over. Both migrate and seed
  // are known commands, but the first match ends the search, so only migrate gets an edge.
  add(a, nk::CLI_INVOCATION, "cli_invoke:run", Confidence::Strong, {argv(R"([["--verbose","./run.sh","migrate","seed"]])")});
  add(a, nk::CLI_INVOCATION, "cli_invoke:deploytool", Confidence::Strong, {argv(R"([["deploytool","x"]])")});
  // Ten lists: only the first eight are read, so "late" in the tenth is never looked up.
  add(a, nk::CLI_INVOCATION, "cli_invoke:many", Confidence::Strong,
      {argv(R"([["a"],["b"],["c"],["d"]])"), argv(R"([["e"],["f"],["g"],["h"],["i"],["late"]])")});
  // An invocation without a name is counted among the four and links nothing.
  add(a, nk::CLI_INVOCATION, "cli_invoke:");
  MergedGraph g = merged({a, b});
  const V lines = run_lines(cli::CliInvocationResolver{}, g);
  V got;
  for (const Edge& e : g.cross_edges) {
    got.push_back(label_of(g, e.from) + " -> " + label_of(g, e.to) + " " +
                  std::to_string(static_cast<int>(e.confidence)));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (V{"1:cli_invoke:deploytool -> 2:cli:deploytool @tools 1", "1:cli_invoke:run -> 2:cli:migrate 2"}));
  // bin counts the match by the invocation's own name (deploytool), sub the match by a word of its
  // arguments (migrate).
  EXPECT_EQ(lines, (V{"[cli] commands=4 invocations=4 paired=2 (bin=1 sub=1)"}));
}

TEST(SharedNameResolvers, GroupsByExactName) {
  RepoGraph a = repo(1), b = repo(2);
  add(a, nk::CRON_JOB, "cron:0 * * * *:cleanup");
  add(b, nk::CRON_JOB, "cron:0 * * * *:cleanup", Confidence::Medium);
  add(a, nk::CONFIG_KEY, "config:env:DB_URL");
  // Twice in one repository, which is no cross-repository pair. With the package node of
  // repository 2 being another kind, neither the config nor the package resolver finds a partner.
  add(a, nk::CONFIG_KEY, "config:env:DB_URL");
  add(b, nk::PACKAGE_DEP, "config:env:DB_URL");  // another kind never meets it
  add(a, nk::INFRA_RESOURCE, "infra:bucket:assets", Confidence::Strong,
      {Cell{ct::POSITION, CellPayload::text("deploy/main.tf:3-9")}});
  // This file name ends in .tf as well, yet the resource is counted as k8s: only the text position
  // of the other one counts as tf.
  add(b, nk::INFRA_RESOURCE, "infra:bucket:assets", Confidence::Strong,
      {json_cell(ct::POSITION, R"({"file":"k8s/x.tf","start_line":0,"end_line":1})")});
  MergedGraph g = merged({a, b});
  EXPECT_TRUE(run_lines(shared_names::cron_resolver(), g).empty());
  EXPECT_EQ(edge_view(g), (V{"1:cron:0 * * * *:cleanup -> 2:cron:0 * * * *:cleanup"}));
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Medium);
  run_lines(shared_names::config_resolver(), g);
  run_lines(shared_names::package_resolver(), g);
  // The resolvers append to the same cross_edges, so the count still shows the cron edge alone,
  // and the view further down starts at index 1 to skip it.
  EXPECT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(run_lines(shared_names::iac_resolver(), g), (V{"[iac] resources=2 paired=1 tf=1 k8s=1"}));
  EXPECT_EQ(edge_view(g, 1), (V{"1:infra:bucket:assets -> 2:infra:bucket:assets"}));

  // The Dockerfile reader's placeholder image of every root Dockerfile links nothing.
  MergedGraph p = merged({repo(1), repo(2)});
  // Two repositories share this label just as they shared infra:bucket:assets, which did pair, so
  // the missing edge is due to the name itself. Without a position cell both count as k8s.
  for (RepoGraph& r : p.repos) add(r, nk::INFRA_RESOURCE, "infra:image:image");
  EXPECT_EQ(run_lines(shared_names::iac_resolver(), p), (V{"[iac] resources=2 paired=0 tf=0 k8s=2"}));
  EXPECT_TRUE(p.cross_edges.empty());
}
