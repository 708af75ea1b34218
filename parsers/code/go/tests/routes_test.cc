// Route registrations, router groups and the mount facts of router values.
#include "go_test_util.h"

using namespace go_test;
namespace ck = vesk_core::cell_type;
namespace nf = vesk_code_domain::nav_fact;
namespace mnt = vesk_code_domain::mount;

namespace {

// The facts a node holds besides its parameters (every function holds
// those), in recording order; none for a node without facts.
std::vector<vesk_code_domain::NavFact> mount_facts(const Result& r, vesk_core::NodeId node) {
  std::vector<vesk_code_domain::NavFact> out;
  if (const auto at = r.fp.nav.facts.find(node); at != r.fp.nav.facts.end())
    for (const auto& f : at->second)
      if (!std::holds_alternative<nf::Parameters>(f)) out.push_back(f);
  return out;
}

Result in_func(const std::string& body, const std::string& extra = "") {
  return parse("package api\n" + extra + "func Setup() {\n" + body + "\n}\n");
}

}  // namespace

TEST(GoRoutes, RegistrationForms) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"r := gin.Default(); r.GET(\"/users\", h)", {"GET /users"}},
      {"r := gin.Default(); api := r.Group(\"/api/beta\"); api.POST(\"items\", h)", {"POST /api/beta/items"}},
      {"r.GET(path, h)", {}},
      {"router.GET(\"/x\", h)", {"GET /x"}},
      {"http.HandleFunc(\"/health\", h)", {"ANY /health"}},
      {"mux.HandleFunc(\"GET /users/{id}\", h)", {"GET /users/{id}"}},
      {"mux.HandleFunc(\"GET host/x\", h)", {}},
      {"r.Handle(\"GET\", \"/x\", h); e.Add(\"POST\", \"/x\", h); r.Method(\"PUT\", \"/x\", h)",
       {"GET /x", "POST /x", "PUT /x"}},
      {"r.Handle(\"get\", \"/x\", h)", {}},
      {"r.Method(http.MethodGet, \"/ping\", http.HandlerFunc(h)); r.MethodFunc(http.MethodPost, \"/f\", h); "
       "r.MethodFunc(\"PATCH\", \"/p\", h); r.Handle(http.MethodDelete, \"/d\", h)",
       {"GET /ping", "POST /f", "PATCH /p", "DELETE /d"}},
      {"r.Method(nethttp.MethodGet, \"/x\", h); r.Method(http.MethodGETS, \"/y\", h); r.Method(m, \"/z\", h)", {}},
      {"r.Match([]string{\"GET\", \"POST\"}, \"/x\", h)", {"GET /x", "POST /x"}},
      {"r.Match([]string{\"GET\", m}, \"/x\", h)", {}},
      {"r.HandleFunc(\"/x\", h).Methods(\"GET\", \"post\")", {"GET /x", "POST /x"}},
      {"r.HandleFunc(\"/x\", h).Methods(http.MethodGet, http.MethodHead)", {"GET /x", "HEAD /x"}},
      {"r.HandleFunc(\"/x\", h).Methods(http.MethodTrace, http.MethodGETS, nethttp.MethodGet, m)", {"TRACE /x"}},
      {"app.Get(\"/x\", h); r.Get(\"/y\", h)", {"GET /x", "GET /y"}},
      {"http.Get(url); http.Get(\"https://a.example/x\"); client.Get(\"/x\"); c.GET(\"/x\", h)", {}},
      {"r.GET(\"x\", h)", {"GET /x"}},
      {"r.Any(\"/x\", h); r.All(\"/y\", h)", {"ANY /x", "ANY /y"}},
      {"r.Route(\"/x\", func(r chi.Router) { r.Get(\"/in\", h) })", {"GET /x/in"}},
      {"s := r.PathPrefix(\"/api\").Subrouter(); s.HandleFunc(\"/x\", h)", {"ANY /api/x"}},
      {"s := r.PathPrefix(\"/api\").Subrouter(); v := s.PathPrefix(\"/v1\").Subrouter(); "
       "v.HandleFunc(\"/x\", h).Methods(http.MethodPost)",
       {"POST /api/v1/x"}},
      {"s := r.PathPrefix(p).Subrouter(); s.HandleFunc(\"/x\", h); t := r.PathPrefix(\"/t\"); t.HandleFunc(\"/y\", h)",
       {"ANY /x", "ANY /y"}},
      {"g := e.Group(\"/admin\"); g.GET(\"/x\", h)", {"GET /admin/x"}},
      {"r.Group(func(r chi.Router) { r.Get(\"/in\", h) })", {"GET /in"}},
      {"api := r.Group(\"/api\").Group(\"/v1\"); api.GET(\"/x\", h)", {"GET /v1/x"}},
  };
  for (const auto& [body, want] : cases) {
    const Result r = in_func(body);
    EXPECT_EQ(r.qnames(nk::ROUTE), want) << body;
  }
}

