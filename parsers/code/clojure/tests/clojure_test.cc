// The Clojure parser: top-level forms and docstrings, requires and aliases,
// call sites, route scans and HTTP client calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_clojure/parse.h"

namespace clojure_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// clj_id and clj_parse share this repo, so the ids a test rebuilds can equal the ids the parser
// made.
constexpr vesk_core::RepoId CLJ_REPO{41};

// Ids follow from kind and qualified name alone here, so two definitions of one name share an id
// and a lookup can't tell them apart.
NodeId clj_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", CLJ_REPO, kind, qname); }

// The module name stays app::core whatever ns form or path a test uses, so expected names start
// with it even when the source says a.core. The path can be set because the summary lines print
// it.
vesk_test::ParseResult clj_parse(const std::string& src, std::string_view path = "src/app/core.clj") {
  return vesk_test::parse_captured(
      [&] { return vesk_parser_clojure::parse_file(src, path, "app::core", CLJ_REPO); });
}

// Writes each qualifier back as Clojure spells it: Bare as map, SelfMethod as .toUpperCase,
// Attribute as str/join. The order is kept because tests compare it, and a qualifier of another
// kind adds no entry, so it shows up as a list that is too short.
std::vector<std::string> clj_calls(const std::vector<vesk_code_domain::CallSite>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (auto* b = std::get_if<cq::Bare>(&c.qualifier)) out.push_back(b->name);
    else if (auto* s = std::get_if<cq::SelfMethod>(&c.qualifier)) out.push_back("." + s->name);
    else if (auto* a = std::get_if<cq::Attribute>(&c.qualifier)) out.push_back(a->base + "/" + a->name);
  }
  return out;
}

TEST(ClojureForms, DefinitionsRecordsProtocolsAndWhatIsIgnored) {
  // The forms expected to give no FUNCTION stand among those that do: a namespace-qualified defn,
  // a defn in a reader conditional, defmulti and defonce.
  const auto r = clj_parse(
      "(defn ^:private tidy [x] x)\n"
      "(defrecord Point [x y])\n"
      "(defprotocol Shape \"Shapes.\" (area [s]) (perimeter [s]))\n"
      "(clojure.core/defn f [] 1)\n#?(:clj (defn g [] 1))\n(defmulti area :shape)\n"
      "(defonce cache (atom {}))\n(definterface Named (getName []))\n"
      "(def x 1)\n(def x 2)\n");
  const NodeId module = clj_id(nk::MODULE, "app::core");
  // A plain def counts as a function, and both defs of x are kept. The ^:private metadata in front
  // of tidy must not be taken for its name.
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"app::core::tidy", "app::core::x", "app::core::x"}));
  EXPECT_EQ(r.fp.nav.names.at(clj_id(nk::FUNCTION, "app::core::tidy")), "tidy");
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{"app::core::Point"}));
  const NodeId shape = clj_id(nk::INTERFACE, "app::core::Shape");
  EXPECT_EQ(vesk_test::cell_text(r.node(shape), ck::DOC), "Shapes.");
  EXPECT_EQ(r.edges(module, shape, ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.edges(shape, clj_id(nk::METHOD, "app::core::Shape::area"), ec::DEFINES).size(), 1u);
  EXPECT_EQ(r.edges(shape, clj_id(nk::METHOD, "app::core::Shape::perimeter"), ec::DEFINES).size(), 1u);
  // One id, two edges: a redefinition adds its own DEFINES edge and is not merged with the first.
  EXPECT_EQ(r.edges(module, clj_id(nk::FUNCTION, "app::core::x"), ec::DEFINES).size(), 2u);
  // The method signatures in defprotocol look like calls, and defonce holds a real (atom {}), yet
  // neither may leave a call site.
  EXPECT_TRUE(r.fp.calls.empty());
}

TEST(ClojureForms, Docstrings) {
  struct Case {
    std::string src;
    std::string doc;
  };
  const std::vector<Case> cases = {
      {"(def f \"text\")", "<none>"},
      {"(def f \"Doc.\" 1)", "Doc."},
      {"(defn f \"Doc.\" [x] x)", "Doc."},
      {"(defn f {:doc \"From map.\"} [x] x)", "From map."},
      {"(defn f \"Doc.\" {:doc \"Map wins.\"} [x] x)", "Map wins."},
      {"(defn ^{:doc \"Meta.\"} f [x] x)", "Meta."},
      {"(defn f \"Line one.\\n    Line two.\" [x] x)", "Line one. Line two."},
      {"(defn f \"Say \\\"hi\\\" \\u00e9 \\uZZ\" [x] x)", "Say \"hi\" \xC3\xA9 \\uZZ"},
      {";; Leading.\n(defn f [x] x)", "Leading."},
      {"(defn f \"" + std::string(499, 'x') + "\xC3\xA9\" [x] x)", std::string(499, 'x')},
  };
  for (const Case& c : cases) {
    const auto r = clj_parse(c.src);
    EXPECT_EQ(vesk_test::cell_text(r.node(clj_id(nk::FUNCTION, "app::core::f")), ck::DOC), c.doc) << c.src;
  }
  // The first ns docstring wins over the second, and it lands on the app::core module that
  // clj_parse passed in, not on a node for a.core.
  const auto ns = clj_parse("(ns a.core \"Core namespace.\")\n(ns a.core \"Again.\")\n(defn f \"D.\" [] 1)\n",
                            "src/a/core.clj");
  EXPECT_EQ(vesk_test::cell_text(ns.node(clj_id(nk::MODULE, "app::core")), ck::DOC), "Core namespace.");
  // The docstring of f and that of the ns are counted apart, one each. The whole output is
  // compared, so one extra diagnostic line fails the test.
  EXPECT_EQ(ns.err, "[doc] clojure docstrings attached=1 ns=1 path=src/a/core.clj\n");
}

