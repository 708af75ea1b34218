"""Calls without an import, read through whole builds of small repositories
made by the tests: a Kotlin or Java file sees the declarations of its own
package in other files, a C# file the types of its namespace and of the
namespaces enclosing it (and the static members a `using static` names), a
Swift file the types and functions of its module (the SwiftPM target, or the
Xcode project's folder). Each binds as the compiler does: a name the file
declares or imports by name wins over the package's, and two declarations of
one name in the package bind nothing."""

import unittest

from test_imports_by_name import Case, build

KOTLIN = {
    "src/main/kotlin/com/x/app/Util.kt": """package com.x.app

fun formatPrice(p: Int): String = "$p"

fun max(a: Int, b: Int): Int = a

object Registry {
    fun lookup(k: String): String = k
}

class Money(val v: Int) {
    fun show(): String = "$v"
}
""",
    "src/main/kotlin/com/x/app/Main.kt": """package com.x.app

fun main() {
    formatPrice(3)
    Registry.lookup("a")
    val m = Money(2)
    m.show()
    helper()
}
""",
    # The file's imports by name win over the package's names, also one of
    # an outside library.
    "src/main/kotlin/com/x/app/Own.kt": """package com.x.app

import com.x.other.Registry
import kotlin.math.max

fun own() {
    Registry.lookup("b")
    max(1, 2)
}
""",
    # Two files of the package declare helper: the call binds nothing.
    "src/main/kotlin/com/x/app/HelperA.kt": "package com.x.app\n\nfun helper() {}\n",
    "src/main/kotlin/com/x/app/HelperB.kt": "package com.x.app\n\nfun helper() {}\n",
    # Another package declares every name again.
    "src/main/kotlin/com/x/other/Other.kt": """package com.x.other

fun formatPrice(p: Int): String = "other"

object Registry {
    fun lookup(k: String): String = "o"
}

class Money(val v: Int) {
    fun show(): String = "o"
}
""",
    # Java sees its package's classes the same way.
    "src/main/java/com/x/app/Ledger.java": """package com.x.app;

public class Ledger {
    public void post() {
        Audit.record("x");
    }
}
""",
    "src/main/java/com/x/app/Audit.java": """package com.x.app;

public class Audit {
    public static void record(String what) { }
}
""",
    "src/main/java/com/x/other/Audit.java": """package com.x.other;

public class Audit {
    public static void record(String what) { }
}
""",
}

K = "src::main::kotlin::com::x"
J = "src::main::java::com::x"


class KotlinPackages(Case):
    @classmethod
    def setUpClass(cls):
        cls.edges = build(KOTLIN)

    def test_a_name_of_the_package_binds_without_an_import(self):
        # (caller, callee) CALLS edges
        rows = [
            (f"{K}::app::Main::main", f"{K}::app::Util::formatPrice"),
            (f"{K}::app::Main::main", f"{K}::app::Registry::lookup"),
            (f"{K}::app::Main::main", f"{K}::app::Money"),
            (f"{K}::app::Main::main", f"{K}::app::Money::show"),
            (f"{J}::app::Ledger::post", f"{J}::app::Audit::record"),
        ]
        self.check(self.edges, [(a, b, "CALLS") for a, b in rows], [])
        self.assertEqual(self.not_to(self.edges, f"{K}::other"), [(f"{K}::app::Own", f"{K}::other::Other", "IMPORTS"),
                                                                  (f"{K}::app::Own::own", f"{K}::other::Registry::lookup",
                                                                   "CALLS")])
        self.assertEqual(self.not_to(self.edges, f"{J}::other"), [])

    def test_the_files_imports_win_and_two_declarations_bind_none(self):
        own = f"{K}::app::Own::own"
        self.check(self.edges, [(own, f"{K}::other::Registry::lookup", "CALLS")], [
            (own, f"{K}::app::Registry::lookup", "CALLS"),
            # kotlin.math.max, imported by name, hides the package's max
            (own, f"{K}::app::Util::max", "CALLS"),
        ])
        helpers = [e for e in self.edges if e[0] == f"{K}::app::Main::main" and e[1].endswith("::helper")]
        self.assertEqual(helpers, [])


