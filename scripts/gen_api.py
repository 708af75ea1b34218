#!/usr/bin/env python3
"""Writes what a Python user reads about the module, from the module itself:
the call reference docs/api.md and the type stubs vesk_py.pyi (with the
py.typed marker) beside the built module. Both list the module functions in
registration order (the module's __all__), then the PyGraph attributes and
methods by name, each with the signature and documentation the module carries.

  PYTHONPATH=build/python python3 scripts/gen_api.py     rewrite docs/api.md
  python3 scripts/gen_api.py --stubs build/python        write the stubs there (the build does this)

binding/tests/test_package.py fails when either is behind the module.

The module's signatures carry names and defaults only; the stubs take the
types from the tables below. A parameter or call they do not cover stops the
script with its name, so a new call cannot ship with a guessed type.
"""

import argparse
import importlib
import inspect
import os
import pathlib
import re
import sys
import textwrap

SOURCE = pathlib.Path(__file__).resolve().parents[1]
API_DOC = SOURCE / "docs" / "api.md"
REGENERATE = "PYTHONPATH=build/python python3 scripts/gen_api.py"

# A path argument: a str or any os.PathLike giving one.
PATH = "str | os.PathLike[str]"
# A list argument refuses a bare str at run time; a str is a Sequence[str],
# so the stubs say list and a type checker refuses it too.
PATHS = "list[str | os.PathLike[str]]"
STRS = "list[str]"

# The type of a parameter by its name, for the parameters that have no default
# or whose default is None (" | None" is added for the latter); the others
# take the type of their default. OVERRIDES holds the few names that mean
# another type in one call.
PARAM_TYPES = {
    "avro": "str", "base": "str", "candidate": "str", "categories": STRS,
    "category": "str", "cell_type": "str", "channel": "str", "classes": STRS,
    "diff_text": "str", "dims": "int", "dir": PATH, "dirs": PATHS, "entry_id": "str",
    "feature": "str", "files": STRS, "from_id": "int", "from_qname": "str",
    "gmap_dir": PATH, "junit": PATHS, "kind": "str",
    "kinds": STRS, "lang": "str", "lcov": PATHS,
    "limit": "int", "logs": PATHS, "method": "str", "model": "str",
    "node_id": "int", "node_ids": "Sequence[int]", "only": STRS, "out": PATH,
    "out_dir": PATH, "path": PATH, "payload": "str | bytes", "preset": "str", "profile": "str",
    "qname": "str", "qnames": "str | list[str]", "query": "str", "remove": STRS,
    "repo_path": PATH, "repo_paths": PATHS, "rev": "str", "run": "str", "scope": "str",
    "seed_ids": "Sequence[int]", "since": "str", "sink": "str", "sink_id": "int", "source": "str",
    "source_ids": "Sequence[int]", "text": "str", "to": "str", "to_id": "int", "to_qname": "str",
    "top_k": "int", "with_repos": PATHS,
}
OVERRIDES = {
    ("PyGraph.bfs", "categories"): "Sequence[int]",
    ("PyGraph.neighbours", "categories"): "Sequence[int]",
    ("PyGraph.predecessors", "categories"): "Sequence[int]",
    ("PyGraph.reachable_by", "categories"): "Sequence[int]",
    ("PyGraph.shortest_path", "categories"): "Sequence[int]",
    ("PyGraph.effects", "qnames"): STRS,
    ("PyGraph.tests_for", "qnames"): STRS,
}

ANSWER = "dict[str, Any]"
ROWS = "list[dict[str, Any]]"
ID_NAMES = "list[tuple[int, str]]"