TEST(ClojureRequires, ImportsAndAliases) {
  // The forms start on rows 0 to 10 of the source, and the expected lines are these zero-based
  // rows.
  const auto r = clj_parse(
      "(ns app.core\n  (:require [clojure.string :as str]\n            [app.db :refer [q]]\n            app.util\n"
      "            [\"react\" :as react]\n            (app prefix))\n  (:use app.tools)\n  (:import (java.util UUID)))\n"
      "(require '[clj-http.client :as http])\n(require 'app.quoted)\n(require app.bare)\n");
  std::vector<std::string> imports;
  for (const auto& i : r.fp.imports)
    imports.push_back(std::get<it::Module>(i.target).path + "@" + std::to_string(i.line));
  // The react entry comes from the symbol after :as, since collect_require takes a vector's first
  // symbol and the string is none. The prefix list is skipped, and a quoted require gives at most
  // an alias, so clj-http.client and app.quoted are absent while app.bare is present.
  EXPECT_EQ(imports, (std::vector<std::string>{"clojure.string@1", "app.db@2", "app.util@3", "react@4",
                                               "app.tools@6", "app.bare@10"}));
}

TEST(ClojureCalls, CallSitesLastChildFirstAndFnNotEntered) {
  // The calls inside an anonymous function, and the head of a #() literal,
  // are kept as unread calls of f instead.
  struct Case {
    std::string body;
    std::vector<std::string> calls;
    std::vector<std::string> unread = {};
  };
  // walk_call_sites pops the child it pushed last, so use-it comes before load-it. In #(g (h %))
  // only the head g is unread, while h, a list of its own, stays a call of f. A lone / splits at
  // its slash into an empty base and an empty name, which clj_calls joins to "/" again.
  const std::vector<Case> cases = {
      {"(str/join \",\" (map inc xs))", {"str/join", "map"}},
      {"(.toUpperCase s)", {".toUpperCase"}},
      {"(java.util.UUID/randomUUID)", {"java.util.UUID/randomUUID"}},
      {"(let [x (load-it)] (use-it x))", {"use-it", "load-it"}},
      {"(map (fn [x] (g x)) xs)", {"map"}, {"g"}},
      {"(map (fn [x] (t/g (h x))) xs)", {"map"}, {"t/g", "h"}},
      {"(map #(g %) xs)", {"map"}, {"g"}},
      {"(map #(g (h %)) xs)", {"map", "h"}, {"g"}},
      {"(/ 1 2)", {"/"}},
  };
  for (const Case& c : cases) {
    const auto fp = clj_parse("(defn f [xs] " + c.body + ")").fp;
    EXPECT_EQ(clj_calls(fp.calls), c.calls) << c.body;
    EXPECT_EQ(clj_calls(fp.unread_calls), c.unread) << c.body;
    // front() is valid here because each case with unread calls also has map as a read call.
    for (const auto& u : fp.unread_calls) EXPECT_EQ(u.from, fp.calls.front().from) << c.body;
  }
}

