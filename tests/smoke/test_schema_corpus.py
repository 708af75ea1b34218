"""Real-code smoke suite for schema files: Avro, Protocol Buffers and JSON
Schema documents from pinned Debian packages (scripts/setup.sh downloads and
unpacks them under tests/corpus/debian; never installed nor committed):
python3-avro 1.11.1+dfsg-2, golang-google-grpc-dev 1.33.3-2 and
openapi-specification 3.1.0-1. The named files are copied, with their
relative paths, into one scratch repository built in a child process, so
that a crash shows as a failed child rather than a dead test runner.

Checked by hand against the files: interop.avsc's Interop record with its
nested Foo, Node, Kind and MD5 types and its mapField and unionField types;
route_guide.proto's Point; proto2.proto's ToBeExtended, whose extension
range adds no field; and dataType.json's four object definitions. The 2.0
and 3.0 meta-schemas name OpenAPI keys and are sniffed as contract
documents, so they give no message types.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_schema_corpus.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import debian_corpus

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
PACKAGES = ("python3-avro", "golang-google-grpc-dev", "openapi-specification")
# package -> (folder inside the package, files relative to it)
FILES = {
    "python3-avro": ("usr/lib/python3/dist-packages", ["avro/interop.avsc"]),
    "golang-google-grpc-dev": ("usr/share", [
        "doc/golang-google-grpc-dev/examples/route_guide/routeguide/route_guide.proto",
        "gocode/src/google.golang.org/grpc/reflection/grpc_testing/proto2.proto",
    ]),
    "openapi-specification": ("usr/share/openapi-specification", [
        "schemas/v1.2/dataType.json", "schemas/v2.0/schema.json", "schemas/v3.0/schema.json",
    ]),
}
CHILD_TIMEOUT = 120


def child_main():
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        for package, (folder, names) in FILES.items():
            for name in names:
                source = DEBIAN / package / folder / name
                target = pathlib.Path(tmp) / package / name
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, target)
        g = vesk_py.generate(tmp)
        kinds = {str(k): v for k, v in vesk_py.kind_names()}
        categories = {str(k): v for k, v in vesk_py.category_names()}
        nodes = json.loads(g.nodes_json())
        qname = {n["id"]: n["qname"] for n in nodes}
        types = {}
        for n in nodes:
            if kinds.get(str(n["kind"])) == "MESSAGE_TYPE":
                types[n["qname"]] = {str(k): v for k, v in g.node_cells(n["id"])}
        defines = sorted(f"{qname.get(e['from'])} -> {qname.get(e['to'])}" for e in json.loads(g.edges_json())
                         if categories.get(str(e["category"])) == "DEFINES" and
                         qname.get(e["to"], "").startswith("message:"))
        sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "types": types, "defines": defines}))
    return 0


def fields(cells):
    return {f["name"]: f for f in json.loads(cells["22"])["fields"]}  # SCHEMA_FIELDS


class SchemaCorpusSmoke(unittest.TestCase):
    result = None

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn(*PACKAGES)
        missing = [str(DEBIAN / p) for p in PACKAGES if not (DEBIAN / p).is_dir()]
        if missing:
            raise AssertionError(f"schema corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        cls.proc = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True,
                                  timeout=CHILD_TIMEOUT)

    def outcome(self):
        self.assertEqual(self.proc.returncode, 0, f"build exited with {self.proc.returncode}\n{self.proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", self.proc.stderr)
        return json.loads(self.proc.stdout)

    def test_avro_interop_record_with_its_nested_types(self):
        out = self.outcome()
        types, defines = out["types"], out["defines"]
        interop = types["message:avro:org.apache.avro.Interop"]
        for name, decl in (("Foo", "record"), ("Node", "record"), ("Kind", "enum"), ("MD5", "fixed")):
            qname = f"message:avro:org.apache.avro.{name}"
            self.assertEqual(json.loads(types[qname]["15"])["decl"], decl, name)  # ORIGIN
            self.assertIn(f"message:avro:org.apache.avro.Interop -> {qname}", defines)
        f = fields(interop)
        self.assertEqual(f["mapField"]["type"], "map<org.apache.avro.Foo>")
        self.assertEqual(f["unionField"]["type"], "boolean|double|array<bytes>")

    def test_proto_messages_with_numbers_and_labels(self):
        types = self.outcome()["types"]
        point = fields(types["message:proto:routeguide.Point"])
        self.assertEqual({n: (f["type"], f["number"]) for n, f in point.items()},
                         {"latitude": ("int32", 1), "longitude": ("int32", 2)})
        extended = json.loads(types["message:proto:grpc.testing.ToBeExtended"]["22"])
        self.assertEqual(extended["fields"], [{"name": "foo", "type": "int32", "number": 1, "label": "required"}])

    def test_json_schema_definitions_and_meta_schemas(self):
        types = self.outcome()["types"]
        schema = sorted(q for q in types if q.startswith("message:jsonschema:"))
        self.assertEqual(schema, ["message:jsonschema:dataType", "message:jsonschema:dataType.arrayType",
                                  "message:jsonschema:dataType.modelType", "message:jsonschema:dataType.primitiveType",
                                  "message:jsonschema:dataType.refType"])

    def test_no_parse_errors(self):
        self.assertEqual(self.outcome()["parse_errors"], [])


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--child":
        sys.exit(child_main())
    unittest.main()
