/*
 * Checks how .vesk/overlay.toml is read: text goes through parse_str, or from disk through load,
 * and comes back as a LoadedConfig with the config, warnings, dropped stanzas and line starts.
 * Failures have two levels. A bad version, a syntax error or a wrong shape discards the whole file
 * with one warning and a default config, while a stanza or pattern that breaks a rule is dropped
 * alone and the rest is kept. Many warnings are compared word for word, so rewording a message
 * means changing its table row. The disk tests share a fixture with a temporary repository.
 */
#include "vesk/code_domain/config.h"

#include <gtest/gtest.h>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "fixtures/temp_dir.h"

namespace vc = vesk_code_domain::vesk_config;

namespace {

// The single warning of a parse; fails the test when there is not exactly one.
std::string only_warning(const vc::LoadedConfig& c) {
  // A non-fatal check, so the function still returns and the caller's own comparison runs as well.
  // With no warning the result is an empty string; with several it is all of them, one to a line,
  // so the failure output shows what was reported.
  EXPECT_EQ(c.warnings.size(), 1u);
  std::string all;
  for (const auto& w : c.warnings) all += w + "\n";
  return c.warnings.empty() ? std::string() : (c.warnings.size() == 1 ? c.warnings[0] : all);
}

// Used after a whole-file failure to show that nothing from the text got through. It pins the
// order of section_counts as well as the zeros, and other tests index that array by position.
void expect_all_zero(const vc::LoadedConfig& c) {
  // The loop below is bounded by the counts, not by this list, so a new section needs its name
  // added here at the same position.
  static constexpr std::string_view kNames[] = {"walk",   "project", "entrypoints", "constants",
                                                "route_prefix", "wrapper", "edge", "constraint",
                                                "decision", "note", "component", "layer"};
  const auto counts = c.section_counts();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i].first, kNames[i]);
    EXPECT_EQ(counts[i].second, 0u) << kNames[i];
  }
}

// The version gate runs on text that is otherwise well formed. It must reject the file before any
// section is kept, even when the sections in it are valid.
TEST(OverlayVersion, GateMessagesAndLines) {
  struct Case {
    std::string text, warning;
  };
  // The line in the warning is that of the version key: after two comment lines it is 3. A file
  // with no such key has no line to name, so the number is left out. Version 0 is reported as
  // missing but keeps its line. 4294967295 is the largest u32, so it passes the type check and
  // reaches the gate; one more is a type error, tested below.
  const Case cases[] = {
      {"# one\n# two\nversion = 2\n",
       ".vesk/overlay.toml:3: version = 2 is not supported (this vesk reads version 1); the whole file is ignored"},
      {"", ".vesk/overlay.toml: `version = 1` is missing; the whole file is ignored"},
      {"\xEF\xBB\xBF", ".vesk/overlay.toml: `version = 1` is missing; the whole file is ignored"},
      {"\n\n  version=0\n", ".vesk/overlay.toml:3: `version = 1` is missing; the whole file is ignored"},
      {"[walk]\nskip = []\n", ".vesk/overlay.toml: `version = 1` is missing; the whole file is ignored"},
      {"[walk]\n\nskip = []\n[entrypoints]\n", ".vesk/overlay.toml: `version = 1` is missing; the whole file is ignored"},
      {"# c\r\n\tversion\t =  7\r\n",
       ".vesk/overlay.toml:2: version = 7 is not supported (this vesk reads version 1); the whole file is ignored"},
      {"walk.skip = []\nversion = 4294967295\n",
       ".vesk/overlay.toml:2: version = 4294967295 is not supported (this vesk reads version 1); the whole file is "
       "ignored"},
  };
  for (const Case& c : cases) {
    const vc::LoadedConfig r = vc::parse_str(c.text);
    EXPECT_EQ(only_warning(r), c.warning) << c.text;
    // An ignored file must be equal to a default config, so a caller can use the result without
    // asking whether the parse failed.
    EXPECT_EQ(r.config, vc::VeskConfig{});
    expect_all_zero(r);
  }
  // The counterpart to the table: the smallest accepted file is the version line alone, with no
  // warning and no section required.
  const vc::LoadedConfig ok = vc::parse_str("version = 1\n");
  EXPECT_TRUE(ok.warnings.empty());
  EXPECT_EQ(ok.config.version, 1u);
}

