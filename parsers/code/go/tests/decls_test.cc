// Declarations, type references, imports and package variables of whole files.
#include "go_test_util.h"
#include "internal.h"
#include "vesk/core/json.h"

using namespace go_test;
namespace ck = vesk_core::cell_type;
using vesk_parser_go::GoModules;

TEST(GoDecls, EmptySourceGivesOnlyTheModule) {
  const Result r = parse("", {}, "a::b");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  const NodeId m = id_of(nk::MODULE, "a::b");
  EXPECT_EQ(r.fp.nodes[0].id, m);
  EXPECT_EQ(r.cell(m, ck::CODE), "");
  EXPECT_NE(r.cell(m, ck::POSITION), "<none>");
  EXPECT_EQ(r.fp.nav.names.at(m), "b");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.calls.empty() && r.fp.unresolved.empty());
  // With nothing to parse, no "[go-calls]" summary or other message may be written.
  EXPECT_EQ(r.err, "");
  // The display name is the last "::" segment, so "a::b" gives "b", while a path with no separator
  // is its own name.
  EXPECT_EQ(parse("package x", {}, "flat").fp.nav.names.at(id_of(nk::MODULE, "flat")), "flat");
  // Bytes that are not UTF-8 empty the texts they fall in, nothing more.
  const Result latin1 = parse("package x\n// caf\xe9\nfunc F() { g() }\n", {}, "m");
  // The byte e9 opens a multi-byte UTF-8 sequence, but a newline follows it, so the text is
  // invalid. The module's code covers the whole file, comment included, and is therefore the text
  // that gets emptied.
  EXPECT_EQ(latin1.cell(id_of(nk::MODULE, "m"), ck::CODE), "");
  // F lies outside the bad comment, so its call must still be read: a bad byte costs a text, not
  // the walk over the tree.
  EXPECT_EQ(latin1.call_texts(NodeId::from_parts("code", REPO, nk::FUNCTION, "m::F")),
            std::vector<std::string>{"Bare(g)"});
  // Sweeps the cells of every node rather than the module's alone, so a bad byte that leaked into
  // a doc or any other cell would also fail here.
  for (const auto& n : latin1.fp.nodes)
    for (const auto& c : n.cells) EXPECT_TRUE(vesk_core::json::is_valid_utf8(c.payload.data)) << c.payload.data;
}

