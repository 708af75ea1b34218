"""Imports by full name, read through whole builds of small repositories made
by the tests: a Java or Kotlin import names a package and a declaration in
it, a Dart `package:` URI names a file of a package of the repository by its
pubspec name, and an Elixir alias names modules by their full names; each
binds to what it names even where another package, folder or module declares
the same short name, and the calls made through it bind there too."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import vesk_py
from stderr_capture import quiet


# A build in a process of its own that reads the parses of unchanged files
# back from the parse cache the build before it wrote.
FROM_CACHE = r"""
import json, sys
import vesk_py
g = vesk_py.generate(sys.argv[1], incremental=True)
sys.stdout.write(json.dumps([g.nodes_json(), g.edges_json(), vesk_py.category_names()]))
"""


def build(files, from_cache=False):
    """Writes `files` (path -> text) under a fresh folder and builds it: the
    set of (from qname, to qname, category) of its edges. With `from_cache`,
    the edges of a second build in a fresh process after the last file
    changed, the other parses read back from the cache the first one wrote."""
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        if from_cache:
            quiet(lambda: vesk_py.generate(str(root), incremental=True))
            # One file changed, so the build runs again over the other files'
            # cached parses rather than taking the stored graph whole.
            last = root / list(files)[-1]
            last.write_text(last.read_text() + "\n")
            out = subprocess.run([sys.executable, "-c", FROM_CACHE, str(root)], capture_output=True, text=True,
                                 check=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
            nodes, edges, cats = json.loads(out.stdout)
            categories = dict(cats)
            names = {n["id"]: n["qname"] for n in json.loads(nodes)}
            return {(names.get(e["from"]), names.get(e["to"]), categories[e["category"]])
                    for e in json.loads(edges)}
        g, _ = quiet(lambda: vesk_py.generate(str(root)))
        categories = dict(vesk_py.category_names())
        names = {n["id"]: n["qname"] for n in json.loads(g.nodes_json())}
        return {(names.get(e["from"]), names.get(e["to"]), categories[e["category"]])
                for e in json.loads(g.edges_json())}


class Case(unittest.TestCase):
    def check(self, edges, want, unwanted):
        for edge in want:
            self.assertIn(edge, edges)
        for edge in unwanted:
            self.assertNotIn(edge, edges)

    def not_to(self, edges, prefix):
        """The edges of the three categories a name binds by that reach a node
        under `prefix` from outside it."""
        return sorted(e for e in edges if e[1] and e[1].startswith(prefix) and not (e[0] or "").startswith(prefix)
                      and e[2] in ("IMPORTS", "CALLS", "INHERITS_FROM"))


# Two modules of one system declare a class Currency (and a function
# formatPrice) each, in packages of their own under Gradle source roots.
JVM = {
    "billing/src/main/java/com/x/b/domain/Currency.java": """package com.x.b.domain;

public class Currency {
    public static Currency of(String code) { return new Currency(); }
}
""",
    "shop/src/main/java/com/x/s/domain/Currency.java": """package com.x.s.domain;

public class Currency {
    public static Currency of(String code) { return new Currency(); }
}
""",
    "shop/src/main/java/com/x/s/app/Pay.java": """package com.x.s.app;

import com.x.b.domain.Currency;

public class Pay extends Currency {
    public void run() {
        Currency.of("EUR");
    }
}
""",
    "billing/src/main/kotlin/com/x/b/fmt/Format.kt": """package com.x.b.fmt

fun formatPrice(p: Int): String = "$p"

object Rates {
    fun rate(code: String): Int = 1
}
""",
    "shop/src/main/kotlin/com/x/s/fmt/Format.kt": """package com.x.s.fmt

fun formatPrice(p: Int): String = "other"

object Rates {
    fun rate(code: String): Int = 2
}
""",
    "shop/src/main/kotlin/com/x/s/app/Checkout.kt": """package com.x.s.app

import com.x.b.domain.Currency as Money
import com.x.b.fmt.formatPrice
import com.x.b.fmt.Rates

