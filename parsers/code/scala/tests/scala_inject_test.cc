// INJECTS references of Scala constructors, context parameters and wiring.
#include <string>
#include <vector>

#include "scala_test_util.h"
#include "vesk/code_domain/resolution_stats.h"

namespace scala_inject_test {
namespace {

namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;

// "Receiver -> Type" per INJECTS reference, in order.
std::vector<std::string> injects_of(const std::string& src) {
  const auto r = scala_util::sc_parse(src);
  std::vector<std::string> out;
  for (const auto& u : r.fp.unresolved)
    if (u.category == ec::INJECTS) out.push_back(r.qname(u.from) + " -> " + std::get<cq::Bare>(u.qualifier).name);
  return out;
}

TEST(ScalaInject, Table) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"class UserService(repo: UserRepo, name: String)\n", {"app::UserService -> UserRepo"}},
      {"case class UserService(repo: UserRepo)\n", {}},
      {"class Widget(repo: UserRepo)\n", {}},
      {"@Inject\nclass Widget(repo: UserRepo)\n", {"app::Widget -> UserRepo"}},
      {"@javax.inject.Inject\ncase class Widget(repo: UserRepo)(cfg: Config)\n",
       {"app::Widget -> UserRepo", "app::Widget -> Config"}},
      {"class Cache[K, V](store: Store[K, V])(implicit ec: ExecutionContext, clock: Clock)\n", {"app::Cache -> Clock"}},
      {"class CacheService[K, V](store: Store[K, V])(implicit ec: ExecutionContext, clock: Clock)\n",
       {"app::CacheService -> Store", "app::CacheService -> Clock"}},
      {"class DataService[R](repo: R, other: models.OtherRepo)\n", {"app::DataService -> OtherRepo"}},
      {"class S {\n  def handle(id: Long)(using db: Database): Unit = ()\n}\n", {"app::S::handle -> Database"}},
      {"def handle(id: Long)(using db: Database): Unit = ()\n", {"app::Svc::handle -> Database"}},
      {"def handle(id: Long, db: Database): Unit = ()\n", {}},
      {"def run[F](using m: Monad[F]) = 1\n", {"app::Svc::run -> Monad"}},
      {"def run[Ctx](using c: Ctx) = 1\n", {}},
      {"class OrderService(a: Repo, b: Repo)(implicit c: Repo)\nclass UserService(r: Repo)\n",
       {"app::OrderService -> Repo", "app::UserService -> Repo"}},
      {"object Wiring {\n  val svc = wire[UserService]\n  lazy val other = wire[models.Billing]\n}\n",
       {"app::Wiring -> UserService", "app::Wiring -> Billing"}},
      {"object Wiring {\n  val a = wire(UserService)\n  val b = new UserService\n}\n", {}},
      {"class FooService(a: Option[Repo], b: Repo => Unit, c: (A, B), d: Future[Repo])\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(injects_of(c.src), c.want) << c.src;
}

TEST(ScalaInject, AnnotationAscriptionsAndCounter) {
  vesk_code_domain::di_stats::reset();
  EXPECT_EQ(injects_of("@Inject(payments: PaymentGateway)\nclass Checkout()\n"),
            (std::vector<std::string>{"app::Checkout -> PaymentGateway"}));
  EXPECT_EQ(injects_of("class UserService(repo: UserRepo)\n"), (std::vector<std::string>{"app::UserService -> UserRepo"}));
  const auto slot = static_cast<std::size_t>(vesk_code_domain::di_stats::DiShape::ScalaCtor);
  EXPECT_EQ(vesk_code_domain::di_stats::COUNTS[slot].load(), 2u);
  vesk_code_domain::di_stats::reset();
}

}  // namespace
}  // namespace scala_inject_test
