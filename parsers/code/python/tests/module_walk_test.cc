// The module walk: constants, in-file call resolution, what the walk skips.
#include "py_test_util.h"

namespace py_test {
namespace {

TEST(ModuleWalk, ConstantsAreUpperCaseAssignedNamesOnly) {
  auto r = parse("TIMEOUT = 3\ntimeout = 3\nLIMIT: int\nConfig = 1\n_X1 = 2\na, B = 1, 2\n__all__ = []\n");
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"m::TIMEOUT", "m::_X1"}));
  const NodeId c = id_of(nk::STATE_VAR, "m::TIMEOUT");
  EXPECT_EQ(r.edges(id_of(nk::MODULE, "m"), c, ec::DEFINES).size(), 1u);
  EXPECT_EQ(cell_text(r.node(c), ck::CODE), "TIMEOUT = 3");
  EXPECT_EQ(r.fp.nav.parents.at(c), id_of(nk::MODULE, "m"));
}

TEST(ModuleWalk, BareCallToALaterFunctionBindsInTheFile) {
  auto r = parse("def load():\n    save()\n\ndef save():\n    pass\n\nimport os\ndef run():\n    os.getcwd()\n");
  auto calls = r.edges(id_of(nk::FUNCTION, "m::load"), id_of(nk::FUNCTION, "m::save"), ec::CALLS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].confidence, vesk_core::Confidence::Strong);
  ASSERT_EQ(calls[0].cells.size(), 1u);
  EXPECT_EQ(calls[0].cells[0].payload.data,
            R"({"emitter":"parser:python","rule":"intra_file","line":1,"basis":"site"})");
  // Only the call to another module's name is left for the graph build.
  ASSERT_EQ(r.fp.calls.size(), 1u);
  EXPECT_EQ(r.fp.calls[0].qualifier, (vesk_code_domain::CallQualifier{cq::Attribute{"os", "getcwd"}}));
}

TEST(ModuleWalk, EvidenceLineIsTheCallRow) {
  auto r = parse("def load(): save()\ndef save(): pass\n");
  auto calls = r.edges(id_of(nk::FUNCTION, "m::load"), id_of(nk::FUNCTION, "m::save"), ec::CALLS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cells[0].payload.data,
            R"({"emitter":"parser:python","rule":"intra_file","line":0,"basis":"site"})");
  EXPECT_TRUE(r.fp.calls.empty());
}

TEST(ModuleWalk, SelfAndSuperCallsBindThroughTheFilesClasses) {
  auto r = parse(
      "class Top:\n    def save(self): pass\n    def only_top(self): pass\n"
      "class Base(Top):\n    def save(self): pass\n"
      "class Child(Base):\n"
      "    def reset(self): pass\n"
      "    def run(self):\n        self.reset()\n        super().save()\n        super().only_top()\n");
  const NodeId run = id_of(nk::METHOD, "m::Child::run");
  EXPECT_EQ(r.edges(run, id_of(nk::METHOD, "m::Child::reset"), ec::CALLS).size(), 1u);
  EXPECT_EQ(r.edges(run, id_of(nk::METHOD, "m::Base::save"), ec::CALLS).size(), 1u);
  // Only direct bases are tried: the grandparent's method stays a call site
  // (beside the two calls of super itself).
  std::vector<std::string> sites;
  for (const auto& c : r.fp.calls) {
    EXPECT_EQ(c.from, run);
    if (auto* s = std::get_if<cq::SuperMethod>(&c.qualifier)) sites.push_back("super." + s->name);
    if (auto* b = std::get_if<cq::Bare>(&c.qualifier)) sites.push_back(b->name);
  }
  EXPECT_EQ(sites, (std::vector<std::string>{"super.only_top", "super", "super"}));
}

// A base the file cannot see first (imported, dotted, or the name the class
// itself takes) may define the method: the call is left to the repository
// graph, never bound to the calling method or to a later base of the file.
TEST(ModuleWalk, SuperCallsStopAtABaseFromElsewhere) {
  auto r = parse(
      "from .base import Form\nfrom django import forms\n"
      "class Local:\n    def clean(self): pass\n"
      "class Form(Form):\n    def clean(self):\n        super().clean()\n"
      "class Other(forms.Form, Local):\n    def clean(self):\n        super().clean()\n");
  EXPECT_EQ(r.count(ec::CALLS), 0u);
  std::vector<std::string> sites;
  for (const auto& c : r.fp.calls)
    if (auto* s = std::get_if<cq::SuperMethod>(&c.qualifier)) sites.push_back(r.fp.nav.qnames.at(c.from));
  EXPECT_EQ(sites, (std::vector<std::string>{"m::Form::clean", "m::Other::clean"}));
}

