// Call qualifiers, local and field types, and supertypes.
#include "kotlin_test_util.h"

namespace kotlin_test {
namespace {

namespace kq = vesk_code_domain::call_qualifier;
using vesk_code_domain::CallQualifier;

// Checks how calls, local and field types, parameters and supertypes are recorded, all of which
// later name resolution depends on. Each test parses a small source with kt_parse and compares the
// raw facts, before anything is resolved across files. This helper keeps the qualifiers of the
// calls made from one node, in recorded order, so a call credited to another owner shows up as
// missing.
std::vector<CallQualifier> kt_calls(const KtResult& r, NodeId from) {
  std::vector<CallQualifier> out;
  for (const auto& c : r.fp.calls)
    if (c.from == from) out.push_back(c.qualifier);
  return out;
}

// Every body is placed in a class that declares helper(), so a plain helper() is a SelfMethod
// unless a parameter or local of that name hides it; calling such a variable records nothing. In
// an extension function `this` is the receiver, not Svc, so this.trim() is no self call. Calls in
// a lambda belong to the enclosing function, while those in a local class's methods do not.
TEST(KotlinCalls, QualifierTable) {
  struct Case {
    std::string body;
    std::vector<CallQualifier> calls;
  } cases[] = {
      {"fun f() { helper() }", {kq::SelfMethod{"helper"}}},
      {"fun f(helper: () -> Unit) { helper() }", {}},
      {"fun f() { val helper = make()\n helper() }", {kq::Bare{"make"}}},
      {"fun f() { this@Svc.helper() }", {kq::SelfMethod{"helper"}}},
      {"fun f() { this.helper() }", {kq::SelfMethod{"helper"}}},
      {"fun String.f() { this.trim() }", {kq::ComplexReceiver{"this", "trim"}}},
      {"fun f() { super.helper() }", {kq::SuperMethod{"helper"}}},
      {"fun f() { repo.save() }", {kq::Attribute{"repo", "save"}}},
      {"fun f() { a.b.c() }", {kq::ComplexReceiver{"a.b", "c"}}},
      {"fun f() { other() }", {kq::Bare{"other"}}},
      {"fun f() { list.forEach { go() } }", {kq::Attribute{"list", "forEach"}, kq::Bare{"go"}}},
      {"fun f() { class L { fun m() { go() } } }", {}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse("class Svc {\n    fun helper() {}\n    " + c.body + "\n}\n");
    EXPECT_EQ(kt_calls(r, kt_id(nk::METHOD, "Svc::f")), c.calls) << c.body;
  }
}

// The type is a plain name, "self.x" when the value is the class's property x, or "" when it
// cannot be told. Generic types give "", and so do two declarations of v with different types,
// since neither can be trusted for the whole function.
TEST(KotlinCalls, LocalTypeTable) {
  struct Case {
    std::string body;
    std::string type;
  } cases[] = {
      {"val v = Foo()", "Foo"},
      {"val v = Foo<Int>()", ""},
      {"val v: List<Foo> = make()", ""},
      {"val v: Foo = make()", "Foo"},
      {"val v = x", "self.x"},
      {"val v = this.x", "self.x"},
      {"val v = make()", ""},
      {"val v: Foo = a\n        val v: Bar = b", ""},
  };
  for (const auto& c : cases) {
    auto r = kt_parse("class Svc(val x: Foo) {\n    fun f() {\n        " + c.body + "\n    }\n}\n");
    const auto& scopes = r.fp.nav.local_types;
    auto s = scopes.find(kt_id(nk::METHOD, "Svc::f"));
    ASSERT_NE(s, scopes.end()) << c.body;
    // at() throws when v is missing, so a local of unknown type must still have an entry with an
    // empty type.
    EXPECT_EQ(s->second.at("v"), c.type) << c.body;
  }
  auto shadowed = kt_parse("class Svc(val x: Foo) {\n    fun f(x: Int) {\n        val v = x\n    }\n}\n");
  // Reading this as self.x would give v the property's type Foo, although the parameter x is an
  // Int.
  EXPECT_EQ(shadowed.fp.nav.local_types.at(kt_id(nk::METHOD, "Svc::f")).at("v"), "")
      << "a parameter named like the property shadows it";
  auto fields = kt_parse("class Svc(val repo: UserRepo, name: Foo) {\n    var other: Other? = null\n}\n");
  // name has neither val nor var, so it is a constructor parameter and no field; the `?` of a
  // nullable type is dropped.
  EXPECT_EQ(fields.fp.nav.field_types.at(kt_id(nk::CLASS, "Svc")),
            (vesk_code_domain::TextMap{{"repo", "UserRepo"}, {"other", "Other"}}));
}

// A call of a class's name keeps its arguments, and a class's constructors
// and a top-level function of an upper-case name their parameters: a class
// and a function of one name are told apart by what fits.
TEST(KotlinCalls, ArgumentsAndParametersOfConstructorLikeCalls) {
  auto r = kt_parse(
      "class Svc(val a: Int, b: String = \"\", vararg c: Int) {\n"
      "    constructor(s: String) : this(1)\n"
      "}\n"
      "class Bare\n"
      "fun Make(id: Int, vararg rest: String, flag: Boolean = false) = Svc(id)\n"
      "fun lower(x: Int) = 1\n"
      "fun use() { Svc(1, b = \"x\", *arr); Make(1) { }; lower(2) }\n");
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& [id, facts] : r.fp.nav.facts)
    for (const auto& f : facts)
      if (const auto* p = std::get_if<vesk_code_domain::nav_fact::Parameters>(&f)) {
        const std::string who = id == kt_id(nk::CLASS, "Svc")    ? "Svc"
                                : id == kt_id(nk::CLASS, "Bare") ? "Bare"
                                : id == kt_id(nk::FUNCTION, "m::Make") ? "Make"
                                                                        : "other";
        // Each label ends in a colon and has one letter in kinds: r for required, d for defaulted,
        // v for vararg. Make(id, vararg rest, flag = false) gives "id:rest:flag:" and "rvd". A
        // class has one entry per constructor, and Bare's implicit one is empty on both sides.
        params.emplace_back(who, p->labels + "|" + p->kinds);
      }
  // Sorted so that the comparison does not hang on the order in which the facts are visited.
  std::sort(params.begin(), params.end());
  EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{
                        {"Bare", "|"},
                        {"Make", "id:rest:flag:|rvd"},
                        {"Svc", "a:b:c:|rdv"},
                        {"Svc", "s:|r"},
                        {"other", "x:|r"},  // every function's parameters: lower's
                        {"other", "|"}}));  // and use's
  std::vector<std::string> labels;
  // In labels `_` is a positional argument, `*` a spread and `{` a trailing lambda; a named
  // argument keeps its name. So Svc(1, b = "x", *arr) reads "_:b:*:".
  for (const auto& c : r.fp.calls)
    if (c.from == kt_id(nk::FUNCTION, "m::use")) labels.push_back(c.labels.value_or("<none>"));
  // Every call keeps its arguments.
  EXPECT_EQ(labels, (std::vector<std::string>{"_:b:*:", "_:{:", "_:"}));
}

