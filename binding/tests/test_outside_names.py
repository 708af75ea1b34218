"""Names a library outside the repository may own, seen through whole
builds. Inside a Kotlin lambda with a receiver (`with(target) { }`,
`target.apply { }`, `target.run { }`, a builder's block) a bare call is the
receiver's first: it binds the receiver's type's method where the
repository declares the type, and never a function of the enclosing class
(a Gradle plugin's `apply(...)` inside `with(project) { }` is the project's).
A lambda without a receiver (`forEach { }`) or with the class's own
(`apply { }`, `run { }` on no receiver) keeps the class's functions.

A Swift bare call in a file that imports a target of the repository and a
module outside it (`import Spectre` beside `import TestSupport`) binds the
target's function only where the arguments fit its parameters, and then as
no fact: the outside module may declare the name too."""

import unittest

from stderr_capture import quiet
from test_ts_modules import Built, Case
from use_table import Table

KOTLIN = {
    "src/app/Settings.kt": """package app

class Settings {
    fun describe(): String = "s"
}
""",
    "src/app/Conventions.kt": """package app

import org.gradle.api.Plugin
import org.gradle.api.Project

class Conventions : Plugin<Project> {
    override fun apply(target: Project) {
        with(target) {
            apply(target)
        }
    }

    fun viaApply(target: Project) {
        target.apply { apply(target) }
    }

    fun viaRun(target: Project) {
        target.run { apply(target) }
    }

    fun built(): String = buildString { describe() }

    fun describe(): String = "c"

    fun repositoryReceiver(settings: Settings) {
        with(settings) { describe() }
    }

    fun noReceiver(targets: List<Project>) {
        targets.forEach { apply(it) }
    }

    fun ownReceiver(target: Project) {
        run { apply(target) }
    }
}
""",
}

C = "src::app::Conventions::"

KOTLIN_BOUND = [
    ("a repository type's receiver binds its method", "src::app::Settings::describe", C + "repositoryReceiver"),
    ("a lambda without a receiver keeps the class's", C + "apply", C + "noReceiver"),
    ("the class's own run keeps the class's", C + "apply", C + "ownReceiver"),
]
KOTLIN_REFUSED = [
    ("with(target): no self-call of apply", C + "apply", C + "apply"),
    ("target.apply { apply(...) }", C + "apply", C + "viaApply"),
    ("target.run { apply(...) }", C + "apply", C + "viaRun"),
    ("a builder's block is the builder's", C + "describe", C + "built"),
    ("a repository type's receiver, not the class's", C + "describe", C + "repositoryReceiver"),
]


class KotlinReceiverLambdas(Table, Case):
    FILES, BOUND, REFUSED = KOTLIN, KOTLIN_BOUND, KOTLIN_REFUSED


SWIFT = {
    "Package.swift": """// swift-tools-version:5.9
import PackageDescription
let package = Package(name: "Kit", targets: [
    .target(name: "TestSupport"),
    .target(name: "Kit"),
    .testTarget(name: "KitTests", dependencies: ["Kit", "TestSupport"]),
])
""",
    "Sources/TestSupport/Expect.swift": "public func expect(_ values: [Int]) -> Bool { return true }\n",
    "Sources/Kit/Kit.swift": "public func kit() {}\n",
    "Tests/KitTests/SpecTests.swift": """import Spectre
import TestSupport

func specs() {
    try expect(2 + 2) == 4
}

func twoArguments() {
    expect(1, 2)
}
""",
    "Tests/KitTests/OwnTests.swift": """import Foundation
import TestSupport

func own() {
    _ = expect([1])
}
""",
}

EXPECT = "Sources::TestSupport::Expect::expect"
SPEC, OWN = "Tests::KitTests::SpecTests::", "Tests::KitTests::OwnTests::"


class SwiftOutsideModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.repo = Built(SWIFT)

    @classmethod
    def tearDownClass(cls):
        cls.repo.close()

    def tier(self, caller):
        answer, _ = quiet(lambda: self.repo.g.why(caller, EXPECT, category="CALLS"))
        return sorted({e["tier"] for e in answer["edges"] if e["category"] == "CALLS"})

    def test_each_call_binds_with_its_tier(self):
        # (form, caller, tiers of its CALLS edges to the target's expect)
        rows = [
            ("beside an outside module's import: below a fact", SPEC + "specs", ["derived"]),
            ("arguments the target's expect cannot take: none", SPEC + "twoArguments", []),
            ("beside the platform's imports only: a fact", OWN + "own", ["fact"]),
        ]
        for form, caller, tiers in rows:
            with self.subTest(form=form):
                self.assertEqual(self.tier(caller), tiers)


if __name__ == "__main__":
    unittest.main()
