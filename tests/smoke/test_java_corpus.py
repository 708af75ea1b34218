"""Real-code smoke suite for Java: the build road over the java.net.http
module of Debian 12's openjdk-17-source (its src.zip is unpacked by
scripts/setup.sh under tests/corpus/debian, never installed).

The module's sources are extracted from src.zip into a temporary repository
root (java/net/http/HttpClient.java is the module java::net::http::HttpClient)
and built with `generate` in a child process, so that a crash cannot take the
suite down. The parent checks that nothing crashed, that no file failed with
a PANIC, that the parse errors are exactly the checked-in list
(java_corpus_expected.json), and facts checked by hand against the sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_java_corpus.py
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest
import zipfile

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
SRC_ZIP = (SOURCE_DIR / "tests" / "corpus" / "debian" / "openjdk-17-source" / "usr" / "lib" / "jvm" / "openjdk-17"
           / "lib" / "src.zip")
MODULE = "java.net.http"
EXPECTED = json.loads((HERE / "java_corpus_expected.json").read_text())
CHILD_TIMEOUT = 600

IMPL = "jdk::internal::net::http::HttpClientImpl"
# Hand-checked facts of the module's sources:
# jdk/internal/net/http/HttpClientImpl.java: `import java.net.http.HttpClient;` and
# `final class HttpClientImpl extends HttpClient implements Trackable`;
# its send(...) calls `sendAsync(req, responseHandler, null, null)`;
# java/net/http/HttpClient.java: `public enum Version { HTTP_1_1, HTTP_2 }`;
# java/net/http/HttpRequest.java: `import jdk.internal.net.http.RequestPublishers;`
# and BodyPublishers.concat(...) returns `RequestPublishers.concat(...)`;
# jdk/internal/net/http/AuthenticationFilter.java (package jdk.internal.net.http,
# no import of HttpRequestImpl) calls `HttpRequestImpl.newInstanceForAuthentication(req)`,
# and its getCredentials(...) `HeaderParser parser = new HeaderParser(header);` then
# `parser.findValue("realm")` (HeaderParser.java: `public HeaderParser(String raw)`);
# jdk/internal/net/http/Exchange.java: checkForUpgradeAsync(...) hands the lambda
# `(Http2Connection c) -> { ... boolean cached = c.offerConnection(); ... }` to thenCompose.
INHERITS = [(IMPL, "java::net::http::HttpClient")]
CALLS = [(f"{IMPL}::send", f"{IMPL}::sendAsync"),
         ("java::net::http::HttpRequest::BodyPublishers::concat", "jdk::internal::net::http::RequestPublishers::concat"),
         ("jdk::internal::net::http::AuthenticationFilter::response",
          "jdk::internal::net::http::HttpRequestImpl::newInstanceForAuthentication"),
         ("jdk::internal::net::http::AuthenticationFilter::getCredentials",
          "jdk::internal::net::http::HeaderParser::HeaderParser"),
         ("jdk::internal::net::http::AuthenticationFilter::getCredentials",
          "jdk::internal::net::http::HeaderParser::findValue"),
         ("jdk::internal::net::http::Exchange::checkForUpgradeAsync",
          "jdk::internal::net::http::Http2Connection::offerConnection")]
ATTRIBUTES = ["java::net::http::HttpClient::Version::HTTP_2"]
IMPORTS = [(IMPL, "java::net::http::HttpClient", "submodule")]


def extract_module(zip_path, root):
    """Writes the module's .java files under root, refusing any member name
    that would land outside it."""
    prefix = MODULE + "/"
    root = root.resolve()
    count = 0
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            name = info.filename
            if info.is_dir() or not name.startswith(prefix) or not name.endswith(".java"):
                continue
            rel = pathlib.PurePosixPath(name[len(prefix):])
            if rel.is_absolute() or ".." in rel.parts or "\\" in name or not rel.parts:
                raise ValueError(f"unsafe member name in {zip_path}: {name!r}")
            target = (root / rel).resolve()
            if root not in target.parents:
                raise ValueError(f"member escapes the root: {name!r}")
            target.parent.mkdir(parents=True, exist_ok=True)
            with z.open(info) as src, open(target, "xb") as dst:
                dst.write(src.read())
            count += 1
    return count


def child_main():
    """Builds the module in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp) / "java.net.http"
        repo.mkdir()
        files = extract_module(SRC_ZIP, repo)
        g = vesk_py.generate(str(repo))
        out = {
            "files": files,
            "parse_errors": g.parse_errors,
            "node_count": g.node_count(),
            "nodes": json.loads(g.nodes_json()),
            "edges": json.loads(g.edges_json()),
            "kinds": {str(k): v for k, v in dict(vesk_py.kind_names()).items()},
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
            "import_rules": {},
        }
        for importer, module, _ in IMPORTS:
            why = g.why(importer, module, category="imports")
            out["import_rules"][f"{importer} {module}"] = [e["rule"] for e in why.get("edges", [])]
    sys.stdout.write(json.dumps(out))
    return 0


class JavaCorpusSmoke(unittest.TestCase):
    proc = None

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("openjdk-17-source")
        if not SRC_ZIP.is_file():
            raise AssertionError(f"{SRC_ZIP} missing; run scripts/setup.sh")
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, f"build exited with {self.proc.returncode}\n{self.proc.stderr[-2000:]}")
        return json.loads(self.proc.stdout)

    def edges_of(self, out, category):
        qname = {n["id"]: n["qname"] for n in out["nodes"]}
        return {(qname.get(e["from"]), qname.get(e["to"])) for e in out["edges"]
                if out["categories"][str(e["category"])] == category}

    def test_no_crash_and_no_panic(self):
        out = self.outcome()
        self.assertGreater(out["files"], 100)
        self.assertGreater(out["node_count"], 0)
        self.assertEqual([e for e in out["parse_errors"] if "PANIC" in e], [])
        self.assertNotIn("PANIC", self.proc.stderr)

    def test_parse_errors_are_the_checked_in_list(self):
        out = self.outcome()
        pairs = [list(e.split(": ", 1)) if ": " in e else [e, ""] for e in out["parse_errors"]]
        self.assertEqual(pairs, EXPECTED["parse_errors"])

    def test_known_edges_and_nodes(self):
        out = self.outcome()
        inherits = self.edges_of(out, "INHERITS_FROM")
        for edge in INHERITS:
            with self.subTest(inherits=edge):
                self.assertIn(edge, inherits)
        calls = self.edges_of(out, "CALLS")
        for edge in CALLS:
            with self.subTest(calls=edge):
                self.assertIn(edge, calls)
        attributes = {n["qname"] for n in out["nodes"] if out["kinds"].get(str(n["kind"])) == "ATTRIBUTE"}
        for qname in ATTRIBUTES:
            with self.subTest(attribute=qname):
                self.assertIn(qname, attributes)
        for importer, module, rule in IMPORTS:
            with self.subTest(importer=importer, module=module):
                self.assertIn(rule, out["import_rules"][f"{importer} {module}"])

    def test_extraction_refuses_names_outside_the_root(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = pathlib.Path(tmp) / "bad.zip"
            with zipfile.ZipFile(bad, "w") as z:
                z.writestr(MODULE + "/../escape.java", "class X {}")
            root = pathlib.Path(tmp) / "root"
            root.mkdir()
            with self.assertRaises(ValueError):
                extract_module(bad, root)
            self.assertFalse((pathlib.Path(tmp) / "escape.java").exists())


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
