"""A bare call's name is looked up from the innermost scope out, seen
through whole builds: a parameter or local of that name (a closure held in a
variable, a function value passed in, a loop or lambda variable) stops the
lookup and the call binds no function, neither the module's or package's
function of that name nor an imported one; where no local of the name is in
scope (another function, after the block that declared it, a Python name
declared global, a Rust call before its `let`) the call binds the function
as before.

One small repository per language, each built once; `g` (and the imported
`h`) are declared where every caller could otherwise reach them."""

import unittest

from use_table import Table
from test_ts_modules import Case

GO_MOD = "module example.com/app\n\ngo 1.21\n"

GO = {
    "go.mod": GO_MOD,
    "lib/lib.go": "package lib\n\nfunc H() {}\n",
    "app/g.go": "package app\n\nfunc g(v int) int { return v }\n\nfunc cleanup() {}\n",
    "app/uses.go": """package app

import "example.com/app/lib"

func Closure() int {
\tg := func(v int) int { return v + 1 }
\treturn g(1)
}

func Param(g func(int) int) int { return g(2) }

func Deferred() {
\tcleanup := func() {}
\tdefer cleanup()
}

func InLiteral() {
\tg := func(v int) int { return v }
\trun := func() { g(3) }
\trun()
}

func LiteralParam() {
\tdo := func(g func(int) int) { g(4) }
\tdo(nil)
}

func VarDecl() {
\tvar g func(int) int
\tg(5)
}

func Plain() int { return g(6) }

func PlainCleanup() { defer cleanup() }

func AfterBlock() int {
\t{
\t\tg := func(v int) int { return v }
\t\t_ = g(7)
\t}
\treturn g(8)
}

func Imported() { lib.H() }
""",
}

GO_G, GO_CLEANUP = "app::g::g", "app::g::cleanup"

GO_BOUND = [
    ("a call with no local of the name", GO_G, "app::uses::Plain"),
    ("a deferred call with no local of the name", GO_CLEANUP, "app::uses::PlainCleanup"),
    ("the name after the block whose := shadowed it", GO_G, "app::uses::AfterBlock"),
    ("a package's function called through its package", "lib::lib::H", "app::uses::Imported"),
]
GO_REFUSED = [
    ("g := func...; g(1)", GO_G, "app::uses::Closure"),
    ("a parameter holding a function", GO_G, "app::uses::Param"),
    ("cleanup := func(){}; defer cleanup()", GO_CLEANUP, "app::uses::Deferred"),
    ("a closure calling the := around it", GO_G, "app::uses::InLiteral"),
    ("a closure's own parameter", GO_G, "app::uses::LiteralParam"),
    ("var g func(int) int; g(5)", GO_G, "app::uses::VarDecl"),
]

PYTHON = {
    "pyproject.toml": "[project]\nname = 'app'\n",
    "app/__init__.py": "",
    "app/lib.py": "def h():\n    return 0\n",
    "app/mod.py": (
        "from app.lib import h\n"
        "def g(v):\n    return v\n"
        "def with_param(g):\n    return g(1)\n"
        "def with_lambda():\n    g = lambda v: v\n    return g(2)\n"
        "def with_loop(fns):\n    for g in fns:\n        g(3)\n"
        "def in_lambda(xs):\n    return [f(1) for f in xs] + list(map(lambda g: g(4), xs))\n"
        "def outer():\n    g = lambda v: v\n    def inner():\n        return g(5)\n    return inner()\n"
        "def imported_param(h):\n    return h()\n"
        "def plain():\n    return g(6)\n"
        "def with_global():\n    global g\n    return g(7)\n"
        "def lambda_elsewhere(xs):\n    list(map(lambda g: g, xs))\n    return g(8)\n"
        "def imported_plain():\n    return h()\n"
        "def nested_def():\n    def g(v):\n        return v\n    return g(9)\n"
    ),
}

PY_G, PY_H = "app::mod::g", "app::lib::h"

