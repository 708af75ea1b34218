"""Real-code smoke suite for API contract documents: the OpenAPI test documents
of Debian's golang-github-getkin-kin-openapi-dev 0.110.0-1 (scripts/setup.sh
downloads and unpacks it under tests/corpus/debian; never installed nor
committed). The YAML and JSON files of `openapi2/testdata` and
`openapi3/testdata` are copied into a fresh folder and built as one
repository each, in a child process, so that a crash names its folder. The
folders hold circular and deliberately broken documents as well.

Checked by hand against the documents: the Swagger 2.0 petstore's addPet
operation and its body parameter, link-example.yaml's user operation and its
200 response, and lxkns.yaml's server url written on the line after a bare '-'.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_contract_corpus.py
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
KIN = (SOURCE_DIR / "tests" / "corpus" / "debian" / "golang-github-getkin-kin-openapi-dev" / "usr" / "share" /
       "gocode" / "src" / "github.com" / "getkin" / "kin-openapi")
FOLDERS = {"openapi2": KIN / "openapi2" / "testdata", "openapi3": KIN / "openapi3" / "testdata"}
CHILD_TIMEOUT = 300


def child_main(folder):
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        for path in pathlib.Path(folder).rglob("*"):
            if path.is_file() and not path.is_symlink() and path.suffix in (".yaml", ".yml", ".json"):
                target = pathlib.Path(tmp) / path.relative_to(folder)
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)
        g = vesk_py.generate(tmp)
        kinds = {str(k): v for k, v in vesk_py.kind_names()}
        ops = {}
        for n in json.loads(g.nodes_json()):
            if kinds.get(str(n["kind"])) == "DOC_SECTION" and n["qname"].startswith("contract::"):
                ops[n["qname"]] = {str(k): v for k, v in g.node_cells(n["id"])}
        sys.stdout.write(json.dumps({"parse_errors": g.parse_errors, "ops": ops}))
    return 0


class ContractCorpusSmoke(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        debian_corpus.skip_if_withdrawn("golang-github-getkin-kin-openapi-dev")
        missing = [str(path) for path in FOLDERS.values() if not path.is_dir()]
        if missing:
            raise AssertionError(f"contract corpus packages missing: {', '.join(missing)}; run scripts/setup.sh")
        for name, path in FOLDERS.items():
            cls.results[name] = subprocess.run([sys.executable, __file__, "--child", str(path)],
                                               capture_output=True, text=True, timeout=CHILD_TIMEOUT)

    def outcome(self, name):
        proc = self.results[name]
        self.assertEqual(proc.returncode, 0, f"{name}: build exited with {proc.returncode}\n{proc.stderr[-2000:]}")
        self.assertNotIn("PANIC", proc.stderr)
        return json.loads(proc.stdout)

    def test_swagger_petstore_add_pet_with_its_body_fields(self):
        ops = self.outcome("openapi2")["ops"]
        pet = ops["contract::swagger::POST:/v2/pet"]
        origin = json.loads(pet["15"])  # ORIGIN
        self.assertEqual((origin["source"], origin["path"], origin["raw_path"], origin["operation_id"]),
                         ("openapi", "/v2/pet", "/pet", "addPet"))
        fields = {f["name"]: f for f in json.loads(pet["22"])["request"]}  # SCHEMA_FIELDS
        self.assertTrue(fields["name"].get("required"))
        self.assertTrue(fields["photoUrls[]"].get("required"))
        self.assertEqual(fields["id"]["type"], "integer(int64)")
        self.assertIn("tags[].id", fields)

    def test_openapi3_link_example_and_lxkns(self):
        out = self.outcome("openapi3")
        ops = out["ops"]
        user = ops["contract::link-example::GET:/2.0/users/{username}"]
        self.assertEqual(json.loads(user["3"])["start_line"], 6)  # POSITION
        names = [f["name"] for f in json.loads(user["22"])["response:200"]]
        self.assertIn("username", names)
        self.assertIn("uuid", names)
        self.assertIn("contract::lxkns::GET:/api/processes", ops)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--child":
        sys.exit(child_main(sys.argv[2]))
    unittest.main()
