"""A JSON Schema is named by its whole `$id` (else its title, else its file):
two services' spec/schema.json files of different ids are two schemas and
share none, while one schema kept by two services (one `$id`) is shared.
Built as separate repositories and as one repository of projects, where a
schema kept twice is one node."""

import json
import unittest

from built_services import BothTrees


def schema(props, sid=None, title=None):
    doc = {"$schema": "http://json-schema.org/draft-07/schema#", "type": "object",
           "properties": {p: {"type": "string"} for p in props}}
    if sid:
        doc["$id"] = sid
    if title:
        doc["title"] = title
    return json.dumps(doc) + "\n"


# (form, (file, text) of the first service, the same of the second, shared)
FORMS = [
    ("different ids ending alike",
     ("spec/schema.json", schema(["id"], "https://orders.example.com/spec/schema.json")),
     ("spec/schema.json", schema(["name"], "https://users.example.com/spec/schema.json")), False),
    ("different ids, one stem",
     ("spec/a/order.schema.json", schema(["id"], "https://a.example.com/order.schema.json")),
     ("spec/a/order.schema.json", schema(["total"], "https://b.example.com/v2/order.schema.json")), False),
    ("different ids, one title",
     ("spec/b/item.json", schema(["id"], "urn:orders:item", "Item")),
     ("spec/b/item.json", schema(["sku"], "urn:stock:item", "Item")), False),
    ("one id, the fragment aside",
     ("spec/c/cart.json", schema(["id"], "https://shop.example.com/cart.json#")),
     ("spec/c/cart.json", schema(["id"], "https://shop.example.com/cart.json")), True),
    ("one title, no id",
     ("spec/d/thing.json", schema(["id"], None, "Thing")),
     ("spec/d/thing.json", schema(["id"], None, "Thing")), True),
]


def repo(side):
    files = {"package.json": json.dumps({"name": f"svc{side}"}) + "\n"}
    for n, form in enumerate(FORMS):
        path, text = form[1 + side]
        files[path] = text
    return files


class SchemaNames(BothTrees):
    REPOS = {"one": repo(0), "two": repo(1)}

    def test_schemas_of_different_ids_stay_two(self):
        for name, b in self.builds.items():
            messages = {}
            for n in b.of_kind("MESSAGE_TYPE"):
                messages.setdefault(n["path"].split("/", 1)[-1] if b.together else n["path"], []).append(n)
            shared = {(a["path"], c["path"]) for a, c in b.edges_of("SHARES_SCHEMA")}
            for form, (path, _), _, same in FORMS:
                with self.subTest(build=name, form=form):
                    nodes = messages.get(path, [])
                    if b.together:
                        self.assertEqual(len(nodes), 1 if same else 2, nodes)
                    else:
                        self.assertEqual(len(nodes), 2, nodes)
                        self.assertEqual((path, path) in shared, same, shared)
            if not b.together:
                with self.subTest(build=name):
                    want = sum(1 for *_, same in FORMS if same)
                    links = [l for l in b.links if l["mechanism"] == "SHARES_SCHEMA"]
                    self.assertEqual(sum(l["count"] for l in links), want, links)


if __name__ == "__main__":
    unittest.main()