PY_BOUND = [
    ("a call with no local of the name", PY_G, "app::mod::plain"),
    ("a name the function declares global", PY_G, "app::mod::with_global"),
    ("a lambda's parameter only inside the lambda", PY_G, "app::mod::lambda_elsewhere"),
    ("an imported function with no local of the name", PY_H, "app::mod::imported_plain"),
    ("a function the function defines", "app::mod::nested_def::g", "app::mod::nested_def"),
]
PY_REFUSED = [
    ("def f(g): return g(1)", PY_G, "app::mod::with_param"),
    ("g = lambda v: v; g(2)", PY_G, "app::mod::with_lambda"),
    ("a loop variable", PY_G, "app::mod::with_loop"),
    ("a lambda's parameter", PY_G, "app::mod::in_lambda"),
    ("the enclosing function's local", PY_G, "app::mod::outer::inner"),
    ("a parameter named as an import", PY_H, "app::mod::imported_param"),
    ("a function the function defines, not the module's", PY_G, "app::mod::nested_def"),
]

TS = {
    "package.json": '{"name": "app", "version": "1.0.0"}\n',
    "src/lib.ts": "export function h(): void {}\n",
    "src/mod.ts": (
        "import { h } from './lib';\n"
        "export function g(v: number): number { return v; }\n"
        "export function withParam(g: (v: number) => number) { return g(1); }\n"
        "export function withConst() { const g = (v: number) => v; return g(2); }\n"
        "export function inArrow(xs: number[]) { return xs.map((g: any) => g(3)); }\n"
        "export const arrowParam = (g: (v: number) => number) => g(4);\n"
        "export function importedParam(h: () => void) { h(); }\n"
        "export function nested() { function g(v: number) { return v; } return g(5); }\n"
        "export class K { run(g: (v: number) => number) { return g(6); } }\n"
        "export function plain() { return g(7); }\n"
        "export function afterBlock() { { const g = (v: number) => v; g(8); } return g(9); }\n"
        "export function importedPlain() { h(); }\n"
    ),
    "src/plain.js": (
        "import { g } from './mod';\n"
        "export function jsParam(g) { return g(10); }\n"
        "export const jsArrow = g => g(11);\n"
        "export function jsPlain() { return g(12); }\n"
    ),
}

TS_G, TS_H = "src::mod::g", "src::lib::h"

TS_BOUND = [
    ("a call with no local of the name", TS_G, "src::mod::plain"),
    ("the name after the block whose const shadowed it", TS_G, "src::mod::afterBlock"),
    ("an imported function with no local of the name", TS_H, "src::mod::importedPlain"),
    ("an imported function called from JavaScript", TS_G, "src::plain::jsPlain"),
]
TS_REFUSED = [
    ("function f(g: (v: number) => number) { return g(1) }", TS_G, "src::mod::withParam"),
    ("const g = (v) => v; g(2)", TS_G, "src::mod::withConst"),
    ("an arrow's parameter in a function", TS_G, "src::mod::inArrow"),
    ("an arrow's own parameter", TS_G, "src::mod::arrowParam"),
    ("a parameter named as an import", TS_H, "src::mod::importedParam"),
    ("a function declared in the function", TS_G, "src::mod::nested"),
    ("a method's parameter", TS_G, "src::mod::K::run"),
    ("a JavaScript parameter named as an import", TS_G, "src::plain::jsParam"),
    ("a JavaScript arrow's parameter", TS_G, "src::plain::jsArrow"),
]

RUST = {
    "Cargo.toml": '[package]\nname = "app"\nversion = "0.1.0"\n',
    "src/lib.rs": (
        "pub fn g(v: i32) -> i32 { v }\n"
        "pub fn closure() -> i32 { let g = |v: i32| v + 1; g(1) }\n"
        "pub fn param(g: fn(i32) -> i32) -> i32 { g(2) }\n"
        "pub fn before() -> i32 { let a = g(3); let g = |v: i32| v; a + g(4) }\n"
        "pub fn in_closure() -> i32 { let f = |g: fn(i32) -> i32| g(6); f(g) }\n"
        "pub fn plain() -> i32 { g(5) }\n"
        "pub fn block() -> i32 { { let g = |v: i32| v; g(7); } g(8) }\n"
    ),
}

