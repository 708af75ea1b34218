"""Uses that Go defines, read through whole builds of small repositories made
by the tests: a call through an interface reaches the methods that implement
it in backward walks and in tests_for, and a call on a field, parameter or
local binds by the type its declaration names, read by the file's imports and
by the block the declaration is in."""

import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet
from test_ts_modules import Case
from use_table import Table


def build(files):
    """Writes `files` (path -> text) under a fresh folder and builds it."""
    tmp = tempfile.TemporaryDirectory()
    root = pathlib.Path(tmp.name)
    for path, text in files.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
    g, _ = quiet(lambda: vesk_py.generate(str(root)))
    return tmp, g


GO_MOD = "module example.com/app\n\ngo 1.21\n"

# Repo (package domain) is met by Mem (pointer receiver), Disk (value
# receiver) and base, whose Get Cached promotes; Use calls Get through the
# interface and TestUse calls Use; TestDisk calls Disk.Get directly.
DISPATCH = {
    "go.mod": GO_MOD,
    "domain/repo.go": "package domain\n\ntype Repo interface {\n\tGet(id string) string\n}\n",
    "store/mem.go": """package store

import "example.com/app/domain"

var _ domain.Repo = (*Mem)(nil)

type Mem struct{}

func (m *Mem) Get(id string) string { return id }

type Disk struct{}

func (d Disk) Get(id string) string { return id + "!" }

type base struct{}

func (base) Get(id string) string { return "" }

type Cached struct{ base }
""",
    "store/disk_test.go": """package store

import "testing"

func TestDisk(t *testing.T) {
\td := Disk{}
\tif d.Get("y") != "y!" {
\t\tt.Fatal("bad")
\t}
}
""",
    "service/use.go": """package service

import "example.com/app/domain"

func Use(repo domain.Repo) string {
\treturn repo.Get("x")
}
""",
    "service/use_test.go": """package service

import (
\t"testing"

\t"example.com/app/store"
)

func TestUse(t *testing.T) {
\tif Use(&store.Mem{}) != "x" {
\t\tt.Fatal("bad")
\t}
}
""",
}

REPO_GET, USE, TEST_USE = "domain::repo::Repo::Get", "service::use::Use", "service::use_test::TestUse"
DISK_GET, TEST_DISK = "store::mem::Disk::Get", "store::disk_test::TestDisk"


class InterfaceDispatch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.g = build(DISPATCH)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def backward(self, qname):
        answer, _ = quiet(lambda: self.g.blast_radius([qname], direction="backward"))
        return {r["qname"]: (r["reason"], r["depth"]) for r in answer["results"]}

    def selected(self, qname):
        answer, _ = quiet(lambda: self.g.tests_for([qname], module_level=False))
        return {r["qname"]: r for r in answer["tests"]}, answer

    def test_an_implementation_reaches_the_callers_of_its_interface(self):
        # (seed, rows the backward walk must hold, rows it must not)
        cases = [
            ("store::mem::Mem::Get", {REPO_GET: ("IMPLEMENTS", 1), USE: ("CALLS", 2)}, [DISK_GET, TEST_DISK]),
            (DISK_GET, {REPO_GET: ("IMPLEMENTS", 1), USE: ("CALLS", 2), TEST_DISK: ("CALLS", 1)},
             ["store::mem::Mem::Get"]),
            ("store::mem::base::Get", {REPO_GET: ("IMPLEMENTS", 1), USE: ("CALLS", 2)}, [DISK_GET]),
        ]
        for seed, held, absent in cases:
            with self.subTest(seed=seed):
                rows = self.backward(seed)
                for qname, row in held.items():
                    self.assertEqual(rows.get(qname), row, qname)
                self.assertIn(TEST_USE, rows)
                for qname in absent:
                    # the interface's other implementations are not touched by the change
                    self.assertNotIn(qname, rows)

    def test_tests_for_an_implementation_finds_the_tests_of_the_interface_callers(self):
        cases = [
            ("store::mem::Mem::Get", [TEST_USE]),
            (DISK_GET, [TEST_DISK, TEST_USE]),
            ("store::mem::base::Get", [TEST_USE]),
        ]
        for seed, want in cases:
            with self.subTest(seed=seed):
                rows, answer = self.selected(seed)
                self.assertEqual(sorted(rows), sorted(want))
                self.assertEqual(answer["untested"], [])
                use = rows[TEST_USE]
                # derived, and the path names the dispatch: the test calls Use,
                # which calls the interface method the seed implements
                self.assertEqual((use["reason"], use["tier"], use["depth"]), ("reaches", "derived", 3))
                self.assertEqual(use["path"], [[USE, "CALLS"], [REPO_GET, "CALLS"], [seed, "IMPLEMENTS"]])
                self.assertEqual(use["file"], "service/use_test.go")

    def test_the_interface_and_forward_walks_are_as_before(self):
        # The interface method's own callers and implementations, and a forward
        # walk from a caller, which stops at the interface method.
        rows = self.backward(REPO_GET)
        self.assertEqual(rows.get(USE), ("CALLS", 1))
        self.assertEqual(rows.get(DISK_GET), ("IMPLEMENTS", 1))
        forward, _ = quiet(lambda: self.g.blast_radius([USE], direction="forward"))
        self.assertEqual([r["qname"] for r in forward["results"]], [REPO_GET])