// Shape errors: one whole-file warning at the right line, with the reader's
// serde-style message.
TEST(OverlayReader, WholeFileErrors) {
  struct Case {
    std::string text;
    int line;  // 0: no line
    std::string message;
  };
  // The root keys in the order the message lists them. Two rows below append it to their text, so
  // a new section changes this string and the name list in expect_all_zero together.
  const std::string kRoot =
      "one of `version`, `walk`, `project`, `entrypoints`, `constants`, `route_prefix`, `wrapper`, `edge`, "
      "`constraint`, `decision`, `note`, `component`, `layer`";
  // A bad value or unknown key is reported at its own line, a missing field at the line where its
  // stanza starts. For positional stanzas the length is the index of the first required field left
  // unfilled, not the array's size: wrapper = [['a']] reports 2, because call fills index 0,
  // receiver at 1 may be left out, and kind at 2 is missing. In the same way an empty note reports
  // 1, since its id is optional.
  const Case cases[] = {
      {"edge = [[\"a\",\"b\"]]\nversion = 1\n", 1, "invalid length 2, expected struct EdgeDecl with 5 elements"},
      {"version = \"1\"", 1, "invalid type: string \"1\", expected u32"},
      {"version = -1", 1, "invalid value: integer `-1`, expected u32"},
      {"version = 4294967296", 1, "invalid value: integer `4294967296`, expected u32"},
      {"version = 1.5", 1, "invalid type: floating point `1.5`, expected u32"},
      {"version = 2.0", 1, "invalid type: floating point `2.0`, expected u32"},
      {"version = true", 1, "invalid type: boolean `true`, expected u32"},
      {"version = 1\n\nwalks = 1", 3, "unknown field `walks`, expected " + kRoot},
      {"version = 1\n[entrypoint]\n", 2, "unknown field `entrypoint`, expected " + kRoot},
      {"version = 1\n[project]\npath = 'a'\n", 2, "invalid type: map, expected a sequence"},
      {"version = 1\nproject = {path = 'a'}\n", 2, "invalid type: map, expected a sequence"},
      {"version = 1\n[constants]\nA = 1\n", 3, "invalid type: integer `1`, expected a string"},
      {"version = 1\n[constants]\na.b = 'x'\n", 3, "invalid type: map, expected a string"},
      {"version = 1\nconstants = ['a']\n", 2, "invalid type: sequence, expected a map"},
      {"version = 1\nwalk = 'x'\n", 2, "invalid type: string \"x\", expected struct WalkConfig"},
      {"version = 1\n[walk]\nskip = 'x'\n", 3, "invalid type: string \"x\", expected a sequence"},
      {"version = 1\n[walk]\nskip = [1]\n", 3, "invalid type: integer `1`, expected a string"},
      {"version = 1\n[walk]\nskip = []\nfoo = 1\n", 4, "unknown field `foo`, expected `skip` or `tests`"},
      {"version = 1\n[walk]\n[walk]\n", 3, "cannot redefine existing table 'walk'"},
      {"version = 1\n[entrypoints]\nqnames = []\nq = 1\n", 4, "unknown field `q`, expected `qnames`"},
      {"version = 1\nentrypoints = ['a']\n", 2, "invalid type: string \"a\", expected a sequence"},
      {"version = 1\nentrypoints = 'a'\n", 2, "invalid type: string \"a\", expected struct EntrypointsConfig"},
      {"version = 1\nproject = [[]]\n", 2, "invalid length 0, expected struct ProjectDecl with 2 elements"},
      {"version = 1\nproject = [{label = 'x'}]\n", 2, "missing field `path`"},
      {"version = 1\n[[wrapper]]\ncall = 'a'\nkind = 'http'\nmethodd = 'GET'\n", 5,
       "unknown field `methodd`, expected one of `call`, `receiver`, `kind`, `method`, `method_arg`, `path_arg`, "
       "`topic_arg`, `broker`, `flavor`, `name_arg`, `languages`, `origin`"},
      {"version = 1\n\n[[wrapper]]\n", 3, "missing field `call`"},
      {"version = 1\n[[wrapper]]\ncall = 'a'\n", 2, "missing field `kind`"},
      {"version = 1\nwrapper = [['a']]\n", 2, "invalid length 2, expected struct WrapperDecl with 12 elements"},
      {"version = 1\n[[wrapper]]\ncall = 'a'\nkind = 'http'\npath_arg = -1\n", 5,
       "invalid value: integer `-1`, expected u64"},
      {"version = 1\n[[wrapper]]\ncall = 'a'\nkind = 'http'\nreceiver = 'true'\n", 5,
       "invalid type: string \"true\", expected a boolean"},
      {"version = 1\n[[route_prefix]]\nscope = 's'\nprefix = '/p'\norigin = 'Human'\n", 5,
       "unknown variant `Human`, expected `llm` or `human`"},
      {"version = 1\nroute_prefix = [{scope = 's', prefix = '/p', origin = {human = {}, llm = {}}}]\n", 2,
       "wanted exactly 1 element, found 2 elements"},
      {"version = 1\nroute_prefix = [{scope = 's', prefix = '/p', origin = {}}]\n", 2,
       "wanted exactly 1 element, found 0 elements"},
      {"version = 1\nroute_prefix = [{scope = 's', prefix = '/p', origin = 3}]\n", 2,
       "invalid type: integer `3`, expected enum Origin"},
      {"version = 1\nroute_prefix = ['x']\n", 2, "invalid type: string \"x\", expected struct RoutePrefixDecl"},
      {"version = 1\nedge = [1979-05-27]\n", 2, "invalid type: map, expected struct EdgeDecl"},
      {"version = 1\n[[constraint]]\nid = 'x'\n", 2, "missing field `kind`"},
      {"version = 1\n[[constraint]]\nkind = 'x'\n", 2, "missing field `id`"},
      {"version = 1\n[[constraint]]\nid = 'x'\nKind = 'allow'\n", 4,
       "unknown field `Kind`, expected one of `id`, `kind`, `from`, `to`, `categories`, `scope`, `anchor`, `text`, "
       "`origin`"},
      {"version = 1\n[[constraint]]\nid = 'x'\nkind = 'no_cycle'\ncategories = 'CALLS'\n", 5,
       "invalid type: string \"CALLS\", expected a sequence"},
      {"version = 1\nconstraint = [['x']]\n", 2, "invalid length 1, expected struct ConstraintDecl with 9 elements"},
      {"version = 1\ndecision = [[]]\n", 2, "invalid length 0, expected struct DecisionDecl with 6 elements"},
      {"version = 1\n[[decision]]\ntitle = 't'\n", 2, "missing field `id`"},
      {"version = 1\n[[decision]]\nid = 'd'\nstatus = 3\n", 4, "invalid type: integer `3`, expected a string"},
      {"version = 1\nnote = [[]]\n", 2, "invalid length 1, expected struct NoteDecl with 4 elements"},
      {"version = 1\nnote = [['i', 'a']]\n", 2, "invalid length 2, expected struct NoteDecl with 4 elements"},
      {"version = 1\n[[note]]\ntext = 't'\n", 2, "missing field `anchor`"},
      {"version = 1\n[[note]]\nanchor = 'a'\n", 2, "missing field `text`"},
      {"version = 1\n[[note]]\nanchor = 'a'\ntext = 't'\nauthor = 'me'\n", 5,
       "unknown field `author`, expected one of `id`, `anchor`, `text`, `by`"},
      {"version = 1\ncomponent = [['c']]\n", 2, "invalid length 1, expected struct ComponentDecl with 5 elements"},
      {"version = 1\n[[component]]\nname = 'c'\npaths = 'src'\n", 4,
       "invalid type: string \"src\", expected a sequence"},
      {"version = 1\n[[component]]\nname = 'c'\npaths = [1]\n", 4, "invalid type: integer `1`, expected a string"},
      {"version = 1\n[[component]]\npaths = []\n", 2, "missing field `name`"},
      {"version = 1\n[[layer]]\nname = 'l'\n", 2, "missing field `components`"},
      {"version = 1\n[[layer]]\nname = 'l'\ncomponents = []\nstrict = 'true'\n", 5,
       "invalid type: string \"true\", expected a boolean"},
      {"version = 1\n[[layer]]\nname = 'l'\ncomponents = []\nPaths = 1\n", 5,
       "unknown field `Paths`, expected one of `name`, `components`, `strict`"},
      {"version = 1\nlayer = [[]]\n", 2, "invalid length 0, expected struct LayerDecl with 3 elements"},
      // First failure in document order wins, not in key order.
      {"version = 1\n[[edge]]\nto = 1\nfrom = 2\n", 3, "invalid type: integer `1`, expected a string"},
      {"version = 1\n[[constraint]]\nid = 'x'\nkind = 'no_cycle'\nz = 1\na = 2\n", 5, "unknown field `z`"},
      // Syntax errors that span several lines are flattened.
      {"version = 1\nx = \"unterminated\n", 2, ""},
  };
  for (const Case& c : cases) {
    const vc::LoadedConfig r = vc::parse_str(c.text);
    const std::string w = only_warning(r);
    const std::string prefix =
        c.line ? ".vesk/overlay.toml:" + std::to_string(c.line) + ": " : std::string(".vesk/overlay.toml: ");
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test.
    EXPECT_EQ(w.rfind(prefix, 0), 0u) << c.text << "\n got: " << w;
    // The message is looked for as a substring, so a row may give just part of it. An empty
    // message is found in any text, which leaves the unterminated string row with the prefix,
    // suffix and single-line checks.
    EXPECT_NE(w.find(c.message), std::string::npos) << c.text << "\n got: " << w;
    EXPECT_TRUE(w.ends_with("; the whole file is ignored")) << w;
    // One warning has to stay on one output line, also when the parser's own error text covers
    // several.
    EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    EXPECT_EQ(r.config, vc::VeskConfig{});
    expect_all_zero(r);
  }
}

