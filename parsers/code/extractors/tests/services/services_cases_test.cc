// Service classes: the name scans per language, and the classifier over a
// hand-built navigation index.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/services/services.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace scase = vesk_code_extractors::services;
namespace scase_nk = vesk_core::node_kind;
using ScaseNames = std::vector<std::string>;
constexpr vesk_core::RepoId SCASE_REPO{8};
constexpr vesk_core::NodeId SCASE_MODULE{1000};

// Each row runs one scan and compares the whole name list, so order and repeats count. The lists
// come back sorted, not in text order: D is declared after Web yet stands first.
TEST(ServiceNameCases, ScansPerLanguage) {
  using Scan = ScaseNames (*)(std::string_view);
  struct Case {
    Scan scan;
    std::string text;
    ScaseNames names;
  };
  // A decorator reaches its class over blank lines, comments and other decorators, but a statement
  // such as const x = 1 ends the search. Named drops out because its annotation has an argument,
  // Hidden because of internal. Store qualifies with one pub and one pub async method; Two has no
  // async one, and the generic impl of G is left out. Repo has no matching suffix but three
  // receivers, *Repo, Repo and an unnamed one, plus NewRepo; Cache has three methods without a
  // constructor.
  const Case cases[] = {
      // TypeScript: the argument list is skipped whole, strings and nested brackets included.
      {scase::injectable_names, "@Injectable({ providedIn: 'root)', deps: [a(b)] })\nexport default abstract class Orders {}",
       {"Orders"}},
      {scase::injectable_names, "@Injectable() export class Same$1 {}", {"Same$1"}},
      {scase::injectable_names, "@Injectable()\n\n// note\n@Other()\n  class B {}\n", {"B"}},
      {scase::injectable_names, "@Injectable()\nconst x = 1;\nclass C {}\n", {}},
      {scase::injectable_names, "@Injectable(\nclass Open {}", {}},
      // Java and Kotlin.
      {scase::annotated_class_names, "@Service\n@Transactional\npublic final class Billing {}", {"Billing"}},
      {scase::annotated_class_names, "@Service(\"x\")\nclass Named {}", {}},
      {scase::annotated_class_names, "@Service\n@RestController\nclass Both {}", {"Both"}},
      {scase::annotated_class_names, "@Service\ninternal class Hidden\n@Controller\nopen class Web\n@Service data class D(val a: Int)",
       {"D", "Web"}},
      // Rust impl blocks.
      {scase::impl_service_names,
       "impl Store {\n  pub fn a() {}\n  pub async fn b() {}\n}\nimpl Two {\n  pub fn a() {}\n  pub fn b() {}\n}\n"
       "impl Display for Store {\n  pub fn a() {}\n pub async fn c() {}\n}\n"
       "mod m {\n    impl Inner { pub async fn x() {} pub async fn y() {} }\n}\nimpl<T> G<T> { pub async fn a() {} pub fn b() {} }\n",
       {"Inner", "Store"}},
      // Python dataclasses with methods and marker comments.
      {scase::python_service_names,
       "import x\n@dataclass\nclass Fields:\n    a: int\n\n@dataclasses.dataclass(frozen=True)\nclass Worker:\n    a: int\n"
       "    # comment\n    def run(self): pass\n\n# @service\n@decorated\nclass Marked:\n    pass\nclass Plain:\n    def f(self): pass\n",
       {"Marked", "Worker"}},
      {scase::python_service_names, "@dataclass\nclass Ends:\n    a: int\ndef run(): pass\n", {}},
      // Go: suffixes, or three methods and a constructor.
      {scase::go_service_names,
       "type UserService struct{}\ntype Repo struct {\n}\nfunc (r *Repo) A() {}\nfunc (r Repo) B() {}\nfunc (*Repo) C() {}\n"
       "func NewRepo() *Repo { return nil }\ntype Cache struct{}\nfunc (c *Cache) A() {}\nfunc (c *Cache) B() {}\n"
       "func (c *Cache) C() {}\ntype GrpcServer interface{}\ntype Gen[T any] struct{}\n",
       {"GrpcServer", "Repo", "UserService"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scan(c.text), c.names) << c.text;
}

// A navigation index with a module, classes and their members.
struct ScaseNav {
  vesk_code_domain::CodeNav nav;
  // Records one node and hands its id back for use as the parent of later members. The short name
  // is what follows the last "::", so app.orders::OrderService::load is recorded as load.
  vesk_core::NodeId add(std::uint64_t id, std::string_view qname, vesk_core::NodeKindId kind,
                        std::optional<vesk_core::NodeId> parent) {
    const std::size_t cut = qname.rfind("::");
    // Without the npos test, npos + 2 would wrap round to 1 and cut the first letter off a name
    // with no separator, such as app.orders.
    nav.record(vesk_core::NodeId{id}, cut == std::string_view::npos ? qname : qname.substr(cut + 2), qname, kind,
               parent);
    return vesk_core::NodeId{id};
  }
};

// Runs one extraction with stderr captured and replaces *err with what was printed, so a reused
// string holds the last run alone.
scase::ServicesOut scase_run(std::string_view text, std::string_view lang, const vesk_code_domain::CodeNav& nav,
                         std::string* err) {
  testing::internal::CaptureStderr();
  auto out = scase::extract_service_nodes(text, lang, nav, SCASE_MODULE, SCASE_REPO);
  *err = testing::internal::GetCapturedStderr();
  return out;
}

// A service is a new node next to the class, not a relabelled class. Both decorated names are in
// the text, but the index holds Iface as an interface, so one node results.
TEST(ServiceClassifierCases, NodesBesideClassesWithContainsEdges) {
  ScaseNav n;
  n.add(SCASE_MODULE.value, "app.orders", scase_nk::MODULE, std::nullopt);
  const auto cls = n.add(10, "app.orders::OrderService", scase_nk::CLASS, SCASE_MODULE);
  const auto load = n.add(11, "app.orders::OrderService::load", scase_nk::METHOD, cls);
  // A child of another kind under the same class, which must not get an edge; the edges go to the
  // METHOD and the FUNCTION child.
  n.add(12, "app.orders::OrderService::field", scase_nk::ENUM, cls);
  const auto save = n.add(13, "app.orders::OrderService::save", scase_nk::FUNCTION, cls);
  n.add(20, "app.orders::Iface", scase_nk::INTERFACE, SCASE_MODULE);
  std::string err;
  const auto out = scase_run("@Injectable({ providedIn: 'root' })\nexport class OrderService {}\n"
                           "@Injectable()\nexport class Iface {}\n",
                           "typescript", n.nav, &err);
  EXPECT_EQ(err, "");  // name scans carry no roles: no summary line
  ASSERT_EQ(out.nodes.size(), 1u);
  const auto sid = out.nodes[0].id;
  EXPECT_EQ(sid, vesk_core::NodeId::from_parts("code", SCASE_REPO, scase_nk::SERVICE, "app.orders::OrderService"));
  EXPECT_NE(sid, cls);
  EXPECT_EQ(out.nodes[0].confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(out.nav.qnames.at(sid), "app.orders::OrderService");
  EXPECT_EQ(out.nav.kinds.at(sid), scase_nk::SERVICE);
  // The service hangs under the class's own parent, which makes it a sibling of the class.
  EXPECT_EQ(out.nav.parents.at(sid), SCASE_MODULE);
  EXPECT_EQ(out.nav.qnames.size(), 1u);
  ASSERT_EQ(out.edges.size(), 2u);
  EXPECT_EQ(out.edges[0].to, load);
  EXPECT_EQ(out.edges[1].to, save);
  for (const auto& e : out.edges) {
    EXPECT_EQ(e.from, sid);
    EXPECT_EQ(e.category, vesk_core::edge_category::CONTAINS);
  }
  // Unknown language, or no record of a class kind: nothing.
  EXPECT_TRUE(scase_run("@Injectable()\nclass OrderService {}", "cobol", n.nav, &err).nodes.empty());
  EXPECT_TRUE(scase_run("@Injectable()\nclass Iface {}", "typescript", n.nav, &err).nodes.empty());
}

TEST(ServiceClassifierCases, OneNodePerMatchingClassAndDeterministicTies) {
  ScaseNav n;
  const auto a = n.add(30, "pkg::a::Billing", scase_nk::CLASS, std::nullopt);
  n.add(31, "pkg::b::Billing", scase_nk::STRUCT, std::nullopt);
  n.add(32, "pkg::a::Billing::run", scase_nk::METHOD, a);
  // Two records sharing one qualified name: the smaller id is used.
  const auto low = n.add(5, "pkg::Dup", scase_nk::CLASS, std::nullopt);
  // Its parent is id 6, the record that loses to id 5, so its absence from the edges shows that
  // members of the losing record are dropped.
  n.add(50, "pkg::Dup::m", scase_nk::METHOD, vesk_core::NodeId{6});
  n.add(51, "pkg::Dup::k", scase_nk::METHOD, low);
  n.add(6, "pkg::Dup", scase_nk::CLASS, std::nullopt);
  std::string err;
  const auto out = scase_run("@Service\nclass Billing {}\n@Service\nclass Dup {}\n", "java", n.nav, &err);
  std::vector<std::string> q;
  for (const auto& node : out.nodes) q.push_back(out.nav.qnames.at(node.id));
  // Nodes are grouped by class name first, then ordered by qualified name. A plain byte sort of
  // the qualified names would put pkg::Dup first, because 'D' comes before 'a'.
  EXPECT_EQ(q, (ScaseNames{"pkg::a::Billing", "pkg::b::Billing", "pkg::Dup"}));
  // Of three methods two get edges: run through id 30 and k through id 5.
  ASSERT_EQ(out.edges.size(), 2u);
  EXPECT_EQ(out.edges[0].to, vesk_core::NodeId{32});
  EXPECT_EQ(out.edges[1].to, vesk_core::NodeId{51});
  // pkg::a::Billing was recorded without a parent, and the module passed to the extraction is not
  // put in its place.
  EXPECT_FALSE(out.nav.parents.contains(out.nodes[0].id));
}

}  // namespace

namespace {

TEST(ServiceHostileCases, LargeRepetitiveFileStaysLinear) {
  std::string text;
  // Holds brackets that stay open, a lone quote and class headers without a body. A scan that ran
  // from each opener to the end of the text would redo most of the repeated file every time.
  const std::string unit =
      "@A(\n[X(\n#[Y(\nimpl X for Y\nimpl Z\n@Injectable()\n@Service\nclass A extends Command {\n"
      "class B : C,\n  where\n\"\ndefmodule M do\n  use GenServer\n@dataclass\nclass D:\n  def f(): pass\n"
      "type S struct{}\nfunc (s *S) A() {}\nclass R < Thor\n  def call\n@Injectable(\n";
  while (text.size() < (4u << 20)) text += unit;
  vesk_code_domain::CodeNav nav;
  nav.record(vesk_core::NodeId{1}, "A", "A", scase_nk::CLASS);
  const auto start = vesk_testing::thread_cpu_clock::now();
  for (const char* lang : {"php", "scala", "csharp", "dart", "ruby", "elixir", "typescript", "java", "rust", "python",
                           "go"}) {
    // Captured and thrown away to keep summary lines out of the test output.
    testing::internal::CaptureStderr();
    (void)scase::extract_service_nodes(text, lang, nav, SCASE_MODULE, SCASE_REPO);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
