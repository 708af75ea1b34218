// The receiver gate, client ENDPOINT nodes and URL prefix facts, end to end
// through parse_file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>

#include "fixtures/cpu_clock.h"
#include "internal.h"
#include "ts_test_util.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace nf = vesk_code_domain::nav_fact;

NodeId endpoint(std::string_view method, std::string_view path) {
  return id_of(nk::ENDPOINT, std::string("endpoint:") + std::string(method) + ":" + std::string(path));
}

std::vector<const Node*> endpoint_nodes(const Result& r) {
  std::vector<const Node*> out;
  for (const auto& n : r.fp.nodes)
    if (n.cell(ck::ENDPOINT_HIT)) out.push_back(&n);
  return out;
}

nlohmann::json hit(const Node* n) { return nlohmann::json::parse(n->cell(ck::ENDPOINT_HIT)->payload.data); }

std::vector<std::string> keys(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(ClientEndpoints, FetchOfALiteral) {
  auto r = parse("function f(){ fetch('/api/users') }", "web/a.ts", "web::a");
  const NodeId e = endpoint("GET", "/api/users");
  const NodeId f = id_of(nk::FUNCTION, "web::a::f");
  ASSERT_NE(r.node(e), nullptr);
  // Keys in order; nlohmann sorts, so check the text itself.
  EXPECT_EQ(r.node(e)->cell(ck::ENDPOINT_HIT)->payload.data,
            R"({"method":"GET","path":"/api/users","file":"web/a.ts","line":1,"col":15,"confidence":"strong"})");
  EXPECT_EQ(r.node(e)->confidence, vesk_core::Confidence::Strong);
  auto calls = r.edges(ec::CALLS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].from, f);
  EXPECT_EQ(calls[0].to, e);
  EXPECT_EQ(calls[0].confidence, vesk_core::Confidence::Strong);
  // The edge cites its own call (0-based line), not the shared node's site.
  ASSERT_EQ(calls[0].cells.size(), 1u);
  EXPECT_EQ(calls[0].cells[0].payload.data,
            R"({"emitter":"parser:typescript","rule":"client_endpoint","line":0,"basis":"site"})");
  EXPECT_EQ(r.fp.nav.names.at(e), "GET /api/users");
  EXPECT_EQ(r.fp.nav.qnames.at(e), "endpoint:GET:/api/users");
  EXPECT_EQ(r.fp.nav.kinds.at(e), nk::ENDPOINT);
  EXPECT_FALSE(r.fp.nav.parents.contains(e));
}

TEST(ClientEndpoints, OneNodePerCallSharingAnId) {
  auto r = parse("function f(){ fetch('/u') }\nfunction g(){ fetch('/u') }");
  const NodeId e = endpoint("GET", "/u");
  auto nodes = r.nodes(e);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(hit(nodes[0])["line"], 1);
  EXPECT_EQ(hit(nodes[1])["line"], 2);
  EXPECT_EQ(r.edges(ec::CALLS).size(), 2u);
  EXPECT_EQ(r.fp.nav.qnames.at(e), "endpoint:GET:/u");
}

TEST(ClientEndpoints, IdentifierReceiversNeedAnImport) {
  auto with = parse("import axios from 'axios';\nfunction f(){ axios.get('/x') }");
  EXPECT_NE(with.node(endpoint("GET", "/x")), nullptr);
  auto without = parse("function f(){ const client = make(); client.get('/x'); got('/y'); ky('/z') }");
  EXPECT_TRUE(endpoint_nodes(without).empty());
  EXPECT_TRUE(without.edges(ec::CALLS).empty());
}

