"""The module as a Python user meets it: its version and documentation, the
type stubs beside it and the call reference docs/api.md, all of which must
follow the module's own registered calls."""

import ast
import inspect
import os
import pathlib
import re
import sys
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

SOURCE = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
sys.path.insert(0, str(SOURCE / "scripts"))
import gen_api  # noqa: E402

MODULE_DIR = pathlib.Path(vesk_py.__file__).parent


class VersionAndDocumentation(unittest.TestCase):
    def test_version_attribute_is_the_release_and_stays_out_of_all(self):
        self.assertEqual(vesk_py.__version__, vesk_py.version())
        self.assertNotIn("__version__", vesk_py.__all__)

    def test_module_documentation_says_how_to_start(self):
        doc = vesk_py.__doc__
        for needed in ("generate(repo_path)", "load_from_gmap", "help(vesk_py.PyGraph)", "ValueError",
                       "file descriptor 2", "__version__"):
            self.assertIn(needed, doc)

    def test_every_public_call_documents_its_arguments_return_and_errors(self):
        functions, members, _ = gen_api.public_calls(vesk_py)
        missing = []
        for call in functions + members:
            if call.attribute:
                continue
            words = set(re.findall(r"\w+", call.doc))
            lacks = [p for p, _ in call.params if p not in words]
            lacks += [w for w in ("Returns", "Raises") if w not in words]
            if lacks:
                missing.append(f"{call.name}: {', '.join(lacks)}")
        self.assertEqual(missing, [], "each docstring names every argument and has a Returns and a Raises sentence")


class StubsAndReference(unittest.TestCase):
    def test_stubs_beside_the_module_are_current(self):
        stub = MODULE_DIR / "vesk_py.pyi"
        self.assertTrue((MODULE_DIR / "py.typed").is_file())
        self.assertEqual(stub.read_text(encoding="utf-8"), gen_api.stubs(vesk_py),
                         "the build writes the stubs (target vesk_py_stubs)")

    def test_stubs_declare_every_call_with_the_module_signature(self):
        tree = ast.parse((MODULE_DIR / "vesk_py.pyi").read_text(encoding="utf-8"))
        declared = {}
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                declared[node.name] = node
            elif isinstance(node, ast.ClassDef) and node.name == "PyGraph":
                declared.update((f"PyGraph.{f.name}", f) for f in node.body if isinstance(f, ast.FunctionDef))
        expected = {n: getattr(vesk_py, n) for n in vesk_py.__all__ if n != "PyGraph"}
        expected.update((f"PyGraph.{n}", getattr(vesk_py.PyGraph, n))
                        for n in vars(vesk_py.PyGraph) if not n.startswith("_"))
        self.assertEqual(sorted(declared), sorted(expected))
        for name, obj in expected.items():
            with self.subTest(call=name):
                node = declared[name]
                if not callable(obj):
                    self.assertEqual([d.id for d in node.decorator_list], ["property"])
                    continue
                params = [p for p in inspect.signature(obj).parameters.values() if p.name != "self"]
                args = [a for a in node.args.args if a.arg != "self"]
                self.assertEqual([a.arg for a in args], [p.name for p in params])
                self.assertTrue(all(a.annotation is not None for a in args) and node.returns is not None)
                defaults = [ast.literal_eval(d) for d in node.args.defaults]
                self.assertEqual(defaults, [p.default for p in params if p.default is not inspect.Parameter.empty])

    def test_a_list_argument_that_refuses_a_str_is_typed_so(self):
        # A str is a Sequence[str]: typed so, a bare str passes type checking and fails at run time.
        tree = ast.parse((MODULE_DIR / "vesk_py.pyi").read_text(encoding="utf-8"))
        typed = {}
        for node in ast.walk(tree):
            if isinstance(node, ast.FunctionDef):
                typed.update(((node.name, a.arg), ast.unparse(a.annotation)) for a in node.args.args if a.annotation)
        self.assertEqual(typed[("tests_for", "qnames")], "list[str]")
        self.assertEqual(typed[("effects", "qnames")], "list[str]")
        self.assertEqual(typed[("blast_radius", "qnames")], "str | list[str]")
        self.assertEqual([k for k, t in typed.items() if "Sequence[str" in t], [])
        with tempfile.TemporaryDirectory() as tmp:
            pathlib.Path(tmp, "m.py").write_text("def f():\n    return 1\n")
            g, _ = quiet(lambda: vesk_py.generate(tmp))
        for call in (lambda: g.tests_for("m::f"), lambda: g.effects("m::f"), lambda: g.find("x", kinds="FUNCTION")):
            with self.subTest(), self.assertRaises(TypeError):
                call()

    def test_call_reference_is_current(self):
        committed = (SOURCE / "docs" / "api.md").read_text(encoding="utf-8")
        self.assertTrue(committed == gen_api.api_doc(vesk_py),
                        f"docs/api.md is out of date: run `{gen_api.REGENERATE}` and commit it")


if __name__ == "__main__":
    unittest.main()
