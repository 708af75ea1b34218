/*
 * Checks how API documentation annotations in TypeScript, Java, C#, Go and Ruby source become
 * contract operations. The tests climb the same path as the data: text is split into tokens and
 * annotations, a framework reader collects these into a declaration, a finder groups them into
 * units, and a scan gives each unit a method and path. That key comes either from the source text
 * itself or from routes already present in a file parse. Small helpers flatten each result to one
 * string, so that a table row can state its input and its expected output as plain text. The last
 * tests feed broken, very deep and very large input.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/openapi_annot.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace oa = vesk_code_extractors::openapi_annot;
// Fixture nodes and scans share this repository id, so the ids built on both sides belong to the
// same repository.
const vesk_core::RepoId OA_REPO{44};
const vesk_core::NodeId OA_MODULE = vesk_core::NodeId::from_parts("code", OA_REPO, vesk_core::node_kind::MODULE, "oa");

// "d:kind:text" per token, kinds S, I, P.
std::string oa_toks(std::string_view text) {
  std::string out;
  for (const auto& t : oa::tokens(text)) {
    // Anything that is neither a string nor an identifier prints as P, so an added token kind
    // would show up here as punctuation.
    const char k = t.kind == oa::AnnotTok::Kind::Str ? 'S' : t.kind == oa::AnnotTok::Kind::Ident ? 'I' : 'P';
    // Depth comes first because the rows check nesting as well as text. An opening bracket prints
    // the depth outside it and its closer prints the same number, so {status: 200} puts both
    // braces at 0 and its contents at 1.
    out += fmt::format("{}{}:{}:{}", out.empty() ? "" : " ", t.depth, k, t.text);
  }
  return out;
}

// "name(args)<generic>" per annotation.
std::string oa_annots(std::string_view text, bool csharp, bool nested) {
  // Missing arguments and a missing generic print as empty brackets, so an annotation that has
  // neither still reads as A()<>.
  std::string out;
  for (const auto& a : oa::annotations(text, csharp, nested))
    out += fmt::format("{}{}({})<{}>", out.empty() ? "" : " | ", a.name, a.args, a.generic);
  return out;
}

TEST(AnnotLexing, TokensAnnotationsAndSwagLines) {
  // Inside quotes, an escaped n and a raw control character both come out as a space, while an
  // escaped quote comes out as the quote. Comments give no token. A closer without an opener takes
  // the depth to -1 instead of stopping the lexer, and an unclosed string runs to the end of the
  // text.
  const std::pair<const char*, const char*> toks[] = {
      {"{status: 200}", "0:P:{ 1:I:status 1:P:: 1:I:200 0:P:}"},
      {"'a\\nb' \"q\\\"x\" `t\x01`", "0:S:a b 0:S:q\"x 0:S:t "},
      {"foo.bar.Baz.class - x:", "0:I:foo.bar.Baz.class 0:P:- 0:I:x 0:P::"},
      {"a /* c */ b // d\n)", "0:I:a 0:I:b -1:P:)"},
      {"'never closed", "0:S:never closed"},
  };
  // The input is attached to the failure message, since rows of a table have no names of their
  // own.
  for (const auto& [in, want] : toks) EXPECT_EQ(oa_toks(in), want) << in;

  // With nested off, an annotation inside another's arguments stays in the argument text; with
  // nested on, the scan looks inside such text and finds it. A qualified name is cut to its last
  // part, and an @ within a string or comment starts nothing. An unclosed parenthesis takes the
  // rest of the text as arguments, so the Get row swallows the ApiResponse after it, whereas an
  // unclosed generic leaves both generic and arguments empty.
  struct Case {
    const char* text;
    bool csharp, nested;
    const char* want;
  } annots[] = {
      {"@io.swagger.annotations.ApiOperation(value = \"x\")", false, false, "ApiOperation(value = \"x\")<>"},
      {"@Operation(responses = @ApiResponse(responseCode = \"404\"))", false, false,
       "Operation(responses = @ApiResponse(responseCode = \"404\"))<>"},
      {"responses = @ApiResponse(responseCode = \"404\", x = \"@No\")", false, true,
       "ApiResponse(responseCode = \"404\", x = \"@No\")<>"},
      {"[HttpGet, ProducesResponseType(typeof(User), 200)]", true, false,
       "HttpGet()<> | ProducesResponseType(typeof(User), 200)<>"},
      {"[ProducesResponseType<User>(200)]", true, false, "ProducesResponseType(200)<User>"},
      {"@Get(':id'\n@ApiResponse({ status: 200 })", false, false, "Get(':id'\n@ApiResponse({ status: 200 }))<>"},
      {"@X<never (a)", false, false, "X()<>"},
      {"@ /* @Hidden */ @A", false, false, "A()<>"},
  };
  for (const auto& c : annots) EXPECT_EQ(oa_annots(c.text, c.csharp, c.nested), c.want) << c.text;

  // The key ends at the first blank and the value is trimmed at both ends, but a tab inside the
  // value survives. A dash in the second column means that no line was recognized, which covers a
  // bare @ as well as an ordinary comment.
  const std::pair<const char*, const char*> swag[] = {
      {"  // @Router /users/{id} [get]  ", "Router|/users/{id} [get]"},
      {"//@Summary  Get\tuser ", "Summary|Get\tuser"},
      {"// @", "-"},
      {"// plain comment", "-"},
  };
  for (const auto& [in, want] : swag) {
    auto s = oa::swag_line(in);
    EXPECT_EQ(s ? fmt::format("{}|{}", s->key, s->value) : "-", want) << in;
  }
  // The opener fills offsets 1 and 2 and the closer 7 and 8, so the end is 9, one past the
  // comment. If the star at 2 could serve both, the comment would end at 4 and its remaining text
  // would be read as code.
  EXPECT_EQ(oa::skip_lexeme("a/*/ x */b", 1).end, 9u);  // the closer must begin after the opener
}

