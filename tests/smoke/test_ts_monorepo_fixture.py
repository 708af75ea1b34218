"""Smoke suite for TypeScript and JavaScript workspace packages over the
hand-written pnpm monorepo of tests/fixtures/ts-monorepo (no npm package ships
its workspace sources): a Next.js-style web app and a CommonJS api import
@acme/core (exports with types/import/require conditions into a tsup dist/
the repository does not hold, built from src/), its "./utils" subpath, and
@acme/ui's "./*" pattern export of .tsx sources; react is outside. Built
with `generate` in a child process so that a crash shows as an exit code.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_ts_monorepo_fixture.py
"""

import json
import sys

from smoke_build import FIXTURES, FixtureSmoke, graph_summary, run_suite

REPO = FIXTURES / "ts-monorepo"


def child_main():
    import vesk_py

    g = vesk_py.generate(str(REPO))
    sys.stdout.write(json.dumps(graph_summary(g, vesk_py)))
    return 0


class TsMonorepoFixtureSmoke(FixtureSmoke):
    SCRIPT = __file__

    def test_workspace_imports_bind_the_package_sources(self):
        out = self.outcome()
        self.assertEqual(out["parse_errors"], [])
        # Every bare import of a workspace package binds the src/ file its
        # package.json entry is built from; "react" binds nothing.
        self.assertEqual(out["edges"]["IMPORTS"], [
            "apps::api::src::server -> packages::core::src::index",
            "apps::web::src::page -> packages::core::src::index",
            "apps::web::src::page -> packages::core::src::index",
            "apps::web::src::page -> packages::core::src::utils::index",
            "apps::web::src::page -> packages::ui::src::button",
            "packages::core::src::index -> packages::core::src::money",
        ])

    def test_calls_and_jsx_reach_the_declarations(self):
        out = self.outcome()
        # formatPrice through core's `export * from "./money"`; Button as JSX.
        self.assertEqual(out["edges"]["CALLS"], [
            "apps::api::src::server::priceLine -> packages::core::src::money::formatPrice",
            "apps::web::src::page -> packages::core::src::index::createClient",
            "apps::web::src::page::ProductPage -> packages::core::src::money::formatPrice",
            "apps::web::src::page::ProductPage -> packages::core::src::utils::index::slugify",
            "apps::web::src::page::ProductPage -> packages::ui::src::button::Button",
        ])


if __name__ == "__main__":
    run_suite(child_main)