TEST(ClientEndpoints, AngularHttpClient) {
  auto r = parse(
      "import { HttpClient } from '@angular/common/http';\n"
      "export class UserService {\n"
      "  constructor(private http: HttpClient) {}\n"
      "  list() { return this.http.get<User[]>('/api/users'); }\n"
      "  save(u) { return this.http.post(`/api/users/${u.id}`, u); }\n"
      "  drop(id) { return this.http.delete(this.url(id)); }\n"
      "}\n",
      "src/app/user.service.ts", "src::app::user.service");
  const NodeId list = id_of(nk::METHOD, "src::app::user.service::UserService::list");
  EXPECT_TRUE(r.has_edge(list, endpoint("GET", "/api/users"), ec::CALLS));
  const NodeId post = endpoint("POST", "/api/users/${\xE2\x80\xA6}");
  ASSERT_NE(r.node(post), nullptr);
  auto j = hit(r.node(post));
  EXPECT_EQ(j["confidence"], "medium");
  EXPECT_EQ(j["template"], "/api/users/${u.id}");
  EXPECT_EQ(r.node(post)->confidence, vesk_core::Confidence::Medium);
  // Unresolved URL on an HttpClient field: kept by the gate, weak.
  const NodeId del = endpoint("DELETE", "<unresolved>");
  ASSERT_NE(r.node(del), nullptr);
  EXPECT_EQ(hit(r.node(del))["confidence"], "weak");
  EXPECT_EQ(r.edges(ec::CALLS).size(), 3u);
  for (const auto& e : r.edges(ec::CALLS))
    if (e.to == del) EXPECT_EQ(e.confidence, vesk_core::Confidence::Weak);
  EXPECT_EQ(r.err.find("[ts-endpoint-gate]"), std::string::npos);
}

TEST(ClientEndpoints, PayloadOptionalKeysAndRedaction) {
  auto r = parse(
      "class A {\n"
      "  api: ApiClient;\n"
      "  other;\n"
      "  m() { this.http.get(this.api.url('/x')); this.http.get(this.other.url('/y')); }\n"
      "  n() { fetch('https://user:s3cret@api.example.com/z'); fetch(`/t/${id}?key=ghp_abcdefghijklmnopqrstuvwx`); }\n"
      "}\n");
  auto x = hit(r.node(endpoint("GET", "/x")));
  EXPECT_EQ(keys(x), (std::vector<std::string>{"col", "confidence", "file", "line", "method", "path", "wrapper",
                                               "wrapper_of"}));
  EXPECT_EQ(x["wrapper"], "url");
  EXPECT_EQ(x["wrapper_of"], "ApiClient");
  EXPECT_EQ(x["confidence"], "weak");
  auto y = hit(r.node(endpoint("GET", "/y")));
  EXPECT_EQ(y["wrapper"], "url");
  EXPECT_FALSE(y.contains("wrapper_of"));
  // Text as found in code goes through redaction before it is stored.
  auto z = hit(r.node(endpoint("GET", "/z")));
  EXPECT_EQ(z["path"], "/z");
  ASSERT_TRUE(z.contains("raw"));
  EXPECT_EQ(z["raw"].get<std::string>().find("s3cret"), std::string::npos) << z["raw"];
  auto t = hit(r.node(endpoint("GET", "/t/${\xE2\x80\xA6}")));
  ASSERT_TRUE(t.contains("template"));
  EXPECT_EQ(t["template"].get<std::string>().find("ghp_abcdefghijklmnopqrstuvwx"), std::string::npos) << t;
  EXPECT_EQ(t["template"].get<std::string>().rfind("/t/${id}?key=", 0), 0u) << t;
  // Key order is fixed: method, path, file, line, col, confidence, raw, ...
  const std::string& text = r.node(endpoint("GET", "/z"))->cell(ck::ENDPOINT_HIT)->payload.data;
  EXPECT_LT(text.find("\"confidence\""), text.find("\"raw\""));
  EXPECT_LT(text.find("\"method\""), text.find("\"path\""));
}

