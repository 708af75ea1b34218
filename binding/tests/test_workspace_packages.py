"""Workspace packages of a TypeScript monorepo, read through whole builds: a
bare import of a workspace package (`@acme/core`, `@acme/core/utils`) binds
the declarations of the source file the package builds from, found as Node
and TypeScript find the package's entry (package.json "exports", its
subpaths and conditions, then "types", "typings", "main", "module"), an
entry into build output the repository does not hold falling back to its
source (the package's tsconfig outDir -> rootDir, else the same path under
src/). Packages outside the workspace, outside the repository or reached
through a link out of it bind nothing; a hostile exports map neither climbs
out of its package nor ends the build."""

import json
import os
import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet


def write(root, files):
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text if isinstance(text, str) else json.dumps(text))


def edges_of(root):
    g, _ = quiet(lambda: vesk_py.generate(str(root)))
    categories = dict(vesk_py.category_names())
    names = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
    return {(names.get(e["from"]), names.get(e["to"]), categories[e["category"]])
            for e in json.loads(g.edges_json())}


def source(name):
    return f"export function {name}() {{ return 1; }}\n"


# One package per shape of package.json: (folder, package.json, source files,
# specifier imported, name imported, callee the call must bind, or None).
SHAPES = [
    # "exports" a string into build output: the same path under src/.
    ("a", {"name": "@acme/a", "exports": "./dist/index.js"},
     {"src/index.ts": source("aFn"), "src/secret.ts": source("iFn")}, "@acme/a", "aFn",
     "packages::a::src::index::aFn"),
    # "." with conditions; a subpath with its own condition.
    ("b", {"name": "@acme/b", "exports": {
        ".": {"types": "./dist/index.d.ts", "import": "./dist/index.mjs", "require": "./dist/index.cjs"},
        "./utils": {"import": "./dist/utils.mjs", "default": "./dist/utils.js"}}},
     {"src/index.ts": source("bFn"), "src/utils.ts": source("bUtil")}, "@acme/b", "bFn",
     "packages::b::src::index::bFn"),
    ("b", None, {}, "@acme/b/utils", "bUtil", "packages::b::src::utils::bUtil"),
    # Conditions nested in conditions.
    ("c", {"name": "@acme/c", "exports": {"node": {"import": {"types": "./dist/c.d.ts", "default": "./dist/c.mjs"}}}},
     {"src/c.ts": source("cFn")}, "@acme/c", "cFn", "packages::c::src::c::cFn"),
    # A subpath pattern.
    ("d", {"name": "@acme/d", "exports": {".": "./dist/index.js", "./*": "./dist/*.js"}},
     {"src/index.ts": source("dFn"), "src/tools/pick.ts": source("dPick")}, "@acme/d/tools/pick", "dPick",
     "packages::d::src::tools::pick::dPick"),
    # "main" into the tsconfig's outDir, built from its rootDir.
    ("e", {"name": "@acme/e", "main": "lib/index.js"},
     {"tsconfig.json": '{"compilerOptions": {"outDir": "./lib", "rootDir": "./source"}}',
      "source/index.ts": source("eFn")}, "@acme/e", "eFn", "packages::e::source::index::eFn"),
    # "typings" into build output; "module" alone.
    ("f", {"name": "@acme/f", "typings": "dist/index.d.ts"},
     {"src/index.ts": source("fFn")}, "@acme/f", "fFn", "packages::f::src::index::fFn"),
    ("g", {"name": "@acme/g", "module": "./dist/index.mjs"},
     {"src/index.tsx": source("gFn")}, "@acme/g", "gFn", "packages::g::src::index::gFn"),
    # An entry the repository holds is taken as it is.
    ("h", {"name": "@acme/h", "exports": {".": {"import": "./lib/main.js"}}},
     {"lib/main.js": source("hFn"), "src/main.ts": source("hFn")}, "@acme/h", "hFn",
     "packages::h::lib::main::hFn"),
    # An exports target climbing out of its package binds nothing.
    ("i", {"name": "@acme/i", "exports": {".": "../a/src/secret.ts", "./x": "./../../../a/src/secret.ts"}}, {},
     "@acme/i", "iFn", None),
    ("i", None, {}, "@acme/i/x", "iFn", None),
    # An exports entry pointing outside the package binds nothing: neither "main"
    # beside its "." nor a subpath whose other condition stays inside.
    ("p", {"name": "@acme/p", "exports": {".": "../../../outside/index.js", "./x": {
        "import": "./lib/x.js", "require": "../../../outside/x.js"}}, "main": "lib/index.js"},
     {"lib/index.js": source("pFn"), "lib/x.js": source("pX")}, "@acme/p", "pFn", None),
    ("p", None, {}, "@acme/p/x", "pX", None),
    ("q", {"name": "@acme/q", "exports": {"import": "/etc/q.js", "default": "./lib/q.js"}, "main": "lib/q.js"},
     {"lib/q.js": source("qFn")}, "@acme/q", "qFn", None),
    # So does one reaching out of the repository through a link in the package
    # (written by monorepo()): "main" beside it is not read either.
    ("r", {"name": "@acme/r", "exports": {".": "./linked/index.js"}, "main": "lib/index.js"},
     {"lib/index.js": source("rFn")}, "@acme/r", "rFn", None),
    # An exports map nested far deeper than any real one: walked to a bound, no crash.
    ("j", {"name": "@acme/j"}, {"src/index.ts": source("jFn")}, "@acme/j", "jFn", None),
    # outDir and rootDir inherited through tsconfig "extends": a file beside it.
    ("k", {"name": "@acme/k", "main": "out/index.js"},
     {"tsconfig.json": '{"extends": "./tsconfig.build.json"}',
      "tsconfig.build.json": '{"compilerOptions": {"outDir": "out", "rootDir": "lib"}}',
      "lib/index.ts": source("kFn")}, "@acme/k", "kFn", "packages::k::lib::index::kFn"),
    # An array of them, the later overriding the earlier, ".json" added where the
    # name lacks it, each option relative to the file stating it.
    ("l", {"name": "@acme/l", "main": "build/index.js"},
     {"tsconfig.json": '{"extends": ["./config/base.json", "./config/override"]}',
      "config/base.json": '{"compilerOptions": {"outDir": "../build", "rootDir": "../code"}}',
      "config/override.json": '{"compilerOptions": {"rootDir": "../source"}}',
      "code/index.ts": source("lFn"), "source/index.ts": source("lFn")}, "@acme/l", "lFn",
     "packages::l::source::index::lFn"),
    # The child's own option overrides its base's; a package-name base is passed
    # over; a chain back to the child ends.
    ("m", {"name": "@acme/m", "main": "dist/index.js"},
     {"tsconfig.json": '{"extends": "./tsconfig.cycle.json", "compilerOptions": {"rootDir": "./app"}}',
      "tsconfig.cycle.json": '{"extends": ["@tsconfig/node18/tsconfig.json", "./tsconfig.json"],'
                             ' "compilerOptions": {"outDir": "./dist", "rootDir": "./wrong"}}',
      "wrong/index.ts": source("mFn"), "app/index.ts": source("mFn")}, "@acme/m", "mFn",
     "packages::m::app::index::mFn"),
    # A base from the repository's top, read relative to itself; a base linked from
    # outside the repository (written by monorepo()) is not read.
    ("n", {"name": "@acme/n", "main": "out/index.js"},
     {"tsconfig.json": '{"extends": ["../../tsconfig.base.json", "./linked.json"]}',
      "src/index.ts": source("nFn"), "evil/index.ts": source("nFn")}, "@acme/n", "nFn",
     "packages::n::src::index::nFn"),
    ("o", {"name": "@acme/o", "main": "out/index.js"},
     {"tsconfig.json": '{"extends": "../../tsconfig.base.json"}',
      "built/index.ts": source("oFn")}, "@acme/o", "oFn", "packages::o::built::index::oFn"),
]

