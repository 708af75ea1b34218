"""Uses that Java and Kotlin define, seen through whole builds: `new Foo(...)`
calls the constructor Foo declares (the class when it declares none), and a
local declared with its type, or made by `new` (`var f = new Foo()`), binds
the calls on it to that type's methods; the class is found as any name is,
by the file's imports and its package, whatever other packages call a class
of the same short name. In Kotlin a nested class is in scope by its simple
name in its outer class, before a class of the file or package; and a class
and a function of one name in one package are both reached by the name:
the import reaches both, and a call the one whose parameters fit it, both
when both fit, and neither when neither does.

Each row is one use whose target must have the row's caller, and each
refused row one the build must leave unbound (nothing is inferred from what
a call returns)."""

import unittest

from stderr_capture import quiet
from test_ts_modules import Case
from use_table import Table

JAVA = {
    "com/shop/Order.java": "package com.shop;\n\npublic class Order {\n    public Order(int n) {}\n"
                           "    public void total() {}\n}\n",
    "com/shop/Item.java": "package com.shop;\n\npublic class Item {\n    public void price() {}\n}\n",
    "com/shop/Missing.java": "package com.shop;\n\npublic class Missing extends RuntimeException {\n"
                             "    public Missing(String m) { super(m); }\n}\n",
    # a class of the same short name in another package
    "com/other/Order.java": "package com.other;\n\npublic class Order {\n    public Order(int n) {}\n"
                            "    public void total() {}\n}\n",
    "com/util/Helper.java": "package com.util;\n\npublic class Helper {\n    public void help() {}\n}\n",
    "com/shop/Use.java": """package com.shop;

import com.util.Helper;

public class Use {
    private Order field;

    void make() { new Order(1); }
    void plain() { new Item(); }
    void typed() { Order o = new Order(2); o.total(); }
    void inferred() { var o = new Order(3); o.total(); }
    void declared() { Item i = pick(); i.price(); }
    void imported() { Helper h = new Helper(); h.help(); }
    void thrown() { throw new Missing("x"); }
    void shadow() { Item field = new Item(); field.price(); }
    void fromCall() { var i = pick(); i.price(); }
    void nested() { new Part(); }
    Item pick() { return new Item(); }

    static class Part {}
}
""",
    # a class of the package with the nested class's name
    "com/shop/Part.java": "package com.shop;\n\npublic class Part {}\n",
    "com/shop/Other.java": """package com.shop;

import com.other.Order;

public class Other {
    void make() { Order o = new Order(1); o.total(); }
}
""",
}

S, O, USE = "com::shop::", "com::other::", "com::shop::Use::"

# Each row: the form, the target and the caller that must call it.
JAVA_BOUND = [
    ("new of a class that declares a constructor", S + "Order::Order", USE + "make"),
    ("new of a class that declares none", S + "Item", USE + "plain"),
    ("a local declared with its type", S + "Order::total", USE + "typed"),
    ("a var made by new", S + "Order::total", USE + "inferred"),
    ("a local declared with its type, given a call's result", S + "Item::price", USE + "declared"),
    ("new of an imported class", "com::util::Helper", USE + "imported"),
    ("a local of an imported class", "com::util::Helper::help", USE + "imported"),
    ("an exception thrown", S + "Missing::Missing", USE + "thrown"),
    ("a local that shadows a field", S + "Item::price", USE + "shadow"),
    ("new of the class an import names", O + "Order::Order", "com::shop::Other::make"),
    ("a local of the class an import names", O + "Order::total", "com::shop::Other::make"),
    ("new of a nested class", USE + "Part", USE + "nested"),
]

# Each row: the form, the target and the caller that must not call it.
JAVA_REFUSED = [
    ("the same-named class of another package", O + "Order::Order", USE + "make"),
    ("the class besides its constructor", S + "Order", USE + "make"),
    ("the field's type for a local that shadows it", S + "Order::total", USE + "shadow"),
    ("the package's class for an imported one", S + "Order::total", "com::shop::Other::make"),
    ("a var given a call's result", S + "Item::price", USE + "fromCall"),
    ("the package's class for a nested one", S + "Part", USE + "nested"),
]


class JavaUses(Table, Case):
    FILES, BOUND, REFUSED = JAVA, JAVA_BOUND, JAVA_REFUSED


# Calls in a lambda are its method's; a lambda's parameters and locals are its
# own, hiding a field or another lambda's name of the same spelling only
# inside it.
LAMBDAS = {
    "com/clinic/Owner.java": "package com.clinic;\n\npublic class Owner {\n    public void call() {}\n"
                             "    public void feed() {}\n}\n",
    "com/clinic/Pet.java": "package com.clinic;\n\npublic class Pet {\n    public void call() {}\n"
                           "    public void feed() {}\n}\n",
    "com/clinic/Missing.java": "package com.clinic;\n\npublic class Missing extends RuntimeException {\n"
                               "    public Missing(int id) { super(\"\" + id); }\n}\n",
    "com/clinic/Repo.java": "package com.clinic;\n\nimport java.util.Optional;\n\npublic interface Repo {\n"
                            "    Optional<Owner> findById(int id);\n    void save(Owner o);\n}\n",
    "com/clinic/Visits.java": """package com.clinic;

import java.util.List;

public class Visits {
    private Repo repo;
    private Pet pet;

    Owner find(int id) { return repo.findById(id).orElseThrow(() -> new Missing(id)); }
    void each(List<Owner> all) { all.forEach(o -> repo.save(o)); }
    void block(List<Integer> ids) { ids.forEach(id -> { Owner made = new Owner(); made.call(); }); }
    void typed(List<Owner> all) { all.forEach((Owner o) -> o.feed()); }
    void shadow(List<Owner> all) { all.forEach(pet -> pet.call()); pet.feed(); }
    void leak(List<Integer> ids) { ids.forEach(i -> { Owner pet = new Owner(); }); pet.call(); }
    void siblings(List<Owner> owners, List<Pet> pets) {
        owners.forEach((Owner x) -> x.call());
        pets.forEach((Pet x) -> x.feed());
    }
    void nested(List<List<Owner>> groups) { groups.forEach(g -> g.forEach((Owner o) -> o.call())); }
}
""",
}