# An orders service of namespace Shop.Orders, and a second namespace
# Other.Orders declaring the same names again; callers in other files and
# folders name them without a using, through enclosing namespaces, usings,
# a using static and an alias.
CSHARP = {
    "src/Orders/OrderService.cs": """namespace Shop.Orders
{
    public class OrderService
    {
        public static OrderService Create() { return null; }
        public void Place() { }
    }
}
""",
    "src/Util/Helpers.cs": """namespace Shop.Orders
{
    public static class Helpers
    {
        public static void Log(string s) { }
    }
}
""",
    "src/Root.cs": """namespace Shop
{
    public static class Root
    {
        public static void Ping() { }
    }
}
""",
    "src/Loose.cs": """public static class Loose
{
    public static void Touch() { }
}
""",
    # The same namespace, another file: new, a static method, a typed field,
    # a static class, a type of no namespace.
    "src/Orders/Checkout.cs": """namespace Shop.Orders
{
    public class Checkout
    {
        private OrderService _svc;
        public void Run()
        {
            var s = new OrderService();
            OrderService.Create();
            _svc.Place();
            Helpers.Log("x");
            Loose.Touch();
        }
        public void Pay(OrderService order)
        {
            order.Place();
        }
    }
}
""",
    # A file-scoped namespace sees the types of the namespaces enclosing it.
    "src/Orders/Deep/Inner.cs": """namespace Shop.Orders.Deep;

public class Inner
{
    public void Go()
    {
        OrderService.Create();
        Root.Ping();
    }
}
""",
    # Locals whose type the code states, each form in its own method; a
    # local shadows the field of its name; a type only a method's return
    # would give (var r = OrderService.Create()) types nothing.
    "src/Orders/Locals.cs": """namespace Shop.Orders
{
    public class Ledger
    {
        public void Place() { }
    }
    public class Stream : System.IDisposable
    {
        public void Close() { }
        public void Dispose() { }
    }
    public class Locals
    {
        private Ledger svc;
        public void ByVar() { var made = new OrderService(); made.Place(); }
        public void ByStated() { OrderService stated = new(); stated.Place(); }
        public void ByStatedCall() { OrderService got = Make(); got.Place(); }
        public void ByUsingVar() { using var s = new Stream(); s.Close(); }
        public void ByUsingBlock() { using (Stream t = new Stream()) { t.Close(); } }
        public void ByForeach(System.Collections.Generic.List<OrderService> list)
        {
            foreach (OrderService o in list) { o.Place(); }
        }
        public void ByOut() { Find(out OrderService found); found.Place(); }
        public void Shadow() { var svc = new OrderService(); svc.Place(); }
        public void FieldUse() { svc.Place(); }
        public void NotInferred(System.Collections.Generic.List<OrderService> list)
        {
            var r = OrderService.Create();
            r.Place();
            foreach (var v in list) { v.Place(); }
        }
        private OrderService Make() { return null; }
        private void Find(out OrderService o) { o = null; }
    }
}
""",
    "other/Orders.cs": """namespace Other.Orders
{
    public class OrderService
    {
        public static OrderService Create() { return null; }
        public void Place() { }
    }
    public static class Root
    {
        public static void Ping() { }
    }
    public class Widget
    {
        public static void Make() { }
    }
}
""",
    "third/Widgets.cs": """namespace Third.Orders
{
    public class Widget
    {
        public static void Make() { }
    }
}
""",
    # Usings: a namespace, a using static, an alias; the enclosing namespace
    # Shop still wins for Root, and two usings declaring Widget bind none.
    "src/App/UseIt.cs": """using Other.Orders;
using Third.Orders;
using static Shop.Orders.Helpers;
using Store = Other.Orders.OrderService;

namespace Shop.App
{
    public class UseIt
    {
        public void Go()
        {
            OrderService.Create();
            Log("y");
            Store.Create();
            Root.Ping();
            Widget.Make();
        }
        public void Take(OrderService o)
        {
            o.Place();
        }
        public void Local()
        {
            var made = new OrderService();
            made.Place();
        }
    }
}
""",
}

CS_ORDERS = "Shop::Orders::OrderService"
CS_OTHER = "Other::Orders::OrderService"


