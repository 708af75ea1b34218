"""A call binds only to a declaration that can take its arguments, seen
through whole builds, one small repository per language: the arguments are
counted against the parameters with their defaults, rest parameters
(varargs, `*args`, `...xs`) and names (keyword and named arguments), a call
that spreads (`*xs`, `...xs`, `xs...`) fits any, and a call no declaration
fits stays unbound. An Elixir function is its name and arity; a Java class's
own method that cannot take the call leaves it to the library's method it
inherits (no edge).

Each row is one call whose target must have the row's caller, and each
refused row one the build must leave unbound."""

import unittest

from test_ts_modules import Case
from use_table import Table

ELIXIR = {
    "lib/app/helpers.ex": """defmodule App.Helpers do
  def helper(x), do: x
  def pair(a), do: a
  def pair(a, b), do: {a, b}
end
""",
    "lib/app/live.ex": """defmodule App.Live do
  def two(socket) do
    update(socket, %{})
  end
  def two_piped(socket) do
    socket |> update(%{})
  end
  def three(socket) do
    update(socket, :count, fn c -> c + 1 end)
  end
  def three_piped(socket) do
    socket |> update(:count, fn c -> c end)
  end
  def default_left(socket) do
    show(socket)
  end
  def default_given(socket) do
    show(socket, 1)
  end
  def over_default(socket) do
    show(socket, 1, 2)
  end
  def with_block(socket) do
    show socket do
      1
    end
  end
  def arity_one(x) do
    App.Helpers.pair(x)
  end
  def arity_two(x) do
    x |> App.Helpers.pair(x)
  end
  def arity_three(x) do
    App.Helpers.pair(x, x, x)
  end
  def remote(x) do
    App.Helpers.helper(x)
  end
  def remote_over(x) do
    App.Helpers.helper(x, x)
  end

  defp update(socket, assigns), do: {socket, assigns}
  def leading_default(x) do
    path(x, x)
  end
  def leading_short(x) do
    path(x)
  end

  defp show(socket, n \\\\ 0), do: {socket, n}
  defp path(prefix \\\\ "d", a, b), do: {prefix, a, b}
end
""",
}

EX, H = "lib::app::live::App.Live::", "lib::app::helpers::App.Helpers::"

ELIXIR_BOUND = [
    ("a call of the arity declared", EX + "update", EX + "two"),
    ("a piped call, its first argument the pipe's", EX + "update", EX + "two_piped"),
    ("a default left out", EX + "show", EX + "default_left"),
    ("a default given", EX + "show", EX + "default_given"),
    ("a do block as the last argument", EX + "show", EX + "with_block"),
    ("a default before the required ones left out", EX + "path", EX + "leading_default"),
    ("one arity of two declared", H + "pair", EX + "arity_one"),
    ("the other arity of two declared", H + "pair", EX + "arity_two"),
    ("a remote call of the arity", H + "helper", EX + "remote"),
]
ELIXIR_REFUSED = [
    ("update/3 is no defp update/2", EX + "update", EX + "three"),
    ("update/3 piped is no defp update/2", EX + "update", EX + "three_piped"),
    ("more arguments than a default allows", EX + "show", EX + "over_default"),
    ("fewer than the required after a default", EX + "path", EX + "leading_short"),
    ("an arity neither clause declares", H + "pair", EX + "arity_three"),
    ("a remote call of another arity", H + "helper", EX + "remote_over"),
]


class ElixirArity(Table, Case):
    FILES, BOUND, REFUSED = ELIXIR, ELIXIR_BOUND, ELIXIR_REFUSED


