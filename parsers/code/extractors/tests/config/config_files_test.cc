/*
 * Runs the extractors for dotenv files, Dockerfiles and JSON settings on literal texts and checks
 * the config nodes they produce. defined flattens a result into one row per node, and plain builds
 * the payload expected for a value that was not redacted, so the tables compare whole lists, order
 * included. Extraction also writes to stderr: the first two tests capture and drop that output,
 * while the settings tests compare it. The last test covers the key cap and deep nesting.
 */
#include <gtest/gtest.h>

#include "vesk/core/json_dom.h"
#include "vesk/core/vocabulary.h"
#include "vesk/code_extractors/config/config.h"

namespace config_files_test {

namespace cfg = vesk_code_extractors::config;

constexpr vesk_core::RepoId FILES_REPO{4};
const vesk_core::NodeId FILES_MODULE{11};

// "qname=payload" per node, in order ("qname" alone without a payload).
std::vector<std::string> defined(const cfg::ConfigNodes& out) {
  // A key without a value still makes a node but carries no cell, so its row is the bare qualified
  // name.
  std::vector<std::string> rows;
  for (const auto& n : out.nodes) {
    std::string row = out.nav.qnames.at(n.id);
    if (!n.cells.empty()) row += "=" + n.cells[0].payload.data;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The value is pasted in without escaping, so a caller has to pass it already escaped for JSON, as
// the row with quotes around a b does.
std::string plain(const char* value, const char* source) {
  return std::string(R"({"value":")") + value + R"(","source":")" + source + R"(","redacted":false})";
}

TEST(ConfigFiles, DotenvLines) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // "export" is dropped only as a separate word, so exportFOO stays one name. Quotes are removed
  // only when they enclose the whole value, which is why the row with a trailing note keeps them.
  // In the multi-line row KEY itself is not defined either, and MIIB=abc is skipped although it
  // looks like an assignment.
  const Case cases[] = {
      {"export FOO=1\n", {"config:env:FOO=" + plain("1", "dotenv")}},
      {"FOO = 'bar'\r\n", {"config:env:FOO=" + plain("bar", "dotenv")}},
      {"# FOO=1\nNOEQUALS\n=1\n", {}},
      {"FOO=\n", {"config:env:FOO"}},
      {"exportFOO=1", {"config:env:exportFOO=" + plain("1", "dotenv")}},
      {"FOO=\"a b\" # note", {"config:env:FOO=" + plain("\\\"a b\\\"", "dotenv")}},
      // An open quote runs to the line that closes it; those lines define nothing.
      {"KEY=\"-----BEGIN KEY-----\nMIIB=abc\nxyz-----END KEY-----\"\nAFTER=1\n",
       {"config:env:AFTER=" + plain("1", "dotenv")}},
  };
  for (const auto& c : cases) {
    // googletest allows one stderr capture at a time, so each round has to collect its output
    // before the next begins.
    testing::internal::CaptureStderr();
    auto out = cfg::extract_dotenv_defs(c.text, FILES_MODULE, FILES_REPO);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(defined(out), c.want) << c.text;
  }
}

TEST(ConfigFiles, DockerfileEnv) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Both forms of ENV are read: several name=value pairs, or one name followed by its value after
  // a space. "ENV A B=1" defines A without a payload, and B is not taken as a key. A "#" cuts the
  // value here even with no space before it, so a#b gives "a". An unmatched quote stays in the
  // value, and ARG lines define nothing.
  const Case cases[] = {
      {"FROM node:18\nENV A=1 B=\"two words\"\n",
       {"config:env:A=" + plain("1", "dockerfile"), "config:env:B=" + plain("two words", "dockerfile")}},
      {"ENV PATH /usr/local/bin\n", {"config:env:PATH=" + plain("/usr/local/bin", "dockerfile")}},
      {"  env X=1\n", {"config:env:X=" + plain("1", "dockerfile")}},
      {"ENV A B=1\n", {"config:env:A"}},
      {"ARG X=1\nENV\tY=1\n", {}},
      {"ENV C=a#b\n", {"config:env:C=" + plain("a", "dockerfile")}},
      {"ENV D='open\n", {"config:env:D=" + plain("'open", "dockerfile")}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto out = cfg::extract_dockerfile_defs(c.text, FILES_MODULE, FILES_REPO);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(defined(out), c.want) << c.text;
  }
}

TEST(ConfigFiles, SettingsJson) {
  // The text opens with a byte order mark and has comments and trailing commas, none of which
  // strict JSON allows. The double slashes in Url must survive because they are inside a string.
  const char* text =
      "\xEF\xBB\xBF{\n  // comment with \"quotes\"\n  \"Logging\": {\"LogLevel\": {\"Default\": \"Information\",},},\n"
      "  /* block */ \"AllowedHosts\": [\"a\", \"b\"],\n  \"ConnectionStrings\": {\"Main\": \"Server=db\"},\n"
      "  \"$schema\": \"x\", \"Empty\": {}, \"None\": null, \"Blank\": \"\", \"Url\": \"http://x//y\", \"N\": 1.50,\n}\n";
  testing::internal::CaptureStderr();
  auto out = cfg::extract_settings_json_defs(text, "appsettings.json", FILES_MODULE, FILES_REPO);
  const std::string err = testing::internal::GetCapturedStderr();
  // Rows come out sorted by path, not in file order, and array items use their index as a path
  // part. "$schema" and the empty object give no row, null and the empty string give a key without
  // a payload, and 1.50 is written back as 1.5.
  EXPECT_EQ(defined(out), (std::vector<std::string>{
                              "config:setting:AllowedHosts:0=" + plain("a", "appsettings"),
                              "config:setting:AllowedHosts:1=" + plain("b", "appsettings"),
                              "config:setting:Blank",
                              R"(config:setting:ConnectionStrings:Main={"source":"appsettings","redacted":true})",
                              "config:setting:Logging:LogLevel:Default=" + plain("Information", "appsettings"),
                              "config:setting:N=" + plain("1.5", "appsettings"),
                              "config:setting:None",
                              "config:setting:Url=" + plain("http://x//y", "appsettings"),
                          }));
  // Blank and None are the two keys without a value, hence 6 of 8; the redacted connection string
  // still counts as valued.
  EXPECT_EQ(err, "[config] settings file=appsettings.json keys=8 valued=6 redacted=1 capped=0 parse_error=0\n");

  testing::internal::CaptureStderr();
  // The array is valid JSON, but settings need an object at the top, so it is reported as a parse
  // error with no keys.
  auto bad = cfg::extract_settings_json_defs("[1, 2]", "appsettings.json", FILES_MODULE, FILES_REPO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[config] settings file=appsettings.json keys=0 valued=0 redacted=0 capped=0 parse_error=1\n");
  EXPECT_TRUE(bad.nodes.empty());
}

TEST(ConfigFiles, SettingsCapAndHostileNesting) {
  std::string many = "{";
  // Makes 2001 keys, k10000 to k12000. Equal digit counts make sorted order the same as numeric
  // order, so the one key over the cap is k12000 and the last kept is k11999.
  for (int i = 0; i < 2001; ++i) many += (i ? "," : "") + ("\"k" + std::to_string(10000 + i) + "\":1");
  many += "}";
  testing::internal::CaptureStderr();
  auto out = cfg::extract_settings_json_defs(many, "appsettings.json", FILES_MODULE, FILES_REPO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[config] settings file=appsettings.json keys=2000 valued=2000 redacted=0 capped=1 parse_error=0\n");
  EXPECT_EQ(out.nav.qnames.at(out.nodes.back().id), "config:setting:k11999");

  // 100,000 nested arrays: refused by the reader's depth bound, in linear time.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  testing::internal::CaptureStderr();
  auto nested = cfg::extract_settings_json_defs(deep, "appsettings.json", FILES_MODULE, FILES_REPO);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("parse_error=1"), std::string::npos);
  EXPECT_TRUE(nested.nodes.empty());

  // Within the depth bound, flattening walks without recursion.
  std::string forty = std::string(40, '[') + "\"x\"" + std::string(40, ']');
  auto v = vesk_core::json_dom::parse(forty);
  // The value is dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(v);
  std::vector<std::pair<std::string, std::optional<std::string>>> flat;
  cfg::flatten_settings(*v, "Root", flat);
  ASSERT_EQ(flat.size(), 1u);
  // "Root" has 4 characters and each of the 40 arrays adds ":0", giving 84.
  EXPECT_EQ(flat[0].first.size(), 4 + 40 * 2);
}

}  // namespace config_files_test