// A status depends on the token's kind as well as its text: 5XX and default count when quoted and
// are refused as bare identifiers.
TEST(AnnotStatus, StatusOf) {
  using K = oa::AnnotTok::Kind;
  // Numbers need exactly three digits and must lie in range: 099, 600 and 2000 all fail. A
  // constant such as Status200OK yields the three digits after Status, so Status20 is too short.
  // HttpStatus.NOT_FOUND is looked up by name, and a name the lookup does not know gives no status
  // rather than a guess.
  const std::tuple<K, const char*, const char*> cases[] = {
      {K::Ident, "200", "200"},   {K::Str, "200", "200"},        {K::Ident, "099", "-"},
      {K::Ident, "600", "-"},     {K::Ident, "2000", "-"},       {K::Str, "+200", "-"},
      {K::Ident, "StatusCodes.Status200OK", "200"}, {K::Ident, "Status201Created", "201"},
      {K::Ident, "Status200", "200"},               {K::Ident, "Status20", "-"},
      {K::Ident, "Status", "-"},                     {K::Ident, "HttpStatus.NOT_FOUND", "404"},
      {K::Ident, "HttpStatus.I_AM_A_TEAPOT", "-"},   {K::Ident, "HttpStatusCode.NotFound", "-"},
      {K::Str, "5XX", "5XX"},     {K::Ident, "5XX", "-"},        {K::Str, "6XX", "-"},
      {K::Ident, "default", "-"}, {K::Str, "default", "default"}, {K::Punct, "(", "-"},
  };
  // A missing status is turned into a dash, so that it can be compared as text like the others.
  for (const auto& [kind, text, want] : cases)
    EXPECT_EQ(oa::status_of(oa::AnnotTok{kind, text, 0}).value_or("-"), want) << text;
}

