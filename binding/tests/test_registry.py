"""Import of vesk_py, its registry functions and the PyGraph class."""

import inspect
import re
import subprocess
import sys
import unittest

import vesk_py

KINDS = (
    "MODULE CLASS FUNCTION METHOD ROUTE PACKAGE INTERFACE STRUCT ENDPOINT ENUM GRPC_SERVICE GRPC_CLIENT "
    "QUEUE_CONSUMER QUEUE_PRODUCER GRAPHQL_RESOLVER GRAPHQL_OPERATION WS_HANDLER WS_CLIENT EVENT_HANDLER "
    "EVENT_EMITTER CLI_COMMAND CLI_INVOCATION DATABASE CACHE BLOB_STORE SEARCH_INDEX EMAIL_SERVICE COMPONENT "
    "HOOK SERVICE DIRECTIVE PIPE GUARD COMPOSABLE ATTRIBUTE DATA_ENTITY CRON_JOB CONFIG_KEY INFRA_RESOURCE "
    "PACKAGE_DEP REGION DOC_SECTION STATE_VAR DOC_SPACE PROJECT MESSAGE_TYPE GRPC_SERVER RPC_PROCEDURE RPC_CALL"
).split()
CATEGORIES = (
    "DEFINES CONTAINS IMPORTS CALLS USES DOCUMENTS TESTS INJECTS HANDLED_BY HTTP_CALLS GRPC_CALLS QUEUE_FLOWS "
    "GRAPHQL_CALLS WS_CONNECTS EVENT_FLOWS SHARES_SCHEMA CLI_INVOKES ACCESSES_DATA HAS_ATTRIBUTE INHERITS_FROM "
    "RETURNS_TYPE SHARES_DATA_ENTITY SCHEDULES SHARES_CRON_SCHEDULE READS_CONFIG DEFINES_CONFIG SHARES_CONFIG "
    "INFRA_REFERENCES SHARES_INFRA_REF DEPENDS_ON SHARES_DEPENDENCY IMPLEMENTS SHARES_DATA_SOURCE RPC_CALLS "
    "NAVIGATES_TO CO_CHANGES"
).split()
CELL_TYPES = (
    "CODE DOC POSITION INTENT ROUTE_METHOD ENDPOINT_HIT TEST ATTN FAIL CONSTRAINT DECISION ENV CONV VECTOR "
    "ORIGIN IMPORTS MESSAGE_TYPE RPC_PACKAGE DOC_TAGS ROLE EVIDENCE SCHEMA_FIELDS COVERAGE ENTRYPOINT ACCESS_MODE"
).split()
ENTRY_KINDS = [
    (5, "ROUTE"), (11, "GRPC_SERVICE"), (47, "GRPC_SERVER"), (48, "RPC_PROCEDURE"), (13, "QUEUE_CONSUMER"),
    (15, "GRAPHQL_RESOLVER"), (17, "WS_HANDLER"), (19, "EVENT_HANDLER"), (21, "CLI_COMMAND"),
    (37, "CRON_JOB"), (28, "COMPONENT"),
]
REGISTRY = ["kind_names", "category_names", "cell_type_names", "entry_kinds", "version", "build_stamp"]
BUILD = ["generate", "generate_many", "purge_parse_cache", "parse_file_to_json"]
LAYOUT = ["load_from_gmap", "default_gmap_dir", "is_stale"]
MERGE = ["merge_gmaps"]
OVERLAY_LOOP = ["overlay_propose", "overlay_try", "overlay_accept"]
CELLS = ["write_cell", "remove_cell"]
SNAPSHOTS = ["history_sync", "tests_ingest"]
CONTRACT_BREAKS = ["contract_breaks_vs_rev"]
DELTA = ["graph_delta"]
GAPS = ["overlay_delta"]
TESTS_FOR = ["tests_for_rev"]
COCHANGE = ["cochange_vs_rev"]
DIFF_IMPACT = ["diff_impact_vs_rev"]
TIMELINE = ["timeline_as_of", "timeline_build", "timeline_history"]
PATTERNS = ["patterns_vs_rev", "patterns_vs_rev_experimental"]
REVIEW = ["review_vs_rev"]


