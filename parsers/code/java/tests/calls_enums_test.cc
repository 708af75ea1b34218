// Call sites, member references and enums.
#include "java_test_util.h"

namespace java_test {
namespace {

using vesk_code_domain::CallQualifier;

std::string show(const CallQualifier& q) {
  if (auto* s = std::get_if<cq::SelfMethod>(&q)) return "self:" + s->name;
  if (auto* a = std::get_if<cq::Attribute>(&q)) return "attr:" + a->base + "." + a->name;
  if (auto* c = std::get_if<cq::ComplexReceiver>(&q)) return "complex:" + c->receiver + "." + c->name;
  if (auto* b = std::get_if<cq::Bare>(&q)) return "bare:" + b->name;
  return "other";
}

TEST(JavaCalls, QualifierTable) {
  struct Case {
    std::string body;
    std::vector<std::string> calls;  // walk order: later statements first
  } cases[] = {
      {"save(x);", {"self:save"}},
      {"this.save(x);", {"self:save"}},
      {"repo.save(x);", {"attr:repo.save"}},
      {"super.save(x);", {"complex:super.save"}},
      {"get().save(x);", {"complex:get().save", "self:get"}},
      {"this.repo.save(x);", {"complex:this.repo.save"}},
      // a lambda's calls are the method's
      {"list.stream().map(x -> x.id()).toList();",
       {"complex:list.stream().map(x -> x.id()).toList", "complex:list.stream().map", "attr:x.id",
        "attr:list.stream"}},
      // `new` calls the class it makes by its name: a name in full, an inner
      // class made through an instance and an anonymous class call none
      {"new Foo(bar());", {"bare:Foo", "self:bar"}},
      {"new Box<Item>(1); new a.b.Foo(); outer.new Inner();", {"bare:Box"}},
      {"System.out.println(x);", {"complex:System.out.println"}},
      {"new Task(load()) { int n = count(); public void run() { go(); } };", {"self:load"}},
      {"Runnable r = () -> go(); class L { void f() { go(); } }", {"self:go"}},
  };
  for (const auto& c : cases) {
    auto r = parse("class C { void m() { " + c.body + " } }", "p::C");
    std::vector<std::string> got;
    for (const auto& call : r.fp.calls) {
      EXPECT_EQ(call.from, id_of(nk::METHOD, "p::C::m"));
      got.push_back(show(call.qualifier));
    }
    EXPECT_EQ(got, c.calls) << c.body;
  }
}

// A local the code writes a class for types the calls on it: its declared
// class, or the class `var` is made by; a value a call returns types nothing.
TEST(JavaCalls, LocalsTypedByTheClassWritten) {
  auto r = parse(
      "class C { void m(Param p) {\n"
      "  Foo f = make(); var g = new Bar(1); var h = make(); var k = new Box<Item>();\n"
      "  a.b.Foo full = null; int n = 1; String s = \"\"; var anon = new Foo() {};\n"
      "  for (Item it : items) {} Foo twice = null; { Bar twice = null; }\n"
      "} }",
      "p::C");
  const auto& locals = r.fp.nav.local_types.at(id_of(nk::METHOD, "p::C::m"));
  const std::pair<std::string, std::string> want[] = {
      {"p", "Param"}, {"f", "Foo"}, {"g", "Bar"}, {"k", "Box"}, {"it", "Item"}, {"twice", ""}};
  for (const auto& [name, type] : want) {
    ASSERT_TRUE(locals.contains(name)) << name;
    EXPECT_EQ(locals.at(name), type) << name;
  }
  for (const char* none : {"h", "full", "n", "s", "anon"}) EXPECT_FALSE(locals.contains(none)) << none;
}

// A lambda's parameters and locals are its own: a name that hides a field,
// or that another lambda declares too, is keyed "name#n" inside its lambda
// (n the lambda's number in the walk), and the calls on it read that key.
TEST(JavaCalls, LambdaNamesAreTheirLambdas) {
  auto r = parse(
      "class C { Pet pet; void m(Vet v) {\n"
      "  all.forEach(pet -> pet.call());\n"
      "  all.forEach((Owner o) -> o.feed());\n"
      "  ids.forEach(i -> { Owner o = make(); o.call(); Visit w = new Visit(); w.see(); });\n"
      "  groups.forEach(g -> g.forEach((Owner h) -> { h.call(); v.heal(); pet.feed(); }));\n"
      "  pet.feed();\n"
      "} }",
      "p::C");
  const auto& locals = r.fp.nav.local_types.at(id_of(nk::METHOD, "p::C::m"));
  // The walk meets the last lambda first: g is lambda 1, h 2, the block 3, o 4, pet 5.
  const std::pair<std::string, std::string> want[] = {
      {"v", "Vet"}, {"o#3", "Owner"}, {"o#4", "Owner"}, {"w", "Visit"}, {"h", "Owner"}};
  for (const auto& [name, type] : want) {
    ASSERT_TRUE(locals.contains(name)) << name;
    EXPECT_EQ(locals.at(name), type) << name;
  }
  for (const char* none : {"o", "pet", "pet#5", "g", "i"}) EXPECT_FALSE(locals.contains(none)) << none;
  std::vector<std::string> got;
  for (const auto& call : r.fp.calls) got.push_back(show(call.qualifier));
  for (const char* call : {"attr:pet#5.call", "attr:o#4.feed", "attr:o#3.call", "attr:w.see", "attr:h.call",
                           "attr:v.heal", "attr:pet.feed", "bare:Visit", "self:make"})
    EXPECT_NE(std::find(got.begin(), got.end(), call), got.end()) << call;
  EXPECT_EQ(std::count(got.begin(), got.end(), "attr:pet.feed"), 2) << "the field, in a lambda and out of it";
}

TEST(JavaEnums, ConstantsAndTheirUses) {
  auto r = parse(
      "class Order {\n"
      "  enum Status { ACTIVE, INACTIVE { @Override String label() { return \"i\"; } };\n"
      "    String label() { return \"a\"; }\n"
      "    boolean on() { return this == ACTIVE; }\n"
      "    boolean param(Status ACTIVE) { return ACTIVE == null; }\n"
      "  }\n"
      "  boolean f() { return Status.ACTIVE == Status.ACTIVE || x == status.INACTIVE; }\n"
      "  boolean g() { return ACTIVE == null; }\n"
      "}\n",
      "pkg::Order", "Order.java");
  const NodeId status = id_of(nk::ENUM, "pkg::Order::Status");
  const NodeId active = id_of(nk::ATTRIBUTE, "pkg::Order::Status::ACTIVE");
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE),
            (std::vector<std::string>{"pkg::Order::Status::ACTIVE", "pkg::Order::Status::INACTIVE"}));
  EXPECT_EQ(r.edges(status, active, ec::HAS_ATTRIBUTE).size(), 1u);
  // The constant with a body owns its method.
  EXPECT_EQ(r.edges(id_of(nk::ATTRIBUTE, "pkg::Order::Status::INACTIVE"),
                    id_of(nk::METHOD, "pkg::Order::Status::INACTIVE::label"), ec::DEFINES)
                .size(),
            1u);
  EXPECT_EQ(r.edges(id_of(nk::METHOD, "pkg::Order::f"), active, ec::USES).size(), 1u);
  EXPECT_EQ(r.edges(id_of(nk::METHOD, "pkg::Order::Status::on"), active, ec::USES).size(), 1u);
  EXPECT_EQ(r.count(ec::USES), 2u) << "a parameter named like the constant, or another class, uses nothing";
  EXPECT_NE(r.err.find("[java-enums] enums=1 constants=2 methods=4 const_bodies=1 member_uses=2 member_refs=0 file=Order.java"),
            std::string::npos)
      << r.err;
}

