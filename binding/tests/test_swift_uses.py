"""Uses that Swift defines, seen through a whole build: a module's main.swift
runs its top-level code, so the calls there have the module of main.swift as
their caller, bound as the module's other calls are (its own types and
functions, and the public ones of a target it imports); top-level code of
any other file is no code that runs, and calls nothing.

Each row is one use whose target must have the row's caller, and each
refused row one the build must leave unbound."""

import unittest

from test_ts_modules import Case
from use_table import Table

SWIFT = {
    "Package.swift": """// swift-tools-version:5.9
import PackageDescription
let package = Package(name: "Tool", targets: [
    .executableTarget(name: "App", dependencies: ["Core"]),
    .target(name: "Core"),
])
""",
    "Sources/App/Start.swift": "func start() {}\n\nstruct Greeter {\n    func greet() {}\n}\n",
    "Sources/App/main.swift": """import Core

let greeter = Greeter()
start()
do {
    try launch()
} catch {
    print(error)
}
func local() {
    helper()
}
""",
    "Sources/Core/Launch.swift": "public func launch() throws {}\n",
    # top-level code outside main.swift
    "Sources/Core/Loose.swift": "public func helper() {}\nhelper()\n",
}

MAIN = "Sources::App::main"

SWIFT_BOUND = [
    ("a function of the module", "Sources::App::Start::start", MAIN),
    ("a type of the module made", "Sources::App::Greeter", MAIN),
    ("an imported target's public function, inside a do block", "Sources::Core::Launch::launch", MAIN),
    ("a function declared in main.swift calls as before", "Sources::Core::Loose::helper", MAIN + "::local"),
]

SWIFT_REFUSED = [
    ("top-level code outside main.swift", "Sources::Core::Loose::helper", "Sources::Core::Loose"),
    ("a function's body is not the module's", "Sources::Core::Loose::helper", MAIN),
]


class MainSwift(Table, Case):
    FILES, BOUND, REFUSED = SWIFT, SWIFT_BOUND, SWIFT_REFUSED


if __name__ == "__main__":
    unittest.main()
