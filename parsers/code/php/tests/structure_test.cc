// Namespaces, use clauses, declarations and constructor injection.
#include "php_test_util.h"

namespace php_test {
namespace {

namespace it = vesk_code_domain::import_target;

TEST(PhpStructure, UnbracedNamespaceKeepsModuleParentBracedFormOwnsTypes) {
  // With the unbraced form a class is named from the module: the last segment of app::Models::Shop
  // is replaced by the class name. The package node keeps the namespace as written, App::Models,
  // so the two differ in case.
  auto unbraced = parse_php("<?php\nnamespace App\\Models;\nclass Shop {}\n", "app::Models::Shop");
  EXPECT_EQ(unbraced.qnames(nk::PACKAGE), std::vector<std::string>{"App::Models"});
  EXPECT_EQ(unbraced.qnames(nk::CLASS), std::vector<std::string>{"app::Models::Shop"});
  EXPECT_TRUE(unbraced.has_edge(php_id(nk::MODULE, "app::Models::Shop"), php_id(nk::PACKAGE, "App::Models"),
                                ec::CONTAINS));

  // In the braced form the namespace itself is the prefix, so the same module name now yields
  // App::Models::Shop, and the DEFINES edge starts at the package.
  auto braced = parse_php("<?php\nnamespace App\\Models {\nclass Shop {}\nfunction tidy() {}\n}\n",
                          "app::Models::Shop");
  EXPECT_EQ(braced.qnames(nk::CLASS), std::vector<std::string>{"App::Models::Shop"});
  EXPECT_EQ(braced.qnames(nk::FUNCTION), std::vector<std::string>{"App::Models::tidy"});
  EXPECT_TRUE(braced.has_edge(php_id(nk::PACKAGE, "App::Models"), php_id(nk::CLASS, "App::Models::Shop"),
                              ec::DEFINES));

  // A function sits under the module, app::util::tidy, whereas types sit beside it under the
  // module's parent, as in app::I.
  auto top = parse_php("<?php\nfunction tidy() {}\ninterface I {}\nenum E {}\n", "app::util");
  EXPECT_EQ(top.qnames(nk::FUNCTION), std::vector<std::string>{"app::util::tidy"});
  EXPECT_EQ(top.qnames(nk::INTERFACE), std::vector<std::string>{"app::I"});
  EXPECT_EQ(top.qnames(nk::ENUM), std::vector<std::string>{"app::E"});
  // The module is the first node, ahead of everything declared in it.
  EXPECT_EQ(top.fp.nodes.front().id, php_id(nk::MODULE, "app::util"));
}

// A trait is a class of its methods; a class names what it extends and the
// traits it uses as INHERITS_FROM references (the name written, namespace cut).
TEST(PhpStructure, TraitsAndHeritage) {
  auto r = parse_php(
      "<?php\nnamespace App\\Http;\n"
      "trait ShowsRecords { public function show($id) { return find($id); } }\n"
      "class Thread extends \\App\\Base\\Controller {\n    use ShowsRecords, \\App\\Pins { pin as protected; }\n"
      "    public function index() {}\n}\n"
      "class Plain {}\n");
  EXPECT_EQ(r.qnames(nk::CLASS), (std::vector<std::string>{"app::ShowsRecords", "app::Thread", "app::Plain"}));
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"app::ShowsRecords::show", "app::Thread::index"}));
  std::vector<std::string> heritage;
  // References come in written order, the extended class first and then each used trait. The
  // adaptation block, "pin as protected", adds none.
  for (const auto& ref : r.fp.unresolved)
    if (ref.category == ec::INHERITS_FROM)
      heritage.push_back(r.fp.nav.qnames.at(ref.from) + " " + call_text(ref.qualifier) + "@" + std::to_string(ref.line));
  EXPECT_EQ(heritage, (std::vector<std::string>{"app::Thread bare:Controller@3", "app::Thread bare:ShowsRecords@4",
                                                "app::Thread bare:Pins@4"}));
  std::vector<std::string> calls;
  // Only find($id) is a call here; extending a class or using a trait must not be recorded as one.
  for (const auto& c : r.fp.calls) calls.push_back(r.fp.nav.qnames.at(c.from) + " " + call_text(c.qualifier));
  EXPECT_EQ(calls, std::vector<std::string>{"app::ShowsRecords::show bare:find"});
}