// The declaration one annotation text gives, as "summary|id|hidden|responses|types".
std::string oa_decl(std::string_view text, std::string_view how) {
  // One declaration collects the results of all annotations in the text, so rows with several
  // annotations also check how later ones combine with earlier ones.
  oa::Decl d;
  // Go and Ruby rows hold a single line without annotation syntax, so the annotation is built by
  // hand here instead of being found by the lexer.
  if (how == "go" || how == "ruby") {
    // A parenthesis ends the name too but stays in the rest: response(201, 'created') do splits
    // into response and (201, 'created') do.
    const auto sp = text.find_first_of(" (");
    // The test for npos has to come first, because substr throws when its start lies past the end
    // of the text.
    std::string_view rest = sp == std::string_view::npos ? "" : text.substr(sp);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    oa::Annot a{text.substr(0, sp), rest, {}, text};
    how == "go" ? oa::read_swag(a, d) : oa::read_rswag(a, d);
  } else {
    // Nested annotations are not listed separately here, so a response inside an Operation reaches
    // the declaration only if the Java reader descends into the arguments itself.
    for (const auto& a : oa::annotations(text, how == "cs", false)) {
      if (how == "nest") oa::read_nest(a, d);
      if (how == "cs") oa::read_csharp(a, d);
      // The framework name is handed on because it decides which annotations count: springdoc
      // passes over ApiOperation, and springfox passes over Operation and Hidden.
      if (how == "springdoc" || how == "springfox") oa::java_annot(a, how, d);
    }
  }
  std::string out = fmt::format("{}|{}|{}|", d.summary.value_or(""), d.operation_id.value_or(""), d.hidden);
  // Each entry ends in a comma, so an empty list prints nothing and 404 prints as "404,".
  for (const auto& r : d.responses) out += r + ",";
  out += "|";
  for (const auto& [s, t] : d.response_types) out += s + "=" + t + ",";
  return out;
}

TEST(AnnotReaders, FrameworkReaders) {
  // Values are taken only where the source spells them out: a summary given as a variable and a
  // type given as a string are both left out. For a repeated status the first type stays, so User
  // wins over Other and 200 is listed once. ProducesResponseType without a status means 200. In
  // Go, a list such as 200,201 gives the type to both codes, and {array} adds the brackets. A Go
  // summary keeps its words but turns a tab into a space, while an ID stops at the first blank.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"nest", "@ApiResponse({ status: HttpStatus.NOT_FOUND, type: [ErrorDto] })", "||false|404,|404=ErrorDto[],"},
      {"nest", "@ApiResponse({ status: 404, type: 'ErrorDto' })", "||false|404,|"},
      {"nest", "@ApiOperation({ summary: `List`, operationId: 'list' })", "List|list|false||"},
      {"nest", "@ApiOperation({ summary: title })", "||false||"},
      {"nest", "@ApiOkResponse({ description: 'x' })\n@ApiOkResponse({ type: User })\n@ApiOkResponse({ type: Other })",
       "||false|200,|200=User,"},
      {"nest", "@ApiExcludeEndpoint()", "||true||"},
      {"springdoc",
       "@Operation(summary = \"Get user\", responses = { @ApiResponse(responseCode = \"404\", content = "
       "@Content(schema = @Schema(implementation = Error.class))) })",
       "Get user||false|404,|404=Error,"},
      {"springdoc", "@Operation(hidden = true)", "||true||"},
      {"springdoc", "@ApiOperation(value = \"ignored\")\n@Hidden", "||true||"},
      {"springfox", "@ApiResponse(code = 200, message = \"ok\", response = User.class)", "||false|200,|200=User,"},
      {"springfox", "@ApiOperation(\"Find\")\n@Operation(summary = \"no\")\n@Hidden", "Find||false||"},
      {"cs", "[ProducesResponseType(typeof(User), StatusCodes.Status200OK)]", "||false|200,|200=User,"},
      {"cs", "[ProducesResponseType(typeof(User))]", "||false|200,|200=User,"},
      {"cs", "[ProducesResponseType(StatusCodes.Status204NoContent)]", "||false|204,|"},
      {"cs", "[ProducesResponseType<User>(201)]", "||false|201,|201=User,"},
      {"cs", "[SwaggerResponse(404, \"missing\")]", "||false|404,|"},
      {"cs", "[SwaggerOperation(\"Sum\", OperationId = \"op\")]", "Sum|op|false||"},
      {"cs", "[ApiExplorerSettings(IgnoreApi = true)]", "||true||"},
      {"go", "Success 200,201 {array} model.User", "||false|200,201,|200=model.User[],201=model.User[],"},
      {"go", "Failure 400 {object} string", "||false|400,|400=string,"},
      {"go", "Response default {object} Err", "||false|default,|default=Err,"},
      {"go", "Summary Get\tuser", "Get user||false||"},
      {"go", "ID  get-user extra", "|get-user|false||"},
      {"ruby", "response '422', 'invalid' do", "||false|422,|"},
      {"ruby", "response(201, 'created') do", "||false|201,|"},
      {"ruby", "response ok do", "||false||"},
      {"ruby", "get 'Fetch a user' do", "Fetch a user||false||"},
  };
  for (const auto& [how, text, want] : cases) EXPECT_EQ(oa_decl(text, how), want) << how << ": " << text;
}

