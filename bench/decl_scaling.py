#!/usr/bin/env python3
"""Build time of one file of many declarations, per language, at two sizes.

For each language, a repository holding one file of N declarations (each
with a one-line comment before it, the way documented code reads) is built
with generate() and then saved with save_to(), in a fresh process each, at
N = 10,000 and 20,000. A build linear in the file shows a ratio near 2 between
the two sizes; a quadratic step (a walk from the first sibling for every
declaration, a scan from the line's start for every node) shows about 4.
A last row per language puts the same declarations on one line (with block
comments) where the language allows it.

Usage (after `make build`):
  python3 bench/decl_scaling.py [--build build] [--sizes 10000 20000] [--only go,rust]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

# language: (file name, header, one declaration of index i, footer, the
# declaration as written on one line of them all, or None). One-line
# declarations carry block comments: a line comment would hide the rest.
LANGUAGES = {
    "go": ("a.go", "package p\n", "// v{i} counts.\nvar a{i} = {i}\n", "", "; /* v{i} */ var a{i} = {i}"),
    "typescript": ("a.ts", "", "// f{i} returns.\nexport function f{i}() {{ return {i}; }}\n", "",
                   "/** f{i} */ export function f{i}() {{ return {i}; }}"),
    "javascript": ("a.js", "", "/* f{i} */ function f{i}() {{ return {i}; }}\n", "",
                   "/* f{i} */ function f{i}() {{ return {i}; }}"),
    "python": ("a.py", "", "# f{i} returns.\ndef f{i}():\n    return {i}\n", "", None),
    "rust": ("src/lib.rs", "", "/// f{i} returns.\npub fn f{i}() -> i32 {{ {i} }}\n", "",
             "/** f{i} */ pub fn f{i}() -> i32 {{ {i} }}"),
    "kotlin": ("A.kt", "", "/** f{i} */\nfun f{i}(): Int = {i}\n", "", "/** f{i} */ fun f{i}(): Int = {i};"),
    "java": ("A.java", "class A {\n", "  /** f{i} */\n  int f{i}() {{ return {i}; }}\n", "}\n",
             "/** f{i} */ int f{i}() {{ return {i}; }}"),
    "csharp": ("A.cs", "class A {\n", "  /// f{i}\n  int F{i}() {{ return {i}; }}\n", "}\n",
               "/* f{i} */ int F{i}() {{ return {i}; }}"),
    "php": ("a.php", "<?php\n", "/** f{i} */\nfunction f{i}() {{ return {i}; }}\n", "",
            "/** f{i} */ function f{i}() {{ return {i}; }}"),
    "ruby": ("a.rb", "", "# f{i}\ndef f{i}\n  {i}\nend\n", "", None),
    "swift": ("A.swift", "", "/// f{i}\nfunc f{i}() -> Int {{ return {i} }}\n", "",
              "/** f{i} */ func f{i}() -> Int {{ return {i} }};"),
    "dart": ("a.dart", "", "/// f{i}\nint f{i}() => {i};\n", "", "/** f{i} */ int f{i}() => {i};"),
    "scala": ("A.scala", "object A {\n", "  /** f{i} */\n  def f{i}(): Int = {i}\n", "}\n", None),
    "c": ("a.c", "", "/* f{i} */\nint f{i}(void) {{ return {i}; }}\n", "", "/* f{i} */ int f{i}(void) {{ return {i}; }}"),
    "elixir": ("lib/a.ex", "defmodule A do\n", "  # f{i}\n  def f{i}, do: {i}\n", "end\n", None),
    "solidity": ("A.sol", "contract A {\n", "  /// f{i}\n  function f{i}() public pure returns (uint) {{ return {i}; }}\n",
                 "}\n", "/** f{i} */ function f{i}() public pure returns (uint) {{ return {i}; }}"),
    "terraform": ("main.tf", "", "# v{i}\nvariable \"v{i}\" {{ default = {i} }}\n", "",
                  "/* v{i} */ variable \"v{i}\" {{ default = {i} }}"),
    "clojure": ("src/a.clj", "(ns a)\n", ";; f{i}\n(defn f{i} [] {i})\n", "", "(defn f{i} [] {i})"),
}

CHILD = r"""
import json, sys, time, resource
sys.path.insert(0, sys.argv[1])
import vesk_py
repo, out = sys.argv[2], sys.argv[3]
t0 = time.perf_counter(); c0 = resource.getrusage(resource.RUSAGE_SELF)
g = vesk_py.generate(repo)
t1 = time.perf_counter()
g.save_to(out)
t2 = time.perf_counter()
print(json.dumps({"build": t1 - t0, "save": t2 - t1, "nodes": g.node_count(), "errors": len(g.parse_errors)}))
"""


def write_file(root, lang, n, one_line):
    name, head, decl, foot, flat = LANGUAGES[lang]
    if one_line:
        text = head.replace("\n", " ") + " ".join(flat.format(i=i) for i in range(n)) + " " + foot.replace("\n", " ")
    else:
        text = head + "".join(decl.format(i=i) for i in range(n)) + foot
    path = pathlib.Path(root) / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return len(text)


def measure(module_dir, lang, n, one_line):
    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp) / "repo"
        size = write_file(repo, lang, n, one_line)
        out = subprocess.run([sys.executable, "-c", CHILD, module_dir, str(repo), str(pathlib.Path(tmp) / "out")],
                             capture_output=True, text=True)
        if out.returncode != 0:
            return size, None
        return size, json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", nargs=2, type=int, default=[10000, 20000])
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    module_dir = str(pathlib.Path(args.build, "python").resolve())
    langs = [l for l in LANGUAGES if not args.only or l in args.only.split(",")]
    small, large = args.sizes
    print(f"{'language':<12}{'layout':<10}{'bytes':>10}{'build s':>10}{'save s':>9}"
          f"{'bytes':>10}{'build s':>10}{'save s':>9}{'ratio':>8}")
    for lang in langs:
        rows = [False] + ([True] if LANGUAGES[lang][4] else [])
        for one_line in rows:
            a_size, a = measure(module_dir, lang, small, one_line)
            b_size, b = measure(module_dir, lang, large, one_line)
            if not a or not b:
                print(f"{lang:<12}{'one line' if one_line else 'lines':<10}  failed")
                continue
            ratio = (b["build"] + b["save"]) / max(a["build"] + a["save"], 1e-9)
            errors = a["errors"] + b["errors"]
            print(f"{lang:<12}{'one line' if one_line else 'lines':<10}{a_size:>10}{a['build']:>10.3f}{a['save']:>9.3f}"
                  f"{b_size:>10}{b['build']:>10.3f}{b['save']:>9.3f}{ratio:>8.2f}"
                  + (f"  ({errors} parse errors)" if errors else ""), flush=True)


if __name__ == "__main__":
    main()
