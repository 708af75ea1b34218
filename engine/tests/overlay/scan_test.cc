// Reading overlay candidates: stanza handles and order, gap links, and every
// refusal message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/engine/overlay/writer.h"

namespace overlay_scan_test {
namespace {

namespace ol = vesk_engine::overlay;

constexpr std::string_view kA = "gap:00000000000000aa";
constexpr std::string_view kB = "gap:00000000000000bb";

const char kWrapper[] = "call = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n";
const char kEdge[] = "from = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\"\n";

// "handle[gap,gap]" per stanza.
std::string shown(const std::vector<ol::StanzaRef>& stanzas) {
  std::string out;
  for (const auto& s : stanzas) {
    if (!out.empty()) out += " ";
    out += s.handle();
    if (!s.gaps.empty()) {
      out += "[";
      for (std::size_t i = 0; i < s.gaps.size(); ++i) out += (i ? "," : "") + s.gaps[i].substr(18);
      out += "]";
    }
  }
  return out;
}

std::string errors(const ol::Scanned& s) {
  std::string out;
  for (const auto& e : s.errors) out += e + "\n";
  return out;
}

TEST(OverlayScan, StanzasInHeaderOrderWithTheirLinks) {
  const struct {
    std::string text, stanzas;
  } cases[] = {
      {"", ""},
      {"version = 1\n", ""},
      // Tables follow their headers; the keys of one table keep their order.
      {std::string("[[edge]]\n") + kEdge + "[constants]\nA = \"1\"\nB = \"2\"\n[[edge]]\n" + kEdge,
       "edge#1 constants.A constants.B edge#2"},
      {std::string("# gap: ") + std::string(kA) + "\n[[wrapper]]\n" + kWrapper + "\n#gap:" + std::string(kB) + ", " +
           std::string(kB) + " " + std::string(kA) + "\n[[wrapper]]\n" + kWrapper,
       "wrapper#1[aa] wrapper#2[bb,aa]"},
      // A comment above [constants] links nothing; one above a key links that key.
      {std::string("# gap: ") + std::string(kA) + "\n[constants]\nA = \"1\"\n  # gap: " + std::string(kB) +
           "\nB = \"2\"\n",
       "constants.A constants.B[bb]"},
      // The header's links count for every pattern, the element's are added.
      {std::string("# gap: ") + std::string(kA) + "\n[entrypoints]\nqnames = [\n  \"x::a\",\n  # gap: " +
           std::string(kB) + "\n  \"x::b\",\n  # gap: " + std::string(kA) + "\n  \"x::c\",\n]\n",
       "entrypoints#1[aa] entrypoints#2[aa,bb] entrypoints#3[aa]"},
      // Comments that are not gap links.
      {std::string("# Gap: x\n# gaps: y\n# see gap: z\n[[route_prefix]]\nscope = \"s\"\nprefix = \"/p\"\n"),
       "route_prefix#1"},
      {std::string("\xEF\xBB\xBF[constants]\n# gap: ") + std::string(kA) + "\nK = \"v\"\n", "constants.K[aa]"},
  };
  for (const auto& c : cases) {
    const ol::Scanned s = ol::scan(c.text);
    EXPECT_EQ(errors(s), "") << c.text;
    EXPECT_EQ(shown(s.stanzas), c.stanzas) << c.text;
  }
  // An element that is not a string is a stanza without a name (which the
  // configuration reader then refuses).
  const ol::Scanned points = ol::scan("[entrypoints]\nqnames = [\"x::a\", 3]\n");
  ASSERT_EQ(points.stanzas.size(), 2u);
  EXPECT_EQ(points.stanzas[0].name, "x::a");
  EXPECT_EQ(points.stanzas[1].name, std::nullopt);
}

// The walk's messages, in order; the configuration reader's follow them.
TEST(OverlayScan, RefusalMessages) {
  const std::string kAllowed = "(route_prefix, wrapper, edge, constants, entrypoints)";
  const struct {
    std::string text, errors;
  } cases[] = {
      {"a = [1,", "candidate: not valid TOML: line 1, column 8: unterminated array\n"},
      {std::string("[wrapper]\n") + kWrapper,
       "candidate: `wrapper` is written as table; write it as [[wrapper]] tables\n"},
      {"[[constants]]\nA = \"x\"\n",
       "candidate: `constants` is written as array of tables; write it as a [constants] table\n"},
      {"entrypoints = \"x\"\n", "candidate: `entrypoints` is written as string; write it as a [entrypoints] table\n"},
      {"edge = [{from = \"a\", to = \"b\", category = \"CALLS\"}]\n",
       "candidate: `edge` is written as array; write it as [[edge]] tables\n"},
      {"[[note]]\nanchor = \"a\"\ntext = \"t\"\n[project]\n",
       "candidate: [[note]]: a candidate carries only overlay sections and entrypoints " + kAllowed +
           "\ncandidate: [project]: a candidate carries only overlay sections and entrypoints " + kAllowed + "\n"},
      {std::string("# gap:\n[[wrapper]]\n") + kWrapper, "candidate: wrapper#1: a `# gap:` comment links no gap id\n"},
      {std::string("# gap: gap:00000000000000AA, gap:1\n[[wrapper]]\n") + kWrapper,
       "candidate: wrapper#1: `# gap:` link \"gap:00000000000000AA\" is not gap:<16 lower hex>\n"
       "candidate: wrapper#1: `# gap:` link \"gap:1\" is not gap:<16 lower hex>\n"},
      // A bad link above [entrypoints] is reported for each pattern.
      {"# gap: x\n[entrypoints]\nqnames = [\"a\", \"b\"]\n",
       "candidate: entrypoints#1: `# gap:` link \"x\" is not gap:<16 lower hex>\n"
       "candidate: entrypoints#2: `# gap:` link \"x\" is not gap:<16 lower hex>\n"},
      {"version = 2\n",
       "candidate:1: version = 2 is not supported (this vesk reads version 1); the whole file is ignored\n"},
  };
  for (const auto& c : cases) {
    const ol::Scanned s = ol::scan(c.text);
    EXPECT_EQ(errors(s).substr(0, c.errors.size()), c.errors) << c.text;
    auto result = ol::scan(c.text).into_result();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error() + "\n", [&] {
      std::string joined;
      for (std::size_t i = 0; i < s.errors.size(); ++i) joined += (i ? "; " : "") + s.errors[i];
      return joined + "\n";
    }());
  }
}

// The configuration reader's lines are the candidate's, whether or not it
// has its own version line.
TEST(OverlayScan, ReaderWarningsAtCandidateLines) {
  const std::string bad = "# gap: " + std::string(kA) + "\n\n[[wrapper]]\ncall = \"x\"\nkind = \"ftp\"\n";
  const ol::Scanned without_version = ol::scan(bad);
  ASSERT_EQ(without_version.errors.size(), 1u);
  EXPECT_EQ(without_version.errors[0].rfind("candidate:3: ", 0), 0u) << without_version.errors[0];
  const ol::Scanned with_version = ol::scan("version = 1\n" + bad);
  ASSERT_EQ(with_version.errors.size(), 1u);
  EXPECT_EQ(with_version.errors[0].rfind("candidate:4: ", 0), 0u) << with_version.errors[0];
  EXPECT_EQ(without_version.errors[0].substr(13), with_version.errors[0].substr(13));
}

TEST(OverlayScan, SplitLocationAndMarker) {
  const struct {
    std::string warning;
    std::optional<std::uint64_t> line;
    std::string rest;
  } cases[] = {
      {".vesk/overlay.toml:12: wrapper #1 dropped", 12, "wrapper #1 dropped"},
      {".vesk/overlay.toml: `version = 1` is missing", std::nullopt, "`version = 1` is missing"},
      {".vesk/overlay.toml:99999999999999999999: big", std::nullopt, "big"},
      {".vesk/overlay.toml:7", 7, ""},
      {"other.toml:3: x", std::nullopt, "other.toml:3: x"},
  };
  for (const auto& c : cases) {
    const auto [line, rest] = ol::split_location(c.warning);
    EXPECT_EQ(line, c.line) << c.warning;
    EXPECT_EQ(rest, c.rest) << c.warning;
  }
  EXPECT_EQ(ol::marker(std::nullopt, {}, 0),
            "[overlay] candidate file=- stanzas=0 (route_prefix=0 wrapper=0 edge=0 constants=0 entrypoints=0) "
            "gap_links=0 errors=0");
  const ol::Scanned s = ol::scan("# gap: " + std::string(kA) + " " + std::string(kB) + "\n[[wrapper]]\n" + kWrapper +
                                 "[constants]\nA = \"1\"\n");
  EXPECT_EQ(ol::marker("c.toml", s.stanzas, 2),
            "[overlay] candidate file=c.toml stanzas=2 (route_prefix=0 wrapper=1 edge=0 constants=1 entrypoints=0) "
            "gap_links=2 errors=2");
  auto ok = ol::report_candidate(std::nullopt, "[constants]\nA = \"1\"\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->stanzas.size(), 1u);
}

// Hostile candidates: deep nesting is refused as not TOML, a large one is
// read in one pass.
TEST(OverlayScan, HostileCandidates) {
  std::string deep = "[constants]\nA = ";
  for (int i = 0; i < 100000; ++i) deep += "{a = ";
  const ol::Scanned nested = ol::scan(deep);
  ASSERT_EQ(nested.errors.size(), 1u);
  EXPECT_EQ(nested.errors[0].rfind("candidate: not valid TOML: ", 0), 0u);
  EXPECT_FALSE(nested.document.has_value());

  std::string many = "[constants]\n";
  for (int i = 0; i < 5000; ++i) many += "K" + std::to_string(i) + " = \"v\"\n";
  const ol::Scanned wide = ol::scan(many);
  EXPECT_EQ(errors(wide), "");
  EXPECT_EQ(wide.stanzas.size(), 5000u);
}

}  // namespace
}  // namespace overlay_scan_test