// The order and the damage in this source are deliberate: Early stands above the type it belongs
// to, so linking a method to its struct must not depend on source order, and After follows a
// malformed parameter list, so one syntax error must not swallow the rest of the file.
TEST(GoDecls, KindsParentsAndQualifiedNames) {
  const Result r = parse(R"(package api
func (s *Server) Early() {}
// Server serves.
type Server struct { Name string }
type Reader interface {
	io.Reader
	M(x int) error
}
type Celsius float64
func (c Celsius) String() string { return "" }
type Alias = map[string]*pkg.User
type Same = cfg.Same
func Free() *Server { return nil }
func (Server) Run() {}
func broken( { }
func After() {}
)");
  EXPECT_EQ(r.qnames(nk::STRUCT), std::vector<std::string>{"svc::api::Server"});
  EXPECT_EQ(r.qnames(nk::INTERFACE), std::vector<std::string>{"svc::api::Reader"});
  // The interface's M comes first although Early stands above it in the source, so this compares
  // the order in which nodes are recorded, not the order of lines. The receiver form makes no
  // difference: (s *Server) and the unnamed (Server) both lead to Server.
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"svc::api::Reader::M", "svc::api::Server::Early",
                                                            "svc::api::Celsius::String", "svc::api::Server::Run"}));
  EXPECT_EQ(r.qnames(nk::FUNCTION),
            (std::vector<std::string>{"svc::api::Free", "svc::api::broken", "svc::api::After"}));
  const NodeId server = id_of(nk::STRUCT, "svc::api::Server");
  const NodeId module = id_of(nk::MODULE, "svc::api");
  EXPECT_EQ(r.fp.nav.parents.at(id_of(nk::METHOD, "svc::api::Server::Early")), server);
  const NodeId celsius = id_of(nk::METHOD, "svc::api::Celsius::String");
  // Celsius is neither a struct nor an interface and has no node of its own to act as parent, so
  // its method hangs from the module. The qualified name still carries Celsius.
  EXPECT_EQ(r.fp.nav.parents.at(celsius), module);
  EXPECT_EQ(r.fp.nav.method_sigs.at(celsius), "()(string)");
  EXPECT_FALSE(r.fp.nav.return_types.contains(celsius));  // string is predeclared
  const NodeId m = id_of(nk::METHOD, "svc::api::Reader::M");
  EXPECT_EQ(r.fp.nav.parents.at(m), id_of(nk::INTERFACE, "svc::api::Reader"));
  // A signature is the parameter types followed by the result types, each in parentheses, with
  // parameter names dropped: M(x int) error becomes (int)(error). A method's receiver is left out,
  // as String above shows.
  EXPECT_EQ(r.fp.nav.method_sigs.at(m), "(int)(error)");
  EXPECT_EQ(r.refs(ec::INHERITS_FROM), std::vector<std::string>{"Attr(io,Reader)"});
  // The pointer is stripped: a result of *Server is recorded as Server, which matches the struct's
  // own name.
  EXPECT_EQ(r.fp.nav.return_types.at(id_of(nk::FUNCTION, "svc::api::Free")), "Server");
  EXPECT_EQ(r.cell(server, ck::DOC), "Server serves.");
  // The code text begins at the type's name, without the "type" keyword.
  EXPECT_TRUE(r.cell(server, ck::CODE).starts_with("Server struct"));
  // Only one fact is expected from three candidates. Alias keeps the shape of its target but loses
  // the package qualifier. Same = cfg.Same leaves no fact, as without the qualifier it would only
  // name itself. Celsius is a defined type, not an alias.
  EXPECT_EQ(
      r.fp.nav.facts.at(module),
      (std::vector<vesk_code_domain::NavFact>{vesk_code_domain::nav_fact::TypeAlias{"Alias", "map[string]*User"}}));
  // One edge for each declared node: 1 struct, 1 interface, 4 methods and 3 functions make 9. The
  // aliases and Celsius add none.
  EXPECT_EQ(r.edges(ec::DEFINES), 9u);
  EXPECT_EQ(r.fp.nav.field_types.at(server).at("Name"), "string");
}

TEST(GoDecls, GenericsRecordNoSignatureAndExcludeTypeParameters) {
  const Result r = parse(R"(package api
type Box[T any] interface { Get() T; Put(v T) *Item }
type Stack[T any] struct { items []T }
func (s *Stack[T]) Push(v T) T { var x T; return x }
func (l *List[T]) Get(i int) *Node { return nil }
func Map[T any](x T) T { return x }
)");
  const NodeId get = id_of(nk::METHOD, "svc::api::Box::Get");
  // Get returns the interface's type parameter T, which names no real type outside Box, so neither
  // a signature nor a return type is kept. Put also mentions T and loses its signature, but its
  // result Item is a real type and stays.
  EXPECT_FALSE(r.fp.nav.method_sigs.contains(get));
  EXPECT_FALSE(r.fp.nav.return_types.contains(get));
  EXPECT_EQ(r.fp.nav.return_types.at(id_of(nk::METHOD, "svc::api::Box::Put")), "Item");
  const NodeId push = id_of(nk::METHOD, "svc::api::Stack::Push");
  EXPECT_EQ(r.fp.nav.parents.at(push), id_of(nk::STRUCT, "svc::api::Stack"));
  EXPECT_FALSE(r.fp.nav.method_sigs.contains(push));
  EXPECT_FALSE(r.fp.nav.return_types.contains(push));
  EXPECT_EQ(r.local_type(push, "v"), "");
  EXPECT_EQ(r.local_type(push, "x"), "");
  // List is not declared in this source, and Get's own parameter and result do not mention T. The
  // generic receiver alone is enough to withhold the signature, while the result type Node is
  // still recorded.
  const NodeId list_get = id_of(nk::METHOD, "svc::api::List::Get");
  EXPECT_FALSE(r.fp.nav.method_sigs.contains(list_get));
  EXPECT_EQ(r.fp.nav.return_types.at(list_get), "Node");
  EXPECT_FALSE(r.fp.nav.return_types.contains(id_of(nk::FUNCTION, "svc::api::Map")));
}