// A URL template read by the file's scope: each name a constant of the file
// fixes (the function's own first) folds in, and each substitution left open
// names the import that may fix it once every file is parsed.
TEST(ClientEndpoints, TemplatesReadByTheFilesScope) {
  struct Case {
    const char* source;
    const char* path;
    const char* tmpl;  // "" when none
    std::vector<std::string> holes;
  };
  const Case cases[] = {
      {"const baseUrl = '/api/brands';\nfunction f(id){ return fetch(`${baseUrl}/${id}`) }", "/api/brands/${…}",
       "/api/brands/${id}", {""}},
      {"const b = '/outer';\nfunction f(){ const b = '/inner'; return fetch(`${b}/x`) }", "/inner/x", "", {}},
      {"const b = '/outer';\nfunction f(b){ return fetch(`${b}/x`) }", "${…}/x", "${b}/x", {""}},
      {"const API = '/api';\nconst USERS = `${API}/users`;\nfunction f(){ return fetch(USERS + '/' + 'all') }",
       "/api/users/all", "", {}},
      {"const apiKey = '/k';\nfunction f(){ return fetch(`${apiKey}/x`) }", "${…}/x", "${apiKey}/x", {""}},
      {"const msg = 'hello world';\nfunction f(){ return fetch(`/m/${msg}`) }", "/m/${…}", "/m/${msg}", {""}},
      {"import { ROOT, ROOT as R } from './config';\nimport * as cfg from '@/cfg';\n"
       "function f(id){ return fetch(`${ROOT}/${R}/${cfg.BASE}/${id}`) }",
       "${…}/${…}/${…}/${…}", "${ROOT}/${R}/${cfg.BASE}/${id}",
       {"ts-import:./config#ROOT", "ts-import:./config#ROOT", "ts-import:@/cfg#BASE", ""}},
      // A parameter hides the import of the same name.
      {"import { ROOT } from './config';\nfunction f(ROOT){ return fetch(`${ROOT}/x`) }", "${…}/x", "${ROOT}/x",
       {""}},
  };
  for (const Case& c : cases) {
    auto r = parse(c.source, "web/a.ts", "web::a");
    const auto nodes = endpoint_nodes(r);
    ASSERT_EQ(nodes.size(), 1u) << c.source;
    const auto h = hit(nodes[0]);
    EXPECT_EQ(h["path"], c.path) << c.source;
    EXPECT_EQ(h.value("template", ""), c.tmpl) << c.source;
    EXPECT_EQ(h.value("holes", std::vector<std::string>{}), c.holes) << c.source;
  }
}

// A module records the constants it exports as URL text, for the templates of
// the modules importing them by name.
TEST(ClientEndpoints, ExportedUrlConstantsAreRecorded) {
  auto r = parse("export const ROOT = '/api/v2';\nexport const USERS = `${ROOT}/users`;\n"
                 "const HIDDEN = '/h';\nconst B = '/b';\nexport { B as BEE };\n"
                 "export const TITLE = 'Hello there';\nexport const token = '/t';\nexport let MOVING = '/m';\n",
                 "web/config.ts", "web::config");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : r.fp.nav.facts.at(id_of(nk::MODULE, "web::config")))
    if (const auto* v = std::get_if<nf::ValueLiteral>(&f)) got.emplace_back(v->name, v->value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"ts:web::config::ROOT", "/api/v2"},
                                                                   {"ts:web::config::USERS", "/api/v2/users"},
                                                                   {"ts:web::config::BEE", "/b"}}));
}

