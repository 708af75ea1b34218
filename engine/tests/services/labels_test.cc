/*
 * Pins the rules that turn paths, repositories and projects into service names. A keying is chosen
 * from the graph, service_of applies it to a file path, and the label map supplies the repository
 * names. Native shells inside an app are assigned to the app first, which is why they do not show
 * up as project roots of their own. The inputs are plain tables or small fixture graphs, and
 * nothing is read from disk.
 */
#include "vesk/engine/services/labels.h"

#include <gtest/gtest.h>

#include "answers/fixture.h"

using namespace vesk_engine::services;
using vesk_core::CellPayload;
using vesk_core::RepoId;

TEST(ServiceKey, KeyingsAndPrefix) {
  // With a single label the top-level keying gives the bare directory; with two it puts the label
  // in front, as in "api/src". An id without a label gets no such prefix, and under per-repository
  // keying it is named by its number, as in "repo17".
  LabelMap one{{RepoId{17}, "api"}};
  LabelMap two{{RepoId{17}, "api"}, {RepoId{18}, "web"}};
  EXPECT_EQ(service_of("src/a.ts", RepoId{17}, keying::PerRepo{}, one), "api");
  EXPECT_EQ(service_of("src/a.ts", RepoId{17}, keying::PerRepo{}, {}), "repo17");

  const ServiceKeying top = keying::TopLevelDir{};
  EXPECT_EQ(service_of("src/a.ts", RepoId{17}, top, one), "src");
  // A file without a directory in front of it has no top-level name; the leading slash of
  // "/abs.go" does not count as one.
  EXPECT_EQ(service_of("main.go", RepoId{17}, top, one), "(root)");
  EXPECT_EQ(service_of("/abs.go", RepoId{17}, top, one), "(root)");
  EXPECT_EQ(service_of("src/a.ts", RepoId{17}, top, two), "api/src");
  EXPECT_EQ(service_of("src/a.ts", RepoId{99}, top, two), "src");

  // The deepest root that contains the path wins, and it must match whole segments: "svc/apix.go"
  // is not below "svc/api" and so falls to "svc". A path equal to a root belongs to it.
  const ServiceKeying roots = keying::ProjectRoots{{"svc", "svc/api"}};
  EXPECT_EQ(service_of("svc/api/x.go", RepoId{1}, roots, {}), "svc/api");
  EXPECT_EQ(service_of("svc/apix.go", RepoId{1}, roots, {}), "svc");
  EXPECT_EQ(service_of("svc", RepoId{1}, roots, {}), "svc");
  EXPECT_EQ(service_of("web/y.ts", RepoId{1}, roots, {}), "(outside projects)");
  EXPECT_EQ(keying_text(roots), "project_roots");
  EXPECT_EQ(keying_text(top), "top_level_dir");
  EXPECT_EQ(keying_text(keying::PerRepo{}), "per_repo");
}

TEST(PlatformHosts, ShellsUnderAppPlatformDirs) {
  using P = std::pair<std::string, std::string>;
  {
    // app/android/app is two levels below the app but still belongs to it, since app/android in
    // between is a host itself. tools/linux has no project above it and so gets no owner. The
    // order of the list does not matter here: the nested module comes before its parents.
    const std::vector<P> projects = {{"app/android/app", "gradle"}, {"app", "npm"},     {"app/android", "gradle"},
                                     {"app/ios", "swift"},          {"tools/linux", "cmake"}};
    const PlatformHosts want = {{"app/android", "app"}, {"app/android/app", "app"}, {"app/ios", "app"}};
    EXPECT_EQ(platform_host_owners(projects), want);
  }
  {
    // The intermediate root is no host (a go project), so the module below is none either.
    const std::vector<P> projects = {{"x", "npm"}, {"x/android", "go"}, {"x/android/app", "gradle"}};
    EXPECT_TRUE(platform_host_owners(projects).empty());
  }
  {
    const std::vector<P> projects = {{"x", "npm"}, {"x/mod", "maven"}};
    EXPECT_TRUE(platform_host_owners(projects).empty());
  }
  {
    // "." is an app root; the deepest app root owns.
    const std::vector<P> projects = {{".", "npm"}, {"ios", "swift"}, {"m", "dart"}, {"m/android", "gradle"}};
    const PlatformHosts want = {{"ios", "."}, {"m/android", "m"}};
    EXPECT_EQ(platform_host_owners(projects), want);
  }
}

TEST(RepoLabels, WidenUntilDistinctThenSuffix) {
  using P = std::pair<RepoId, std::string>;
  {
    // The last segment is tried first. Both "api" paths collide and grow to "a/api" and "b/api",
    // while "web" is already unique and stays short; its trailing slash is ignored.
    const std::vector<P> repos = {{RepoId{1}, "/w/a/api"}, {RepoId{2}, "/w/b/api"}, {RepoId{3}, "/w/web/"}};
    const LabelMap want = {{RepoId{1}, "a/api"}, {RepoId{2}, "b/api"}, {RepoId{3}, "web"}};
    EXPECT_EQ(repo_label_map(repos), want);
  }
  {
    // Equal paths stay equal however far they are widened. The repository listed first here keeps
    // the plain label and the other gets "#417", the last three digits of its id 2417.
    const std::vector<P> repos = {{RepoId{5001}, "/nonexistent-w/api"}, {RepoId{2417}, "/nonexistent-w/api"}};
    const LabelMap want = {{RepoId{5001}, "nonexistent-w/api"}, {RepoId{2417}, "nonexistent-w/api#417"}};
    EXPECT_EQ(repo_label_map(repos), want);
  }
  {
    // First path of a repeated id wins; the root has no components.
    const std::vector<P> repos = {{RepoId{1}, "/"}, {RepoId{2}, "/x/y"}, {RepoId{2}, "/z"}};
    const LabelMap want = {{RepoId{1}, "repo"}, {RepoId{2}, "y"}};
    EXPECT_EQ(repo_label_map(repos), want);
  }
  // Empty segments, "." and ".." are dropped. The ".." does not take "b" with it, so this is no
  // path resolution.
  EXPECT_EQ(path_components("/nonexistent-a/./b/../c//"),
            (std::vector<std::string>{"nonexistent-a", "b", "c"}));
}

