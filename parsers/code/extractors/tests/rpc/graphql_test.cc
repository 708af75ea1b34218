/*
 * Exercises the GraphQL extractors from the bottom up: first the lexical readers and the client
 * context, then schema text, client operations, client hosts and the decorator scan for
 * TypeScript, Python and C#. Extractor results are flattened by rows into "name@line" strings,
 * while decorator_scan results are compared as name and line pairs. Lines count from zero, and
 * order matters in both forms. Two tests feed very large or unbalanced input and put a limit on
 * the CPU time spent.
 */
#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/rpc/graphql.h"

#include <gtest/gtest.h>

#include <chrono>

#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace gq = vesk_code_extractors::graphql;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId GQL_REPO{5};
const NodeId GQL_MODULE = NodeId::from_parts("code", GQL_REPO, vesk_core::node_kind::MODULE, "m");

// "name@line" per node, in emission order.
std::vector<std::string> rows(const gq::GraphqlNodes& r) {
  std::vector<std::string> out;
  // Node i is paired with anchor i, so this holds only while the extractors emit one anchor per
  // node in the same order. A node without a nav name makes at() throw.
  for (std::size_t i = 0; i < r.nodes.size(); ++i)
    out.push_back(r.nav.names.at(r.nodes[i].id) + "@" + std::to_string(r.anchors[i].line));
  return out;
}

