// Module, types, members, parents and imports of the Scala parser.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_scala/parse.h"

namespace scala_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace sit = vesk_code_domain::import_target;
using vesk_core::NodeId;

constexpr vesk_core::RepoId SCALA_REPO{11};

vesk_code_domain::FileParse scala_parse(const std::string& src, const std::string& module = "app::models::User") {
  auto r = vesk_parser_scala::parse_file(src, "User.scala", module, SCALA_REPO);
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : vesk_code_domain::FileParse{};
}

std::vector<std::string> scala_qnames(const vesk_code_domain::FileParse& fp, vesk_core::NodeKindId kind) {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes)
    if (fp.nav.kinds.at(n.id) == kind) out.push_back(fp.nav.qnames.at(n.id));
  return out;
}

TEST(ScalaEntry, Naming) {
  auto fp = scala_parse(
      "package app.models\n\nimport a.b.{C, D => E}\nimport a.b._\n\nclass User(name: String) extends pkg.Base[Int] with "
      "Named with Logging {\n  def run(): Unit = {\n    def inner() = 1\n  }\n  val x = 1\n}\n\nobject User {\n  def apply() = "
      "new User(\"a\")\n}\n\ntrait Repo {\n  def find: Int\n}\n\nclass Outer {\n  object Inner {\n    def f = 1\n  }\n}\n\n"
      "def top() = 1\n");
  EXPECT_EQ(scala_qnames(fp, nk::CLASS), (std::vector<std::string>{"app::models::User", "app::models::User",
                                                                   "app::models::Outer", "app::models::Outer::Inner"}));
  EXPECT_EQ(scala_qnames(fp, nk::INTERFACE), (std::vector<std::string>{"app::models::Repo"}));
  EXPECT_EQ(scala_qnames(fp, nk::METHOD), (std::vector<std::string>{"app::models::User::run", "app::models::User::apply",
                                                                    "app::models::Outer::Inner::f"}));
  EXPECT_EQ(scala_qnames(fp, nk::FUNCTION), (std::vector<std::string>{"app::models::User::top"}));
  std::vector<std::pair<std::string, bool>> parents;
  for (const auto& u : fp.unresolved)
    parents.emplace_back(std::get<vesk_code_domain::call_qualifier::Bare>(u.qualifier).name, u.category == ec::INHERITS_FROM);
  EXPECT_EQ(parents, (std::vector<std::pair<std::string, bool>>{{"Base", true}, {"Named", false}, {"Logging", false}}));
  std::vector<std::string> imports;
  for (const auto& i : fp.imports) imports.push_back(std::get<sit::Module>(i.target).path);
  EXPECT_EQ(imports, (std::vector<std::string>{"app.models", "a.b.{C, D => E}", "a.b._"}));
  const NodeId outer = NodeId::from_parts("code", SCALA_REPO, nk::CLASS, "app::models::Outer");
  const NodeId inner = NodeId::from_parts("code", SCALA_REPO, nk::CLASS, "app::models::Outer::Inner");
  std::size_t defines = 0;
  for (const auto& e : fp.edges) defines += e.from == outer && e.to == inner && e.category == ec::DEFINES;
  EXPECT_EQ(defines, 1u);

  auto bare = scala_parse("class User\n", "User");
  EXPECT_EQ(scala_qnames(bare, nk::CLASS), (std::vector<std::string>{"User"}));
}

TEST(ScalaEntry, HostileNesting) {
  for (const std::string opener : {"class C {", "object O {", "trait T {"}) {
    std::string src;
    for (int i = 0; i < 50000; ++i) src += opener + "\n";
    for (int i = 0; i < 50000; ++i) src += "}\n";
    const auto start = vesk_testing::thread_cpu_clock::now();
    auto fp = scala_parse(src);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(30)) << opener;
    EXPECT_FALSE(fp.nodes.empty());
  }
}

}  // namespace
}  // namespace scala_test
