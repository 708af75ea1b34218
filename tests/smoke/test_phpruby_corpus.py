"""Real-code smoke suite for PHP and Ruby: the build road over Debian 12
packages that scripts/setup.sh unpacks under tests/corpus/debian (never
installed; no PHP or Ruby runtime is needed).

Trees, one repository each: the Laravel framework (Debian splits it into
php-laravel-framework and php-illuminate-*; their usr/share/php/Illuminate
directories are copied into one temporary root), Symfony's routing component,
and the lib/ of sinatra, activerecord and actionmailbox gems. Each tree is
built with `generate` in a child process, so that a crash cannot take the
suite down. The parent checks that nothing crashed, that no file failed with a
PANIC, that the parse errors are exactly the checked-in lists
(phpruby_corpus_expected.json), and facts checked by hand against the sources.

Run directly: PYTHONPATH=build/python python3 tests/smoke/test_phpruby_corpus.py
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile

import debian_corpus
from smoke_build import TreeSmoke, run_suite

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = pathlib.Path(os.environ.get("VESK_SOURCE_DIR", str(HERE.parents[1])))
DEBIAN = SOURCE_DIR / "tests" / "corpus" / "debian"
GEMS = "usr/share/rubygems-integration/all/gems"
ILLUMINATE_PACKAGES = ["php-laravel-framework", "php-illuminate-database", "php-illuminate-routing",
                       "php-illuminate-http", "php-illuminate-notifications"]
TREES = {
    "illuminate": None,  # assembled from ILLUMINATE_PACKAGES
    "symfony-routing": DEBIAN / "php-symfony-routing" / "usr/share/php/Symfony/Component/Routing",
    "sinatra": DEBIAN / "ruby-sinatra" / GEMS / "sinatra-3.0.5" / "lib",
    "activerecord": DEBIAN / "ruby-activerecord" / GEMS / "activerecord-6.1.7.10",
    "actionmailbox": DEBIAN / "ruby-actionmailbox" / GEMS / "actionmailbox-6.1.7.10",
}
EXPECTED = json.loads((HERE / "phpruby_corpus_expected.json").read_text())

# Hand-checked facts:
# Notifications/DatabaseNotification.php: `class DatabaseNotification extends Model`;
# Routing/Router.php:147: `get` returns `$this->addRoute(['GET', 'HEAD'], $uri, $action)`;
# actionmailbox config/routes.rb: postmark's `post "/inbound_emails" => "postmark/inbound_emails#create"`
# under `scope "/rails/action_mailbox"` (seventeen routes under two scopes, the eight
# standard ones of `resources :inbound_emails` among them);
# sinatra/base.rb:1891: `get '/__sinatra__/:image.png' do`; sinatra.rb: `require 'sinatra/main'`;
# base.rb:351: `not_found` calls `error(404, body)`;
# activerecord schema_migration.rb: `class SchemaMigration < ActiveRecord::Base`.
FACTS = {
    "illuminate": {
        "entities": ["data_entity:sql:DatabaseNotification"],
        "calls": [("Router::get", "Router::addRoute")],
        "routes": [],
        "no_routes": True,
    },
    "symfony-routing": {"entities": [], "calls": [], "routes": [], "no_routes": True},
    "sinatra": {
        "entities": [],
        "calls": [("Helpers::not_found", "Helpers::error")],
        "routes": ["GET /__sinatra__/:image.png"],
        "imports": [("sinatra", "sinatra::main")],
    },
    "activerecord": {"entities": ["data_entity:sql:SchemaMigration"], "calls": [], "routes": []},
    "actionmailbox": {
        "entities": [],
        "calls": [],
        "routes": ["POST /rails/action_mailbox/postmark/inbound_emails"],
        "route_count": 17,
        "line": "[ruby-routes] composed 17 rails routes under 2 scopes in config/routes.rb",
    },
}


def child_main(tree):
    """Builds one tree in a repository of its own and prints the outcome as JSON."""
    import vesk_py

    with tempfile.TemporaryDirectory() as tmp:
        if tree == "illuminate":
            root = pathlib.Path(tmp) / "Illuminate"
            for package in ILLUMINATE_PACKAGES:
                shutil.copytree(DEBIAN / package / "usr/share/php/Illuminate", root, symlinks=True,
                                dirs_exist_ok=True)
        else:
            root = pathlib.Path(tmp) / tree
            shutil.copytree(TREES[tree], root, symlinks=True)
        g = vesk_py.generate(str(root))
        out = {
            "parse_errors": g.parse_errors,
            "nodes": json.loads(g.nodes_json()),
            "edges": json.loads(g.edges_json()),
            "kinds": {str(k): v for k, v in dict(vesk_py.kind_names()).items()},
            "categories": {str(k): v for k, v in dict(vesk_py.category_names()).items()},
        }
    sys.stdout.write(json.dumps(out))
    return 0


class PhpRubyCorpusSmoke(TreeSmoke):
    SCRIPT = __file__
    TREES = list(TREES)

    @classmethod
    def check_inputs(cls):
        debian_corpus.skip_if_withdrawn("php-laravel-framework", "php-illuminate-database", "php-illuminate-routing",
                                        "php-illuminate-http", "php-illuminate-notifications", "php-symfony-routing",
                                        "ruby-sinatra", "ruby-activerecord", "ruby-actionmailbox")
        for package in ILLUMINATE_PACKAGES + ["php-symfony-routing", "ruby-sinatra", "ruby-activerecord",
                                              "ruby-actionmailbox"]:
            if not (DEBIAN / package).is_dir():
                raise AssertionError(f"{DEBIAN / package} missing; run scripts/setup.sh")

    def test_no_crash_no_panic_and_the_checked_in_parse_errors(self):
        for tree in TREES:
            with self.subTest(tree=tree):
                out = self.outcome(tree)
                self.assertGreater(len(out["nodes"]), 0)
                self.assert_clean_build(tree, out, EXPECTED["parse_errors"][tree])

    def test_known_facts(self):
        for tree, facts in FACTS.items():
            out = self.outcome(tree)
            kind = lambda n: out["kinds"].get(str(n["kind"]))
            qname = {n["id"]: n["qname"] for n in out["nodes"]}
            strong_entities = {n["qname"] for n in out["nodes"] if kind(n) == "DATA_ENTITY" and n["confidence"] == "strong"}
            routes = [n["qname"] for n in out["nodes"] if kind(n) == "ROUTE"]
            for entity in facts["entities"]:
                with self.subTest(tree=tree, entity=entity):
                    self.assertIn(entity, strong_entities)
            for route in facts["routes"]:
                with self.subTest(tree=tree, route=route):
                    self.assertIn(route, routes)
            if facts.get("no_routes"):
                with self.subTest(tree=tree, no_routes=True):
                    self.assertEqual(routes, [])
                    self.assertEqual([n for n in out["nodes"] if kind(n) == "ENDPOINT"], [])
            if "route_count" in facts:
                self.assertEqual(len(routes), facts["route_count"])
            if "line" in facts:
                self.assertIn(facts["line"], self.runs[tree].stderr)
            by_category = {}
            for e in out["edges"]:
                by_category.setdefault(out["categories"][str(e["category"])], set()).add(
                    (qname.get(e["from"], ""), qname.get(e["to"], "")))
            for caller, callee in facts["calls"]:
                with self.subTest(tree=tree, call=(caller, callee)):
                    self.assertTrue(any(f.endswith(caller) and t.endswith(callee)
                                        for f, t in by_category.get("CALLS", ())))
            for importer, module in facts.get("imports", []):
                with self.subTest(tree=tree, imports=(importer, module)):
                    self.assertIn((importer, module), by_category.get("IMPORTS", set()))


if __name__ == "__main__":
    run_suite(child_main)
