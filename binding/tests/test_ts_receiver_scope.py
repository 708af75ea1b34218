"""A TypeScript receiver's class is the one its file can see, seen through a
whole build: a class the module imports or declares types an annotated,
constructed or parameter receiver; a class a script declares (a file with no
import, export or require, whose top-level names are global) types it from
any file; a name the file neither imports nor declares types nothing, even
when it is the repository's only class of that name (`Response`, `Event`
are the platform's there, not the repository's).

One small repository built once: `Response` and `Event` are declared once,
in a module that exports them, and imported by one file only."""

import unittest

from use_table import Table
from test_ts_modules import Case

FILES = {
    "package.json": '{"name": "app", "version": "1.0.0"}\n',
    "src/util.ts": "export function helper(): number { return 0; }\n",
    "src/http.ts": (
        "export class Response { json(): number { return 1; } get ok(): boolean { return true; } }\n"
        "export class Event { preventDefault(): void {} }\n"
    ),
    "src/globals.ts": "class Shared { ping(): number { return 2; } }\n",
    "src/uses.ts": (
        "import { helper } from './util';\n"
        "class Local { go(): number { return helper(); } }\n"
        "export async function load(url: string) {\n"
        "  const res: Response = await fetch(url);\n  return res.json();\n}\n"
        "export function onClick() { return (e: Event) => e.preventDefault(); }\n"
        "export function made() { const r = new Response(); return r.json(); }\n"
        "export function param(res: Response) { return res.json(); }\n"
        "export function own(x: Local) { return x.go(); }\n"
        "export function shared(s: Shared) { return s.ping(); }\n"
        "export function sharedMade() { return new Shared().ping(); }\n"
        "export async function status(url: string) {\n"
        "  const res: Response = await fetch(url);\n  return res.ok;\n}\n"
    ),
    "src/imported.ts": (
        "import { Response, Event } from './http';\n"
        "export function ok(res: Response) { return res.json(); }\n"
        "export function made() { const r = new Response(); return r.json(); }\n"
        "export function click(e: Event) { e.preventDefault(); }\n"
        "export function okay(res: Response) { return res.ok; }\n"
    ),
}

JSON, PREVENT = "src::http::Response::json", "src::http::Event::preventDefault"

# Each row: the form, the target's qname and the caller that must call it.
BOUND = [
    ("an imported class as a parameter's type", JSON, "src::imported::ok"),
    ("an imported class constructed", JSON, "src::imported::made"),
    ("an imported class for an event", PREVENT, "src::imported::click"),
    ("an imported class's getter read", "src::http::Response::ok", "src::imported::okay"),
    ("the module's own class", "src::uses::Local::go", "src::uses::own"),
    ("a script's class as a parameter's type", "src::globals::Shared::ping", "src::uses::shared"),
    ("a script's class constructed", "src::globals::Shared::ping", "src::uses::sharedMade"),
]

# Each row: the form, the target's qname and the caller that must not call it.
REFUSED = [
    ("const res: Response = await fetch(url); res.json()", JSON, "src::uses::load"),
    ("(e: Event) => e.preventDefault()", PREVENT, "src::uses::onClick"),
    ("new Response() of a class the file does not import", JSON, "src::uses::made"),
    ("a parameter typed by a class the file does not import", JSON, "src::uses::param"),
    ("a getter read on a class the file does not import", "src::http::Response::ok", "src::uses::status"),
]


class ReceiverScope(Table, Case):
    FILES, BOUND, REFUSED = FILES, BOUND, REFUSED


if __name__ == "__main__":
    unittest.main()