TEST(GoRoutes, RouteCellsReferencesAndCounters) {
  const Result r = parse(R"(package api
func Setup() {
	r := gin.Default()
	r.GET("/users", h)
	api := r.Group("/api/beta")
	api.POST("items", pkg.Create)
	r.GET("/users", h)
	r.Any("/lit", func(c *gin.Context) { load(c); fmt.Println(); save() })
}
)",
                         {}, MOD, "svc/api/a.go");
  const NodeId users = id_of(nk::ROUTE, "GET /users");
  EXPECT_EQ(r.cell(users, ck::ROUTE_METHOD),
            R"({"method":"GET","handler":"h","file":"svc/api/a.go","line":4,"col":2})");
  EXPECT_EQ(r.cell(id_of(nk::ROUTE, "ANY /lit"), ck::ROUTE_METHOD),
            R"({"method":"ANY","handler":null,"file":"svc/api/a.go","line":8,"col":2})");
  EXPECT_EQ(r.refs(ec::HANDLED_BY), (std::vector<std::string>{"Bare(h)", "Attr(pkg,Create)", "Bare(h)", "Bare(load)",
                                                              "Attr(fmt,Println)", "Bare(save)"}));
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"GET /users", "POST /api/beta/items", "GET /users", "ANY /lit"}));
  EXPECT_EQ(r.fp.nodes.size(), 1u + 1u + 4u);
  EXPECT_NE(r.err.find("[go-routes] 1 func-literal handlers -> 3 HANDLED_BY refs in svc/api/a.go\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[go-routes] registrations=4 positioned=4 forms(handle=0 any=1 match=0 pattern=0 field=0) "
                       "mounts(param=0 field=0 args=0 assigns=0) in svc/api/a.go nodes=3 paths=3\n"),
            std::string::npos)
      << r.err;
  // The literal handler's body is not walked again as a call of Setup.
  EXPECT_NE(r.err.find("route-literal bodies skipped=1"), std::string::npos) << r.err;
  const auto calls = r.call_texts(id_of(nk::FUNCTION, "svc::api::Setup"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Bare(load)"), 0);
}

TEST(GoRoutes, SummaryLineOfAGroupedRouter) {
  const Result r =
      in_func("r := gin.Default(); r.GET(\"/users\", h); api := r.Group(\"/api/beta\"); api.POST(\"items\", h)");
  EXPECT_EQ(r.err,
            "[go-routes] registrations=2 positioned=2 forms(handle=0 any=0 match=0 pattern=0 field=0) "
            "mounts(param=0 field=0 args=0 assigns=0) in svc/api/a.go nodes=2 paths=2\n");
  EXPECT_EQ(r.refs(ec::HANDLED_BY), (std::vector<std::string>{"Bare(h)", "Bare(h)"}));
}

TEST(GoRoutes, LiteralHandlersListAtMostEightDistinctCallees) {
  const Result r = in_func(
      "r.Match([]string{\"GET\", \"POST\"}, \"/x\", func(w W, q *Q) { a(); a(); w.Write(); len(q); "
      "b(); c(); d(func() { hidden() }); e(); f(); g(); h(); i() })");
  const auto refs = r.refs(ec::HANDLED_BY);
  const std::vector<std::string> eight = {"Bare(a)", "Bare(b)", "Bare(c)", "Bare(d)",
                                          "Bare(e)", "Bare(f)", "Bare(g)", "Bare(h)"};
  std::vector<std::string> both = eight;
  both.insert(both.end(), eight.begin(), eight.end());
  EXPECT_EQ(refs, both);  // expanded once per route
  EXPECT_NE(r.err.find("[go-routes] 1 func-literal handlers -> 16 HANDLED_BY refs in"), std::string::npos) << r.err;
}

TEST(GoRoutes, ReceiverMethodHandlers) {
  const Result r = parse(R"(package api
func (s *Server) routes() {
	r := gin.New()
	r.GET("/x", s.handleX)
	r.GET("/y", other.handleY)
}
)");
  EXPECT_EQ(r.refs(ec::HANDLED_BY), (std::vector<std::string>{"Attr(Server,handleX)", "Attr(other,handleY)"}));
  EXPECT_NE(r.err.find("[go-routes] receiver-method handlers=1 in"), std::string::npos);
}

TEST(GoRoutes, HandlerIsTheLastHandlerArgument) {
  // Middleware goes before the handler in gin, chi and fiber; echo takes the
  // handler first and its middleware after it.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"r := gin.Default(); r.GET(\"/plugin\", Auth, h.Get)", {"Attr(h,Get)"}},
      {"r := gin.Default(); r.POST(\"/p\", Auth(), Limit, create)", {"Bare(create)"}},
      {"r := gin.Default(); r.GET(\"/one\", h)", {"Bare(h)"}},
      {"r.Handle(\"GET\", \"/x\", mw, h)", {"Bare(h)"}},
      // The handler a net/http conversion makes is the value converted.
      {"r.Method(http.MethodGet, \"/x\", http.HandlerFunc(h.Get))", {"Attr(h,Get)"}},
      {"r.Handle(\"/x\", http.Handler(http.HandlerFunc(h)))", {"Bare(h)"}},
      {"mux.Handle(\"GET /x\", http.HandlerFunc(h))", {"Bare(h)"}},
      {"r.Handle(\"/x\", other.HandlerFunc(h)); r.Handle(\"/y\", http.HandlerFunc(h, g))", {}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(in_func(body).refs(ec::HANDLED_BY), want) << body;
  const Result echo = in_func("e := echo.New(); e.GET(\"/x\", h.Get, auth)",
                              "import \"github.com/labstack/echo/v4\"\n");
  EXPECT_EQ(echo.refs(ec::HANDLED_BY), std::vector<std::string>{"Attr(h,Get)"});
}

// A handler named through a value names the value's stated type; through a
// value of an outside package's type it names nothing. A literal handler's
// callees read the literal's own variables the same way.
TEST(GoRoutes, HandlerReceiversNameTheirStatedType) {
  const std::string imports = "import (\n\t\"bytes\"\n\t\"time\"\n)\n";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"c := &ItemController{}; r.GET(\"/a\", c.List)", {"Attr(ItemController,List)"}},
      {"u := UserController{}; r.GET(\"/a\", u.List)", {"Attr(UserController,List)"}},
      {"var o OrderHandler; r.GET(\"/a\", o.List)", {"Attr(OrderHandler,List)"}},
      {"a := api.NewHandler(); r.GET(\"/a\", a.List)", {"Attr(api.NewHandler(),List)"}},
      {"buf := new(bytes.Buffer); r.GET(\"/a\", buf.Reset)", {}},
      {"r.GET(\"/a\", h.List)", {"Attr(h,List)"}},
      {"r.GET(\"/a\", func(w W, q *Q) { last := time.Now(); last.Format(\"x\"); s := &stats{}; s.Count(); "
       "v := f; v.Do(); q.Get(); c := &ItemController{}; c.List() })",
       {"Attr(stats,Count)", "Attr(ItemController,List)"}},
      {"c := &ItemController{}; r.GET(\"/a\", func(w W, q *Q) { c.List(w) })", {"Attr(ItemController,List)"}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(in_func(body, imports).refs(ec::HANDLED_BY), want) << body;
  const Result param = parse("package api\nfunc orders(g *gin.Engine, h *OrderHandler) {\n\tg.GET(\"/o\", h.List)\n}\n");
  EXPECT_EQ(param.refs(ec::HANDLED_BY), std::vector<std::string>{"Attr(OrderHandler,List)"});
}

// A value whose type the code states as no router reads or sends: its
// Get("/x") registers nothing; a router type of a known library, gin's own
// package's, or a value made by a call (typed later) still registers.
TEST(GoRoutes, ReceiversOfAStatedTypeThatIsNoRouterRegisterNothing) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"func Load(s *Store, h http.Header) string { h.Get(\"/x\"); return s.Get(\"/api/cached\") }", {}},
      {"func Load() { var m url.Values; m.Get(\"/q\"); c := &Cache{}; c.Delete(\"/k\") }", {}},
      // A group parameter serves under the mount its caller gives.
      {"func Setup(r chi.Router) { r.Get(\"/a\", h) }", {"GET <mount:param:svc::api::Setup#0>/a"}},
      {"func Setup(m *chi.Mux, e *echo.Echo, g *echo.Group) { m.Post(\"/b\", h); e.GET(\"/c\", h); g.PUT(\"/d\", h) }",
       {"POST /b", "GET /c", "PUT <mount:param:svc::api::Setup#2>/d"}},
      {"func Setup(a *fiber.App, x *mux.Router, s *http.ServeMux) { a.Get(\"/e\", h); x.HandleFunc(\"/f\", h); "
       "s.HandleFunc(\"/g\", h) }",
       {"GET /e", "ANY /f", "ANY /g"}},
      {"func Setup(engine *gin.Engine, grp *gin.RouterGroup) { engine.GET(\"/h\", h); grp.DELETE(\"/i\", h) }",
       {"GET /h", "DELETE <mount:param:svc::api::Setup#1>/i"}},
      {"func Setup(r *Engine) { r.GET(\"/j\", h); router := New(); router.POST(\"/k\", h) }", {"GET /j", "POST /k"}},
      {"func Setup() { r := chi.NewRouter(); r.Get(\"/l\", h) }", {"GET /l"}},
  };
  for (const auto& [fn, want] : cases) {
    const Result r = parse("package api\n" + fn + "\n");
    EXPECT_EQ(r.qnames(nk::ROUTE), want) << fn;
  }
}