# What each call returns.
RETURNS = {
    "generate": "PyGraph", "generate_many": "PyGraph", "purge_parse_cache": "None",
    "parse_file_to_json": "str", "write_cell": ANSWER, "remove_cell": "bool",
    "cochange_vs_rev": ANSWER, "contract_breaks_vs_rev": ANSWER, "graph_delta": ANSWER,
    "diff_impact_vs_rev": ANSWER, "overlay_delta": ANSWER, "load_from_gmap": "PyGraph",
    "default_gmap_dir": "str", "is_stale": "bool", "merge_gmaps": "PyGraph",
    "overlay_propose": ANSWER, "overlay_try": ANSWER, "overlay_accept": ANSWER,
    "patterns_vs_rev": ANSWER, "patterns_vs_rev_experimental": ANSWER, "kind_names": ID_NAMES,
    "category_names": ID_NAMES, "cell_type_names": ID_NAMES, "entry_kinds": ID_NAMES,
    "version": "str", "build_stamp": "str", "review_vs_rev": f"{ANSWER} | str",
    "history_sync": ANSWER, "tests_ingest": ANSWER, "tests_for_rev": ANSWER,
    "timeline_as_of": ANSWER, "timeline_build": ANSWER, "timeline_history": ANSWER,
    "PyGraph.activate": "list[tuple[int, float]]",
    "PyGraph.bfs": "list[tuple[int, int, int, int]]",
    "PyGraph.blast_radius": ANSWER, "PyGraph.check": ANSWER, "PyGraph.cochange": ANSWER,
    "PyGraph.communities": ANSWER, "PyGraph.contract_fields": ROWS, "PyGraph.contracts": ROWS,
    "PyGraph.coverage": ROWS, "PyGraph.cross_edge_count": "int", "PyGraph.cross_stack_trace": ANSWER,
    "PyGraph.cycles": ROWS, "PyGraph.dense_text": "str", "PyGraph.dense_text_full": "str",
    "PyGraph.dense_text_subset": "str", "PyGraph.diff_impact": ANSWER, "PyGraph.duplicate_flows": ANSWER,
    "PyGraph.edge_count": "int", "PyGraph.edges_json": "str", "PyGraph.effects": ANSWER,
    "PyGraph.entry_flows": ROWS, "PyGraph.feature_flows": ROWS, "PyGraph.find": ANSWER,
    "PyGraph.flags": ANSWER, "PyGraph.gaps": ANSWER, "PyGraph.governing_docs": ANSWER,
    "PyGraph.hotspots": ANSWER, "PyGraph.hubs": ANSWER, "PyGraph.implementors": ANSWER,
    "PyGraph.neighbours": "list[tuple[int, int, str]]", "PyGraph.node_cell_bytes": "bytes | None",
    "PyGraph.node_cells": "list[tuple[int, str]]", "PyGraph.node_count": "int",
    "PyGraph.nodes_json": "str", "PyGraph.overlay_applied": "bool", "PyGraph.pack": ANSWER,
    "PyGraph.pack_ids": ANSWER, "PyGraph.page_flow": ANSWER, "PyGraph.parse_errors": "list[str]",
    "PyGraph.patterns": ANSWER, "PyGraph.patterns_experimental": ANSWER,
    "PyGraph.predecessors": "list[int]", "PyGraph.project_roots": ROWS, "PyGraph.prose": "str",
    "PyGraph.reachable_by": "list[int]", "PyGraph.remove_cell": "bool", "PyGraph.resolve": ANSWER,
    "PyGraph.save_to": "None", "PyGraph.save_to_default": "None", "PyGraph.serves": ANSWER,
    "PyGraph.service_map": ANSWER, "PyGraph.set_cell": ANSWER,
    "PyGraph.shortest_path": "list[tuple[int, int | None]] | None", "PyGraph.spec_status": ANSWER,
    "PyGraph.splits": ANSWER, "PyGraph.tests_for": ANSWER, "PyGraph.tests_for_diff": ANSWER,
    "PyGraph.why": ANSWER, "PyGraph.write_feature_flows": ANSWER,
}


class Call:
    """One public call: its qualified name ("find" of PyGraph is "PyGraph.find"),
    its parameters as (name, default or inspect.Parameter.empty), and its text."""

    def __init__(self, name, params, doc, attribute=False):
        self.name, self.params, self.doc, self.attribute = name, params, doc, attribute

    @property
    def short(self):
        return self.name.rpartition(".")[2]

    def signature(self):
        parts = [name if default is inspect.Parameter.empty else f"{name}={default_text(default)}"
                 for name, default in self.params]
        return f"({', '.join(parts)})"


def default_text(value):
    """A default as the module's signatures write it (text in double quotes)."""
    return f'"{value}"' if isinstance(value, str) else repr(value)


def call_of(name, obj):
    sig = inspect.signature(obj)
    params = [(p.name, p.default) for p in sig.parameters.values() if p.name != "self"]
    return Call(name, params, inspect.getdoc(obj) or "")


def public_calls(module):
    """(module functions in registration order, PyGraph attributes and methods by name, class doc)."""
    functions = [call_of(n, getattr(module, n)) for n in module.__all__ if n != "PyGraph"]
    graph = module.PyGraph
    members = []
    for n in sorted(vars(graph)):
        if n.startswith("_"):
            continue
        obj = vars(graph)[n]
        if callable(obj):
            members.append(call_of(f"PyGraph.{n}", getattr(graph, n)))
        else:
            members.append(Call(f"PyGraph.{n}", [], inspect.getdoc(obj) or "", attribute=True))
    return functions, members, inspect.getdoc(graph) or ""


def param_type(call, name, default):
    known = OVERRIDES.get((call.name, name)) or PARAM_TYPES.get(name)
    if default is inspect.Parameter.empty or default is None:
        if known is None:
            raise SystemExit(f"gen_api: no type for parameter '{name}' of {call.name}: add it to PARAM_TYPES")
        return f"{known} | None" if default is None and "None" not in known.split(" | ") else known
    if known is not None:
        return known
    return type(default).__name__