class CsharpNamespaces(Case):
    @classmethod
    def setUpClass(cls):
        cls.edges = build(CSHARP)

    def test_a_type_of_the_namespace_or_an_enclosing_one_binds_without_a_using(self):
        # (caller, callee) CALLS edges
        rows = [
            ("Shop::Orders::Checkout::Run", CS_ORDERS),
            ("Shop::Orders::Checkout::Run", f"{CS_ORDERS}::Create"),
            ("Shop::Orders::Checkout::Run", f"{CS_ORDERS}::Place"),
            ("Shop::Orders::Checkout::Run", "Shop::Orders::Helpers::Log"),
            ("Shop::Orders::Checkout::Run", "src::Loose::Touch"),
            # a parameter's stated type
            ("Shop::Orders::Checkout::Pay", f"{CS_ORDERS}::Place"),
            ("Shop::Orders::Deep::Inner::Go", f"{CS_ORDERS}::Create"),
            ("Shop::Orders::Deep::Inner::Go", "Shop::Root::Ping"),
        ]
        self.check(self.edges, [(a, b, "CALLS") for a, b in rows], [])

    def test_a_local_whose_type_the_code_states_binds_its_types_method(self):
        L = "Shop::Orders::Locals"
        # (caller, callee bound) and (caller, callee not bound)
        bound = [
            ("ByVar", f"{CS_ORDERS}::Place"),
            ("ByStated", f"{CS_ORDERS}::Place"),
            ("ByStatedCall", f"{CS_ORDERS}::Place"),
            ("ByUsingVar", "Shop::Orders::Stream::Close"),
            ("ByUsingBlock", "Shop::Orders::Stream::Close"),
            ("ByForeach", f"{CS_ORDERS}::Place"),
            ("ByOut", f"{CS_ORDERS}::Place"),
            ("Shadow", f"{CS_ORDERS}::Place"),
            ("FieldUse", "Shop::Orders::Ledger::Place"),
        ]
        unbound = [
            ("Shadow", "Shop::Orders::Ledger::Place"),
            ("FieldUse", f"{CS_ORDERS}::Place"),
            ("NotInferred", f"{CS_ORDERS}::Place"),
        ]
        self.check(self.edges, [(f"{L}::{a}", b, "CALLS") for a, b in bound],
                   [(f"{L}::{a}", b, "CALLS") for a, b in unbound])
        # A local typed by a used namespace's name binds that namespace's type.
        self.check(self.edges, [("Shop::App::UseIt::Local", f"{CS_OTHER}::Place", "CALLS")],
                   [("Shop::App::UseIt::Local", f"{CS_ORDERS}::Place", "CALLS")])

    def test_usings_name_what_they_bring_in_and_the_namespace_wins(self):
        go = "Shop::App::UseIt::Go"
        self.check(self.edges, [
            (go, f"{CS_OTHER}::Create", "CALLS"),
            (go, "Shop::Orders::Helpers::Log", "CALLS"),
            (go, "Shop::Root::Ping", "CALLS"),
        ], [
            (go, f"{CS_ORDERS}::Create", "CALLS"),
            (go, "Other::Orders::Root::Ping", "CALLS"),
        ])
        self.check(self.edges, [("Shop::App::UseIt::Take", f"{CS_OTHER}::Place", "CALLS")],
                   [("Shop::App::UseIt::Take", f"{CS_ORDERS}::Place", "CALLS")])
        # Widget: Other.Orders and Third.Orders both declare it.
        self.assertEqual([e for e in self.edges if e[0] == go and "Widget" in e[1]], [])
        # Store.Create() and OrderService.Create() both reach Other.Orders.
        self.assertEqual(sorted(e for e in self.edges if e[0] == go and e[2] == "CALLS"),
                         [(go, f"{CS_OTHER}::Create", "CALLS"), (go, "Shop::Orders::Helpers::Log", "CALLS"),
                          (go, "Shop::Root::Ping", "CALLS")])
        # Each using reaches the namespace of its whole name, though Shop.Orders
        # ends in Orders too.
        self.check(self.edges, [("src::App::UseIt", "Other::Orders", "IMPORTS"),
                                ("src::App::UseIt", "Third::Orders", "IMPORTS")],
                   [("src::App::UseIt", "Shop::Orders", "IMPORTS")])
        # Nothing of Other.Orders is reached from the namespace Shop.Orders.
        self.assertEqual([e for e in self.not_to(self.edges, "Other::")
                          if e[0] not in (go, "Shop::App::UseIt::Take", "Shop::App::UseIt::Local",
                                          CS_OTHER + "::Create", "src::App::UseIt")], [])