JAVA = {
    "src/a/Repo.java": """package a;

import java.util.AbstractList;

public class Repo extends AbstractList<String> {
    public String list(int a, int b, int c) { return null; }
    void many(String first, int... xs) {}
    void over(int a) {}
    void over(int a, int b) {}

    void one(Object wrapper) { list(wrapper); }
    void three() { list(1, 2, 3); }
    void viaThis() { this.list(1, /* two */ 2, 3); }
    void varargsNone() { many("a"); }
    void varargsMany() { many("a", 1, 2, 3); }
    void varargsShort() { many(); }
    void overOne() { over(1); }
    void overTwo() { over(1, 2); }
    void overThree() { over(1, 2, 3); }
    void typed() { Repo r = new Repo(); r.list(1); }
    void typedFits() { Repo r = new Repo(); r.list(1, 2, 3); }

    public String get(int i) { return null; }
    public int size() { return 0; }
}
""",
}

R = "src::a::Repo::"

JAVA_BOUND = [
    ("the class's own method of three, given three", R + "list", R + "three"),
    ("this.list given three, a comment between", R + "list", R + "viaThis"),
    ("varargs given none", R + "many", R + "varargsNone"),
    ("varargs given many", R + "many", R + "varargsMany"),
    ("one overload of two", R + "over", R + "overOne"),
    ("the other overload of two", R + "over", R + "overTwo"),
    ("a typed local's method, given its three", R + "list", R + "typedFits"),
]
JAVA_REFUSED = [
    ("list(wrapper) is the inherited library list, not the own of three", R + "list", R + "one"),
    ("varargs missing the parameter before them", R + "many", R + "varargsShort"),
    ("an arity no overload declares", R + "over", R + "overThree"),
    ("a typed local's method, given too few", R + "list", R + "typed"),
]


class JavaArity(Table, Case):
    FILES, BOUND, REFUSED = JAVA, JAVA_BOUND, JAVA_REFUSED


PYTHON = {
    "app/__init__.py": "",
    "app/util.py": """import click


class Tool:
    def run(self, n):
        return n

    @staticmethod
    def make(n):
        return n


def helper(a):
    return a


@click.command()
@click.option("--name")
def cli(name):
    return name
""",
    "app/main.py": """from app.util import helper, cli, Tool


def two(a, b=1):
    return a


def rest(a, *args):
    return a


def named(a, **kw):
    return a


def keyword_only(a, *, key):
    return a


class Box:
    def put(self, item):
        return item

    @property
    def getter(self):
        return self.put

    def check(name, value):
        return value

    check = staticmethod(check)

    def put_fits(self):
        self.put(1)

    def put_over(self):
        self.put(1, 2)

    def property_called(self):
        self.getter(1)

    def made_static(self):
        self.check("a", 1)


def two_default_left():
    two(1)


def two_by_name():
    two(1, b=2)


def two_over():
    two(1, 2, 3)


def two_none():
    two()


def two_unknown_name():
    two(1, c=2)


def two_spread(xs):
    two(*xs)


def rest_many():
    rest(1, 2, 3, 4)


def named_many():
    named(1, x=1, y=2)


def keyword_given():
    keyword_only(1, key=2)


def keyword_missing():
    keyword_only(1)


def through_class():
    Tool.run(Tool(), 1)


def through_class_over():
    Tool.run(Tool(), 1, 2)


def static_fits():
    Tool.make(1)


def static_over():
    Tool.make(1, 2)


def imported_fits():
    helper(1)


def imported_over():
    helper(1, 2)


def decorated():
    cli()
""",
}

P = "app::main::"

