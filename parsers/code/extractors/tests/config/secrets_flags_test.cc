/*
 * Checks that calls to secret stores and feature-flag services are recognised in source text and
 * reduced to a provider label and a key. The secret_keys and flag_keys helpers run the same scan
 * with different pattern tables and return raw hits, so repeats stay. The extract functions build
 * on such hits by merging repeated keys into nodes while keeping each place of use. The last test
 * covers the argument splitter and keyword lookup on their own.
 */
#include <gtest/gtest.h>

#include "vesk/code_extractors/config/secrets_flags.h"

namespace secrets_flags_test {

namespace sf = vesk_code_extractors::secrets_flags;

// The table rows use the default path a.ts even when their text is Go or Python, so Python comment
// handling plays no part in them.
std::vector<std::string> secret_keys(const std::string& text, const char* path = "a.ts") {
  vesk_code_extractors::code_guard::LazyGuard guard(path, text);
  std::vector<std::string> out;
  for (const auto& h : sf::scan(text, sf::SECRET_STORE_PATTERNS, guard)) out.push_back(std::string(h.label) + ":" + h.key);
  return out;
}
std::vector<std::string> flag_keys(const std::string& text, const char* path = "a.ts") {
  vesk_code_extractors::code_guard::LazyGuard guard(path, text);
  std::vector<std::string> out;
  for (const auto& h : sf::scan(text, sf::FLAG_PATTERNS, guard)) out.push_back(std::string(h.label) + ":" + h.key);
  return out;
}

TEST(SecretsFlags, SecretStoreReads) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  };
  // A provider word must occur somewhere in the text before its calls count, and a comment is
  // enough. Vault paths need a slash inside and lose a leading one; a mount is joined in front, so
  // kv/ and db/main give kv/db/main. The AWS name is cut from the end of the ARN, and the GCP key
  // drops its version. Counting from the opening bracket as 0, the literal with 2,030 x's closes
  // at 2035, within the limit, and the one with 2,100 closes at 2105, outside it.
  const Case cases[] = {
      {"x.read('secret/data/app'); y.read(\"/secret/data/app\"); z.read('app')", {}},  // no gate
      {"import vault from 'node-vault';\nvault.read('secret/data/app'); v.read(\"/secret/data/app\"); v.read('app')",
       {"vault:secret/data/app", "vault:secret/data/app"}},
      {"// Vault\nc.Logical().ReadWithContext(ctx, \"kv/data/a\")", {"vault:kv/data/a"}},
      {"import hvac\nc.secrets.kv.v2.read_secret_version(path=\"db/main\", mount_point=\"kv/\")", {"vault:kv/db/main"}},
      {"import hvac\nc.secrets.kv.v2.read_secret_version(\"db/main\")", {"vault:db/main"}},
      {"// vault\nc.KVv2(\"secret/\")\n  .Get(ctx, \"/app/db\")", {"vault:secret/app/db"}},
      {"// vault\nc.KVv2(\"secret/\")", {}},
      {"import boto3  # secretsmanager\nsm.get_secret_value(SecretId='arn:aws:secretsmanager:us-east-1:1:secret:prod/db-Ab12Cd')",
       {"aws_sm:prod/db-Ab12Cd"}},
      {"// secretsmanager\nin := &secretsmanager.GetSecretValueInput{SecretId: v, X: 1, SecretId: aws.String(\"prod/api\")}",
       {"aws_sm:prod/api"}},
      {"# secretmanager\nc.access_secret_version(name=\"projects/p/secrets/s/versions/latest\")", {"gcp_sm:projects/p/secrets/s"}},
      {"// keyvault\nclient.getSecret(\"db-pass\")", {"azure_kv:db-pass"}},
      // A closing bracket at 2048 bytes or beyond ends no list, inside a literal or not.
      {"// vault\nv.read(\"a/" + std::string(2100, 'x') + "\")", {}},
      {"// vault\nv.read(\"a/" + std::string(2030, 'x') + "\")", {"vault:a/" + std::string(2030, 'x')}},
      {"// vault\nv.read(x, " + std::string(2100, ' ') + "'a/b')", {}},  // closing bracket outside the window
  };
  // Some rows run past 2,000 characters, so a failure prints only the first 80.
  for (const auto& c : cases) EXPECT_EQ(secret_keys(c.text), c.keys) << c.text.substr(0, 80);
  // In a Python comment or docstring the read is dropped and counted.
  testing::internal::CaptureStderr();
  // The word hvac on the import line opens the gate, so the commented read is matched first and
  // then dropped, which is why it is counted.
  auto py = sf::extract_secret_refs("import hvac\n# c.read('kv/a')\n", "a.py", vesk_core::NodeId{1}, vesk_core::RepoId{1});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[code-guard] secrets lang=python dropped=1 path=a.py\n");
  EXPECT_TRUE(py.nodes.empty());
}