# A Swift package of two targets, App importing Core, and an Xcode-style
# folder tree outside Sources/ (one module: the repository's other files).
SWIFT = {
    "Package.swift": """// swift-tools-version:5.9
import PackageDescription
let package = Package(name: "Shop", targets: [.target(name: "Core"), .target(name: "Extra"),
                                              .executableTarget(name: "App", dependencies: ["Core", "Extra"])])
""",
    "Sources/App/Models/User.swift": """struct User {
    let name: String
    static func make() -> User { return User(name: "a") }
    func greet() -> String { return name }
}

func formatName(_ s: String) -> String { return s }
""",
    "Sources/App/Stores/UserStore.swift": """final class UserStore {
    func load() {}
}
""",
    "Sources/App/Helpers/A.swift": "func helper() {}\n",
    "Sources/App/Helpers/B/B.swift": "func helper() {}\n",
    # Another folder of the target: the target's types and functions bind
    # without an import; two files declaring helper() bind none.
    "Sources/App/Controllers/UserController.swift": """import Core
import Extra

final class UserController {
    let store: UserStore = UserStore()
    func index() -> String {
        let u = User.make()
        let v = User(name: "b")
        store.load()
        helper()
        Clock.now()
        coreHelper()
        hidden()
        Clock.tick()
        Ticker.start()
        Shared.ping()
        return formatName(u.greet())
    }
}
""",
    "Sources/Core/Clock.swift": """public struct Clock {
    public static func now() -> Int { return 1 }
    static func tick() {}
    private static func secret() {}
}

struct Ticker {
    static func start() {}
}

public func coreHelper() {}

func hidden() {}

private func closed() {}

public func formatName(_ s: String) -> String { return s }

public enum Shared {
    public static func ping() {}
}
""",
    "Sources/Extra/Shared.swift": """public enum Shared {
    public static func ping() {}
}
""",
    # A test target: `@testable import Core` also shows Core's internal
    # names, never its private or fileprivate ones.
    "Tests/CoreTests/ClockTests.swift": """import XCTest
@testable import Core

final class ClockTests: XCTestCase {
    func testNow() {
        Clock.now()
        Clock.tick()
        Clock.secret()
        Ticker.start()
        hidden()
        closed()
    }
}
""",
    "Xcode/App/Models/Item.swift": """struct Item {
    static func sample() -> Item { return Item() }
}
""",
    "Xcode/App/Views/ListView.swift": """final class ListView {
    func show() {
        Item.sample()
        formatName("x")
    }
}
""",
}

SW = "Sources::App"


class SwiftModules(Case):
    @classmethod
    def setUpClass(cls):
        cls.edges = build(SWIFT)

    def calls_from(self, caller):
        return sorted(e[1] for e in self.edges if e[0] == caller and e[2] == "CALLS")

    def test_a_name_of_the_target_or_an_imported_ones_public_names_bind(self):
        self.assertEqual(self.calls_from(f"{SW}::Controllers::UserController::index"), [
            # its own target, other folders: a type, a static method, a typed
            # property's method, a function (the target's formatName, not Core's)
            f"{SW}::Models::User",
            f"{SW}::Models::User::formatName",
            f"{SW}::Models::User::make",
            f"{SW}::Stores::UserStore::load",
            # `import Core`: its public names; hidden(), Clock.tick() and
            # Ticker are internal, Shared is declared by Core and by Extra,
            # helper() by two files of App
            "Sources::Core::Clock::coreHelper",
            "Sources::Core::Clock::now",
        ])

    def test_a_testable_import_shows_the_targets_internal_names(self):
        self.assertEqual(self.calls_from("Tests::CoreTests::ClockTests::testNow"), [
            "Sources::Core::Clock::hidden",
            "Sources::Core::Clock::now",
            "Sources::Core::Clock::tick",
            "Sources::Core::Ticker::start",
        ])

    def test_a_testable_import_holds_when_the_parse_is_read_from_the_cache(self):
        edges = build(SWIFT, from_cache=True)
        self.assertEqual(sorted(e[1] for e in edges if e[0] == "Tests::CoreTests::ClockTests::testNow"
                                and e[2] == "CALLS"),
                         self.calls_from("Tests::CoreTests::ClockTests::testNow"))

    def test_outside_the_targets_the_repository_is_one_module(self):
        self.assertEqual(self.calls_from("Xcode::App::Views::ListView::show"), ["Xcode::App::Models::Item::sample"])


