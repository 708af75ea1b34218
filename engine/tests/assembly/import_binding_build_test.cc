// Imports through whole builds: an import never binds a file to itself, and an
// import naming a package from outside the repository binds to nothing in it,
// however its last name matches a file or a declaration here (Go: a path no
// go.mod module path covers; Java and Kotlin: a package no file declares; C#:
// a namespace no file declares).
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace import_binding_build_test {
namespace {

struct Case {
  const char* repo;
  std::vector<std::pair<const char*, const char*>> files;  // path, source
  std::set<std::string> imports;  // "from -> to @line" (0-based line) of every IMPORTS edge
};

TEST(ImportBindingBuild, OutsidePackagesAndTheImporterItselfBindNothing) {
  const std::vector<Case> cases = {
      {"go-mod",
       {{"go.mod", "module github.com/acme/app\n\ngo 1.21\n"},
        {"auth/cors.go",
         "package auth\n\nimport (\n\t\"github.com/gin-contrib/cors\"\n\t\"github.com/acme/app/store\"\n)\n\n"
         "func Setup() { cors.Default(); store.Open() }\n"},
        {"store/db.go", "package store\n\nfunc Open() {}\n"},
        {"main.go",
         "package main\n\nimport (\n\t\"github.com/rs/cors\"\n\t\"github.com/acme/app/auth\"\n)\n\n"
         "func main() { cors.AllowAll(); auth.Setup() }\n"}},
       {"auth::cors -> store::db @4", "main -> auth::cors @4"}},
      // Without a go.mod the last name may still pick a file, never the importer.
      {"go-plain",
       {{"auth/cors.go", "package auth\n\nimport \"github.com/gin-contrib/cors\"\n\nfunc Setup() { cors.Default() }\n"}},
       {}},
      {"java",
       {{"src/main/java/com/acme/security/Authenticator.java",
         "package com.acme.security;\n\npublic class Authenticator {}\n"},
        {"src/main/java/com/acme/App.java",
         "package com.acme;\n\nimport com.acme.security.Authenticator;\n\nclass App {}\n"},
        {"src/main/java/com/acme/Web.java", "package com.acme;\n\nimport io.auth.Authenticator;\n\nclass Web {}\n"}},
       {"src::main::java::com::acme::App -> src::main::java::com::acme::security::Authenticator @2"}},
      // Kotlin files need not sit where their package says: the import of a
      // function binds the file of the package that declares it.
      {"kotlin",
       {{"src/main/kotlin/Security.kt", "package com.acme.security\n\nfun auth() {}\n"},
        {"src/main/kotlin/App.kt",
         "package com.acme\n\nimport io.ktor.server.auth.*\nimport com.acme.security.auth\n\nfun main() { auth() }\n"}},
       {"src::main::kotlin::App -> src::main::kotlin::Security @3"}},
      // A using binds only to a namespace the repository declares whole (or a
      // type in one), as written or from within an enclosing namespace of its
      // file; a file with no namespace is held to the same rule.
      {"csharp",
       {{"Shared/Authorization/Roles.cs", "namespace BlazorShared.Authorization\n{\n    public class Roles { }\n}\n"},
        {"Web/Pages/Models/Item.cs", "namespace Web.Pages.Models;\n\npublic class Item { }\n"},
        {"Web/Pages/Index.cs",
         "using Microsoft.AspNetCore.Authorization;\nusing BlazorShared.Authorization;\n"
         "using static BlazorShared.Authorization.Roles;\n\nnamespace Web.Pages\n{\n    using Models;\n"
         "    using Microsoft.AspNetCore.Mvc.Models;\n    public class Index { }\n}\n"},
        {"Program.cs", "using Microsoft.AspNetCore.Authorization;\nusing BlazorShared.Authorization;\n\nvar app = 1;\n"}},
       {"Program -> BlazorShared::Authorization @1", "Web::Pages::Index -> BlazorShared::Authorization @1",
        "Web::Pages::Index -> BlazorShared::Authorization::Roles @2", "Web::Pages::Index -> Web::Pages::Models @6"}},
  };
  vesk_test::TempDir d;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    for (const auto& [path, source] : c.files) vesk_test::write_file(d.path / c.repo / path, source);
    paths.push_back((d.path / c.repo).string());
  }
  const auto built = vesk_test::build_captured(paths);
  ASSERT_TRUE(built.result) << built.result.error();
  std::vector<std::set<std::string>> found(cases.size());
  for (const auto& g : built.result->graph.repos) {
    // The repository a graph belongs to, by the root its label stands for.
    const auto at = built.result->repo_roots.find(g.repo);
    const std::string root = at == built.result->repo_roots.end() ? "?" : at->second;
    std::size_t i = 0;
    while (i < cases.size() && !root.ends_with(std::string("/") + cases[i].repo)) ++i;
    ASSERT_LT(i, cases.size()) << root;
    std::set<std::string>& have = found[i];
    for (const auto& e : g.edges) {
      if (e.category != vesk_core::edge_category::IMPORTS) continue;
      const auto ev = vesk_code_domain::evidence::Evidence::of(e);
      const std::string line = ev && ev->line ? std::to_string(*ev->line) : "?";
      have.insert(g.nav.qnames.at(e.from) + " -> " + g.nav.qnames.at(e.to) + " @" + line);
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(found[i], cases[i].imports) << cases[i].repo;
}

}  // namespace
}  // namespace import_binding_build_test
