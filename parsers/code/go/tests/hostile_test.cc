// Hostile input: deep nesting and very long bodies.
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "go_test_util.h"
#include "internal.h"

using namespace go_test;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr int DEEP = 10000;

// The CPU seconds parsing `src` takes, checking that its function F holds
// `facts` facts besides its parameters (a fact every function holds).
double parse_seconds_with_facts_of_f(const std::string& src, int facts) {
  const auto start = vesk_testing::thread_cpu_clock::now();
  const Result r = parse(src);
  const auto took = vesk_testing::thread_cpu_clock::now() - start;
  const auto& held = r.fp.nav.facts.at(id_of(nk::FUNCTION, "svc::api::F"));
  EXPECT_EQ(held.size(), static_cast<std::size_t>(facts) + 1);
  EXPECT_TRUE(std::holds_alternative<vesk_code_domain::nav_fact::Parameters>(held.front()));
  return std::chrono::duration<double>(took).count();
}

}  // namespace

TEST(GoHostile, DeepNestingParsesWithExactResults) {
  // Parentheses and calls: f(f(...f(x)...)) inside parentheses.
  {
    const std::string src = "package p\nfunc F() { _ = " + repeat("(", DEEP) + repeat("f(", DEEP) + "x" +
                            repeat(")", DEEP) + repeat(")", DEEP) + " }\n";
    const Result r = parse(src);
    EXPECT_EQ(r.call_texts(id_of(nk::FUNCTION, "svc::api::F")).size(), static_cast<std::size_t>(DEEP));
  }
  // Composite literals and blocks.
  {
    const std::string src = "package p\nfunc F() { _ = " + repeat("T{", DEEP) + repeat("}", DEEP) + "\n" +
                            repeat("{", DEEP) + "g()" + repeat("}", DEEP) + " }\n";
    const Result r = parse(src);
    EXPECT_EQ(r.call_texts(id_of(nk::FUNCTION, "svc::api::F")), std::vector<std::string>{"Bare(g)"});
  }
  // Pointer and nested function types in signatures, aliases and fields.
  {
    const std::string ptr = repeat("*", DEEP) + "User";
    const std::string src = "package p\ntype A = " + ptr + "\ntype S struct { f " + ptr + " }\nfunc (s *S) M(x " + ptr +
                            ") " + ptr + " { return nil }\ntype I interface { " + repeat("M(func(", 2000) + "int" +
                            repeat("))", 2000) + " }\n";
    const Result r = parse(src);
    const NodeId m = id_of(nk::METHOD, "svc::api::S::M");
    EXPECT_EQ(r.fp.nav.method_sigs.at(m), "(" + ptr + ")(" + ptr + ")");
    EXPECT_EQ(r.fp.nav.return_types.at(m), "User");
    EXPECT_EQ(r.fp.nav.field_types.at(id_of(nk::STRUCT, "svc::api::S")).at("f"), "User");
    const auto& facts = r.fp.nav.facts.at(id_of(nk::MODULE, "svc::api"));
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(std::get<vesk_code_domain::nav_fact::TypeAlias>(facts[0]).shape, ptr);
  }
  // Nested struct and interface types in aliases render exactly.
  {
    const int n = 3000;
    const std::string src = "package p\ntype S = " + repeat("struct { a ", n) + "int" + repeat(" }", n) +
                            "\ntype I = " + repeat("interface { M() ", n) + "int" + repeat(" }", n) + "\n";
    const Result r = parse(src);
    const auto& facts = r.fp.nav.facts.at(id_of(nk::MODULE, "svc::api"));
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(std::get<vesk_code_domain::nav_fact::TypeAlias>(facts[0]).shape,
              repeat("struct{a(", n) + "int" + repeat(")}", n));
    EXPECT_EQ(std::get<vesk_code_domain::nav_fact::TypeAlias>(facts[1]).shape,
              repeat("interface{M()", n) + "int" + repeat("}", n));
  }
  // A call chain on the receiver: every call names its receiver chain, so
  // deep chains give bounded texts (none past the bound, then the cut raw text).
  {
    const std::string src = "package p\nfunc (s *S) F() { s" + repeat(".x()", DEEP) + " }\n";
    const Result r = parse(src);
    const auto calls = r.call_texts(id_of(nk::METHOD, "svc::api::S::F"));
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(DEEP));
    EXPECT_EQ(calls.back(), "Self(x)");
    EXPECT_EQ(calls[DEEP - 2], "Complex(self.x(),x)");
    EXPECT_EQ(calls.front().size(), std::string("Complex(,x)").size() + vesk_parser_go::MAX_RAW_RECEIVER);
  }
}