// Router callbacks are walked with their parameter bound to the router they
// are handed; With keeps its receiver's prefix; only a callback whose one
// parameter has a router type is read, and nesting is bounded.
TEST(GoRoutes, RouterCallbacks) {
  std::string deep = "r := chi.NewRouter()\n";
  for (int i = 0; i < 40; ++i) deep += "r.Route(\"/d\", func(r chi.Router) {\n";
  deep += "r.Get(\"/x\", h)\n";
  for (int i = 0; i < 40; ++i) deep += "})\n";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"r := chi.NewRouter(); r.Route(\"/a\", func(r chi.Router) { r.Get(\"/\", h); "
       "r.Route(\"/{id}\", func(s chi.Router) { s.Put(\"/\", h); r.Get(\"/more\", h) }) })",
       {"GET /a", "PUT /a/{id}", "GET /a/more"}},
      {"r := chi.NewRouter(); api := r.Group(\"/api\"); r.Group(func(g chi.Router) { api.GET(\"/in\", h); "
       "g.With(mw).With(mw2).Get(\"/g\", h) })",
       {"GET /api/in", "GET /g"}},
      {"r.With(mw).Get(\"/w\", h); r.With(mw).Route(\"/wr\", func(r chi.Router) { r.Get(\"/\", h) })",
       {"GET /w", "GET /wr"}},
      {"app.Route(\"/f\", func(router fiber.Router) { router.Get(\"/x\", h) }, \"named\")", {"GET /f/x"}},
      {"r.Route(\"/x\", func(r Thing) { r.Get(\"/in\", h) }); r.Route(\"/y\", func(a, b chi.Router) { a.Get(\"/in\", h) })",
       {}},
      {"r.Route(p, func(r chi.Router) { r.Get(\"/in\", h) }); r.Use(func(r chi.Router) { r.Get(\"/u\", h) })", {}},
      {"r.Route(\"/x\", func(r chi.Router) { go func() { r.Get(\"/lost\", h) }() })", {}},
      {deep, {}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(in_func(body).qnames(nk::ROUTE), want) << body;
  // Handlers inside a callback: a receiver method, a literal's callees.
  const Result handlers = parse(R"(package api
func (a *API) Routes(r chi.Router) {
	r.Route("/i", func(r chi.Router) {
		r.Get("/", a.list)
		r.Post("/", func(w W, q *Q) { a.create(w) })
	})
}
)");
  EXPECT_EQ(handlers.refs(ec::HANDLED_BY), (std::vector<std::string>{"Attr(API,list)", "Attr(API,create)"}));
  EXPECT_EQ(handlers.qnames(nk::ROUTE), (std::vector<std::string>{"GET <mount:param:svc::api::API::Routes#0>/i",
                                                                  "POST <mount:param:svc::api::API::Routes#0>/i"}));
  // The literal handler's calls are the route's, not the method's; inside
  // the callback, r is the callback's own parameter.
  EXPECT_EQ(handlers.call_texts(id_of(nk::METHOD, "svc::api::API::Routes")),
            (std::vector<std::string>{"Attr(r,Route)", "Attr(r#1,Get)", "Attr(r#1,Post)"}));
}

