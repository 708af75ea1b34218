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


if __name__ == "__main__":
    unittest.main()