# A type named through its package is that package's type, whatever other
# packages (or the file itself) call a type of the same short name; and a
# local a block declares (a parameter, an inner :=, a range variable) means
# that declaration only inside its block.
SCOPED = {
    "go.mod": GO_MOD,
    "domain/store.go": "package domain\n\ntype Store interface {\n\tGet(id string) string\n}\n",
    # the root package wraps the interface under the same short name
    "store.go": "package app\n\nimport \"example.com/app/domain\"\n\ntype Store interface {\n\tdomain.Store\n}\n",
    "other/store.go": "package other\n\ntype Store struct{}\n\nfunc (s Store) Get(id string) string { return id }\n",
    "handlers/h.go": """package handlers

import (
\t"example.com/app/domain"
\td "example.com/app/domain"
)

type Store struct{}

func (s Store) Get(id string) string { return id }

type H struct {
\tstore domain.Store
\tnamed d.Store
\tlocal Store
}

func (h H) Field() string { return h.store.Get("a") }

func (h H) Aliased() string { return h.named.Get("b") }

func (h H) Own() string { return h.local.Get("c") }

func Param(s domain.Store) string { return s.Get("d") }
""",
    "web/mux.go": """package web

type Router interface {
\tUse(f int)
\tGet(p string)
}

type mux struct{}

func newMux() *mux { return &mux{} }

func (m *mux) Route(p string, fn func(r Router)) {}
func (m *mux) Use(f int)                       {}
func (m *mux) Get(p string)                    {}
func (m *mux) With(f int) Router               { return nil }

type item struct{}

func (i item) Get(p string) {}

func Param() {
\tr := newMux()
\tr.Route("/x", func(r Router) {
\t\tr.Use(1)
\t})
\tr.Get("/y")
}

func Inner() {
\tr := newMux()
\tif true {
\t\tr := item{}
\t\tr.Get("/a")
\t}
\tr.Use(2)
}

func Ranges(items []item) {
\tr := newMux()
\tfor _, r := range items {
\t\tr.Get("/b")
\t}
\tr.Use(3)
}

func After() {
\t{
\t\tr := item{}
\t\tr.Get("/c")
\t}
\tr := newMux()
\tr.Use(4)
}

func Outer() {
\tr := newMux()
\t{
\t\tr := r.With(5)
\t\tr.Use(6)
\t}
\tr.Route("/d", nil)
}

func (m *mux) Each() {
\tm.Route("/e", func(m Router) {
\t\tm.Use(7)
\t})
}
""",
}

STORE_GET = "domain::store::Store::Get"
MUX, ROUTER, ITEM = "web::mux::mux::", "web::mux::Router::", "web::mux::item::"

# Each row: the form, the target and the caller that must call it.
SCOPED_BOUND = [
    ("a field of a package's type", STORE_GET, "handlers::h::H::Field"),
    ("a field of a package imported under another name", STORE_GET, "handlers::h::H::Aliased"),
    ("a field of the file's own type of the same short name", "handlers::h::Store::Get", "handlers::h::H::Own"),
    ("a parameter of a package's type", STORE_GET, "handlers::h::Param"),
    ("a closure's parameter", ROUTER + "Use", "web::mux::Param"),
    ("the name the closure's parameter shadows", MUX + "Get", "web::mux::Param"),
    ("an inner :=", ITEM + "Get", "web::mux::Inner"),
    ("the name an inner := shadows", MUX + "Use", "web::mux::Inner"),
    ("the name a range variable shadows", MUX + "Use", "web::mux::Ranges"),
    ("a block's := before the function's own", ITEM + "Get", "web::mux::After"),
    ("the function's := after a block's", MUX + "Use", "web::mux::After"),
    ("an inner := of a call on the name it shadows", ROUTER + "Use", "web::mux::Outer"),
    ("the shadowed name after the inner block", MUX + "Route", "web::mux::Outer"),
    ("a closure's parameter named as the method's receiver", ROUTER + "Use", "web::mux::mux::Each"),
]

# Each row: the form, the target and the caller that must not call it.
SCOPED_REFUSED = [
    ("a same-named type of another package", "other::store::Store::Get", "handlers::h::H::Field"),
    ("the file's own type for a package's", "handlers::h::Store::Get", "handlers::h::H::Field"),
    ("the outer type for a closure's parameter", MUX + "Use", "web::mux::Param"),
    ("the inner type for the shadowed name", ITEM + "Use", "web::mux::Inner"),
    ("the outer type for a range variable", MUX + "Get", "web::mux::Ranges"),
    ("the receiver for a parameter that shadows it", MUX + "Use", "web::mux::mux::Each"),
]


class ScopedUses(Table, Case):
    FILES, BOUND, REFUSED = SCOPED, SCOPED_BOUND, SCOPED_REFUSED

    def test_a_site_on_a_shadowing_name_names_it_as_written(self):
        answer, _ = quiet(lambda: self.repo.g.blast_radius([ITEM + "Get"], direction="backward", depth=1))
        sites = {r["qname"]: r.get("site") for r in answer["results"]}
        self.assertEqual((sites["web::mux::Ranges"]["line"], sites["web::mux::Ranges"]["receiver"]), (41, "r"))


if __name__ == "__main__":
    unittest.main()
