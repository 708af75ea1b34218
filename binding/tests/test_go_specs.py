"""Spec-style Go tests, read whole: a Ginkgo container registered at the top
of a _test.go file (`var _ = Describe("Store", func() {...})`) is a test
named by its container and text ("Describe Store"), and tests_for lists it, in its own file, for the functions
its specs call; a pending container, a Describe of the package's own making
and one outside a test file are no tests."""

import unittest

from built_services import OneTree
from stderr_capture import captured_stderr

SPECS = {
    "go.mod": "module example.com/app\n\ngo 1.21\n",
    "store/store.go": """package store

type Store struct{ items map[string]string }

func New() *Store { return &Store{items: map[string]string{}} }

func (s *Store) Put(k, v string) { s.items[k] = v }

func (s *Store) Get(k string) string { return s.items[k] }

func Helper() int { return 1 }

func Pending() int { return 2 }

func Own() int { return 3 }

func Plain() int { return 4 }
""",
    "store/store_suite_test.go": """package store_test

import (
\t"testing"

\t. "github.com/onsi/ginkgo/v2"
\t. "github.com/onsi/gomega"
)

func TestStore(t *testing.T) {
\tRegisterFailHandler(Fail)
\tRunSpecs(t, "Store Suite")
}
""",
    "store/store_test.go": """package store_test

import (
\t. "github.com/onsi/ginkgo/v2"
\t. "github.com/onsi/gomega"

\t"example.com/app/store"
)

var _ = Describe("Store", func() {
\tvar s *store.Store
\tBeforeEach(func() {
\t\ts = store.New()
\t})
\tContext("when empty", func() {
\t\tIt("gets nothing", func() {
\t\t\tExpect(s.Get("x")).To(Equal(""))
\t\t})
\t})
\tIt("puts", func() {
\t\ts.Put("a", "b")
\t\tExpect(s.Get("a")).To(Equal("b"))
\t})
})

var _ = PDescribe("Later", func() {
\tIt("waits", func() {
\t\tExpect(store.Pending()).To(Equal(2))
\t})
})
""",
    "store/helper_test.go": """package store_test

import (
\t"testing"

\tg "github.com/onsi/ginkgo/v2"

\t"example.com/app/store"
)

var _ = g.FWhen("helping", func() {
\tg.It("helps", func() {
\t\tif store.Helper() != 1 {
\t\t\tg.Fail("no help")
\t\t}
\t})
})

func TestHelper(t *testing.T) {
\tif store.Helper() != 1 {
\t\tt.Fatal("x")
\t}
}
""",
    "store/own_test.go": """package store_test

import "example.com/app/store"

func Describe(text string, body func()) bool { body(); return true }

var _ = Describe("own", func() { store.Own() })
""",
    "store/specs.go": """package store

import . "github.com/onsi/ginkgo/v2"

var _ = Describe("not in a test file", func() {
\tIt("runs", func() { Plain() })
})
""",
}

STORE = ("store::store_test::Describe Store", "store/store_test.go")
HELPING = ("store::helper_test::When helping", "store/helper_test.go")
TEST_HELPER = ("store::helper_test::TestHelper", "store/helper_test.go")

# seed -> the (test, file) rows tests_for(module_level=False) answers
SELECTED = {
    "store::store::Store::Get": [STORE],
    "store::store::Store::Put": [STORE],
    "store::store::New": [STORE],
    "store::store::Helper": [HELPING, TEST_HELPER],
    "store::store::Pending": [],
    "store::store::Own": [],
    "store::store::Plain": [],
}


class GinkgoSpecs(OneTree):
    FILES = SPECS

    def test_tests_for_lists_the_spec_that_calls_the_function(self):
        for seed, want in SELECTED.items():
            with self.subTest(seed=seed):
                with captured_stderr():
                    answer = self.built.graph.tests_for([seed], module_level=False)
                got = sorted((t["qname"], t["file"]) for t in answer["tests"])
                self.assertEqual(got, sorted(want))
                self.assertEqual(answer["untested"], [] if want else [seed])

    def test_a_spec_is_a_function_named_by_its_text(self):
        specs = {n["qname"]: n for n in self.built.of_kind("FUNCTION") if n["qname"] in (STORE[0], HELPING[0])}
        self.assertEqual(sorted(specs), sorted([STORE[0], HELPING[0]]))
        self.assertEqual((specs[STORE[0]]["path"], specs[STORE[0]]["start_line"]), ("store/store_test.go", 10))
        calls = {(a["qname"], b["qname"]) for a, b in self.built.edges_of("CALLS")}
        for callee in ("store::store::New", "store::store::Store::Put", "store::store::Store::Get"):
            self.assertIn((STORE[0], callee), calls)
        # the container word keeps the spec's name apart from the type it describes
        with captured_stderr():
            found = self.built.graph.find("Store", top_k=2)
        self.assertEqual(found["results"][0]["qname"], "store::store::Store")
        # the pending container, the package's own Describe and the spec outside a test file stay variables
        variables = {n["qname"] for n in self.built.of_kind("STATE_VAR")}
        self.assertEqual(variables, {"store::store_test::_", "store::own_test::_", "store::specs::_"})


if __name__ == "__main__":
    unittest.main()