// "line:annot,annot[METHOD path raw]" per unit.
std::string oa_units(std::string_view source, std::string_view language) {
  // The gate looks at both language and source. TypeScript without the swagger import is refused,
  // and so are vue and kotlin even though their rows do have an import.
  auto gate = oa::file_gate(source, language);
  if (!gate) return "<no gate>";
  std::string out;
  for (const auto& u : oa::find_units(source, gate->family)) {
    // Lines count from zero, so a unit on the first line of the source prints as 0.
    out += fmt::format("{}{}:", out.empty() ? "" : "; ", u.line);
    for (std::size_t i = 0; i < u.annots.size(); ++i) out += fmt::format("{}{}", i ? "," : "", u.annots[i].name);
    // Routes are printed only where the unit states its own, as the Go and Ruby rows do. For
    // annotations keyed in other ways this part stays empty.
    if (u.routes)
      for (const auto& k : *u.routes) out += fmt::format("[{} {} {}]", k.method, k.path, k.raw_path);
  }
  return out;
}

TEST(AnnotUnits, GatesAndUnitFinders) {
  // In TypeScript a comment or blank line between decorators does not split a unit, but in Go a
  // blank line does, hence the separate units at 5 and 8. The Go base path /api/ joins /users/{id}
  // without a double slash, while the raw path stays as written; [any] and [ get ] give no route.
  // In Ruby a verb counts only inside a path block and with a block of its own, so get 'outside'
  // and post 'no block' start nothing, and the late response joins no unit.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"typescript", "@Get(':id')\n@ApiOkResponse()\nfind() {}", "<no gate>"},
      {"vue", "import '@nestjs/swagger'\n@ApiOkResponse()\n", "<no gate>"},
      {"kotlin", "import io.swagger.annotations.Api\n@ApiOperation(\"x\")\n", "<no gate>"},
      {"typescript",
       "import { ApiResponse } from '@nestjs/swagger';\n@Get(':id')\n// note\n\n@ApiResponse({\n  status: 200,\n"
       "  type: [User] })\n@Foo({\n}\nfind() {}\n",
       "1:Get,ApiResponse,Foo"},
      {"csharp", "using Microsoft.AspNetCore.Mvc;\n  [HttpGet]\n  [ProducesResponseType(typeof(\n   User), 200)]\n  public X Get() {}\n",
       "1:HttpGet,ProducesResponseType"},
      {"go",
       "// @BasePath /api/\npackage x\n// @Summary get\n// @Router /users/{id} [GET]\nfunc A() {}\n"
       "// @Router /x [any]\n// @Router /y [ get ]\n\n// @Success 200\nfunc B() {}\n",
       "0:BasePath; 2:Summary,Router[GET /api/users/{id} /users/{id}]; 5:Router,Router; 8:Success"},
      {"ruby",
       "require 'swagger_helper'\ndescribe 'x' do\n  get 'outside' do\n  end\n  path '/users/{id}' do\n"
       "    get 'Fetch' do\n      operationId 'getUser'\n      response '200', 'ok' do\n      end\n    end\n"
       "    response '500', 'late' do\n    end\n    post 'no block'\n  end\nend\n",
       "5:get,operationId,response[GET /users/{id} /users/{id}]"},
  };
  for (const auto& [lang, source, want] : cases) EXPECT_EQ(oa_units(source, lang), want) << source;
}

