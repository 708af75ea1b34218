"""Accessors reached through a whole build: where the code writes the
receiver's type (a typed parameter or local, `this`/`self`, `new C()`, a
stored property's declared type), reading a property is a call of its getter
(TypeScript `get x()`, C# `get`, a Swift computed property, Python
`@property`) and assigning it (`c.x = v`, also `c.x += v`) a call of its
setter (NAME.setter); the test that assigns a property is a test of its
setter.

One small repository of four languages built once; each row is one use
whose target must have the row's caller, and each refused row one the build
must leave unbound (an untyped receiver, a plain field or auto-property, a
method read without a call, a getter only written, a setter only read)."""

import unittest

from test_ts_modules import Case
from use_table import Table

FILES = {
    "package.json": '{"name": "shop"}\n',
    "web/box.ts": """export class Box {
  private w = 0;
  label = "";
  get size(): number { return this.w; }
  set size(v: number) { this.w = v; }
  area(): number { return this.size * 2; }
  grow() { this.size += 1; }
  measure() { return 1; }
}
""",
    "web/use.ts": """import { Box } from './box';
export function readParam(b: Box) { return b.size; }
export function writeParam(b: Box) { b.size = 3; }
export function readLocal() { const b = new Box(); return b.size; }
export function writeLocal() { const b: Box = new Box(); b.size = 4; }
export function readNew() { return new Box().size; }
export function untyped(b) { b.size = 1; return b.size; }
export function plainField(b: Box) { b.label = "x"; return b.label; }
export function methodRead(b: Box) { return b.measure; }
""",
    "web/box.test.ts": """import { Box } from './box';
test('grows', () => { const b = new Box(); b.size = 2; });
""",
    "Shop/Shop.csproj": '<Project Sdk="Microsoft.NET.Sdk"></Project>\n',
    "Shop/Cart.cs": """namespace Shop;

public class Cart
{
  public int Total
  {
    get { return Sum(); }
    set { Save(value); }
  }
  public int Count => Sum();
  public string Name { get; set; }

  int Sum() { return 0; }
  void Save(int v) {}
  public int Twice() { return this.Total * 2; }
  public void Bump() { this.Total += 1; }
}

public class Shopper
{
  public int Read(Cart c) { return c.Total; }
  public void Write(Cart c) { c.Total = 5; }
  public int Local() { var c = new Cart(); return c.Count; }
  public void Named(Cart c) { c.Name = "n"; }
  public int Untyped(dynamic c) { c.Total = 1; return c.Count; }
}
""",
    "Package.swift": """// swift-tools-version:5.9
import PackageDescription
let package = Package(name: "Store", targets: [.target(name: "Store")])
""",
    "Sources/Store/Basket.swift": """class Basket {
    var items: [Int] = []
    var all: [Int] { items }
    var total: Int {
        get { items.count }
        set { reset(newValue) }
    }
    func reset(_ n: Int) {}
    func count() -> Int { return self.all.count }
    func clear() { self.total = 0 }
}

class Till {
    let basket: Basket = Basket()
    func show() -> Int { return basket.all.count }
    func ring() { self.basket.total = 1 }
    func param(b: Basket) -> Int { return b.all.count }
    func untyped() -> Int { let b = make(); return b.all.count }
    func make() -> Basket { return basket }
}
""",
    "pyproject.toml": "[project]\nname = 'bank'\n",
    "bank/__init__.py": "",
    "bank/account.py": (
        "class Account:\n"
        "    @property\n    def balance(self):\n        return 1\n"
        "    @balance.setter\n    def balance(self, value):\n        pass\n"
        "    def reset(self):\n        self.balance = 0\n"
        "def deposit(acct: Account):\n    acct.balance += 5\n"
        "def make():\n    a = Account()\n    a.balance = 3\n"
        "def untyped(a):\n    a.balance = 1\n"
        "def peek(acct: Account):\n    return acct.balance\n"
    ),
    "tests/__init__.py": "",
    "tests/test_account.py": (
        "from bank.account import Account\n"
        "def test_set():\n    a = Account()\n    a.balance = 2\n"
    ),
}

TS, CS, SW, PY = "web::box::Box::", "Shop::Cart::", "Sources::Store::Basket::", "bank::account::Account::"

