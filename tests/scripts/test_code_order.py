"""scripts/code_order.py: reading callgrind's output and ordering what it found."""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(os.environ.get("VESK_SOURCE_DIR", pathlib.Path(__file__).parents[2])) / "scripts"))
import code_order  # noqa: E402

# A callgrind output in its compressed form: a name is given once, with its
# number, the first time it is mentioned (as a caller or as a callee), and by
# number only after that.
PROFILE = """\
version: 1
creator: callgrind
events: Ir
ob=(1) /usr/lib/libc.so.6
fn=(1) memcpy
0 5
ob=(2) /build/python/vesk_py.abi3.so
fn=(2) walk_tree
0 10
cob=(2)
cfn=(3) visit_node'2
calls=1 0
0 4
cob=(1)
cfn=(1)
calls=1 0
0 2
fn=(3)
0 4
fn=(4) _ZN4vesk5parseEv
0 1
ob=(1)
fn=(5) strlen
0 3
ob=(2)
fn=(4)
0 1
"""


class ReadProfile(unittest.TestCase):
    def test_module_functions_with_cost_named_where_first_mentioned(self):
        with tempfile.TemporaryDirectory() as d:
            path = pathlib.Path(d) / "out.cg"
            path.write_text(PROFILE)
            found = code_order.functions(path, "vesk_py.abi3.so")
        # visit_node is named on a call line and only numbered where its own
        # cost is listed; its recursion level mark is dropped; memcpy and
        # strlen belong to another object, even when listed under the
        # module's object as callees.
        self.assertEqual(found, {"walk_tree", "visit_node", "_ZN4vesk5parseEv"})


class Order(unittest.TestCase):
    def test_groups_and_exclusions(self):
        profiles = [
            ("go", {"full": {"main", "shared_all", "go_only", "grammar_lexer", "memo"},
                    "no-change": {"memo", "memo_go"}}),
            ("ruby", {"full": {"main", "shared_all", "ruby_only", "b_shared"}, "no-change": {"memo"},
                      "one-file": {"a_ruby_only", "b_shared"}}),
            ("python", {"full": {"main", "shared_all", "b_shared", "py_only"}}),
        ]
        orderable = {"main", "shared_all", "go_only", "memo", "memo_go", "ruby_only", "a_ruby_only", "b_shared",
                     "py_only"}
        got = code_order.order(profiles, orderable)
        # no-change road first (most languages first), then what several
        # languages share (most first, then by name), then each language's
        # own, grouped; a name that cannot be placed on its own is left out.
        self.assertEqual(got, ["memo", "memo_go", "main", "shared_all", "b_shared", "go_only", "py_only",
                               "a_ruby_only", "ruby_only"])
        self.assertNotIn("grammar_lexer", got)

    def test_load_road_follows_the_no_change_road(self):
        profiles = [
            ("go", {"full": {"main", "go_only", "shared"}, "no-change": {"memo"},
                    "load": {"memo", "read_go", "read_all"}}),
            ("ruby", {"full": {"main", "shared"}, "no-change": {"memo"}, "load": {"read_all", "shared"},
                      "one-file": {"ruby_only"}}),
        ]
        orderable = {"main", "go_only", "shared", "memo", "read_go", "read_all", "ruby_only"}
        # what a load shares with the no-change road stays there; the rest of
        # the load's road comes next (most languages first), even a name only
        # one language's load ran, or one the full builds ran too; then what
        # several languages share, then each language's own.
        self.assertEqual(code_order.order(profiles, orderable),
                         ["memo", "read_all", "read_go", "shared", "main", "go_only", "ruby_only"])
        # the load's own road lies past the memo road's mark
        self.assertEqual(code_order.listing(profiles, orderable | {code_order.MEMO_MARK, code_order.END_MARK}),
                         ["memo", code_order.MEMO_MARK, "read_all", "read_go", "shared", "main", "go_only",
                          "ruby_only", code_order.END_MARK])

    def test_marks_close_the_no_change_road_and_the_list(self):
        memo, end = code_order.MEMO_MARK, code_order.END_MARK
        cases = [
            # (profiles, orderable, listed)
            ([("go", {"full": {"main", "memo"}, "no-change": {"memo"}})], {"main", "memo", memo, end},
             ["memo", memo, "main", end]),
            # no rebuild profiled: the memo road's mark comes first
            ([("go", {"full": {"main"}})], {"main"}, [memo, "main", end]),
            # a mark a profile happened to list is placed once, where it belongs
            ([("go", {"full": {"main", end, memo}, "no-change": {"memo", end}})], {"main", "memo", memo, end},
             ["memo", memo, "main", end]),
        ]
        for profiles, orderable, listed in cases:
            with self.subTest(listed=listed):
                self.assertEqual(code_order.listing(profiles, orderable), listed)


if __name__ == "__main__":
    unittest.main()