class Checkout : Money() {
    fun total(): String {
        Money.of("EUR")
        Rates.rate("EUR")
        return formatPrice(3)
    }
}
""",
}

B = "billing::src::main::java::com::x::b::domain::Currency"
S = "shop::src::main::java::com::x::s::domain::Currency"
PAY = "shop::src::main::java::com::x::s::app::Pay"
BF = "billing::src::main::kotlin::com::x::b::fmt"
CHECKOUT = "shop::src::main::kotlin::com::x::s::app::Checkout"


class JvmImports(Case):
    def test_an_import_binds_the_declaration_of_the_package_it_names(self):
        edges = build(JVM)
        # (importing file or caller, what it binds)
        self.check(edges, [
            (PAY, B, "IMPORTS"),
            (PAY, B, "INHERITS_FROM"),
            (f"{PAY}::run", f"{B}::of", "CALLS"),
            (CHECKOUT, B, "IMPORTS"),
            (CHECKOUT, f"{BF}::Format", "IMPORTS"),
            (CHECKOUT, B, "INHERITS_FROM"),
            (f"{CHECKOUT}::total", f"{B}::of", "CALLS"),
            (f"{CHECKOUT}::total", f"{BF}::Format::formatPrice", "CALLS"),
            (f"{CHECKOUT}::total", f"{BF}::Rates::rate", "CALLS"),
            # each Currency.of's `new Currency()` makes its own module's Currency
            (f"{B}::of", B, "CALLS"),
            (f"{S}::of", S, "CALLS"),
        ], [(f"{S}::of", B, "CALLS"), (f"{B}::of", S, "CALLS")])
        # The other module's declarations of the same names are never reached.
        self.assertEqual(self.not_to(edges, "shop::src::main::java::com::x::s::domain"), [])
        self.assertEqual(self.not_to(edges, "shop::src::main::kotlin::com::x::s::fmt"), [])


# Two applications each declare an Accounts and a Customers module; the web
# layer aliases the first application's, in the forms Elixir writes.
ELIXIR = {
    "lib/app/accounts.ex": """defmodule App.Accounts do
  def get_user(id), do: id

  def list_users do
    []
  end
end
""",
    "lib/app/customers.ex": """defmodule App.Customers do
  def find(id) do
    id
  end
end
""",
    "lib/app/billing.ex": """defmodule App do
  defmodule Billing.Invoice do
    def new(x) do
      x
    end
  end
end
""",
    "lib/other/accounts.ex": """defmodule Other.Accounts do
  def get_user(id), do: nil

  def list_users do
    nil
  end
end

defmodule Other.Customers do
  def find(id) do
    nil
  end
end
""",
    "lib/app_web/user_controller.ex": """defmodule AppWeb.UserController do
  alias App.{Accounts, Customers}
  alias App.Billing, as: B

  def index(conn, _params) do
    Accounts.list_users()
    Customers.find(1)
    App.Accounts.get_user(2)
    B.Invoice.new(3)
  end
end
""",
}

EX = "lib::app"
INDEX = "lib::app_web::user_controller::AppWeb.UserController::index"


class ElixirAliases(Case):
    def test_an_alias_binds_the_module_of_its_full_name(self):
        edges = build(ELIXIR)
        self.check(edges, [
            ("lib::app_web::user_controller", f"{EX}::accounts::App.Accounts", "IMPORTS"),
            ("lib::app_web::user_controller", f"{EX}::customers::App.Customers", "IMPORTS"),
            # (caller, callee): through each alias of the braces, a full
            # name, and an alias followed by more of the name
            (INDEX, f"{EX}::accounts::App.Accounts::list_users", "CALLS"),
            (INDEX, f"{EX}::customers::App.Customers::find", "CALLS"),
            (INDEX, f"{EX}::accounts::App.Accounts::get_user", "CALLS"),
            (INDEX, f"{EX}::billing::App::Billing.Invoice::new", "CALLS"),
        ], [])
        self.assertEqual(self.not_to(edges, "lib::other"), [])


# A Flutter app and a package of its own, each named by its pubspec.yaml.
DART = {
    "pubspec.yaml": "name: my_app\ndescription: An app.\nversion: 1.0.0\n",
    "lib/utils/haptics.dart": "void buzz() {}\n\nvoid tap() {}\n",
    "lib/screens/home.dart": """import 'package:my_app/utils/haptics.dart' as haptics;
import 'package:my_app/utils/haptics.dart' show tap;
import 'package:core/api.dart' show fetch;
import 'package:flutter/material.dart';