// Code in a module-level block runs when the module loads: what it defines,
// imports and calls (both branches of an `if`, every clause of a `try`, a
// `with`, a loop and its `else`) is the module's. Conditions, context
// managers and loop heads are not read, nor are blocks inside a function.
TEST(ModuleWalk, DefinitionsInModuleLevelBlocksAreTheModules) {
  auto r = parse(
      "import sys\n"
      "def main(): pass\n"
      "if __name__ == \"__main__\":\n    main()\n    def hidden(): pass\n"
      "if sys.version_info >= (3,):\n    def text_type(x):\n        return str(x)\n"
      "elif sys.platform == 'win32':\n    class Win: pass\n"
      "else:\n    def text_type(x):\n        return unicode(x)\n"
      "try:\n    import json\n    LIMIT = 1\n"
      "except ImportError:\n    @cache\n    def loads(s): return s\n"
      "else:\n    def ok(): pass\n"
      "finally:\n    def done(): pass\n"
      "with lock:\n    def in_with(): pass\n"
      "for i in range(1):\n    def in_for(): pass\n"
      "else:\n    def for_else(): pass\n"
      "while False:\n    try:\n        class Nested:\n            def m(self): pass\n    except E:\n        pass\n"
      "def later():\n    if True:\n        def not_module(): pass\n");
  EXPECT_EQ(r.qnames(nk::FUNCTION),
            (std::vector<std::string>{"m::main", "m::hidden", "m::text_type", "m::text_type", "m::loads", "m::ok",
                                      "m::done", "m::in_with", "m::in_for", "m::for_else", "m::later"}));
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"m::Win", "m::Nested"}));
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"m::Nested::m"}));
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"m::LIMIT"}));
  // A name defined in two branches is one node, with a site in each.
  const NodeId text_type = id_of(nk::FUNCTION, "m::text_type");
  std::vector<std::string> sites;
  for (const Node& n : r.fp.nodes)
    if (n.id == text_type) sites.push_back(cell_text(&n, ck::POSITION));
  EXPECT_EQ(sites, (std::vector<std::string>{R"({"file":"m.py","start_line":6,"end_line":7})",
                                             R"({"file":"m.py","start_line":11,"end_line":12})"}));
  EXPECT_EQ(r.fp.nav.parents.at(text_type), id_of(nk::MODULE, "m"));
  // The `try`'s import and the main guard's call are the module's.
  std::vector<std::uint32_t> import_lines;
  for (const auto& i : r.fp.imports) import_lines.push_back(i.line);
  EXPECT_EQ(import_lines, (std::vector<std::uint32_t>{0, 14}));
  EXPECT_EQ(r.edges(id_of(nk::MODULE, "m"), id_of(nk::FUNCTION, "m::main"), ec::CALLS).size(), 1u);
  EXPECT_EQ(r.count(ec::CALLS), 1u);
  for (const auto& c : r.fp.calls) EXPECT_NE(c.from, id_of(nk::MODULE, "m"));
}

// The body of a TYPE_CHECKING guard never runs: it declares, but its imports
// and calls are not the module's (an import edge would make the import cycles
// the guard avoids): its imports bind names in the module's type-checking
// scope only. Its `else` runs.
TEST(ModuleWalk, ATypeCheckingBlockOnlyDeclares) {
  auto r = parse(
      "import typing\n"
      "from typing import TYPE_CHECKING\n"
      "if typing.TYPE_CHECKING:\n    from a import B\n    setup()\n    def typed(): pass\n"
      "else:\n    from c import D\n    start()\n"
      "if TYPE_CHECKING:\n    try:\n        import e\n    except ImportError:\n        pass\n"
      "if not TYPE_CHECKING:\n    import f\n");
  std::vector<std::uint32_t> import_lines, checking_lines;
  const NodeId checking = id_of(nk::MODULE, std::string("m").append(vesk_code_domain::TYPE_CHECKING_SCOPE));
  for (const auto& i : r.fp.imports) {
    if (!i.scope) import_lines.push_back(i.line);
    else if (*i.scope == checking) checking_lines.push_back(i.line);
  }
  EXPECT_EQ(import_lines, (std::vector<std::uint32_t>{0, 1, 7, 15}));
  EXPECT_EQ(checking_lines, (std::vector<std::uint32_t>{3, 11}));
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"m::typed"}));
  std::vector<std::string> module_calls;
  for (const auto& c : r.fp.calls)
    if (auto* b = std::get_if<cq::Bare>(&c.qualifier); b && c.from == id_of(nk::MODULE, "m"))
      module_calls.push_back(b->name);
  EXPECT_EQ(module_calls, (std::vector<std::string>{"start"}));
}

TEST(ModuleWalk, ModuleNodeAndDocstrings) {
  auto empty = parse("", "pkg::mod", "pkg/mod.py");
  ASSERT_EQ(empty.fp.nodes.size(), 1u);
  const Node* mod = empty.node(id_of(nk::MODULE, "pkg::mod"));
  EXPECT_EQ(cell_text(mod, ck::CODE), "");
  EXPECT_EQ(cell_text(mod, ck::POSITION), R"({"file":"pkg/mod.py","start_line":0,"end_line":0})");
  EXPECT_EQ(cell_text(mod, ck::DOC), "<none>");
  EXPECT_EQ(empty.fp.nav.names.at(id_of(nk::MODULE, "pkg::mod")), "mod");
  EXPECT_TRUE(empty.err.empty());

  auto doc = parse("\"\"\"Line one.\n    indented\n\"\"\"\nx = 1\n");
  EXPECT_EQ(cell_text(doc.node(id_of(nk::MODULE, "m")), ck::DOC), "Line one.\n    indented\n");
  auto shebang = parse("# licence\n\"\"\"Doc.\"\"\"\n");
  EXPECT_EQ(cell_text(shebang.node(id_of(nk::MODULE, "m")), ck::DOC), "<none>");
  auto fn = parse("def f():\n    'one'\n    return 1\n");
  EXPECT_EQ(cell_text(fn.node(id_of(nk::FUNCTION, "m::f")), ck::DOC), "one");
}