// A FileParse holding a METHOD spanning lines [start, end] and the routes
// (qualified names) HANDLED_BY it.
vesk_code_domain::FileParse oa_parse_with_routes(std::uint32_t start, std::uint32_t end,
                                                 std::vector<std::string> routes) {
  namespace nk = vesk_core::node_kind;
  // The method is pushed first and the routes follow in the order given, so nodes[1] is the first
  // route. A test below adds cells to it by that index.
  vesk_code_domain::FileParse parse;
  const auto method = vesk_core::NodeId::from_parts("code", OA_REPO, nk::METHOD, "Users.get");
  vesk_core::Node m{method, OA_REPO, vesk_core::Confidence::Strong, {}};
  // Doubled braces are format escapes for single ones: 2 and 10 give start_line 2 and end_line 10
  // in a JSON object. This span ties an annotation's line to the method. The file name is fixed,
  // and scans under another path still find the routes.
  m.cells.push_back({vesk_core::cell_type::POSITION,
                     vesk_core::CellPayload::json(fmt::format(
                         "{{\"file\":\"U.java\",\"start_line\":{},\"end_line\":{}}}", start, end))});
  parse.nodes.push_back(m);
  parse.nav.record(method, "get", "Users.get", nk::METHOD);
  for (const auto& r : routes) {
    // The id is built from the name, so a route listed twice yields two nodes and two edges with
    // one id. The Java test uses this to check that duplicates give a single operation.
    const auto id = vesk_core::NodeId::from_parts("code", OA_REPO, nk::ROUTE, r);
    vesk_core::Node n{id, OA_REPO, vesk_core::Confidence::Strong, {}};
    parse.nodes.push_back(n);
    // The text is recorded as both short and qualified name, so a string such as "GET /users" is
    // what a scan can read its method and path from.
    parse.nav.record(id, r, r, nk::ROUTE);
    // The edge starts at the route and ends at the method; a scan that knows the method has to
    // follow it backwards.
    parse.edges.push_back(vesk_core::Edge{id, method, vesk_core::edge_category::HANDLED_BY});
  }
  return parse;
}

std::string oa_origins(const vesk_code_extractors::contracts::ContractNodes& rec) {
  std::string out;
  // Requires an ORIGIN cell on every node, as the pointer is used without a check. Nodes are
  // joined by line breaks in their stored order, so the order of operations is compared too.
  for (const auto& n : rec.nodes) out += (out.empty() ? "" : "\n") + n.cell(vesk_core::cell_type::ORIGIN)->payload.data;
  return out;
}

// Here ops counts operations after merging, and unkeyed counts documented units for which no
// method and path were found.
std::string oa_tallies(const oa::ScanResult& r) {
  std::string out;
  for (const auto& t : r.tallies) out += fmt::format("{}{} ops={} unkeyed={}", out.empty() ? "" : "; ", t.framework, t.ops, t.unkeyed);
  return out;
}

