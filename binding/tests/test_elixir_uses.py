"""Uses that Elixir defines in ExUnit tests, seen through a whole build: each
`test "…" do … end` is a test of its own (named as ExUnit names it, "test
<describe> <name>"), whose calls are those of its block, of the `setup`
blocks (and `setup :name` functions) of its module and of its `describe`,
and an `alias` inside a `describe` binds as one of the module does.

Each row is one use whose target must have the row's caller, and each
refused row one the build must leave unbound."""

import unittest

from stderr_capture import quiet
from test_ts_modules import Case
from use_table import Table

ELIXIR = {
    "lib/app/log.ex": """defmodule App.Log do
  def get_by(id) do
    id
  end

  def start do
    :ok
  end
end
""",
    "lib/app/repo.ex": "defmodule App.Repo do\n  def all do\n    []\n  end\nend\n",
    # another module of the same last name
    "lib/other/log.ex": "defmodule Other.Log do\n  def get_by(id) do\n    nil\n  end\nend\n",
    "test/app/log_test.exs": """defmodule App.LogTest do
  use ExUnit.Case
  alias App.Log

  setup do
    Log.start()
    :ok
  end

  test "plain" do
    Log.get_by(1)
  end

  describe "get_by" do
    alias App.Repo

    setup :seed

    test "finds", %{conn: conn} do
      Log.get_by(2)
      Repo.all()
    end

    test "misses" do
      Log.get_by(3)
    end
  end

  describe "other" do
    test "calls none" do
      :ok
    end
  end

  defp seed(_context) do
    :seeded
  end
end
""",
}

T = "test::app::log_test::App.LogTest::"
GET_BY, START = "lib::app::log::App.Log::get_by", "lib::app::log::App.Log::start"
PLAIN, FINDS, MISSES, NONE = (T + "test plain", T + "test get_by finds", T + "test get_by misses",
                              T + "test other calls none")

ELIXIR_BOUND = [
    ("a test's own call", GET_BY, PLAIN),
    ("a call of a test in a describe", GET_BY, FINDS),
    ("a call of another test in the describe", GET_BY, MISSES),
    ("the module's setup, for a test of the module", START, PLAIN),
    ("the module's setup, for a test in a describe", START, FINDS),
    ("the module's setup, for a test calling nothing", START, NONE),
    ("a call through an alias inside the describe", "lib::app::repo::App.Repo::all", FINDS),
    ("the describe's setup function", T + "seed", FINDS),
]

ELIXIR_REFUSED = [
    ("the other module of the same last name", "lib::other::log::Other.Log::get_by", PLAIN),
    ("the describe's setup, for a test outside it", T + "seed", PLAIN),
    ("the describe's setup, for a test of another describe", T + "seed", NONE),
]


class ExUnitTests(Table, Case):
    FILES, BOUND, REFUSED = ELIXIR, ELIXIR_BOUND, ELIXIR_REFUSED

    def test_tests_for_lists_the_tests_that_call(self):
        answer, _ = quiet(lambda: self.repo.g.tests_for([GET_BY], module_level=False))
        self.assertEqual(sorted((t["qname"], t["reason"]) for t in answer["tests"]),
                         [(FINDS, "reaches"), (MISSES, "reaches"), (PLAIN, "reaches")])



# An alias written inside a describe is the describe's: it hides the module's
# alias of the same name for the describe's tests (and setups) only.
ALIASES = {
    "lib/shop/accounts.ex": "defmodule Shop.Accounts do\n  def get_user(id), do: id\nend\n",
    "lib/shop/audit/accounts.ex": "defmodule Shop.Audit.Accounts do\n  def get_user(id), do: id\nend\n",
    "lib/shop/admin/accounts.ex": "defmodule Shop.Admin.Accounts do\n  def get_user(id), do: id\nend\n",
    "test/shop/accounts_test.exs": """defmodule Shop.AccountsTest do
  use ExUnit.Case
  alias Shop.Accounts

  test "plain" do
    Accounts.get_user(1)
  end

  describe "audit" do
    alias Shop.Audit.Accounts

    setup do
      Accounts.get_user(0)
      :ok
    end

    test "reads" do
      Accounts.get_user(2)
    end
  end

  describe "admin" do
    alias Shop.Admin.Accounts

    test "reads" do
      Accounts.get_user(3)
    end
  end

  describe "module's" do
    test "reads" do
      Accounts.get_user(4)
    end
  end
end
""",
}

A = "test::shop::accounts_test::Shop.AccountsTest::"
SHOP, AUDIT, ADMIN = ("lib::shop::accounts::Shop.Accounts::get_user", "lib::shop::audit::accounts::Shop.Audit.Accounts::get_user",
                      "lib::shop::admin::accounts::Shop.Admin.Accounts::get_user")

ALIASES_BOUND = [
    ("the module's alias outside every describe", SHOP, A + "test plain"),
    ("a describe's own alias", AUDIT, A + "test audit reads"),
    ("another describe's own alias", ADMIN, A + "test admin reads"),
    ("the module's alias in a describe without one", SHOP, A + "test module's reads"),
]

ALIASES_REFUSED = [
    ("a describe's alias outside it", AUDIT, A + "test plain"),
    ("a describe's alias outside it, last written", ADMIN, A + "test plain"),
    ("the module's alias where a describe's hides it", SHOP, A + "test audit reads"),
    ("another describe's alias", ADMIN, A + "test audit reads"),
    ("a describe's alias in a describe without one", ADMIN, A + "test module's reads"),
]


class ExUnitDescribeAliases(Table, Case):
    FILES, BOUND, REFUSED = ALIASES, ALIASES_BOUND, ALIASES_REFUSED

    def test_the_file_imports_what_its_describes_alias(self):
        self.assertEqual(self.repo.imports("test::shop::accounts_test"),
                         ["lib::shop::accounts::Shop.Accounts", "lib::shop::admin::accounts::Shop.Admin.Accounts",
                          "lib::shop::audit::accounts::Shop.Audit.Accounts"])


if __name__ == "__main__":
    unittest.main()
