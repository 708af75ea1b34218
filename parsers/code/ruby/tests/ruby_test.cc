// The Ruby parser: declarations, requires, calls, field types, routes,
// ActiveRecord and HTTP clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_ruby/parse.h"

namespace ruby_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// Passed to the parser by parse_rb and used by rb_id for the expected ids, so both sides are built
// from one repository; an id made with another one would not be the id under test.
constexpr vesk_core::RepoId RB_REPO{11};

// Builds the id the parser should have given a declaration, from the domain "code", the
// repository, the kind and the qualified name. An expectation written with it pins the kind as
// well as the name: `mod::Shop` is looked for as a PACKAGE, `mod` as a MODULE.
NodeId rb_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", RB_REPO, kind, qname); }

// One parse flattened for comparison: the parser's result, what it logged, and methods that turn
// nodes, call sites and handler references into strings. The strings keep the order of the
// parser's vectors, so a test that compares them unsorted also pins the order of emission.
struct RbResult {
  vesk_code_domain::FileParse fp;
  // What the parser wrote to stderr during the parse; the tests look in it for the counter lines,
  // such as `[orm-ar] models=1 table_cells=1`.
  std::string err;
  // "KIND qname" of every node after the MODULE, in order.
  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      // The kind is read from the navigation maps by node id, not from the node itself. A node
      // with no entry in `kinds` is passed over, but one that matches must also have a name, since
      // `at` throws on a missing key.
      auto k = fp.nav.kinds.find(n.id);
      if (k != fp.nav.kinds.end() && k->second == kind) {
        std::string s = fp.nav.qnames.at(n.id);
        // Entities and endpoints carry their confidence in the string. Anything other than Strong
        // reads as " medium", so a further confidence level would need its own word here to be
        // told apart.
        if (kind == nk::DATA_ENTITY || kind == nk::ENDPOINT)
          s += n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium";
        // An entity's cell data follows the confidence, as in `data_entity:sql:User strong
        // {"orm":"activerecord","table":"people"}`. An entity without cells ends at the
        // confidence, which is how the tests tell that no table name was recorded.
        for (const auto& c : n.cells)
          if (kind == nk::DATA_ENTITY) s += " " + c.payload.data;
        out.push_back(s);
      }
    }
    return out;
  }
  // Writes a call site as a prefix for its qualifier's alternative and the names it holds. An
  // alternative outside these four adds no string, so `calls()[i]` describes `fp.calls[i]` only as
  // long as the calls before it, and itself, are of these four.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls) {
      // For example `save(1)` gives "bare:save", `self.save` gives "self:save", `user.save` gives
      // "attr:user.save", and `@client.get` gives "recv:client.get", where the `@` is gone.
      if (auto* b = std::get_if<cq::Bare>(&c.qualifier)) out.push_back("bare:" + b->name);
      else if (auto* s = std::get_if<cq::SelfMethod>(&c.qualifier)) out.push_back("self:" + s->name);
      else if (auto* a = std::get_if<cq::Attribute>(&c.qualifier)) out.push_back("attr:" + a->base + "." + a->name);
      else if (auto* x = std::get_if<cq::ComplexReceiver>(&c.qualifier)) out.push_back("recv:" + x->receiver + "." + x->name);
    }
    return out;
  }
  // Keeps the HANDLED_BY references whose qualifier is an Attribute and writes them as
  // "Controller#action". A route with no known handler adds nothing, so this list can be shorter
  // than the list of routes and is not to be paired with it by index.
  std::vector<std::string> handlers() const {
    std::vector<std::string> out;
    for (const auto& u : fp.unresolved)
      if (auto* a = std::get_if<cq::Attribute>(&u.qualifier); a && u.category == ec::HANDLED_BY)
        out.push_back(a->base + "#" + a->name);
    return out;
  }
};

