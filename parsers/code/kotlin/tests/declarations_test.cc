// Declarations, imports, the summary lines and hostile nesting.
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "kotlin_test_util.h"

namespace kotlin_test {
namespace {

namespace kit = vesk_code_domain::import_target;

// Types are named under the package, `p::q::A`, while top-level functions and properties are named
// under the module, `p::q::File::f`. The lists are compared whole and in order, so an extra node,
// such as one for `Local` or `localFn`, fails the test as surely as a lost one.
TEST(KotlinDeclarations, NamesKindsAndOwners) {
  auto r = kt_parse(R"(package p.q

class A {
    class Inner
    fun g(x: Int) = x
    fun g(x: String) = x
    companion object {
        fun make(): A = A()
    }
}

class B

interface I {
    fun h()
}

enum class E {
    ONE,
    TWO
}

fun f() {
    class Local
    fun localFn() {}
}

fun String.ext() = this

val top = compute()
)",
                    "p::q::File");
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"p::q::A", "p::q::A::Inner", "p::q::B"}));
  EXPECT_EQ(r.qnames(nk::INTERFACE), (std::vector<std::string>{"p::q::I"}));
  EXPECT_EQ(r.qnames(nk::ENUM), (std::vector<std::string>{"p::q::E"}));
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"p::q::A::g", "p::q::A::make", "p::q::I::h"}))
      << "overloads share one node; companion members belong to the enclosing type";
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"p::q::File::f", "p::q::File::ext"}))
      << "nothing declared inside a body; the receiver stays out of the name";
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"p::q::File::top"}));
  const NodeId module = kt_id(nk::MODULE, "p::q::File"), a = kt_id(nk::CLASS, "p::q::A");
  // Each count is exactly one: `g` is declared twice in A, yet its shared node must not collect a
  // second DEFINES edge.
  EXPECT_EQ(r.edges(module, a, ec::DEFINES), 1u);
  EXPECT_EQ(r.edges(a, kt_id(nk::CLASS, "p::q::A::Inner"), ec::DEFINES), 1u);
  EXPECT_EQ(r.edges(a, kt_id(nk::METHOD, "p::q::A::g"), ec::DEFINES), 1u);
  EXPECT_EQ(r.edges(module, kt_id(nk::FUNCTION, "p::q::File::f"), ec::DEFINES), 1u);
  EXPECT_EQ(kt_cell(r.node(module), ck::DOC), "<none>");
  EXPECT_EQ(r.err, "");

  // With a one-segment module and no package there is nothing to put before the class, so its
  // qualified name is the bare `Solo`.
  auto bare = kt_parse("class Solo\n", "Solo");
  EXPECT_EQ(bare.qnames(nk::CLASS), (std::vector<std::string>{"Solo"}));
}

// Properties set to a plain literal (`retries`, `flag`, `negative`) get no node. A doc comment,
// `const`, an interpolated string, a delegate or a getter each earns one: `timeout = 30` is kept
// for its comment alone, though `retries = 3` is dropped.
TEST(KotlinDeclarations, PropertiesWorthANode) {
  auto r = kt_parse(R"(object Config {
    val retries = 3
    /** How long to wait. */
    val timeout = 30
    const val LIMIT = 10
    val flag = true
    val name = "n$x"
    val negative = -1
    val lazyOne by lazy { 1 }
    val computed: Int
        get() = 42
}
)");
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"Config"}));
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE), (std::vector<std::string>{"Config::timeout", "Config::LIMIT", "Config::name",
                                                                "Config::lazyOne", "Config::computed"}));
  EXPECT_NE(kt_cell(r.node(kt_id(nk::ATTRIBUTE, "Config::timeout")), ck::DOC).find("How long to wait"),
            std::string::npos);
  // Among the kept properties only the one with a getter body enters `fp.properties`; the
  // delegated `lazyOne` stays out.
  EXPECT_EQ(r.fp.properties, (std::unordered_set<NodeId>{kt_id(nk::ATTRIBUTE, "Config::computed")}));
}