TEST(JsonFile, OnlyANonEmptyTopLevelString) {
  struct Case {
    CellPayload p;
    std::optional<std::string> want;
  };
  // The payload must be one complete JSON object in a json or text cell; the same characters in a
  // bytes cell give nothing. White space after the object is accepted and other trailing text is
  // not. Of two "file" keys the last wins. The number 03, a raw tab inside a string and invalid
  // UTF-8 each make the whole text invalid, even where "file" has already been seen. The nesting
  // of 100000 brackets must end in no result and not in a stack overflow.
  const Case cases[] = {
      {CellPayload::json(R"({"file":"a/b.py","start_line":3})"), "a/b.py"},
      {CellPayload::text(R"({"x":{"file":"no"},"file":"yes"})"), "yes"},
      {CellPayload::json(R"({"file":""})"), std::nullopt},
      {CellPayload::json(R"([{"file":"a"}])"), std::nullopt},
      {CellPayload::json("not json"), std::nullopt},
      {CellPayload::json(R"({"file":"a"} trailing)"), std::nullopt},
      {CellPayload::json(R"({"file":3})"), std::nullopt},
      {CellPayload::json(R"({"file":{"file":"a"}})"), std::nullopt},
      {CellPayload::bytes(R"({"file":"a"})"), std::nullopt},
      {CellPayload::json(std::string(100000, '[') + std::string(100000, ']')), std::nullopt},
      // The shapes the engine writes, and texts that only start like them.
      {CellPayload::json(R"({"file":"a/b.py"})"), "a/b.py"},
      {CellPayload::json(R"({"file":"a/b.py","start_line":0,"end_line":12})"), "a/b.py"},
      {CellPayload::text(R"({"file":"a/b.py","start_line":3,"end_line":4})"), "a/b.py"},
      {CellPayload::json(R"({"file":"a\"b","start_line":3,"end_line":4})"), "a\"b"},
      {CellPayload::json(R"({"file":"a\u0041","start_line":3,"end_line":4})"), "aA"},
      {CellPayload::json("{\"file\":\"caf\xc3\xa9.py\"}"), "caf\xc3\xa9.py"},
      {CellPayload::json("{\"file\":\"bad\xff.py\"}"), std::nullopt},
      {CellPayload::json("{\"file\":\"tab\t.py\"}"), std::nullopt},
      {CellPayload::json(R"({"file":"a","start_line":03,"end_line":4})"), std::nullopt},
      {CellPayload::json(R"({"file":"a","start_line":3,"end_line":4} )"), "a"},
      {CellPayload::json(R"({"file":"a","start_line":3,"end_line":4}x)"), std::nullopt},
      {CellPayload::json(R"({"file":"a","start_line":3})"), "a"},
      {CellPayload::json(R"({"file":"a","file":"b"})"), "b"},
      {CellPayload::json(R"({"file":"a")"), std::nullopt},
      {CellPayload::json(R"({"file":"a","start_line":-1,"end_line":4})"), "a"},
  };
  // The message is cut to 40 characters because one payload is 200000 bytes long.
  for (const Case& c : cases) EXPECT_EQ(json_file(c.p), c.want) << c.p.data.substr(0, 40);
}

TEST(DefaultKeying, ReposThenProjectRootsThenTopLevelDir) {
  using answers_fixture::Repo;
  // Two repositories decide for per-repository keying even though one of them has a project.
  Repo a, b;
  a.g.repo = RepoId{1};
  b.g.repo = RepoId{2};
  a.project(1, "svc", "npm");
  EXPECT_EQ(default_keying(answers_fixture::merged({a, b})), ServiceKeying(keying::PerRepo{}));

  // A lone project at "." covers the whole repository and would separate nothing, so the top-level
  // directories are used.
  Repo root;
  root.project(1, ".", "npm");
  EXPECT_EQ(default_keying(answers_fixture::merged({root})), ServiceKeying(keying::TopLevelDir{}));

  // The native shells of the app are folded into it; a cmake project outside any app stays a root.
  Repo app;
  app.project(1, "app", "npm")
      .project(2, "app/android", "gradle")
      .project(3, "app/ios", "swift")
      .project(4, "app/android/app", "gradle")
      .project(5, "tools/linux", "cmake");
  const auto g = answers_fixture::merged({app});
  const PlatformHosts hosts = {{"app/android", "app"}, {"app/android/app", "app"}, {"app/ios", "app"}};
  EXPECT_EQ(platform_host_roots(g), hosts);
  const ServiceKeying k = default_keying(g);
  EXPECT_EQ(k, ServiceKeying(keying::ProjectRoots{{"app", "tools/linux"}}));
  // app/android is no root of its own in this keying, so its files fall to the surrounding "app".
  EXPECT_EQ(service_of("app/android/x.kt", RepoId{0}, k, {}), "app");
}