TEST(AnnotOperations, JavaKeysComeFromHandledRoutes) {
  const std::string java = "import io.swagger.v3.oas.annotations.Operation;\nclass U {\n"
                           "  @Operation(summary = \"Get \\\"user\\\"\")\n  @ApiResponse(responseCode = \"200\")\n"
                           "  public User get() {}\n"
                           "  @Operation(operationId = \"second\")\n  @ApiResponse(responseCode = \"404\")\n"
                           "  public User again() {}\n"
                           "  @Hidden\n  @Operation(summary = \"h\")\n  public void hidden() {}\n}\n"
                           "@Operation(summary = \"loose\")\nclass Other {}\n";
  // One method spans lines 2..10, so both documented units and the hidden one share its routes.
  auto parse = oa_parse_with_routes(2, 10, {"GET /users/{id}", "ANY /usersx/y", "GET /users", "post /p",
                                            "GET /users/{id}", "FOO /f", "GET "});
  // Seven routes leave three operations. The repeated one merges, FOO is no known method, "GET "
  // has no path, and an ANY route gives no operation itself. ANY /usersx/y does not hide GET
  // /users, because the character after the shared prefix is x and not a slash.
  auto r = oa::scan(java, "src/U.java", "java", parse, OA_MODULE, OA_REPO);
  // Both visible units feed the same keys: the summary comes from the first, the operation id from
  // the second, and the responses are joined as 200 and 404. The hidden unit adds nothing.
  EXPECT_EQ(oa_origins(r.nodes),
            "{\"provenance\":\"contract\",\"source\":\"springdoc\",\"method\":\"GET\",\"path\":\"/users/{id}\","
            "\"raw_path\":\"/users/{id}\",\"operation_id\":\"second\",\"summary\":\"Get \\\"user\\\"\",\"responses\":[\"200\",\"404\"]}\n"
            "{\"provenance\":\"contract\",\"source\":\"springdoc\",\"method\":\"GET\",\"path\":\"/users\","
            "\"raw_path\":\"/users\",\"operation_id\":\"second\",\"summary\":\"Get \\\"user\\\"\",\"responses\":[\"200\",\"404\"]}\n"
            "{\"provenance\":\"contract\",\"source\":\"springdoc\",\"method\":\"POST\",\"path\":\"/p\","
            "\"raw_path\":\"/p\",\"operation_id\":\"second\",\"summary\":\"Get \\\"user\\\"\",\"responses\":[\"200\",\"404\"]}");
  EXPECT_EQ(oa_tallies(r), "springdoc ops=3 unkeyed=1");
  // The file path loses its extension and its slashes become double colons, so src/U.java turns
  // into src::U.
  EXPECT_EQ(r.nodes.nav.qnames.at(r.nodes.nodes[0].id), "contract::src::U::GET:/users/{id}");
  EXPECT_FALSE(r.nodes.kind);

  // ANY /users/x hides GET /users (a '/' at the cut), not GET /user.
  auto any = oa_parse_with_routes(0, 5, {"ANY /users/x", "GET /users", "GET /user"});
  auto r2 = oa::scan("import io.swagger.v3.oas.annotations.Operation;\n@Operation(summary = \"s\")\nvoid f() {}\n",
                     "A.java", "java", any, OA_MODULE, OA_REPO);
  // In /users/x, the prefix /users ends before a slash and is hidden, while /user ends before an s
  // and remains as the only node.
  ASSERT_EQ(r2.nodes.nodes.size(), 1u);
  EXPECT_NE(oa_origins(r2.nodes).find("\"path\":\"/user\""), std::string::npos);
}