// A chi router a function makes and returns is mounted where its result is:
// its routes wait for the prefixes of the result, and Mount of a call passes
// one into that call's result.
TEST(GoMounts, MountedResults) {
  const Result r = parse(R"(package api
import "github.com/go-chi/chi/v5/middleware"
func Routes() http.Handler {
	r := chi.NewRouter()
	r.Get("/", h)
	r.Route("/in", func(r chi.Router) {
		r.Mount("/deep", deep())
	})
	r.Mount("/users",
		users(a))
	r.Mount("/ext", middleware.Profiler())
	r.Mount("/var", sub)
	return r
}
func main() {
	g := gin.Default()
	g.GET("/g", h)
	x := chi.NewRouter()
	x.Get("/kept", h)
	http.ListenAndServe(":1", x)
}
)",
                         {}, MOD, "svc/api/a.go");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"GET <mount:param:svc::api::Routes#4294967295>/", "GET /g",
                                                           "GET /kept"}));
  using vesk_code_domain::NavFact;
  const NodeId routes = id_of(nk::FUNCTION, "svc::api::Routes");
  EXPECT_EQ(mount_facts(r, routes),
            (std::vector<NavFact>{nf::MountArg{9, "users", mnt::RESULT, mnt::Param{"svc::api::Routes", mnt::RESULT, "/users"}},
                                  nf::MountArg{6, "deep", mnt::RESULT, mnt::Param{"svc::api::Routes", mnt::RESULT, "/in/deep"}}}));
}