TEST(GoDecls, EmbeddedTypesAndFieldTypesSkipOutsidePackages) {
  const auto modules = GoModules::from_entries({{"", "shop"}});
  const std::string body = R"(
type S struct {
	*Base
	io.Reader
	sync.Mutex
	db *gorm.DB
	repo *store.Repo
	Name string
	items []Item
	local *store.Local
}
type Local struct{}
type I interface { fmt.Stringer; error; any; A | B }
)";
  // Only shop/store lies inside the module "shop". The other three imports are outside packages,
  // so embedded io.Reader and sync.Mutex give no reference, and neither they nor db of type
  // *gorm.DB give a field type.
  const Result with_io =
      parse("package api\nimport (\"io\"\n\"sync\"\n\"gorm.io/gorm\"\n\"shop/store\")\n" + body, modules);
  const NodeId s = id_of(nk::STRUCT, "svc::api::S");
  std::vector<std::string> embedded, iface;
  // Splits the references by their source: those from S are its embedded types, and the rest can
  // only come from the interface I, as Local embeds nothing.
  for (const auto& ref : with_io.fp.unresolved)
    (ref.from == s ? embedded : iface).push_back(vesk_code_domain::qualifier_text(ref.qualifier));
  EXPECT_EQ(embedded, std::vector<std::string>{"Bare(Base)"});
  // The package fmt is not imported here, so it cannot be recognised as outside and its reference
  // is kept, unlike io.Reader in S. The constraint any and the union A | B give no reference.
  EXPECT_EQ(iface, (std::vector<std::string>{"Attr(fmt,Stringer)", "Bare(error)"}));
  const auto& fields = with_io.fp.nav.field_types.at(s);
  // A type of another package keeps the package it is named through, also
  // beside a type of the file of the same short name.
  EXPECT_EQ(fields, (vesk_code_domain::TextMap{
                        {"Base", "Base"}, {"repo", "store.Repo"}, {"Name", "string"}, {"local", "store.Local"}}));
  // Dropping the io import changes the result: the qualifier io no longer leads to a known outside
  // package, so the embedded io.Reader is now kept as a reference. The package sync is still
  // imported and stays out.
  const Result without_io = parse("package api\nimport \"sync\"\n" + body, modules);
  std::vector<std::string> embedded2;
  for (const auto& ref : without_io.fp.unresolved)
    if (ref.from == s) embedded2.push_back(vesk_code_domain::qualifier_text(ref.qualifier));
  EXPECT_EQ(embedded2, (std::vector<std::string>{"Bare(Base)", "Attr(io,Reader)"}));
  // An embedded field of another package's type is named by the type's own name.
  EXPECT_EQ(without_io.fp.nav.field_types.at(s).at("Reader"), "io.Reader");
}

TEST(GoDecls, ImportsBecomeStatementsAndLocalNames) {
  // The import shop/api/internal/db falls under both module paths. The longer one, shop/api, must
  // win, and its directory services/api replaces that prefix, giving services::api::internal::db.
  const auto modules = GoModules::from_entries({{"", "shop"}, {"services/api", "shop/api"}});
  const Result r = parse(R"(package api
import (
	"net/http"
	"github.com/go-redis/redis/v8"
	db "shop/api/internal/db"
	"shop"
	_ "gorm.io/gorm"
	. "go.uber.org/fx"
	di "go.uber.org/dig"
)
)",
                         modules, "services::api::a");
  struct Want {
    std::string path;
    std::optional<std::string> alias;
  };
  const std::vector<Want> want = {{"net::http", std::nullopt},
                                  {"github.com::go-redis::redis::v8", std::nullopt},
                                  {"services::api::internal::db", "db"},
                                  {"", "shop"},
                                  {"gorm.io::gorm", "_"},
                                  {"go.uber.org::fx", "."},
                                  {"go.uber.org::dig", "di"}};
  ASSERT_EQ(r.fp.imports.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // std::get throws if the import holds any other kind of target, so a wrong kind fails the test
    // before its path is compared.
    const auto& m = std::get<vesk_code_domain::import_target::Module>(r.fp.imports[i].target);
    EXPECT_EQ(m.path, want[i].path) << i;
    EXPECT_EQ(m.alias, want[i].alias) << i;
    EXPECT_EQ(r.fp.imports[i].from_module, "services::api::a");
    // Rows count from zero: "package api" is row 0 and "import (" is row 1, so the import at index
    // i stands on row i + 2.
    EXPECT_EQ(r.fp.imports[i].line, i + 2);
  }
}