TEST(AnnotOperations, RouteQualifiedNamesReadTheirMethodCells) {
  // This route's name carries a path but no method, so the methods have to come from cells added
  // to the route node.
  auto parse = oa_parse_with_routes(0, 4, {"route:/items"});
  // Both payload forms are covered: plain text, which is trimmed and put in upper case, and a JSON
  // object with a method key. Two cells on one route make two operations.
  parse.nodes[1].cells.push_back({vesk_core::cell_type::ROUTE_METHOD, vesk_core::CellPayload::text(" get ")});
  parse.nodes[1].cells.push_back({vesk_core::cell_type::ROUTE_METHOD, vesk_core::CellPayload::json("{\"method\":\"put\"}")});
  auto r = oa::scan("using Microsoft.AspNetCore.Mvc;\n[ProducesResponseType(typeof(Item), 200)]\npublic Item Get() {}\n",
                    "C.cs", "csharp", parse, OA_MODULE, OA_REPO);
  EXPECT_EQ(oa_tallies(r), "aspnet-apiexplorer ops=2 unkeyed=0");
  ASSERT_EQ(r.nodes.nodes.size(), 2u);
  EXPECT_NE(oa_origins(r.nodes).find("\"method\":\"PUT\",\"path\":\"/items\""), std::string::npos);
  EXPECT_NE(oa_origins(r.nodes).find("\"response_types\":{\"200\":\"Item\"}"), std::string::npos);
}

TEST(AnnotOperations, TextOnlyFamilies) {
  // No nodes or edges are supplied, so each key in these rows has to come from the source text.
  const vesk_code_domain::FileParse empty;
  // The controller prefix and the decorator path join into /users/:id, and the handler without a
  // verb counts as unkeyed. Go's base path enters path but not raw_path. The excluded endpoint in
  // the last row leaves neither a node nor a tally entry, which is why both of its strings are
  // empty.
  struct Case {
    const char* language;
    const char* source;
    const char* origins;
    const char* tallies;
  } cases[] = {
      {"typescript",
       "import { ApiResponse } from '@nestjs/swagger';\n@Controller('users')\nexport class C {\n"
       "  @Get(':id')\n  @ApiResponse({ status: 200 })\n  find() {}\n  @ApiOkResponse()\n  lost() {}\n}\n",
       "{\"provenance\":\"contract\",\"source\":\"nestjs\",\"method\":\"GET\",\"path\":\"/users/:id\","
       "\"raw_path\":\"/users/:id\",\"responses\":[\"200\"]}",
       "nestjs ops=1 unkeyed=1"},
      {"go",
       "// @BasePath /api\n// @Summary Get\n// @ID get\n// @Success 200,201 {array} model.User\n"
       "// @Router /users [get]\nfunc A() {}\n",
       "{\"provenance\":\"contract\",\"source\":\"swaggo\",\"method\":\"GET\",\"path\":\"/api/users\","
       "\"raw_path\":\"/users\",\"operation_id\":\"get\",\"summary\":\"Get\",\"responses\":[\"200\",\"201\"],"
       "\"response_types\":{\"200\":\"model.User[]\",\"201\":\"model.User[]\"}}",
       "swaggo ops=1 unkeyed=0"},
      {"ruby",
       "require 'swagger_helper'\npath '/users' do\n  post 'Create' do\n    response 201, 'created' do\n    end\n"
       "  end\nend\n",
       "{\"provenance\":\"contract\",\"source\":\"rswag\",\"method\":\"POST\",\"path\":\"/users\","
       "\"raw_path\":\"/users\",\"summary\":\"Create\",\"responses\":[\"201\"]}",
       "rswag ops=1 unkeyed=0"},
      {"typescript", "import '@nestjs/swagger';\n@ApiExcludeEndpoint()\n@ApiOkResponse()\n@Get()\nf() {}\n", "", ""},
  };
  for (const auto& c : cases) {
    // The path is the same for all rows, Go and Ruby included, so the language argument and not
    // the file extension selects the reader.
    auto r = oa::scan(c.source, "src/users.controller.ts", c.language, empty, OA_MODULE, OA_REPO);
    EXPECT_EQ(oa_origins(r.nodes), c.origins) << c.source;
    EXPECT_EQ(oa_tallies(r), c.tallies) << c.source;
  }
}