// A chi router handed on as a value: a variable the body makes and mounts
// serves under the Mount's prefix (not when two Mounts name it), a variable
// holding a call passes the prefix into that call's result, and a callback
// given as a function value is called where it is given, its router
// parameter mounted under the Route's prefix.
TEST(GoMounts, MountedVariablesAndCallbackValues) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"r := chi.NewRouter(); sub := chi.NewRouter(); sub.Get(\"/a\", h); r.Mount(\"/x\", sub)", {"GET /x/a"}},
      {"r := chi.NewRouter(); sub := chi.NewRouter(); d := chi.NewRouter(); d.Get(\"/d\", h); "
       "sub.Mount(\"/deep/\", d); r.Mount(\"/x\", sub)",
       {"GET /x/deep/d"}},
      {"r := chi.NewRouter(); t := chi.NewRouter(); t.Get(\"/t\", h); r.Mount(\"/1\", t); r.Mount(\"/2\", t)",
       {"GET /t"}},
      {"r := chi.NewRouter(); g := gin.New(); g.GET(\"/g\", h); r.Mount(\"/x\", g)", {"GET /g"}},
      {"r := chi.NewRouter(); sub := chi.NewRouter(); r.Mount(\"/x\", sub); sub.Get(\"/late\", h)", {"GET /x/late"}},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(in_func(body).qnames(nk::ROUTE), want) << body;
  // Without chi, Group of a name is gin's or echo's group of a prefix: no call.
  const Result gin = in_func("g := gin.New(); v := g.Group(prefix); v.GET(\"/p\", h)", "import \"github.com/gin-gonic/gin\"\n");
  // Its functions' parameters are the only facts.
  for (const auto& [node, held] : gin.fp.nav.facts) EXPECT_TRUE(mount_facts(gin, node).empty());
  const auto gin_calls = gin.call_texts(id_of(nk::FUNCTION, "svc::api::Setup"));
  EXPECT_EQ(std::find(gin_calls.begin(), gin_calls.end(), "Bare(prefix)"), gin_calls.end());

  const Result r = parse(R"(package api
import "github.com/go-chi/chi/v5"
func (a *API) Routes() http.Handler {
	r := chi.NewRouter()
	made := users.Routes()
	r.Mount("/users", made)
	r.Route("/items", itemRoutes)
	r.Group(a.admin)
	r.Route("/ext", chi.NewRouter)
	x.Route("/no", itemRoutes)
	return r
}
)");
  using vesk_code_domain::NavFact;
  const NodeId routes = id_of(nk::METHOD, "svc::api::API::Routes");
  const auto result = [](std::string suffix) { return mnt::Param{"svc::api::API::Routes", mnt::RESULT, suffix}; };
  EXPECT_EQ(mount_facts(r, routes),
            (std::vector<NavFact>{nf::MountArg{4, "Routes", mnt::RESULT, result("/users")},
                                  nf::MountArg{6, "itemRoutes", 0, result("/items")},
                                  nf::MountArg{7, "admin", 0, result("")}}));
  const auto calls = r.call_texts(routes);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Bare(itemRoutes)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Self(admin)"), calls.end());
}

