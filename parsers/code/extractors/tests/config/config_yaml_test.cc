/*
 * Checks what YAML text yields as configuration: environment variables, .NET-style settings,
 * secrets and feature flags from Kubernetes, Compose and flag files. The yaml helper runs the
 * extractor and turns each edge into a row of text, joined with the payload of the node it points
 * to, so one list comparison covers direction, key, value and order. Secret rows must show a
 * withheld payload and never a value. The last test builds nodes by hand and checks the summary
 * line that the extractor tests look for in stderr.
 */
#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/config/secrets_flags.h"

namespace config_yaml_test {

namespace cfg = vesk_code_extractors::config;

constexpr vesk_core::RepoId YAML_REPO{6};
const vesk_core::NodeId YAML_MODULE{13};

struct YamlRun {
  // A row without "=" means the node has no payload cell, which differs from a payload marked as
  // redacted.
  std::vector<std::string> rows;  // "R qname" / "D qname=payload"
  std::string err;
};

YamlRun yaml(const std::string& text) {
  testing::internal::CaptureStderr();
  auto out = cfg::extract_yaml_env_defs(text, YAML_MODULE, YAML_REPO);
  YamlRun r{{}, testing::internal::GetCapturedStderr()};
  // Rows follow edge order, so a key that is both defined and read would give two rows.
  for (const auto& e : out.edges) {
    // Any edge category other than READS_CONFIG prints as D.
    std::string row = e.category == vesk_core::edge_category::READS_CONFIG ? "R " : "D ";
    row += out.nav.qnames.at(e.to);
    // Edges carry just the target id, so the payload is looked up among the nodes; only the first
    // cell is shown.
    for (const auto& n : out.nodes)
      if (n.id == e.to && !n.cells.empty()) row += "=" + n.cells[0].payload.data;
    r.rows.push_back(std::move(row));
  }
  return r;
}

// The value goes into the JSON text unescaped, so pass only strings that need no escaping.
// k8s("8080") gives {"value":"8080","source":"k8s","redacted":false}.
std::string k8s(const char* v) { return std::string(R"({"value":")") + v + R"(","source":"k8s","redacted":false})"; }
constexpr const char* K8S_WITHHELD = R"({"source":"k8s","redacted":true})";

TEST(ConfigYaml, ContainerEnvironmentAndSecretReferences) {
  // SKEWED has its value line indented deeper than its name line, so the value is not taken as its
  // own. FROM_MAP refers to a config map, so it defines a variable but adds no secret row.
  const std::string deployment =
      "kind: Deployment\nspec:\n  template:\n    spec:\n      containers:\n        - name: api\n"
      "          image: registry:5000/team/api:1.2\n          env:\n            - name: PORT\n"
      "              value: '8080'\n            - name: DB_PASS\n              valueFrom:\n"
      "                secretKeyRef:\n                  name: db\n                  key: pass\n"
      "            - name: INLINE\n              valueFrom:\n                secretKeyRef: {key: p, name: \"inl\"}\n"
      "            - name: FROM_MAP\n              valueFrom:\n                configMapKeyRef:\n"
      "                  name: cfg\n            - name: SKEWED\n                value: x\n"
      "            - name: Logging__LogLevel__Default\n              value: Warning\n"
      "          envFrom:\n            - secretRef:\n                name: shared\n";
  const auto r = yaml(deployment);
  // Variables come first, then the settings derived from them, then the secret reads. A double
  // underscore becomes a colon, so Logging__LogLevel__Default also defines
  // Logging:LogLevel:Default with the same payload.
  EXPECT_EQ(r.rows, (std::vector<std::string>{
                        "D config:env:PORT=" + k8s("8080"),
                        "D config:env:DB_PASS",  // no value, so no payload at all
                        "D config:env:INLINE",
                        "D config:env:FROM_MAP",
                        "D config:env:SKEWED",
                        "D config:env:Logging__LogLevel__Default=" + k8s("Warning"),
                        "D config:setting:Logging:LogLevel:Default=" + k8s("Warning"),
                        "R config:secret:k8s/db=" + std::string(K8S_WITHHELD),
                        "R config:secret:k8s/inl=" + std::string(K8S_WITHHELD),
                        "R config:secret:k8s/shared=" + std::string(K8S_WITHHELD),
                    }));
  // The three refs are db, inl and shared, all from the one provider k8s. The text is searched for
  // rather than compared whole because stderr holds more than one line.
  EXPECT_NE(r.err.find("[secrets] refs=3 providers=1 flags=0 flag_defs=0 src=yaml\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[config] env overrides -> settings=1 source=yaml\n"), std::string::npos) << r.err;
}

TEST(ConfigYaml, ComposeSecretsAndFlags) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  auto compose = [](const char* v) { return std::string(R"({"value":")") + v + R"(","source":"compose","redacted":false})"; };
  // In the list form, B has no value and so no payload, and the mapping line C after the list
  // items is not taken. A Secret document is named by metadata.name, not by its labels, and a
  // ConfigMap gives no row. Flag keys count only under flags, whether key comes before or after
  // name.
  const Case cases[] = {
      {"services:\n  web:\n    environment:\n      - A=1\n      - B\n      C: 3\n    image: nginx\n",
       {"D config:env:A=" + compose("1"), "D config:env:B"}},
      {"services:\n  web:\n    environment:\n      A: 1\n      B: two\n", {"D config:env:A=" + compose("1"), "D config:env:B=" + compose("two")}},
      {"services:\n  web:\n    environment: []\n", {}},
      {"kind: Secret\nmetadata:\n  labels:\n    app: x\n  name: db-creds\n---\nkind: ConfigMap\nmetadata:\n  name: cfg\n",
       {"D config:secret:k8s/db-creds=" + std::string(K8S_WITHHELD)}},
      {"kind: \"SealedSecret\"\nmetadata:\n  name: sealed\n", {"D config:secret:k8s/sealed=" + std::string(K8S_WITHHELD)}},
      {"flags:\n  - key: new-checkout\n    name: New\n  - name: Beta\n    key: beta_search\nother:\n  - key: nope\n",
       {"D config:flag:new-checkout={\"source\":\"flipt\",\"redacted\":true}",
        "D config:flag:beta_search={\"source\":\"flipt\",\"redacted\":true}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml(c.text).rows, c.rows) << c.text;
  // Index 5 is the flags row, so keep it in place when adding cases. Its two definitions count as
  // flag_defs, while flags stays 0 because nothing reads them.
  EXPECT_NE(yaml(cases[5].text).err.find("[secrets] refs=0 providers=0 flags=0 flag_defs=2 src=yaml"), std::string::npos);
}

TEST(ConfigYaml, SecretsMarkerCountsDistinctKeys) {
  // Four reads hold three distinct keys, as kv/app/db appears twice, and two providers, vault and
  // aws.
  cfg::ConfigNodes secrets = cfg::build_sided(
      {{{"kv/app/db", {}, "vault", cfg::Flavor::Secret}, cfg::Side::Read},
       {{"kv/app/db", {}, "vault", cfg::Flavor::Secret}, cfg::Side::Read},
       {{"kv/app/cache", {}, "vault", cfg::Flavor::Secret}, cfg::Side::Read},
       {{"prod/db", {}, "aws", cfg::Flavor::Secret}, cfg::Side::Read}},
      YAML_MODULE, YAML_REPO);
  // The same flag on both sides counts once in flags and once in flag_defs. The PORT variable adds
  // to no count, and the flag's provider does not raise providers above 2.
  cfg::ConfigNodes flags = cfg::build_sided({{{"beta", {}, "launchdarkly", cfg::Flavor::Flag}, cfg::Side::Read},
                                             {{"beta", {}, "launchdarkly", cfg::Flavor::Flag}, cfg::Side::Define},
                                             {{"PORT", {}, {}, cfg::Flavor::Env}, cfg::Side::Read}},
                                            YAML_MODULE, YAML_REPO);
  // The wrappers refer to secrets and flags without copying them, so both must outlive the marker
  // call.
  const std::reference_wrapper<const cfg::ConfigNodes> both[] = {std::cref(secrets), std::cref(flags)};
  EXPECT_EQ(vesk_code_extractors::secrets_flags::marker(both, "python"),
            "[secrets] refs=3 providers=2 flags=1 flag_defs=1 src=python");
  cfg::ConfigNodes env_only = cfg::build_sided({{{"PORT", {}, {}, cfg::Flavor::Env}, cfg::Side::Read}}, YAML_MODULE, YAML_REPO);
  const std::reference_wrapper<const cfg::ConfigNodes> none[] = {std::cref(env_only)};
  // With neither secrets nor flags there is no line at all, rather than one full of zeros.
  EXPECT_EQ(vesk_code_extractors::secrets_flags::marker(none, "python"), std::nullopt);
}

}  // namespace config_yaml_test
