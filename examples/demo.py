#!/usr/bin/env python3
"""vesk demo: imports the engine and reports what it knows.

Usage: python3 examples/demo.py [REPO]   (REPO defaults to examples/shop)

Run it through `make demo` (or `make demo REPO=path`), which builds the module
first and puts build/python on PYTHONPATH.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_REPO = os.path.join(HERE, "shop")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Show what the vesk engine offers for a repository.")
    parser.add_argument("repo", nargs="?", default=DEFAULT_REPO,
                        help="repository to analyse (default: examples/shop)")
    args = parser.parse_args(argv)

    try:
        import vesk_py
    except ImportError as err:
        print(f"cannot import vesk_py ({err}); build it with `make build` and run with "
              f"PYTHONPATH=build/python, or simply `make demo`", file=sys.stderr)
        return 1

    repo = os.path.abspath(args.repo)
    print(f"vesk {vesk_py.version()}  (build {vesk_py.build_stamp()})")
    print(f"vocabulary: {len(vesk_py.kind_names())} node kinds, "
          f"{len(vesk_py.category_names())} edge categories, "
          f"{len(vesk_py.cell_type_names())} cell types, "
          f"{len(vesk_py.entry_kinds())} entry kinds")
    print("entry kinds: " + ", ".join(name for _, name in vesk_py.entry_kinds()))
    print(f"repository: {repo}" + ("" if os.path.isdir(repo) else "  (not a directory)"))
    print("graph building arrives in a later version; this build offers the module and its vocabulary.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
