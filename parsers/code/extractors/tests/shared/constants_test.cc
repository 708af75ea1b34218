/*
 * Checks the table of string constants gathered from source code and the scanner that fills it.
 * scan_file reads declarations line by line with rules per language and binds names to accepted
 * values; merge_from joins such tables. The resolvers and fold_interpolations then replace names
 * in expressions and templates. The first value bound to a name wins and later different ones are
 * kept as alternates, which makes the strict lookups refuse the name; a pin overrides both.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesk/code_extractors/shared/constants.h"

namespace {

using namespace vesk_code_extractors::constants;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// UTF-8 bytes of an ellipsis inside a placeholder: what folding leaves where an inner
// interpolation could not be resolved.
const std::string ELLIPSIS = "${\xE2\x80\xA6}";

TEST(ConstTable, BindKeepsFirstValueAndRecordsAlternates) {
  ConstTable t;
  // The second y and the repeated x add nothing: an alternate is kept once, and never when it
  // equals the first value.
  for (const char* v : {"x", "y", "y", "x"}) t.bind("A", v);
  EXPECT_EQ(t.get("A"), "x");
  EXPECT_EQ(t.alternates.at("A"), std::vector<std::string>{"y"});
  EXPECT_EQ(t.candidates("A"), (std::vector<std::string>{"x", "y"}));
  // Two candidates make the name ambiguous. The strict lookup gives no answer, while the lenient
  // one takes the first value.
  EXPECT_EQ(t.resolve_expr_strict("A"), std::nullopt);
  EXPECT_EQ(t.resolve_expr("A"), "x");
  EXPECT_EQ(t.conflicts(), 1u);

  // Pinning replaces the value and clears the alternates, which also settles the conflict. A later
  // bind can only add an alternate and no longer changes the value.
  EXPECT_TRUE(t.pin("A", "z"));
  EXPECT_EQ(t.get("A"), "z");
  EXPECT_FALSE(t.alternates.contains("A"));
  EXPECT_EQ(t.conflicts(), 0u);
  t.bind("A", "w");
  EXPECT_EQ(t.alternates.at("A"), std::vector<std::string>{"w"});
  EXPECT_EQ(t.conflicts(), 0u);  // pinned names never count
  // First values are listed before any alternates.
  EXPECT_EQ(t.entries(), (Pairs{{"A", "z"}, {"A", "w"}}));
}

TEST(ConstTable, RefusedPinsChangeNothing) {
  ConstTable t;
  t.bind("BASE", "/api");
  // Refused for its name, which suggests a credential; the next two are refused for a line break
  // and for a placeholder in the value. A refused pin must not mark the name as pinned either.
  EXPECT_FALSE(t.pin("DB_PASSWORD", "x"));
  EXPECT_FALSE(t.pin("BASE", "a\nb"));
  EXPECT_FALSE(t.pin("BASE", "${X}/y"));
  EXPECT_EQ(t.get("BASE"), "/api");
  EXPECT_TRUE(t.pinned.empty());
  EXPECT_FALSE(t.bound.contains("DB_PASSWORD"));
  t.insert("api_token", "abc");
  EXPECT_FALSE(t.bound.contains("api_token"));
}

TEST(ConstTable, AcceptValue) {
  // User info is masked only if it holds a colon, up to the last at sign before the path. Values
  // up to 512 bytes pass and 513 do not. A dollar sign is refused when a letter, underscore,
  // parenthesis or brace follows, so "$5" and a trailing dollar are kept.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"postgres://user:pw@db:5432/app", "postgres://***@db:5432/app"},
      {"https://user@host/x", "https://user@host/x"},          // no password
      {"https://host/a:b@c", "https://host/a:b@c"},            // at sign only in the path
      {"https://a:b@c@host/p", "https://***@host/p"},          // the last at sign of the authority
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
      {"", std::nullopt},
      {"cost $5", "cost $5"},
      {"$HOME", std::nullopt},
      {"a$_b", std::nullopt},
      {"$(cmd)", std::nullopt},
      {"${X}", std::nullopt},
      {"#{x}", std::nullopt},
      {"a\rb", std::nullopt},
      {"trailing$", "trailing$"},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_value(c.in), c.out) << c.in;
}

TEST(ConstTable, NormaliseExpr) {
  // Receivers such as self, this and static are stripped, other separators become dots and an
  // empty call is dropped. Environment lookups give nothing, in either case, but a plain env is an
  // ordinary name.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{" self.API_BASE ", "API_BASE"}, {"$API_BASE", "API_BASE"},        {"@@x", "x"},
               {"Routes::USERS", "Routes.USERS"}, {"api?.client!.BASE", "api.client.BASE"},
               {"getBase()", "getBase"},        {"this.cfg->BASE", "cfg.BASE"},  {"static.BASE", "BASE"},
               {"process.env.BASE", std::nullopt}, {"os.ENVIRON.X", std::nullopt}, {"a..b", std::nullopt},
               {"env", "env"},                  {"a-b", std::nullopt},           {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(normalise_expr(c.in), c.out) << c.in;
  EXPECT_TRUE(screaming("API_BASE"));
  EXPECT_TRUE(screaming("V2"));
  EXPECT_FALSE(screaming("Api"));
  // The first character has to be an upper-case letter, so a leading underscore disqualifies the
  // name.
  EXPECT_FALSE(screaming("_X"));
  // A dot is enough to look like a constant, even in lower case; a bare lower-case word is not.
  EXPECT_TRUE(constant_shaped("cfg.base"));
  EXPECT_FALSE(constant_shaped("base"));
  EXPECT_FALSE(valid_name(std::string(129, 'a')));
  EXPECT_TRUE(valid_name(std::string(128, 'a')));
}

TEST(ConstTable, Resolvers) {
  ConstTable t;
  t.bind("baseUrl", "/b");
  t.bind("BASE", "/api");
  // The name is bound but not constant-shaped, so the identity lookup refuses it; an unrelated
  // local variable could share such a name.
  EXPECT_EQ(t.resolve_identity("baseUrl"), std::nullopt);
  // The full dotted name is unknown, so its last piece is tried.
  EXPECT_EQ(t.resolve_identity("cfg.BASE"), "/api");
  EXPECT_EQ(t.resolve_identity("this.BASE"), "/api");
  EXPECT_EQ(t.resolve_expr("cfg.baseUrl"), "/b");
  // A raw get matches the exact key and does no normalising.
  EXPECT_EQ(t.get("this.BASE"), std::nullopt);
  // A second value makes BASE ambiguous, and from here the identity lookup refuses it.
  t.bind("BASE", "/other");
  EXPECT_EQ(t.resolve_identity("cfg.BASE"), std::nullopt);
}

TEST(ConstTable, FoldInterpolations) {
  ConstTable t;
  t.bind("BASE", "/api");
  EXPECT_EQ(fold_interpolations("${BASE}/users", t), "/api/users");
  EXPECT_EQ(fold_interpolations("${BASE}/users/${ID}", t), "/api/users/" + ELLIPSIS);
  // An unknown placeholder at the very start gives no result, whereas an unknown inner one only
  // turns into the ellipsis form.
  EXPECT_EQ(fold_interpolations("/users/${id}", t), std::nullopt);
  EXPECT_EQ(fold_interpolations("${BASE", t), std::nullopt);
  // Once the start has resolved, an unclosed placeholder later on is copied through as plain text.
  EXPECT_EQ(fold_interpolations("${BASE}/x/${cfg.y", t), "/api/x/${cfg.y");
  // Braces are balanced while looking for the end, so the inner pair does not close the
  // placeholder early.
  EXPECT_EQ(fold_interpolations("${this.BASE}/${ {a} }", t), "/api/" + ELLIPSIS);
  // A leading placeholder reads leniently (last dotted piece); an inner one
  // only when constant-shaped and unambiguous.
  EXPECT_EQ(fold_interpolations("${config.BASE}", t), "/api");
  EXPECT_EQ(fold_interpolations("/v1${BASE}", t), "/v1/api");
}

TEST(ConstTable, PinnedKeysIn) {
  ConstTable t;
  t.bind("BASE", "/api");
  t.bind("HOST", "h");
  // Being bound is not enough; the key has to be pinned to be reported.
  EXPECT_TRUE(t.pinned_keys_in("${BASE}/x").empty());
  t.pin("BASE", "/v2");
  t.pin("HOST", "h2");
  // BASE is reached twice, once through its dotted form, but listed once. The lower-case host does
  // not match HOST.
  EXPECT_EQ(t.pinned_keys_in("${cfg.BASE}/${HOST}/${BASE}/${host}"), (std::vector<std::string>{"BASE", "HOST"}));
  EXPECT_TRUE(t.pinned_keys_in("${BASE").empty());
}

TEST(ConstTable, MergeFromAddsCountsAndBindsInOrder) {
  ConstTable repo;
  repo.file_count = 5;
  repo.bind("A", "1");
  ConstTable file;
  file.file_count = 1;
  file.bind("A", "2");
  file.bind("B", "b");
  file.bind("B", "c");
  file.pinned.insert("B");
  // A already has the value 1, so the incoming 2 becomes its alternate. File counts add up to 6,
  // and the pin on B is not carried over.
  repo.merge_from(std::move(file));
  EXPECT_EQ(repo.file_count, 6u);
  EXPECT_EQ(repo.entries(), (Pairs{{"A", "1"}, {"B", "b"}, {"A", "2"}, {"B", "c"}}));
  EXPECT_TRUE(repo.pinned.empty());
}

Pairs scan(std::string_view text, std::string_view lang) {
  auto t = ConstTable::scan_file(text, lang);
  // A file counts only if it contributed at least one constant. Entries come back sorted by name
  // rather than in text order, which the expected lists follow.
  EXPECT_EQ(t.file_count, t.bound.empty() ? 0u : 1u);
  EXPECT_TRUE(t.pinned.empty());
  return t.entries();
}

TEST(ConstScan, DeclarationRuleByLanguage) {
  // The value must be a complete literal, so concatenation, escapes and templates yield nothing.
  // Python takes only upper-case names at the start of a line, while Ruby also takes indented
  // ones. In Go, names declared in pairs are skipped, and so is a plain assignment outside a const
  // group.
  struct Case {
    const char* lang;
    const char* text;
    Pairs want;
  } cases[] = {
      {"typescript", "export const API_BASE = '/api' as const;", {{"API_BASE", "/api"}}},
      {"typescript", "const url: string = '/x'; // base", {{"url", "/x"}}},
      {"typescript", "let x = 'a' + y;", {}},
      {"typescript", "return x = 'a'", {}},
      {"typescript", "x = 'a'", {}},
      {"typescript", "foo bar = 'a'", {}},  // no declaration keyword
      {"typescript", "const esc = 'a\\'b';", {}},
      {"typescript", "const API_TOKEN = 'abc';", {}},
      {"typescript", "const T = `${A}/x`;", {}},
      {"java", "public static final String BASE = \"/api\";", {{"BASE", "/api"}}},
      {"java", "String path = \"/p\";", {{"path", "/p"}}},
      {"java", "Map<String,Object> m = \"v\";", {{"m", "v"}}},
      {"rust", "pub const BASE: &str = \"/r\";", {{"BASE", "/r"}}},
      {"rust", "BASE = \"/r\";", {}},
      {"c_cpp", "static const char *BASE = \"/c\";", {{"BASE", "/c"}}},
      {"c_cpp", "const char BASE[] = \"/c\";", {{"BASE", "/c"}}},
      {"c_cpp", "#define BASE \"/d\"", {{"BASE", "/d"}}},
      {"c_cpp", "#  define  URL \"/u\" // x", {{"URL", "/u"}}},
      {"php", "define('BASE', '/api');", {{"BASE", "/api"}}},
      {"php", "const BASE = '/api';", {{"BASE", "/api"}}},
      {"php", "$base = '/api';", {}},
      {"python", "API_BASE = '/api'\nAPI_URL: str = '/u'\n  INNER = '/i'\napi_base = '/x'\n",
       {{"API_BASE", "/api"}, {"API_URL", "/u"}}},
      {"ruby", "BASE = '/api'.freeze\nclass A\n  INNER = '/in'\nend\nlower = 'x'\n",
       {{"BASE", "/api"}, {"INNER", "/in"}}},
      {"elixir", "@base_url \"/e\"\n@moduledoc \"doc\"\n@doc \"d\"\n", {{"base_url", "/e"}}},
      {"proto", "const A = 'x';", {}},
      {"go", "const (\n  A = \"a\"\n  B string = \"b\"\n  C, D = \"c\", \"d\"\n)\nE = \"e\"\nx := \"x\"\ny, z := \"y\", \"z\"\n"
             "var W = \"w\"\n",
       {{"A", "a"}, {"B", "b"}, {"W", "w"}, {"x", "x"}}},
      {"python", "DB_URL = 'postgres://u:p@h/db'", {{"DB_URL", "postgres://***@h/db"}}},
      // Lines without an assignment between declarations.
      {"typescript", "f();\nconst A = '/a';\n\n  g(h)\r\nlet B = '/b'", {{"A", "/a"}, {"B", "/b"}}},
      {"java", "@Path(\"/x\")\nclass C {\n  static final String P = \"/p\";\n}\n", {{"P", "/p"}}},
      {"php", "<?php\ndefine('A', '/a');\nfoo();\nconst B = '/b';\n", {{"A", "/a"}, {"B", "/b"}}},
      {"c_cpp", "int f();\n#define A \"/a\"\n", {{"A", "/a"}}},
      {"elixir", "defmodule M do\n  @base \"/b\"\nend\n", {{"base", "/b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text, c.lang), c.want) << c.lang << ": " << c.text;
}

TEST(ConstScan, TypeScriptObjects) {
  const char* text =
      "export const ROUTES = {\n"
      "  users: {\n"
      "    list: '/api/users',\n"
      "    'detail': \"/api/users/:id\", // trailing\n"
      "  },\n"
      "  tags: ['a'],\n"
      "  call: fn('/x'),\n"
      "  other: '/o' + x,\n"
      "};\n"
      "const after = '/after';\n";
  // Each member is bound twice, under its dotted path and its bare key. The array, the call and
  // the concatenation leave no entry, and the scan goes on after the closing brace.
  EXPECT_EQ(scan(text, "typescript"), (Pairs{{"ROUTES.users.detail", "/api/users/:id"},
                                             {"ROUTES.users.list", "/api/users"},
                                             {"after", "/after"},
                                             {"detail", "/api/users/:id"},
                                             {"list", "/api/users"}}));
  // Not in the TypeScript family: no object rule, only the plain declaration.
  EXPECT_EQ(scan(text, "java"), (Pairs{{"after", "/after"}}));
}

TEST(ConstScan, DeepAnonymousNestingAbandonsTheObject) {
  std::string text = "const O = {\n";
  // Too many unnamed brackets end the object rule: the member a is lost, but scanning resumes so
  // that AFTER is still found. The second text stays below the limit with 30 brackets, closes them
  // and keeps its member.
  text += std::string(32, '[') + "\n";
  text += "a: '/lost'\n";
  text += "const AFTER = '/after';\n";
  EXPECT_EQ(scan(text, "typescript"), (Pairs{{"AFTER", "/after"}}));
  std::string shallow = "const O = {\n" + std::string(30, '[') + std::string(30, ']') + "\nk: '/kept'\n};\n";
  EXPECT_EQ(scan(shallow, "typescript"), (Pairs{{"O.k", "/kept"}, {"k", "/kept"}}));
}

TEST(ConstScan, DeepNamedNestingStaysLinear) {
  // 40,000 nested named objects, then 40,000 members: only bare keys are kept
  // once the dotted name grows past its bound, and the scan stays quick.
  std::string text = "const O = {\n";
  // The objects are never closed, so the members that follow sit at the deepest level. Building a
  // full dotted name for each would cost time proportional to depth times members.
  for (int i = 0; i < 40000; ++i) text += "k" + std::to_string(i) + ": {\n";
  for (int i = 0; i < 40000; ++i) text += "m" + std::to_string(i) + ": '/v',\n";
  const auto t = ConstTable::scan_file(text, "typescript");
  // One entry per member, which shows that no dotted names were bound at that depth; the shallow
  // case below still gets its dotted name.
  EXPECT_EQ(t.bound.size(), 40000u);
  EXPECT_TRUE(t.bound.contains("m39999"));
  const auto shallow = ConstTable::scan_file("const O = {\na: {\nb: '/x'\n}\n}\n", "typescript");
  EXPECT_TRUE(shallow.bound.contains("O.a.b"));
}

TEST(ConstScan, CarriageReturnsAndHelpers) {
  EXPECT_EQ(scan("const A = 'x';\r\nconst B = 'y';\r\n", "typescript"), (Pairs{{"A", "x"}, {"B", "y"}}));
  // Only a plain equals sign splits a line. Comparisons, arrows, compound and walrus forms and the
  // match operator are left alone.
  EXPECT_EQ(split_assign("a == b"), std::nullopt);
  EXPECT_EQ(split_assign("a => b"), std::nullopt);
  EXPECT_EQ(split_assign("a += b"), std::nullopt);
  EXPECT_EQ(split_assign("a := b"), std::nullopt);
  EXPECT_EQ(split_assign("a =~ b"), std::nullopt);
  // After the literal only a cast, a semicolon or a comment may follow; anything else means the
  // literal is just part of the value.
  EXPECT_TRUE(terminal(" as const ; /* c */"));
  EXPECT_TRUE(terminal(" # c"));
  EXPECT_FALSE(terminal(" + x"));
  EXPECT_EQ(decl_name("pub(crate) const X: u8", "rust"), "X");
  // A quote on the declaration side means it is not a simple name, so none is returned.
  EXPECT_EQ(decl_name("const \"x\" y", "typescript"), std::nullopt);
}

}  // namespace
