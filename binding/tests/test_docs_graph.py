"""The repository's own documentation in a built graph: sections of walked
markdown files link to the classes they name in backticks, and
governing_docs lists them; spec_status answers with its four keys."""

import pathlib
import tempfile
import unittest

import vesk_py
from stderr_capture import captured_stderr


class GoverningDocs(unittest.TestCase):
    def test_design_note_governs_the_class_it_names(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "src").mkdir()
            (root / "src" / "ledger.ts").write_text("export class LedgerBook {\n  post() { return 1; }\n}\n")
            (root / "docs").mkdir()
            (root / "docs" / "design.md").write_text("# Ledger\nPostings go through `LedgerBook`.\n")
            (root / "notes.md").write_text("# Not documentation\n`LedgerBook`\n")
            with captured_stderr() as err:
                g = vesk_py.generate(tmp)
                found = g.find("LedgerBook")
                qname = found["results"][0]["qname"]
                answer = g.governing_docs(qname)
            self.assertIn("[docs] sections=1 from 1 doc(s)", err[0])
            self.assertIn("[doclink] 1 DOCUMENTS edges", err[0])
            self.assertIn("docs::docs::design::ledger", str(answer))
            self.assertNotIn("not-documentation", str(answer))


class SpecStatus(unittest.TestCase):
    def test_answer_keys_with_and_without_feature(self):
        with tempfile.TemporaryDirectory() as tmp:
            (pathlib.Path(tmp) / "a.ts").write_text("export function a() { return 1; }\n")
            with captured_stderr() as err:
                g = vesk_py.generate(tmp)
                plain = g.spec_status()
                filtered = g.spec_status(feature="orders")
            keys = ["rows", "by_feature", "governed_services", "ungoverned_routes"]
            for answer in (plain, filtered):
                self.assertIsInstance(answer, dict)
                self.assertEqual(list(answer), keys)
            self.assertEqual(plain, {"rows": [], "by_feature": {}, "governed_services": [], "ungoverned_routes": 0})
            self.assertEqual(err[0].count("[sdd] spec_status features=0 declared=0"), 2)
            self.assertEqual(vesk_py.PyGraph.spec_status.__text_signature__, "($self, feature=None)")


if __name__ == "__main__":
    unittest.main()