TEST(JavaEnums, QualifiedReferencesToOtherFiles) {
  struct Case {
    std::string imports;
    bool unresolved;
  } cases[] = {{"import com.acme.Color;", true}, {"import com.acme.*;", false}, {"", false}};
  for (const auto& c : cases) {
    auto r = parse(c.imports + "\nclass P { Object f() { return Color.RED; } }", "p::P", "P.java");
    std::vector<vesk_code_domain::UnresolvedRef> uses;
    for (const auto& u : r.fp.unresolved)
      if (u.category == ec::USES) uses.push_back(u);
    ASSERT_EQ(uses.size(), c.unresolved ? 1u : 0u) << c.imports;
    if (!c.unresolved) continue;
    EXPECT_EQ(uses[0].qualifier, (CallQualifier{cq::Attribute{"Color", "RED"}}));
    EXPECT_EQ(uses[0].from, id_of(nk::METHOD, "p::P::f"));
    EXPECT_NE(r.err.find("[java-enums] enums=0 constants=0 methods=0 const_bodies=0 member_uses=0 member_refs=1 file=P.java"),
              std::string::npos);
  }
  // Two enums of one name in a file: the qualified name is ambiguous.
  auto r = parse("class A { enum Status { ACTIVE } class B { enum Status { ACTIVE } } Object f() { return Status.ACTIVE; } }",
                 "p::A");
  EXPECT_EQ(r.count(ec::USES), 0u);
}

TEST(JavaEnums, BareNameParentRules) {
  struct Case {
    std::string stmt;
    bool uses;
  } cases[] = {
      {"return this == RED;", true},
      {"switch (this) { case RED: return true; default: return false; }", true},
      {"return RED.name() != null;", true},
      {"int RED = 1; return RED == 1;", false},
      {"return x.RED == null;", false},
  };
  for (const auto& c : cases) {
    auto r = parse("enum Color { RED, GREEN; boolean m(Object x) { " + c.stmt + " } }", "p::Color");
    EXPECT_EQ(r.edges(id_of(nk::METHOD, "p::Color::m"), id_of(nk::ATTRIBUTE, "p::Color::RED"), ec::USES).size(),
              c.uses ? 1u : 0u)
        << c.stmt;
  }
}

}  // namespace
}  // namespace java_test