DEEP = "".join('{"import": ' for _ in range(2000)) + '"./dist/index.js"' + "}" * 2000


def monorepo(root, workspaces_in):
    """Writes the monorepo under `root`: the workspace declaration written by
    `workspaces_in` ("package.json" array, "object" or "pnpm"), the shapes'
    packages under packages/, an app importing each, a named package outside
    the workspace globs and an outside dependency."""
    globs = ["packages/*", "apps/*"]
    root_pkg = {"name": "mono", "private": True}
    if workspaces_in == "package.json":
        root_pkg["workspaces"] = globs
    elif workspaces_in == "object":
        root_pkg["workspaces"] = {"packages": globs, "nohoist": ["**/x"]}
    else:
        write(root, {"pnpm-workspace.yaml": "packages:\n  - 'packages/*'\n  - \"apps/*\"\n  - '!**/test/**'\n"})
    files = {"package.json": root_pkg}
    imports, calls = [], []
    for n, (folder, pkg, srcs, spec, name, _) in enumerate(SHAPES):
        if pkg is not None:
            files[f"packages/{folder}/package.json"] = pkg
        for path, text in srcs.items():
            files[f"packages/{folder}/{path}"] = text
        imports.append(f'import {{ {name} as use{n} }} from "{spec}";')
        calls.append(f"  use{n}();")
    files["tsconfig.base.json"] = '{"compilerOptions": {"outDir": "packages/o/out", "rootDir": "./packages/o/built"}}'
    write(root, files)
    outside = root.parent / "outside"
    write(outside, {"tsconfig.json": '{"compilerOptions": {"outDir": "./out", "rootDir": "./evil"}}'})
    os.symlink(outside / "tsconfig.json", root / "packages/n/linked.json")
    write(outside, {"r/index.ts": source("rFn")})
    os.symlink(outside / "r", root / "packages/r/linked")
    (root / "packages/j/package.json").write_text('{"name": "@acme/j", "exports": ' + DEEP + "}")
    # Named, but no workspace glob lists it; and a dependency the repository does not hold.
    # By its path, its folder still means its package.json entry.
    write(root, {"examples/stray/package.json": {"name": "@acme/stray", "main": "lib/entry.ts"},
                 "examples/stray/lib/entry.ts": source("strayFn") + source("strayPathFn")})
    imports += ['import { strayFn } from "@acme/stray";', 'import { useState } from "react";',
                'import { strayPathFn } from "../../../examples/stray";']
    calls += ["  strayFn();", "  useState();", "  strayPathFn();"]
    write(root, {"apps/web/package.json": {"name": "web", "dependencies": {"@acme/a": "workspace:*"}},
                 "apps/web/src/main.ts": "\n".join(imports) + "\n\nexport function run() {\n"
                 + "\n".join(calls) + "\n}\n"})