class RegistryValues(unittest.TestCase):
    def test_version_and_stamp(self):
        self.assertEqual(vesk_py.version(), "0.5.1")
        stamp = vesk_py.build_stamp()
        self.assertRegex(stamp, r"\A0\.5\.1\+p[0-9a-f]{16}\Z")
        self.assertEqual(len(stamp), 23)

    def test_name_tables_are_the_vocabulary_in_id_order(self):
        for fn, names in ((vesk_py.kind_names, KINDS), (vesk_py.category_names, CATEGORIES),
                          (vesk_py.cell_type_names, CELL_TYPES)):
            with self.subTest(fn=fn.__name__):
                self.assertEqual(fn(), [(i + 1, n) for i, n in enumerate(names)])
        self.assertEqual(len(vesk_py.kind_names()), 49)
        self.assertEqual(vesk_py.category_names()[-1], (36, "CO_CHANGES"))
        self.assertEqual(vesk_py.cell_type_names()[-1], (25, "ACCESS_MODE"))

    def test_entry_kinds_in_profile_order(self):
        self.assertEqual(vesk_py.entry_kinds(), ENTRY_KINDS)
        kinds = dict(vesk_py.kind_names())
        for kind_id, name in vesk_py.entry_kinds():
            self.assertEqual(kinds[kind_id], name)

    def test_each_call_returns_a_fresh_list(self):
        first = vesk_py.kind_names()
        first.clear()
        self.assertEqual(len(vesk_py.kind_names()), 49)

    def test_one_line_summary(self):
        # The quick check a person runs after building.
        code = ("import vesk_py; print(vesk_py.version(), len(vesk_py.build_stamp()), vesk_py.kind_names()[0], "
                "len(vesk_py.category_names()), len(vesk_py.cell_type_names()), vesk_py.entry_kinds()[0])")
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        self.assertEqual(out.stdout, "0.5.1 23 (1, 'MODULE') 36 25 (5, 'ROUTE')\n")
        self.assertEqual(out.stderr, "")


class RegistryConventions(unittest.TestCase):
    def test_registry_functions_take_no_argument(self):
        for name in REGISTRY:
            fn = getattr(vesk_py, name)
            with self.subTest(fn=name):
                with self.assertRaises(TypeError):
                    fn(1)
                with self.assertRaises(TypeError):
                    fn(x=1)

    def test_docs_carry_the_signature(self):
        for name in REGISTRY:
            fn = getattr(vesk_py, name)
            with self.subTest(fn=name):
                self.assertEqual(str(inspect.signature(fn)), "()")
                self.assertEqual(fn.__text_signature__, "()")
                self.assertTrue(fn.__doc__)
                self.assertEqual(fn.__module__, "vesk_py")


class ModuleShape(unittest.TestCase):
    def test_all_lists_registered_functions_then_pygraph(self):
        # Records run in byte order of their names: "build" before "registry".
        self.assertEqual(vesk_py.__all__, BUILD + CELLS + COCHANGE + CONTRACT_BREAKS + DELTA + DIFF_IMPACT + GAPS
                         + LAYOUT + MERGE + OVERLAY_LOOP + PATTERNS + REGISTRY + REVIEW + SNAPSHOTS + TESTS_FOR + TIMELINE
                         + ["PyGraph"])
        for name in vesk_py.__all__:
            self.assertTrue(hasattr(vesk_py, name), name)

    def test_module_doc_says_what_the_module_is(self):
        self.assertTrue(vesk_py.__doc__.startswith("vesk: builds a graph of the code"), vesk_py.__doc__[:80])

    def test_only_the_initialiser_is_exported(self):
        if not shutil_which("nm"):
            self.skipTest("nm not available")
        out = subprocess.run(["nm", "-D", "--defined-only", vesk_py.__file__], capture_output=True, text=True,
                             check=True).stdout
        symbols = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
        self.assertEqual(symbols, ["PyInit_vesk_py"])

    def test_stable_abi_file_name(self):
        self.assertTrue(vesk_py.__file__.endswith(".abi3.so"), vesk_py.__file__)


class PyGraphClass(unittest.TestCase):
    def test_cannot_be_instantiated(self):
        with self.assertRaises(TypeError):
            vesk_py.PyGraph()
        with self.assertRaises(TypeError):
            vesk_py.PyGraph.__new__(vesk_py.PyGraph)

    def test_is_final_and_immutable(self):
        with self.assertRaises(TypeError):
            type("Sub", (vesk_py.PyGraph,), {})
        with self.assertRaises(TypeError):
            vesk_py.PyGraph.extra = 1

    def test_names(self):
        self.assertEqual(vesk_py.PyGraph.__name__, "PyGraph")
        self.assertEqual(vesk_py.PyGraph.__module__, "vesk_py")

    def test_one_type_object_per_process(self):
        # A second module object (as a sub-interpreter-free reload makes) shares the class.
        import importlib.util
        spec = importlib.util.find_spec("vesk_py")
        again = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(again)
        self.assertIsNot(again, vesk_py)
        self.assertIs(again.PyGraph, vesk_py.PyGraph)
        self.assertEqual(again.__all__, vesk_py.__all__)


def shutil_which(name):
    import shutil
    return shutil.which(name)


if __name__ == "__main__":
    unittest.main()