TEST(ClojureRoutes, VerbFormsAndVectors) {
  // Near misses are mixed in: an empty path, a :get-all key, a vector path without a leading
  // slash, and a vector whose first element is a keyword.
  const auto r = clj_parse(
      "(GET \"/users/:id\" [id] (get-user id))\n(GET \"/users/:id\" [id] 2)\n(GET \"users\" [] h)\n"
      "(ANY \"/hook\" [] h)\n(GET \"\" [] h)\n(context \"/api\" [] (GET \"/x\" [] h))\n"
      ";; (POST \"/commented\" [] h)\n"
      "[\"/v\" {:post c :get l}]\n[\"/nested\" {:get {:handler h} :post {:handler c}}]\n"
      "[\"/dash\" {:get-all h}]\n[\"rel\" {:get h}]\n[:a \"/kw\" {:get h}]\n");
  // Routes come grouped by verb, then the vectors, not in source order. The repeated GET
  // /users/:id appears once, "users" gains its slash, the context prefix /api is not added, and a
  // route in a comment does count. For the nested maps only the first verb is found.
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"GET /users/:id", "GET /users", "GET /x", "POST /commented", "ANY /hook",
                                      "GET /v", "POST /v", "GET /nested"}));
  const auto* n = r.node(clj_id(nk::ROUTE, "GET /users/:id"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(vesk_test::cell_text(n, ck::ROUTE_METHOD), "GET");
}

TEST(ClojureClients, CljHttpAndHatoCalls) {
  // Both aliases and the full namespace clj-http.client are used as heads. The bare url, the
  // quoted form, the comment form, the plain get and the defonce must yield no endpoint.
  const auto r = clj_parse(
      "(ns app.core (:require [clj-http.client :as client] [hato.client :as hc]))\n"
      "(defn calls [id base uid n ids url]\n"
      "  (client/get \"/users\")\n"
      "  (client/get \"https://api.example.com/v1/items?x=1\")\n"
      "  (client/post (str \"/orders/\" id))\n"
      "  (client/post (str base \"/orders/\" id))\n"
      "  (client/get (format \"/users/%s/items/%05d\" uid n))\n"
      "  (client/request {:method :delete :url \"/things/1\"})\n"
      "  (hc/get \"/x\")\n"
      "  (clj-http.client/put \"/direct\")\n"
      "  (client/get url)\n"
      "  '(client/get \"/quoted\")\n"
      "  (comment (client/get \"/commented\"))\n"
      "  (map (fn [id] (client/head (str \"/users/\" id))) ids)\n"
      "  #(client/options \"/anon\")\n"
      "  (get m :k))\n"
      "(def resp (client/patch \"/health\"))\n"
      "(defonce r (client/get \"/never\"))\n",
      "src/app/core.clj");
  // Every node needs a record in nav, because at() throws for an id without one.
  std::vector<std::string> eps;
  for (const auto& n : r.fp.nodes)
    if (r.fp.nav.kinds.at(n.id) == nk::ENDPOINT)
      eps.push_back(r.fp.nav.qnames.at(n.id) + (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium"));
  // A fully literal path is strong, and one with a computed part is medium, with an ellipsis hole
  // in its place. The full URL loses its host and query. Calls inside fn and #() still make
  // endpoints, though their call sites are kept unread.
  EXPECT_EQ(eps, (std::vector<std::string>{
                     "endpoint:GET:/users strong", "endpoint:GET:/v1/items strong",
                     "endpoint:POST:/orders/${\xE2\x80\xA6} medium",
                     "endpoint:GET:/users/${\xE2\x80\xA6}/items/${\xE2\x80\xA6} medium",
                     "endpoint:DELETE:/things/1 strong", "endpoint:GET:/x strong", "endpoint:PUT:/direct strong",
                     "endpoint:HEAD:/users/${\xE2\x80\xA6} medium", "endpoint:OPTIONS:/anon strong",
                     "endpoint:PATCH:/health strong"}));
  const auto hit = vesk_test::cell_text(r.node(clj_id(nk::ENDPOINT, "endpoint:GET:/v1/items")), ck::ENDPOINT_HIT);
  EXPECT_NE(hit.find("\"host\":\"api.example.com\""), std::string::npos) << hit;
  EXPECT_EQ(r.edges(clj_id(nk::FUNCTION, "app::core::calls"), clj_id(nk::ENDPOINT, "endpoint:GET:/users"), ec::CALLS)
                .size(),
            1u);
  EXPECT_EQ(r.err, "[clj-http] endpoints=10 (clj-http=9 hato=1) path=src/app/core.clj\n");
}

TEST(ClojureClients, AliasFromALaterRequireIsNotKnownYet) {
  // The alias is declared after f, so http means nothing yet when the body of f is read.
  const auto r = clj_parse("(defn f [] (http/get \"/x\"))\n(require '[clj-http.client :as http])\n");
  EXPECT_TRUE(r.qnames(nk::ENDPOINT).empty());
}

// The route scans read comments too, so hostile text inside one comment line
// reaches them while the grammar parses in linear time.
TEST(ClojureHostile, ScansStayLinearAndDeepFormsSurvive) {
  // CPU time of this thread is measured, so a busy machine does not eat into the limit, which
  // covers all four parses together.
  const auto started = vesk_testing::thread_cpu_clock::now();
  // Each of the 200,000 starts looks like a route that never closes. A scan running from every
  // start to the end of these 2.6 million characters would take some 260 billion steps and miss
  // the limit.
  std::string vectors = ";; ";
  for (int i = 0; i < 200000; ++i) vectors += "[\"/x\" {:getx ";
  clj_parse(vectors + "\n");
  std::string verbs = ";; ";
  for (int i = 0; i < 200000; ++i) verbs += "(GET \"";
  clj_parse(verbs + "\n");
  std::string quotes = ";; ";
  for (int i = 0; i < 200000; ++i) quotes += "[ \"";
  clj_parse(quotes + "\n");
  // walk_call_sites keeps pending nodes on a vector, so 10,000 nested lists use heap, not call
  // stack. The extra closing parenthesis ends the defn, and the count below shows that no level is
  // lost.
  std::string deep = "(defn f [] ";
  for (int i = 0; i < 10000; ++i) deep += "(g ";
  deep += std::string(10001, ')') + "\n";
  EXPECT_EQ(clj_parse(deep).fp.calls.size(), 10000u);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace clojure_test
