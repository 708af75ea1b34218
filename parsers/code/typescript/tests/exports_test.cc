// Export records (ES exports and re-exports, CommonJS exports) and the
// imports a require stands for.
#include <gtest/gtest.h>

#include "ts_test_util.h"

namespace {

using namespace ts_test;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::CallSite;
using vesk_code_domain::ExportStmt;
using vesk_code_domain::ImportStmt;

// The parsed sources are expected to belong to this module, so M is both the module field of every
// expected record and the prefix of member ids such as "src::a::default".
const std::string M = "src::a";
const NodeId MOD = id_of(nk::MODULE, M);

// Argument order is exported name, then local name, so `export { a as b }` is exp("b", "a"). A
// missing source means the value comes from this module rather than from a re-export. The trailing
// 0 is fixed, which fits the one-line sources compared through this helper.
ExportStmt exp(std::string name, std::string local, std::optional<std::string> source = std::nullopt) {
  return ExportStmt{M, std::move(name), std::move(local), std::move(source), 0};
}

TEST(Exports, EsExportForms) {
  struct Case {
    const char* src;
    std::vector<ExportStmt> want;
  } cases[] = {
      {"export { a as b };", {exp("b", "a")}},
      {"export { a, c };", {exp("a", "a"), exp("c", "c")}},
      {"export { x } from './a';", {exp("x", "x", "./a")}},
      {"export { x as y } from './a';", {exp("y", "x", "./a")}},
      {"export type { T } from './types';", {exp("T", "T", "./types")}},
      {"export * from './a';", {exp("*", "*", "./a")}},
      {"export * as ns from './a';", {exp("ns", "*", "./a")}},
      {"export { default as Button } from './Button';", {exp("Button", "default", "./Button")}},
      {"export { a as default } from './a';", {exp("default", "a", "./a")}},
      {"export default helper;", {exp("default", "helper")}},
      {"export default function main() {}", {exp("default", "main")}},
      {"export default class Shop {}", {exp("default", "Shop")}},
      {"export = legacy;", {exp("default", "legacy")}},
      // A declaration exported as itself is a member already: no record.
      {"export const c = 1; export function f() {} export class K {}", {}},
      {"export as namespace Lib;", {}},
  };
  // The vectors are compared whole, so records must come in the order of the export specifiers.
  // The check on imports holds for the re-export rows too: `export { x } from './a'` yields an
  // export record that names './a', and no import record beside it.
  for (const auto& c : cases) {
    auto r = parse(c.src);
    EXPECT_EQ(r.fp.exports, c.want) << c.src;
    EXPECT_TRUE(r.fp.imports.empty()) << c.src;
  }
}

// An anonymous default export is a function of the module named "default",
// whose calls are its own.
TEST(Exports, AnonymousDefaultFunctionIsAMember) {
  for (const char* src : {"export default () => { run(); };", "export default function () { run(); }"}) {
    auto r = parse(src);
    const NodeId fn = id_of(nk::FUNCTION, "src::a::default");
    // A failed ASSERT leaves the whole test, so the checks below never run against a missing node.
    ASSERT_NE(r.node(fn), nullptr) << src;
    EXPECT_TRUE(r.has_edge(MOD, fn, ec::DEFINES)) << src;
    EXPECT_EQ(r.fp.calls, (std::vector<CallSite>{{fn, cq::Bare{"run"}, 0, ""}})) << src;
    // The function node already bears the name "default", so a record mapping "default" to itself
    // would add nothing.
    EXPECT_TRUE(r.fp.exports.empty()) << src;
  }
}

// A function value becomes a node named after its export, and a record appears only where the two
// names differ. `exports.f = function () {}` makes f and no record. `module.exports = function
// createApp() {}` makes createApp plus a record default -> createApp. In `exports.a = exports.b =
// function () {}` the function is named a, and b is recorded as another name for it. Exporting a
// whole require gives two records, one for "*" and one for "default".
TEST(Exports, CommonJsExportForms) {
  struct Case {
    const char* src;
    std::vector<ExportStmt> want;
    std::vector<std::string> functions;  // FUNCTION nodes made, by name
  } cases[] = {
      {"module.exports = createApp;", {exp("default", "createApp")}, {}},
      {"exports = module.exports = createApplication;", {exp("default", "createApplication")}, {}},
      {"module.exports = { f, g: h, 'q': r };", {exp("f", "f"), exp("g", "h"), exp("q", "r")}, {}},
      {"module.exports = { k: function () {}, m() {}, n: () => 1 };", {}, {"k", "m", "n"}},
      {"module.exports = { sub: require('./sub'), ...require('./more') };",
       {exp("sub", "*", "./sub"), exp("*", "*", "./more")}, {}},
      {"module.exports = function createApp() {};", {exp("default", "createApp")}, {"createApp"}},
      {"module.exports = function () {};", {}, {"default"}},
      {"exports.f = function () {};", {}, {"f"}},
      {"module.exports.f = () => {};", {}, {"f"}},
      {"exports.a = exports.b = function () {};", {exp("b", "a")}, {"a"}},
      {"module.exports.g = g; exports.default = main;", {exp("g", "g"), exp("default", "main")}, {}},
      {"exports.h = require('./h'); exports.v = require('./v').version;",
       {exp("h", "*", "./h"), exp("v", "version", "./v")}, {}},
      {"module.exports = require('./impl');", {exp("*", "*", "./impl"), exp("default", "default", "./impl")}, {}},
      // Assigning to `exports` alone rebinds a local name and exports nothing.
      {"exports = { f };", {}, {}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src);
    EXPECT_EQ(r.fp.exports, c.want) << c.src;
    std::vector<std::string> functions;
    for (const auto& [id, kind] : r.fp.nav.kinds)
      if (kind == nk::FUNCTION) functions.push_back(r.fp.nav.names.at(id));
    // The order of the kinds container is not part of the contract, so names are sorted before
    // comparing; the expected lists must therefore be written in alphabetical order.
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, c.functions) << c.src;
  }
}