// Each value default_value_toml names is the one the reader gives the key
// when a stanza leaves it out: written out, the stanza reads the same.
TEST(OverlayReader, DefaultValuesAreTheReadersOwn) {
  // Each stanza here is valid as it stands and leaves out the listed keys. That is what lets the
  // first parse serve as the reference for the reader's defaults.
  const struct {
    std::string_view section, stanza;
    std::vector<std::string_view> keys;
  } cases[] = {
      {"route_prefix", "scope = 'web'\nprefix = '/api'\n", {"origin"}},
      {"wrapper", "call = 'apiPut'\nkind = 'http'\nmethod = 'PUT'\npath_arg = 0\n", {"receiver", "languages", "origin"}},
      {"edge", "from = 'a'\nto = 'b'\ncategory = 'CALLS'\n", {"origin"}},
      {"constraint", "id = 'c'\nkind = 'no_cycle'\n", {"categories", "origin"}},
      {"component", "name = 'web'\npaths = ['web']\n", {"origin"}},
      {"layer", "name = 'top'\ncomponents = ['web']\n", {"strict"}},
  };
  // A layer is dropped when it names a component that is not declared, so the layer stanza needs
  // this one in front of it. The other sections stand alone.
  const std::string component = "[[component]]\nname = 'web'\npaths = ['web']\n";
  // Parses one stanza and requires it to be accepted without a warning or a drop. Otherwise two
  // dropped stanzas would leave two empty lists, and these would compare as equal.
  const auto read = [&](std::string_view section, const std::string& stanza) {
    const std::string text = "version = 1\n" + (section == "layer" ? component : std::string()) + "[[" +
                             std::string(section) + "]]\n" + stanza;
    vc::LoadedConfig r = vc::parse_str(text);
    EXPECT_TRUE(r.warnings.empty() && r.dropped.empty()) << text << (r.warnings.empty() ? "" : r.warnings[0]);
    return r.config;
  };
  // The records read, without where they were written.
  const auto same = [](const vc::VeskConfig& a, const vc::VeskConfig& b) {
    const auto values = [](const auto& list) {
      // The element type is worked out from an expression that is not evaluated, so front() is not
      // called here and an empty list is fine.
      std::vector<std::decay_t<decltype(list.front().value)>> out;
      for (const auto& s : list) out.push_back(s.value);
      return out;
    };
    // These are the six sections used in the cases above. A section added there has to be added
    // here too, or its differences would go unseen.
    return values(a.route_prefix) == values(b.route_prefix) && values(a.wrapper) == values(b.wrapper) &&
           values(a.edge) == values(b.edge) && values(a.constraint) == values(b.constraint) &&
           values(a.component) == values(b.component) && values(a.layer) == values(b.layer);
  };
  // Three parses per key: without the key, with the key set to its default, and with the key set
  // to something else. The first two must agree and the third must differ, which shows that the
  // key has an effect at all.
  for (const auto& c : cases) {
    const vc::VeskConfig plain = read(c.section, std::string(c.stanza));
    for (std::string_view key : c.keys) {
      const auto toml = vc::default_value_toml(c.section, key);
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(toml) << c.section << "." << key;
      EXPECT_TRUE(same(read(c.section, std::string(c.stanza) + std::string(key) + " = " + std::string(*toml) + "\n"),
                       plain))
          << c.section << "." << key;
      // Any other value says something else.
      const std::string other = *toml == "false" ? "true" : *toml == "[]" ? "['x']" : "'human'";
      // Goes to parse_str directly instead of through the lambda, which would fail on a warning.
      // Should validation reject the other value, the stanza is dropped, and an empty list differs
      // from the reference as well.
      const vc::LoadedConfig r = vc::parse_str(
          "version = 1\n" + std::string(c.section == "layer" ? component : "") + "[[" + std::string(c.section) +
          "]]\n" + std::string(c.stanza) + std::string(key) + " = " + other + "\n");
      EXPECT_FALSE(same(r.config, plain)) << c.section << "." << key;
    }
  }
  // A key without a default to name gives an empty result. The section counts too: receiver has a
  // default under wrapper but none under route_prefix.
  EXPECT_FALSE(vc::default_value_toml("edge", "note"));
  EXPECT_FALSE(vc::default_value_toml("route_prefix", "receiver"));
}

TEST(OverlayReader, FormsAndSpans) {
  // The three table forms of [walk] read alike.
  for (const char* text : {"version = 1\n[walk]\nskip = ['a']\ntests = ['t/']\n",
                           "version = 1\nwalk.skip = ['a']\nwalk.tests = ['t/']\n",
                           "version = 1\nwalk = {skip = ['a'], tests = ['t/']}\n",
                           "version = 1\nwalk = [['a'], ['t/']]\n"}) {
    const vc::LoadedConfig r = vc::parse_str(text);
    // The text after the check is evaluated on failure alone, so at(0) is not reached while the
    // list is empty.
    EXPECT_TRUE(r.warnings.empty()) << text << r.warnings.at(0);
    EXPECT_EQ(r.config.walk.skip, std::vector<std::string>{"a"}) << text;
    EXPECT_EQ(r.config.walk.tests, std::vector<std::string>{"t/"}) << text;
  }

  const std::string text =
      "\xEF\xBB\xBF[[route_prefix]]\nscope = 's'\nprefix = '/p'\n"  // line 1 even with a BOM
      "version = 1\n"
      "\n# comment\n\n"
      "edge = [[\"a\", \"b\", \"CALLS\"], {from = 'x', to = 'y', category = 'USES', origin = {human = {}}}]\n"
      "route_prefix = 1\n";
  // route_prefix twice is a syntax error; use a separate document for spans.
  EXPECT_EQ(vc::parse_str(text).warnings.size(), 1u);

  const std::string doc =
      "\xEF\xBB\xBFroute_prefix = [{scope = 's', prefix = '/p'}]\nversion = 1\n\n\n"
      "[entrypoints]\nqnames = ['a::*',\n  'b']\n"
      "[constants]\nB = 'two'\nA = 'one'\n\"x.y\" = 'dot'\n"
      "\n# gap\n\n"
      "  [[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'CALLS'\n"
      "[[wrapper]]\ncall = 'w'\nkind = 'http'\nreceiver = true\n"
      "[[decision]]\nid = 'd'\ntitle = 't'\n";
  const vc::LoadedConfig r = vc::parse_str(doc);
  ASSERT_TRUE(r.warnings.empty()) << r.warnings.at(0);
  // Spans count bytes from after the byte order mark, which is three bytes long in UTF-8. Cutting
  // it off here lets a span's start be used directly as an index.
  const std::string_view body = std::string_view(doc).substr(3);
  ASSERT_EQ(r.config.route_prefix.size(), 1u);
  // For an inline table the span begins at its opening brace, not at the key before it.
  EXPECT_EQ(body.substr(r.config.route_prefix[0].span.start, 1), "{");
  EXPECT_EQ(r.line_of(r.config.route_prefix[0].span.start), 1u);
  // The stanza gives no origin, so this is the default.
  EXPECT_EQ(r.config.route_prefix[0].value.origin, vc::Origin::llm);
  ASSERT_EQ(r.config.entrypoints.qnames.size(), 2u);
  EXPECT_EQ(r.line_of(r.config.entrypoints.qnames[1].span.start), 7u);
  EXPECT_EQ(body.substr(r.config.entrypoints.qnames[1].span.start, 3), "'b'");
  // Constants come out in name order, each with its value's line.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.config.constants) keys.push_back(k);
  // The file writes B before A. The quoted key "x.y" is one name with a dot in it, while the
  // unquoted a.b in the shape tests is a nested table and is refused.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "x.y"}));
  EXPECT_EQ(r.line_of(r.config.constants.at("A").span.start), 10u);
  ASSERT_EQ(r.config.edge.size(), 1u);
  EXPECT_EQ(r.line_of(r.config.edge[0].span.start), 15u);
  // A header's span starts at its first bracket, past the indentation, so the two spaces before it
  // are not counted in.
  EXPECT_EQ(body.substr(r.config.edge[0].span.start, 2), "[[");
  // decl_of gives the file name and line in the form the warnings use as their prefix.
  EXPECT_EQ(r.decl_of(r.config.edge[0].span.start), ".vesk/overlay.toml:15");
  EXPECT_EQ(r.line_of(r.config.wrapper[0].span.start), 19u);

  // Positional stanzas and the one-key table form of an origin.
  const vc::LoadedConfig p = vc::parse_str(
      "version = 1\n"
      "edge = [[\"a\", \"b\", \"CALLS\"], {from = 'x', to = 'y', category = 'USES', origin = {human = {}}}]\n"
      "route_prefix = [['s', '/p', 'human', 'ignored']]\n"
      "constraint = [['c1', 'no_cycle']]\n"
      "note = [['n1', 'anchor', 'text']]\n"
      "decision = [['d1', 'a', 's', 'title']]\n"
      "component = [['comp', ['src'], 'anc']]\n"
      "layer = [['lay', ['comp']]]\n"
      "project = [['pkg', 'label']]\n"
      "entrypoints = [['main']]\n");
  // Fatal, since the lines below index into the lists and a rejected file would leave them empty.
  // The layer is accepted because the component it names is declared in the same text.
  ASSERT_TRUE(p.warnings.empty()) << p.warnings.at(0);
  const auto& c = p.config;
  // Three items fill from, to and category. The two fields after them take their defaults, an
  // empty option and llm.
  EXPECT_EQ(c.edge[0].value, (vc::EdgeDecl{"a", "b", "CALLS", std::nullopt, vc::Origin::llm}));
  // A table with the variant as its one key, {human = {}}, reads the same as the plain string
  // 'human'.
  EXPECT_EQ(c.edge[1].value.origin, vc::Origin::human);
  // The array has four items for three fields. The surplus last one is passed over without a
  // warning.
  EXPECT_EQ(c.route_prefix[0].value, (vc::RoutePrefixDecl{"s", "/p", vc::Origin::human}));
  EXPECT_EQ(c.constraint[0].value.kind, "no_cycle");
  EXPECT_FALSE(c.constraint[0].value.from.has_value());
  // Optional fields still take up a position: the first item of a note is its id, so a positional
  // note cannot leave the id out and start with the anchor.
  EXPECT_EQ(c.note[0].value.id, std::optional<std::string>("n1"));
  EXPECT_EQ(c.note[0].value.text, "text");
  // Title is the fourth position of a decision, after two optional fields, so both have to be
  // filled to reach it.
  EXPECT_EQ(c.decision[0].value.title, std::optional<std::string>("title"));
  EXPECT_EQ(c.component[0].value.anchor, std::optional<std::string>("anc"));
  EXPECT_FALSE(c.layer[0].value.strict);
  EXPECT_EQ(c.project[0].value.label, std::optional<std::string>("label"));
  ASSERT_EQ(c.entrypoints.qnames.size(), 1u);
  EXPECT_EQ(c.entrypoints.qnames[0].value, "main");
}