TEST(GoDecls, ImportLocalNames) {
  // A trailing version element such as v8 is passed over, but v2 alone has nothing before it and v
  // without digits is no version, so both stay. Where the package name may differ from the path,
  // the literal element comes first and the trimmed guess second: go-chi, then chi.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"github.com/go-redis/redis/v8", {"redis"}},
      {"github.com/go-chi/go-chi", {"go-chi", "chi"}},
      {"github.com/dgrijalva/jwt-go", {"jwt-go", "jwt"}},
      {"gopkg.in/yaml.v3", {"yaml.v3", "yaml"}},
      {"fmt", {"fmt"}},
      {"v2", {"v2"}},
      {"a/v", {"v"}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(vesk_parser_go::import_local_names(path), want) << path;
}

TEST(GoDecls, PackageVariablesBecomeStateVarsWhenTheyComputeOrAreDocumented) {
  const Result r = parse(R"(package api
const MaxItems = 100
// PageSize bounds a page.
const PageSize = 20
var defaultClient = newClient()
var a, b = f(), g()
var x, y int
var _ = register()
var handler = &Server{}
var _ Handler = (*Server)(nil)
var (
	c1 = 1
	c2 = compute(func() { inner() })
)
)");
  // MaxItems, c1, x and y are absent: they have neither a doc comment nor an initialiser that
  // computes something. PageSize is a plain constant too, but its doc comment earns it a node.
  // Both blank variables appear under the same name.
  EXPECT_EQ(r.qnames(vesk_core::node_kind::STATE_VAR),
            (std::vector<std::string>{"svc::api::PageSize", "svc::api::defaultClient", "svc::api::a", "svc::api::b",
                                      "svc::api::_", "svc::api::handler", "svc::api::_", "svc::api::c2"}));
  const auto sv = [](const char* n) { return id_of(vesk_core::node_kind::STATE_VAR, std::string("svc::api::") + n); };
  EXPECT_EQ(r.cell(sv("PageSize"), ck::DOC), "PageSize bounds a page.");
  EXPECT_EQ(r.call_texts(sv("defaultClient")), std::vector<std::string>{"Bare(newClient)"});
  // Names and initialisers are paired by position, so a owns the call to f and b the call to g,
  // rather than both owning both.
  EXPECT_EQ(r.call_texts(sv("a")), std::vector<std::string>{"Bare(f)"});
  EXPECT_EQ(r.call_texts(sv("b")), std::vector<std::string>{"Bare(g)"});
  // A call inside a function literal belongs to the variable being initialised, after the direct
  // call that takes the literal.
  EXPECT_EQ(r.call_texts(sv("c2")), (std::vector<std::string>{"Bare(compute)", "Bare(inner)"}));
  const NodeId module = id_of(nk::MODULE, "svc::api");
  EXPECT_EQ(r.local_type(module, "handler"), "Server");
  EXPECT_EQ(r.local_type(module, "x"), "");
  EXPECT_EQ(r.local_type(module, "defaultClient"), "newClient()");
  EXPECT_EQ(r.local_type(module, "_"), "<none>");
  // The five direct calls are newClient, f, g, register and compute, each from a different
  // variable, hence vars=5. The conversion (*Server)(nil) is not counted as a call, and inner is
  // counted apart as the one literal call.
  EXPECT_NE(
      r.err.find(
          "[go-calls] package-var initialisers calls=5 literal bodies=1 literal calls=1 vars=5 in svc/api/a.go\n"),
      std::string::npos)
      << r.err;
}

// A Ginkgo container at the top of a test file is a test named by its
// container and text, the caller of its closures' calls; by import form and
// container, what each file makes of `var _ = <call>`.
TEST(GoDecls, GinkgoContainersOfTestFilesAreTests) {
  namespace k = vesk_core::node_kind;
  const std::string dot = "import . \"github.com/onsi/ginkgo/v2\"\n";
  // Longer than the 200 characters of text that a test's name keeps, so the matching case below
  // can check the cut.
  const std::string long_text(300, 'x');
  // The path matters as much as the source, because the same declaration is a test in a_test.go
  // and a plain variable in a.go. A declaration not taken as a test is expected in variables
  // instead.
  struct Case {
    std::string imports, decls, path;
    std::vector<std::string> functions, variables;
  };
  // The focus prefix is dropped, so FContext is named Context, while PDescribe, XIt and
  // BeforeSuite stay variables. A container counts only when written the way its import allows:
  // under the plain import, ginkgo.Describe is a test and a bare Describe is not. A text that is
  // not a literal is named by its expression, and a line break inside a text becomes a space.
  const Case cases[] = {
      {dot, "var _ = Describe(\"Store\", func() { It(\"gets\", func() { get() }) })", "svc/api/a_test.go",
       {"svc::api::Describe Store"}, {}},
      {dot, "var _ = FContext(\"c\", func() {})\nvar _ = When(\"w\", func() {})\nvar _ = It(\"i\", func() {})\n"
            "var _ = DescribeTable(\"t\", func(a int) {}, Entry(\"one\", 1))",
       "svc/api/a_test.go", {"svc::api::Context c", "svc::api::When w", "svc::api::It i", "svc::api::DescribeTable t"}, {}},
      {"import g \"github.com/onsi/ginkgo\"\n", "var _ = g.Describe(\"named\", func() {})", "svc/api/a_test.go",
       {"svc::api::Describe named"}, {}},
      {"import \"github.com/onsi/ginkgo/v2\"\n", "var _ = ginkgo.Describe(\"plain\", func() {})\nvar _ = Describe(\"bare\", func() {})",
       "svc/api/a_test.go", {"svc::api::Describe plain"}, {"svc::api::_"}},
      {dot, "var _ = PDescribe(\"later\", func() {})\nvar _ = XIt(\"x\", func() {})\nvar _ = BeforeSuite(func() {})",
       "svc/api/a_test.go", {}, {"svc::api::_", "svc::api::_", "svc::api::_"}},
      {dot, "var _ = Describe(\"in code\", func() {})", "svc/api/a.go", {}, {"svc::api::_"}},
      {"", "var _ = Describe(\"no ginkgo\", func() {})", "svc/api/a_test.go", {}, {"svc::api::_"}},
      {dot, "var _ = Describe(name, func() {})\nvar _ = Describe(\"\", func() {})\nvar _ = Describe(`a\nb`, func() {})",
       "svc/api/a_test.go", {"svc::api::Describe name", "svc::api::Describe", "svc::api::Describe a b"}, {}},
      {dot, "var _ = Describe(\"" + long_text + "\", func() {})", "svc/api/a_test.go",
       {"svc::api::Describe " + long_text.substr(0, 200)}, {}},
      {dot, "var _ = Describe(\"twice\", func() { one() })\nvar _ = Describe(\"twice\", func() { two() })",
       "svc/api/a_test.go", {"svc::api::Describe twice"}, {}},
  };
  for (const Case& c : cases) {
    const Result r = parse("package api\n" + c.imports + c.decls + "\n", {}, MOD, c.path);
    EXPECT_EQ(r.qnames(k::FUNCTION), c.functions) << c.decls;
    EXPECT_EQ(r.qnames(k::STATE_VAR), c.variables) << c.decls;
  }
  // Picks its source by position in the table above, as does cases[0] further down, so inserting
  // or moving a row there means updating these indexes.
  const Result twice = parse("package api\n" + dot + cases[9].decls + "\n", {}, MOD, "svc/api/a_test.go");
  const NodeId spec = id_of(k::FUNCTION, "svc::api::Describe twice");
  // Two containers with the same name and text share one node, which collects the calls of both in
  // source order and is defined once.
  EXPECT_EQ(twice.call_texts(spec), (std::vector<std::string>{"Bare(Describe)", "Bare(one)", "Bare(Describe)", "Bare(two)"}));
  EXPECT_EQ(twice.edges(ec::DEFINES), 1u);
  const Result nested = parse("package api\n" + dot + cases[0].decls + "\n", {}, MOD, "svc/api/a_test.go");
  // Only the outermost container becomes a test. The nested It is one of its calls, and the call
  // to get inside It's closure is also credited to the outer test.
  EXPECT_EQ(nested.call_texts(id_of(k::FUNCTION, "svc::api::Describe Store")),
            (std::vector<std::string>{"Bare(Describe)", "Bare(It)", "Bare(get)"}));
}