// Kotlin's syntax does not say whether a plain supertype is a class or an interface, so the form
// decides: Base(1) is inherited, while a bare or delegated name is implemented. An interface's
// supertypes are inherited, and a secondary constructor that passes arguments to super shows that
// the bare name is a class.
TEST(KotlinCalls, HeritageCategories) {
  auto refs = [](const std::string& src) {
    std::vector<std::pair<std::string, bool>> out;  // (name, inherits)
    for (const auto& u : kt_parse(src).fp.unresolved)
      if (u.category == ec::INHERITS_FROM || u.category == ec::IMPLEMENTS)
        out.emplace_back(std::get<kq::Bare>(u.qualifier).name, u.category == ec::INHERITS_FROM);
    return out;
  };
  using P = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(refs("class A : Base(1), Iface\n"), (P{{"Base", true}, {"Iface", false}}));
  EXPECT_EQ(refs("interface I : J\n"), (P{{"J", true}}));
  EXPECT_EQ(refs("class A(d: I) : I by d\n"), (P{{"I", false}}));
  EXPECT_EQ(refs("class A : Base {\n    constructor(x: Int) : super(x)\n}\n"), (P{{"Base", true}}));
  EXPECT_EQ(refs("class A : Base {\n    constructor() : super()\n}\n"), (P{{"Base", false}}));
}

}  // namespace
}  // namespace kotlin_test