# Receivers typed where the code states or makes the type: a Java or Swift
# parameter's declared type, a Kotlin call of a class's name (a constructor).
TYPED_RECEIVERS = {
    "src/main/java/com/x/Money.java": "package com.x;\npublic class Money { public int cents() { return 1; } }\n",
    "src/main/java/com/x/Other.java": "package com.x;\npublic class Other { public int cents() { return 2; } }\n",
    "src/main/java/com/x/A.java": """package com.x;
public class A {
  private Other m;
  int a(Money m) { return m.cents(); }
  int b(final com.x.Money n) { return n.cents(); }
  int c(String s) { return m.cents(); }
}
""",
    "Sources/App/Price.swift": "struct Price { func formatted() -> String { \"\" } }\nstruct Tag { func formatted() -> String { \"\" } }\n",
    "Sources/App/Label.swift": """func label(p: Price) -> String { p.formatted() }
struct View {
  let p: Tag
  init(q: Price) { _ = q.formatted() }
  func show(_ p: Price) -> String { p.formatted() }
  func tag() -> String { p.formatted() }
  func mod(p: inout Price) -> String { p.formatted() }
}
""",
    "src/main/kotlin/com/k/util/Fmt.kt": "package com.k.util\n\nclass Fmt { fun fmt(x: Int) = x.toString() }\nfun Pad(n: Int) = Fmt()\n",
    "src/main/kotlin/com/k/util/Use.kt": """package com.k.util

class Use { fun run() { Fmt().fmt(1) } }
""",
    "src/main/kotlin/com/k/app/Main.kt": """package com.k.app

import com.k.util.Fmt

class Main { fun run() { Fmt(  ).fmt(2); Pad(1).fmt(3) } }
""",
}


class TypedReceivers(Case):
    def test_a_receiver_typed_by_a_parameter_or_a_constructor_call_binds_that_types_method(self):
        edges = build(TYPED_RECEIVERS)
        calls = {(a, b) for a, b, c in edges if c == "CALLS"}
        j, sw, k = "src::main::java::com::x", "Sources::App", "src::main::kotlin::com::k"
        for caller, callee, bound in [
            (f"{j}::A::a", f"{j}::Money::cents", True),      # `Money m` wins over the field m
            (f"{j}::A::a", f"{j}::Other::cents", False),
            (f"{j}::A::b", f"{j}::Money::cents", True),      # a full name, `final`
            (f"{j}::A::c", f"{j}::Other::cents", True),      # the field, as before
            (f"{sw}::Label::label", f"{sw}::Price::formatted", True),
            (f"{sw}::View::init", f"{sw}::Price::formatted", True),
            (f"{sw}::View::show", f"{sw}::Price::formatted", True),   # `_ p: Price` over the field
            (f"{sw}::View::show", f"{sw}::Tag::formatted", False),
            (f"{sw}::View::tag", f"{sw}::Tag::formatted", True),
            (f"{sw}::View::mod", f"{sw}::Price::formatted", True),    # `inout`
            (f"{k}::util::Use::run", f"{k}::util::Fmt::fmt", True),       # same package
            (f"{k}::app::Main::run", f"{k}::util::Fmt::fmt", True),      # imported by name
        ]:
            self.assertEqual((caller, callee) in calls, bound, (caller, callee))
        # `Fmt(  )` makes a Fmt; `Pad(1)`, a function of another package
        # not imported, types nothing.
        self.assertEqual(sorted(b for a, b in calls if a == f"{k}::app::Main::run"),
                         [f"{k}::util::Fmt", f"{k}::util::Fmt::fmt"])


if __name__ == "__main__":
    unittest.main()