# Each row: the form, the accessor and the caller that must call it.
BOUND = [
    ("TypeScript: this.x reads the getter", TS + "size", TS + "area"),
    ("TypeScript: this.x += calls the setter", TS + "size.setter", TS + "grow"),
    ("TypeScript: this.x += reads the getter too", TS + "size", TS + "grow"),
    ("TypeScript: a typed parameter's read", TS + "size", "web::use::readParam"),
    ("TypeScript: a typed parameter's write", TS + "size.setter", "web::use::writeParam"),
    ("TypeScript: a constructed local's read", TS + "size", "web::use::readLocal"),
    ("TypeScript: an annotated local's write", TS + "size.setter", "web::use::writeLocal"),
    ("TypeScript: a read on new C()", TS + "size", "web::use::readNew"),
    ("C#: this.X reads get", CS + "Total", CS + "Twice"),
    ("C#: this.X += calls set", CS + "Total.setter", CS + "Bump"),
    ("C#: a typed parameter's read", CS + "Total", "Shop::Shopper::Read"),
    ("C#: a typed parameter's write", CS + "Total.setter", "Shop::Shopper::Write"),
    ("C#: an expression-bodied property read on a var local", CS + "Count", "Shop::Shopper::Local"),
    ("Swift: self.x reads a computed property", SW + "all", SW + "count"),
    ("Swift: self.x = v calls its set block", SW + "total.setter", SW + "clear"),
    ("Swift: a stored property's declared type", SW + "all", "Sources::Store::Till::show"),
    ("Swift: a write through self.field", SW + "total.setter", "Sources::Store::Till::ring"),
    ("Swift: a typed parameter's read", SW + "all", "Sources::Store::Till::param"),
    ("Python: self.x = v calls the setter", PY + "balance.setter", PY + "reset"),
    ("Python: an annotated parameter's +=", PY + "balance.setter", "bank::account::deposit"),
    ("Python: a constructed local's write", PY + "balance.setter", "bank::account::make"),
]

# Each row: the form, the target and the caller that must not call it.
REFUSED = [
    ("TypeScript: an untyped receiver", TS + "size", "web::use::untyped"),
    ("TypeScript: an untyped receiver's write", TS + "size.setter", "web::use::untyped"),
    ("TypeScript: a method read without a call", TS + "measure", "web::use::methodRead"),
    ("TypeScript: a write calls no getter", TS + "size", "web::use::writeParam"),
    ("TypeScript: a read calls no setter", TS + "size.setter", "web::use::readParam"),
    ("C#: an untyped receiver", CS + "Total.setter", "Shop::Shopper::Untyped"),
    ("C#: an untyped receiver's read", CS + "Count", "Shop::Shopper::Untyped"),
    ("C#: a write calls no getter", CS + "Total", "Shop::Shopper::Write"),
    ("Swift: a local typed by what a call returns", SW + "all", "Sources::Store::Till::untyped"),
    ("Swift: a write calls no getter", SW + "total", SW + "clear"),
    ("Python: an untyped receiver's write", PY + "balance.setter", "bank::account::untyped"),
    ("Python: a read calls no setter", PY + "balance.setter", "bank::account::peek"),
]


class AccessorUses(Table, Case):
    """The table of uses, and the tests of a setter: those that assign it."""

    FILES, BOUND, REFUSED = FILES, BOUND, REFUSED

    def stated_tests(self, qname):
        return {q for q, _, tier in self.repo.tests(qname) if tier != "heuristic"}

    def test_a_plain_field_or_auto_property_is_no_call(self):
        # Neither a field nor an auto-property has a node to call.
        called = {b for a, b, c in self.repo.edges if c == "CALLS"}
        for qname in ("web::box::Box::label", CS + "Name", CS + "Name.setter", SW + "items"):
            with self.subTest(member=qname):
                self.assertNotIn(qname, called)

    def test_tests_for_a_setter_lists_the_test_that_assigns_it(self):
        cases = [
            # (setter, a test that assigns it)
            (PY + "balance.setter", "tests::test_account::test_set"),
            (TS + "size.setter", "web::box.test"),
        ]
        for setter, test in cases:
            with self.subTest(setter=setter):
                self.assertIn(test, self.stated_tests(setter))


if __name__ == "__main__":
    unittest.main()
