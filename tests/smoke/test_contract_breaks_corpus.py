"""Contract breaks over real contract files: kin-openapi 0.110.0's
openapi3/testdata/link-example.yaml and grpc 1.33.3's route_guide.proto (the
Debian packages golang-github-getkin-kin-openapi-dev and golang-google-grpc-dev
that scripts/setup.sh unpacks under tests/corpus/debian), committed into a
fresh repository. The working tree then deletes property `uuid` of schema
`user` and the `.../pullrequests/{pid}/merge` path item, and renumbers
`Point.latitude` to 3.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_contract_breaks_corpus.py
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import debian_corpus
import vesk_py
from git_fixture import git

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
LINK_EXAMPLE = (DEBIAN / "golang-github-getkin-kin-openapi-dev" / "usr" / "share" / "gocode" / "src" / "github.com" /
                "getkin" / "kin-openapi" / "openapi3" / "testdata" / "link-example.yaml")
ROUTE_GUIDE = (DEBIAN / "golang-google-grpc-dev" / "usr" / "share" / "doc" / "golang-google-grpc-dev" / "examples" /
               "route_guide" / "routeguide" / "route_guide.proto")
MERGE = "  /2.0/repositories/{username}/{slug}/pullrequests/{pid}/merge:\n"
UUID = "        uuid:\n          type: string\n"
LATITUDE = ("  int32 latitude = 1;\n", "  int32 latitude = 3;\n")


def without_merge_path(text):
    """The document less the merge path item (up to the next top-level key)."""
    start = text.index(MERGE)
    end = text.index("\ncomponents:\n", start) + 1
    return text[:start] + text[end:]


class ContractBreaksCorpus(unittest.TestCase):
    def setUp(self):
        debian_corpus.skip_if_withdrawn("golang-github-getkin-kin-openapi-dev", "golang-google-grpc-dev")
        if not (LINK_EXAMPLE.is_file() and ROUTE_GUIDE.is_file()):
            self.skipTest("the Debian corpus is not unpacked (scripts/setup.sh)")
        self.repo = tempfile.mkdtemp(prefix="vesk_contract_breaks_corpus_")
        self.addCleanup(shutil.rmtree, self.repo, True)
        self.api = os.path.join(self.repo, "link-example.yaml")
        self.proto = os.path.join(self.repo, "route_guide.proto")
        shutil.copyfile(LINK_EXAMPLE, self.api)
        shutil.copyfile(ROUTE_GUIDE, self.proto)
        git(self.repo, "init", "-q", "-b", "main")
        git(self.repo, "add", "-A")
        git(self.repo, "commit", "-q", "-m", "contracts")

    def test_removed_operation_removed_field_and_renumbered_field(self):
        api = pathlib.Path(self.api).read_text()
        self.assertEqual(api.count(UUID), 1)
        pathlib.Path(self.api).write_text(without_merge_path(api.replace(UUID, "")))
        proto = pathlib.Path(self.proto).read_text()
        self.assertEqual(proto.count(LATITUDE[0]), 1)
        pathlib.Path(self.proto).write_text(proto.replace(*LATITUDE))

        out = vesk_py.contract_breaks_vs_rev(self.repo)
        rows = {(s["kind"], s["key"]): s for s in out["schemas"]}
        merge = rows[("operation", "POST /2.0/repositories/{username}/{slug}/pullrequests/{pid}/merge")]
        self.assertEqual((merge["change"], merge["status"], merge["tier"]), ("removed", "breaking", "fact"))
        user = rows[("operation", "GET /2.0/users/{username}")]
        self.assertEqual(user["change"], "modified")
        self.assertIn(("response:200", "response_field_removed"),
                      {(c["section"], c["rule"]) for c in user["changes"] if c["field"].endswith("uuid")})
        point = rows[("message", "routeguide.Point")]
        self.assertEqual([(c["rule"], c["producer"], c["consumer"]) for c in point["changes"]],
                         [("proto_number_changed", "1", "3")])
        self.assertEqual(out["breaking"], sum(s["status"] == "breaking" for s in out["schemas"]))


if __name__ == "__main__":
    unittest.main()