TEST(ClientEndpoints, ExportedObjectMembersAreRecordedUnderTheirPath) {
  // Each member an importer may read (`cfg.base`), the winning one only: a
  // later member of the same name or a spread after it replaces it.
  const auto recorded = [](const std::string& text) {
    auto r = parse(text, "web/config.ts", "web::config");
    std::vector<std::pair<std::string, std::string>> got;
    const auto at = r.fp.nav.facts.find(id_of(nk::MODULE, "web::config"));
    if (at != r.fp.nav.facts.end())
      for (const auto& f : at->second)
        if (const auto* v = std::get_if<nf::ValueLiteral>(&f)) got.emplace_back(v->name, v->value);
    return got;
  };
  using Got = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(recorded("const base = '/b';\nconst settings = { base, api: `${base}/api`, token: '/t', 'quoted': '/q' };\n"
                     "export default settings;\n"),
            (Got{{"ts:web::config::default.base", "/b"},
                 {"ts:web::config::default.api", "/b/api"},
                 {"ts:web::config::default.quoted", "/q"}}));
  EXPECT_EQ(recorded("export const conf = { root: '/r', ...other, tail: '/t', root2: '/x', tail: '/u' } as const;\n"),
            (Got{{"ts:web::config::conf.root2", "/x"}, {"ts:web::config::conf.tail", "/u"}}));
  EXPECT_EQ(recorded("export default { base: '/d', nested: { deep: '/n' } };\n"),
            (Got{{"ts:web::config::default.base", "/d"}}));
  EXPECT_EQ(recorded("module.exports = { ROOT: '/m', secretKey: '/s' };\n"),
            (Got{{"ts:web::config::default.ROOT", "/m"}, {"ts:web::config::ROOT", "/m"}}));
  // An object no export gives is nobody's to read.
  EXPECT_EQ(recorded("const hidden = { base: '/h' };\n"), Got{});
}

