"""Architecture checks over real code: a copy of the corpus's rxjs 7.8.1 with
CONSTRAINT entries written through the cell interface (a forbid_edge rule,
two components and two layers), rebuilt and checked.

src/internal/ajax/ajax.ts line 1 reads `import { map } from '../operators/map';`
and line 158 calls it as the module loads (`const mapResponse = map(...)`);
nothing under src/internal/operators refers back to the ajax folder, so the
rule and the reflexion model each see that import and that call, and the
layers (operators above ajax) make them a divergence too.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_check_corpus.py
"""

import json
import os
import shutil
import tempfile
import unittest

from smoke_build import SOURCE_DIR, FixtureSmoke, run_suite

RXJS = SOURCE_DIR / "tests" / "corpus" / "node_modules" / "rxjs"
HOLDER = "src::internal::ajax::ajax"
ENTRIES = [
    {"id": "ajax-no-operators", "kind": "forbid_edge", "from": "src/internal/ajax", "to": "src/internal/operators",
     "decl": "ajax builds on observables, not on operators"},
    {"id": "ajax", "kind": "component", "name": "ajax", "paths": ["src/internal/ajax"]},
    {"id": "operators", "kind": "component", "name": "operators", "paths": ["src/internal/operators"]},
    {"id": "ops", "kind": "layer", "name": "ops", "rank": 0, "components": ["operators"]},
    {"id": "io", "kind": "layer", "name": "io", "rank": 1, "components": ["ajax"]},
]


def child_main():
    import vesk_py
    with tempfile.TemporaryDirectory() as tmp:
        repo = os.path.join(tmp, "rxjs")
        shutil.copytree(RXJS, repo)
        vesk_py.generate(repo)
        for entry in ENTRIES:
            vesk_py.write_cell(repo, HOLDER, "CONSTRAINT", json.dumps(dict(entry, source="api")))
        print(json.dumps(vesk_py.generate(repo).check()))
    return 0


@unittest.skipUnless((RXJS / "src" / "internal" / "ajax" / "ajax.ts").is_file(), "the npm corpus is needed")
class CheckOnRxjs(FixtureSmoke):
    SCRIPT = __file__

    def test_rule_and_divergence(self):
        out = self.outcome()
        self.assertEqual((out["rules"], out["checked"], out["unchecked"], out["errors"]), (1, 1, [], []))
        ajax = "src::internal::ajax::ajax"
        rows = [{"from_qname": ajax, "to_qname": "src::internal::operators::map", "category": "IMPORTS",
                 "file": "src/internal/ajax/ajax.ts", "line": 1, "emitter": "graph:imports"},
                {"from_qname": ajax, "to_qname": "src::internal::operators::map::map", "category": "CALLS",
                 "file": "src/internal/ajax/ajax.ts", "line": 158, "emitter": "graph:calls"}]
        forbid, divergence = out["violations"]
        self.assertEqual((forbid["rule_id"], forbid["rule_kind"], forbid["count"], forbid["tier"]),
                         ("ajax-no-operators", "forbid_edge", 2, "fact"))
        self.assertEqual((divergence["rule_id"], divergence["rule_kind"], divergence["count"]),
                         ("reflexion:ajax->operators", "divergence", 2))
        for v in (forbid, divergence):
            self.assertEqual([{k: e[k] for k in rows[0]} for e in v["evidence"]], rows)
        reflexion = out["reflexion"]
        self.assertTrue(reflexion["closed"])
        self.assertEqual([(c["from"], c["to"], c["edges"], c["status"]) for c in reflexion["matrix"]],
                         [("ajax", "operators", 2, "divergence")])
        self.assertIn("[check] tiers fact=2 derived=0 heuristic=0\n", self.proc.stderr)


if __name__ == "__main__":
    run_suite(child_main)