// Puts a bad stanza between two good ones of the same section and a good one of another section,
// to show that a drop does not stop the checks or disturb its neighbours.
TEST(OverlayValidate, DropsOneStanzaWithOneWarning) {
  const std::string text =
      "version = 1\n"                                                                    // 1
      "[[wrapper]]\ncall = 'ok1'\nkind = 'http'\nmethod_arg = 8\npath_arg = 0\n"       // 2-6
      "[[wrapper]]\ncall = 'bad'\nkind = 'http'\nmethod_arg = 9\npath_arg = 0\n"       // 7-11
      "[[wrapper]]\ncall = 'ok2'\nkind = 'http'\nmethod = 'get'\npath_arg = 1\n"       // 12-16
      "[[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'CALLS'\n";                           // 17-20
  const vc::LoadedConfig r = vc::parse_str(text);
  EXPECT_EQ(only_warning(r), ".vesk/overlay.toml:7: [[wrapper]] method_arg must be <= 8 (stanza dropped)");
  ASSERT_EQ(r.config.wrapper.size(), 2u);
  EXPECT_EQ(r.config.wrapper[0].value.call, "ok1");
  EXPECT_EQ(r.config.wrapper[1].value.call, "ok2");
  // The method is checked without regard to case, so 'get' is valid, but it is not changed to
  // upper case. Code that compares it must allow for that.
  EXPECT_EQ(r.config.wrapper[1].value.method, std::optional<std::string>("get"));  // stored as written
  EXPECT_EQ(r.config.edge.size(), 1u);
  EXPECT_EQ(r.config.version, 1u);
  // Counts cover the stanzas kept, not those written: three wrappers in the text give 2. Positions
  // 5 and 6 are those of wrapper and edge in the fixed section order.
  const auto counts = r.section_counts();
  EXPECT_EQ(counts[5], (std::pair<std::string_view, std::size_t>{"wrapper", 2}));
  EXPECT_EQ(counts[6], (std::pair<std::string_view, std::size_t>{"edge", 1}));
}

// Each dropped stanza is recorded with its section, the name it declares, its
// line and its reason, and read back by section in line order.
TEST(OverlayValidate, DroppedStanzasBySection) {
  // Two bad edges stand on either side of a bad component, so that document order and section
  // order differ.
  const std::string text =
      "version = 1\n"                                                  // 1
      "[[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'NOPE'\n"             // 2-5, dropped
      "[[component]]\nname = 'app'\npaths = ['src']\n"                  // 6-8
      "[[component]]\nname = 'app'\npaths = ['lib']\n"                  // 9-11, dropped
      "[[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'CALLS'\n"            // 12-15
      "[[edge]]\nfrom = ' '\nto = 'b'\ncategory = 'CALLS'\n";           // 16-19, dropped
  const vc::LoadedConfig r = vc::parse_str(text);
  ASSERT_EQ(r.dropped.size(), 3u) << r.warnings.size();
  // The component comes last although its line, 9, is before that of the second edge, 16: stanzas
  // are recorded as their sections are checked, and edges come before components. The stored
  // reason is the bare text, without the section tag or the "(stanza dropped)" that the warning
  // adds.
  EXPECT_EQ(r.dropped[2], (vc::DroppedStanza{"component", "app", 9, "duplicate name \"app\""}));
  // Picking out one section leaves its lines in rising order, whatever other sections were
  // recorded in between.
  EXPECT_EQ(r.dropped_lines("edge"), (std::vector<std::uint32_t>{2, 16}));
  EXPECT_EQ(r.dropped_lines("component"), (std::vector<std::uint32_t>{9}));
  EXPECT_TRUE(r.dropped_lines("wrapper").empty());
  EXPECT_EQ(r.config.edge.size(), 1u);
}

