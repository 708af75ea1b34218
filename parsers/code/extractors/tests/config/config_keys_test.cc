/*
 * Checks the rules shared by the config extractors, from single names up to complete graph output.
 * Name checks come first, then value cleaning and escaping, then the payload rule that decides
 * what part of a value may be stored. The last two tests pass lists of definitions and reads to
 * build_sided through sided, which returns the nodes and edges together with the text logged to
 * stderr. All of them build their inputs with key, which fills in an empty source and no value
 * unless told otherwise.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/code_extractors/config/config.h"

namespace config_keys_test {

namespace cfg = vesk_code_extractors::config;
using cfg::ConfigDef;
using cfg::Flavor;
using cfg::Side;

constexpr vesk_core::RepoId CFG_REPO{5};
const vesk_core::NodeId CFG_MODULE{42};

// ConfigDef is filled by position, in the order name, value, source, flavor, which differs from
// the order of these parameters. The source is a view; callers here pass string literals, which
// live as long as the program.
ConfigDef key(std::string name, Flavor f, std::string_view source = "", std::optional<std::string> value = {}) {
  return ConfigDef{std::move(name), std::move(value), source, f};
}

TEST(ConfigKeys, NameRules) {
  struct Case {
    ConfigDef def;
    bool accepted;
  };
  std::string two_hundred, two_hundred_one;
  // Each character takes three bytes, so accepting this name and refusing it with one more letter
  // shows that the limit of 200 counts characters and not bytes.
  for (int i = 0; i < 200; ++i) two_hundred += "\xE7\xA7\x98";  // 200 characters, 600 bytes
  two_hundred_one = two_hundred + "x";
  // Each flavor has its own rules. Env names hold up to 128 characters and cannot start with a
  // digit. Flags reach from 3 to 64 characters, with "ab" too short. Settings refuse spaces and
  // empty parts between colons. Secrets need a source and refuse a trailing slash, an unresolved
  // ${...} and whitespace, the no-break space included.
  const Case cases[] = {
      {key("_PRIVATE", Flavor::Env), true},
      {key("a1", Flavor::Env), true},
      {key("1ABC", Flavor::Env), false},
      {key("MY-VAR", Flavor::Env), false},
      {key("MY.VAR", Flavor::Env), false},
      {key("", Flavor::Env), false},
      {key(std::string(128, 'A'), Flavor::Env), true},
      {key(std::string(129, 'A'), Flavor::Env), false},
      {key("ab", Flavor::Flag), false},
      {key("a-b", Flavor::Flag), true},
      {key("a_b", Flavor::Flag), true},
      {key("beta", Flavor::Flag), true},
      {key("-beta", Flavor::Flag), false},
      {key(std::string(64, 'f'), Flavor::Flag), true},
      {key(std::string(65, 'f'), Flavor::Flag), false},
      {key("Logging:LogLevel:Default", Flavor::Setting), true},
      {key("a::b", Flavor::Setting), false},
      {key(":a", Flavor::Setting), false},
      {key("a:", Flavor::Setting), false},
      {key("a b", Flavor::Setting), false},
      {key("db/main", Flavor::Secret, "vault"), true},
      {key("db/main/", Flavor::Secret, "vault"), false},
      {key("db/main", Flavor::Secret, ""), false},
      {key("app/${ENV}", Flavor::Secret, "vault"), false},
      {key("a\xC2\xA0" "b", Flavor::Secret, "vault"), false},  // no-break space
      {key("a\tb", Flavor::Secret, "vault"), false},
      {key(two_hundred, Flavor::Secret, "vault"), true},
      {key(two_hundred_one, Flavor::Secret, "vault"), false},
  };
  // The name is cut to 40 bytes only to keep the failure message short.
  for (const auto& c : cases) EXPECT_EQ(c.def.flavor.accepts(c.def), c.accepted) << c.def.name.substr(0, 40);
  // A secret's qualified name includes its source, so the same path in two stores gives two keys;
  // a setting's does not.
  EXPECT_EQ(Flavor(Flavor::Secret).qname(key("db/main", Flavor::Secret, "vault")), "config:secret:vault/db/main");
  EXPECT_EQ(Flavor(Flavor::Setting).qname(key("ConnectionStrings:Main", Flavor::Setting)),
            "config:setting:ConnectionStrings:Main");
}

TEST(ConfigKeys, CleanAndEscape) {
  // The value is trimmed, freed of enclosing quotes and trimmed again, so the first row ends as
  // "spaced". Quotes are handled before the comment is cut, which is why the quoted row keeps its
  // quotes after losing the comment. A "#" starts a comment only after a space, and an empty
  // result becomes no value.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  \" spaced \"  ", "spaced"},
      {"abc #note", "abc"},
      {"abc#note", "abc#note"},
      {"\"quoted\" # comment", "\"quoted\""},
      {"\"\"", std::nullopt},
      {"#", "#"},
      {"   ", std::nullopt},
      {"'x'", "x"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(cfg::clean_value(raw), want) << raw;
  // Tabs and newlines turn into single spaces, while quotes and backslashes are escaped.
  EXPECT_EQ(cfg::escape_json("a\tb\nc\"d\\e"), "a b c\\\"d\\\\e");
}

TEST(ConfigKeys, PayloadRule) {
  struct Case {
    ConfigDef def;
    Side side;
    std::optional<std::string> payload;
  };
  const std::string long_value(250, 'v');
  // Redaction works in steps. A telling name such as API_TOKEN, or a setting path such as
  // Storage:AccountKey, drops the value completely. URL credentials become "***" when a password
  // is present, while a lone user name is kept. A value longer than 200 characters is cut to 200
  // and also marked redacted. Without a value an env key gets no payload, but reading a flag or
  // secret still records its source.
  const Case cases[] = {
      {key("DATABASE_URL", Flavor::Env, "dotenv", "postgres://u:p@db:5432/app"), Side::Define,
       R"({"value":"postgres://***@db:5432/app","source":"dotenv","redacted":true})"},
      {key("DATABASE_URL", Flavor::Env, "dotenv", "postgres://:p@db/app"), Side::Define,
       R"({"value":"postgres://***@db/app","source":"dotenv","redacted":true})"},
      {key("DATABASE_URL", Flavor::Env, "dotenv", "postgres://user@db/app"), Side::Define,
       R"({"value":"postgres://user@db/app","source":"dotenv","redacted":false})"},
      {key("API_TOKEN", Flavor::Env, "dotenv", "abc"), Side::Define, R"({"source":"dotenv","redacted":true})"},
      {key("PORT", Flavor::Env, "dotenv", "8080"), Side::Define, R"({"value":"8080","source":"dotenv","redacted":false})"},
      {key("PORT", Flavor::Env, "dotenv"), Side::Define, std::nullopt},
      {key("PORT", Flavor::Env), Side::Read, std::nullopt},
      {key("new-checkout", Flavor::Flag, "launchdarkly"), Side::Read, R"({"source":"launchdarkly","redacted":true})"},
      {key("db/main", Flavor::Secret, "vault"), Side::Read, R"({"source":"vault","redacted":true})"},
      // Connection-string tests apply to settings only; the scrubber still masks the password.
      {key("DB", Flavor::Env, "dotenv", "Server=db;Password=p"), Side::Define,
       R"({"value":"Server=db;Password=***","source":"dotenv","redacted":true})"},
      {key("Db:Conn", Flavor::Setting, "appsettings", "Server=db;PASSWORD=p"), Side::Define,
       R"({"source":"appsettings","redacted":true})"},
      {key("Storage:AccountKey", Flavor::Setting, "appsettings", "x"), Side::Define,
       R"({"source":"appsettings","redacted":true})"},
      {key("Auth:ApiKEY", Flavor::Setting, "appsettings", "x"), Side::Define, R"({"source":"appsettings","redacted":true})"},
      {key("connectionstrings:Main", Flavor::Setting, "appsettings", "x"), Side::Define,
       R"({"source":"appsettings","redacted":true})"},
      {key("Logging:LogLevel:Default", Flavor::Setting, "appsettings", "Warning"), Side::Define,
       R"({"value":"Warning","source":"appsettings","redacted":false})"},
      {key("LONG", Flavor::Env, "dotenv", long_value), Side::Define,
       R"({"value":")" + std::string(200, 'v') + R"(","source":"dotenv","redacted":true})"},
      {key("MSG", Flavor::Env, "dotenv", "a\"b"), Side::Define, R"({"value":"a\"b","source":"dotenv","redacted":false})"},
  };
  for (const auto& c : cases) {
    auto p = cfg::config_payload(c.def, c.side);
    EXPECT_EQ(p ? std::optional<std::string>(p->text) : std::nullopt, c.payload) << c.def.name;
  }
}

struct SidedRun {
  cfg::ConfigNodes out;
  std::string err;
  // Tells three cases apart: the payload text, an empty string for a node without one, and "<no
  // node>" when the key is missing.
  std::string env_of(std::string_view qname) const {
    for (const auto& n : out.nodes)
      if (out.nav.qnames.at(n.id) == qname) return n.cells.empty() ? "" : n.cells[0].payload.data;
    return "<no node>";
  }
};

SidedRun sided(std::vector<std::pair<ConfigDef, Side>> pairs) {
  // Capture has to start before build_sided runs, since its log lines are part of what the tests
  // compare.
  testing::internal::CaptureStderr();
  auto out = cfg::build_sided(std::move(pairs), CFG_MODULE, CFG_REPO);
  return {std::move(out), testing::internal::GetCapturedStderr()};
}

TEST(ConfigKeys, BuildSidedFromDotenvDefinitions) {
  // Values pass through clean_value first, so build_sided receives them trimmed and unquoted.
  auto env = [](const char* name, const char* value) {
    return std::pair{key(name, Flavor::Env, "dotenv", cfg::clean_value(value)), Side::Define};
  };
  auto run = sided({env("DATABASE_URL", "postgres://u:p@db:5432/app"), env("API_TOKEN", "abc"), env("PORT", "8080"),
                    env("ConnectionStrings__Main", "Server=db;Password=p"), env("BAD-NAME__X", "1"),
                    env("A____B", "1")});
  // Five of the six inputs are accepted, as BAD-NAME__X has a dash. Three are redacted: the URL,
  // the token and the connection string. A double underscore also makes a setting, so
  // ConnectionStrings__Main adds ConnectionStrings:Main, which is counted on the second log line.
  // A____B would give an empty part between colons and adds no setting.
  EXPECT_EQ(run.err, "[config] defined=5 valued=5 redacted=3\n[config] env overrides -> settings=1 source=dotenv\n");
  EXPECT_EQ(run.env_of("config:env:DATABASE_URL"),
            R"({"value":"postgres://***@db:5432/app","source":"dotenv","redacted":true})");
  EXPECT_EQ(run.env_of("config:env:API_TOKEN"), R"({"source":"dotenv","redacted":true})");
  EXPECT_EQ(run.env_of("config:env:PORT"), R"({"value":"8080","source":"dotenv","redacted":false})");
  EXPECT_EQ(run.env_of("config:env:ConnectionStrings__Main"),
            R"({"value":"Server=db;Password=***","source":"dotenv","redacted":true})");
  // The same value loses only its password under the env key but is dropped entirely under the
  // setting key, where the connection-string rule applies.
  EXPECT_EQ(run.env_of("config:setting:ConnectionStrings:Main"), R"({"source":"dotenv","redacted":true})");
  EXPECT_EQ(run.env_of("config:env:A____B"), R"({"value":"1","source":"dotenv","redacted":false})");
  // Five env keys and one derived setting make six nodes, each with one edge from the module.
  ASSERT_EQ(run.out.nodes.size(), 6u);
  ASSERT_EQ(run.out.edges.size(), 6u);
  for (const auto& e : run.out.edges) {
    EXPECT_EQ(e.from, CFG_MODULE);
    EXPECT_EQ(e.category, vesk_core::edge_category::DEFINES_CONFIG);
    EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
  }
  // The setting's edge directly follows that of the env key it comes from, the fourth, so it has
  // index 4. It carries evidence of the override rule, while the first edge, a plain definition,
  // carries none.
  const auto ev = vesk_code_domain::evidence::Evidence::of(run.out.edges[4]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"extractor:dotenv","rule":"dotnet_env_override","basis":"none"})");
  EXPECT_TRUE(run.out.edges[0].cells.empty());
  const auto& n = run.out.nodes[0];
  // The id is computed from the repository, the node kind and the qualified name, so repeated runs
  // give the same node.
  EXPECT_EQ(n.id, vesk_core::NodeId::from_parts("code", CFG_REPO, vesk_core::node_kind::CONFIG_KEY,
                                                "config:env:DATABASE_URL"));
  EXPECT_EQ(run.out.nav.parents.at(n.id), CFG_MODULE);
  EXPECT_TRUE(run.out.read_sites.empty());
}

TEST(ConfigKeys, BuildSidedRepeatsAndSides) {
  auto def = [](const char* name, std::optional<std::string> v) {
    return std::pair{key(name, Flavor::Env, "dotenv", std::move(v)), Side::Define};
  };
  // FOO is defined three times and read twice. The first definition that has a value wins, so
  // "bar" is kept over the missing value before it and over the later "baz".
  auto run = sided({def("FOO", std::nullopt), def("FOO", "bar"), def("FOO", "baz"),
                    {key("FOO", Flavor::Env), Side::Read}, {key("FOO", Flavor::Env), Side::Read},
                    {key("db/x", Flavor::Secret, "vault"), Side::Read}, {key("x y", Flavor::Env), Side::Read}});
  // The two nodes are FOO and the secret; "x y" is no valid env name and leaves neither node nor
  // edge.
  ASSERT_EQ(run.out.nodes.size(), 2u);
  EXPECT_EQ(run.env_of("config:env:FOO"), R"({"value":"bar","source":"dotenv","redacted":false})");
  EXPECT_EQ(run.out.nav.names.at(run.out.nodes[1].id), "vault/db/x");
  std::vector<vesk_core::EdgeCategoryId> cats;
  for (const auto& e : run.out.edges) cats.push_back(e.category);
  // Repeats collapse to one edge per key and side: FOO keeps one definition and one read, and the
  // secret adds the second read.
  EXPECT_EQ(cats, (std::vector<vesk_core::EdgeCategoryId>{vesk_core::edge_category::DEFINES_CONFIG,
                                                          vesk_core::edge_category::READS_CONFIG,
                                                          vesk_core::edge_category::READS_CONFIG}));
  // The counter counts distinct defined keys, so three definitions of FOO make defined=1, and
  // reads are not included.
  EXPECT_EQ(run.err, "[config] defined=1 valued=1 redacted=0\n");
  // Reads alone print nothing.
  EXPECT_EQ(sided({{key("FOO", Flavor::Env), Side::Read}}).err, "");
}

}  // namespace config_keys_test
