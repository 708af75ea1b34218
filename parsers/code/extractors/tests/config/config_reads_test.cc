/*
 * Runs the config-read extractor over short source snippets and compares the keys, site counts,
 * edge counts and stderr text it gives back. The reads helper does the work for the environment
 * and .NET tables: it flattens one extraction into a ReadsRun, and each table row states what that
 * run should hold. Keys are compared as an ordered list, so a change in the extractor's scan order
 * fails a row even when the same keys are found. The last test skips the extractor and calls the
 * receiver and string-argument helpers directly.
 */
#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"
#include "vesk/code_extractors/config/config.h"

namespace config_reads_test {

namespace cfg = vesk_code_extractors::config;

constexpr vesk_core::RepoId READS_REPO{3};
const vesk_core::NodeId READS_MODULE{9};

struct ReadsRun {
  std::vector<std::string> keys;  // qualified names of the nodes, in order
  // Counts matches, not keys: os.getenv("HOME") gives one key but three sites.
  std::size_t sites = 0;
  std::size_t edges = 0;
  std::string err;
};

ReadsRun reads(std::string_view text, std::string_view path) {
  // gtest allows one stderr capture at a time, so each run must start its capture before the
  // extractor and close it with GetCapturedStderr before the next run begins.
  testing::internal::CaptureStderr();
  auto out = cfg::extract_config_reads(text, path, READS_MODULE, READS_REPO);
  ReadsRun r{{}, out.read_sites.size(), out.edges.size(), testing::internal::GetCapturedStderr()};
  for (const auto& n : out.nodes) r.keys.push_back(out.nav.qnames.at(n.id));
  return r;
}

TEST(ConfigReads, EnvironmentReads) {
  struct Case {
    const char* text;
    const char* path;
    std::vector<std::string> keys;
    std::size_t sites;
  };
  // A key has to be a literal: a variable index, a template with a placeholder, an empty string or
  // a name padded with blanks gives no key and no site.
  const Case cases[] = {
      {"const a = process.env.API_URL;\nconst b = process.env[\"API_URL\"];\n", "src/a.ts", {"config:env:API_URL"}, 2},
      {"process.env[name]; process.env.", "src/a.ts", {}, 0},
      {"getenv (\"X\"); getenv( \"Y\")", "a.c", {"config:env:Y"}, 2},  // scans 6 and 19
      {"process.env[`${P}_URL`]", "a.js", {}, 0},
      {"os.environ['HOME']", "a.py", {"config:env:HOME"}, 2},
      {"os.getenv(\"HOME\")", "a.py", {"config:env:HOME"}, 3},
      {"std::env::var(\"HOME\")", "a.rs", {"config:env:HOME"}, 2},
      {"import.meta.env.VITE_API; ENV.fetch('RAILS_ENV'); $_ENV['APP_KEY']; os.Getenv(\"PORT\")", "a.any",
       // Scan order, not text order; "$_ENV[" also meets the Ruby "ENV[" needle.
       {"config:env:VITE_API", "config:env:PORT", "config:env:APP_KEY", "config:env:RAILS_ENV"}, 5},
      {"# os.getenv(\"HIDDEN\")\n\"\"\"os.environ['DOC']\"\"\"\nos.getenv('SEEN')\n", "a.py", {"config:env:SEEN"}, 3},
      {"// process.env.JS_COMMENT\n", "a.js", {"config:env:JS_COMMENT"}, 1},
      {"getenv(\" X \"); getenv(\"\")", "a.c", {}, 0},
  };
  for (const auto& c : cases) {
    auto r = reads(c.text, c.path);
    EXPECT_EQ(r.keys, c.keys) << c.text;
    EXPECT_EQ(r.sites, c.sites) << c.text;
    // There is one edge per distinct key however often it is read; the first row has two sites for
    // API_URL but a single edge.
    EXPECT_EQ(r.edges, c.keys.size()) << c.text;
  }
  // The dropped count is in sites, not in reads: os.getenv counts three and os.environ two, as the
  // rows above show, which makes five.
  EXPECT_EQ(reads("# os.getenv(\"HIDDEN\")\n\"\"\"os.environ['DOC']\"\"\"\n", "a.py").err,
            "[code-guard] config lang=python dropped=5 path=a.py\n");
}

TEST(ConfigReads, DotnetSettingReads) {
  const std::string gate = "using Microsoft.Extensions.Configuration;\n";
  struct Case {
    std::string text;
    const char* path;
    std::vector<std::string> keys;
  };
  // The first and last rows differ only in the using line, so without that import nothing is read.
  // The extension check ignores case, and a receiver named like a section is refused because its
  // parent path is unknown.
  const Case cases[] = {
      {gate + "var i = _configuration[\"Jwt:Issuer\"];", "Api.cs", {"config:setting:Jwt:Issuer"}},
      {gate + "var i = settings[\"Jwt:Issuer\"];", "Api.cs", {}},
      {gate + "var i = config.GetSection(\"Jwt\")[\"Issuer\"];", "Api.cs",
       {"config:setting:Jwt:Issuer", "config:setting:Jwt"}},
      {gate + "var c = builder.Configuration.GetConnectionString(\"Main\");", "Api.CS",
       {"config:setting:ConnectionStrings:Main"}},
      {gate + "var p = jwtSection.GetValue<string>(\"Issuer\");", "Api.cs", {}},
      {gate + "var p = options.GetValue<int>(\"Port\");", "Api.cs", {"config:setting:Port"}},
      {gate + "var p = Configuration.GetSection(\"A\").GetValue<List<int>>(\"B\", 1);", "Api.cs",
       {"config:setting:A:B", "config:setting:A"}},
      {gate + "var p = _config?[\"X\"];", "Api.cs", {"config:setting:X"}},
      {gate + "var i = _configuration[\"Jwt:Issuer\"];", "Api.txt", {}},
      {"var i = _configuration[\"Jwt:Issuer\"];", "Api.cs", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(reads(c.text, c.path).keys, c.keys) << c.text;

  // Nine nested sections: the read at the end of the chain is lost, the inner ones stay.
  std::string chain = gate + "var v = config";
  for (int i = 0; i < 9; ++i) chain += ".GetSection(\"S" + std::to_string(i) + "\")";
  chain += "[\"Leaf\"];";
  const auto r = reads(chain, "Api.cs");
  // Checking the suffix also rules out a shortened key that would hang Leaf under the wrong
  // parent.
  for (const auto& k : r.keys) EXPECT_FALSE(k.ends_with(":Leaf")) << k;
  EXPECT_NE(std::find(r.keys.begin(), r.keys.end(), "config:setting:S0:S1:S2:S3:S4:S5:S6:S7"), r.keys.end());
}

TEST(ConfigReads, ReceiverRules) {
  const std::string t = "x = appConfig";
  // The 4 is the offset where the receiver starts, just after "x = ".
  EXPECT_EQ(cfg::dotnet_receiver(t, t.size(), true, 0), (cfg::DotnetReceiver{std::nullopt, 4}));
  const std::string spaced = "x = myConfiguration  ";
  EXPECT_FALSE(cfg::dotnet_receiver(spaced, spaced.size(), true, 0));
  EXPECT_TRUE(cfg::dotnet_receiver(spaced, spaced.size(), false, 0));
  const std::string section = "mySection";
  EXPECT_FALSE(cfg::dotnet_receiver(section, section.size(), false, 0));
  // The third argument selects the stricter rule: opts passes with false and fails with true. The
  // .NET table shows the same split, where options.GetValue gives a key and settings[...] does
  // not.
  const std::string any = "opts";
  EXPECT_TRUE(cfg::dotnet_receiver(any, any.size(), false, 0));
  EXPECT_FALSE(cfg::dotnet_receiver(any, any.size(), true, 0));
  // The escaped quote does not end the first literal and keeps its backslash. The number is the
  // offset of the needle, so the second call is at 10; a non-literal argument and an unclosed
  // literal are skipped.
  EXPECT_EQ(cfg::capture_first_string_arg("f('a\\'b') f(  \"c\") f(x) f('open", "f("),
            (std::vector<std::pair<std::string, std::size_t>>{{"a\\'b", 0}, {"c", 10}}));
}

}  // namespace config_reads_test