// Each stanza alone after `version = 1` on line 1: the expected warning
// (without the file and line prefix), or "" when it is accepted.
TEST(OverlayValidate, RuleTable) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Exactly the longest note text allowed. The rows use it once as it is, which passes, and once
  // with one more character, which is refused with "got 4097".
  const std::string s4096(4096, 'x');
  // One character over the limit of 128 for an id.
  const std::string id129(129, 'i');
  // Paths are compared after normalising, so 'src' and './src/' are duplicates, and the message
  // shows the normalised form. Ids must be unique within their own section: a constraint and a
  // decision may both be x. A component name may have 118 characters, which with the 10 of the
  // reserved "component:" prefix makes the 128 allowed for an id. One broken stanza gives one
  // warning even if it breaks two rules: "note#" plus 129 characters is reported for its prefix,
  // not its length.
  const Case cases[] = {
      // projects
      {"[[project]]\npath = '.'", "[[project]] path \".\" names the repo root (stanza dropped)"},
      {"[[project]]\npath = './'", "[[project]] path \"./\" names the repo root (stanza dropped)"},
      {"[[project]]\npath = '/'", "[[project]] path \"/\" names the repo root (stanza dropped)"},
      {"[[project]]\npath = 'a/../b'", "[[project]] path \"a/../b\" leaves the repo (stanza dropped)"},
      {"[[project]]\npath = 'a\\..\\b'", "[[project]] path \"a\\\\..\\\\b\" leaves the repo (stanza dropped)"},
      {"[[project]]\npath = \"a\\u0000b\"", "[[project]] path \"a\\0b\" leaves the repo (stanza dropped)"},
      {"[[project]]\npath = 'a..b/..c'", ""},
      {"[[project]]\npath = 'a'\nlabel = ' '", "[[project]] label is empty (stanza dropped)"},
      {"[[project]]\npath = 'src'\n[[project]]\npath = './src/'", "[[project]] duplicate path \"src\" (stanza dropped)"},
      // entry points
      {"[entrypoints]\nqnames = ['a b']",
       "[entrypoints] qname \"a b\" must be non-empty with no whitespace (pattern dropped)"},
      {"[entrypoints]\nqnames = ['']", "[entrypoints] qname \"\" must be non-empty with no whitespace (pattern dropped)"},
      {"[entrypoints]\nqnames = ['::*']",
       "[entrypoints] qname \"::*\" must be exact or end in `<prefix>::*` (pattern dropped)"},
      {"[entrypoints]\nqnames = ['a*::*']",
       "[entrypoints] qname \"a*::*\" must be exact or end in `<prefix>::*` (pattern dropped)"},
      {"[entrypoints]\nqnames = ['pkg::mod::*', 'pkg::f']", ""},
      // constants
      {"[constants]\n9lives = 'x'", "[constants] key \"9lives\" must match [A-Za-z_][A-Za-z0-9_.]* (dropped)"},
      {"[constants]\na-b = 'x'", "[constants] key \"a-b\" must match [A-Za-z_][A-Za-z0-9_.]* (dropped)"},
      {"[constants]\n\"a.b_c9\" = 'x'\n_x = 'y'", ""},
      // route prefixes
      {"[[route_prefix]]\nscope = 's'\nprefix = 'api/users'",
       "[[route_prefix]] prefix \"api/users\" must start with '/' and contain no whitespace (stanza dropped)"},
      {"[[route_prefix]]\nscope = 's'\nprefix = '/a b'",
       "[[route_prefix]] prefix \"/a b\" must start with '/' and contain no whitespace (stanza dropped)"},
      {"[[route_prefix]]\nscope = 's'\nprefix = '/'", ""},
      // wrappers
      {"[[wrapper]]\ncall = 'get()'\nkind = 'http'",
       "[[wrapper]] call \"get()\" must be a bare callee name (no whitespace or parens) (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'HTTP'",
       "[[wrapper]] kind \"HTTP\" is not one of http | queue_producer | queue_consumer | data_entity (stanza "
       "dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nlanguages = ['Go']",
       "[[wrapper]] language \"Go\" is not an engine language name (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nmethod = 'FETCH'\npath_arg = 0",
       "[[wrapper]] method \"FETCH\" is not one of GET | POST | PUT | PATCH | DELETE | HEAD | OPTIONS (stanza "
       "dropped)"},
      {"[[wrapper]]\ncall = 'client.get'\nkind = 'http'\nmethod = 'get'\npath_arg = 0\nlanguages = ['c_sharp2']", ""},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\npath_arg = 9",
       "[[wrapper]] path_arg must be <= 8 (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nmethod = 'GET'", "[[wrapper]] kind http needs path_arg (or receiver = true) (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\npath_arg = 0",
       "[[wrapper]] kind http needs exactly one of method / method_arg (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\npath_arg = 0\nmethod = 'GET'\nmethod_arg = 1",
       "[[wrapper]] kind http needs exactly one of method / method_arg (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nreceiver = true\npath_arg = 0", ""},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nreceiver = true\nmethod = 'GET'",
       "[[wrapper]] receiver = true takes no method / method_arg (the member verb is the method) (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nreceiver = true\nbroker = 'k'",
       "[[wrapper]] kind http takes no topic_arg / broker (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'http'\nreceiver = true\nflavor = 'sql'",
       "[[wrapper]] kind http takes no flavor / name_arg (those are kind data_entity's) (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'queue_producer'\ntopic_arg = 0\nbroker = 'kafka'", ""},
      {"[[wrapper]]\ncall = 'c'\nkind = 'queue_consumer'",
       "[[wrapper]] kind queue_consumer needs topic_arg (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'queue_producer'\ntopic_arg = 0\nreceiver = true",
       "[[wrapper]] receiver = true requires kind http (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'queue_producer'\ntopic_arg = 0\nmethod = 'GET'",
       "[[wrapper]] kind queue_producer takes no method / method_arg / path_arg (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'data_entity'\nname_arg = 0", ""},
      {"[[wrapper]]\ncall = 'c'\nkind = 'data_entity'\nname_arg = 0\nflavor = 'SQL'",
       "[[wrapper]] flavor \"SQL\" is not one of sql | nosql | graph (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'data_entity'", "[[wrapper]] kind data_entity needs name_arg (stanza dropped)"},
      {"[[wrapper]]\ncall = 'c'\nkind = 'data_entity'\nname_arg = 0\nbroker = 'b'",
       "[[wrapper]] kind data_entity takes no method / method_arg / path_arg / topic_arg / broker (stanza dropped)"},
      // edges
      {"[[edge]]\nfrom = ' '\nto = 'b'\ncategory = 'CALLS'",
       "[[edge]] from and to must be non-empty qnames (stanza dropped)"},
      {"[[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'calls'",
       "[[edge]] category \"calls\" is not an edge category name (stanza dropped)"},
      {"[[edge]]\nfrom = 'a'\nto = 'b'\ncategory = 'CO_CHANGES'",
       "[[edge]] category \"CO_CHANGES\" is not declarable (DEFINES / CONTAINS are structural, CO_CHANGES is "
       "history-owned) (stanza dropped)"},
      // components and layers
      {"[[component]]\nname = 'c'\npaths = ['.']", ""},
      {"[[component]]\nname = ' '\npaths = ['.']",
       "[[component]] name \" \" must be 1..=118 chars with no control chars (stanza dropped)"},
      {"[[component]]\nname = 'c'\npaths = []",
       "[[component]] paths must name at least one path or project label (stanza dropped)"},
      {"[[component]]\nname = 'c'\npaths = ['a', ' ']",
       "[[component]] a path is empty (use \".\" for the repo root) (stanza dropped)"},
      {"[[component]]\nname = 'c'\npaths = ['x/../..']", "[[component]] path \"x/../..\" leaves the repo (stanza dropped)"},
      {"[[component]]\nname = 'c'\npaths = ['src', './src/']", "[[component]] path \"src\" is listed twice (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['src']\n[[component]]\nname = 'b'\npaths = ['./src/']",
       "[[component]] path \"src\" is already claimed by component \"a\" (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['/']\n[[component]]\nname = 'a'\npaths = ['x']",
       "[[component]] duplicate name \"a\" (stanza dropped)"},
      {"[[layer]]\nname = 'l'\ncomponents = ['ghost']",
       "[[layer]] component \"ghost\" is not a declared [[component]] (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['a']\n[[layer]]\nname = 'l'\ncomponents = ['a', 'a']",
       "[[layer]] component \"a\" is listed twice (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['a']\n[[layer]]\nname = 'l1'\ncomponents = ['a']\n[[layer]]\nname = "
       "'l2'\ncomponents = ['a']",
       "[[layer]] component \"a\" is already in layer \"l1\" (stanza dropped)"},
      {"[[layer]]\nname = 'l'\ncomponents = []",
       "[[layer]] components must name at least one [[component]] (stanza dropped)"},
      // constraints
      {"[[constraint]]\nid = 'component:x'\nkind = 'no_cycle'",
       "[[constraint]] id \"component:x\" uses the reserved \"component:\" prefix (stanza dropped)"},
      {"[[constraint]]\nid = '" + id129 + "'\nkind = 'no_cycle'",
       "[[constraint]] id \"" + id129 + "\" must be 1..=128 chars with no control chars (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'forbid_edge'\nfrom = ''\nto = 'b'",
       "[[constraint]] kind forbid_edge needs `from` and `to` (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'invariant'", "[[constraint]] kind invariant needs `text` (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'component'",
       "[[constraint]] kind \"component\" is declared through [[component]], not [[constraint]] (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'ALLOW'",
       "[[constraint]] kind \"ALLOW\" is not one of forbid_edge | no_cycle | invariant | allow (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'allow'\nfrom = 'a'",
       "[[constraint]] kind allow needs `from` and `to` (component names) (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['a']\n[[constraint]]\nid = 'x'\nkind = 'allow'\nfrom = 'a'\nto = 'z'",
       "[[constraint]] kind allow names \"z\", which is not a declared [[component]] (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['a']\n[[constraint]]\nid = 'x'\nkind = 'allow'\nfrom = 'a'\nto = 'a'",
       "[[constraint]] kind allow from \"a\" to itself: a component always uses itself (stanza dropped)"},
      {"[[component]]\nname = 'a'\npaths = ['a']\n[[component]]\nname = 'b'\npaths = ['b']\n[[constraint]]\nid = "
       "'x'\nkind = 'allow'\nfrom = 'a'\nto = 'b'\nscope = 's'",
       "[[constraint]] kind allow takes no `scope` (from / to are component names) (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'no_cycle'\ncategories = ['CALLS', 'nope']",
       "[[constraint]] category \"nope\" is not an edge category name (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'no_cycle'\n[[constraint]]\nid = 'x'\nkind = 'no_cycle'",
       "[[constraint]] duplicate id \"x\" (stanza dropped)"},
      {"[[constraint]]\nid = 'x'\nkind = 'no_cycle'\n[[decision]]\nid = 'x'\ntitle = 't'", ""},
      // decisions and notes
      {"[[decision]]\nid = 'd'", "[[decision]] needs `title` or `text` (stanza dropped)"},
      {"[[decision]]\nid = 'd'\ntext = 't'\n[[decision]]\nid = 'd'\ntitle = 'u'",
       "[[decision]] duplicate id \"d\" (stanza dropped)"},
      {"[[note]]\nanchor = ' '\ntext = 't'", "[[note]] anchor must be a non-empty qname (stanza dropped)"},
      {"[[note]]\nanchor = 'a'\ntext = '" + s4096 + "'", ""},
      {"[[note]]\nanchor = 'a'\ntext = '" + s4096 + "x'", "[[note]] text must be 1..=4096 chars (got 4097) (stanza dropped)"},
      {"[[note]]\nanchor = 'a'\ntext = '\t'", "[[note]] text must be 1..=4096 chars (got 1) (stanza dropped)"},
      {"[[note]]\nid = 'note#" + id129 + "'\nanchor = 'a'\ntext = 't'",
       "[[note]] id \"note#" + id129 + "\" uses the reserved \"note#\" prefix (stanza dropped)"},
      {"[[note]]\nid = \"a\\u0007\"\nanchor = 'a'\ntext = 't'",
       "[[note]] id \"a\\u{7}\" must be 1..=128 chars with no control chars (stanza dropped)"},
  };
  for (const Case& c : cases) {
    const vc::LoadedConfig r = vc::parse_str("version = 1\n" + c.body + "\n");
    // Accepted rows stop here, because only_warning would fail them for having no warning.
    if (c.message.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << c.body << "\n got: " << (r.warnings.empty() ? "" : r.warnings[0]);
      continue;
    }
    const std::string w = only_warning(r);
    // The first colon followed by a space ends the location, with or without a line number: in
    // ".vesk/overlay.toml:2: " the colon before the 2 is followed by a digit and does not match.
    // Searching from the front keeps later colons, such as the one in "to itself: a component",
    // inside the message. If none is found the whole text is compared, so the failure shows it.
    const std::size_t colon = w.find(": ");
    EXPECT_EQ(colon == std::string::npos ? w : w.substr(colon + 2), c.message) << c.body;
  }
}

