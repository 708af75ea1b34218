"""Texts that send a user elsewhere name what exists: every vesk_py.<name> and
PyGraph.<name> a message, hint or docstring of the sources names is a call of
the built module, none names a command line, and docs/overlay.md (the guide
overlay_propose points to) has every section the guide names and examples
that load through the overlay reader as written."""

import os
import pathlib
import re
import tempfile
import textwrap
import unittest

import vesk_py
from stderr_capture import captured_stderr

SOURCE = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
GUIDE = SOURCE / "docs" / "overlay.md"
COMPONENTS = ["core", "code-domain", "graph", "activation", "store", "snapshots", "projection-text", "engine",
              "binding/src", "parsers/code/extractors"]

CALL = re.compile(r"\bvesk_py\.([A-Za-z_]\w*)")
METHOD = re.compile(r"\b(?:PyGraph|graph)\.([A-Za-z_]\w*)\(")
# A command line of a tool that does not exist: `vesk gaps`, "run vesk ...",
# "vesk cell ls --check".
COMMAND = re.compile(r"`vesk [a-z]|\brun vesk\b|\bvesk [a-z_]+ [a-z_]+ --")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
SECTIONS = ["walk", "project", "entrypoints", "constants", "route_prefix", "wrapper", "edge", "constraint",
            "decision", "note", "component", "layer"]


def source_texts():
    """(file, text) per run of adjacent string literals of the non-test sources."""
    for component in COMPONENTS:
        for path in sorted((SOURCE / component).rglob("*")):
            if path.suffix not in (".cc", ".h") or "tests" in path.relative_to(SOURCE).parts:
                continue
            code = path.read_text(encoding="utf-8", errors="replace")
            run, end = [], None
            for m in LITERAL.finditer(code):
                if end is not None and code[end:m.start()].strip():
                    yield path, "".join(run)
                    run = []
                run.append(m.group(1))
                end = m.end()
            if run:
                yield path, "".join(run)


class HintTexts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.texts = list(source_texts())
        cls.texts.append((GUIDE, GUIDE.read_text(encoding="utf-8")))

    def test_named_calls_exist(self):
        named = set()
        for path, text in self.texts:
            for name in CALL.findall(text):
                named.add(name)
                self.assertTrue(hasattr(vesk_py, name), f"{path}: vesk_py.{name} is no call of the module")
            for name in METHOD.findall(text):
                self.assertTrue(hasattr(vesk_py.PyGraph, name), f"{path}: {name} is no method of PyGraph")
        # The scan reaches the hints that send a user to another call.
        self.assertLessEqual({"history_sync", "timeline_build", "overlay_accept", "write_cell", "remove_cell"}, named)

    def test_no_command_line_is_named(self):
        for path, text in self.texts:
            self.assertIsNone(COMMAND.search(text), f"{path}: {text[:200]}")


class OverlayGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = GUIDE.read_text(encoding="utf-8")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.repo = cls.tmp.name
        pathlib.Path(cls.repo, "app.py").write_text("def main():\n    return 1\n", encoding="utf-8")
        pathlib.Path(cls.repo, ".vesk").mkdir()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_sections_the_proposal_guide_names_exist(self):
        with captured_stderr():
            guide = vesk_py.overlay_propose([self.repo])["guide"]
        self.assertIn("(docs/overlay.md)", guide)
        named = re.findall(r'section "([^"]+)"', guide)
        self.assertEqual(len(named), 6, guide)
        headings = {line.lstrip("#").strip().replace("`", "") for line in self.text.splitlines()
                    if line.startswith("#")}
        for section in named:
            self.assertIn(section, headings)

    def test_every_example_loads_as_written(self):
        blocks = [textwrap.dedent(b) for b in re.findall(r"```toml\n(.*?)```", self.text, re.S)]
        shown = set()
        for block in blocks:
            with self.subTest(example=block[:40]):
                declared = set(re.findall(r"^\[\[?([a-z_]+)\]\]?", block, re.M))
                shown |= declared
                text = block if re.search(r"^version = 1$", block, re.M) else "version = 1\n" + block
                pathlib.Path(self.repo, ".vesk", "overlay.toml").write_text(text, encoding="utf-8")
                with captured_stderr() as err:
                    vesk_py.generate(self.repo)
                [loaded] = [line for line in err[0].splitlines() if line.startswith("[overlay] loaded ")]
                self.assertTrue(loaded.endswith(" errors=0"), loaded)
                counts = dict(pair.split("=") for pair in loaded.split("(")[1].split(")")[0].split())
                for section in declared:
                    self.assertGreater(int(counts[section]), 0, (section, loaded))
        self.assertEqual(shown, set(SECTIONS))


if __name__ == "__main__":
    unittest.main()