// Parses a source under a made-up path and module name. The module name begins the qualified names
// of declarations ("mod::Shop"), while the path helps decide how routes are read, which is why the
// route tests pass their own.
RbResult parse_rb(const std::string& source, const std::string& path = "lib/m.rb", const std::string& module = "mod") {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_ruby::parse_file(source, path, module, RB_REPO);
  RbResult out;
  // Ends the capture begun above. GoogleTest allows one stderr capture at a time, so it has to end
  // before the next parse_rb, and a test calling parse_rb must not hold a capture of its own.
  out.err = testing::internal::GetCapturedStderr();
  // EXPECT rather than ASSERT, because a fatal assertion returns from the function without a value
  // and this one returns a result. After a failed parse the caller gets an empty FileParse, and
  // the value is not read.
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

// A `def self.build` is named like an instance method, while `hidden`, declared in the `class <<
// self` block, gets no node. A `def` at the top of the file is a FUNCTION, not a METHOD.
TEST(RubyParse, DeclarationsInOrderWithTheirEdges) {
  auto r = parse_rb("module Shop\n  class Cart\n    def total; end\n    def self.build; end\n"
                    "    class << self\n      def hidden; end\n    end\n  end\nend\ndef tidy; end\n");
  std::vector<std::string> order;
  for (const auto& n : r.fp.nodes) order.push_back(r.fp.nav.qnames.at(n.id));
  // Source order with the parent first: the file's module, then the Ruby module, its class, the
  // class's methods, and last the top-level method that follows them.
  EXPECT_EQ(order, (std::vector<std::string>{"mod", "mod::Shop", "mod::Shop::Cart", "mod::Shop::Cart::total",
                                             "mod::Shop::Cart::build", "mod::tidy"}));
  EXPECT_EQ(r.qnames(nk::FUNCTION), std::vector<std::string>{"mod::tidy"});
  // Finds an edge by both ends and category. The category depends on the parent: the file's module
  // CONTAINS the Ruby module, but the Ruby module DEFINES its class and the class DEFINES its
  // method.
  const auto has = [&](NodeId f, NodeId t, vesk_core::EdgeCategoryId c) {
    for (const auto& e : r.fp.edges)
      if (e.from == f && e.to == t && e.category == c) return true;
    return false;
  };
  EXPECT_TRUE(has(rb_id(nk::MODULE, "mod"), rb_id(nk::PACKAGE, "mod::Shop"), ec::CONTAINS));
  EXPECT_TRUE(has(rb_id(nk::PACKAGE, "mod::Shop"), rb_id(nk::CLASS, "mod::Shop::Cart"), ec::DEFINES));
  EXPECT_TRUE(has(rb_id(nk::CLASS, "mod::Shop::Cart"), rb_id(nk::METHOD, "mod::Shop::Cart::total"), ec::DEFINES));
}

// Anonymous arguments (`&`, `*`, `**`) passed on without parentheses are read
// (the grammar takes a trailing one for an operator missing its operand, and
// loses what follows), and an endless method's one expression is its body:
// each method keeps its node and its calls, and the file has no error.
TEST(RubyParse, AnonymousArgumentsAndEndlessMethods) {
  struct Case {
    // Placed after two blanks inside `module H`, so the later lines of a body bring their own
    // indentation.
    const char* body;
    std::vector<std::string> calls;  // of the method `m`
  };
  // The first three end in `)`, where trailing_mark finds nothing. In the others it finds the last
  // mark: `g a, & # passed on` is cut at ` #` and becomes `g a, _ # passed on`; in `g name: 1, **`
  // the two stars become `_` and a blank, so no byte offset moves. In `g a, *, **, &` only the `&`
  // is rewritten, as commas follow the other two. `g *` has no comma and passes because the call
  // stands alone on its line.
  const std::vector<Case> cases = {
      {"def m(&) = items.each(&)", {"attr:items.each"}},
      {"def m(*, **) = g(*, **)", {"bare:g"}},
      {"def m(x) = g(x)", {"bare:g"}},
      {"def m(room, &)\n    tag.div id: \"area\", data: {\n      a: 1\n    }, &\n  end", {"attr:tag.div"}},
      {"def m(&)\n    g a, & # passed on\n  end", {"bare:g"}},
      {"def m(*)\n    g *\n  end", {"bare:g"}},
      {"def m(**)\n    g name: 1, **\n  end", {"bare:g"}},
      {"def m(*, **, &)\n    g a, *, **, &\n  end", {"bare:g"}},
  };
  for (const Case& c : cases) {
    // The method `after` is there to show that what follows the mark is still read: if the mark
    // were taken for an operator, its node would be the one to go missing.
    auto r = parse_rb(std::string("module H\n  ") + c.body + "\n  def after\n    h\n  end\nend\n");
    EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"mod::H::m", "mod::H::after"})) << c.body;
    std::vector<std::string> calls;
    // Pairs the two lists by index, which holds because calls() gives one string for each call
    // site of the kinds used here. Calls made by `after` are left out by their `from` id.
    for (std::size_t i = 0; i < r.fp.calls.size(); ++i)
      if (r.fp.calls[i].from == rb_id(nk::METHOD, "mod::H::m")) calls.push_back(r.calls()[i]);
    EXPECT_EQ(calls, c.calls) << c.body;
    EXPECT_EQ(r.fp.first_error_row, std::nullopt) << c.body;
  }
  // A product continued on the next line is no anonymous argument.
  auto product = parse_rb("def m(a, b)\n  total = a *\n    b\nend\n");
  // In `total = a *` the star follows a blank and no comma, so trailing_mark walks back over the
  // name `a` and then meets `total =` before it. That is not a call alone on its line, so the star
  // stays and `b` on the next line is its right side.
  EXPECT_EQ(product.fp.first_error_row, std::nullopt);
  EXPECT_TRUE(product.calls().empty());
}