// Five faults in one file, to pin both the order in which warnings come out and which of them
// carry a line.
TEST(OverlayValidate, WarningLinesAndOrder) {
  const vc::LoadedConfig r = vc::parse_str(
      "version = 1\n"
      "[walk]\nskip = ['ok/', ' ', '[z-a]']\ntests = [\"x\\\\\"]\n"  // x and one backslash
      "[[note]]\nanchor = ''\ntext = 't'\n"
      "[[project]]\npath = '.'\n");
  // Two bad skip patterns, one bad tests pattern, one project and one note. Fatal, because each is
  // then read by index.
  ASSERT_EQ(r.warnings.size(), 5u);
  // Walk patterns are kept as plain strings with no span, so their warnings name the file but no
  // line.
  EXPECT_EQ(r.warnings[0], ".vesk/overlay.toml: [walk] skip \" \": empty pattern (pattern dropped)");
  EXPECT_TRUE(r.warnings[1].starts_with(
      ".vesk/overlay.toml: [walk] skip \"[z-a]\": not a valid gitignore pattern: "))
      << r.warnings[1];
  EXPECT_TRUE(r.warnings[2].starts_with(".vesk/overlay.toml: [walk] tests \"x\\\\\": not a valid gitignore pattern: "))
      << r.warnings[2];
  // The middle of the message, the reason the pattern is invalid, is left open. Just the start and
  // the end are fixed here.
  EXPECT_TRUE(r.warnings[2].ends_with(" (pattern dropped)"));
  EXPECT_EQ(r.warnings[3], ".vesk/overlay.toml:8: [[project]] path \".\" names the repo root (stanza dropped)");
  EXPECT_EQ(r.warnings[4], ".vesk/overlay.toml:5: [[note]] anchor must be a non-empty qname (stanza dropped)");
  // Patterns are dropped one at a time, so the valid 'ok/' survives the two bad ones listed beside
  // it.
  EXPECT_EQ(r.config.walk.skip, std::vector<std::string>{"ok/"});
  EXPECT_TRUE(r.config.walk.tests.empty());
}