PYTHON_BOUND = [
    ("a default left out", P + "two", P + "two_default_left"),
    ("a default given by name", P + "two", P + "two_by_name"),
    ("a spread", P + "two", P + "two_spread"),
    ("*args given many", P + "rest", P + "rest_many"),
    ("**kw given names", P + "named", P + "named_many"),
    ("a keyword-only parameter given by name", P + "keyword_only", P + "keyword_given"),
    ("self.m given its one", P + "Box::put", P + "Box::put_fits"),
    ("a property called calls what its getter returns", P + "Box::getter", P + "Box::property_called"),
    ("a method made static after its definition", P + "Box::check", P + "Box::made_static"),
    ("a method through its class, the instance written", "app::util::Tool::run", P + "through_class"),
    ("a staticmethod given its one", "app::util::Tool::make", P + "static_fits"),
    ("an imported function given its one", "app::util::helper", P + "imported_fits"),
    ("a function a decorator may change", "app::util::cli", P + "decorated"),
]
PYTHON_REFUSED = [
    ("more than the parameters", P + "two", P + "two_over"),
    ("fewer than the required", P + "two", P + "two_none"),
    ("a name no parameter has", P + "two", P + "two_unknown_name"),
    ("a keyword-only parameter left out", P + "keyword_only", P + "keyword_missing"),
    ("self.m given two", P + "Box::put", P + "Box::put_over"),
    ("a method through its class, given too many", "app::util::Tool::run", P + "through_class_over"),
    ("a staticmethod given two", "app::util::Tool::make", P + "static_over"),
    ("an imported function given two", "app::util::helper", P + "imported_over"),
]


class PythonArity(Table, Case):
    FILES, BOUND, REFUSED = PYTHON, PYTHON_BOUND, PYTHON_REFUSED


TYPESCRIPT = {
    "package.json": '{"name": "shop", "version": "1.0.0"}\n',
    "src/lib.ts": """export function two(a: number, b?: number) { return a; }
export function dflt(a: number, b = 1) { return a; }
export function rest(a: number, ...xs: number[]) { return a; }
export function scoped(this: Window, a: number) { return a; }

export class Store {
  put(item: number) { return item; }
  fits() { this.put(1); }
  over() { this.put(1, 2); }
}

export function optionalLeft() { two(1); }
export function optionalGiven() { two(1, 2); }
export function over() { two(1, 2, 3); }
export function none() { two(); }
export function defaultLeft() { dflt(1); }
export function restMany() { rest(1, 2, 3, 4); }
export function spread(xs: number[]) { two(...xs); }
export function thisParameter() { scoped(1); }
""",
    "src/use.ts": """import { two, Store } from './lib';

export function importedFits() { two(1); }
export function importedOver() { two(1, 2, 3); }
export function storeOver(s: Store) { s.put(1, 2); }
export function storeFits(s: Store) { s.put(1); }
""",
    "src/loose.js": """function loose(a, b) { return a; }
function counted() { return arguments.length; }

function looseNone() { loose(); }
function looseOver() { loose(1, 2, 3); }
function countedMany() { counted(1, 2, 3); }

module.exports = { looseNone, looseOver, countedMany };
""",
}

L, U, J = "src::lib::", "src::use::", "src::loose::"

TS_BOUND = [
    ("an optional parameter left out", L + "two", L + "optionalLeft"),
    ("an optional parameter given", L + "two", L + "optionalGiven"),
    ("a default left out", L + "dflt", L + "defaultLeft"),
    ("a rest parameter given many", L + "rest", L + "restMany"),
    ("a spread", L + "two", L + "spread"),
    ("a `this` parameter no call passes", L + "scoped", L + "thisParameter"),
    ("this.m given its one", L + "Store::put", L + "Store::fits"),
    ("an imported function given its one", L + "two", U + "importedFits"),
    ("a typed parameter's method given its one", L + "Store::put", U + "storeFits"),
    ("JavaScript leaves a missing argument undefined", J + "loose", J + "looseNone"),
    ("JavaScript drops an argument past the parameters", J + "loose", J + "looseOver"),
    ("a JavaScript body reading `arguments`", J + "counted", J + "countedMany"),
]
TS_REFUSED = [
    ("more than the parameters", L + "two", L + "over"),
    ("fewer than the required", L + "two", L + "none"),
    ("this.m given two", L + "Store::put", L + "Store::over"),
    ("an imported function given three", L + "two", U + "importedOver"),
    ("a typed parameter's method given two", L + "Store::put", U + "storeOver"),
]