// A `require` at the top of the file gives one import for each literal argument, so `require 'a',
// 'b'` gives two with the same line. A computed argument (`File.join`) gives none, nor does a
// `require` inside an `if` or a method. A relative path is kept as written.
TEST(RubyParse, RequiresAndCalls) {
  auto r = parse_rb("require 'json'\nrequire_relative \"../lib/util\"\nrequire 'a', 'b'\nrequire File.join(d, n)\n"
                    "if x\n  require 'no'\nend\ndef f\n  require 'no'\nend\n");
  std::vector<std::string> imports;
  // Lines count from zero. `std::get` throws if the target is another alternative, so a require
  // recorded as anything but a module path fails the test.
  for (const auto& i : r.fp.imports)
    imports.push_back(std::get<it::Module>(i.target).path + "@" + std::to_string(i.line));
  EXPECT_EQ(imports, (std::vector<std::string>{"json@0", "../lib/util@1", "a@2", "b@2"}));

  struct Case {
    std::string body;
    std::vector<std::string> calls;
  };
  // The expected order is last call first, as the list is compared unsorted: `user.save` then
  // `User.find(1)` gives User.find first. No call site comes from the scoped receiver `Net::HTTP`,
  // nor from `@client` inside `def self.x`, though the same call in an instance method gives one.
  // Calls in the class body, such as `has_many`, count too. `self.n += 1` shows up as the reader
  // `n` alone, without `n=`.
  for (const Case& c : std::vector<Case>{{"  def x\n    self.save\n  end", {"self:save"}},
                                         {"  def x\n    user.save\n    User.find(1)\n  end", {"attr:User.find", "attr:user.save"}},
                                         {"  def x\n    Net::HTTP.get(u)\n  end", {}},
                                         {"  def x\n    @client.get\n  end", {"recv:client.get"}},
                                         {"  def self.x\n    @client.get\n  end", {}},
                                         {"  has_many :orders", {"bare:has_many"}},
                                         {"  private def tally; end", {"bare:private"}},
                                         // An attribute write calls the writer, never the reader (nor
                                         // the method of the reader's name that holds it); an operator
                                         // assignment reads first.
                                         {"  def name\n    self.name = v\n  end", {"self:name="}},
                                         {"  def x\n    self.a, self.b = 1, self.c\n  end", {"self:c", "self:b=", "self:a="}},
                                         {"  def x\n    user.name = self.name\n  end", {"self:name", "attr:user.name="}},
                                         {"  def x\n    self.n += 1\n    self.m ||= 2\n  end", {"self:m", "self:n"}}}) {
    auto one = parse_rb("class K\n" + c.body + "\nend\n");
    EXPECT_EQ(one.calls(), c.calls) << c.body;
  }
}

