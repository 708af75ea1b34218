// Call sites with local receiver types, and Route attributes.
#include "php_test_util.h"

namespace php_test {
namespace {

// Checks which call sites and attribute routes the parser records for small PHP sources. Each test
// parses a source held in a string, then compares flattened text such as "attr:UserRepo.find@2" or
// "GET /api/users/{id}" with a list. Order counts in those lists, so a change in the parser's walk
// order fails them even when the same items are found.
std::vector<std::string> php_calls_of(const PhpResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.fp.calls) out.push_back(call_text(c.qualifier) + "@" + std::to_string(c.line));
  return out;
}

TEST(PhpCalls, QualifiersAndReceiverTypes) {
  struct Case {
    std::string body;
    std::vector<std::string> calls;
  };
  // Two statements come out last first, b before a, because the walk takes nodes off a stack. A
  // later `new` replaces the variable's earlier class, and `new $cls()` leaves the receiver as
  // written. The body of a `function` closure is skipped, while that of an arrow function counts
  // for the enclosing method.
  for (const Case& c : std::vector<Case>{
           {"$this->save();", {"self:save@2"}},
           {"$repo = new UserRepo(); $repo->find(1);", {"attr:UserRepo.find@2"}},
           {"$repo = new UserRepo(); $repo = new OtherRepo(); $repo->find();", {"attr:OtherRepo.find@2"}},
           {"$repo = new $cls(); $repo->find();", {"attr:$repo.find@2"}},
           {"$this->repo->find();", {"attr:$this->repo.find@2"}},
           {"parent::boot();", {"attr:parent.boot@2"}},
           {"\\App\\Support\\tidy();", {"bare:\\App\\Support\\tidy@2"}},
           {"$f = function () { inner(); };", {}},
           {"$f = fn() => inner();", {"bare:inner@2"}},
           {"$a?->b(c());", {"bare:c@2"}},
           {"a();\nb();", {"bare:b@3", "bare:a@2"}},
           {"x(\n1,\n2);", {"bare:x@2"}},
       }) {
    // Rows count from 0 and two lines precede the body, so its first line is reported as @2.
    auto r = parse_php("<?php\nclass K { function run() {\n" + c.body + "\n} }\n");
    EXPECT_EQ(php_calls_of(r), c.calls) << c.body;
  }
  // The parameter type is written with its full namespace, yet the receiver is expected under the
  // short name UserRepo.
  auto typed = parse_php("<?php\nfunction go(\\App\\Repo\\UserRepo $repo) {\n$repo->find(1);\n}\n");
  EXPECT_EQ(php_calls_of(typed), std::vector<std::string>{"attr:UserRepo.find@2"});
  EXPECT_EQ(typed.fp.calls.front().from, php_id(nk::FUNCTION, "app::m::go"));
}

TEST(PhpRoutes, RouteAttributesOnClassAndMethods) {
  auto r = parse_php(
      "<?php\n#[Route('/api')]\nclass UserController {\n"
      "  #[Route('/users/{id}', methods: ['GET', 'post'])]\n  public function show() {}\n"
      "  #[Route('')]\n  public function root();\n"
      "  #[Get('/x')] #[route('/y')] #[Route(methods: ['GET'])]\n  public function other() {}\n"
      "}\n",
      "app::m", "src/UserController.php");
  // ANY /api is listed twice because the class attribute and the empty path on root() both compose
  // to it; the edge checks below tell the two handlers apart. Get and lower-case route add
  // nothing.
  EXPECT_EQ(r.qnames(nk::ROUTE),
            // The first quoted string is the path, whatever its argument.
            (std::vector<std::string>{"GET /api/users/{id}", "POST /api/users/{id}", "ANY /api", "GET /api/GET",
                                      "ANY /api"}));
  const NodeId show = php_id(nk::METHOD, "app::UserController::show");
  EXPECT_TRUE(r.has_edge(php_id(nk::ROUTE, "GET /api/users/{id}"), show, ec::HANDLED_BY));
  EXPECT_TRUE(r.has_edge(php_id(nk::ROUTE, "POST /api/users/{id}"), show, ec::HANDLED_BY));
  EXPECT_TRUE(r.has_edge(php_id(nk::ROUTE, "ANY /api"), php_id(nk::CLASS, "app::UserController"), ec::HANDLED_BY));
  EXPECT_TRUE(r.has_edge(php_id(nk::ROUTE, "ANY /api"), php_id(nk::METHOD, "app::UserController::root"),
                         ec::HANDLED_BY));
  EXPECT_NE(r.err.find("[php-routes] composed 3 attribute routes under '/api' in src/UserController.php"),
            std::string::npos)
      << r.err;

  struct Case {
    std::string prefix, path, want;
  };
  for (const Case& c : std::vector<Case>{{"/api/", "/x", "ANY /api/x"},
                                         {"api", "x", "ANY /api/x"},
                                         {"", "", "ANY /"},
                                         {"", "name: 'users'", "ANY /users"}}) {
    // An empty prefix drops the class attribute altogether, so the method's path is composed with
    // no prefix at all.
    const std::string cls = c.prefix.empty() ? "" : "#[Route('" + c.prefix + "')]\n";
    // A path starting with "name:" is passed as a named argument that carries its own quotes; the
    // others are quoted here.
    const std::string arg = c.path.starts_with("name:") ? c.path : "'" + c.path + "'";
    auto one = parse_php("<?php\n" + cls + "class K {\n#[Route(" + arg + ")]\nfunction m() {}\n}\n");
    // Stops the test on an empty list, since front() on an empty vector is undefined.
    ASSERT_FALSE(one.qnames(nk::ROUTE).empty()) << c.want;
    EXPECT_EQ(one.qnames(nk::ROUTE).front(), c.want);
  }
}

}  // namespace
}  // namespace php_test