def return_type(call):
    try:
        return RETURNS[call.name]
    except KeyError:
        raise SystemExit(f"gen_api: no return type for {call.name}: add it to RETURNS") from None


def stub_def(call, indent=""):
    if call.attribute:
        return [f"{indent}@property", f"{indent}def {call.short}(self) -> {return_type(call)}: ..."]
    parts = ["self"] if indent else []
    for name, default in call.params:
        text = f"{name}: {param_type(call, name, default)}"
        if default is not inspect.Parameter.empty:
            text += f" = {default!r}"
        parts.append(text)
    head = f"{indent}def {call.short}({', '.join(parts)}) -> {return_type(call)}:"
    doc = textwrap.indent(f'"""{escaped(call.doc)}"""', indent + "    ")
    return [head, doc]


def escaped(doc):
    return doc.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')


def stubs(module):
    """The text of vesk_py.pyi."""
    functions, members, class_doc = public_calls(module)
    stale = sorted(set(RETURNS) - {c.name for c in functions + members})
    if stale:
        raise SystemExit(f"gen_api: RETURNS names calls the module does not have: {', '.join(stale)}")
    lines = [
        f'"""{escaped(inspect.getdoc(module) or "")}"""',
        "",
        "# Generated by scripts/gen_api.py from the module; do not edit.",
        "",
        "import os",
        "from collections.abc import Sequence",
        "from typing import Any, final",
        "",
        "__version__: str",
        "__all__: list[str]",
        "",
    ]
    for call in functions:
        lines += stub_def(call) + [""]
    lines += ["", "@final", "class PyGraph:", textwrap.indent(f'"""{escaped(class_doc)}"""', "    "), ""]
    for call in members:
        lines += stub_def(call, "    ") + [""]
    return "\n".join(lines).rstrip("\n") + "\n"


def api_doc(module):
    """The text of docs/api.md."""
    functions, members, class_doc = public_calls(module)
    out = [
        "# vesk_py: the call reference",
        "",
        f"Generated from the module's own documentation by `scripts/gen_api.py`; run `{REGENERATE}`",
        "after changing a call or its documentation. `help(vesk_py)` and `help(vesk_py.PyGraph)` show",
        "the same text.",
        "",
        fenced(inspect.getdoc(module) or ""),
        "",
        "Module functions: " + ", ".join(f"[`{c.name}`](#{anchor(c)})" for c in functions) + ".",
        "",
        "PyGraph: " + ", ".join(f"[`{c.short}`](#{anchor(c)})" for c in members) + ".",
        "",
        "## Module functions",
    ]
    for c in functions:
        out += ["", f"### {heading(c)}", "", fenced(c.doc)]
    out += ["", "## PyGraph", "", class_doc]
    for c in members:
        out += ["", f"### {heading(c)}", "", fenced(c.doc)]
    return "\n".join(out).rstrip("\n") + "\n"


def fenced(doc, width=100):
    """A docstring as a plain-text block, each line wrapped on its own: the
    documentation's line breaks (one argument a line) mean something, and
    Markdown would run them together."""
    lines = []
    for line in doc.splitlines():
        indent = re.match(r" *", line).group()
        # An argument line ("depth: ...") continues under its text.
        if not indent and re.match(r"\w+(, \w+)*: ", line):
            indent = "    "
        lines += textwrap.wrap(line, width, subsequent_indent=indent, break_on_hyphens=False,
                               break_long_words=False) or [""]
    return "\n".join(["```text", *lines, "```"])


def heading(call):
    return f"`{call.name}`" if call.attribute else f"`{call.name}{call.signature()}`"


def anchor(call):
    """The heading anchor a Markdown renderer gives a call's heading."""
    kept = "".join(ch for ch in heading(call).lower() if ch.isalnum() or ch in " -_")
    return kept.replace(" ", "-")


def write(path, text):
    """Writes text to path through a temporary file beside it."""
    path = pathlib.Path(path)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        tmp.unlink(missing_ok=True)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description="Write docs/api.md or the module's type stubs from the module.")
    parser.add_argument("--stubs", metavar="DIR", help="import the module from DIR and write vesk_py.pyi and py.typed there")
    args = parser.parse_args(argv)
    if args.stubs:
        sys.path.insert(0, args.stubs)
    module = importlib.import_module("vesk_py")
    if args.stubs:
        # Written even when unchanged: the build compares their times with the module's.
        write(pathlib.Path(args.stubs) / "vesk_py.pyi", stubs(module))
        write(pathlib.Path(args.stubs) / "py.typed", "")
        return 0
    text = api_doc(module)
    if not (API_DOC.exists() and API_DOC.read_text(encoding="utf-8") == text):
        write(API_DOC, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