TEST(GoMounts, ParametersFieldsAndArguments) {
  const Result r = parse(R"(package api
import "net/http"
type Server struct {
	api *gin.RouterGroup
	eng *gin.Engine
	grp *gin.RouterGroup
}
func Register(g *gin.RouterGroup) { sub := g.Group("/beta"); sub.GET("/x", h) }
func f(a, b *gin.RouterGroup, _ *gin.RouterGroup, c ...*gin.RouterGroup) { b.GET("/b", h); c.GET("/c", h) }
func New(e *gin.Engine) *Server { return &Server{api: e.Group("/api")} }
func (s *Server) routes() {
	s.api.GET("/users", h)
	s.eng.GET("/root", h)
	s.grp.GET("/g", h)
	Register(s.grp)
}
func main() {
	r := gin.Default()
	api := r.Group("/api")
	Register(api)
	s.Register(api)
	Register(/* router */ r.Group("/api"))
	Register((api))
	Register(gin.New())
	http.ListenAndServe(":8080", r)
	r.Use(mw)
	r.Group("/x")
}
)");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"GET <mount:param:svc::api::Register#0>/beta/x",
                                                           "GET <mount:param:svc::api::f#1>/b", "GET /api/users",
                                                           "GET /root", "GET <mount:field:svc::Server.grp>/g"}));
  const NodeId main_id = id_of(nk::FUNCTION, "svc::api::main");
  using vesk_code_domain::NavFact;
  const std::vector<NavFact> want_main = {
      nf::MountArg{19, "Register", 0, mnt::Prefix{"/api"}}, nf::MountArg{20, "Register", 0, mnt::Prefix{"/api"}},
      nf::MountArg{21, "Register", 0, mnt::Prefix{"/api"}}, nf::MountArg{22, "Register", 0, mnt::Prefix{"/api"}},
      nf::MountArg{23, "Register", 0, mnt::Prefix{""}},
  };
  EXPECT_EQ(mount_facts(r, main_id), want_main);
  EXPECT_EQ(mount_facts(r, id_of(nk::FUNCTION, "svc::api::New")),
            (std::vector<NavFact>{nf::FieldMount{"svc::Server", "api", mnt::Prefix{"/api"}}}));
  EXPECT_EQ(mount_facts(r, id_of(nk::METHOD, "svc::api::Server::routes")),
            (std::vector<NavFact>{nf::MountArg{14, "Register", 0, mnt::Field{"svc::Server", "grp", ""}}}));
}

