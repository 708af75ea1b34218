// How the Scala parser records the calls of function and method bodies.
#include <string>
#include <variant>
#include <vector>

#include "scala_test_util.h"

namespace scala_calls_test {
namespace {

namespace cq = vesk_code_domain::call_qualifier;

std::string describe_call(const vesk_code_domain::CallSite& c, const scala_util::ScResult& r) {
  const std::string from = r.qname(c.from) + "@" + std::to_string(c.line) + " ";
  return std::visit(
      [&](const auto& q) -> std::string {
        using Q = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<Q, cq::Bare>) return from + "bare " + q.name;
        else if constexpr (std::is_same_v<Q, cq::SelfMethod>) return from + "self " + q.name;
        else if constexpr (std::is_same_v<Q, cq::SuperMethod>) return from + "super " + q.name;
        else if constexpr (std::is_same_v<Q, cq::Attribute>) return from + "attr " + q.base + "." + q.name;
        else return from + "complex " + q.receiver + " | " + q.name;
      },
      c.qualifier);
}

std::vector<std::string> calls_of(const std::string& src) {
  const auto r = scala_util::sc_parse(src);
  std::vector<std::string> out;
  for (const auto& c : r.fp.calls) out.push_back(describe_call(c, r));
  return out;
}

TEST(ScalaCalls, QualifierTable) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"def top() = {\n  save(x)\n}\n", {"app::Svc::top@1 bare save"}},
      {"class Repo {\n  def m() = {\n    save(x)\n  }\n}\n", {"app::Repo::m@2 self save"}},
      {"def top() = this.save(x)\n", {"app::Svc::top@0 self save"}},
      {"def top() = repo.find(id)\n", {"app::Svc::top@0 attr repo.find"}},
      {"def top() = a.b.find(id)\n", {"app::Svc::top@0 complex a.b | find"}},
      // The outer call is examined first, then its receiver's call.
      {"def top() = repo.find(id).map(f)\n",
       {"app::Svc::top@0 complex repo.find(id) | map", "app::Svc::top@0 attr repo.find"}},
      {"def top() = f(a)(b)\n", {"app::Svc::top@0 complex f(a) | ", "app::Svc::top@0 bare f"}},
      {"def top() = g[Int](x)\n", {"app::Svc::top@0 complex g[Int] | "}},
      // `super` parses as an identifier, so it reads like any other base.
      {"class C {\n  def m() = super.save()\n}\n", {"app::C::m@1 attr super.save"}},
      // Lambdas, nested definitions and nested types are not entered.
      {"def top() = {\n  items.map(x => check(x))\n  def inner() = hidden()\n  class L { def z = gone() }\n}\n",
       {"app::Svc::top@1 attr items.map"}},
      // Operators, infix and parenthesis-free calls are no calls.
      {"def top() = {\n  a + b\n  list map f\n  list.size\n}\n", {}},
      // Later statements first: each subtree before its earlier siblings.
      {"def top() = {\n  first()\n  second()\n}\n", {"app::Svc::top@2 bare second", "app::Svc::top@1 bare first"}},
      // A method of a companion object and of a trait.
      {"object Svc {\n  def run() = go()\n}\ntrait T {\n  def d() = go()\n}\n",
       {"app::Svc::run@1 self go", "app::T::d@4 self go"}},
  };
  for (const auto& c : cases) EXPECT_EQ(calls_of(c.src), c.want) << c.src;
}

}  // namespace
}  // namespace scala_calls_test