TEST(SecretsFlags, FlagEvaluations) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  };
  // The flag is not always the first argument: OpenFeature takes the context first, and
  // getTreatment takes the flag second when a user is given but first when it stands alone.
  const Case cases[] = {
      {"import * as ld from 'launchdarkly-node-server-sdk';\nclient.variation('new-checkout', ctx, false);\n"
       "c.boolVariation(\"beta\", u, false)",
       {"launchdarkly:new-checkout", "launchdarkly:beta"}},
      {"// openfeature\nclient.BooleanValue(ctx, \"dark-mode\", false)", {"openfeature:dark-mode"}},
      {"// splitio\nc.getTreatment('user', 'split-a'); c.getTreatment('split-b')", {"split:split-a", "split:split-b"}},
      {"// unleash\nunleash.isEnabled(`flag-${x}`)", {"unleash:flag-${x}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_keys(c.text), c.keys) << c.text;

  const std::string text = "// ldclient\nc.variation('new-checkout');\nc.variation('new-checkout');\nc.variation('ab');";
  auto out = sf::extract_feature_flags(text, "a.ts", vesk_core::NodeId{1}, vesk_core::RepoId{1});
  EXPECT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.edges.size(), 1u);
  // Two calls share one key, giving one node and one edge but two sites; the call with 'ab' adds
  // nothing.
  EXPECT_EQ(out.read_sites.size(), 2u);
}

TEST(SecretsFlags, ArgumentsAndKeywords) {
  using Args = std::vector<std::string_view>;
  EXPECT_EQ(sf::split_args("()")->first, Args{});
  EXPECT_EQ(sf::split_args("( )")->first, Args{});
  // A trailing comma leaves an empty last argument, while blank brackets give no arguments at all.
  EXPECT_EQ(sf::split_args("(a,)")->first, (Args{"a", ""}));
  // Commas inside nested brackets do not split, and arguments keep their leading blanks. The 14 is
  // the offset just after the closing bracket, which is at 13.
  EXPECT_EQ(*sf::split_args("(f(x, y), 'z') tail"), (std::pair<Args, std::size_t>{{"f(x, y)", " 'z'"}, 14}));
  // The text must begin with the opening bracket and contain its matching close, or there is no
  // result.
  EXPECT_FALSE(sf::split_args(")"));
  EXPECT_FALSE(sf::split_args("(a"));
  EXPECT_FALSE(sf::split_args("x(a)"));
  const std::string_view kws[] = {"SecretId"};
  // The keyword must be a whole word, quoted or not, and == or => after it does not count as
  // giving a value. The literal has to be the entire value, so 'g' + x is refused, though a
  // leading & is allowed. When the first match holds a variable, the search goes on to the next,
  // which gives h in the last row.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"SecretId: \"a\"", "a"},       {"'SecretId': 'b'", "b"},       {"MySecretId: 'c'", std::nullopt},
      {"SecretIdX: 'c'", std::nullopt}, {"SecretId == 'd'", std::nullopt}, {"SecretId => 'e'", std::nullopt},
      {"SecretId: &\"f\",", "f"},     {"SecretId: 'g' + x", std::nullopt}, {"SecretId: v, SecretId: 'h'", "h"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sf::named_literal(text, kws), want) << text;
}

}  // namespace secrets_flags_test