TEST(GraphqlScanners, LexicalReaders) {
  EXPECT_FALSE(gq::is_ident(""));
  EXPECT_FALSE(gq::is_ident("1a"));
  EXPECT_FALSE(gq::is_ident("$a"));
  EXPECT_TRUE(gq::is_ident("_a1"));
  // Bytes outside ASCII count as identifier bytes, so the UTF-8 form of "été" passes.
  EXPECT_TRUE(gq::is_ident("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(gq::sdl_field_name("user(id: ID!): User"), "user");
  // An empty name means that the line declares no field.
  EXPECT_EQ(gq::sdl_field_name("@deprecated"), "");
  // The text is a\"b\q" rest, and reading starts inside the string, after its opening quote. The
  // escaped quote is decoded, while the unknown escape \q keeps its backslash. The closing quote
  // is at offset 6, so the returned end is 7, just past it.
  const std::string s = "a\\\"b\\q\" rest";
  const auto e = gq::escaped_string(s, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, "a\"b\\q");
  EXPECT_EQ(e->second, 7u);
  EXPECT_FALSE(gq::escaped_string("a\nb\"", 0));
  // Unlike escaped_string, this reader leaves backslashes alone: the text is "ab\" and its value
  // is ab\. A lone quote cannot be both the opening and the closing one, so the next check gets no
  // value.
  EXPECT_EQ(gq::quoted_literal("\"ab\\\"").value_or("<no>"), "ab\\");
  EXPECT_FALSE(gq::quoted_literal("\""));
  // The body is given as start and end offsets without the quotes. Three quotes open it, the five
  // bytes of a " b follow, and the end is 8; the single quote inside does not close it.
  const std::string triple = "\"\"\"a \" b\"\"\" x";
  EXPECT_EQ(gq::literal_body(triple, 0), std::make_pair(std::size_t{3}, std::size_t{8}));
  EXPECT_FALSE(gq::literal_body("'abc", 0));
  EXPECT_EQ(gq::literal_body("`a\nb`", 0), std::make_pair(std::size_t{1}, std::size_t{4}));
  EXPECT_EQ(gq::skip_block_comment("  /* c */  word", 0), 11u);
  // An unclosed comment is not skipped: only the leading space is passed, and the result points at
  // the slash.
  EXPECT_EQ(gq::skip_block_comment(" /* open", 0), 1u);
  EXPECT_EQ(gq::skip_block_comment("/*/ w", 0), 4u);
  EXPECT_FALSE(gq::find_close("\\*/", 0));
  // Labels come in a fixed order, not in order of appearance: the tanstack import stands first in
  // the text, yet "gql-tag" is listed first.
  const auto ctx = gq::gql_context("import { useQuery } from '@tanstack/react-query';\nconst q = gql`x`;");
  EXPECT_EQ(ctx.label(), (std::vector<std::string_view>{"gql-tag", "tanstack"}));
}

// A module name counts after either quote when a quote or slash follows it
// (or it is open-ended); a free needle counts after no word byte. The same
// answers inside the scanners' shared pass as outside it.
TEST(GraphqlScan, ClientContextCases) {
  struct Case {
    std::string text;
    std::vector<std::string_view> want;
  };
  // Importing from 'graphql-request' gives two labels, since the module name also counts as
  // "client"; the bare constructor gives only "graphql-request". In "'urqlish' and 'urql" the
  // first name runs on into a longer word and the second ends the text with no quote or slash
  // after it, so neither counts.
  const Case cases[] = {
      {"import { ApolloClient } from \"@apollo/client\";", {"client"}},
      {"require('urql/core')", {"client"}},
      {"import x from '@urql/anything", {"client"}},
      {"'urqlish' and 'urql", {}},
      {"import { GraphQLClient } from 'graphql-request'", {"client", "graphql-request"}},
      {"const c = new GraphQLClient(url)", {"graphql-request"}},
      {"const c = new MyGraphQLClient(url)", {}},
      {"from \"@tanstack/vue-query\"", {"tanstack"}},
      {"from 'svelte-query/x' then gql`q`", {"gql-tag", "tanstack"}},
      {"from 'react-querys' and tagged_gql`q` and xgraphql(q)", {}},
      {"graphql(`{ a }`)", {"gql-tag"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gq::gql_context(c.text).label(), c.want) << c.text;
    // The first call has to come before this scope exists, or both checks would take the shared
    // path. The scope lasts until the end of the loop body and so covers the second call.
    const vesk_core::MultiFind::SharedScope scope(c.text);
    EXPECT_EQ(gq::gql_context(c.text).label(), c.want) << c.text << " (shared pass)";
  }
}

TEST(GraphqlSdl, RootBlocksAndFields) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // The root type is itself a row at its header line, followed by its fields. The opening brace
  // must stand on the header line, and exactly one space must separate "type" from the name. In
  // the unbalanced case the brackets after a never close, so b still counts as part of its
  // arguments and gives no row.
  const Case cases[] = {
      {"type Query {\n  users: [User]\n  user(id: ID!): User\n}\n", {"Query@0", "users@1", "user@2"}},
      {"extend type Mutation {\n  # note\n  addUser(name: String): User\n}\n", {"Mutation@0", "addUser@2"}},
      {"type Query implements Node {\n  node: Node\n}\n", {"Query@0", "node@1"}},
      {"type Query\n{\n  a: Int\n}\n", {}},
      {"type User {\n  name: String\n}\n", {}},
      // Arguments across lines and descriptions name no field.
      {"type Mutation {\n  \"\"\"\n  Parameters for AddComment\n  \"\"\"\n  addComment(\n    \"\"\"\n    Parameters "
       "for AddComment\n    \"\"\"\n    input: AddCommentInput!\n  ): AddCommentPayload\n  \"one line\"\n  "
       "@deprecated\n  removeComment(id: ID!): Boolean\n}\n",
       {"Mutation@0", "addComment@4", "removeComment@12"}},
      // A header closing on its own line opens no block.
      {"type Query { a: Int }\nb: Int\n", {"Query@0"}},
      // Unbalanced brackets stop nothing and recurse into nothing.
      {"type Query {\n  a(((((: Int\n  b: Int\n", {"Query@0", "a@1"}},
      // Header lines: white space around them (ASCII or not), names that only begin with a root's.
      {"  type Subscription {  \t\r\n  s: Int\n}\n", {"Subscription@0", "s@1"}},
      {"\xC2\xA0type Mutation implements A & B {\n  m: Int\n}\n", {"Mutation@0", "m@1"}},
      {"type QueryRoot {\n  a: Int\n}\ntypes Query {\n}\ntype  Query {\n}\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(gq::extract_graphql_sdl_file_nodes(c.text, GQL_MODULE, GQL_REPO)), c.want) << c.text;
}

TEST(GraphqlSdl, SchemaTextInCode) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"const typeDefs = gql`\ntype Query {\n  users: [User]\n  user(id: ID!): User\n}\n`;\n",
       {"Query@1", "users@2", "user@3"}},
      {"schema = <<~GRAPHQL\n  type Query {\n    books: [Book]\n  }\n  GRAPHQL\n", {"Query@1", "books@2"}},
      {"x = foo<<~GRAPHQLX\n  type Query {\n    books: [Book]\n  }\n  GRAPHQL\n", {}},
      {"type_defs = \"\"\"\n#graphql\ntype Query {\n  hello: String\n}\n\"\"\"\n", {"Query@2", "hello@3"}},
      {"SDL = \"\"\"# graphql\ntype Query {\n  hi: String\n}\n\"\"\"\n", {"Query@1", "hi@2"}},
      {"# graphql\ntype Query {\n  no: String\n}\n", {}},
      {"// type Query {\n//  x: Int\n// }\n", {}},
      {"const typeDefs: string = /* sdl */ `type Query {\n  t: Int\n}`;\n", {"Query@0", "t@1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(gq::extract_graphql_resolver_nodes(c.text, "typescript", GQL_MODULE, GQL_REPO)), c.want) << c.text;
}

TEST(GraphqlOperations, HooksDocumentsAndRequests) {
  struct Case {
    const char* text;
    const char* path;
    std::vector<std::string> want;
  };
  // A hook whose document is found takes the operation's name but its own line, as in GetUser@5;
  // otherwise the hook name stands in, as in useQuery@1. An unnamed operation is named after its
  // first field, skipping __typename, so the second C# request gives hero. Variables and
  // interpolated strings passed to a request give no row. The literal after \x80 is split because
  // a hex escape would otherwise swallow the c of "const".
  const Case cases[] = {
      {"import { useQuery, gql } from '@apollo/client';\nconst GET_USER = gql`\n  query GetUser($id: ID!) { user(id: "
       "$id) { name } }\n`;\nfunction U() {\n  const r = useQuery(GET_USER);\n}\n",
       "u.tsx", {"GetUser@5"}},
      {"import { useQuery } from '@apollo/client';\nconst r = useQuery(GET_X);\n", "u.tsx", {"useQuery@1"}},
      {"import { useQuery } from '@tanstack/react-query';\nconst r = useQuery({ queryKey: ['items'], queryFn });\n"
       "const s = useQuery(GET_X);\n",
       "u.tsx", {}},
      {"const r = client.query({ query: Q });\nconst s = client.query(Q);\n", "u.ts", {"client.query@0"}},
      {"import { request } from 'graphql-request';\nawait request(endpoint, doc);\nmyrequest(x);\n", "r.ts",
       {"request@1"}},
      {"const { data } = trpc.user.byId.useQuery({ id });\n", "t.ts", {}},
      // Lines behind Unicode white space and ending in it, or in a carriage return.
      {"import { useQuery } from '@apollo/client';\n\xE3\x80\x80" "const r = useQuery(GET_X);\xC2\xA0\r\n", "u.tsx",
       {"useQuery@1"}},
      {"\xC2\xA0" "trpc.user.byId.useQuery({ id });\xE2\x80\x83\n", "t.ts", {}},
      {"const a = gql`query\nNamed { x }`;\n", "d.ts", {}},
      {"import (\n\tgql \"github.com/machinebox/graphql\"\n)\nfunc f() {\n\treq := gql.NewRequest(`\n\t\t{ viewer { "
       "login } }`)\n\tr2 := gql.NewRequest(q)\n}\n",
       "c.go", {"viewer@4"}},
      {"# useQuery(GET_X)\n", "a.py", {}},
      {"using GraphQL.Client.Http;\nvar r = new GraphQLRequest {\n  Query = @\"\n  query Hero { hero { name } }\",\n};\n"
       "var s = new GraphQL.GraphQLHttpRequest(\"{ __typename hero { id } }\");\n"
       "var t = new GraphQLRequest($\"query {x}\");\n",
       "q.cs", {"Hero@1", "hero@5"}},
      {"var r = new GraphQLRequest { Query = @\"query Hero { hero }\" };\n", "q.cs", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(gq::extract_graphql_operation_nodes(c.text, c.path, GQL_MODULE, GQL_REPO)), c.want) << c.text;
}

TEST(GraphqlHosts, ClientConstructors) {
  using Hosts = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(gq::graphql_client_hosts("import { ApolloClient } from '@apollo/client';\nconst c = new ApolloClient({\n"
                                     "  uri: \"https://gql.example.com/graphql\",\n  cache,\n});\n"),
            (Hosts{{"gql.example.com", 2}}));
  // ApolloClient counts only beside a client import, even with a complete URL.
  EXPECT_TRUE(gq::graphql_client_hosts("const c = new ApolloClient({ uri: 'https://gql.example.com/graphql', cache })")
                  .empty());
  // A port stays part of the host.
  EXPECT_EQ(gq::graphql_client_hosts("import { createClient } from 'urql';\ncreateClient({ url: 'http://h:4000/q' })"),
            (Hosts{{"h:4000", 1}}));
  // GraphQLClient needs no import and takes its URL as the first argument.
  EXPECT_EQ(gq::graphql_client_hosts("const c = new GraphQLClient('https://api.x.io/graphql', { headers })"),
            (Hosts{{"api.x.io", 0}}));
  // The host is hidden in a variable, so nothing is reported, although the import is there.
  EXPECT_TRUE(gq::graphql_client_hosts("import 'urql';\nnew HttpLink({ uri: `${base}/graphql` })").empty());
}

TEST(GraphqlHostile, ManyHooksWithoutTagAndUnbalancedSdl) {
  // Every line repeats the same hook with a document that is never defined, so about half a
  // megabyte of text must still collapse into one node.
  std::string hooks = "import { useQuery } from '@apollo/client';\n";
  while (hooks.size() < 500000) hooks += "const r = useQuery(GET_USER_DATA_FOR_THE_PAGE);\n";
  std::string sdl = "type Query {\n";
  // The brackets of f0 never close, so the following lines all read as its arguments and only
  // Query and f0 remain.
  for (int i = 0; i < 10000; ++i) sdl += "  f" + std::to_string(i) + "((((((\n";
  // Started after both texts are built, so that building them does not count. The limit is wide:
  // it catches runaway work, not a small slowdown.
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_EQ(gq::extract_graphql_operation_nodes(hooks, "p.tsx", GQL_MODULE, GQL_REPO).nodes.size(), 1u);
  EXPECT_EQ(gq::extract_graphql_sdl_file_nodes(sdl, GQL_MODULE, GQL_REPO).nodes.size(), 2u);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10));
}

TEST(GraphqlDecorators, NestAndTypeGraphql) {
  // Covers what may stand between a decorator and its method: blank lines, another decorator, and
  // the words async, get or a star. The method called get has no name after that word and gives no
  // row. The @Query in the line comment must be rejected.
  const std::string nest =
      "import { Query, Mutation, ResolveField } from '@nestjs/graphql';\n"
      "export class UserResolver {\n"
      "  @Query(() => [User])\n"
      "  async users() {\n  }\n"
      "  @Mutation()\n\n  @UseGuards(AuthGuard)\n  createUser(@Args('input') input: CreateUserInput) {\n  }\n"
      "  @ResolveField()\n  get fullName() {\n  }\n"
      "  @ResolveField()\n  get() {}\n"
      "  // @Query(\n"
      "}\n"
      "class Other {\n  @Query(() => Int)\n  async *items() {}\n}\n";
  const auto scan = gq::decorator_scan(nest, "typescript");
  EXPECT_EQ(scan.framework, "@nestjs/graphql");
  EXPECT_EQ(scan.roots, (std::vector<std::string>{"Query", "Mutation"}));
  using Rows = std::vector<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(scan.resolvers, (Rows{{"Query", 1}, {"Mutation", 1}, {"users", 3}, {"createUser", 8}, {"fullName", 11},
                                  {"items", 19}}));
  // This one is the commented @Query near the end of the first class.
  EXPECT_EQ(scan.rejected_position, 1u);
  EXPECT_EQ(rows(gq::extract_graphql_resolver_nodes(nest, "typescript", GQL_MODULE, GQL_REPO)).front(), "Query@1");

  const std::string no_import = "export class R {\n  @Query(() => X)\n  x() {}\n}\n";
  const auto rejected = gq::decorator_scan(no_import, "typescript");
  EXPECT_TRUE(rejected.resolvers.empty());
  // Without a known import every needle is counted as rejected for that reason, so the two
  // counters must agree.
  EXPECT_EQ(rejected.rejected_import, rejected.needles);
  // A path below the package name still identifies the framework, and no decorator has to be used.
  EXPECT_EQ(gq::decorator_scan("import { Query } from 'type-graphql/dist/decorators';\n", "typescript").framework,
            "type-graphql");
  const auto go = gq::decorator_scan("// @Query(\n// @Query(\n", "go");
  EXPECT_EQ(go.needles, 2u);
  // Both needles sit in comments, yet they are counted under the language.
  EXPECT_EQ(go.rejected_lang, 2u);
}

TEST(GraphqlPython, StrawberryAndGraphene) {
  using Rows = std::vector<std::pair<std::string, std::uint32_t>>;
  struct Case {
    std::string text;
    Rows want;
  };
  // The docstring holds a line that looks like a field and must be ignored. A decorated method is
  // placed on its def line, 8, and an assigned field on the line where it starts, 10, although its
  // name argument comes two lines later. The plain annotation "name: str" gives no row.
  const std::string straw =
      "import strawberry\n\n@strawberry.type\nclass Query:\n    \"\"\"Root.\n    not_a_field = strawberry.field()\n"
      "    \"\"\"\n    @strawberry.field\n    def user_by_id(self, id: int) -> User:\n        return x\n"
      "    users: list[User] = strawberry.field(\n        resolver=get_users,\n        name=\"allUsers\")\n"
      "    name: str\n\nclass Other:\n    pass\n";
  // Names turn into camel case unless auto_camel_case is False, and an explicit name is kept
  // either way. Each part after an underscore gets a capital and the rest in lower case, so
  // get_ISBNCode becomes getIsbncode. In the graphene case user takes the line of resolve_user, 7,
  // instead of its declaration on 3, and so comes last. The name argument of hello is no string
  // literal and does not rename it. A decorator four blank lines above its class no longer belongs
  // to it.
  const Case cases[] = {
      {straw, {{"Query", 3}, {"userById", 8}, {"allUsers", 10}}},
      {straw + "schema = strawberry.Schema(query=Query, config=StrawberryConfig(auto_camel_case = False))\n",
       {{"Query", 3}, {"user_by_id", 8}, {"allUsers", 10}}},
      {"import strawberry\n@strawberry.type\n\n@dataclass\nclass Mutation:\n    @strawberry.mutation\n"
       "    def add_book(self) -> Book: ...\n",
       {{"Mutation", 4}, {"addBook", 6}}},
      {"import strawberry\n@strawberry.type\n\n\n\n\nclass Query:\n    x: int = strawberry.field()\n", {}},
      {"from graphene import ObjectType, String\nclass Query(ObjectType):\n"
       "    hello = String(name=String(default_value=\"x\"))\n    user = graphene.Field(User, id=graphene.Int())\n"
       "    all_users = graphene.List(User)\n    items = relay.ConnectionField(ItemConnection)\n"
       "    count = models.IntegerField()\n    def resolve_user(root, info, id):\n        return None\n"
       "class RootQuery(graphene.ObjectType):\n    z = graphene.Int()\n",
       {{"Query", 1}, {"hello", 2}, {"allUsers", 4}, {"items", 5}, {"user", 7}}},
      {"import strawberry\n@strawberry.type\nclass Query:\n    get_ISBNCode: str = strawberry.field()\n"
       "    from_: str = strawberry.field()\n    __typename: str = strawberry.field()\n",
       {{"Query", 2}, {"getIsbncode", 3}, {"from_", 4}, {"_Typename", 5}}},
      {"import strawberry_django\n@strawberry.type\nclass Query:\n    @strawberry.field\n    def a(self): ...\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gq::decorator_scan(c.text, "python").resolvers, c.want) << c.text;
}

TEST(GraphqlCsharp, HotChocolateClasses) {
  using Rows = std::vector<std::pair<std::string, std::uint32_t>>;
  struct Case {
    std::string text;
    Rows want;
  };
  // A leading Get and a trailing Async are dropped: GetBookByIdAsync becomes bookById. A leading
  // run of capitals is lowered up to the start of the next word, so URLPath becomes urlPath and
  // ISBN becomes isbn, but IDs becomes iDs. Methods that return void or a bare Task give no row,
  // nor do plain fields or ignored members. A Query class may sit in a namespace but not inside
  // another type, and one under #if still counts.
  const Case cases[] = {
      {"using HotChocolate;\n[QueryType] public static class Query { public static Book GetBook() => new(); }\n",
       {{"Query", 1}, {"book", 1}}},
      {"using HotChocolate;\npublic class Query {\n  public static Book GetBook() => null;\n  public Book GetBook2() => "
       "null;\n}\n",
       {{"Query", 1}, {"book2", 3}}},
      {"global using HotChocolate.Types;\n[ExtendObjectType(typeof(Query))]\npublic class BookQueries {\n"
       "  public Task<Book> GetBookByIdAsync(int id) => null;\n  public async Task SaveAsync() {}\n"
       "  public void Reset() {}\n  [GraphQLName(\"bookByIsbn\")] public Book FindBook(string isbn) => null;\n"
       "  [GraphQLIgnore] public string Notes { get; set; }\n  public string Title { get; set; } = \"\";\n"
       "  public string Other = \"\";\n  public string ISBN => \"\";\n  public string URLPath => \"\";\n"
       "  public int IDs { get; }\n}\n",
       {{"Query", 2}, {"bookById", 3}, {"bookByIsbn", 6}, {"title", 8}, {"isbn", 10}, {"urlPath", 11}, {"iDs", 12}}},
      {"using HC = HotChocolate.Types;\nnamespace Shop {\n  public class Query {\n    public int Count => 1;\n  }\n"
       "  public struct S { public class Query { public int Hidden => 1; } }\n}\n",
       {{"Query", 2}, {"count", 3}}},
      {"using HotChocolateX;\n[QueryType] public class Query { public int A => 1; }\n", {}},
      {"using HotChocolate;\n// [QueryType]\nstring s = @\"a\"\"b\";\n#if X\nclass Query {}\n#endif\n", {{"Query", 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(gq::decorator_scan(c.text, "csharp").resolvers, c.want) << c.text;
  const auto scan = gq::decorator_scan("using HotChocolate;\n// [QueryType]\nclass QueryType {}\n", "csharp");
  // Only the bracketed attribute counts as a needle; the class that merely has QueryType as its
  // name does not.
  EXPECT_EQ(scan.needles, 1u);
  EXPECT_EQ(scan.rejected_position, 1u);
  // Never naming HotChocolate, or naming it only inside a longer word: no
  // framework, and the root needles counted as rejected by import.
  for (const std::string text : {"[QueryType] public class Query { public int A => 1; }\n",
                                 "using HotChocolateX;\n[QueryType] public class Query { public int A => 1; }\n"}) {
    const auto rejected = gq::decorator_scan(text, "csharp");
    EXPECT_EQ(rejected.needles, 2u) << text;
    EXPECT_EQ(rejected.rejected_import, 2u) << text;
    EXPECT_FALSE(rejected.framework.has_value()) << text;
  }
}

TEST(GraphqlCsharp, HostileTextStopsAtItsBounds) {
  std::string nested = "using HotChocolate;\n";
  // None of these classes is closed, so Query ends up 10000 levels deep, where it is no longer a
  // root type and yields nothing.
  for (int i = 0; i < 10000; ++i) nested += "public class C" + std::to_string(i) + " {\n";
  nested += "public class Query { public int Deep => 1; }\n";
  // The string never ends, but it starts after the class is complete, so the two rows already
  // found, Query and a, must survive.
  const std::string unterminated = "using HotChocolate;\npublic class Query { public int A => 1; }\nvar s = \"abc";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_TRUE(gq::decorator_scan(nested, "csharp").resolvers.empty());
  EXPECT_EQ(gq::decorator_scan(unterminated, "csharp").resolvers.size(), 2u);
  // Both scans share one limit, so either of them running away fails the test.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
