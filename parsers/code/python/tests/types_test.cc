// Type names of annotations, type references, class attributes and field types.
#include "py_test_util.h"
#include "state.h"

namespace py_test {
namespace {

using vesk_parser_python::FieldType;

// Puts the annotation on a variable `x` and hands the tree's first `type` node to the reader, so a
// case goes through the grammar as source text would. An empty result means the annotation does
// not come down to one user class.
std::optional<FieldType> type_of(const std::string& annotation) {
  Tree t("x: " + annotation + "\n");
  return vesk_parser_python::py_type_name(t.first("type"), t.source);
}

// None is dropped from a union and one remaining class is the answer, in either order. Two classes
// give no answer, with or without None, and containers such as List or Dict do not yield their
// element. A quoted annotation follows the same rules: 'Union[Dict[str, int], Foo]' has two
// members that are not None, so it gives nothing.
TEST(TypeNames, OneUserClassThroughOptionalAndUnions) {
  struct Case {
    std::string annotation;
    std::optional<FieldType> want;
  };
  // The flag is true where the resulting name is dotted: models.Foo gives true, Foo gives false,
  // and typing.Optional[repo.UserRepo] gives true because of the inner name, not the typing
  // prefix.
  const std::vector<Case> cases = {
      {"Foo", FieldType{"Foo", false}},
      {"models.Foo", FieldType{"models.Foo", true}},
      {"foo", std::nullopt},
      {"'foo'", std::nullopt},
      {"Optional[Foo]", FieldType{"Foo", false}},
      {"Union[Foo, None]", FieldType{"Foo", false}},
      {"Union[None, Foo]", FieldType{"Foo", false}},
      {"Foo | None", FieldType{"Foo", false}},
      {"None | Foo", FieldType{"Foo", false}},
      {"typing.Optional[repo.UserRepo]", FieldType{"repo.UserRepo", true}},
      {"Union[Foo, Bar]", std::nullopt},
      {"Foo | Bar", std::nullopt},
      {"Foo | Bar | None", std::nullopt},
      {"Union[Foo, Bar, None]", std::nullopt},
      {"List[Foo]", std::nullopt},
      {"Dict[str, Foo]", std::nullopt},
      {"Optional", std::nullopt},
      {"'Foo'", FieldType{"Foo", false}},
      {"'Optional[Foo]'", FieldType{"Foo", false}},
      {"'typing.Optional[pkg.Foo]'", FieldType{"pkg.Foo", true}},
      {"'Foo | None'", FieldType{"Foo", false}},
      {"'Union[Foo, None]'", FieldType{"Foo", false}},
      {"'Union[Dict[str, int], Foo]'", std::nullopt},
      {"'Foo[int]'", std::nullopt},
      {"'list[Foo]'", std::nullopt},
      {"'  '", std::nullopt},
      {"'Foo-Bar'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(type_of(c.annotation), c.want) << c.annotation;
}

// The first character must be an upper-case letter, in any script that has case: the titlecase ǅ
// and the caseless 日 fail there, though 日本 may follow, as in Foo日本. Typing names such as List,
// dotted names and invalid UTF-8 (the lone 0xff byte) are refused too.
TEST(TypeNames, ClassLikeNamesAndNoise) {
  using vesk_parser_python::is_field_type_name;
  for (std::string_view yes : {"User", "ApiClient2", "A_b", "Élan", "Ωmega", "Foo日本", "VerⅧ"}) EXPECT_TRUE(is_field_type_name(yes)) << yes;
  for (std::string_view no : {"user", "_Private", "Foo.Bar", "List", "Optional", "", "Foo-", "ǅx", "日本", "A\xff"})
    EXPECT_FALSE(is_field_type_name(no)) << no;
}

TEST(TypeRefs, AnnotationsOfParametersAndReturns) {
  // The references follow the signature: a, b, the Bar inside c, then e and the return type. Foo
  // repeats because each annotation counts by itself. Builtin and typing names leave nothing, and
  // neither does the quoted annotation of d.
  auto r = parse("def f(a: Foo, b: Foo, c: Dict[str, Optional[typing.Bar]], d: 'Quoted', *e: Baz) -> Foo: pass\n");
  const NodeId f = id_of(nk::FUNCTION, "m::f");
  EXPECT_EQ(r.refs(ec::USES, f), (std::vector<std::string>{"Foo", "Foo", "Bar", "Baz", "Foo"}));
  // A return type is recorded twice, once as a use and once under its own edge class.
  EXPECT_EQ(r.refs(ec::RETURNS_TYPE, f), (std::vector<std::string>{"Foo"}));
  // One annotation naming a type twice: one reference, at the later row.
  auto two = parse("def g(x: Tuple[Foo,\n  Foo]): pass\n");
  ASSERT_EQ(two.fp.unresolved.size(), 1u);
  // Rows count from zero, so 1 is the second line of the source.
  EXPECT_EQ(two.fp.unresolved[0].line, 1u);
}

// Generic[T] and the metaclass keyword are no bases, and __tablename__ and the tuple target a, b
// make no attributes. Reading self.count adds no second entry, since the class body already
// declares count.
TEST(ClassAttributes, BodyAssignmentsAndSelfReads) {
  auto r = parse(
      "class User: pass\n"
      "class Order(Base, mixins.Audited, Generic[T], metaclass=ABCMeta):\n"
      "    __tablename__ = 'orders'\n"
      "    count = 0\n"
      "    name: str = ''\n"
      "    owner: User = None\n"
      "    repo = Repo()\n"
      "    items: List[Item] = field(default_factory=list)\n"
      "    a, b = 1, 2\n"
      "    def save(self):\n"
      "        self.cache = self.count\n"
      "        self.flush()\n");
  // A method body is walked last statement first; self.flush() is a call of
  // a method (of a base here), no attribute.
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE),
            (std::vector<std::string>{"m::Order::count", "m::Order::name", "m::Order::owner", "m::Order::repo",
                                      "m::Order::items", "m::Order::cache"}));
  const NodeId order = id_of(nk::CLASS, "m::Order");
  // A dotted base is the member of what its prefix names.
  EXPECT_EQ(r.refs(ec::INHERITS_FROM, order), (std::vector<std::string>{"Base", "mixins.Audited"}));
  const Node* owner = r.node(id_of(nk::ATTRIBUTE, "m::Order::owner"));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->confidence, vesk_core::Confidence::Weak);
  ASSERT_EQ(owner->cells.size(), 1u);
  // The attribute's one cell holds just the file, with no line span.
  EXPECT_EQ(owner->cells[0].payload.data, R"({"file":"m.py"})");
  EXPECT_EQ(r.edges(order, owner->id, ec::HAS_ATTRIBUTE).size(), 1u);
  EXPECT_EQ(r.refs(ec::USES, owner->id), (std::vector<std::string>{"User"}));
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::Order::repo")), (std::vector<std::string>{"Repo"}));
  // The annotation's reference comes before the callee's: Item from List[Item], then field from
  // the call.
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::Order::items")), (std::vector<std::string>{"Item", "field"}));
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::Order::name")), (std::vector<std::string>{}));
  const auto& fields = r.fp.nav.field_types.at(order);
  EXPECT_EQ(fields.at("owner"), "User");
  EXPECT_EQ(fields.at("repo"), "Repo");
  // A reference is not enough for a field type: List[Item] is a container, so items has none
  // although it uses Item.
  EXPECT_FALSE(fields.contains("items"));
  EXPECT_FALSE(fields.contains("name"));
}

// The field type `repo` of class C ends with, or "" for none.
std::string field_type(const std::string& body) {
  // The body must arrive indented by four spaces, as it is pasted under the class line.
  auto r = parse("class C:\n" + body);
  auto owner = r.fp.nav.field_types.find(id_of(nk::CLASS, "m::C"));
  // A class without typed fields may have no entry at all, so both lookups use find; at would
  // throw.
  if (owner == r.fp.nav.field_types.end()) return "";
  auto f = owner->second.find("repo");
  return f == owner->second.end() ? "" : f->second;
}

TEST(FieldTypes, AnnotationBeatsParameterBeatsConstructor) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The annotation wins even when it stands after __init__, and a typed parameter wins on either
  // side of a constructor call. Between two constructor calls the first stays. An annotation of
  // int still blocks the constructor's Repo, so the result is empty. Assignments in setup or in a
  // function nested in __init__ give no type.
  const std::vector<Case> cases = {
      {"    repo: UserRepo\n    def __init__(self):\n        self.repo = SqlRepo()\n", "UserRepo"},
      {"    def __init__(self):\n        self.repo = SqlRepo()\n    repo: UserRepo\n", "UserRepo"},
      {"    def __init__(self, repo: UserRepo):\n        self.repo = repo\n        self.repo = OtherRepo()\n",
       "UserRepo"},
      {"    def __init__(self, repo: UserRepo):\n        self.repo = OtherRepo()\n        self.repo = repo\n",
       "UserRepo"},
      {"    def __init__(self):\n        self.repo = SqlRepo()\n        self.repo = OtherRepo()\n", "SqlRepo"},
      {"    def __init__(self, repo: Optional[UserRepo] = None):\n        self.repo = repo\n", "UserRepo"},
      {"    def __init__(self):\n        self.repo: 'UserRepo' = make()\n", "UserRepo"},
      {"    def __init__(self):\n        self.repo: int = Repo()\n", ""},
      // A dotted class is kept as written, for the file's scope to find.
      {"    def __init__(self):\n        self.repo = db.SqlRepo()\n", "db.SqlRepo"},
      {"    def __init__(self, repo: Optional[db.UserRepo]):\n        self.repo = repo\n", "db.UserRepo"},
      {"    repo: 'db.UserRepo'\n", "db.UserRepo"},
      {"    repo = db.Repo.as_manager()\n", "db.Repo"},
      {"    def setup(self):\n        self.repo = SqlRepo()\n", ""},
      {"    def __init__(self):\n        def inner():\n            self.repo = SqlRepo()\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(field_type(c.body), c.want) << c.body;
}

TEST(FieldTypes, DottedNameOfAClassOfTheFileWithdrawsTheType) {
  const std::string user = "class User: pass\n";
  auto withdrawn = parse(user + "class C:\n    def __init__(self):\n        self.owner = User()\n    owner: models.User\n");
  // Here at needs the class entry to survive, so withdrawing the type removes the field and leaves
  // the map in place.
  EXPECT_FALSE(withdrawn.fp.nav.field_types.at(id_of(nk::CLASS, "m::C")).contains("owner"));
  auto blocked = parse(user + "class C:\n    owner: models.User\n    def __init__(self):\n        self.owner = User()\n");
  auto c = blocked.fp.nav.field_types.find(id_of(nk::CLASS, "m::C"));
  // With the dotted annotation first, the later User() must not fill the field; a missing class
  // entry passes as well.
  EXPECT_TRUE(c == blocked.fp.nav.field_types.end() || !c->second.contains("owner"));
  auto plain = parse(user + "class C:\n    owner: User\n");
  EXPECT_EQ(plain.fp.nav.field_types.at(id_of(nk::CLASS, "m::C")).at("owner"), "User");
}

TEST(FieldTypes, SelfAssignmentReferencesTheirCallees) {
  auto r = parse(
      "class C:\n    def __init__(self):\n        self.log = logging.getLogger(__name__)\n"
      "        self.items = dict()\n        self.__x__ = Foo()\n        self.a = self.b = Bar()\n");
  // The reference keeps the last part of the dotted callee, while the builtin dict leaves none.
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::C::log")), (std::vector<std::string>{"getLogger"}));
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::C::items")), (std::vector<std::string>{}));
  // In a chained assignment the value of self.a is the inner assignment, not the call, so Bar
  // belongs to b alone, as reference and as field type.
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::C::a")), (std::vector<std::string>{}));
  EXPECT_EQ(r.refs(ec::USES, id_of(nk::ATTRIBUTE, "m::C::b")), (std::vector<std::string>{"Bar"}));
  const auto& fields = r.fp.nav.field_types.at(id_of(nk::CLASS, "m::C"));
  EXPECT_EQ(fields.at("b"), "Bar");
  EXPECT_FALSE(fields.contains("a"));
  EXPECT_FALSE(fields.contains("__x__"));
}

}  // namespace
}  // namespace py_test
