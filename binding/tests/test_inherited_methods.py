"""A method a class inherits binds through the same number of levels of bases
in every language: self.m() in Python, this.m() in TypeScript, a method a
Go struct promotes through embedded structs. A chain of classes, each the
base of the one before, with the method on its last: up to 64 levels above
the caller it binds, past them nothing, however many classes stand beside
them. Built end to end."""

import json
import os
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

LEVELS = 64


def python(prefix, k):
    out = [f"class {prefix}{k}:\n    def m(self):\n        return 1\n"]
    out += [f"class {prefix}{i}({prefix}{i + 1}):\n    pass\n" for i in range(k - 1, 0, -1)]
    out.append(f"class {prefix}0({prefix}1):\n    def run(self):\n        return self.m()\n")
    return "\n\n".join(out) + "\n\n"


def typescript(prefix, k):
    out = [f"class {prefix}{k} {{ m() {{ return 1; }} }}"]
    out += [f"class {prefix}{i} extends {prefix}{i + 1} {{}}" for i in range(k - 1, 0, -1)]
    out.append(f"export class {prefix}0 extends {prefix}1 {{ run() {{ return this.m(); }} }}")
    return "\n".join(out) + "\n"


def go(prefix, k):
    out = [f"type {prefix}{k} struct{{}}\n\nfunc ({prefix}{k}) M() int {{ return 1 }}"]
    out += [f"type {prefix}{i} struct{{ {prefix}{i + 1} }}" for i in range(k - 1, -1, -1)]
    out.append(f"func (a {prefix}0) Run() int {{ return a.M() }}")
    return "\n\n".join(out) + "\n\n"


# (language, file, head, a chain, the caller's and the method's qname).
LANGUAGES = [
    ("python", "py/chains.py", "", python, "py::chains::{p}0::run", "py::chains::{p}{k}::m"),
    ("typescript", "ts/chains.ts", "", typescript, "ts::chains::{p}0::run", "ts::chains::{p}{k}::m"),
    ("go", "gosrc/chains.go", "package chains\n\n", go, "gosrc::chains::{p}0::Run", "gosrc::chains::{p}{k}::M"),
]
# A chain's prefix, how many levels above the caller its method is, whether it binds.
CHAINS = [("Near", 9, True), ("Mid", 17, True), ("Far", LEVELS, True), ("Past", LEVELS + 1, False)]


class InheritedMethods(unittest.TestCase):
    def test_one_bound_of_base_levels_in_every_language(self):
        with tempfile.TemporaryDirectory() as repo:
            with open(os.path.join(repo, "go.mod"), "w") as f:
                f.write("module example.com/chains\n\ngo 1.21\n")
            for _, rel, head, chain, _, _ in LANGUAGES:
                os.makedirs(os.path.join(repo, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(repo, rel), "w") as f:
                    f.write(head + "".join(chain(p, k) for p, k, _ in CHAINS))
            with open(os.path.join(repo, "py", "wide.py"), "w") as f:
                mixins = [f"Mixin{i}" for i in range(LEVELS + 6)]
                f.write("".join(f"class {m}:\n    pass\n\n\n" for m in mixins)
                        + "class Base:\n    def m(self):\n        return 1\n\n\n"
                        + f"class Wide({', '.join(mixins)}, Base):\n    def run(self):\n        return self.m()\n")
            g, _ = quiet(lambda: vesk_py.generate(repo))
            qname = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
            calls = dict(vesk_py.category_names())
            edges = {(qname.get(e["from"]), qname.get(e["to"])) for e in json.loads(g.edges_json())
                     if calls[e["category"]] == "CALLS"}
            # The bound counts levels, not the classes looked at on the way.
            self.assertIn(("py::wide::Wide::run", "py::wide::Base::m"), edges)
            for language, _, _, _, caller, method in LANGUAGES:
                for p, k, binds in CHAINS:
                    with self.subTest(language, levels=k):
                        self.assertIn(method.format(p=p, k=k), qname.values())
                        self.assertEqual((caller.format(p=p), method.format(p=p, k=k)) in edges, binds)


if __name__ == "__main__":
    unittest.main()