// `@repo = repo` takes its type from the parameter's default, `Repo.new(db)`; `||=` types a field
// as `=` does; and `A::Conn.new` gives the last name, "Conn". `@client` is made from Client in one
// method and Other in the next, so it has no type at all, and `@x += 1` gives none.
TEST(RubyParse, FieldTypesOfInstanceVariables) {
  auto r = parse_rb("class K\n  def a(repo = Repo.new(db))\n    @repo = repo\n    @cache ||= Cache.new\n"
                    "    @client = Client.new\n    @x += 1\n    @c = A::Conn.new\n  end\n"
                    "  def b\n    @client = Other.new\n  end\nend\n");
  const auto& types = r.fp.nav.field_types;
  const NodeId cls = rb_id(nk::CLASS, "mod::K");
  // Fatal, because `types.at(cls)` below would throw if the class had no entry.
  ASSERT_TRUE(types.contains(cls));
  std::map<std::string, std::string> got(types.at(cls).begin(), types.at(cls).end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"@repo", "Repo"}, {"@cache", "Cache"}, {"@c", "Conn"}}));
}

// Assignments inside a `class << self` block of a method body (however
// nested, wherever in the body) type no field; those before and after it do,
// and the block's calls are still the method's call sites.
TEST(RubyParse, ClassSelfBlocksInAMethodBodyTypeNoField) {
  struct Case {
    std::string body;
    std::map<std::string, std::string> types;
    std::vector<std::string> calls;
  };
  // The cases put the block between assignments, inside another such block, on one line before an
  // assignment, and under an `if`. The last has no assignment outside its block, so no field is
  // typed. In each of them the calls inside the block are still expected.
  for (const Case& c : std::vector<Case>{
           {"@a = A.new\n    class << self\n      @b = B.new\n    end\n    @c = C.new",
            {{"@a", "A"}, {"@c", "C"}},
            {"attr:A.new", "attr:B.new", "attr:C.new"}},
           {"class << self\n      class << self\n        @d = D.new\n      end\n      @e = E.new\n    end\n"
            "    @f = F.new",
            {{"@f", "F"}},
            {"attr:D.new", "attr:E.new", "attr:F.new"}},
           {"class << self; end; @g = G.new\n    if x\n      class << self\n        @h = H.new\n      end\n"
            "      @i = I.new\n    end",
            {{"@g", "G"}, {"@i", "I"}},
            {"attr:G.new", "attr:H.new", "attr:I.new"}},
           {"class << self\n      go(1)\n      @j = J.new\n    end", {}, {"attr:J.new", "bare:go"}},
       }) {
    auto r = parse_rb("class K\n  def a\n    " + c.body + "\n  end\nend\n");
    const auto& types = r.fp.nav.field_types;
    const NodeId cls = rb_id(nk::CLASS, "mod::K");
    std::map<std::string, std::string> got;
    // A class with no typed field may have no entry, so a missing one counts as an empty map, as
    // the last case expects.
    if (types.contains(cls)) got = std::map<std::string, std::string>(types.at(cls).begin(), types.at(cls).end());
    EXPECT_EQ(got, c.types) << c.body;
    auto calls = r.calls();
    // The expected lists are written in sorted order; this test is about which calls are found,
    // not their order.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, c.calls) << c.body;
  }
}

// A declaration written inside a method body is not walked as part of it:
// the calls in its own body are not the method's.
TEST(RubyParse, DeclarationsInAMethodBodyKeepTheirCallsOut) {
  // The four forms are the ones nested_declaration names when singleton classes are not asked for.
  // The calls before and after the declaration must both stay, so the walk has to skip the nested
  // body and then go on.
  for (const std::string nested : {"def inner\n      hidden(1)\n    end", "def self.inner\n      hidden(1)\n    end",
                                   "class Inner\n      hidden(1)\n    end", "module Inner\n      hidden(1)\n    end"}) {
    auto r = parse_rb("class K\n  def a\n    shown(1)\n    " + nested + "\n    after(2)\n  end\nend\n");
    // These are the calls of the whole file, so `hidden` may not appear under another caller
    // either.
    auto calls = r.calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"bare:after", "bare:shown"})) << nested;
  }
}