// The last dotted segment becomes the symbol and the rest its module, so `a.b.C` splits into
// `a::b` and `C`. A star import or a single undotted name has no such split and yields a Module
// target; spaces around the dots are not kept.
TEST(KotlinDeclarations, ImportTable) {
  struct Case {
    std::string line;
    vesk_code_domain::ImportTarget target;
  } cases[] = {
      {"import a.b.C as D", kit::Symbol{"a::b", "C", "D", 0}},
      {"import a.b.*", kit::Module{"a::b", std::nullopt}},
      {"import X", kit::Module{"X", std::nullopt}},
      {"import a . b . C", kit::Symbol{"a::b", "C", std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse("package z\n\n" + c.line + "\n\nclass K\n", "z::F");
    // An ASSERT, since the checks below index the first import and would read past the end of an
    // empty list.
    ASSERT_EQ(r.fp.imports.size(), 1u) << c.line;
    EXPECT_EQ(r.fp.imports[0].target, c.target) << c.line;
    EXPECT_EQ(r.fp.imports[0].from_module, "z::F");
    EXPECT_EQ(r.fp.imports[0].line, 2u);
  }
}

// The brace after a delegate (`Ctx by c {`) opens the class's body, which the
// grammar reads as a lambda passed to the delegate when the body holds only
// what a lambda may: the members are kept wherever the delegation stands.
TEST(KotlinDeclarations, ADelegatingClassKeepsItsBody) {
  struct Case {
    const char* source;
    std::vector<std::string> methods;
    // (supertype, category) of each supertype, in order
    std::vector<std::pair<std::string, vesk_core::EdgeCategoryId>> supertypes;
  };
  // The parentheses after a supertype decide its category: `Base<Int>()` is INHERITS_FROM, while a
  // bare or delegated name is IMPLEMENTS. Parentheses in the delegate, as in `Ctx by Default()`,
  // belong to the delegate and do not change that. Type arguments are dropped from the recorded
  // name.
  const std::vector<Case> cases = {
      {"class H(c: Ctx) : Screen, Ctx by c {\n    val s = f()\n    fun a() { b() }\n    fun b() {}\n}\n",
       {"H::a", "H::b"},
       {{"Screen", ec::IMPLEMENTS}, {"Ctx", ec::IMPLEMENTS}}},
      // Two members on one line, and the body's last on its closing brace's.
      {"class H(c: Ctx) : Screen, Ctx by c { fun a() { b() } fun b() {} }\n",
       {"H::a", "H::b"},
       {{"Screen", ec::IMPLEMENTS}, {"Ctx", ec::IMPLEMENTS}}},
      {"class H(c: Ctx) : Ctx by c, Screen {\n    fun a() = 1\n}\n", {"H::a"},
       {{"Ctx", ec::IMPLEMENTS}, {"Screen", ec::IMPLEMENTS}}},
      {"class H(s: Store<Int>) : Base<Int>(), Store<Int> by s {\n    fun a() = 1\n}\n", {"H::a"},
       {{"Base", ec::INHERITS_FROM}, {"Store", ec::IMPLEMENTS}}},
      {"class H : Ctx by make(1).ctx {\n    fun a() = 1\n}\n", {"H::a"}, {{"Ctx", ec::IMPLEMENTS}}},
      {"object H : Ctx by Default() {\n    fun a() = 1\n}\n", {"H::a"}, {{"Ctx", ec::IMPLEMENTS}}},
      {"class H(c: Ctx) : Ctx by c {\n    class I(c: Ctx) : Ctx by c {\n        fun a() = 1\n    }\n}\n", {"H::I::a"},
       {{"Ctx", ec::IMPLEMENTS}, {"Ctx", ec::IMPLEMENTS}}},
  };
  for (const Case& c : cases) {
    auto r = kt_parse(c.source);
    EXPECT_EQ(r.qnames(nk::METHOD), c.methods) << c.source;
    // Members must come out as methods of the class; one showing up as a function would mean that
    // the body lost its owner.
    EXPECT_TRUE(r.qnames(nk::FUNCTION).empty()) << c.source;
    std::vector<std::pair<std::string, vesk_core::EdgeCategoryId>> supertypes;
    // References of other categories, such as those for calls or field types, are skipped before
    // `std::get`, which throws if the qualifier is not a Bare. The nested case lists Ctx twice,
    // once for H and once for H::I.
    for (const auto& u : r.fp.unresolved)
      if (u.category == ec::INHERITS_FROM || u.category == ec::IMPLEMENTS)
        supertypes.emplace_back(std::get<vesk_code_domain::call_qualifier::Bare>(u.qualifier).name, u.category);
    EXPECT_EQ(supertypes, c.supertypes) << c.source;
    // The kept members are not enough: the parse must also report no error row, so the body has to
    // be read as valid source.
    EXPECT_EQ(r.fp.first_error_row, std::nullopt) << c.source;
  }
}

// Bodies whose last member ends on their closing brace's line, two in a row:
// the grammar reads the whole class as an error, which the file's re-read
// mends as it mends one such body.
TEST(KotlinDeclarations, OneLineBodiesInARow) {
  // The companion gets no CLASS node and its `make` belongs to H, while the named object Keys is a
  // class of its own. `after` shows that the class ends where it should, with what follows it
  // still at module level.
  auto r = kt_parse("class H {\n    companion object { fun make() = 1 }\n    inner class In { fun z() {} }\n"
                    "    object Keys { const val A = 1 }\n}\nfun after() {}\n");
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"H", "H::In", "H::Keys"}));
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"H::make", "H::In::z"}));
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"m::after"}));
  EXPECT_EQ(r.fp.first_error_row, std::nullopt);
}