TEST(ModuleWalk, PositionPathsGoThroughTheJsonEscaper) {
  auto r = parse("class A:\n    x = 1\n", "m", "a\\b\"c\x01.py");
  EXPECT_EQ(cell_text(r.node(id_of(nk::MODULE, "m")), ck::POSITION),
            R"({"file":"a\\b\"c\u0001.py","start_line":0,"end_line":2})");
  EXPECT_EQ(cell_text(r.node(id_of(nk::ATTRIBUTE, "m::A::x")), ck::POSITION), R"({"file":"a\\b\"c\u0001.py"})");
}

TEST(ModuleWalk, FunctionsNestAndTestsReferenceTheirCalls) {
  auto r = parse(
      "def outer():\n    def inner(): pass\n    if x:\n        def hidden(): pass\n"
      "def test_login():\n    r = login(make_user())\n    assert ok(r)\n    client.get('/x')\n    login()\n"
      "def testing(): login()\n");
  EXPECT_EQ(r.qnames(nk::FUNCTION),
            (std::vector<std::string>{"m::outer", "m::outer::inner", "m::test_login", "m::testing"}));
  EXPECT_EQ(r.edges(id_of(nk::FUNCTION, "m::outer"), id_of(nk::FUNCTION, "m::outer::inner"), ec::DEFINES).size(), 1u);
  auto tests = r.refs(ec::TESTS);
  std::sort(tests.begin(), tests.end());
  EXPECT_EQ(tests, (std::vector<std::string>{"login", "make_user", "ok"}));
}

TEST(ModuleWalk, CallsAndSelfAttributesInsideStringInterpolationsOnly) {
  // A method's call sites (and the class attributes its self.x reads make)
  // come from interpolations; a string's own text, braces or not, holds none.
  // A called self.render() is a method, no attribute.
  struct Case {
    std::string body;
    std::vector<std::string> sites;
    std::vector<std::string> attributes;
  };
  const Case cases[] = {
      {"        return f\"{self.render()} {fmt(x)!r:>{width()}}\"\n", {"self.render", "fmt", "width"}, {}},
      {"        'save() and self.x are text'\n        return \"{load()}\" + b'{z()}'\n", {}, {}},
      {"        return (\"a\" f\"{self.name}\"\n                \"{b}\" f\"{f'{inner()}'}\")\n", {"inner"}, {"m::A::name"}},
      {"        s = f\"{\n", {}, {}},  // an unfinished interpolation
  };
  for (const Case& c : cases) {
    auto r = parse("class A:\n    def m(self):\n" + c.body);
    std::vector<std::string> sites;
    for (const auto& call : r.fp.calls) {
      if (auto* b = std::get_if<cq::Bare>(&call.qualifier)) sites.push_back(b->name);
      if (auto* s = std::get_if<cq::SelfMethod>(&call.qualifier)) sites.push_back("self." + s->name);
    }
    std::sort(sites.begin(), sites.end());
    std::vector<std::string> want = c.sites;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sites, want) << c.body;
    EXPECT_EQ(r.qnames(nk::ATTRIBUTE), c.attributes) << c.body;
  }
}

// Type parameter defaults (Python 3.13), which the grammar reads as an error
// inside the parameter list, are read from a rewrite with the defaults
// blanked: no error is left, and the cells hold the code as written. A file
// with another error keeps it.
TEST(ModuleWalk, TypeParameterDefaultsReadWithoutError) {
  auto r = parse("class Box[T: int = str, *Ts = *tuple[int]]:\n    def get(self): return make()\n"
                 "def first[T = int, **P = [int, str]](xs): return make()\ntype A[T = 'a,]'] = list[T]\n"
                 "def make(): pass\n");
  EXPECT_FALSE(r.fp.first_error_row.has_value());
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"m::Box"}));
  EXPECT_EQ(r.edges(id_of(nk::FUNCTION, "m::first"), id_of(nk::FUNCTION, "m::make"), ec::CALLS).size(), 1u);
  EXPECT_EQ(cell_text(r.node(id_of(nk::FUNCTION, "m::first")), ck::CODE),
            "def first[T = int, **P = [int, str]](xs): return make()");
  auto broken = parse("class Box[T = int]:\n    pass\ndef f(:\n    pass\n");
  EXPECT_EQ(broken.fp.first_error_row, std::optional<std::uint32_t>{2});
}

}  // namespace
}  // namespace py_test