// `resources :users` gives eight routes for seven actions, because update answers to both PATCH
// and PUT. The namespace works on both sides: it puts `/admin` before the path and `Admin::`
// before the controller, while the `get` after its `end` has neither.
TEST(RubyRoutes, RailsRoutesFile) {
  auto r = parse_rb("Rails.application.routes.draw do\n  namespace :admin do\n    resources :users\n  end\n"
                    "  get '/users/:id', to: 'users#show'\nend\n",
                    "config/routes.rb");
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"GET /admin/users", "POST /admin/users", "GET /admin/users/new",
                                      "GET /admin/users/:id/edit", "GET /admin/users/:id", "PATCH /admin/users/:id",
                                      "PUT /admin/users/:id", "DELETE /admin/users/:id", "GET /users/:id"}));
  EXPECT_EQ(r.handlers(),
            (std::vector<std::string>{"Admin::UsersController#index", "Admin::UsersController#create",
                                      "Admin::UsersController#new", "Admin::UsersController#edit",
                                      "Admin::UsersController#show", "Admin::UsersController#update",
                                      "Admin::UsersController#update", "Admin::UsersController#destroy",
                                      "UsersController#show"}));
  // The counter is not the number of ROUTE nodes: nine are expected above and the line says 8.
  // Only part of the log is matched, so other output does not matter.
  EXPECT_NE(r.err.find("[ruby-routes] composed 8 rails routes under 1 scopes in config/routes.rb"), std::string::npos)
      << r.err;

  struct Case {
    std::string src;
    std::vector<std::string> routes;
    std::vector<std::string> handlers;
  };
  // A `path:` option wins over the positional one (`scope '/x', path: '/y'` gives `/y/c`), and
  // `scope module:` leaves the path alone. A nested resource takes the singular parameter,
  // `/users/:user_id/posts`. `match` with several verbs is one ANY route. The repeated `root`
  // gives a second "GET /" but no second handler. A target missing its `#` or its controller keeps
  // the route and drops the handler, while `get :show` and `get ''` give no route here.
  for (const Case& c : std::vector<Case>{
           {"get 'profile' => 'users#show'", {"GET /profile"}, {"UsersController#show"}},
           {"scope '/api/beta' do\n get 'status', to: 'status#show'\nend", {"GET /api/beta/status"},
            {"StatusController#show"}},
           {"resources :users, only: [:index, :show] do\n resources :posts, only: :index\nend",
            {"GET /users", "GET /users/:id", "GET /users/:user_id/posts"},
            {"UsersController#index", "UsersController#show", "PostsController#index"}},
           {"resources :categories, except: %i[new edit create update destroy], path: 'c', param: :slug",
            {"GET /c", "GET /c/:slug"},
            {"CategoriesController#index", "CategoriesController#show"}},
           {"scope path: '/next' do\n get 'a', to: 'x#y'\nend\nscope module: 'admin' do\n get 'b'\nend\n"
            "scope '/x', path: '/y' do\n get 'c'\nend",
            {"GET /next/a", "GET /b", "GET /y/c"},
            {"XController#y"}},
           {"root 'pages#home'\nnamespace :admin do\n root 'pages#home'\nend\nroot to: 'pages#home'",
            {"GET /", "GET /admin", "GET /"},
            {"PagesController#home", "Admin::PagesController#home"}},
           {"match '/x', to: 'legacy#show', via: [:get, :post]", {"ANY /x"}, {"LegacyController#show"}},
           {"get :show\nget ''\nget '/x', to: 'users'\nget '/y', to: '#index'", {"GET /x", "GET /y"}, {}},
           {"get '/a', to: 'admin/user_profiles#new'\nget '/b', to: 'api/internal/things#index'",
            {"GET /a", "GET /b"},
            {"Admin::UserProfilesController#new", "Api::Internal::ThingsController#index"}},
       }) {
    // These sources have no `routes.draw` block around them, yet are read as Rails routes under
    // this path.
    auto one = parse_rb(c.src + "\n", "config/api_routes.rb");
    EXPECT_EQ(one.qnames(nk::ROUTE), c.routes) << c.src;
    EXPECT_EQ(one.handlers(), c.handlers) << c.src;
  }
  // An underscore is dropped and the letter after it raised, while capitals already there stay.
  // Raising works on Unicode letters and can lengthen the text, as `ß` becomes `SS`. Doubled and
  // trailing underscores leave nothing behind, so "a__b_" gives "AB".
  EXPECT_EQ(vesk_parser_ruby::camelize_segment("API_keys"), "APIKeys");
  EXPECT_EQ(vesk_parser_ruby::camelize_segment("ßen_ǆx"), "SSenǄx");
  EXPECT_EQ(vesk_parser_ruby::camelize_segment("a__b_"), "AB");
}