TEST(OverlayLines, LineOfAndCrlf) {
  const vc::LoadedConfig r = vc::parse_str("version = 1\r\n\r\n[[edge]]\r\nfrom='a'\r\nto='b'\r\ncategory='X'\r\n");
  EXPECT_EQ(only_warning(r),
            ".vesk/overlay.toml:3: [[edge]] category \"X\" is not an edge category name (stanza dropped)");
  EXPECT_EQ(r.line_of(0), 1u);
  EXPECT_EQ(r.line_of(12), 1u);  // the line feed ending line 1
  EXPECT_EQ(r.line_of(13), 2u);
  // An offset past the end of the text is given the last line instead of failing.
  EXPECT_EQ(r.line_of(1u << 30), r.line_starts.size());
  const vc::LoadedConfig f = vc::failed("x");
  // A result made without any text still has one line start, so line_of has an entry to find and
  // answers 1 for any offset.
  EXPECT_EQ(f.line_starts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(f.line_of(12345), 1u);
  EXPECT_EQ(f.warnings, std::vector<std::string>{"x"});
}

// Calls the small helpers on the records directly, without a parse, so it also covers values that
// validation would have dropped.
TEST(OverlayQueries, RecordHelpers) {
  struct RelCase {
    std::string in, out;
  };
  // White space at the ends is trimmed first, including the ideographic space U+3000. A single
  // leading "./" is then removed, which is why "././a" keeps one, and slashes at both ends go as
  // well. Slashes inside the path are left as written, so "a//b/" becomes "a//b".
  for (const RelCase& c : std::initializer_list<RelCase>{{" \t./services/api/\u3000", "services/api"},
                                                          {"/", ""},
                                                          {"./", ""},
                                                          {"././a", "./a"},
                                                          {"a//b/", "a//b"},
                                                          {"//x", "x"}}) {
    EXPECT_EQ(vc::rel_path_of(c.in), c.out) << c.in;
    EXPECT_EQ((vc::ProjectDecl{c.in, std::nullopt}.rel_path()), c.out);
  }
  vc::ComponentDecl comp;
  comp.paths = {"./src/", "/", "lib//", " a "};
  // For a component a path that normalises to nothing means the repository root and is returned as
  // ".". A project, by contrast, may not name the root and is dropped by validation.
  EXPECT_EQ(comp.rel_paths(), (std::vector<std::string>{"src", ".", "lib", "a"}));

  vc::WrapperDecl w;
  // With no flavor set the answer is nosql. A flavor that is set but not known gives an empty
  // result instead of falling back to that default, and the match is exact: case and a leading
  // space both count.
  EXPECT_EQ(w.entity_flavor(), std::optional<std::string_view>("nosql"));
  w.flavor = "graph";
  EXPECT_EQ(w.entity_flavor(), std::optional<std::string_view>("graph"));
  w.flavor = "SQL";
  EXPECT_FALSE(w.entity_flavor());
  w.flavor = " sql";
  EXPECT_FALSE(w.entity_flavor());

  vc::EdgeDecl e;
  e.category = "CALLS";
  // The ids are written out as numbers, so a renumbering of the categories makes this test fail.
  EXPECT_EQ(e.category_id(), std::optional(vesk_core::EdgeCategoryId{4}));
  e.category = "CO_CHANGES";
  // CO_CHANGES has an id although an [[edge]] may not declare it. Being a known name and being
  // allowed in a stanza are separate checks, and this helper answers the first one alone.
  EXPECT_EQ(e.category_id(), std::optional(vesk_core::EdgeCategoryId{36}));
  e.category = "calls";
  EXPECT_FALSE(e.category_id());
  e.category = "CALLS ";
  EXPECT_FALSE(e.category_id());

  EXPECT_TRUE(vc::is_constant_key("a.b_c9"));
  EXPECT_FALSE(vc::is_constant_key(""));
  EXPECT_EQ(vc::quoted_form("a\"b\\c\td\re\nf'g\x01h\xC2\xA0"), "\"a\\\"b\\\\c\\td\\re\\nf'g\\u{1}h\xC2\xA0\"");
}

// Checks the matcher built from the walk's tests patterns, which follow gitignore rules.
TEST(OverlayQueries, TestPaths) {
  EXPECT_FALSE((vc::WalkConfig{{}, {}}.tests_matcher()));
  // Blank lines and comment lines are not patterns. A list holding nothing else gives no matcher,
  // just like an empty list.
  EXPECT_FALSE((vc::WalkConfig{{}, {"", "# c", "  "}}.tests_matcher()));
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool want;
  };
  // A path stands for a file, so 'tests/', which matches directories, takes in what lies below one
  // but not a file called tests. A leading slash ties the pattern to the root. Before matching,
  // repeated "./" and a leading "/" are stripped from the path and backslashes become slashes; a
  // path left empty matches nothing, not even '*'. A later '!' pattern takes back an earlier
  // match, and case matters.
  const Case cases[] = {
      {{"tests/"}, "tests/unit/a.py", true},
      {{"tests/"}, "src/tests/b.py", true},
      {{"tests/"}, "tests", false},
      {{"/e2e"}, "e2e/login.spec.ts", true},
      {{"/e2e"}, "web/e2e/x.ts", false},
      {{"/e2e"}, "./e2e/x.ts", true},
      {{"/e2e"}, "././e2e/x.ts", true},
      {{"/e2e"}, "/e2e/x.ts", true},
      {{"/e2e"}, "e2e\\x.ts", true},
      {{"*_test.go", "!keep_test.go"}, "pkg/a_test.go", true},
      {{"*_test.go", "!keep_test.go"}, "pkg/keep_test.go", false},
      {{"Tests/"}, "tests/a.py", false},
      {{"*"}, "./", false},
      {{"*"}, "", false},
  };
  for (const Case& c : cases) {
    const auto tp = vc::WalkConfig{{}, c.patterns}.tests_matcher();
    // Fatal, because the matcher is dereferenced on the next line.
    ASSERT_TRUE(tp.has_value());
    EXPECT_EQ(tp->matches(c.path), c.want) << c.patterns[0] << " vs " << c.path;
  }
}

