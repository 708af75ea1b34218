"""A method reached through self is the method, not a second node: a class's
ATTRIBUTE nodes are the names its instances hold (assigned or only read),
never a method called or referred to as self.m, defined by the class or a
base. One small Python class per form, built end to end."""

import json
import os
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet

ATTRIBUTE, METHOD = 35, 4

HEAD = """class Base:
    def fetch(self):
        return 1


class Service(Base):
    def __init__(self, handler):
        self.count = 0
        self.handler = handler

    def m(self):
        return self

    def x(self):
        return 1

    @property
    def total(self):
        return 2

"""


class SelfMembers(unittest.TestCase):
    def attributes(self, body):
        with tempfile.TemporaryDirectory() as repo:
            with open(os.path.join(repo, "app.py"), "w") as f:
                f.write(HEAD + "    def run(self):\n" + "".join(f"        {line}\n" for line in body))
            g, _ = quiet(lambda: vesk_py.generate(repo))
            nodes = json.loads(g.nodes_json())
        methods = {n["qname"] for n in nodes if n["kind"] == METHOD}
        self.assertIn("app::Service::m", methods)
        return sorted(n["name"] for n in nodes if n["kind"] == ATTRIBUTE and n["qname"].startswith("app::Service::"))

    def test_only_what_instances_hold_is_an_attribute(self):
        held = ["count", "handler"]  # assigned in __init__, in every case
        cases = [
            ("a chained call", ["return self.m().x()"], held),
            ("a plain call", ["self.m()"], held),
            ("a call of a base's method", ["return self.fetch()"], held),
            ("a method referred to", ["cb = self.m", "return cb"], held),
            ("a property read", ["return self.total"], held),
            ("an attribute read and written", ["self.count += 1", "return self.count"], held),
            ("a held callable called", ["return self.handler()"], held),
            ("a name only read", ["return self.ready"], sorted(held + ["ready"])),
            ("a method name assigned over", ["self.x = None"], sorted(held + ["x"])),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.attributes(body), expected)


if __name__ == "__main__":
    unittest.main()