// How a verb inside `resources :stories` is placed decides its path: `member` gives
// `/stories/:id/upvote`, `collection` or `on: :collection` gives `/stories/search` and
// `/stories/feed`, and a bare `get :preview` is nested under `:story_id`. `only: []` removes the
// standard routes but must keep the resource as the scope of those inside it.
TEST(RubyRoutes, MemberCollectionAndNestedRoutesKeepTheirResource) {
  auto r = parse_rb(
      "Rails.application.routes.draw do\n"
      "  resources :stories, only: [] do\n"
      "    member do\n      post :upvote\n    end\n"
      "    collection do\n      get 'search'\n    end\n"
      "    get :preview\n"
      "    get :feed, on: :collection\n"
      "  end\n"
      "  resources :comments, only: :show do\n    member do\n      post :upvote\n    end\n  end\n"
      "  resource :profile, except: [:new, :edit, :destroy]\n"
      "  get '/about', controller: 'pages', action: 'about'\n"
      "end\n",
      "config/routes.rb");
  // The singular `resource :profile` has no `:id` in its paths and no index route. With new, edit
  // and destroy excepted, create, show and the two update routes remain, create first.
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"POST /stories/:id/upvote", "GET /stories/search", "GET /stories/:story_id/preview",
                                      "GET /stories/feed", "GET /comments/:id", "POST /comments/:id/upvote",
                                      "POST /profile", "GET /profile", "PATCH /profile", "PUT /profile",
                                      "GET /about"}));
  // One handler for each route above, in the same order. The controller is plural even for the
  // singular `resource :profile`, and a verb without a target takes its own name as the action of
  // the enclosing resource.
  EXPECT_EQ(r.handlers(),
            (std::vector<std::string>{"StoriesController#upvote", "StoriesController#search",
                                      "StoriesController#preview", "StoriesController#feed", "CommentsController#show",
                                      "CommentsController#upvote", "ProfilesController#create",
                                      "ProfilesController#show", "ProfilesController#update",
                                      "ProfilesController#update", "PagesController#about"}));
}

// Under this path the file is not read as Rails routes: `resources :users` gives nothing. A verb
// counts when it has a block, no receiver and a path starting with a slash, so `get '/nob'`,
// `app.get '/x'` and `get 'rel'` are left out.
TEST(RubyRoutes, VerbBlocksOutsideRoutesFiles) {
  auto r = parse_rb("get '/health' do\n ok\nend\nget '/nob'\nget 'rel' do\nend\napp.get '/x' do\nend\n"
                    "head '/h' do\nend\nresources :users\n",
                    "config/routes/admin.rb");
  // The later route comes first, and a verb block names no controller, so there are no handlers.
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"HEAD /h", "GET /health"}));
  EXPECT_TRUE(r.handlers().empty());
}

// Verb blocks nested in classes, blocks and other routes, among strings that
// hold a quote before a slash elsewhere: every route is found, each one
// before the routes inside its block and after those later in the file.
TEST(RubyRoutes, NestedVerbBlocksAllFound) {
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  };
  // Siblings come last first but a parent stays ahead of its children: `/last`, then `/outer`,
  // then `/inner`. In `delete "'/q"` both kinds of quote are stripped and the path is `/q`. The
  // last case has a quote before a slash in `log('/tmp')`, which is no verb, and a verb whose path
  // does not start with a slash, so it gives no route.
  for (const Case& c : std::vector<Case>{
           {"class App < Base\n  configure do\n    get \"/a\" do\n    end\n  end\n  post '/b' do\n  end\nend\n",
            {"POST /b", "GET /a"}},
           {"get '/outer' do\n  get '/inner' do\n  end\nend\nput '/last' do\nend\n",
            {"PUT /last", "GET /outer", "GET /inner"}},
           {"x = 'a/b' + \"/c\"\ndef f\n  delete \"'/q\" do\n  end\nend\n", {"DELETE /q"}},
           {"log('/tmp')\nget 'rel/x' do\nend\n", {}},
       }) {
    auto r = parse_rb(c.src, "app.rb");
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.src;
  }
}

