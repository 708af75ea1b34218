#include "vesk/code_domain/project_roots.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "vesk/code_domain/manifest_labels.h"
#include "walk_tree.h"

namespace pr = vesk_code_domain::project_roots;

namespace {
pr::ReadEntry reader(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view name) -> std::optional<std::string> {
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(ProjectRoots, DetectByTableOrder) {
  const std::vector<std::string> both = {"go.mod", "package.json"};
  auto r = pr::detect_root(both, reader({{"package.json", R"({"name":"web"})"}, {"go.mod", "module x\n"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (pr::DetectedRoot{"package.json", "npm", "web"}));

  const std::vector<std::string> cfg = {"setup.cfg"};
  EXPECT_FALSE(pr::detect_root(cfg, reader({{"setup.cfg", "[tool]\nx=1\n"}})));
  const std::vector<std::string> cfg_cmake = {"CMakeLists.txt", "setup.cfg"};
  r = pr::detect_root(cfg_cmake, reader({{"setup.cfg", "[tool]\n"}, {"CMakeLists.txt", "  PROJECT (x)\n"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ecosystem, "cmake");
  EXPECT_FALSE(pr::detect_root(std::vector<std::string>{"CMakeLists.txt"}, reader({{"CMakeLists.txt", "projectile(x)\n"}})));

  r = pr::detect_root(std::vector<std::string>{"App.csproj", "App.sln"}, reader({}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (pr::DetectedRoot{"App.sln", "dotnet", "App"}));
  r = pr::detect_root(std::vector<std::string>{"LIB.CSPROJ"}, reader({}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "LIB");
  EXPECT_FALSE(pr::detect_root(std::vector<std::string>{".sln", "README.md"}, reader({})));

  // An unreadable manifest still makes a root, without a label.
  r = pr::detect_root(std::vector<std::string>{"package.json"}, reader({}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, std::nullopt);
}

// The walk offers detect_root only the names may_mark_root lets through: a
// name it holds back must be one detect_root would pass over, with any text.
TEST(ProjectRoots, MayMarkRootHoldsBackOnlyNamesDetectionPassesOver) {
  const struct {
    const char* name;
    bool marks;
  } cases[] = {
      {"package.json", true},   {"Gemfile", true},        {"build.gradle.kts", true}, {"CMakeLists.txt", true},
      {"setup.cfg", true},      {"App.csproj", true},     {"x.SLN", true},            {"a.b.fsproj", true},
      {"App.VbProj", true},     {"gemfile", false},       {"package.json.bak", false}, {"README.md", false},
      {".sln", false},          {"sln", false},           {"a.slnx", false},          {"a.sl", false},
      {"x.csproj.user", false}, {"", false},
      {"a..sln", true},         {".x.csproj", true},      {"..sln", true},            {"x.", false},
      {"x.sln.", false},        {"csproj", false},        {"x.CsProJ", true},         {"package.JSON", false},
  };
  const auto confirming = [](std::string_view) -> std::optional<std::string> {
    return std::string("[metadata]\nproject(x)\n");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pr::may_mark_root(c.name), c.marks);
    EXPECT_EQ(pr::detect_root(std::vector<std::string>{c.name}, confirming).has_value(), c.marks);
  }
}

TEST(ProjectRoots, MakeDeclaredAndMarker) {
  EXPECT_EQ(pr::ProjectRoot::make("", "go", "go.mod", std::nullopt),
            (pr::ProjectRoot{"", "root", "go.mod", "go"}));
  EXPECT_EQ(pr::ProjectRoot::make("services/billing", "npm", "package.json", std::nullopt),
            (pr::ProjectRoot{"services/billing", "billing", "services/billing/package.json", "npm"}));
  EXPECT_EQ(pr::ProjectRoot::declared("svc/api", std::string_view(" Api ")).label, "Api");
  EXPECT_EQ(pr::ProjectRoot::declared("svc/api", std::string_view("${x}")).label, "api");
  EXPECT_EQ(pr::ProjectRoot::declared("svc/api", std::string_view(std::string(201, 'a'))).label, "api");
  const auto top = pr::ProjectRoot::declared("", std::nullopt);
  EXPECT_EQ(top, (pr::ProjectRoot{"", "root", ".vesk/overlay.toml", "declared"}));

  std::vector<pr::ProjectRoot> roots = {pr::ProjectRoot::make("a", "npm", "package.json", std::nullopt),
                                        pr::ProjectRoot::make("b", "go", "go.mod", std::nullopt),
                                        pr::ProjectRoot::make("c", "go", "go.mod", std::nullopt)};
  EXPECT_EQ(pr::marker(roots), "3 project roots (go=2 npm=1)");
}

TEST(ManifestLabels, Scanners) {
  struct Case {
    const char* file;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"go.mod", "// c\nmodule \"example.com/a/b\" // note\n", "example.com/a/b"},
      {"go.mod", "modulex y\nmodule\n", nullptr},
      {"go.mod", "module `m`\nmodule other\n", "m"},
      {"Cargo.toml", "[dependencies]\nname = \"dep\"\n[package]\nname = \"crate\"\n", "crate"},
      {"Cargo.toml", "[package]\nname = crate\n", nullptr},
      {"Cargo.toml", "[[package]]\nname = 'x'\n", "x"},
      {"pyproject.toml", "[tool.poetry]\nname = 'poet'\n", "poet"},
      {"pyproject.toml", "[project]\nname = \"proj\"\n", "proj"},
      {"setup.cfg", "[metadata]\nname = plain-name\n", "plain-name"},
      {"package.json", R"({"version":"1","dependencies":{"name":"no"},"name":"yes"})", "yes"},
      {"package.json", R"({"name": 5})", nullptr},
      {"package.json", "\xEF\xBB\xBF {\"name\":\"bom\"}", "bom"},
      {"package.json", R"({"name":"\u0041b\n"})", "Ab"},
      {"package.json", R"({"name":"\ud800"})", nullptr},
      {"package.json", R"({"a":["name"],"b":"name","name":"ok"})", "ok"},
      {"package.json", R"(["name"])", nullptr},
      {"composer.json", R"({"name":"vendorx/tool"})", "vendorx/tool"},
      {"pom.xml",
       "<project><!-- <artifactId>no</artifactId> --><parent><artifactId>par</artifactId></parent>"
       "<artifactId> mine </artifactId></project>",
       "mine"},
      {"mix.exs", "def project, do: [myapp: :x, app: :my_app, version: 1]", "my_app"},
      {"mix.exs", "myapp: :x", nullptr},
      {"pubspec.yaml", "description: x\nname: flutter_demo # comment\n", "flutter_demo"},
      {"pubspec.yaml", "deps:\n  name: nested\n", nullptr},
      {"Shop.Web.csproj", "", "Shop.Web"},
      {"App.SLN", "", "App"},
      {"setup.py", "name='x'", nullptr},
      {"package.json", "{\"name\":\"a\\tb\"}", nullptr},
      {"package.json", R"({"name":"a::b"})", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = pr::manifest_label(c.file, c.text);
    if (c.want)
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.file << ": " << c.text;
    else
      EXPECT_FALSE(got.has_value()) << c.file << ": " << c.text << " -> " << *got;
  }
  EXPECT_EQ(pr::clean_label(std::string(200, 'x')).has_value(), true);
  EXPECT_EQ(pr::clean_label(std::string(201, 'x')).has_value(), false);
  EXPECT_EQ(pr::clean_label("\xC2\x85"), std::nullopt);  // U+0085: white space, trimmed to nothing
  EXPECT_EQ(pr::clean_label("a\xC2\x90" "b"), std::nullopt);  // U+0090: control
}

TEST(ManifestLabels, ProjectName) {
  WalkTree t;
  t.file("a/go.mod", "module github.com/org/tool\n");
  EXPECT_EQ(pr::project_name(t / "a"), "tool");
  t.file("a/package.json", R"({"name":"pkg"})");
  EXPECT_EQ(pr::project_name(t / "a"), "pkg");
  t.dir("plain");
  EXPECT_EQ(pr::project_name(t / "plain"), "plain");
  // A manifest linked from outside the directory is not read.
  t.file("secret/Cargo.toml", "[package]\nname = \"leak\"\n");
  t.link("b/Cargo.toml", t / "secret/Cargo.toml");
  EXPECT_EQ(pr::project_name(t / "b"), "b");
}
