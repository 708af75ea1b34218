// HTTP clients, GORM data access and dependency-injection wiring.
#include "go_test_util.h"
#include "internal.h"
#include "vesk/code_domain/resolution_stats.h"

using namespace go_test;
namespace ck = vesk_core::cell_type;

TEST(GoClients, LiteralUrlsBecomeEndpoints) {
  const Result r = parse(R"(package api
func Load(ctx context.Context) {
	http.Get("https://api.example.com/api/users?q=1")
	http.Post(url, "a", nil)
	http.PostForm("/form", nil)
	client.Get("/items")
	c.Do(req)
	client.Get("/items")
	http.NewRequest("GET", "/health", nil)
	http.NewRequestWithContext(ctx, "post", "http://{{host}}/submit", nil)
	http.NewRequest(http.MethodGet, "/one", nil)
	http.NewRequest("BREW", "/pot", nil)
	s.client.Get("/chained")
	cli.Get("/cli")
	client.Post("https://bob:hunter2@hooks.example.com/hook/sk_live_51HxYzAbCdEfGhIjKlMnOpQr", nil)
}
)");
  EXPECT_EQ(r.qnames(nk::ENDPOINT),
            (std::vector<std::string>{"endpoint:GET:/api/users", "endpoint:GET:/items", "endpoint:GET:/health",
                                      "endpoint:POST:/submit", "endpoint:POST:/hook/***"}));
  const std::string hook = r.cell(id_of(nk::ENDPOINT, "endpoint:POST:/hook/***"), ck::ENDPOINT_HIT);
  EXPECT_EQ(hook.find("hunter2"), std::string::npos) << hook;
  EXPECT_NE(hook.find(R"("host":"hooks.example.com")"), std::string::npos) << hook;
  EXPECT_EQ(
      r.cell(id_of(nk::ENDPOINT, "endpoint:GET:/api/users"), ck::ENDPOINT_HIT),
      R"({"method":"GET","path":"/api/users","file":"svc/api/a.go","line":3,"col":2,"confidence":"strong","host":"api.example.com"})");
  EXPECT_EQ(r.cell(id_of(nk::ENDPOINT, "endpoint:POST:/submit"), ck::ENDPOINT_HIT).find("host"), std::string::npos);
  EXPECT_EQ(r.edges(ec::CALLS), 6u);  // /items twice
  for (const char* name : {"c", "C", "client", "httpClient", "apiClient", "HTTPClient"})
    EXPECT_TRUE(vesk_parser_go::is_go_client_receiver(name)) << name;
  for (const char* name : {"cli", "clientPool", "api", "cc"})
    EXPECT_FALSE(vesk_parser_go::is_go_client_receiver(name)) << name;
}

TEST(GoGorm, ChainCallsNeedTheImport) {
  const std::string body = R"(
type User struct { ID int `gorm:"primaryKey"` }
func (User) TableName() string { return " users " }
func (Order) TableName() string { return name }
func Save(db *gorm.DB) {
	db.Model(&User{}).Where("x").Updates(m)
	db.Create(&User{})
	db.Table("public.orders o").Find(&out)
	db.Table("SELECT").Find(&out)
	db.AutoMigrate(&User{}, &models.Order{}, cfg)
	db.First(&u)
	db.Find(new(models.Item))
}
func Other(db *gorm.DB) { db.Save([]User{}) }
)";
  const Result with = parse("package api\nimport \"gorm.io/gorm\"\n" + body);
  EXPECT_EQ(with.qnames(nk::DATA_ENTITY),
            (std::vector<std::string>{"data_entity:sql:User", "data_entity:sql:User", "data_entity:sql:orders",
                                      "data_entity:sql:Order", "data_entity:sql:Item", "data_entity:sql:User"}));
  const NodeId user = id_of(vesk_core::node_kind::DATA_ENTITY, "data_entity:sql:User");
  EXPECT_EQ(with.cell(user, ck::CODE), R"({"orm":"gorm","table":"users"})");
  EXPECT_EQ(with.node(user)->confidence, vesk_core::Confidence::Strong);  // the TableName entity comes first
  for (const auto& n : with.fp.nodes)
    if (with.fp.nav.kinds.at(n.id) == vesk_core::node_kind::DATA_ENTITY && n.cells.empty())
      EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
  for (const auto& e : with.fp.edges)
    if (e.category == ec::ACCESSES_DATA) EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(with.edges(ec::ACCESSES_DATA), 5u);
  EXPECT_NE(with.err.find("[orm-gorm] models=3 table_cells=1 tables=1 in svc/api/a.go\n"), std::string::npos)
      << with.err;
  // A GORM tag enables only the TableName rule; a blank import enables nothing.
  const Result tags_only = parse("package api\nimport _ \"gorm.io/gorm\"\n" + body);
  EXPECT_EQ(tags_only.qnames(nk::DATA_ENTITY), std::vector<std::string>{"data_entity:sql:User"});
  EXPECT_EQ(tags_only.edges(ec::ACCESSES_DATA), 0u);
  const Result none =
      parse("package api\nfunc F(db *DB) { db.Model(&User{}) }\nfunc (User) TableName() string { return \"u\" }\n");
  EXPECT_TRUE(none.qnames(nk::DATA_ENTITY).empty());
  const std::pair<const char*, std::optional<std::string>> tables[] = {
      {"public.users u", "users"}, {"users", "users"},      {"Orders AS o", "Orders"}, {"(select 1) t", std::nullopt},
      {"", std::nullopt},          {"where", std::nullopt}, {"a-b", std::nullopt}};
  for (const auto& [text, want] : tables) EXPECT_EQ(vesk_parser_go::gorm_table_name(text), want) << text;
}

TEST(GoInjection, ProvidersOfWiringCalls) {
  auto& tally =
      vesk_code_domain::di_stats::COUNTS[static_cast<std::size_t>(vesk_code_domain::di_stats::DiShape::GoProvider)];
  const std::uint64_t before = tally.load();
  const Result wire = parse(R"(package api
import "github.com/google/wire"
func A() { wire.Build(NewA, NewB, NewA, repo.NewStore, wire.Struct(x), deps.repo.NewStore) }
func B() { wire.NewSet(NewA) }
)");
  EXPECT_EQ(wire.refs(ec::INJECTS),
            (std::vector<std::string>{"Bare(NewA)", "Bare(NewB)", "Attr(repo,NewStore)", "Bare(NewA)"}));
  EXPECT_EQ(tally.load() - before, 4u);
  const Result fx = parse(R"(package api
import di "go.uber.org/fx"
func A() { di.Provide(di.Annotate(NewA, di.As(new(I))), di.Annotate(makeA())); fx.Provide(NewB) }
)");
  EXPECT_EQ(fx.refs(ec::INJECTS), std::vector<std::string>{"Bare(NewA)"});
  const Result dig = parse(R"(package api
import "go.uber.org/dig"
func A() { c := dig.New(); c.Provide(NewRepo); other.Invoke(Run); dig.Provide(X) }
)");
  EXPECT_EQ(dig.refs(ec::INJECTS), (std::vector<std::string>{"Bare(NewRepo)", "Bare(Run)"}));
  EXPECT_TRUE(parse("package api\nfunc A() { wire.Build(NewA) }\n").refs(ec::INJECTS).empty());
  EXPECT_TRUE(
      parse("package api\nimport _ \"go.uber.org/fx\"\nfunc A() { fx.Provide(NewA) }\n").refs(ec::INJECTS).empty());
}