TEST(AnnotOperations, UnterminatedInputEndsAtTheText) {
  // Each tail breaks off inside a different construct: a string, a comment, a generic list, a run
  // of parentheses and a template string.
  const std::string tails[] = {"@ApiResponse({ status: 200, type: 'x", "@ApiResponse({ status: 200 /* open",
                               "@ApiResponse<Foo<Bar({ status: 200 })", "@ApiResponse(((((((", "@Get(`:id"};
  const vesk_code_domain::FileParse empty;
  for (const auto& tail : tails) {
    // The complete @Get('a') in front supplies a usable key, so an operation can still appear
    // before the broken part.
    const std::string source = "import '@nestjs/swagger';\n@Get('a')\n" + tail;
    auto r = oa::scan(source, "t.ts", "typescript", empty, OA_MODULE, OA_REPO);
    // Only an upper bound is checked, because what a cut-off annotation contributes is left open.
    // The main point is that the scan returns.
    EXPECT_LE(r.nodes.nodes.size(), 1u) << tail;
  }
  std::string deep = "import '@nestjs/swagger';\n@ApiResponse(";
  // This adds 300,000 opening brackets and closes none of them.
  for (int i = 0; i < 100000; ++i) deep += "({[";
  auto r = oa::scan(deep, "t.ts", "typescript", empty, OA_MODULE, OA_REPO);
  // The annotation still counts as documentation, but there is no verb to give it a key, so it
  // lands in unkeyed.
  EXPECT_EQ(oa_tallies(r), "nestjs ops=0 unkeyed=1");
}

}  // namespace

namespace {

TEST(AnnotOperations, NestedAnnotationChainsAreBounded) {
  // Real nesting (Operation > ApiResponses > ApiResponse) is read; a generated
  // chain of 100,000 levels neither recurses per level nor rescans each one.
  oa::Decl real;
  // Only the outer Operation is returned here. The 201 sits two levels further down and is found
  // by the reader's own descent.
  for (const auto& a : oa::annotations("@Operation(responses = @ApiResponses({@ApiResponse(responseCode = \"201\")}))",
                                       false, false))
    oa::java_annot(a, "springdoc", real);
  EXPECT_EQ(real.responses, std::vector<std::string>{"201"});

  std::string chain;
  for (int i = 0; i < 100000; ++i) chain += "@ApiResponses(";
  // All parentheses are balanced and the innermost annotation is well formed, so depth alone can
  // keep its 200 from being read.
  chain += "@ApiResponse(code = 200)" + std::string(100000, ')');
  oa::Decl d;
  for (const auto& a : oa::annotations(chain, false, false)) oa::java_annot(a, "springfox", d);
  // Past the depth limit the reader gives up without adding any response, not even a partial one.
  EXPECT_TRUE(d.responses.empty());
}

}  // namespace

namespace {

TEST(AnnotOperations, ManyUnitsMergeByMethodAndPath) {
  // 40,000 documented handlers over 20,000 paths: every second one merges.
  std::string source = "import '@nestjs/swagger';\n";
  // Handlers 0 and 1 share p0, handlers 2 and 3 share p1, and so on. The even one of each pair
  // documents 200 and the odd one 404.
  for (int i = 0; i < 40000; ++i)
    source += fmt::format("@Get('p{}')\n@ApiResponse({{ status: {} }})\nh{}() {{}}\n", i / 2, i % 2 ? 404 : 200, i);
  const vesk_code_domain::FileParse none;
  auto r = oa::scan(source, "big.ts", "typescript", none, OA_MODULE, OA_REPO);
  ASSERT_EQ(r.nodes.nodes.size(), 20000u);
  // Counting merged handlers separately would give 40,000 here instead of one per path.
  EXPECT_EQ(oa_tallies(r), "nestjs ops=20000 unkeyed=0");
  // The last node is p19999, made from handlers 39998 and 39999, so finding both statuses in
  // source order shows that merging still works at the far end.
  EXPECT_NE(r.nodes.nodes.back().cell(vesk_core::cell_type::ORIGIN)->payload.data.find("\"responses\":[\"200\",\"404\"]"),
            std::string::npos);
}

}  // namespace
