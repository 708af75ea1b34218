"""The lookup calls why, resolve, implementors, blast_radius and governing_docs:
argument handling on hand-written graphs (through the test-only probe module)
and the answers on the bundled example."""

import json
import os
import pathlib
import tempfile
import unittest

import vesk_graph_probe as probe
import vesk_py
from built_services import write_tree
from stderr_capture import captured_stderr, quiet
from test_unread_forms import IMPLEMENTORS, forms_clause
from vocabulary import CATEGORY, CELL, KIND

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = pathlib.Path(SOURCE_DIR) / "examples" / "shop"
CATEGORY_NAMES = [name for _, name in vesk_py.category_names()]

CLASS, FUNCTION, METHOD, INTERFACE, ROUTE = KIND.CLASS, KIND.FUNCTION, KIND.METHOD, KIND.INTERFACE, KIND.ROUTE
CALLS, INHERITS_FROM, IMPLEMENTS = CATEGORY.CALLS, CATEGORY.INHERITS_FROM, CATEGORY.IMPLEMENTS
DOCUMENTS, DEFINES = CATEGORY.DOCUMENTS, CATEGORY.DEFINES
POSITION = CELL.POSITION


def pos(file, start, end):
    return [POSITION, "json", json.dumps({"file": file, "start_line": start, "end_line": end},
                                         separators=(",", ":"))]


SPEC = {
    "repos": [{"repo": 1, "nodes": [
        {"id": 1, "kind": ROUTE, "name": "GET /x", "qname": "GET /x", "cells": [pos("src/r.ts", 0, 1)]},
        {"id": 2, "kind": FUNCTION, "name": "handler", "qname": "m::handler", "cells": [pos("src/h.ts", 2, 9)]},
        {"id": 3, "kind": FUNCTION, "name": "helper", "qname": "m::helper", "cells": [pos("src/h.ts", 11, 20)]},
        {"id": 4, "kind": INTERFACE, "name": "Shape", "qname": "m::Shape"},
        {"id": 5, "kind": CLASS, "name": "Circle", "qname": "m::Circle"},
    ], "edges": [[1, 2, CALLS], [2, 3, CALLS], [5, 4, IMPLEMENTS]]}],
    "parse_errors": ["a.ts: boom", "b.ts: bang", "c.ts: bust"],
}

SIGNATURES = {
    "why": "($self, from_qname, to_qname, category=None)",
    "resolve": '($self, text, kind="auto", top_k=None, scope=None)',
    "implementors": '($self, qname, direction="down", transitive=True)',
    "blast_radius": '($self, qnames, direction="both", depth=4, top_k=None, live_only=False, scope=None)',
    "governing_docs": "($self, qname, scope=None)",
}


class Surface(unittest.TestCase):
    def test_signatures_and_docs(self):
        for name, signature in SIGNATURES.items():
            with self.subTest(method=name):
                method = getattr(probe.PyGraph, name)
                self.assertEqual(method.__text_signature__, signature)
                self.assertIn("Returns", method.__doc__)
                self.assertEqual(getattr(vesk_py.PyGraph, name).__text_signature__, signature)


