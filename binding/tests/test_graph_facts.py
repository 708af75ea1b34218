"""Facts a whole build states that must hold as written in the files: the
line of a call or import in a file whose code sits in an embedded block, ...
Each class builds one small tree once and checks a table of its cases."""

import unittest

from built_services import OneTree


def sites(built, category, path):
    """{(from qname, to qname): sorted 1-based site lines} of the edges of
    `category` that leave the file `path`, as why() gives them."""
    got = {}
    for a, b in built.edges_of(category):
        if a["path"] != path:
            continue
        for edge in built.graph.why(a["qname"], b["qname"], category)["edges"]:
            if edge["site"] and edge["site"]["file"] == path:
                got.setdefault((a["qname"], b["qname"]), set()).add(edge["site"]["line"])
    return {k: sorted(v) for k, v in got.items()}


def node_lines(built, path):
    """{qname: (start_line, end_line)} of the declarations of the file `path`."""
    return {n["qname"]: (n["start_line"], n["end_line"]) for n in built.nodes.values()
            if n["path"] == path and n["kind"] in ("FUNCTION", "METHOD", "CLASS")}


# Vue single-file components whose script block opens past the file's first
# line: a template first, attributes on the tag, `<script setup>`.
VUE_FILES = {
    "src/lib.ts": "export function track(x: string) {}\nexport function save() {}\n",
    "src/Card.vue": """<template>
  <div @click="go()">
    {{ title }}
  </div>
</template>

<script lang="ts">
import { track } from './lib';

export function go() {
  track('card');
}
</script>

<style>
div { color: red; }
</style>
""",
    "src/Setup.vue": """<template>
  <button @click="press">x</button>
</template>
<script setup lang="ts">
import { save, track } from './lib';
function press() {
  save();
  track('press');
}
</script>
""",
    "src/Plain.vue": "<script>\nimport { save } from './lib';\nexport function keep() { save(); }\n</script>\n",
}


class EmbeddedBlockLines(OneTree):
    """A call's or import's site line and a declaration's lines are the file's
    own, however far down the block opens."""

    FILES = VUE_FILES

    def test_sites_are_file_lines(self):
        cases = [
            # (file, category, from, to, 1-based lines)
            ("src/Card.vue", "IMPORTS", "src::Card", "src::lib", [8]),
            ("src/Card.vue", "CALLS", "src::Card::go", "src::lib::track", [11]),
            ("src/Setup.vue", "IMPORTS", "src::Setup", "src::lib", [5]),
            ("src/Setup.vue", "CALLS", "src::Setup::press", "src::lib::save", [7]),
            ("src/Setup.vue", "CALLS", "src::Setup::press", "src::lib::track", [8]),
            ("src/Plain.vue", "CALLS", "src::Plain::keep", "src::lib::save", [3]),
        ]
        for path, category, a, b, lines in cases:
            with self.subTest(path=path, edge=(a, b)):
                self.assertEqual(sites(self.built, category, path).get((a, b)), lines)

    def test_declarations_are_at_file_lines(self):
        cases = [("src/Card.vue", "src::Card::go", (10, 12)), ("src/Setup.vue", "src::Setup::press", (6, 9)),
                 ("src/Plain.vue", "src::Plain::keep", (3, 3))]
        for path, qname, lines in cases:
            with self.subTest(qname=qname):
                self.assertEqual(node_lines(self.built, path).get(qname), lines)


if __name__ == "__main__":
    unittest.main()