RS_G = "src::lib::g"

RS_BOUND = [
    ("a call with no local of the name", RS_G, "src::lib::plain"),
    ("a call before the let that shadows the name", RS_G, "src::lib::before"),
    ("the name after the block whose let shadowed it", RS_G, "src::lib::block"),
]
RS_REFUSED = [
    ("let g = |v| v; g(1)", RS_G, "src::lib::closure"),
    ("a parameter holding a function", RS_G, "src::lib::param"),
    ("a closure's parameter", RS_G, "src::lib::in_closure"),
]

CSHARP = {
    "src/App/Calc.cs": """using System;
namespace App;
public class Calc
{
    public int G(int v) { return v; }
    public int Local() { Func<int, int> G = v => v + 1; return G(1); }
    public int Param(Func<int, int> G) { return G(2); }
    public int Plain() { return G(5); }
    public int Block() { { Func<int, int> G = v => v; G(6); } return G(7); }
}
""",
}

CS_G = "App::Calc::G"

CS_BOUND = [
    ("a call with no local of the name", CS_G, "App::Calc::Plain"),
    ("the name after the block whose local shadowed it", CS_G, "App::Calc::Block"),
]
CS_REFUSED = [
    ("Func<int, int> G = ...; G(1)", CS_G, "App::Calc::Local"),
    ("a parameter holding a function", CS_G, "App::Calc::Param"),
]


SWIFT = {
    "Package.swift": (
        "// swift-tools-version:5.5\nimport PackageDescription\n"
        "let package = Package(name: \"App\", targets: [.target(name: \"App\")])\n"
    ),
    "Sources/App/G.swift": (
        "func g(_ v: Int) -> Int { return v }\n"
        "func closure() -> Int {\n    let g = { (v: Int) in v + 1 }\n    return g(1)\n}\n"
        "func param(_ g: (Int) -> Int) -> Int { return g(2) }\n"
        "func inClosure(_ xs: [Int]) -> [Int] { return xs.map { (g: Int) -> Int in g } + [{ g in g(3) }(g)] }\n"
        "func loop(_ fns: [(Int) -> Int]) { for g in fns { _ = g(4) } }\n"
        "func plain() -> Int { return g(5) }\n"
        "func afterBlock() -> Int {\n    do {\n        let g = { (v: Int) in v }\n        _ = g(6)\n    }\n"
        "    return g(7)\n}\n"
    ),
}
SW_G = "Sources::App::G::g"
SW_BOUND = [
    ("a call with no local of the name", SW_G, "Sources::App::G::plain"),
    ("the name after the block whose let shadowed it", SW_G, "Sources::App::G::afterBlock"),
]
SW_REFUSED = [
    ("let g = { ... }; g(1)", SW_G, "Sources::App::G::closure"),
    ("a parameter holding a function", SW_G, "Sources::App::G::param"),
    ("a closure's parameter", SW_G, "Sources::App::G::inClosure"),
    ("a loop variable", SW_G, "Sources::App::G::loop"),
]


class GoLocals(Table, Case):
    FILES, BOUND, REFUSED = GO, GO_BOUND, GO_REFUSED


class PythonLocals(Table, Case):
    FILES, BOUND, REFUSED = PYTHON, PY_BOUND, PY_REFUSED


class TypeScriptLocals(Table, Case):
    FILES, BOUND, REFUSED = TS, TS_BOUND, TS_REFUSED


class RustLocals(Table, Case):
    FILES, BOUND, REFUSED = RUST, RS_BOUND, RS_REFUSED


class CsharpLocals(Table, Case):
    FILES, BOUND, REFUSED = CSHARP, CS_BOUND, CS_REFUSED


class SwiftLocals(Table, Case):
    FILES, BOUND, REFUSED = SWIFT, SW_BOUND, SW_REFUSED


if __name__ == "__main__":
    unittest.main()