TEST(ClientEndpoints, PayloadOfAnUnwritablePathDegrades) {
  vesk_parser_typescript::EndpointCandidate c;
  c.method = "GET";
  c.path = "/x";
  c.file = "bad\xff.ts";
  EXPECT_EQ(vesk_parser_typescript::endpoint_hit_payload(c, std::nullopt), "{}");
  c.file = "ok.ts";
  c.tmpl = "/a/${b}";
  c.holes = {"ts-import:./b#b"};
  c.wrapper = "w";
  EXPECT_EQ(vesk_parser_typescript::endpoint_hit_payload(c, std::string("T")),
            R"({"method":"GET","path":"/x","file":"ok.ts","line":0,"col":0,"confidence":"weak","template":"/a/${b}","wrapper":"w","wrapper_of":"T","holes":["ts-import:./b#b"]})");
}

TEST(ReceiverGate, DropsTypedNonHttpFields) {
  auto r = parse("class C { cache: Map<string,string>; m(k){ return this.cache.get(k) } }", "src/c.ts");
  EXPECT_TRUE(endpoint_nodes(r).empty());
  EXPECT_NE(r.err.find("[ts-endpoint-gate] dropped non-HTTP receivers=1 (types=Map:1) file=src/c.ts\n"),
            std::string::npos)
      << r.err;
  // A literal path is never examined.
  auto lit = parse("class C { cache: Map<string,string>; m(){ return this.cache.get('/k') } }");
  EXPECT_EQ(endpoint_nodes(lit).size(), 1u);
}

TEST(ReceiverGate, KeysWithoutSlashAreExaminedLikeUnresolvedUrls) {
  // A text without "/" is a key (a setting's name), not a request path: on a
  // field of a known non-HTTP type it is no client call.
  struct Case {
    const char* field;  // the constructor's parameter property
    const char* argument;
    bool kept;
  } cases[] = {
      {"f: ConfigService", "'database.password'", false},
      {"f: ConfigService", "`db.${name}`", false},
      {"f: ConfigService", "'/health'", true},
      {"f: HttpClient", "'users'", true},
      {"f", "'theme'", true},  // no type known
  };
  for (const auto& c : cases) {
    auto r = parse(std::string("class C { constructor(private readonly ") + c.field + ") {} m(name) { return this.f.get(" +
                   c.argument + "); } }");
    EXPECT_EQ(endpoint_nodes(r).size(), c.kept ? 1u : 0u) << c.field << " " << c.argument;
  }
}

TEST(ReceiverGate, KeysOnNamesOfOutsidePackagesAreMarkedWithThePackage) {
  // A key or an unresolved value on a name an import binds is marked with
  // the import's text, an outside package's or one of the repository's own
  // modules' (the build drops the call unless the text names a module of its
  // own that sends requests); HTTP client libraries, names bound twice and
  // literal paths are never marked.
  struct Case {
    const char* code;
    const char* mark;  // the package the call is marked with; "" for none
  } cases[] = {
      {"import config from 'config';\nconfig.get('database.password');", "config"},
      {"const config = require('config');\nconfig.get('database.password');", "config"},
      {"import config from 'config';\nconst config = require('config');\nconfig.get('a.b');", "config"},
      {"import Cookies from 'js-cookie';\nCookies.get('token');", "js-cookie"},
      {"import _ from 'lodash';\n_.get(obj, 'a.b');", "lodash"},
      {"import * as i18n from 'i18next';\ni18n.get(`welcome.${name}`);", "i18next"},
      {"import { store } from '@acme/kv/client';\nstore.delete(key);", "@acme/kv/client"},
      {"import client from 'some-sdk';\nclient.get('/users');", ""},
      {"import axios from 'axios';\naxios.get(url);", ""},
      {"import got from 'got';\ngot.post('users');", ""},
      {"import request from 'superagent';\nrequest.get(url);", ""},
      {"const fetch = require('node-fetch');\nfetch(url);", ""},
      {"import http from 'node:http';\nhttp.get(url);", ""},
      {"import { default as ky } from 'ky';\nky.get('users');", ""},
      {"import $ from 'jquery';\n$.post('login', form);", ""},
      {"import { ajax } from 'rxjs/ajax';\najax.get(url);", ""},
      {"import request from 'umi-request';\nrequest.get(url);", ""},
      {"import api from './api';\napi.get('users');", "./api"},
      {"import api from '@/api';\napi.get('users');", "@/api"},
      {"import api from '~/api';\napi.get(url);", "~/api"},
      {"import api from '#api';\napi.get(url);", "#api"},
      {"import Api from 'Services/Api';\nApi.get(url);", "Services/Api"},
      {"import api from 'config';\nimport api from './api';\napi.get('users');", ""},
      {"const cache = require('../cache');\ncache.get('tops', cb);", "../cache"},
  };
  for (const auto& c : cases) {
    auto r = parse(std::string(c.code) + "\n", "src/a.ts", "src::a");
    const auto nodes = endpoint_nodes(r);
    ASSERT_EQ(nodes.size(), 1u) << c.code;
    const auto j = hit(nodes[0]);
    if (*c.mark == '\0') {
      EXPECT_FALSE(j.contains("receiver_package")) << c.code << " " << j;
    } else {
      EXPECT_EQ(j.value("receiver_package", ""), c.mark) << c.code;
      // The mark ends the payload: the build takes it away by cutting it off.
      EXPECT_TRUE(nodes[0]->cell(ck::ENDPOINT_HIT)->payload.data.ends_with(
          std::string(",\"receiver_package\":\"") + c.mark + "\"}"))
          << c.code;
    }
  }
}

TEST(ReceiverGate, ManyKeysOnImportedNamesCostLinearTime) {
  // Each key read on an imported name asks which package binds the name: a
  // file of many imports, each read through, finds every one once.
  namespace it = vesk_code_domain::import_target;
  const auto time_of = [](int n) {
    vesk_parser_typescript::Acc acc;
    for (int i = 0; i < n; ++i) {
      const std::string name = "a" + std::to_string(i);
      acc.imports.push_back({"many", it::Module{"p" + std::to_string(i), name}});
      vesk_parser_typescript::EndpointCandidate e;
      e.method = "GET";
      e.path = "/k.x";
      e.slashless = true;
      e.ident_receiver = name;
      acc.endpoints.push_back(std::move(e));
    }
    const auto start = vesk_testing::thread_cpu_clock::now();
    vesk_parser_typescript::gate_non_http_receivers(acc, {});
    const auto took = vesk_testing::thread_cpu_clock::now() - start;
    EXPECT_EQ(acc.endpoints.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(acc.endpoints[i].receiver_package.value_or(""), "p" + std::to_string(i)) << i;
    return std::chrono::duration<double>(took).count();
  };
  const double small = time_of(2000);
  const double large = time_of(20000);
  // Ten times the calls may take ten times as long; a scan of every import for each call takes a hundred.
  EXPECT_LT(large, small * 30 + 0.5) << small << " " << large;
}

TEST(ReceiverGate, TypesFromEveryPlace) {
  struct Case {
    const char* members;
    bool kept;
  } cases[] = {
      {"constructor(private h: HttpClient) {}", true},
      {"h: AngularHttpClient;", true},
      {"h: NestHttpService;", true},
      {"h: AxiosInstance;", true},
      {"h: ApiClient;", false},
      {"h: Client;", false},
      {"h = inject(HttpClient);", true},
      {"h = inject(Store);", false},
      {"h = other(Store);", true},  // not the imported inject: no type known
      {"h = new Cache();", false},
      {"h = new HttpClient();", true},
      {"h;", true},
  };
  for (const auto& c : cases) {
    auto r = parse(std::string("import { inject } from '@angular/core';\nclass C { ") + c.members +
                   " m(k) { return this.h.get(k); } }");
    EXPECT_EQ(endpoint_nodes(r).size(), c.kept ? 1u : 0u) << c.members;
  }
}

TEST(ReceiverGate, CountsPerTypeInOrder) {
  auto r = parse(
      "class C { a: Map<K,V>; b: Cache; c: Cache;\n"
      "  m(k) { this.a.get(k); this.b.get(k); this.c.delete(k); axios.get(k); } }",
      "c.ts");
  EXPECT_NE(r.err.find("[ts-endpoint-gate] dropped non-HTTP receivers=3 (types=Cache:2,Map:1) file=c.ts\n"),
            std::string::npos)
      << r.err;
}

TEST(ReceiverGate, HttpClientTypeTest) {
  using vesk_parser_typescript::is_http_client_type;
  for (const char* t : {"Ky", "Got", "Http", "Axios", "HttpClient", "KyInstance", "HttpService", "HttpHandler",
                        "AxiosStatic", "AxiosInstance", "MyHttpClient", "NestHttpService"})
    EXPECT_TRUE(is_http_client_type(t)) << t;
  for (const char* t : {"httpclient", "Client", "HttpClients", "Fetcher", "ky", "HttpServiceX", ""})
    EXPECT_FALSE(is_http_client_type(t)) << t;
}

TEST(EndpointArgs, TallyLineForResolvedIndirections) {
  auto r = parse(
      "const BASE = '/api';\n"
      "class A { readonly root = '/r'; m() { fetch(BASE); fetch(this.root); fetch(url('/w')); fetch(x); } }",
      "t.ts");
  EXPECT_NE(r.err.find("[ts-endpoint-args] wrapper=1 local=1 field=1 method=0 unresolved=1 file=t.ts\n"),
            std::string::npos)
      << r.err;
}

TEST(UrlPrefix, BuilderReadingAPrefixName) {
  auto r = parse(
      "const API_PREFIX = '/api';\n"
      "function build(path) { return `${config.apiPrefix}${path}`; }\n"
      "function list() { return fetch(build('/users')); }\n",
      "u.ts", "u");
  const NodeId build = id_of(nk::FUNCTION, "u::build");
  ASSERT_TRUE(r.fp.nav.facts.contains(build));
  // Its parameters first, as every function keeps them.
  EXPECT_EQ(r.fp.nav.facts.at(build),
            (std::vector<vesk_code_domain::NavFact>{nf::Parameters{"_:", "r"}, nf::UrlPrefix{"apiPrefix"}}));
  EXPECT_NE(r.err.find("[ts-url-prefix] builders=1 ambiguous=0 keys=apiPrefix file=u.ts\n"), std::string::npos)
      << r.err;
  // The endpoint keeps its unprefixed path: folding adds the prefix later.
  EXPECT_NE(r.node(endpoint("GET", "/users")), nullptr);
}

TEST(UrlPrefix, DepthAmbiguityAndArity) {
  auto r = parse(
      "function none() { return cfg.apiPrefix; }\n"                  // no parameters: not a builder
      "function two(p) { return mid(p); }\n"                          // reads through two levels
      "function mid(p) { return leaf(p); }\n"
      "function leaf(p) { return cfg.basePath + p; }\n"
      "function three(p) { return two(p); }\n"                        // three levels: too deep
      "function both(p) { return cfg.apiPrefix + cfg.basePath + p; }\n"  // ambiguous
      "function same(p) { return cfg.API_PREFIX + cfg.apiPrefix + p; }\n",  // one key: first use wins
      "d.ts", "d");
  auto facts = [&](const char* fn) {
    auto it = r.fp.nav.facts.find(id_of(nk::FUNCTION, std::string("d::") + fn));
    return it == r.fp.nav.facts.end() ? std::vector<vesk_code_domain::NavFact>{} : it->second;
  };
  using F = std::vector<vesk_code_domain::NavFact>;
  // Each function's parameters first, as every function keeps them.
  const nf::Parameters none{"", ""}, one{"_:", "r"};
  EXPECT_EQ(facts("none"), F{none});
  EXPECT_EQ(facts("two"), (F{one, nf::UrlPrefix{"basePath"}}));
  EXPECT_EQ(facts("mid"), (F{one, nf::UrlPrefix{"basePath"}}));
  EXPECT_EQ(facts("leaf"), (F{one, nf::UrlPrefix{"basePath"}}));
  EXPECT_EQ(facts("three"), F{one});
  EXPECT_EQ(facts("both"), F{one});
  EXPECT_EQ(facts("same"), (F{one, nf::UrlPrefix{"API_PREFIX"}}));
  EXPECT_NE(r.err.find("[ts-url-prefix] builders=4 ambiguous=1 keys=API_PREFIX,basePath file=d.ts\n"),
            std::string::npos)
      << r.err;
}

TEST(UrlPrefix, AmbiguityAloneIsSilent) {
  auto r = parse("function both(p) { return cfg.apiPrefix + cfg.basePath + p; }");
  EXPECT_EQ(r.err.find("[ts-url-prefix]"), std::string::npos);
  // The function's parameters are its one fact; the module's, that the file
  // (importing and exporting nothing) is a script.
  ASSERT_EQ(r.fp.nav.facts.size(), 2u);
  for (const auto& [node, facts] : r.fp.nav.facts)
    EXPECT_TRUE(facts == (std::vector<vesk_code_domain::NavFact>{nf::Parameters{"_:", "r"}}) ||
                facts == (std::vector<vesk_code_domain::NavFact>{nf::Script{}}));
}

TEST(UrlPrefix, ScanDirectly) {
  // Builders are taken in id order; uses sorted by start byte.
  vesk_code_domain::CodeNav nav;
  const NodeId a{5}, b{9}, c{3};
  std::unordered_map<NodeId, std::uint32_t> counts{{a, 1}, {b, 2}, {c, 0}};
  std::vector<vesk_core::Edge> edges{{a, c, ec::CALLS, vesk_core::Confidence::Strong, {}},
                                     {b, a, ec::USES, vesk_core::Confidence::Strong, {}}};
  std::vector<vesk_parser_typescript::PrefixNameUse> uses{{c, "#route_prefix", 40}, {c, "routePrefix", 10},
                                                          {b, "urlPrefix", 3}};
  testing::internal::CaptureStderr();
  vesk_parser_typescript::scan_url_prefixes(counts, edges, uses, nav, "s.ts");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nav.facts.at(a), (std::vector<vesk_code_domain::NavFact>{nf::UrlPrefix{"routePrefix"}}));
  EXPECT_EQ(nav.facts.at(b), (std::vector<vesk_code_domain::NavFact>{nf::UrlPrefix{"urlPrefix"}}));
  EXPECT_FALSE(nav.facts.contains(c));
  EXPECT_EQ(err, "[ts-url-prefix] builders=2 ambiguous=0 keys=routePrefix,urlPrefix file=s.ts\n");
}

}  // namespace