class Arguments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.g = probe.graph_from_json(json.dumps(SPEC))

    def test_why_errors_are_value_errors(self):
        with self.assertRaises(ValueError) as cm:
            quiet(lambda: self.g.why("m::handler", "m::helper", category="CALL"))
        self.assertEqual(str(cm.exception), "unknown edge category `CALL`; valid: " + ", ".join(CATEGORY_NAMES))
        with self.assertRaises(ValueError) as cm:
            quiet(lambda: self.g.why("nope", "m::helper"))
        self.assertTrue(str(cm.exception).startswith("no node with qname/name `nope`"), str(cm.exception))
        answer, _ = quiet(lambda: self.g.why("m::handler", "m::helper", category=" calls "))
        self.assertTrue(answer["found"])
        self.assertEqual(list(answer), ["found", "edges", "path", "from_nodes", "to_nodes", "note", "absence"])
        # Without evidence: derived, with the reason.
        edge = answer["edges"][0]
        self.assertEqual((edge["tier"], edge["note"], edge["emitter"], edge["site"]),
                         ("derived", "no evidence recorded", None, None))

    def test_absences_carry_the_parse_error_count(self):
        why, _ = quiet(lambda: self.g.why("m::helper", "m::handler"))
        self.assertFalse(why["found"])
        self.assertEqual(why["absence"]["unparsed_files"], 3)
        self.assertIn("1 edge runs the other way", why["note"])
        for call in (lambda: self.g.implementors("m::Circle"),
                     lambda: self.g.resolve("nothing here"),
                     lambda: self.g.governing_docs("m::helper")):
            answer, _ = quiet(call)
            self.assertEqual(answer["absence"]["unparsed_files"], 3)
        blast, _ = quiet(lambda: self.g.blast_radius(["nope"]))
        self.assertEqual(blast["unresolved"], ["nope"])
        self.assertEqual(blast["absence"]["unparsed_files"], 0)  # left as the engine set it

    def test_implementors_direction(self):
        down, _ = quiet(lambda: self.g.implementors("m::Shape"))
        self.assertEqual([r["qname"] for r in down["results"]], ["m::Circle"])
        up, err = quiet(lambda: self.g.implementors("m::Circle", direction="  UP "))
        self.assertEqual([r["qname"] for r in up["results"]], ["m::Shape"])
        self.assertIn("direction=Up", err)
        with self.assertRaises(ValueError) as cm:
            quiet(lambda: self.g.implementors("m::Shape", direction=" sideways "))
        self.assertEqual(str(cm.exception), "unknown direction 'sideways'; valid: down, up")
        with self.assertRaises(TypeError) as cm:
            self.g.implementors("m::Shape", transitive=1)
        self.assertTrue(str(cm.exception).startswith("argument 'transitive': "))

    def test_blast_radius_arguments(self):
        one, _ = quiet(lambda: self.g.blast_radius("m::handler"))
        listed, _ = quiet(lambda: self.g.blast_radius(["m::handler"]))
        tupled, _ = quiet(lambda: self.g.blast_radius(("m::handler",)))
        self.assertEqual(one, listed)
        self.assertEqual(one, tupled)
        for bad in (42, {"m::handler"}, ["m::handler", 3], "\ud800", b"m::handler"):
            with self.subTest(qnames=bad):
                with self.assertRaises(TypeError) as cm:
                    self.g.blast_radius(bad)
                self.assertEqual(str(cm.exception), "qnames must be a str or a list of str")
        with self.assertRaises(ValueError) as cm:
            self.g.blast_radius("m::handler", direction="Forward")
        self.assertEqual(str(cm.exception), "direction must be forward|backward|both, got `Forward`")
        # Conversions come first, then the qnames check, then the direction.
        with self.assertRaises(TypeError) as cm:
            self.g.blast_radius(42, depth="x")
        self.assertTrue(str(cm.exception).startswith("argument 'depth': "))
        with self.assertRaises(TypeError):
            self.g.blast_radius(42, direction="sideways")
        with self.assertRaises(ValueError):
            self.g.blast_radius("m::handler", top_k=-1)

    def test_resolve_arguments(self):
        with self.assertRaises(ValueError):
            self.g.resolve("x", top_k=-1)
        with self.assertRaises(TypeError) as cm:
            self.g.resolve("x", kind=None)
        self.assertTrue(str(cm.exception).startswith("argument 'kind': "))
        with self.assertRaises(ValueError) as caught:
            self.g.resolve("x", kind="trace")
        self.assertEqual(str(caught.exception), "unknown signal kind `trace` (expected stacktrace, test, diff or auto)")
        hit, _ = quiet(lambda: self.g.resolve("    at helper (/srv/app/src/h.ts:15:3)\n", top_k=None, scope=None))
        self.assertEqual([r["qname"] for r in hit["results"]], ["m::helper"])
        self.assertEqual(list(hit["results"][0]),
                         ["id", "qname", "name", "kind", "score", "live", "file", "line"])


def build_example():
    with captured_stderr():
        return vesk_py.generate_many([str(EXAMPLE / "api"), str(EXAMPLE / "web")])


