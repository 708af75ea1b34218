"""What a build wrote is no fact of the repository: a minified script
(`app.min.js`, or a script of a few long lines past a few hundred KB), a
hashed chunk (`main.3f2a1b9c.js`) or a bundler's asset (`assets/index-
Bx7k2Q9a.js`) is not read, so none of its functions or requests is a node,
while scripts written by hand (a long one of many lines included) are read.
And a JavaScript or TypeScript field the class holds as a Map, a Set or an
object literal is no HTTP client: `this.values.get(t)` sends no request."""

import unittest

from built_services import OneTree


def script(tag):
    return f"export function {tag}() {{ return fetch('/api/{tag}'); }}\n"


ONE_LINE = script("oneline").rstrip("\n") + ";" + "var x=1;" * 40000 + "\n"
MANY_LINES = script("manylines") + "var x = 1;\n" * 30000

# (form, path, text, read)
FILES = [
    ("a minified script", "public/app.min.js", script("minjs"), False),
    ("a minified module", "public/lib.min.mjs", script("minmjs"), False),
    ("a hashed chunk", "static/js/main.3f2a1b9c.js", script("chunk"), False),
    ("a bundler's asset", "public/assets/index-Bx7k2Q9a.js", script("asset"), False),
    ("an asset with a digit", "web/assets/vendor-d1e2f3g4.js", script("asset2"), False),
    ("one long line", "public/bundle.js", ONE_LINE, False),
    ("a script by hand", "src/app.js", script("app"), True),
    ("a long script of many lines", "src/big.js", MANY_LINES, True),
    ("an asset of a lower-case word", "src/assets/user-settings.js", script("settings"), True),
    ("a dashed hex name outside assets", "src/vendor-3f2a1b9c.js", script("dashed"), True),
    ("a TypeScript file of .min", "src/app.min.ts", script("mints"), True),
]


class GeneratedScripts(OneTree):
    FILES = dict({"package.json": '{"name": "web"}\n'}, **{path: text for _, path, text, _ in FILES})

    def test_only_scripts_written_by_hand_are_read(self):
        functions = {n["name"] for n in self.built.of_kind("FUNCTION")}
        endpoints = {e["qname"] for _, e in self.built.edges_of("CALLS") if e["kind"] == "ENDPOINT"}
        for form, path, text, read in FILES:
            tag = text.split("function ", 1)[1].split("(", 1)[0]
            with self.subTest(form=form):
                self.assertEqual(tag in functions, read)
                self.assertEqual(f"endpoint:GET:/api/{tag}" in endpoints, read)


# (form, the class's text for the field `f`, whether this.f.get(t) and
# this.f.get('/x') send requests)
FIELDS = [
    ("a Map made in the constructor", "constructor() { this.f = new Map(); }", False),
    ("a Set made in the constructor", "constructor() { this.f = new Set(); }", False),
    ("an object literal in the constructor", "constructor() { this.f = { a: 1 }; }", False),
    ("a Map field", "f = new Map();", False),
    ("an object literal field", "f = { a: 1 };", False),
    ("a WeakMap made in a method", "init() { this.f = new WeakMap(); }", False),
    ("an axios instance", "constructor() { this.f = axios.create({ baseURL: '/api' }); }", True),
    ("a Map, then an axios instance", "constructor() { this.f = new Map(); }\n  init() { this.f = axios; }", True),
]


def field_class(n, body):
    return (f"import axios from 'axios';\nexport class Holder{n} {{\n  {body}\n"
            f"  one(t) {{ return this.f.get(t); }}\n  two() {{ return this.f.get('/x{n}'); }}\n}}\n")


class ContainerFields(OneTree):
    FILES = dict({"package.json": '{"name": "web", "dependencies": {"axios": "1"}}\n'},
                 **{f"src/h{n}.{ext}": field_class(n, body)
                    for n, (_, body, _) in enumerate(FIELDS) for ext in ("js", "ts")})

    def test_a_container_field_sends_no_request(self):
        sent = {}
        for f, e in self.built.edges_of("CALLS"):
            if e["kind"] == "ENDPOINT":
                sent.setdefault(f["path"], set()).add(e["qname"])
        for n, (form, _, client) in enumerate(FIELDS):
            for ext in ("js", "ts"):
                with self.subTest(form=form, language=ext):
                    got = sent.get(f"src/h{n}.{ext}", set())
                    self.assertEqual(f"endpoint:GET:/x{n}" in got, client, got)
                    self.assertEqual("endpoint:GET:<unresolved>" in got, client, got)


if __name__ == "__main__":
    unittest.main()