namespace {

TEST(DeepNesting, NestedClientCallsStayCheap) {
  const int depth = 5000;
  std::string src = "import axios from 'axios';\nclass A { m() { return ";
  for (int i = 0; i < depth; ++i) src += "this.h.get(axios.post(";
  src += "this.url";
  src += std::string(2 * depth, ')') + "; } }\n";
  auto r = parse(src, "deep.ts", "deep");
  EXPECT_EQ(r.edges(ec::CALLS).size(), static_cast<std::size_t>(2 * depth));

  // Indirect arguments at every level: local constants, members, wrappers on fields.
  const int wide = 1000;
  std::string locals = "const U = '/u';\nfunction f() { ";
  for (int i = 0; i < wide; ++i) locals += "fetch(U, () => ";
  locals += "0" + std::string(wide, ')') + "; }\n";
  std::string members = "class A { readonly base = '/b'; m() { ";
  for (int i = 0; i < wide; ++i) members += "this.h.get(this.base, this.h.get(this.api.url('/x'), ";
  members += "0" + std::string(2 * wide, ')') + "; } }\n";
  for (const std::string& text : {locals, members}) {
    auto deep = parse(text, "deep.ts", "deep");
    EXPECT_GE(deep.edges(ec::CALLS).size(), static_cast<std::size_t>(wide));
  }
}

TEST(HostileLocals, ManyUsesOfLocalConstantsCostLinearTime) {
  // Functions using constants as URLs again and again: each use looks for the
  // name's declaration among the statements of its blocks, and past the
  // parameters of its functions and the names its loops and catch clauses bind.
  const auto names = [](char c, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(1, c) + std::to_string(i) + " = 0";
    return out;
  };
  const std::function<std::string(int)> shapes[] = {
      [](int n) {
        std::string src = "function f() {\n  const o = '/o';\n";
        for (int i = 0; i < n; ++i) src += "  const c" + std::to_string(i) + " = '/c';\n  axios.get(o);\n";
        return src + "}\n";
      },
      [&](int n) {
        std::string src = "const o = '/o';\nfunction f(" + names('p', n) + ") {\n";
        src += "  for (let " + names('q', n) + "; ;) {\n    try {} catch ({ " + names('r', n) + " }) {\n";
        for (int i = 0; i < n; ++i) src += "      axios.get(o);\n";
        return src + "    }\n  }\n}\n";
      },
  };
  for (const auto& shape : shapes) {
    const auto time_of = [&](int n) {
      const std::string src = "import axios from 'axios';\n" + shape(n);
      const auto start = vesk_testing::thread_cpu_clock::now();
      auto r = parse(src, "many.ts", "many");
      const auto took = vesk_testing::thread_cpu_clock::now() - start;
      const auto hits = endpoint_nodes(r);
      EXPECT_EQ(hits.size(), static_cast<std::size_t>(n));
      EXPECT_TRUE(std::ranges::all_of(hits, [](const Node* h) { return h->id == endpoint("GET", "/o"); }));
      return std::chrono::duration<double>(took).count();
    };
    const double small = time_of(1000);
    const double large = time_of(10000);
    // Ten times the uses may take ten times as long; a rescan for every use takes a hundred.
    EXPECT_LT(large, small * 30 + 0.5) << shape(1) << small << " " << large;
  }
}

}  // namespace