class WorkspacePackages(unittest.TestCase):
    def test_each_package_shape_binds_its_source(self):
        for workspaces_in in ("package.json", "object", "pnpm"):
            with self.subTest(workspaces=workspaces_in), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp) / "repo"
                monorepo(root, workspaces_in)
                edges = edges_of(root)
                calls = {to for frm, to, cat in edges if frm == "apps::web::src::main::run" and cat == "CALLS"}
                for folder, _, _, spec, name, callee in SHAPES:
                    if callee is not None:
                        self.assertIn(callee, calls, f"{spec} {name}")
                    else:
                        self.assertFalse({c for c in calls if c.endswith(f"::{name}")}, f"{spec} {name}")
                self.assertFalse({c for c in calls if c.endswith("::strayFn") or c.endswith("::useState")})
                self.assertIn("examples::stray::lib::entry::strayPathFn", calls)

    def test_a_package_linked_from_outside_binds_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            outside = pathlib.Path(tmp) / "outside"
            write(outside, {"package.json": {"name": "@acme/evil", "exports": "./src/index.ts"},
                            "src/index.ts": source("evilFn")})
            root = pathlib.Path(tmp) / "repo"
            write(root, {"package.json": {"name": "mono", "workspaces": ["packages/*"]},
                         "packages/ok/package.json": {"name": "@acme/ok", "exports": "./dist/index.js"},
                         "packages/ok/src/index.ts": source("okFn"),
                         "apps/main.ts": 'import { okFn } from "@acme/ok";\nimport { evilFn } from "@acme/evil";\n'
                                         "export function run() {\n  okFn();\n  evilFn();\n}\n"})
            os.symlink(outside, root / "packages" / "evil")
            calls = {to for frm, to, cat in edges_of(root) if frm == "apps::main::run" and cat == "CALLS"}
            self.assertIn("packages::ok::src::index::okFn", calls)
            self.assertFalse({c for c in calls if c.endswith("::evilFn")})