TEST(RubyData, ActiveRecordModelsAndQueries) {
  struct Case {
    std::string src;
    std::vector<std::string> entities;
  };
  // A model class gives a strong entity and a query on a constant a medium one. The entity takes
  // the last part of a scoped name, so `User.where` and `Admin::User.where` share one. An
  // interpolated table name records no cell but keeps the entity; `abstract_class` drops it only
  // when true. In the last case the query comes before its class, and the one Invoice entity must
  // still end up strong and with its table.
  for (const Case& c : std::vector<Case>{
           {"class User < ApplicationRecord\n  self.table_name = \"people\"\nend",
            {"data_entity:sql:User strong {\"orm\":\"activerecord\",\"table\":\"people\"}"}},
           {"class Report < ApplicationRecord\n  self.abstract_class = true\nend", {}},
           {"class Report < ApplicationRecord\n  self.abstract_class = false\nend", {"data_entity:sql:Report strong"}},
           {"class Admin::User < ::ApplicationRecord\nend", {"data_entity:sql:User strong"}},
           {"class ApplicationRecord < ActiveRecord::Base\nend", {}},
           {"class L < ApplicationRecord\n  self.table_name = \"legacy_#{s}\"\nend", {"data_entity:sql:L strong"}},
           {"def f\n  User.where(active: true)\n  User.find(id)\n  File.exists?(p)\n  Admin::User.where(x)\nend",
            {"data_entity:sql:User medium"}},
           {"def f\n  Invoice.all\nend\nclass Invoice < ApplicationRecord\n  self.table_name = 'bills'\nend",
            {"data_entity:sql:Invoice strong {\"orm\":\"activerecord\",\"table\":\"bills\"}"}},
       }) {
    auto r = parse_rb(c.src + "\n");
    EXPECT_EQ(r.qnames(nk::DATA_ENTITY), c.entities) << c.src;
  }
  auto counted = parse_rb("class User < ApplicationRecord\n  self.table_name = \"people\"\nend\n", "app/user.rb");
  EXPECT_NE(counted.err.find("[orm-ar] models=1 table_cells=1 in app/user.rb"), std::string::npos) << counted.err;
}

TEST(RubyData, HttpClients) {
  struct Case {
    std::string body;
    std::vector<std::string> endpoints;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTParty.get('/users')", {"endpoint:GET:/users strong"}},
           {"@client = Faraday.new(url: base)\n    @client.post(\"/orders/#{id}\")", {"endpoint:POST:/orders/${\u2026} medium"}},
           {"Net::HTTP.get_response(URI('http://h.example/a/b'))", {"endpoint:GET:/a/b strong"}},
           {"Net::HTTP.post_form(URI('/f'), {})", {"endpoint:POST:/f strong"}},
           {"cache.get('profile')\nredis.get(:name)\nclient().get('/x')", {}},
           // A variable sends requests only when the file makes it from a client library.
           {"h.get('/api/cached')\n    @store.get('/api/stored')\n    client.delete('/api/x')", {}},
           {"conn = Faraday.new(url: 'https://h.example')\n    conn.get('/a')", {"endpoint:GET:/a strong"}},
           {"@http ||= ::Net::HTTP.new(host)\n    @http.get('/b')", {"endpoint:GET:/b strong"}},
           {"Net::HTTP.start(host) do |http|\n      http.get('/c')\n    end", {"endpoint:GET:/c strong"}},
           {"api = RestClient::Resource.new(base)\n    api.put('/d')", {"endpoint:PUT:/d strong"}},
           {"Excon.get('/e')\n    HTTP.post('/f')", {"endpoint:POST:/f strong", "endpoint:GET:/e strong"}},
           {"conn = Hash.new\n    conn.get('/g')\n    conn2 = Faraday.new\n    conn2 == x\n    conn3 = conn2", {}},
       }) {
    auto r = parse_rb("class K\n  def run\n    " + c.body + "\n  end\nend\n");
    EXPECT_EQ(r.qnames(nk::ENDPOINT), c.endpoints) << c.body;
  }
  // Two equal requests share one endpoint node, but the log counts both, so its number may exceed
  // the number of nodes.
  auto twice = parse_rb("def run\n  HTTParty.get('/u')\n  HTTParty.get('/u')\nend\n", "a.rb");
  EXPECT_EQ(twice.qnames(nk::ENDPOINT).size(), 1u);
  EXPECT_NE(twice.err.find("[ruby-http-client] 2 endpoints in a.rb"), std::string::npos) << twice.err;
}