TEST(GoMounts, FieldPrefixesResolveOnlyWhenTheyAgree) {
  const Result r = parse(R"(package api
type S struct{ a, b, k, d, e *gin.RouterGroup }
func one(r *gin.Engine, s *S) { s.a = r.Group("/a"); s.k = r.Group("/same") }
func two(r *gin.Engine, s *S) { s.a = r.Group("/b"); s.k = r.Group("/same") }
func three(s *S) { s.d = s.e.Group("/d"); s.e = s.d.Group("/e") }
func (s *S) routes() { s.a.GET("/1", h); s.k.GET("/2", h); s.d.GET("/3", h) }
)",
                         {}, "api");
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"GET <mount:field:S.a>/1", "GET /same/2", "GET <mount:field:S.d>/3"}));
}

TEST(GoMounts, FieldsWithoutGroupsAndTheOwnerCounters) {
  // No group text anywhere: router fields still decide the mount.
  const Result plain = parse(R"(package api
type Server struct { api *gin.IRoutes; root *gin.Engine }
func (s *Server) routes() { s.api.GET("/users", h); s.root.GET("/r", h) }
)");
  EXPECT_EQ(plain.qnames(nk::ROUTE), (std::vector<std::string>{"GET <mount:field:svc::Server.api>/users", "GET /r"}));
  const auto modules = vesk_parser_go::GoModules::from_entries({{"", "shop"}});
  const Result owners = parse(R"(package api
import "shop/web"
type Server struct { api *gin.RouterGroup }
func Wire(r *gin.Engine, s *web.Server, o *other.Server) { s.api = r.Group("/api"); o.api = r.Group("/o") }
func Register(g *gin.RouterGroup, s *Server) { s.api = g.Group("/x") }
)",
                              modules);
  EXPECT_EQ(mount_facts(owners, id_of(nk::FUNCTION, "svc::api::Wire")),
            (std::vector<vesk_code_domain::NavFact>{nf::FieldMount{"web::Server", "api", mnt::Prefix{"/api"}}}));
  EXPECT_NE(owners.err.find("[go-routes] mount owners foreign=1 param_rooted=1 in svc/api/a.go\n"), std::string::npos)
      << owners.err;
}
