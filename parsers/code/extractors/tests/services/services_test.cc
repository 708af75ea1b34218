/*
 * Checks service detection in two halves: the scans that pull candidate names out of source text,
 * and classify, which looks names up in an index and builds nodes, edges and the summary text. The
 * scans get text alone, while classify gets names and hits written by hand, so a failure points to
 * one half. svc_nav builds the index with ids derived from the same repo and module constants that
 * are passed to classify. A timing case bounds three scans on long runs of repeated lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/services/services.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace svc = vesk_code_extractors::services;
namespace svc_nk = vesk_core::node_kind;
const vesk_core::RepoId SVC_REPO{48};
// Must stay below SVC_REPO, from which it is derived.
const vesk_core::NodeId SVC_MODULE = vesk_core::NodeId::from_parts("code", SVC_REPO, svc_nk::MODULE, "app::svc");

std::string svc_join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Results are sorted and free of repeats: Inline comes first in the text but second in the list,
// and C, declared twice, is listed once. The ")" inside quotes does not close the argument list.
// The Go type other has three methods but no constructor, so it stays out while repo gets in.
TEST(ServiceNames, ScansPerLanguage) {
  struct Case {
    std::vector<std::string> (*scan)(std::string_view);
    const char* text;
    const char* names;
  } cases[] = {
      {&svc::injectable_names, "@Injectable({ providedIn: 'root', x: \")\" })\nexport default abstract class OrderService {}",
       "OrderService"},
      {&svc::injectable_names, "@Injectable() export class Inline {}\n@Injectable()\n@Other()\n// c\nclass Below {}",
       "Below,Inline"},
      {&svc::injectable_names, "@Injectable()\nconst x = 1;\nclass Late {}\n@Injectable(", ""},
      {&svc::annotated_class_names,
       "@Service\n@Transactional\npublic class A {}\n@Service(\"x\")\nclass B {}\n@Service @RestController\n"
       "public final class C {}\n@RestController\nclass C {}\n@Service\ninternal class D\n@Controller\nopen class E",
       "A,C,E"},
      {&svc::impl_service_names,
       "impl Good {\n pub fn a() {}\n pub async fn b() {}\n}\nimpl Two {\n pub fn a() {}\n pub fn b() {}\n}\n"
       "impl Trait for X {\n pub fn a() {}\n pub async fn b() {}\n}\nmod m {\n    impl Inner {\n"
       "        pub async fn a() {}\n        pub async fn b() {}\n    }\n}\nimpl<T> Gen {\n pub async fn a() {}\n"
       " pub async fn b() {}\n}\n",
       "Good,Inner"},
      {&svc::python_service_names,
       "class First:\n    def f(self): pass\n@dataclass\nclass Fields:\n    x: int\n@dataclass(frozen=True)\n"
       "class WithMethod:\n    x: int\n\n    def m(self): pass\n# @service\n@other\nclass Marked:\n    pass\n",
       "Marked,WithMethod"},
      {&svc::go_service_names,
       "type UserService struct{}\ntype repo struct{}\nfunc (r *repo) A() {}\nfunc (r repo) B() {}\nfunc (*repo) C() {}\n"
       "func NewRepo() {}\nfunc Newrepo(x int) *repo {}\ntype other struct{}\nfunc (o other) A() {}\n"
       "func (o other) B() {}\nfunc (o other) C() {}\ntype GrpcServer interface{}\n",
       "GrpcServer,UserService,repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(svc_join(c.scan(c.text)), c.names) << c.text;
}

TEST(ServiceNames, RepeatedCandidatesStayLinear) {
  // Each occurrence walks to its candidate line; long runs of annotation and
  // decorator lines must not make that quadratic.
  std::string java, ts, rust;
  // Makes 200000 candidates per language. Walking from each annotation to the class at the end
  // would cost about 200000 * 200000 / 2 = 2e10 line steps.
  for (int i = 0; i < 200000; ++i) {
    java += "@Service\n";
    ts += "@Injectable()\n";
    rust += "impl X\n";
  }
  java += "public class Last {}\n";
  ts += "class Last {}\n";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_EQ(svc_join(svc::annotated_class_names(java)), "Last");
  EXPECT_EQ(svc_join(svc::injectable_names(ts)), "Last");
  EXPECT_TRUE(svc::impl_service_names(rust).empty());
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(20));
}

// A navigation index with classes (qualified name -> method names), an
// interface and the module.
vesk_code_domain::CodeNav svc_nav(const std::vector<std::pair<std::string, std::vector<std::string>>>& classes) {
  vesk_code_domain::CodeNav nav;
  nav.record(SVC_MODULE, "svc", "app::svc", svc_nk::MODULE);
  for (const auto& [qname, methods] : classes) {
    // The end of the name picks the record kind, so a test gets an interface by naming it
    // accordingly.
    const auto kind = qname.ends_with("IFace") ? svc_nk::INTERFACE : svc_nk::CLASS;
    const auto id = vesk_core::NodeId::from_parts("code", SVC_REPO, kind, qname);
    // Takes what follows the last ':'; without one, npos + 1 wraps to 0 and the whole name is
    // kept.
    nav.record(id, qname.substr(qname.rfind(':') + 1), qname, kind, SVC_MODULE);
    for (const auto& m : methods) {
      const auto mid = vesk_core::NodeId::from_parts("code", SVC_REPO, svc_nk::METHOD, qname + "::" + m);
      nav.record(mid, m, qname + "::" + m, svc_nk::METHOD, id);
    }
    // Gives every entry a child that is no method, so the edge count shows whether members are
    // filtered by kind.
    const auto field = vesk_core::NodeId::from_parts("code", SVC_REPO, svc_nk::ENUM, qname + "::f");
    nav.record(field, "f", qname + "::f", svc_nk::ENUM, id);
  }
  return nav;
}

TEST(ServiceClassifier, NodesEdgesAndSummary) {
  const auto nav = svc_nav({{"app::svc::UserController", {"get", "put"}},
                            {"app::other::UserController", {}},
                            {"app::svc::OnlyIFace", {}}});
  // Includes a repeated hit, a name recorded only as an interface and a name with no record, to
  // show what the counts leave out.
  const std::vector<svc::ServiceHit> hits = {
      {"UserController", "aspnet_controller"}, {"UserController", "iface_service"},
      {"UserController", "aspnet_controller"}, {"OnlyIFace", "iface_service"}, {"Missing", "hosted_service"}};
  auto r = svc::classify({"Missing", "OnlyIFace", "UserController"}, hits, "csharp", nav, SVC_MODULE, SVC_REPO);
  ASSERT_EQ(r.out.nodes.size(), 2u);
  // Ordered by qualified name and not by recording order, in which app::svc came first.
  EXPECT_EQ(r.out.nav.qnames.at(r.out.nodes[0].id), "app::other::UserController");
  EXPECT_EQ(r.out.nav.qnames.at(r.out.nodes[1].id), "app::svc::UserController");
  EXPECT_EQ(r.out.nodes[1].id, vesk_core::NodeId::from_parts("code", SVC_REPO, svc_nk::SERVICE, "app::svc::UserController"));
  EXPECT_EQ(r.out.nodes[1].confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(r.out.nav.parents.at(r.out.nodes[1].id), SVC_MODULE);
  ASSERT_EQ(r.out.edges.size(), 2u);  // the methods, not the field
  EXPECT_EQ(r.out.edges[0].category, vesk_core::edge_category::CONTAINS);
  EXPECT_EQ(r.out.edges[0].to, vesk_core::NodeId::from_parts("code", SVC_REPO, svc_nk::METHOD, "app::svc::UserController::get"));
  // Roles are counted per node and a repeated hit once, so two nodes with two roles give 2 and 2.
  // Missing has no record, so hosted_service does not appear.
  EXPECT_EQ(r.marker, "[services] csharp classified=2 rules=aspnet_controller:2,iface_service:2 module=app::svc");

  // A hit without a node leaves the marker empty.
  auto none = svc::classify({"OnlyIFace"}, {{"OnlyIFace", "iface_service"}}, "csharp", nav, SVC_MODULE, SVC_REPO);
  EXPECT_TRUE(none.out.nodes.empty());
  EXPECT_EQ(none.marker, "");
  // Names alone still make nodes; the marker needs roles and stays empty.
  auto names_only = svc::classify({"UserController"}, {}, "java", nav, SVC_MODULE, SVC_REPO);
  EXPECT_EQ(names_only.out.nodes.size(), 2u);
  EXPECT_EQ(names_only.marker, "");
}

}  // namespace