class TypeScriptArity(Table, Case):
    FILES, BOUND, REFUSED = TYPESCRIPT, TS_BOUND, TS_REFUSED


GO = {
    "go.mod": "module example.com/app\n\ngo 1.21\n",
    "app/app.go": """package app

func Two(a, b int) int { return a + b }

func Vari(a int, xs ...int) {}

func Pair() (int, int) { return 1, 2 }

type S struct{}

func (s S) M(a int) {}

func CallTwo() { Two(1, 2) }

func CallTwoShort() { Two(1) }

func CallSpread(xs []int) { Vari(1, xs...) }

func CallVari() { Vari(1, 2, 3) }

func CallVariShort() { Vari() }

func CallPair() { Two(Pair()) }

func CallMethod(s S) { s.M(1) }

func CallMethodOver(s S) { s.M(1, 2) }
""",
    "cmd/main.go": """package main

import "example.com/app/app"

func main() {
	app.Two(1, 2)
	app.Two(1, 2, 3)
}

func short() { app.Two(1) }
""",
}

G = "app::app::"

GO_BOUND = [
    ("two names of one type, given two", G + "Two", G + "CallTwo"),
    ("a spread into variadics", G + "Vari", G + "CallSpread"),
    ("variadics given many", G + "Vari", G + "CallVari"),
    ("a call whose results are the arguments", G + "Two", G + "CallPair"),
    ("a method given its one", G + "S::M", G + "CallMethod"),
    ("another package's function given two", G + "Two", "cmd::main::main"),
]
GO_REFUSED = [
    ("two names of one type, given one", G + "Two", G + "CallTwoShort"),
    ("variadics missing the parameter before them", G + "Vari", G + "CallVariShort"),
    ("a method given two", G + "S::M", G + "CallMethodOver"),
    ("another package's function given one", G + "Two", "cmd::main::short"),
]


class GoArity(Table, Case):
    FILES, BOUND, REFUSED = GO, GO_BOUND, GO_REFUSED


KOTLIN = {
    "src/app/Plugin.kt": """package app

class Plugin {
    fun put(target: String, extra: Int = 0) {}
    fun gather(first: Int, vararg rest: Int) {}
    fun block(name: String, body: () -> Unit) {}

    fun positional() { put("x") }
    fun byName() { put(target = "x", extra = 1) }
    fun unknownName() { put(plugin = "x") }
    fun over() { put("x", 1, 2) }
    fun varargs() { gather(1, 2, 3) }
    fun varargsNone() { gather() }
    fun trailing() { block("x") { } }
    fun trailingMissing() { block { } }
}

open class Base {
    open fun render(width: Int = 80) {}
}

class Child : Base() {
    override fun render(width: Int) {}
    fun draw() { render() }
}
""",
}

K = "src::app::"

KOTLIN_BOUND = [
    ("a default left out", K + "Plugin::put", K + "Plugin::positional"),
    ("named arguments", K + "Plugin::put", K + "Plugin::byName"),
    ("a vararg given many", K + "Plugin::gather", K + "Plugin::varargs"),
    ("a trailing lambda as the last parameter", K + "Plugin::block", K + "Plugin::trailing"),
    ("an override takes its base's default", K + "Child::render", K + "Child::draw"),
]
KOTLIN_REFUSED = [
    ("a name no parameter has", K + "Plugin::put", K + "Plugin::unknownName"),
    ("more than the parameters", K + "Plugin::put", K + "Plugin::over"),
    ("a vararg missing the parameter before it", K + "Plugin::gather", K + "Plugin::varargsNone"),
    ("a trailing lambda, the first parameter missing", K + "Plugin::block", K + "Plugin::trailingMissing"),
]


class KotlinArity(Table, Case):
    FILES, BOUND, REFUSED = KOTLIN, KOTLIN_BOUND, KOTLIN_REFUSED


if __name__ == "__main__":
    unittest.main()