TEST(PhpStructure, UseClausesBecomeImports) {
  auto r = parse_php(
      "<?php\nnamespace App;\n"
      "use App\\Models\\{User, Post as P};\n"
      "use Foo;\n"
      "use function App\\Support\\tidy;\n"
      "use const App\\LIMIT;\n"
      "use Other\\Shop;\n"
      "class Shop {}\n");
  std::vector<std::string> got;
  // Each import is flattened to "module|name|alias@line", with "-" for no alias. A grouped use
  // gives one import per name, all on the same line. Foo has no namespace to split off, so it
  // arrives as a whole module, written "mod:Foo".
  for (const auto& imp : r.fp.imports) {
    EXPECT_EQ(imp.from_module, "app::m");
    if (auto* s = std::get_if<it::Symbol>(&imp.target))
      got.push_back(s->module + "|" + s->name + "|" + s->alias.value_or("-") + "@" + std::to_string(imp.line));
    else if (auto* m = std::get_if<it::Module>(&imp.target))
      got.push_back("mod:" + m->path + "@" + std::to_string(imp.line));
  }
  // The const use gives nothing; Other\Shop is shadowed by the file's own Shop.
  EXPECT_EQ(got, (std::vector<std::string>{"App::Models|User|-@2", "App::Models|Post|P@2", "mod:Foo@3",
                                           "App::Support|tidy|-@4"}));
}

TEST(PhpStructure, ConstructorInjectionOfInjectableClasses) {
  // Four parameters that give at most one reference: ?\App\Orders and Orders reduce to the same
  // name and are counted once, while int and the union A|B name no single class.
  const std::string ctor =
      " { public function __construct(?\\App\\Orders $a, Orders $b, int $n, A|B $u) {} }\n";
  struct Case {
    std::string decl;
    std::size_t refs;
  };
  // Whether constructor types count as injected depends on the class: its name is enough for
  // OrderService and Job, but not for Orders or Controllers. An attribute such as AsMessageHandler
  // or AsControllerBase makes Orders count as well.
  for (const Case& c : std::vector<Case>{{"class OrderService", 1},
                                         {"class Orders", 0},
                                         {"#[AsMessageHandler] class Orders", 1},
                                         {"#[AsControllerBase] class Orders", 1},
                                         {"class Controllers", 0},
                                         {"class Job", 1}}) {
    auto r = parse_php("<?php\n" + c.decl + ctor);
    // Stops the test on a wrong count, since front() below needs at least one reference.
    ASSERT_EQ(r.fp.unresolved.size(), c.refs) << c.decl;
    if (c.refs == 0) continue;
    const auto& ref = r.fp.unresolved.front();
    EXPECT_EQ(ref.category, ec::INJECTS);
    EXPECT_EQ(call_text(ref.qualifier), "bare:Orders");
    // The declaration follows the opening tag, so its zero-based line is 1.
    EXPECT_EQ(ref.line, 1u);
    EXPECT_EQ(ref.from_module, php_id(nk::MODULE, "app::m"));
  }
  // PHP method names ignore case, so __Construct is still the constructor, and it needs no
  // visibility keyword.
  auto caps = parse_php("<?php\nclass PayService { function __Construct(Mailer $m) {} }\n");
  EXPECT_EQ(caps.fp.unresolved.size(), 1u);
}

TEST(PhpStructure, ClassTypeNameReducesWrittenTypes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // A leading "?" and the namespace are cut off, then the rest must be one class name. Keywords
  // such as self in either case, scalar types, generics, unions, a leading digit and bare
  // backslashes all give no name. Letters outside ASCII are kept as they are.
  for (const Case& c : std::vector<Case>{{"?\\App\\Mail\\Mailer", "Mailer"},
                                         {"self", std::nullopt},
                                         {"Self", std::nullopt},
                                         {"?int", std::nullopt},
                                         {"\\\\\\", std::nullopt},
                                         {"9Lives", std::nullopt},
                                         {"array<int>", std::nullopt},
                                         {"A|B", std::nullopt},
                                         {"Ünïcödé_1", "Ünïcödé_1"}})
    EXPECT_EQ(vesk_parser_php::class_type_name(c.in), c.out) << c.in;
}

TEST(PhpStructure, NamelessAndBrokenDeclarationsDoNotStopTheFile) {
  // A count of 1 means that only the module node is left: the broken declaration adds nothing, and
  // parse_php itself checks that the parse still succeeded.
  for (const std::string& broken : {"class { }", "function () {}", "use App\\{;", "namespace {}", "interface {}"}) {
    auto r = parse_php("<?php\n" + broken + "\n");
    EXPECT_EQ(r.fp.nodes.size(), 1u) << broken;
    EXPECT_TRUE(r.fp.imports.empty()) << broken;
  }
  // Text with no opening tag holds no PHP code, yet the file still gets its module node.
  auto html = parse_php("<html><body>hi</body></html>\n");
  EXPECT_EQ(html.fp.nodes.size(), 1u);
}

}  // namespace
}  // namespace php_test