@unittest.skipUnless((EXAMPLE / "web").is_dir() and (EXAMPLE / "api").is_dir(), "bundled example missing")
class Example(unittest.TestCase):
    HANDLER = "src::routes::orders::createOrderHandler"
    SAVE = "src::services::orderService::save"
    REPOSITORY = "src::repository::orderRepository::OrderRepository"

    @classmethod
    def setUpClass(cls):
        cls.g = build_example()

    def test_why_explains_a_calls_edge(self):
        answer, err = quiet(lambda: self.g.why(self.HANDLER, self.SAVE))
        self.assertTrue(answer["found"])
        calls = [e for e in answer["edges"] if e["category"] == "CALLS"]
        self.assertEqual(len(calls), 1)
        edge = calls[0]
        self.assertEqual((edge["from_qname"], edge["to_qname"]), (self.HANDLER, self.SAVE))
        self.assertTrue(edge["emitter"].startswith("graph:"), edge)
        self.assertTrue(edge["rule"])
        self.assertEqual(edge["basis"], "site")
        self.assertEqual(edge["site"]["file"], "src/routes/orders.ts")
        self.assertIsInstance(edge["site"]["line"], int)
        self.assertEqual(edge["tier"], "fact")
        self.assertFalse(edge["cross_repo"])
        self.assertIsNone(answer["absence"])
        self.assertIn("[why] edges=1 path_hops=0 found=true tiers fact=1 derived=0 heuristic=0", err)

    def test_why_rejects_an_unknown_category(self):
        with self.assertRaises(ValueError) as cm:
            quiet(lambda: self.g.why(self.HANDLER, self.SAVE, category="CALL"))
        self.assertEqual(str(cm.exception), "unknown edge category `CALL`; valid: " + ", ".join(CATEGORY_NAMES))

    def test_why_gives_a_witness_path(self):
        answer, _ = quiet(lambda: self.g.why("POST /api/orders", self.SAVE))
        self.assertFalse(answer["found"])
        self.assertGreaterEqual(len(answer["path"]), 2)
        self.assertEqual(answer["path"][-1]["to_qname"], self.SAVE)
        self.assertEqual(answer["absence"]["reason"], "no_edges")

    def test_resolve_locates_a_javascript_frame(self):
        source = (EXAMPLE / "api" / "src" / "services" / "orderService.ts").read_text().splitlines()
        line = next(i for i, text in enumerate(source, 1) if "validate(input);" in text)
        frame = f"Error: invalid\n    at save (/abs/path/src/services/orderService.ts:{line}:5)\n"
        answer, err = quiet(lambda: self.g.resolve(frame))
        self.assertEqual([r["qname"] for r in answer["results"]], [self.SAVE])
        row = answer["results"][0]
        self.assertEqual(row["file"], "src/services/orderService.ts")
        self.assertLessEqual(row["line"], line)
        self.assertGreater(row["score"], 0)
        self.assertIn("[live] annotate surface=resolve rows=1", err)

    def test_blast_radius_ranks_callers(self):
        answer, err = quiet(lambda: self.g.blast_radius([self.SAVE], direction="backward"))
        self.assertEqual([s["qname"] for s in answer["seeds"]], [self.SAVE])
        rows = answer["results"]
        self.assertIn(self.HANDLER, [r["qname"] for r in rows])
        handler = next(r for r in rows if r["qname"] == self.HANDLER)
        self.assertEqual((handler["depth"], handler["reason"], handler["seed"]), (1, "CALLS", self.SAVE))
        scores = [r["score"] for r in rows]
        self.assertEqual(scores, sorted(scores, reverse=True))
        self.assertTrue(all(r["depth"] >= 1 for r in rows))
        self.assertIn("[blast] seeds=1 unresolved=0", err)
        self.assertIn("walk=Backward", err)

    def test_implementors_of_the_repository_interface(self):
        answer, _ = quiet(lambda: self.g.implementors(self.REPOSITORY))
        names = sorted(r["name"] for r in answer["results"])
        self.assertEqual(names, ["InMemoryOrderRepository", "PostgresOrderRepository"])
        self.assertTrue(all(r["relation"] == "IMPLEMENTS" and r["depth"] == 1 for r in answer["results"]))

    def test_governing_docs_without_documents(self):
        answer, _ = quiet(lambda: self.g.governing_docs(self.SAVE))
        if answer["results"]:
            self.skipTest("the example now carries DOCUMENTS edges")
        self.assertEqual(answer["absence"]["reason"], "no_edges")
        self.assertEqual(answer["absence"]["mechanisms"], ["DOCUMENTS"])
        unknown, _ = quiet(lambda: self.g.governing_docs("no_such_symbol_anywhere"))
        self.assertEqual(unknown["absence"]["reason"], "unknown_symbol")


class OutsideSupertypes(unittest.TestCase):
    # A Spring repository interface extending a library type: its supertypes are named, not denied.
    FILES = {
        "src/main/java/com/x/UserRepository.java":
            "package com.x;\n\nimport org.springframework.data.jpa.repository.JpaRepository;\n\n"
            "public interface UserRepository extends JpaRepository<User, Long>, Auditable {\n"
            "    User findByName(String name);\n}\n",
        "src/main/java/com/x/User.java": "package com.x;\n\npublic class User {\n    String name;\n}\n",
    }

    def test_up_names_the_supertypes_outside_the_repository(self):
        # The tree stays on disk while the test asks: an empty walk down searches it for the type's name.
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        write_tree(tmp.name, self.FILES)
        g, _ = quiet(lambda: vesk_py.generate(tmp.name))
        cases = [
            ("UserRepository", "its supertypes `JpaRepository`, `Auditable` are declared outside the repository (no "
                               "node of this graph), so no IMPLEMENTS / INHERITS_FROM edge leaves it here"),
            ("findByName", "the owner's supertypes `JpaRepository`, `Auditable` are declared outside the repository "
                           "(no node of this graph)"),
            ("User", "no IMPLEMENTS / INHERITS_FROM edge leaves it, so it has no supertype"),
        ]
        for qname, said in cases:
            with self.subTest(qname=qname):
                answer, _ = quiet(lambda: g.implementors(qname, direction="up"))
                self.assertEqual(answer["results"], [])
                self.assertTrue(answer["absence"]["note"].endswith(said + forms_clause("java", IMPLEMENTORS)),
                                answer["absence"]["note"])
        down, _ = quiet(lambda: g.implementors("UserRepository"))
        self.assertTrue(down["absence"]["note"].endswith("so nothing implements or extends it" + forms_clause("java", IMPLEMENTORS)))


