/*
 * Checks how the host named at a call site narrows a list of candidate targets to the service it
 * names. The tests take that path in pieces: a name is normalised to an alias, an index maps
 * aliases to scopes, hosts are read from the caller's cells, and a decision keeps the candidates
 * whose scope is allowed. A scope is a repository, or one project owner inside it given as a
 * number from Owners, so an index must be read with the Owners it was built from. SideNarrowing
 * joins these steps over whole repositories.
 */
#include <gtest/gtest.h>

#include "resolver_fixture.h"
#include "vesk/graph/cross/host.h"

using namespace vesk_graph::resolvers;
using namespace vesk_graph::resolvers::host;
using namespace vesk_graph::resolvers::fixture;

namespace {
using Hosts = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;
}  // namespace

TEST(ServiceAlias, NormaliseAlias) {
  // Suffixes are cut repeatedly: "web-server-service" loses "-service", then "-server", and gives
  // "web". A dash suffix stays when nothing stands before it, as in "-api", while ".svc" does
  // leave an empty alias. The bytes C2 A0 are a no-break space in UTF-8 and are trimmed like a
  // plain one.
  const std::vector<std::pair<std::string, std::string>> cases{
      {" Orders_Service ", "orders"},
      {"orders-svc", "orders"},
      {"orders.default.svc", "orders"},
      {"orders-api", "orders"},
      {"orders.default.svc.cluster.local", "orders"},
      {"web-server-service", "web"},
      {"payments-svc-api", "payments"},
      {"api", "api"},
      {"-api", "-api"},
      {".svc", ""},
      {"-service", "-service"},
      {"x-server", "x"},
      {"billing.example.com", "billing.example.com"},
      {"\xC2\xA0Shop\t", "shop"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_alias(in), want) << in;
}

TEST(HostNarrowing, HostKeyAndOwnerBookkeeping) {
  // The part up to "@" goes first, then the port, then the alias rules apply. A port is cut when
  // it is digits or empty, so "orders:" gives "orders" but "orders:8a" stays whole.
  EXPECT_EQ(host_key("deploy@Orders_Service:8080"), "orders");
  EXPECT_EQ(host_key("billing.default.svc"), "billing");
  EXPECT_EQ(host_key("payments-api:443"), "payments");
  EXPECT_EQ(host_key("orders:"), "orders");
  EXPECT_EQ(host_key("orders:8a"), "orders:8a");
  EXPECT_EQ(host_key("orders:80x"), "orders:80x");

  // Blanks are percent-encoded so that an owner can stand in a qname tag without a space. The
  // percent sign is encoded too, which keeps a directory "my app" apart from one really called
  // "my%20app".
  EXPECT_EQ(owner_spelling("my app"), "my%20app");
  EXPECT_EQ(owner_spelling("100%"), "100%25");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(owner_spelling("a\xC2\xA0" "b"), "a%C2%A0b");
  EXPECT_EQ(owner_spelling("svc/api"), "svc/api");

  // The last segment names the module and is dropped; a module with a single segment has no
  // directory to give.
  EXPECT_EQ(module_dir("services::orders::handlers"), "services/orders");
  EXPECT_EQ(module_dir("main"), std::nullopt);

  // The longest directory that matches on whole segments owns the file: "a/b/x" belongs to "a/b"
  // rather than "a", and "svcx/a.go" is not under "svc".
  const V dirs{"a", "a/b", "a/c", "svc", "svc/api"};
  EXPECT_EQ(owner_of_file(dirs, "a/b/x"), "a/b");
  EXPECT_EQ(owner_of_file(dirs, "a"), "a");
  EXPECT_EQ(owner_of_file(dirs, "svc/api/main.go"), "svc/api");
  EXPECT_EQ(owner_of_file(dirs, "svcx/a.go"), std::nullopt);

  // Ids count up from 0 in order of first interning, and a repeated name gets its old id back.
  // intern takes the encoded spelling, while id_of takes the plain directory and encodes it
  // itself.
  Owners o;
  EXPECT_EQ(o.intern("svc/api"), 0u);
  EXPECT_EQ(o.intern("my%20app"), 1u);
  EXPECT_EQ(o.intern("svc/api"), 0u);
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(o.id_of("my app"), 1u);
  EXPECT_EQ(o.id_of("nope"), std::nullopt);
}

TEST(HostNarrowing, StrFieldAndHitHosts) {
  EXPECT_EQ(str_field(R"({"a":"x","host":"h:1"})", "host"), "h:1");
  EXPECT_EQ(str_field(R"({"host":""})", "host"), "");
  // The field is searched for in the text as written, not through a JSON parser, so a space after
  // the colon hides it. Cells must therefore be written compactly.
  EXPECT_EQ(str_field(R"({"host": "spaced"})", "host"), std::nullopt);
  EXPECT_EQ(str_field(R"({"host":"unterminated)", "host"), std::nullopt);
  EXPECT_EQ(str_field(R"({"raw":"a\"b","host":"h"})", "raw"), R"(a\"b)");

  auto hosts_of = [](std::vector<Cell> cells) { return hit_hosts(std::span<const Cell>(cells)); };
  // Lists are merged without duplicates, first-seen order.
  EXPECT_EQ(hosts_of({hosts_cell(R"({"via":"axios","hosts":["a", "b"]})"),
                      hosts_cell(R"({"via":"fetch","hosts":["b","c"]})")}),
            Hosts(V{"a", "b", "c"}));
  EXPECT_EQ(hosts_of({hit("GET", "/x", "orders:80"), hosts_cell(R"({"via":"v","hosts":["pay"]})")}),
            Hosts(V{"orders:80", "pay"}));
  // Escapes are kept raw.
  EXPECT_EQ(hosts_of({hosts_cell(R"({"via":"v","hosts":["a\"b"]})")}), Hosts(V{R"(a\"b)"}));
  // Nothing known: an empty list, a hit without a host, no hit at all.
  EXPECT_EQ(hosts_of({hosts_cell(R"({"via":"v","hosts":[]})")}), std::nullopt);
  // One hit without a host makes the whole answer unknown, although the other names "a". A caller
  // is narrowed only when each of its hits says where it goes.
  EXPECT_EQ(hosts_of({hit("GET", "/x", "a"), hit("GET", "/x")}), std::nullopt);
  // A cell of another kind is no hit, so its host is not read.
  EXPECT_EQ(hosts_of({Cell{ct::CODE, CellPayload::json(R"({"host":"a"})")}}), std::nullopt);
  // Malformed or non-JSON hits end the read with nothing.
  EXPECT_EQ(hosts_of({hosts_cell(R"({"via":"v","hosts":["a",1]})")}), std::nullopt);
  EXPECT_EQ(hosts_of({hosts_cell(R"({"via":"v","hosts":["a")")}), std::nullopt);
  EXPECT_EQ(hosts_of({hit("GET", "/x", "a"), Cell{ct::ENDPOINT_HIT, CellPayload::text(R"({"host":"b"})")}}),
            std::nullopt);
}

TEST(HostNarrowing, DecideNarrowing) {
  const RepoId r1{1}, r2{2};
  AliasIndex aliases;
  // An owner in the scope allows that project alone, and nullopt allows the whole repository. An
  // empty set, as for "ghost", is a known alias that allows nothing.
  aliases["orders"] = ScopeSet{Scope{r2, 7u}};
  aliases["shop"] = ScopeSet{Scope{r2, std::nullopt}};
  aliases["billing"] = ScopeSet{Scope{r1, std::nullopt}};
  aliases["ghost"] = ScopeSet{};
  const std::vector<CandidateScope> three{{r1, std::nullopt}, {r2, std::nullopt}, {r2, 7u}};

  struct Case {
    V hosts;
    NarrowOutcome outcome;
    // One flag per candidate, in the order of the list passed in; it stays empty when the outcome
    // is Unchanged.
    std::vector<bool> keep;
  };
  // "orders-svc:8080" becomes "orders", which allows owner 7 of r2, so just the third candidate
  // stays. The outcome is Owner because another candidate of r2 itself was dropped. "shop" allows
  // all of r2 and drops r1 alone, which is Host.
  const std::vector<Case> cases{
      {{"orders-svc:8080"}, NarrowOutcome::Owner, {false, false, true}},
      {{"shop"}, NarrowOutcome::Host, {false, true, true}},
      {{"billing", "orders"}, NarrowOutcome::Owner, {true, false, true}},  // union of scopes
      {{"billing", "nowhere"}, NarrowOutcome::Unchanged, {}},              // one unknown host: nothing
      {{"billing", "shop"}, NarrowOutcome::Unchanged, {}},                 // all allowed
      {{"ghost"}, NarrowOutcome::Unchanged, {}},                           // none allowed
      {{}, NarrowOutcome::Unchanged, {}},
  };
  for (const Case& c : cases) {
    NarrowDecision d = decide_narrowing(aliases, c.hosts, three);
    EXPECT_EQ(d.outcome, c.outcome) << c.hosts.size();
    EXPECT_EQ(d.keep, c.keep);
  }
  // One candidate is never narrowed.
  EXPECT_EQ(decide_narrowing(aliases, V{"orders"}, std::span(three).subspan(0, 1)).outcome,
            NarrowOutcome::Unchanged);

  // The generic form keeps the order of the survivors.
  std::vector<int> cands{10, 20, 30};
  // The lambda gives the scope of a candidate: 10, 20 and 30 stand for three[0], three[1] and
  // three[2]. "shop" allows r2, so 10 goes.
  auto outcome = narrow_by_host(aliases, V{"shop"}, cands, [&](int c) { return three[c / 10 - 1]; });
  EXPECT_EQ(outcome, NarrowOutcome::Host);
  EXPECT_EQ(cands, (std::vector<int>{20, 30}));
}

// A project at the root "." and one with an empty directory give no alias, which leaves "orders"
// as the single key.
TEST(ServiceAlias, ProjectAliases) {
  RepoGraph g = repo(5);
  project(g, "services/orders", "Orders");
  project(g, ".", "root");
  add(g, nk::PROJECT, "project:");
  std::vector<RepoGraph> repos{g};

  Owners known;
  const OwnerId o = *known.intern("services/orders");
  AliasBuild with = build_service_alias_index(repos, known);
  ASSERT_EQ(with.index.size(), 1u);
  EXPECT_EQ(with.index.at("orders"), (ScopeSet{Scope{RepoId{5}, o}}));
  EXPECT_EQ(with.project_aliases, 1u);

  // The alias is still indexed when its directory was never interned, but with no scope, so a host
  // that names it narrows nothing.
  AliasBuild without = build_service_alias_index(repos, Owners{});
  ASSERT_EQ(without.index.size(), 1u);
  EXPECT_TRUE(without.index.at("orders").empty());
  EXPECT_EQ(without.project_aliases, 1u);
}

TEST(ServiceAlias, InfraAliases) {
  auto build = [](bool with_defines, bool deploy_is_project) {
    RepoGraph g = repo(9);
    project(g, "deploy");
    project(g, "services/orders");
    // An infra resource takes its scope from the module that defines it. "deploy::k8s::orders"
    // lies in deploy/k8s, which the project "deploy" owns, provided that directory was interned.
    NodeId m = add(g, nk::MODULE, "deploy::k8s::orders");
    NodeId d = add(g, nk::INFRA_RESOURCE, "infra:deployment:orders-api");
    add(g, nk::INFRA_RESOURCE, "infra:image:image");
    add(g, nk::INFRA_RESOURCE, "infra:configmap:orders-config");
    add(g, nk::INFRA_RESOURCE, "infra:service");
    if (with_defines) g.edges.push_back(Edge{m, d, ec::DEFINES, Confidence::Strong, {}});
    Owners owners;
    // "services/orders" is never interned, so its project alias adds no scope and the set under
    // "orders" shows the scope of the deployment alone.
    if (deploy_is_project) owners.intern("deploy");
    std::vector<RepoGraph> repos{g};
    return std::make_pair(build_service_alias_index(repos, owners), owners);
  };
  {
    auto [b, owners] = build(true, true);
    EXPECT_EQ(b.index.at("orders"), (ScopeSet{Scope{RepoId{9}, *owners.id_of("deploy")}}));
    // Config maps, images and resources without a name part are no hosts, so they add no alias.
    EXPECT_EQ(b.index.count("orders-config"), 0u);
    EXPECT_EQ(b.index.count("image"), 0u);
    EXPECT_EQ(b.index.count("service"), 0u);
    EXPECT_EQ(b.project_aliases, 2u);  // "deploy" and "orders" (both project directories)
  }
  {
    auto [b, owners] = build(true, false);
    // With "deploy" unknown to Owners, the deployment falls back to the whole repository, while
    // the project alias "deploy" keeps an empty set.
    EXPECT_EQ(b.index.at("orders"), (ScopeSet{Scope{RepoId{9}, std::nullopt}}));
    EXPECT_EQ(b.index.at("deploy"), ScopeSet{});
  }
  {
    auto [b, owners] = build(false, true);  // no declaring module: the whole repository
    EXPECT_EQ(b.index.at("orders"), (ScopeSet{Scope{RepoId{9}, std::nullopt}}));
  }
  // Two repositories declaring the same service share one key.
  RepoGraph a = repo(1), c = repo(2);
  add(a, nk::INFRA_RESOURCE, "infra:service:billing");
  add(c, nk::INFRA_RESOURCE, "infra:statefulset:billing-svc");
  std::vector<RepoGraph> repos{a, c};
  AliasBuild two = build_service_alias_index(repos, Owners{});
  // "billing-svc" and "billing" normalise to the same alias, so a call to that host may reach
  // either repository.
  EXPECT_EQ(two.index.at("billing"), (ScopeSet{Scope{RepoId{1}, std::nullopt}, Scope{RepoId{2}, std::nullopt}}));
  EXPECT_EQ(two.project_aliases, 0u);
}

TEST(HostNarrowing, SideNarrowingPicksTheNamedService) {
  RepoGraph client = repo(1), orders = repo(2), billing = repo(3);
  NodeId call = add(client, nk::RPC_CALL, "rpc_call:lookup", Confidence::Strong,
                    {hosts_cell(R"({"via":"trpc","hosts":["orders-svc:3000"]})")});
  NodeId quiet = add(client, nk::RPC_CALL, "rpc_call:quiet");
  project(orders, "services/orders", "orders");
  NodeId p1 = add(orders, nk::RPC_PROCEDURE, "rpc:lookup @services/orders");
  NodeId p2 = add(billing, nk::RPC_PROCEDURE, "rpc:lookup");
  std::vector<RepoGraph> repos{client, orders, billing};

  // The host "orders-svc:3000" becomes "orders", the alias of the project services/orders in
  // repository 2. p1 carries that owner in its tag and stays, while p2 lies in repository 3 and
  // goes.
  SideNarrowing side(repos, nk::RPC_CALL, nk::RPC_PROCEDURE);
  EXPECT_EQ(side.owners().names, V{"services/orders"});
  std::vector<ServiceTarget> cands{{p2, Confidence::Strong}, {p1, Confidence::Strong}};
  EXPECT_TRUE(side.narrow(call, cands));
  EXPECT_EQ(cands, (std::vector<ServiceTarget>{{p1, Confidence::Strong}}));

  std::vector<ServiceTarget> untouched{{p2, Confidence::Strong}, {p1, Confidence::Strong}};
  EXPECT_FALSE(side.narrow(quiet, untouched));                                    // no hosts
  std::vector<ServiceTarget> unknown{{p2, Confidence::Strong}, {NodeId{42}, Confidence::Strong}};
  // A candidate whose scope is not known stops the narrowing, and the list is left as it was.
  EXPECT_FALSE(side.narrow(call, unknown));                                       // not a target
  EXPECT_EQ(unknown.size(), 2u);
}

TEST(HostNarrowing, ProjectFilesPerRepository) {
  RepoGraph a = repo(1);
  project(a, "svc");
  project(a, "svc/api");
  project(a, "svc");
  project(a, ".");
  std::vector<RepoGraph> repos{a, repo(2)};
  ProjectFiles pf = ProjectFiles::of(repos);
  // Directories are sorted and listed once each, and the root "." is left out since it would own
  // every file.
  EXPECT_EQ(pf.dirs.at(RepoId{1}), (V{"svc", "svc/api"}));
  EXPECT_EQ(pf.owner_of(RepoId{1}, "svc/api/main.go"), "svc/api");
  EXPECT_EQ(pf.owner_of(RepoId{2}, "svc/api/main.go"), std::nullopt);
}
