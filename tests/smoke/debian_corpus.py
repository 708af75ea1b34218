"""Where the Debian corpus packages are unpacked, and skipping the checks over a
pinned version Debian no longer serves (scripts/setup.sh leaves a marker)."""
import pathlib
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEBIAN = ROOT / "tests" / "corpus" / "debian"


def skip_if_withdrawn(*names):
    gone = [n for n in names if (DEBIAN / f"{n}.unavailable").exists()]
    if gone:
        raise unittest.SkipTest(f"pinned Debian versions no longer served: {', '.join(gone)}")
