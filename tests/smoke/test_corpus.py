"""Real-code smoke suite: the build road over the sources of widely used npm
packages (tests/corpus, installed by scripts/setup.sh with npm ci
--ignore-scripts), one package directory per repository.

Each package is built with `generate` in a child process, so that a crash names
its package instead of taking the whole suite down. The child also saves the
graph, loads it back and answers the lookups the facts below need; the parent
checks that nothing crashed, that no file failed with a PANIC, that the parse
errors are exactly the checked-in list (corpus_expected.json), and a few facts
checked by hand against the package sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_corpus.py
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
CORPUS = SOURCE_DIR / "tests" / "corpus"
MODULES = pathlib.Path(os.environ.get("VESK_CORPUS_DIR", str(CORPUS / "node_modules")))
EXPECTED = json.loads((HERE / "corpus_expected.json").read_text())["packages"]
PACKAGES = sorted(json.loads((CORPUS / "package.json").read_text())["dependencies"])
CHILD_TIMEOUT = 300

# Hand-checked facts, one entry per package:
# - functions: (name, kind, file, line) that `find` must answer with an exact_name row;
# - calls: (caller qname, callee qname) CALLS edges that the source plainly has.
FACTS = {
    "amqplib": {
        # lib/channel.js:19 `class Channel extends EventEmitter`
        "functions": [("Channel", "CLASS", "lib/channel.js", 19)],
        # lib/channel.js:149 `this.sendOrEnqueue(method, fields, reply)` inside _rpc
        "calls": [("lib::channel::Channel::_rpc", "lib::channel::Channel::sendOrEnqueue")],
    },
    "express": {
        # lib/express.js:37 `function createApplication()`, the module's export
        # lib/router/index.js:43 `var proto = module.exports = function(options)`, the
        # router's factory declared and exported by one chain
        "functions": [("createApplication", "FUNCTION", "lib/express.js", 37),
                      ("proto", "FUNCTION", "lib/router/index.js", 43)],
        # lib/view.js:151 `var stat = tryStat(path)` inside View.prototype.resolve, a
        # function expression assigned to a property, so the module is the caller
        "calls": [("lib::view", "lib::view::tryStat"),
                  # lib/application.js:383 `this.set('etag fn', compileETag(val))`, inside
                  # app.set, a function expression assigned to a property (the module is the
                  # caller); compileETag is the function lib/utils.js exports, required by
                  # name at the top. (`new View(name, {` at 587 constructs the local
                  # `var View = this.get('view')`, which shadows the required View: no edge.)
                  ("lib::application", "lib::utils::compileETag")],
    },
    "axios": {
        # lib/helpers/buildURL.js:33 `export default function buildURL(url, params, options)`
        "functions": [("buildURL", "FUNCTION", "lib/helpers/buildURL.js", 33)],
        # lib/core/Axios.js: request() calls this._request(configOrUrl, config)
        "calls": [("lib::core::Axios::Axios::request", "lib::core::Axios::Axios::_request"),
                  # lib/helpers/formDataToStream.js:47 `yield* readBlob(value)`, readBlob.js:3
                  # `const readBlob = async function* (blob)` exported as default
                  ("lib::helpers::formDataToStream::FormDataPart::encode", "lib::helpers::readBlob::readBlob"),
                  # lib/adapters/adapters.js:48 `throw new AxiosError(...)` in getAdapter, an arrow of
                  # the default-exported object; AxiosError is a constructor function
                  ("lib::adapters::adapters", "lib::core::AxiosError::AxiosError")],
    },
    "zod": {
        # lib/types.js:86 `class ZodType`, its parse(data, params) at line 156
        "functions": [("ZodType", "CLASS", "lib/types.js", 86)],
        # lib/types.js:157 `const result = this.safeParse(data, params)`
        "calls": [("lib::types::ZodType::parse", "lib::types::ZodType::safeParse"),
                  # lib/types.js:55 `new ZodError_1.ZodError(ctx.common.issues)` in handleResult,
                  # ZodError_1 being `require("./ZodError")`, whose class declares a constructor
                  ("lib::types::handleResult", "lib::ZodError::ZodError::constructor")],
    },
    "rxjs": {
        # src/internal/operators/map.ts:48, the implementation after two overloads
        # src/internal/ajax/ajax.ts:158 `const mapResponse = map((x: AjaxResponse<any>) => x.response)`
        "functions": [("map", "FUNCTION", "src/internal/operators/map.ts", 48),
                      ("mapResponse", "FUNCTION", "src/internal/ajax/ajax.ts", 158)],
        # map.ts:49 `return operate((source, subscriber) => ...)`, operate imported from ../util/lift
        "calls": [("src::internal::operators::map::map", "src::internal::util::lift::operate"),
                  # ajax.ts:161 `return mapResponse(` inside ajaxGetJSON
                  ("src::internal::ajax::ajax::ajaxGetJSON", "src::internal::ajax::ajax::mapResponse"),
                  # src/internal/firstValueFrom.ts:73 `source.subscribe(subscriber)`, the parameter
                  # written `source: Observable<T>` at line 56
                  ("src::internal::firstValueFrom::firstValueFrom", "src::internal::Observable::Observable::subscribe")],
    },
    "@octokit/graphql-schema": {
        # lib/validate.js:11 `function validateQuery(query)`; its only calls go to
        # the graphql packages, outside this one
        "functions": [("validateQuery", "FUNCTION", "lib/validate.js", 11)],
        "calls": [],
    },
    "@capacitor/ios": {
        # Capacitor/Capacitor/Plugins/CapacitorHttp.swift:3 `@objc(CAPHttpPlugin) public class CAPHttpPlugin`
        "functions": [("CAPHttpPlugin", "CLASS", "Capacitor/Capacitor/Plugins/CapacitorHttp.swift", 3)],
        # CapacitorHttp.swift:39 `http(call, "GET")` inside `get`: a bare call of the class's own method
        "calls": [("Capacitor::Capacitor::Plugins::CAPHttpPlugin::get", "Capacitor::Capacitor::Plugins::CAPHttpPlugin::http")],
    },
    "@openzeppelin/contracts": {
        # token/ERC20/ERC20.sol:29 `abstract contract ERC20 is Context, IERC20, ...`
        "functions": [("ERC20", "CLASS", "token/ERC20/ERC20.sol", 29)],
        # ERC20.sol:106 `_transfer(owner, to, value)` inside transfer
        "calls": [("token::ERC20::ERC20::ERC20::transfer", "token::ERC20::ERC20::ERC20::_transfer")],
    },
    "@tanstack/react-query": {
        # src/useQuery.ts:295 `export function useQuery(options: UseQueryOptions, queryClient?: QueryClient)`,
        # the implementation after its overloads
        "functions": [("useQuery", "FUNCTION", "src/useQuery.ts", 295)],
        # src/useQuery.ts:296 `return useBaseQuery(options, QueryObserver, queryClient)`
        "calls": [("src::useQuery::useQuery", "src::useBaseQuery::useBaseQuery")],
    },
    "create-next-app": {
        # Everything lies under dist/, which the walk passes over; the project
        # templates there are built by test_nav_corpus.py.
        "functions": [],
        "calls": [],
    },
    "create-vue": {
        # bundle.js:1544 `function includeFile(path, options)`
        # template/config/pinia/src/stores/counter.js:4 `export const useCounterStore =
        # defineStore('counter', () => {`, a store hook made by a wrapping call
        "functions": [("includeFile", "FUNCTION", "bundle.js", 1544),
                      ("useCounterStore", "FUNCTION", "template/config/pinia/src/stores/counter.js", 4)],
        # bundle.js:1546 `opts.filename = getIncludePath(path, opts)`
        "calls": [("bundle::includeFile", "bundle::getIncludePath")],
    },
    "lodash": {
        # lodash/chunk.js:30 `function chunk(array, size, guard)`
        # add.js:18 `var add = createMathOperation(function(augend, addend) {`
        "functions": [("chunk", "FUNCTION", "chunk.js", 30),
                      ("add", "FUNCTION", "add.js", 18)],
        # lodash/fp/_baseConvert.js:217 `... : baseAry(result, arity)`
        "calls": [("fp::_baseConvert::baseConvert", "fp::_baseConvert::baseAry"),
                  # template.js:258 `var result = attempt(function() {`, attempt.js:24
                  # `var attempt = baseRest(function(func, args) {`
                  ("template::template", "attempt::attempt")],
    },
}

# express's own route-registration code: application.js (app[method], app.all,
# app.route, app.use) and the router (Router, Route, Layer). Nothing there is a
# client call, nor a route of an application.
EXPRESS_REGISTRATION_FILES = ("lib/application.js", "lib/router/")

# Documentation sections of the packages' own readmes whose cells the child reports.
# axios README.md:110 "## Installing"; README.md:1196 "## 🆕 HTML Form Posting (browser)".
DOC_SECTIONS = ("docs::README::installing", "docs::README::html-form-posting-browser")


# The packages whose structure answers the child reports.
STRUCTURE_PACKAGES = ("rxjs", "express")


def structure_answers(g):
    return {
        "import_cycles": g.cycles(kind="import"),
        "cycles": g.cycles(),
        "util_hubs": g.hubs(scope="src/internal/util", category="CALLS"),
        "communities": [g.communities(), g.communities()],
        "map_trace": g.cross_stack_trace("src::internal::operators::map::map", depth=1,
                                         to="src::internal::util::lift::operate"),
    }


# The ajax folder of rxjs split in two: ajax.ts is tied to the rest by its
# imports (ajax.ts:3-5: its types, AjaxResponse, AjaxError, AjaxTimeoutError)
# and the objects fromAjax constructs from them, while errors.ts calls
# getXHRResponse (errors.ts:70, inside the AjaxError that createErrorClass
# wraps at errors.ts:57) and AjaxResponse's constructor calls it too.
AJAX = "src/internal/ajax"


def split_answers(g):
    return {
        "global": g.splits(scope=AJAX),
        "st": g.splits(scope=AJAX, source=AJAX + "/ajax.ts", sink=AJAX + "/getXHRResponse.ts"),
    }


def child_main(repo, names):
    """Builds one package and prints one JSON object describing the outcome."""
    import vesk_py

    g = vesk_py.generate(repo)
    out = {
        "parse_errors": g.parse_errors,
        "node_count": g.node_count(),
        "edge_count": g.edge_count(),
        "nodes": json.loads(g.nodes_json()),
        "edges": json.loads(g.edges_json()),
        "kinds": dict(vesk_py.kind_names()),
        "categories": dict(vesk_py.category_names()),
        "find": {name: g.find(name, top_k=5) for name in names},
        "hits": {},
    }
    if os.path.basename(repo) in STRUCTURE_PACKAGES:
        out["structure"] = structure_answers(g)
    if os.path.basename(repo) == "rxjs":
        out["splits"] = split_answers(g)
    kinds = out["kinds"]
    out["doc_cells"] = {row["qname"]: [text for _, text in g.node_cells(row["id"])] for row in out["nodes"]
                        if kinds.get(row["kind"]) == "DOC_SECTION" and row["qname"] in DOC_SECTIONS}
    for row in out["nodes"]:
        if kinds.get(row["kind"]) == "ENDPOINT":
            out["hits"][str(row["id"])] = [json.loads(text) for _, text in g.node_cells(row["id"])
                                           if text.startswith("{") and '"method"' in text]
    if pathlib.Path(repo).name == "express":
        out["services"] = {"service_map": g.service_map(), "page_flow": g.page_flow(), "contracts": g.contracts(),
                           "serves": g.serves("GET /__vesk_none")}
    with tempfile.TemporaryDirectory() as tmp:
        g.save_to(tmp)
        back = vesk_py.load_from_gmap(tmp, rebuild=False)
        out["reloaded"] = {
            "node_count": back.node_count(),
            "edge_count": back.edge_count(),
            "parse_errors": back.parse_errors,
            "same_nodes": back.nodes_json() == g.nodes_json(),
            "same_edges": back.edges_json() == g.edges_json(),
        }
    sys.stdout.write(json.dumps(out))
    return 0


def build_in_child(package):
    names = [f[0] for f in FACTS.get(package, {}).get("functions", [])]
    proc = subprocess.run([sys.executable, __file__, "--child", str(MODULES / package), *names],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    return proc


def corpus_missing():
    return [p for p in PACKAGES if not (MODULES / p / "package.json").is_file()]


class CorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        missing = corpus_missing()
        if missing:
            raise AssertionError(f"corpus packages not installed under {MODULES}: {', '.join(missing)}; "
                                 "run scripts/setup.sh (npm ci --ignore-scripts in tests/corpus)")
        for package in PACKAGES:
            cls.results[package] = build_in_child(package)

    def outcome(self, package):
        proc = self.results[package]
        tail = proc.stderr[-2000:]
        self.assertEqual(proc.returncode, 0, f"{package}: build exited with {proc.returncode}\n{tail}")
        return json.loads(proc.stdout)

    def test_every_package_has_expectations(self):
        self.assertEqual(sorted(EXPECTED), PACKAGES)
        self.assertEqual(sorted(FACTS), PACKAGES)

    def test_no_crash_and_no_panic(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                self.assertGreater(out["node_count"], 0)
                self.assertEqual(len(out["nodes"]), out["node_count"])
                self.assertEqual(len(out["edges"]), out["edge_count"])
                self.assertEqual([e for e in out["parse_errors"] if "PANIC" in e], [])
                self.assertNotIn("PANIC", self.results[package].stderr)

    def test_rxjs_structure(self):
        structure = self.outcome("rxjs")["structure"]
        # ConnectableObservable.ts:5 imports refCount; refCount.ts:1 imports ConnectableObservable.
        observable = "src::internal::observable::ConnectableObservable"
        ref_count = "src::internal::operators::refCount"
        rows = [r for r in structure["import_cycles"] if r["members"] == [observable, ref_count]]
        self.assertEqual(len(rows), 1, structure["import_cycles"])
        self.assertEqual([(h["from_qname"], h["to_qname"], h["file"], h["line"]) for h in rows[0]["witness"]],
                         [(observable, ref_count, "src/internal/observable/ConnectableObservable.ts", 5),
                          (ref_count, observable, "src/internal/operators/refCount.ts", 1)])
        # Every operator calls operate (src/internal/util/lift.ts).
        self.assertEqual(structure["util_hubs"]["fan_in"][0]["qname"], "src::internal::util::lift::operate")
        # map.ts:49 `return operate((source, subscriber) => {`
        trace = structure["map_trace"]
        self.assertEqual(trace["resolved_by"], "qname")
        self.assertEqual([(p["rank"], p["length"], p["mechanisms"], p["directed"], p["hops"][-1]["to_file"])
                          for p in trace["paths"]],
                         [(1, 1, ["CALLS"], True, "src/internal/util/lift.ts")])
        first, second = structure["communities"]
        self.assertEqual(first, second)
        self.assertTrue(first["communities"])
        self.assertGreaterEqual(min(c["size"] for c in first["communities"]), 2)

    def test_rxjs_ajax_splits_off_its_entry(self):
        answers = self.outcome("rxjs")["splits"]
        ajax = "src::internal::ajax"
        plan = answers["global"]
        self.assertEqual((plan["units"], plan["cut_weight"], plan["global_min_weight"], plan["balanced"]),
                         (5, 23, 7, True))
        self.assertEqual([(p["label"], p["modules"]) for p in plan["parts"]],
                         [(f"{ajax}::ajax", [f"{ajax}::ajax"]),
                          (ajax, [f"{ajax}::{m}" for m in ("AjaxResponse", "errors", "getXHRResponse", "types")])])
        # fromAjax constructs the response and the errors (ajax.ts:424-470).
        from_ajax = f"{ajax}::ajax::fromAjax"
        self.assertEqual([(e["category"], e["from_qname"], e["to_qname"], e["file"], e["line"])
                          for e in plan["cut_edges"]],
                         [("CALLS", from_ajax, f"{ajax}::AjaxResponse::AjaxResponse::constructor", f"{AJAX}/ajax.ts", 438),
                          ("CALLS", from_ajax, f"{ajax}::errors::AjaxError", f"{AJAX}/ajax.ts", 470),
                          ("CALLS", from_ajax, f"{ajax}::errors::AjaxError", f"{AJAX}/ajax.ts", 428),
                          ("CALLS", from_ajax, f"{ajax}::errors::AjaxTimeoutError", f"{AJAX}/ajax.ts", 424),
                          ("IMPORTS", f"{ajax}::ajax", f"{ajax}::AjaxResponse", f"{AJAX}/ajax.ts", 4)] +
                         [("IMPORTS", f"{ajax}::ajax", f"{ajax}::errors", f"{AJAX}/ajax.ts", 5)] * 2 +
                         [("IMPORTS", f"{ajax}::ajax", f"{ajax}::types", f"{AJAX}/ajax.ts", 3)] * 4)
        self.assertEqual([(a["services"], a["verdict"]) for a in plan["arch"]],
                         [(["(outside projects)"], "splits_service")] * 2)
        self.assertEqual((plan["shared_writes"], plan["cycles"]), ([], []))
        st = answers["st"]
        self.assertEqual((st["mode"], st["cut_weight"]), ("st", 10))
        self.assertEqual([p["modules"] for p in st["parts"]],
                         [[f"{ajax}::{m}" for m in ("AjaxResponse", "ajax", "errors", "types")],
                          [f"{ajax}::getXHRResponse"]])

    def test_express_has_no_cycles(self):
        self.assertEqual(self.outcome("express")["structure"]["cycles"], [])

    def test_parse_errors_are_the_checked_in_list(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                pairs = [list(e.split(": ", 1)) if ": " in e else [e, ""] for e in out["parse_errors"]]
                self.assertEqual(pairs, EXPECTED[package]["parse_errors"])

    def test_stored_layout_reloads_the_same_graph(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                out = self.outcome(package)
                back = out["reloaded"]
                self.assertEqual((back["node_count"], back["edge_count"], back["parse_errors"]),
                                 (out["node_count"], out["edge_count"], out["parse_errors"]))
                self.assertTrue(back["same_nodes"], "nodes_json differs after the reload")
                self.assertTrue(back["same_edges"], "edges_json differs after the reload")

    def test_known_functions_are_found(self):
        for package in PACKAGES:
            out = self.outcome(package)
            for name, kind, file, line in FACTS[package]["functions"]:
                with self.subTest(package=package, name=name):
                    rows = [(r["name"], r["kind"], r["file"], r["line"]) for r in out["find"][name]["results"]
                            if r["match"] == "exact_name"]
                    self.assertIn((name, kind, file, line), rows)

    def test_known_call_edges_exist(self):
        for package in PACKAGES:
            out = self.outcome(package)
            qname = {n["id"]: n["qname"] for n in out["nodes"]}
            calls = {(qname.get(e["from"]), qname.get(e["to"])) for e in out["edges"]
                     if out["categories"][str(e["category"])] == "CALLS"}
            for edge in FACTS[package]["calls"]:
                with self.subTest(package=package, edge=edge):
                    self.assertIn(tuple(edge), calls)

    def nodes_of_kind(self, out, kind):
        return [n for n in out["nodes"] if out["kinds"].get(str(n["kind"])) == kind]

    def test_amqplib_queue_and_event_sites(self):
        # The tutorials name their queue through `const queue = 'hello'`, folded
        # after the parse; emit_log.js publishes to the exchange (argument 0,
        # past the empty routing key); the channel emits 'close' as an
        # EventEmitter subclass that requires 'events'.
        out = self.outcome("amqplib")
        nodes = {n["id"]: n for n in out["nodes"]}
        linked = set()
        for e in out["edges"]:
            a, b = nodes.get(e["from"]), nodes.get(e["to"])
            if a is None or b is None:
                continue
            for here, there in ((a, b), (b, a)):
                if here["path"]:
                    linked.add((here["path"], there["qname"].split(" @")[0]))
        for fact in (("examples/tutorials/receive.js", "queue_consumer:hello"),
                     ("examples/tutorials/send.js", "queue_producer:hello"),
                     ("examples/tutorials/emit_log.js", "queue_producer:logs"),
                     ("lib/channel.js", "event_emit:close")):
            with self.subTest(fact=fact):
                self.assertIn(fact, linked)

    def test_readme_sections(self):
        axios = self.outcome("axios")
        positions = {q: [json.loads(t) for t in cells if t.startswith('{"file"')]
                     for q, cells in axios["doc_cells"].items()}
        self.assertEqual(sorted(positions), sorted(DOC_SECTIONS))
        self.assertEqual(positions["docs::README::installing"][0]["start_line"], 109)
        self.assertEqual(positions["docs::README::installing"][0]["file"], "README.md")
        express = self.outcome("express")
        kinds = express["kinds"]
        docs = {n["qname"] for n in express["nodes"] if kinds.get(str(n["kind"])) == "DOC_SECTION"}
        self.assertTrue(any(q.startswith("docs::Readme::") for q in docs), sorted(docs)[:5])

    def test_express_route_registration_is_not_a_client_call(self):
        out = self.outcome("express")
        sites = [(hit["file"], hit["line"]) for n in self.nodes_of_kind(out, "ENDPOINT")
                 for hit in out["hits"][str(n["id"])]]
        self.assertTrue(all(isinstance(f, str) for f, _ in sites))
        in_registration = [s for s in sites if s[0].startswith(EXPRESS_REGISTRATION_FILES)]
        self.assertEqual(in_registration, [])
        # Nor does express's own router code declare routes of an application.
        routes = [(n["qname"], n["path"]) for n in self.nodes_of_kind(out, "ROUTE")
                  if (n["path"] or "").startswith(EXPRESS_REGISTRATION_FILES)]
        self.assertEqual(routes, [])

    def test_an_http_client_library_is_not_its_own_client(self):
        # axios defines get/post/... on Axios.prototype from a list of names; nothing
        # in its sources calls a server by a literal path. The one request it makes
        # itself is the fetch adapter's `fetch(request)` (lib/adapters/fetch.js:170,
        # in the function its default export holds), to a URL it is given.
        out = self.outcome("axios")
        endpoints = self.nodes_of_kind(out, "ENDPOINT")
        self.assertEqual([n["qname"] for n in endpoints], ["endpoint:GET:<unresolved>"])
        self.assertEqual([(h["file"], h["line"]) for n in endpoints for h in out["hits"][str(n["id"])]],
                         [("lib/adapters/fetch.js", 170)])

    def test_express_settings_are_not_client_calls(self):
        # this.app.get('trust proxy fn') (lib/request.js:310) reads a setting: a literal
        # with white space in its path is no URL.
        out = self.outcome("express")
        qnames = [n["qname"] for n in self.nodes_of_kind(out, "ENDPOINT")]
        self.assertFalse([q for q in qnames if " " in q], qnames)

    def test_express_service_views(self):
        # One package without nested projects: its files key by their first
        # directory; nothing crosses a repository and nothing is a page or a queue.
        views = self.outcome("express")["services"]
        smap = views["service_map"]
        self.assertEqual(smap["keying"], "top_level_dir")
        got = {s["id"]: (s["files"], s["languages"]) for s in smap["services"]}
        self.assertEqual(sorted(got), ["(root)", "lib"])
        self.assertEqual(got["lib"], (11, ["typescript"]))
        self.assertEqual(smap["links"], [])
        self.assertEqual(views["page_flow"], {"pages": [], "links": [], "dead": [], "unlinked": []})
        self.assertEqual(views["contracts"], [])
        self.assertEqual(views["serves"]["absence"]["reason"], "unserved_channel")

    @unittest.expectedFailure
    def test_express_header_reads_are_not_client_calls(self):
        # Known false positive: this.req.get('Referrer') (lib/response.js:920) reads a
        # header, yet a verb method on a field of `this` with a string literal is taken
        # as an HTTP client call with a relative path. Drop the marker once the client
        # rule can tell a header or setting name from a relative path.
        out = self.outcome("express")
        self.assertEqual([n["qname"] for n in self.nodes_of_kind(out, "ENDPOINT")], [])

    def test_a_route_in_a_doc_comment_is_not_a_route(self):
        # The JSDoc example of res.sendFile (lib/response.js:403,
        # " *     app.get('/user/:uid/photos/:file', function(req, res){") is text in a
        # comment, not a route registration.
        out = self.outcome("express")
        self.assertEqual([n["qname"] for n in self.nodes_of_kind(out, "ROUTE")], [])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2], sys.argv[3:]))
    unittest.main()