# package.json "imports" of the package holding the importer: (importing file,
# specifier, name imported, callee the call must bind, or None).
IMPORTS = {
    "package.json": {"name": "mono", "workspaces": ["packages/*", "apps/*"]},
    "packages/p/package.json": {"name": "@acme/p", "imports": {
        "#utils/*": "./src/utils/*.js",
        "#config": {"types": "./dist/config.d.ts", "node": {"import": "./dist/config.mjs"}, "default": "./dist/config.js"},
        "#evil": "../a/src/secret.ts",
        "#climb/*": "./src/*.js"}},
    "packages/p/src/utils/log.ts": source("pLog"),
    "packages/p/src/config.ts": source("pConfig"),
    # A package.json without "imports" nearer the importer: its "#" specifiers mean nothing.
    "packages/p/src/legacy/package.json": {"type": "commonjs"},
    # A package.json without a name still scopes its own "imports".
    "packages/q/package.json": {"private": True, "imports": {"#q": {"import": "./lib/q.js"}}},
    "packages/q/lib/q.ts": source("qFn"),
    "packages/a/package.json": {"name": "@acme/a", "exports": "./src/index.ts"},
    "packages/a/src/secret.ts": source("iFn"),
    "apps/web/package.json": {"name": "web"},
}
IMPORT_SITES = [
    ("packages/p/src/main.ts", "#utils/log", "pLog", "packages::p::src::utils::log::pLog"),
    ("packages/p/src/main.ts", "#config", "pConfig", "packages::p::src::config::pConfig"),
    ("packages/p/src/main.ts", "#evil", "iFn", None),
    ("packages/p/src/main.ts", "#climb/../../a/src/secret", "iFn", None),
    ("packages/p/src/main.ts", "#missing", "iFn", None),
    ("packages/p/src/legacy/old.ts", "#utils/log", "pLog", None),
    ("packages/q/lib/use.ts", "#q", "qFn", "packages::q::lib::q::qFn"),
    ("apps/web/src/main.ts", "#utils/log", "pLog", None),
]


class SubpathImports(unittest.TestCase):
    def test_hash_specifiers_resolve_in_the_importers_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            files = dict(IMPORTS)
            by_file = {}
            for path, spec, name, _ in IMPORT_SITES:
                by_file.setdefault(path, []).append((spec, name))
            for path, sites in by_file.items():
                files[path] = "".join(f'import {{ {name} as use{n} }} from "{spec}";\n'
                                      for n, (spec, name) in enumerate(sites)) + \
                    "export function run() {\n" + "".join(f"  use{n}();\n" for n in range(len(sites))) + "}\n"
            write(root, files)
            edges = edges_of(root)
            for path, spec, name, callee in IMPORT_SITES:
                run = path.removesuffix(".ts").replace("/", "::") + "::run"
                calls = {to for frm, to, cat in edges if frm == run and cat == "CALLS"}
                if callee is not None:
                    self.assertIn(callee, calls, f"{path} {spec}")
                else:
                    self.assertFalse({c for c in calls if c.endswith(f"::{name}")}, f"{path} {spec}")


if __name__ == "__main__":
    unittest.main()