C, V = "com::clinic::", "com::clinic::Visits::"

LAMBDAS_BOUND = [
    ("a constructor called in a lambda", C + "Missing::Missing", V + "find"),
    ("a field's method called in a lambda", C + "Repo::save", V + "each"),
    ("a class made in a block lambda", C + "Owner", V + "block"),
    ("a lambda's own local", C + "Owner::call", V + "block"),
    ("a lambda's typed parameter", C + "Owner::feed", V + "typed"),
    ("the field a lambda's parameter hides, outside it", C + "Pet::feed", V + "shadow"),
    ("the field a lambda's local hides, outside it", C + "Pet::call", V + "leak"),
    ("the first lambda's parameter", C + "Owner::call", V + "siblings"),
    ("the second lambda's parameter of the same name", C + "Pet::feed", V + "siblings"),
    ("a lambda's parameter inside a lambda", C + "Owner::call", V + "nested"),
]

LAMBDAS_REFUSED = [
    ("the field for the lambda's parameter that hides it", C + "Pet::call", V + "shadow"),
    ("the lambda's local for the field outside it", C + "Owner::call", V + "leak"),
    ("the second lambda's type for the first's parameter", C + "Pet::call", V + "siblings"),
    ("the first lambda's type for the second's parameter", C + "Owner::feed", V + "siblings"),
]


class JavaLambdas(Table, Case):
    FILES, BOUND, REFUSED = LAMBDAS, LAMBDAS_BOUND, LAMBDAS_REFUSED

    def test_a_site_on_a_lambda_parameter_names_it_as_written(self):
        answer, _ = quiet(lambda: self.repo.g.blast_radius([C + "Pet::call"], direction="backward", depth=1))
        sites = {r["qname"]: r.get("site") for r in answer["results"]}
        self.assertIsNone(sites[V + "leak"])
        self.assertEqual((sites[V + "shadow"]["line"], sites[V + "shadow"]["receiver"]), (13, "pet"))


KOTLIN = {
    "com/app/Outer.kt": """package com.app

class Outer {
    class Inner(val n: Int) {
        fun go() = n
    }
    inner class Deep(val m: Int)
    fun make() = Inner(1)
    fun deep() = Deep(2)
    fun chain() = Inner(3).go()
}
""",
    # a class of the package with the nested class's name
    "com/app/Inner.kt": "package com.app\n\nclass Inner(val s: String) {\n    fun go() = s\n}\n",
    "com/app/Top.kt": "package com.app\n\nfun top() = Inner(\"x\")\nfun topChain() = Inner(\"y\").go()\n",
    # a class and a function of one name in one package, in two files
    "com/ctx/Context.kt": "package com.ctx\n\nclass Context(val name: String) {\n    fun run() = name\n}\n",
    "com/ctx/Contexts.kt": "package com.ctx\n\nfun Context(id: Int, extra: Boolean = false): Context = "
                           "Context(id.toString())\n",
    "com/ctx/Local.kt": "package com.ctx\n\nfun local() = Context(\"b\")\n",
    "com/use/Use.kt": """package com.use

import com.ctx.Context

fun byName() = Context(name = "a")
fun byCount() = Context(1, true)
fun either(x: Int) = Context(x)
fun neither() = Context()
""",
}

A, CTX, CTX_FN = "com::app::", "com::ctx::Context", "com::ctx::Contexts::Context"

KOTLIN_BOUND = [
    ("a nested class by its simple name", A + "Outer::Inner", A + "Outer::make"),
    ("an inner class by its simple name", A + "Outer::Deep", A + "Outer::deep"),
    ("a method of a nested class made in place", A + "Outer::Inner::go", A + "Outer::chain"),
    ("the package's class outside the outer class", A + "Inner", A + "Top::top"),
    ("the package's class made in place outside it", A + "Inner::go", A + "Top::topChain"),
    ("the class a named argument fits", CTX, "com::use::Use::byName"),
    ("the function two arguments fit", CTX_FN, "com::use::Use::byCount"),
    ("the class one argument fits", CTX, "com::use::Use::either"),
    ("the function one argument fits too", CTX_FN, "com::use::Use::either"),
    ("the package's class without an import", CTX, "com::ctx::Local::local"),
    ("the class from the function of its name", CTX, CTX_FN),
]

KOTLIN_REFUSED = [
    ("the package's class for the nested one", A + "Inner", A + "Outer::make"),
    ("the package's class's method for the nested one's", A + "Inner::go", A + "Outer::chain"),
    ("the function a named argument does not fit", CTX_FN, "com::use::Use::byName"),
    ("the class two arguments do not fit", CTX, "com::use::Use::byCount"),
    ("the class no argument fits", CTX, "com::use::Use::neither"),
    ("the function no argument fits either", CTX_FN, "com::use::Use::neither"),
]


class KotlinUses(Table, Case):
    FILES, BOUND, REFUSED = KOTLIN, KOTLIN_BOUND, KOTLIN_REFUSED

    def test_the_import_reaches_the_class_and_the_function(self):
        self.assertEqual(self.repo.imports("com::use::Use"), ["com::ctx::Context", "com::ctx::Contexts"])


if __name__ == "__main__":
    unittest.main()