// Hostile input never hangs or crashes and always gives exactly one warning.
TEST(OverlayHostile, DeepNesting) {
  const std::string arrays = "version = 1\nx = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  std::string dotted = "version = 1\na";
  for (int i = 0; i < 100000; ++i) dotted += ".a";
  dotted += " = 1\n";
  std::string header = "version = 1\n[a";
  for (int i = 0; i < 100000; ++i) header += ".a";
  header += "]\n";
  std::string inline_tables = "version = 1\nx = ";
  // The braces are never closed, so the depth must be noticed while reading forward, without
  // waiting for the matching ends.
  for (int i = 0; i < 100000; ++i) inline_tables += "{a=";
  // Dotted keys inside nested inline tables multiply up.
  std::string mixed = "version = 1\nx = ";
  // The key has 101 parts and is used in 100 nested tables, which makes 101 * 100 = 10100 levels.
  // A bound that looked at brackets or at dotted keys alone would see about a hundred.
  std::string part = "a";
  for (int i = 0; i < 100; ++i) part += ".a";
  for (int i = 0; i < 100; ++i) mixed += "{" + part + " = ";
  mixed += "1" + std::string(100, '}') + "\n";
  // The list holds pointers because an initializer list of strings would copy each of these large
  // texts.
  for (const std::string* text :
       std::initializer_list<const std::string*>{&arrays, &dotted, &header, &inline_tables, &mixed}) {
    const vc::LoadedConfig r = vc::parse_str(*text);
    const std::string w = only_warning(r);
    // The output on failure is cut to 200 characters, as a message might quote the input.
    EXPECT_TRUE(w.starts_with(".vesk/overlay.toml:2: ")) << w.substr(0, 200);
    EXPECT_TRUE(w.ends_with("; the whole file is ignored"));
    expect_all_zero(r);
  }
  // Ordinary nesting with floats and dotted keys passes the bound (and fails
  // only on the schema).
  const vc::LoadedConfig plain = vc::parse_str(
      "version = 1\n[a.b.c]\nx.y = [[1.5, 2.5, 3.5], {p.q.r = 1.25}]\nz = 1979-05-27T07:32:00.999\n");
  // The file is still rejected, with one warning, because its keys are not part of the schema.
  // What matters is that the reason is not the depth bound.
  EXPECT_EQ(only_warning(plain).find("nested deeper"), std::string::npos);
  // Nesting inside strings and comments does not count.
  const vc::LoadedConfig s = vc::parse_str("version = 1 # " + std::string(500, '[') + "\n[constants]\nA = '" +
                                           std::string(500, '[') + "....." + "'\n");
  // The first 500 brackets are in a comment and the next 500 in a string value, so the file is
  // valid and has to load without a warning.
  EXPECT_TRUE(s.warnings.empty()) << s.warnings.at(0);
}

// Gives each disk test a fresh repository with an empty .vesk directory, plus a directory outside
// it for links to point at. The overlay file itself is not created, as its absence is one of the
// cases.
class OverlayLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(repo / ".vesk");
    std::filesystem::create_directories(base / "outside");
  }
  std::filesystem::path overlay() const { return repo / ".vesk" / "overlay.toml"; }
  // Members are initialised in the order they are declared: base is taken from tmp and repo from
  // base. Moving tmp below them would read its path before it exists.
  vesk_test::TempDir tmp;
  const std::filesystem::path base = tmp.path, repo = base / "repo";
};

TEST_F(OverlayLoad, AbsentAndRegular) {
  // An absent file is not an error: load returns no value at all, as opposed to a config with a
  // warning. The same holds in the next line, where even the repository directory is missing.
  EXPECT_FALSE(vc::load(repo).has_value());
  EXPECT_FALSE(vc::load(base / "nowhere").has_value());
  vesk_test::write_file(overlay(), "version = 1\n[[edge]]\nfrom='a'\nto='b'\ncategory='CALLS'\n");
  auto r = vc::load(repo);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(r->config.edge.size(), 1u);
}

TEST_F(OverlayLoad, NotUtf8) {
  // A fixed seed makes the generator give the same bytes on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // The byte 0xFF cannot occur in UTF-8, so the input is invalid whatever the generator produced
  // for the rest.
  bytes[0] = '\xff';
  vesk_test::write_file(overlay(), bytes);
  auto r = vc::load(repo);
  ASSERT_TRUE(r.has_value());
  // The check is made on the file as a whole, so the warning names no line.
  EXPECT_EQ(only_warning(*r), ".vesk/overlay.toml: not valid UTF-8; the whole file is ignored");
  expect_all_zero(*r);
}

// Puts one kind of unusable path after another in place of the overlay or its directory. Each must
// be reported as unreadable, which differs from absent, and none may yield any content.
TEST_F(OverlayLoad, UnreadableKinds) {
  // A valid overlay with one edge. If a link to it were followed, the edge count would be 1 and
  // the zero check would fail, so this file is what gives the link cases their force.
  vesk_test::write_file(base / "outside" / "overlay.toml",
                        "version = 1\n[[edge]]\nfrom='a'\nto='b'\ncategory='CALLS'\n");
  // Checks the current state of the disk. The reason is compared in full where one is passed;
  // otherwise the prefix is enough, because the text differs between the kinds.
  auto check = [&](const char* what, std::string_view why = {}) {
    std::optional<vc::LoadedConfig> r;
    // A fatal assertion needs a function that returns void, and it leaves this lambda alone: after
    // a failure the test goes on with the next kind.
    ASSERT_TRUE((r = vc::load(repo)).has_value()) << what;
    const std::string w = only_warning(*r);
    EXPECT_TRUE(w.starts_with(".vesk/overlay.toml: cannot read: ")) << what << ": " << w;
    if (!why.empty()) EXPECT_EQ(w, ".vesk/overlay.toml: cannot read: " + std::string(why)) << what;
    expect_all_zero(*r);
  };
  // A FIFO: the open must not block.
  ASSERT_EQ(::mkfifo(overlay().c_str(), 0644), 0);
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test instead of failing it.
  check("fifo");
  // Each kind is made at the same path, so it has to be removed before the next can be created.
  std::filesystem::remove(overlay());
  // A device (needs privileges to create; otherwise a directory stands in for
  // another non-regular kind).
  if (::mknod(overlay().c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) {
    check("device");
    std::filesystem::remove(overlay());
  }
  std::filesystem::create_directory(overlay());
  check("directory");
  std::filesystem::remove(overlay());
  // A symlink to a file outside the repository.
  std::filesystem::create_symlink(base / "outside" / "overlay.toml", overlay());
  // The target is a regular, readable file, so it is the link that must cause the refusal.
  check("symlink to outside file");
  // Removing a link leaves its target in place, which the next case still needs. It also empties
  // .vesk, and that matters because remove takes a directory only when nothing is in it.
  std::filesystem::remove(overlay());
  // A symlinked `.vesk`, pointing outside...
  std::filesystem::remove(repo / ".vesk");
  std::filesystem::create_directory_symlink(base / "outside", repo / ".vesk");
  // Here overlay.toml is a regular file when reached through the link, so looking at the last path
  // component alone would not be enough. The directory has to be checked too.
  check("symlinked .vesk", ".vesk is a symbolic link");
  // ...or dangling; `.vesk` a file.
  std::filesystem::remove(repo / ".vesk");
  std::filesystem::create_directory_symlink(base / "nowhere", repo / ".vesk");
  // A dangling link must not pass for a missing overlay. The file cannot be found through it, yet
  // load has to return a warning and not an empty result.
  check("dangling .vesk", ".vesk is a symbolic link");
  std::filesystem::remove(repo / ".vesk");
  vesk_test::write_file(repo / ".vesk", "x");
  // The system's own text for ENOTDIR is expected, taken from strerror so that the wording is not
  // fixed here.
  check(".vesk a file", std::strerror(ENOTDIR));
  std::filesystem::remove(repo / ".vesk");
  // ...or inside the repository.
  std::filesystem::remove(repo / ".vesk");
  std::filesystem::create_directories(repo / "real");
  vesk_test::write_file(repo / "real" / "overlay.toml", "version = 1\n");
  std::filesystem::create_directory_symlink(repo / "real", repo / ".vesk");
  // The target lies within the repository and holds a valid overlay, and it is refused all the
  // same: the rule is about .vesk being a link, not about where it leads.
  check("symlinked .vesk inside", ".vesk is a symbolic link");
}

}  // namespace