class AmbiguousSupertypes(unittest.TestCase):
    # Two packages each declare a BaseEntity: a supertype named only by its short name is not
    # declared outside the repository, and the answer names what it could be.
    BASE = "package com.shop.{p};\n\npublic class BaseEntity {{\n    public long id() {{ return 1; }}\n}}\n"
    FILES = {
        "src/main/java/com/shop/a/BaseEntity.java": BASE.format(p="a"),
        "src/main/java/com/shop/b/BaseEntity.java": BASE.format(p="b"),
        "src/main/java/com/shop/c/Bare.java":
            "package com.shop.c;\n\npublic class Bare extends BaseEntity {\n    public long id() { return 3; }\n}\n",
        "src/main/java/com/shop/c/Both.java":
            "package com.shop.c;\n\nimport org.lib.Thing;\n\npublic class Both extends BaseEntity implements Thing {\n}\n",
    }
    A = "`src::main::java::com::shop::a::BaseEntity`"
    B = "`src::main::java::com::shop::b::BaseEntity`"

    def test_up_names_the_candidates_of_an_unbound_supertype(self):
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, self.FILES)
            g, _ = quiet(lambda: vesk_py.generate(tmp))
        could = f"`BaseEntity` could be {self.A} or {self.B} (no import, package or full name of its file picks one)"
        cases = [
            ("src::main::java::com::shop::c::Bare", f"its supertype {could}, so no IMPLEMENTS / INHERITS_FROM edge leaves it here"),
            ("src::main::java::com::shop::c::Bare::id", f"here; the owner's supertype {could}"),
            ("src::main::java::com::shop::c::Both", "its supertype `Thing` is declared outside the repository (no node of this graph); "
                                f"and its supertype {could}, so no IMPLEMENTS / INHERITS_FROM edge leaves it here"),
        ]
        for qname, said in cases:
            with self.subTest(qname=qname):
                answer, _ = quiet(lambda: g.implementors(qname, direction="up"))
                self.assertEqual(answer["results"], [])
                self.assertTrue(answer["absence"]["note"].endswith(said + forms_clause("java", IMPLEMENTORS)),
                                answer["absence"]["note"])
                self.assertNotIn("BaseEntity` is declared outside", answer["absence"]["note"])


class ClientEndpointEvidence(unittest.TestCase):
    # Two files call one verb and path: one ENDPOINT node, and each CALLS edge
    # must point at its own caller's line, not at the other file's.
    CASES = {
        "typescript": ({
            "src/a.ts": "import axios from 'axios';\nexport function listA() {\n  return axios.get('/users');\n}\n",
            "src/b.ts": "import axios from 'axios';\n\n\nexport function listB() {\n  return axios.get('/users');\n}\n",
        }, (("src::a::listA", "src/a.ts", 3), ("src::b::listB", "src/b.ts", 5))),
        "python": ({
            "app/a.py": "import requests\n\ndef list_a():\n    return requests.get('http://svc/users')\n",
            "app/b.py": "import requests\n\n\n\ndef list_b():\n    return requests.get('http://svc/users')\n",
        }, (("app::a::list_a", "app/a.py", 4), ("app::b::list_b", "app/b.py", 6))),
    }

    def test_each_caller_of_a_shared_endpoint_is_cited_at_its_own_call(self):
        for language, (files, callers) in self.CASES.items():
            with tempfile.TemporaryDirectory() as tmp:
                write_tree(tmp, files)
                g, _ = quiet(lambda: vesk_py.generate(tmp))
            for caller, file, line in callers:
                with self.subTest(language=language, caller=caller):
                    answer, _ = quiet(lambda: g.why(caller, "endpoint:GET:/users"))
                    self.assertTrue(answer["found"], answer)
                    edge = answer["edges"][0]
                    self.assertEqual(edge["category"], "CALLS")
                    self.assertEqual(edge["basis"], "site")
                    self.assertEqual(edge["site"], {"file": file, "line": line}, edge)

if __name__ == "__main__":
    unittest.main()
