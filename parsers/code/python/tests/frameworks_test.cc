// ORM models and data access, routes, HTTP clients and injection.
#include "py_test_util.h"
#include "vesk/code_domain/resolution_stats.h"

namespace py_test {
namespace {

std::string table_of(const Result& r, std::string_view entity) {
  return cell_text(r.node(id_of(nk::DATA_ENTITY, std::string("data_entity:sql:") + std::string(entity))), ck::CODE);
}

TEST(Orm, DjangoModelsAndTheirTables) {
  auto r = parse("from django.db import models\nclass Product(models.Model):\n    name = 1\n", "shop::models",
                 "shop/models.py");
  const NodeId entity = id_of(nk::DATA_ENTITY, "data_entity:sql:Product");
  ASSERT_NE(r.node(entity), nullptr);
  EXPECT_EQ(r.node(entity)->confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(table_of(r, "Product"), R"({"orm":"django","table":"shop_product"})");
  EXPECT_EQ(r.edges(id_of(nk::CLASS, "shop::models::Product"), entity, ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.err, "[orm-django] models=1 implicit=1 queries=0 in shop/models.py\n");

  struct Case {
    std::string source;
    std::string module;
    std::string want;  // table, or "" for no entity
  };
  const std::string head = "from django.db import models\n";
  const std::vector<Case> cases = {
      {head + "class Product(models.Model): pass\n", "shop::entities", "product"},
      {"from other import models\nclass Product(models.Model): pass\n", "shop::models", ""},
      {"class Product(django.db.models.Model): pass\n", "models::x", "product"},
      {head + "class Product(Model): pass\n", "shop::models", ""},
      {head + "class Product(models.Model):\n    class Meta:\n        db_table = 'catalog_item'\n", "a::models",
       "catalog_item"},
      {head + "class Product(models.Model):\n    class Meta:\n        db_table = f'{P}_item'\n", "a::models",
       "a_product"},
      {head + "class Product(models.Model):\n    class Meta:\n        app_label = 'store'\n", "a::models",
       "store_product"},
      {head + "class Product(models.Model):\n    class Meta:\n        abstract = True\n", "a::models", ""},
      {head + "class Product(models.Model):\n    class Meta:\n        abstract = True\n        abstract = False\n",
       "a::models", "a_product"},
      {head + "class Product(models.Model):\n    __tablename__ = 't'\n", "a::models", ""},
      {head + "class Product(models.Model):\n    class Meta:\n        db_table = '  '\n", "a::models", "a_product"},
  };
  for (const Case& c : cases) {
    auto one = parse(c.source, c.module);
    const std::string got = one.node(id_of(nk::DATA_ENTITY, "data_entity:sql:Product"))
                                ? table_of(one, "Product")
                                : std::string();
    const std::string want = c.want.empty() ? "" : R"({"orm":"django","table":")" + c.want + "\"}";
    EXPECT_EQ(got, want) << c.source;
  }
}

TEST(Orm, ImplicitTablesAreLowerCasedFully) {
  auto r = parse("from django.db import models\nclass \u00c4rger(models.Model): pass\n", "shop::models");
  EXPECT_EQ(table_of(r, "\u00c4rger"), "{\"orm\":\"django\",\"table\":\"shop_\u00e4rger\"}");
}

TEST(Orm, DataAccessThroughManagersAndQueries) {
  auto r = parse(
      "class User(Base):\n    __tablename__ = \"users\"\n"
      "def load(db):\n    Order.objects.get(id=1)\n    Order.objects.get(id=2)\n"
      "    db.query(User).all()\n    db.query(models.User)\n    user.objects.all()\n"
      "    Order.objects.filter(a=1).first()\n");
  const NodeId load = id_of(nk::FUNCTION, "m::load");
  const NodeId order = id_of(nk::DATA_ENTITY, "data_entity:sql:Order");
  const NodeId users = id_of(nk::DATA_ENTITY, "data_entity:sql:users");
  EXPECT_EQ(r.nodes(order).size(), 1u);
  auto access = r.edges(load, order, ec::ACCESSES_DATA);
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(access[0].confidence, vesk_core::Confidence::Medium);
  auto q = r.edges(load, users, ec::ACCESSES_DATA);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(r.node(users), nullptr);  // the table of a query needs no node of its own here
  EXPECT_EQ(r.count(ec::ACCESSES_DATA), 2u);
  EXPECT_EQ(r.err, "[orm-django] models=0 implicit=0 queries=3 in m.py\n");
}

// Qualified names of the routes of a file, in order.
std::vector<std::string> routes(const std::string& source) { return parse(source).qnames(nk::ROUTE); }

TEST(Routes, DecoratorsAndRouterPrefixes) {
  auto r = parse(
      "router = APIRouter(prefix=\"/items\")\napp.include_router(router, prefix=\"/api\")\n"
      "@router.get('/')\ndef list_items(): pass\n",
      "m", "svc/api.py");
  const NodeId route = id_of(nk::ROUTE, "GET /api/items");
  ASSERT_NE(r.node(route), nullptr);
  EXPECT_EQ(r.node(route)->confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(cell_text(r.node(route), ck::ROUTE_METHOD), "GET");
  EXPECT_EQ(r.edges(route, id_of(nk::FUNCTION, "m::list_items"), ec::HANDLED_BY).size(), 1u);
  EXPECT_EQ(r.err, "[py-routes] composed 1 routes under 1 router prefixes in svc/api.py\n");

  struct Case {
    std::string source;
    std::vector<std::string> want;
  };
  const std::string def = "def h(): pass\n";
  const std::vector<Case> cases = {
      {"@app.get('/items/{item_id}')\n" + def, {"GET /items/{item_id}"}},
      {"@router.post('items')\n" + def, {"POST /items"}},
      {"@router.get('')\n" + def, {"GET /"}},  // the router's own path (its mounts prefix it)
      {"router = APIRouter(prefix='/items')\n@router.get('')\n" + def, {"GET /items"}},
      {"@app.route('')\n" + def, {}},
      {"@app.route('/login', methods=['GET', 'POST'])\n" + def, {"GET /login", "POST /login"}},
      {"@app.route('/x', methods=(\"GET\", \"POST\"))\n" + def, {"GET /x", "POST /x"}},
      {"@app.route('/x', methods=['FETCH'])\n" + def, {"GET /x"}},
      {"@app.route('/x')\n" + def, {"GET /x"}},
      {"@app.get(PATH)\n" + def, {}},
      {"@app.get(PATH, summary='List')\n" + def, {}},
      {"@app.get(path='/kw')\n" + def, {"GET /kw"}},
      {"@bp.route(rule='/r', methods=['PUT'])\n" + def, {"PUT /r"}},
      {"@app.api_route('/x')\n" + def, {}},
      {"@app.get ('/x')\n" + def, {}},
      {"@patch('pkg.mod.fn')\n" + def, {}},
      {"@mock.patch('pkg.mod.fn')\n" + def, {}},
      {"@router.patch('/items/{id}')\n" + def, {"PATCH /items/{id}"}},
      // An f-string's substitution is one, never a path parameter of its name.
      {"@app.get(f'/v/{VERSION}')\n" + def, {"GET /v/${\u2026}"}},
      {"bp = Blueprint('shop', __name__, url_prefix='/shop')\n@bp.route('/cart')\n" + def, {"GET /shop/cart"}},
      // A prefix the module does not fix is one substitution, as in a path.
      {"router = APIRouter(prefix=PREFIX)\n@router.get('/a')\n" + def, {"GET ${\u2026}/a"}},
      {"router = fastapi.APIRouter(prefix=f'/{VERSION}')\n@router.get('/a')\n" + def, {"GET /${\u2026}/a"}},
      {"def make():\n    router = APIRouter(prefix='/in')\n@router.get('/a')\n" + def, {"GET /a"}},
      {"api = APIRouter(prefix='/api')\nchild = APIRouter(prefix='/child')\napi.include_router(child, prefix='/c')\n"
       "@child.get('/x')\n" + def,
       {"GET /api/c/child/x"}},  // the including router's own prefix too
      {"app.include_router(router, prefix='/beta')\nrouter = APIRouter(prefix='/items')\n"
       "app.include_router(router, prefix='/api/')\n@router.get('/')\n" + def,
       {"GET /api/beta/items"}},
      {"class V:\n    @app.delete('/v')\n    def d(self): pass\n", {"DELETE /v"}},
      {"path('users/<int:pk>/', views.detail)\n", {"ANY users/<int:pk>/"}},
      {"path('', views.index)\n", {"ANY /"}},  // where the including pattern ends
      {"path(ROUTE, view, name='home')\n", {}},
      // An include is no route: the included module's patterns serve under it.
      {"urlpatterns = [path('api/', include('shop.urls')), re_path(r'^x$', v)]\n", {"ANY ^x$"}},
  };
  for (const Case& c : cases) EXPECT_EQ(routes(c.source), c.want) << c.source;
  auto django = parse("path('users/<int:pk>/', views.detail)\n");
  const Node* any = django.node(id_of(nk::ROUTE, "ANY users/<int:pk>/"));
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(cell_text(any, ck::ROUTE_METHOD), "ANY");
  EXPECT_EQ(django.count(ec::HANDLED_BY), 0u);
}

// (qualified name, confidence, host) of each ENDPOINT node of the file.
struct Hit {
  std::string qname;
  vesk_core::Confidence confidence;
  std::string payload;
};
std::vector<Hit> endpoints(const Result& r) {
  std::vector<Hit> out;
  for (const auto& n : r.fp.nodes) {
    auto k = r.fp.nav.kinds.find(n.id);
    if (k != r.fp.nav.kinds.end() && k->second == nk::ENDPOINT)
      out.push_back({r.fp.nav.qnames.at(n.id), n.confidence, cell_text(&n, ck::ENDPOINT_HIT)});
  }
  return out;
}

TEST(HttpClients, LiteralUrlsOnClientReceivers) {
  auto r = parse("def f():\n    requests.get(\"http://billing/api/x?y=1\")\n");
  auto hits = endpoints(r);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].qname, "endpoint:GET:/api/x");
  EXPECT_EQ(hits[0].confidence, vesk_core::Confidence::Strong);
  EXPECT_EQ(hits[0].payload,
            R"({"method":"GET","path":"/api/x","file":"m.py","line":2,"col":5,"confidence":"strong","host":"billing"})");
  EXPECT_EQ(r.edges(id_of(nk::FUNCTION, "m::f"), id_of(nk::ENDPOINT, "endpoint:GET:/api/x"), ec::CALLS).size(), 1u);

  struct Case {
    std::string call;
    std::string want;  // endpoint qname, "" for none
    vesk_core::Confidence confidence = vesk_core::Confidence::Strong;
  };
  using C = vesk_core::Confidence;
  const std::vector<Case> cases = {
      {"self.http_client.post(f\"/orders/{oid}\")", "endpoint:POST:/orders/${\u2026}", C::Medium},
      {"httpx.delete('/a')", "endpoint:DELETE:/a"},
      {"self._http.put('/a')", "endpoint:PUT:/a"},
      {"self.session.patch('https://h.example/p')", "endpoint:PATCH:/p"},
      {"user_session.options('/o')", "endpoint:OPTIONS:/o"},
      {"api.head('https://h.example')", "endpoint:HEAD:/"},
      {"session.request('POST', '/submit')", "endpoint:POST:/submit"},
      {"session.request(verb, '/submit')", ""},
      {"session.request('FETCH', '/submit')", ""},
      // A base read at run time stays one substitution; parts read as one path.
      {"requests.get(f\"{BASE}/x\")", "endpoint:GET:${\u2026}/x", C::Medium},
      {"requests.get(f\"https://{host}/x\")", "endpoint:GET:/x", C::Medium},
      {"requests.get(url)", ""},
      {"requests.get('/a' + x)", "endpoint:GET:/a${\u2026}", C::Medium},
      {"requests.get('/a' '/b')", "endpoint:GET:/a/b"},
      {"requests.get(url='/a')", ""},
      {"requests.get('relative/x')", ""},
      {"cache.get('/k')", ""},
      {"os.environ.get('/k')", ""},
      {"client.fetch('/k')", ""},
      {"requests.Session().get('/k')", ""},
      {"mysession.get('/k')", "endpoint:GET:/k"},
      {"xclient.get('/k')", "endpoint:GET:/k"},
  };
  for (const Case& c : cases) {
    auto one = endpoints(parse("def f():\n    " + c.call + "\n"));
    if (c.want.empty()) {
      EXPECT_TRUE(one.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(one.size(), 1u) << c.call;
    EXPECT_EQ(one[0].qname, c.want) << c.call;
    EXPECT_EQ(one[0].confidence, c.confidence) << c.call;
  }
}

TEST(HttpClients, OneNodePerFileOneEdgePerCall) {
  auto r = parse("def f():\n    requests.get('/a')\n    requests.get('/a')\ndef g():\n    requests.get('/a')\n");
  const NodeId ep = id_of(nk::ENDPOINT, "endpoint:GET:/a");
  EXPECT_EQ(r.nodes(ep).size(), 1u);
  EXPECT_EQ(r.edges(id_of(nk::FUNCTION, "m::f"), ep, ec::CALLS).size(), 2u);
  EXPECT_EQ(r.edges(id_of(nk::FUNCTION, "m::g"), ep, ec::CALLS).size(), 1u);
}

TEST(HttpClients, SecretsInPathsAreRedacted) {
  auto r = parse("requests.get('https://u:hunter2@h.example/api/ghp_abcdefghijklmnopqrstuvwxyz0123456789')\n");
  auto hits = endpoints(r);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].payload.find("hunter2"), std::string::npos);
  EXPECT_EQ(hits[0].qname.find("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << hits[0].qname;
}

TEST(Injection, DependsSecurityAndProvide) {
  struct Case {
    std::string params;
    std::string decorator;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"db: Session = Depends(get_db)", "", {"get_db"}},
      {"user: User = Depends()", "", {"User"}},
      {"user = Depends()", "", {}},
      {"settings: Annotated[Settings, Depends(get_settings)]", "", {"get_settings"}},
      {"settings: Annotated[Settings, Depends()]", "", {"Settings"}},
      {"settings: Optional[Settings] = Depends()", "", {"Settings"}},
      {"name: str = Depends()", "", {}},
      {"token = Security(oauth2_scheme, scopes=['me'])", "", {"oauth2_scheme"}},
      {"svc = Depends(deps.get_service)", "", {"get_service"}},
      {"svc = Depends(dependency=get_service)", "", {"get_service"}},
      {"svc = Depends(Provide[Container.service])", "", {}},
      {"q: str = Query(None)", "", {}},
      {"a = Depends(get_db), b = Depends(get_db)", "", {"get_db"}},
      {"", "@router.get('/', dependencies=[Depends(verify_token)])\n", {"verify_token"}},
      {"", "@router.get('/', dependencies=common_deps)\n", {}},
  };
  for (const Case& c : cases) {
    vesk_code_domain::di_stats::reset();
    auto r = parse(c.decorator + "def h(" + c.params + "): pass\n");
    EXPECT_EQ(r.refs(ec::INJECTS, id_of(nk::FUNCTION, "m::h")), c.want) << c.params << c.decorator;
    EXPECT_EQ(vesk_code_domain::di_stats::COUNTS[10].load(), c.want.size()) << c.params << c.decorator;
  }
  vesk_code_domain::di_stats::reset();
}

}  // namespace
}  // namespace py_test