void onPress() {
  haptics.buzz();
  tap();
  fetch();
}
""",
    # Files an outside package's URI might be taken for.
    "lib/material.dart": "void build() {}\n",
    "lib/screens/flutter/material.dart": "void build() {}\n",
    "packages/core/pubspec.yaml": "name: core\n",
    "packages/core/lib/api.dart": "void fetch() {}\n",
    "packages/core/lib/src/client.dart": """import 'package:core/api.dart';

void call() {}
""",
}


class DartPackages(Case):
    def test_a_package_uri_binds_the_file_under_the_lib_folder_of_the_package_it_names(self):
        edges = build(DART)
        home = "lib::screens::home"
        self.check(edges, [
            (home, "lib::utils::haptics", "IMPORTS"),
            (home, "packages::core::lib::api", "IMPORTS"),
            ("packages::core::lib::src::client", "packages::core::lib::api", "IMPORTS"),
            # (caller, callee): through the prefix and through the shown names
            (f"{home}::onPress", "lib::utils::haptics::buzz", "CALLS"),
            (f"{home}::onPress", "lib::utils::haptics::tap", "CALLS"),
            (f"{home}::onPress", "packages::core::lib::api::fetch", "CALLS"),
        ], [])
        # package:flutter is outside the repository: no file of it is here.
        self.assertEqual(sorted(e for e in edges if e[0] == home and e[2] == "IMPORTS"),
                         [(home, "lib::utils::haptics", "IMPORTS"), (home, "packages::core::lib::api", "IMPORTS")])


# Imports without a prefix: the imported library's public top-level names,
# less those hidden, and what it passes on by `export`.
DART_PLAIN = {
    "pubspec.yaml": "name: my_app\n",
    "lib/utils/haptics.dart": """void lightImpact() {}
void _quiet() {}
void shared() {}
void own() {}
void muted() {}
class Haptics { static void heavy() {} }
""",
    "lib/utils/other.dart": "void shared() {}\n",
    "lib/src/deep.dart": "void deep() {}\nvoid _inner() {}\n",
    "lib/api.dart": "export 'src/deep.dart';\nexport 'utils/other.dart' show shared;\n",
    "lib/main.dart": """import 'package:my_app/utils/haptics.dart' hide muted;
import 'utils/other.dart';
import 'package:my_app/api.dart';

void own() {}

void main() {
  lightImpact();
  Haptics.heavy();
  _quiet();
  shared();
  own();
  muted();
  deep();
  _inner();
}
""",
    "lib/screens/home.dart": "import '../utils/haptics.dart';\n\nvoid tap() { lightImpact(); muted(); }\n",
    "test/haptics_test.dart": "import 'package:my_app/utils/haptics.dart';\n\nvoid main() { Haptics.heavy(); }\n",
}


class DartUnprefixedImports(Case):
    def test_an_import_without_a_prefix_brings_the_librarys_public_names(self):
        for from_cache in (False, True):
            with self.subTest(from_cache=from_cache):
                edges = build(DART_PLAIN, from_cache)
                h = "lib::utils::haptics"
                main = "lib::main::main"
                calls = {(a, b) for a, b, c in edges if c == "CALLS"}
                for caller, callee, bound in [
                    (main, f"{h}::lightImpact", True),          # package: URI
                    (main, f"{h}::Haptics::heavy", True),       # a static method of an imported class
                    (main, f"{h}::_quiet", False),              # private to its library
                    (main, f"{h}::shared", False),              # two imports bring `shared`
                    (main, "lib::utils::other::shared", False),
                    (main, "lib::main::own", True),             # the file's own name wins
                    (main, f"{h}::own", False),
                    (main, f"{h}::muted", False),               # hidden
                    (main, "lib::src::deep::deep", True),       # passed on by `export`
                    (main, "lib::src::deep::_inner", False),
                    ("lib::screens::home::tap", f"{h}::lightImpact", True),  # relative path
                    ("lib::screens::home::tap", f"{h}::muted", True),        # hidden only where hidden
                    ("test::haptics_test::main", f"{h}::Haptics::heavy", True),
                ]:
                    self.assertEqual((caller, callee) in calls, bound, (caller, callee))


if __name__ == "__main__":
    unittest.main()
