"""Swift route paths built whole: a registration's path segments join with
one slash between them whatever slashes they are written with, so a Kitura
`router.get("/k")` is GET /k, never GET //k, and `router.get("/")` is GET /."""

import unittest

from built_services import OneTree

# registration as written -> the route it declares
FORMS = {
    'router.get("/k") { _, _, next in next() }': "GET /k",
    'router.get("/") { _, _, next in next() }': "GET /",
    'router.post("/items/") { _, _, next in next() }': "POST /items/",
    'router.put("api/", "/users") { _, _, next in next() }': "PUT /api/users",
    'router.delete("//twice") { _, _, next in next() }': "DELETE /twice",
    'router.patch("plain", ":id") { _, _, next in next() }': "PATCH /plain/:id",
}

APP = {
    "Package.swift": "// swift-tools-version:5.5\nimport PackageDescription\n"
    'let package = Package(name: "Shop", targets: [.executableTarget(name: "Shop")])\n',
    "Sources/Shop/Routes.swift": "import Kitura\n\nfunc routes(router: Router) {\n"
    + "".join(f"    {form}\n" for form in FORMS)
    + "}\n",
}


class SwiftRoutePaths(OneTree):
    FILES = APP

    def test_joined_paths_have_no_doubled_slash(self):
        got = sorted(r["qname"] for r in self.built.of_kind("ROUTE"))
        self.assertEqual(got, sorted(FORMS.values()))


if __name__ == "__main__":
    unittest.main()