TEST(GoHostile, ManyNamesOfOneVarSpecShareABoundedText) {
  std::string names = "v0", values = "f()";
  for (int i = 1; i < 20000; ++i) {
    names += ", v" + std::to_string(i);
    values += ", f()";
  }
  const Result r = parse("package p\nvar " + names + " = " + values + "\n");
  std::size_t state_vars = 0, code_bytes = 0;
  for (const auto& n : r.fp.nodes) {
    if (r.fp.nav.kinds.at(n.id) != vesk_core::node_kind::STATE_VAR) continue;
    ++state_vars;
    code_bytes += n.cells.front().payload.data.size();
  }
  EXPECT_EQ(state_vars, 20000u);
  EXPECT_LT(code_bytes, 20000u * 64 + 8 * (names.size() + values.size() + 8));
  EXPECT_EQ(r.fp.calls.size(), 20000u);
}

TEST(GoHostile, ManyRouterPassingCallsParseInLinearTime) {
  const auto time_of = [](int n) {
    std::string src = "package p\nfunc F() {\n\tr := gin.New()\n\tapi := r.Group(\"/api\")\n";
    for (int i = 0; i < n; ++i) src += "\tRegister(api)\n\tapi.GET(\"/x\", h)\n";
    src += "}\n";
    return parse_seconds_with_facts_of_f(src, n);
  };
  const double small = time_of(10000);
  const double large = time_of(100000);
  // Ten times the calls may take ten times as long; a quadratic walk takes a hundred.
  EXPECT_LT(large, small * 30 + 0.5) << small << " " << large;
}

// Router callbacks nested past the bound are not walked for routes, and many
// callbacks among many router variables cost what their text does.
TEST(GoHostile, RouterCallbacksAreBoundedAndLinear) {
  {
    const int n = 5000;
    std::string src = "package p\nfunc F() {\n\tr := chi.NewRouter()\n";
    for (int i = 0; i < n; ++i) src += "r.Route(\"/d\", func(r chi.Router) {\nr.Get(\"/x\", h)\n";
    src += repeat("})\n", n) + "}\n";
    const Result r = parse(src);
    const auto routes = r.qnames(nk::ROUTE);
    ASSERT_EQ(routes.size(), static_cast<std::size_t>(vesk_parser_go::MAX_ROUTER_CLOSURE_DEPTH));
    EXPECT_EQ(routes.back(), "GET " + repeat("/d", vesk_parser_go::MAX_ROUTER_CLOSURE_DEPTH) + "/x");
  }
  const auto time_of = [](int n) {
    std::string src = "package p\nfunc F() {\n\tr := chi.NewRouter()\n";
    for (int i = 0; i < n; ++i) src += "\tg" + std::to_string(i) + " := r.Group(\"/g\")\n";
    for (int i = 0; i < n; ++i)
      src += "\tr.Route(\"/x\", func(r chi.Router) { r.Get(\"/y\", h); Register(g" + std::to_string(i) + ") })\n";
    src += "}\n";
    return parse_seconds_with_facts_of_f(src, n);
  };
  const double small = time_of(2000);
  const double large = time_of(20000);
  // Ten times the callbacks may take ten times as long; a copy of the scope per callback takes a hundred.
  EXPECT_LT(large, small * 30 + 0.5) << small << " " << large;
}