TEST(KotlinDeclarations, BrokenNamesAndHostileNesting) {
  // Without a name the class has no owner to offer, so its function must not be recorded as a
  // method.
  auto broken = kt_parse("class { fun lost() {} }\n");
  EXPECT_TRUE(broken.qnames(nk::METHOD).empty());

  // Each opener is repeated 50,000 times and then closed as often, so the source is balanced and
  // only its depth is hostile. A walk that recursed once per level could exhaust the stack here.
  // The delegating opener adds the path that reads a body out of a lambda.
  for (const std::string opener : {"class C {", "object O {", "companion object {", "class D : I by d {"}) {
    std::string src;
    constexpr int DEPTH = 50000;
    src.reserve(DEPTH * (opener.size() + 2));
    for (int i = 0; i < DEPTH; ++i) src += opener + "\n";
    for (int i = 0; i < DEPTH; ++i) src += "}\n";
    // The clock starts after the source is built, so the limit covers the parse alone.
    const auto start = vesk_testing::thread_cpu_clock::now();
    auto r = kt_parse(src);
    EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(30)) << opener;
    // Deep input may not be answered with an empty result: some nodes have to survive.
    EXPECT_FALSE(r.fp.nodes.empty());
  }
}

TEST(KotlinTrace, SevenLinesAndReset) {
  // Other tests of this process parse too: start from zeroed counters.
  testing::internal::CaptureStderr();
  // This call prints its own lines, so stderr is captured and thrown away. It has to come before
  // the parses below, whose routes are counted while they are parsed.
  vesk_parser_kotlin::trace({}, "reset");
  testing::internal::GetCapturedStderr();
  std::vector<FileParse> parses;
  parses.push_back(kt_parse("class A {\n    fun f() {}\n}\n").fp);
  parses.push_back(kt_parse("import a.b.C\n\nval v = compute()\n").fp);
  testing::internal::CaptureStderr();
  vesk_parser_kotlin::trace(parses, "demo");
  const std::string first = testing::internal::GetCapturedStderr();
  // The text is matched whole, so a new counter or a reworded line must be changed here too. Class
  // A, `f`, `v` and the one import give the four ones; `compute()` in the initializer of a
  // top-level property adds no call.
  EXPECT_EQ(first,
            "[kotlin] entities: 2 file(s) types=1 fns=1 props=1 imports=1 routes=0 repo=demo\n"
            "[kotlin] refs: calls=0 self=0 inherits=0 implements=0 field_types=0 repo=demo\n"
            "[kotlin] local types: scopes=0 typed=0 unknown=0 repo=demo\n"
            "[kotlin/spring] stereotypes=0 routes=0 composed=0 injects=0 entities=0 repos=0 repo=demo\n"
            "[kotlin/ktor] ast routes=0 handled_by=0 (text_scan_would_find=0) repo=demo\n"
            "[kotlin/retrofit] endpoints=0 components=0 spring_clients=0 repo=demo\n"
            "[kotlin-ktor-client] endpoints=0 repo=demo\n");

  parses.push_back(kt_parse("fun m() {\n    routing {\n        get(\"/a\") { }\n    }\n}\n").fp);
  testing::internal::CaptureStderr();
  vesk_parser_kotlin::trace(parses, "demo");
  const std::string counted = testing::internal::GetCapturedStderr();
  EXPECT_NE(counted.find("ast routes=1 handled_by=1 (text_scan_would_find=1)"), std::string::npos) << counted;
  testing::internal::CaptureStderr();
  vesk_parser_kotlin::trace(parses, "demo");
  const std::string again = testing::internal::GetCapturedStderr();
  // The same parses are traced a second time: the Ktor counts fall to zero because printing them
  // clears them, so each trace reports only the routes parsed since the one before.
  EXPECT_NE(again.find("ast routes=0 handled_by=0 (text_scan_would_find=0)"), std::string::npos) << again;
  // The lines ahead of the Spring one are worked out from the parses handed in, so they repeat
  // unchanged.
  EXPECT_EQ(again.substr(0, again.find("[kotlin/spring]")), counted.substr(0, counted.find("[kotlin/spring]")));
}

}  // namespace
}  // namespace kotlin_test