// One method body whose calls each feed every reader of a call (its call
// site, the query check, the client pass): each reader must see each call's
// own receiver and method, in any order of the kinds (the body's calls are
// read last first).
TEST(RubyData, EveryReaderOfAMethodsCallsSeesEachCallsOwnParts) {
  struct Case {
    std::string body;
    std::vector<std::string> calls, entities, endpoints;
  };
  // The kinds are mixed so that a receiver paired with a neighbour's method would show. In the
  // first case `cache.get` is a call site and nothing more, `User.where` is also a query, and the
  // HTTParty and `@client` calls are also requests.
  for (const Case& c : std::vector<Case>{
           {"cache.get('profile')\n    HTTParty.get('/users')\n    User.where(x)\n    @client.post('/o')",
            {"attr:cache.get", "attr:HTTParty.get", "attr:User.where", "recv:client.post"},
            {"data_entity:sql:User medium"},
            {"endpoint:POST:/o strong", "endpoint:GET:/users strong"}},
           {"User.where(x)\n    @client.post('/o')\n    save(1)\n    HTTParty.get('/users')",
            {"attr:User.where", "recv:client.post", "bare:save", "attr:HTTParty.get"},
            {"data_entity:sql:User medium"},
            {"endpoint:GET:/users strong", "endpoint:POST:/o strong"}},
           {"Order.find(1)\n    self.go\n    Faraday.delete('/d')\n    Invoice.all",
            {"attr:Order.find", "self:go", "attr:Faraday.delete", "attr:Invoice.all"},
            {"data_entity:sql:Invoice medium", "data_entity:sql:Order medium"},
            {"endpoint:DELETE:/d strong"}},
       }) {
    // @client is made from a client library (a constant, so that it adds no call).
    auto r = parse_rb("class K\n  def initialize\n    @client = HTTP::Client\n  end\n  def run\n    " + c.body +
                      "\n  end\nend\n");
    // Sorted on both sides, as the expected calls are listed in source order. Entities and
    // endpoints are left unsorted and so pin last first: `Invoice.all` before `Order.find(1)`.
    auto calls = r.calls();
    auto want_calls = c.calls;
    std::sort(calls.begin(), calls.end());
    std::sort(want_calls.begin(), want_calls.end());
    EXPECT_EQ(calls, want_calls) << c.body;
    EXPECT_EQ(r.qnames(nk::DATA_ENTITY), c.entities) << c.body;
    EXPECT_EQ(r.qnames(nk::ENDPOINT), c.endpoints) << c.body;
  }
}

// With 10000 levels, a walk that recursed once per level would risk overflowing the stack, and one
// whose work grew steeply with depth would exceed the time limit.
TEST(RubyParse, DeepNestingStaysWithinStackAndTime) {
  std::string modules, routes = "Rails.application.routes.draw do\n";
  for (int i = 0; i < 10000; ++i) modules += "module M\n", routes += "namespace :n do\n";
  for (int i = 0; i < 10000; ++i) modules += "end\n", routes += "end\n";
  // Closes the `routes.draw` block; the loop above closed just the namespaces.
  routes += "end\n";
  // CPU time of this thread, so other load on the machine does not count against the limit.
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  auto m = parse_rb(modules);
  // Modules nest far deeper than this, so 64 is the limit on how many levels get a node; the
  // deeper ones are dropped without failing the parse.
  EXPECT_EQ(m.qnames(nk::PACKAGE).size(), 64u);
  auto r = parse_rb(routes, "config/routes.rb");
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
  // One limit for both parses together, the modules and the routes.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
}  // namespace ruby_test