// Calls inside exported function values belong to those functions; the
// calls of other values stay the module's, as before.
TEST(Exports, CommonJsCallsKeepTheirCallers) {
  // Rows count from zero: `module.exports = {` is row 0, so fetchAll is on row 1, store on 2, boot
  // on 3, stop on 5 and make on 6. Adding a line to this source shifts the expected numbers below
  // it.
  auto r = parse(
      "module.exports = {\n"
      "  list: function () { return fetchAll(); },\n"
      "  save(x) { store(x); },\n"
      "  ready: boot(),\n"
      "};\n"
      "exports.close = () => stop();\n"
      "exports.other = make();\n");
  const NodeId list = id_of(nk::FUNCTION, "src::a::list"), save = id_of(nk::FUNCTION, "src::a::save"),
               close = id_of(nk::FUNCTION, "src::a::close");
  // The last field reflects the arguments: store(x) passes one positional argument and gives "_:",
  // while the calls without arguments give an empty string.
  std::vector<CallSite> want{{list, cq::Bare{"fetchAll"}, 1, ""}, {save, cq::Bare{"store"}, 2, "_:"},
                             {MOD, cq::Bare{"boot"}, 3, ""},      {close, cq::Bare{"stop"}, 5, ""},
                             {MOD, cq::Bare{"make"}, 6, ""}};
  EXPECT_EQ(r.fp.calls, want);
}

// A name bound to the whole result imports "default" under that name, and a destructured property
// imports that property. Where no name receives the module, as in `require('express')()` or a
// require used as an argument, a Module record without alias is left. A require inside a function
// still belongs to module M, with its own row. A non-literal argument or a second argument yields
// no import.
TEST(Requires, BindLikeImports) {
  struct Case {
    const char* src;
    std::vector<ImportStmt> want;
  } cases[] = {
      {"const m = require('./a');", {{M, it::Symbol{"./a", "default", "m", 0}, 0}}},
      {"const { f, g: h, k: j = 1 } = require('./a');",
       {{M, it::Symbol{"./a", "f", std::nullopt, 0}, 0},
        {M, it::Symbol{"./a", "g", "h", 0}, 0},
        {M, it::Symbol{"./a", "k", "j", 0}, 0}}},
      {"var f = require('./a').f, n = 2;", {{M, it::Symbol{"./a", "f", "f", 0}, 0}}},
      {"let app = require('express')();", {{M, it::Module{"express", std::nullopt}, 0}}},
      {"import x = require('legacy');", {{M, it::Symbol{"legacy", "default", "x", 0}, 0}}},
      {"require('./polyfill');", {{M, it::Module{"./polyfill", std::nullopt}, 0}}},
      {"function go() {\n  const db = require('./db');\n}", {{M, it::Symbol{"./db", "default", "db", 0}, 1}}},
      {"app.use(require('./routes'));", {{M, it::Module{"./routes", std::nullopt}, 0}}},
      {"const s = require(name); const t = require('a', 'b');", {}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.src);
    EXPECT_EQ(r.fp.imports, c.want) << c.src;
  }
}

// `require('./a').f()` calls f of that module: the call names the require's
// text as its base, and an import binds that text to the module.
TEST(Requires, CallOnARequire) {
  auto r = parse("function go() {\n  require('./a').f(1);\n}");
  const NodeId go = id_of(nk::FUNCTION, "src::a::go");
  // The alias must equal, character for character, the base of the Attribute call checked below;
  // that match is what ties f to './a'.
  EXPECT_EQ(r.fp.imports, (std::vector<ImportStmt>{{M, it::Module{"./a", "require('./a')"}, 1}}));
  ASSERT_EQ(r.fp.calls.size(), 2u);
  EXPECT_EQ(r.fp.calls[0], (CallSite{go, cq::Attribute{"require('./a')", "f"}, 1, "_:"}));
  // The require is itself a call made by go, listed after the outer call that contains it.
  EXPECT_EQ(r.fp.calls[1], (CallSite{go, cq::Bare{"require"}, 1, "_:"}));
}

// A library bound by require is a client as it is when imported.
TEST(Requires, RequiredHttpClientCallsAreEndpoints) {
  const NodeId items = id_of(nk::ENDPOINT, "endpoint:GET:/api/items"),
               orders = id_of(nk::ENDPOINT, "endpoint:POST:/api/orders");
  // The endpoint id is built from the method and path, so the edge exists only if both were read
  // correctly. The two bound sources cover a require at module level and one inside the function
  // under another name.
  auto top = parse("const axios = require('axios');\nfunction load() { return axios.get('/api/items'); }\n");
  EXPECT_TRUE(top.has_edge(id_of(nk::FUNCTION, "src::a::load"), items, ec::CALLS));
  auto inner = parse("function send(o) {\n  const http = require('axios');\n  return http.post('/api/orders', o);\n}\n");
  EXPECT_TRUE(inner.has_edge(id_of(nk::FUNCTION, "src::a::send"), orders, ec::CALLS));
  // The same call without a binding for axios must create no endpoint node, which shows that the
  // receiver's spelling alone is not enough.
  auto unbound = parse("function load() { return axios.get('/api/items'); }\n");
  EXPECT_EQ(unbound.node(items), nullptr);
}

}  // namespace
