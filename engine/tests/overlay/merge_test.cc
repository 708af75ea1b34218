// Merging candidates into overlay texts: where each stanza lands, what stays
// byte for byte, the proof, and taking a stanza out again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vesk/engine/overlay/writer.h"

namespace overlay_merge_test {
namespace {

namespace ol = vesk_engine::overlay;

// A gap id of the right form for comments. The merge just carries it along, so it need not belong
// to a real gap.
constexpr std::string_view kGap = "gap:0123456789abcdef";

// Scans a candidate with the full checks. A failure is reported with the text and the message
// first, then the run is aborted, because there is no candidate to return.
ol::Candidate candidate(std::string_view text) {
  auto c = ol::scan(text).into_result();
  EXPECT_TRUE(c.has_value()) << text << "\n" << (c ? "" : c.error());
  if (!c) std::abort();
  return std::move(*c);
}

// A candidate taken as written, without the configuration reader's checks.
ol::Candidate unchecked(std::string_view text) {
  // The document is taken without a test, so the text must at least parse as TOML. Stanzas with
  // wrong values get through, which lets tests reach the refusals of the merge itself.
  ol::Scanned s = ol::scan(text);
  return ol::Candidate{std::move(*s.document), std::move(s.stanzas)};
}

// Reads a file from the source tree. Without the variable the test is marked as failed and gets an
// empty text.
std::string fixture(std::string_view name) {
  const char* source = std::getenv("VESK_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "VESK_SOURCE_DIR is not set";
  if (!source) return {};
  return vesk_test::slurp(std::filesystem::path(source) / "tests/fixtures/overlay" / name);
}

// A base of nullopt stands for a repository without an overlay file. A failed merge is reported
// here and gives an empty text, so the caller's comparison runs on.
std::string merged_text(std::optional<std::string_view> base, std::string_view cand) {
  auto m = ol::merge(base, candidate(cand));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
  return m ? m->text : std::string();
}

// The body without its header, so that tests can put comments above the header or combine it with
// other text.
const std::string kWrapper = "call = \"apiPut\"\nkind = \"http\"\nmethod = \"PUT\"\npath_arg = 0\n";

TEST(OverlayMerge, WrapperLandsAfterTheLastOfItsKind) {
  const std::string base = fixture("wrappers_mid.toml");
  // The two blank lines in front are not part of the stanza. The merge puts one blank line there
  // instead, and keeps the comments below it.
  const std::string cand =
      "\n\n# gap: " + std::string(kGap) + "\n# why: the client's put helper\n[[wrapper]]\n" + kWrapper;
  auto m = ol::merge(base, candidate(cand));
  ASSERT_TRUE(m.has_value()) << m.error();
  // Marks the end of the last wrapper and the start of the next section, which is where the new
  // table has to go.
  const std::string anchor = "path_arg = 0\n\n[constants]";
  const std::size_t at = base.find(anchor);
  ASSERT_NE(at, std::string::npos);
  // The 13 characters skipped are "path_arg = 0" and its newline, which were just written out. The
  // rest begins with the old blank line, so that line now separates the new table from
  // [constants].
  const std::string expected = base.substr(0, at) + "path_arg = 0\n" + "\n# gap: " + std::string(kGap) +
                               "\n# why: the client's put helper\n[[wrapper]]\n" + kWrapper + base.substr(at + 13);
  EXPECT_EQ(m->text, expected);
  ASSERT_EQ(m->placed.size(), 1u);
  EXPECT_EQ(m->placed[0].second.kind, ol::Location::Kind::Table);
  // Positions count from zero within the kind, so 2 is the third wrapper, after the two in the
  // fixture.
  EXPECT_EQ(m->placed[0].second.at, 2u);
  EXPECT_EQ(m->duplicates, 0u);
}

TEST(OverlayMerge, NoBaseFileStartsFromTheVersionLine) {
  // Each stanza lands after a blank line, in the candidate's order. The pattern array is laid out
  // anew with one entry per line, while the constant keeps its quotes and its comment.
  EXPECT_EQ(merged_text(std::nullopt,
                        "[entrypoints]\nqnames = [\"a::b\"]\n[[route_prefix]]\nscope = \"s\"\nprefix = "
                        "\"/p\"\n[constants]\nK = 'v' # pinned\n"),
            "version = 1\n\n[entrypoints]\nqnames = [\n    \"a::b\",\n]\n\n[[route_prefix]]\nscope = \"s\"\nprefix = "
            "\"/p\"\n\n[constants]\nK = 'v' # pinned\n");
  // A byte-order mark of the base is dropped; the rest stays.
  EXPECT_EQ(merged_text("\xEF\xBB\xBFversion = 1 # v\r\n", "[constants]\nK = \"v\""),
            "version = 1 # v\r\n\n[constants]\nK = \"v\"\n");
}

TEST(OverlayMerge, Constants) {
  const std::string base = "version = 1\n[constants]\n# pinned by hand\nX = \"v\"\n";
  // The same name with the same value is nothing to add: the text stays as it is, with the comment
  // above the constant, and the stanza counts as a duplicate.
  auto same = ol::merge(base, candidate("[constants]\nX = \"v\"\n"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->text, base);
  EXPECT_EQ(same->duplicates, 1u);
  EXPECT_EQ(same->placed[0].second.kind, ol::Location::Kind::Unchanged);

  // A TOML table holds a key once, so a different value cannot be added beside the old one. The
  // merge names the pinned value and leaves the choice to the user.
  const struct {
    std::string cand, error;
  } refused[] = {
      {"[constants]\nX = \"w\"\n", "constant X already pinned to \"v\""},
      {"[constants]\nX = 1\n", "constant X already pinned to \"v\""},
  };
  for (const auto& c : refused) {
    auto m = ol::merge(base, unchecked(c.cand));
    ASSERT_FALSE(m.has_value()) << c.cand;
    EXPECT_EQ(m.error(), c.error);
  }
  // A value that is not a string is shown as written.
  for (const auto& [pinned, error] : {std::pair{"N = 3", "constant N already pinned to 3"},
                                      std::pair{"N = [ 1, 2 ] # list", "constant N already pinned to [ 1, 2 ]"}}) {
    // The string "3" is not the number 3, so equal-looking values of different types conflict as
    // well.
    auto m =
        ol::merge("version = 1\n[constants]\n" + std::string(pinned) + "\n", unchecked("[constants]\nN = \"3\"\n"));
    ASSERT_FALSE(m.has_value()) << pinned;
    EXPECT_EQ(m.error(), error);
  }
  // The file has a [constants] table already, so just the new line is added under it, with its gap
  // comment and trailing comment. The blank lines the candidate had before the comment are
  // dropped.
  EXPECT_EQ(
      merged_text(std::string_view(base), "[constants]\n\n\n# gap: " + std::string(kGap) + "\nY = \"w\"  # new\n"),
      base + "# gap: " + std::string(kGap) + "\nY = \"w\"  # new\n");
}

// A table stanza the file already says, in any key order, spacing or
// quoting, is a duplicate; one differing value, key or section is not.
TEST(OverlayMerge, TableStanzasAlreadyPresent) {
  // One table of each kind that the cases repeat. The wrapper's language list matters: the same
  // two names in the other order make a different stanza.
  const std::string base =
      "version = 1\n[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\" # seen\n"
      "[[wrapper]]\ncall = \"apiPut\"\nkind = \"http\"\nmethod = \"PUT\"\npath_arg = 0\nlanguages = [\"ts\", \"js\"]\n"
      "[[route_prefix]]\nscope = \"web\"\nprefix = \"/api\"\n";
  const struct {
    std::string cand;
    bool duplicate;
  } cases[] = {
      {"[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\"\n", true},
      {"[[edge]]\ncategory='CALLS'\n  to   = \"b::g\"\nfrom=\"a::f\" # again\n", true},
      {"[[wrapper]]\nlanguages = [ 'ts', \"js\" ]\npath_arg = 0\nmethod = \"PUT\"\nkind = \"http\"\n"
       "call = \"apiPut\"\n",
       true},
      {"[[route_prefix]]\nprefix = \"/api\"\nscope = \"web\"\n", true},
      // A key spelling out the value the reader gives it anyway.
      {"[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\"\norigin = \"llm\"\n", true},
      {"[[wrapper]]\ncall = \"apiPut\"\nkind = \"http\"\nmethod = \"PUT\"\npath_arg = 0\n"
       "languages = [\"ts\", \"js\"]\nreceiver = false\norigin = 'llm'\n",
       true},
      {"[[route_prefix]]\nscope = \"web\"\nprefix = \"/api\"\norigin = \"llm\"\n", true},
      {"[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\"\norigin = \"human\"\n", false},
      {"[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"USES\"\n", false},
      {"[[edge]]\nfrom = \"a::f\"\nto = \"b::g\"\ncategory = \"CALLS\"\nnote = \"why\"\n", false},
      {"[[wrapper]]\ncall = \"apiPut\"\nkind = \"http\"\nmethod = \"PUT\"\npath_arg = 0\n"
       "languages = [\"js\", \"ts\"]\n",
       false},
      {"[[route_prefix]]\nscope = \"api\"\nprefix = \"/web\"\n", false},
  };
  for (const auto& c : cases) {
    auto m = ol::merge(base, candidate(c.cand));
    ASSERT_TRUE(m.has_value()) << c.cand << m.error();
    EXPECT_EQ(m->duplicates, c.duplicate ? 1u : 0u) << c.cand;
    // The count, the unchanged text and the placement must agree. A duplicate that was counted but
    // still written would fail here.
    EXPECT_EQ(m->text == base, c.duplicate) << c.cand;
    EXPECT_EQ(m->placed[0].second.kind == ol::Location::Kind::Unchanged, c.duplicate) << c.cand;
  }
  // Within one candidate the second of two equal stanzas is a duplicate of the first.
  const std::string twice = "[[edge]]\nfrom = \"x::a\"\nto = \"x::b\"\ncategory = \"CALLS\"\n";
  // The file does not have this edge, so the first copy is written, and the second is then
  // compared with the text that already holds it.
  auto m = ol::merge(base, candidate(twice + twice));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->duplicates, 1u);
  // The first and last place of the name are the same, so the edge was written once.
  EXPECT_EQ(m->text.find("x::a"), m->text.rfind("x::a"));
}

TEST(OverlayMerge, PatternLayout) {
  // In the candidate this line stands above the section header. In a multi-line array it moves to
  // the line above the new pattern; a one-line array has no room for a comment, so it is dropped
  // there.
  const std::string link = "# gap: " + std::string(kGap) + "\n";
  const struct {
    std::string base, merged;
  } cases[] = {
      // One line: after the comma and a space, no gap comment.
      {"version = 1\n[entrypoints]\nqnames = [\"a\", \"b\"]\n",
       "version = 1\n[entrypoints]\nqnames = [\"a\", \"b\", \"new::p\"]\n"},
      {"version = 1\n[entrypoints]\nqnames = [\"a\"]\n", "version = 1\n[entrypoints]\nqnames = [\"a\", \"new::p\"]\n"},
      // A tab-indented array: the tab, then the gap line.
      {fixture("entrypoints.toml"),
       "version = 1\n\n[entrypoints]\nqnames = [\n\t# gap: gap:00000000000000aa\n\t\"jobs::nightly::run\",\n\t"
       "\"src::main\",\n\t" +
           link + "\t\"new::p\",\n]\n"},
      // An empty array: four spaces, a trailing comma, the bracket on its own line.
      {"version = 1\n[entrypoints]\nqnames = []\n",
       "version = 1\n[entrypoints]\nqnames = [\n    " + link + "    \"new::p\",\n]\n"},
      {"version = 1\n[entrypoints]\n", "version = 1\n[entrypoints]\nqnames = [\n    " + link + "    \"new::p\",\n]\n"},
  };
  // The same candidate goes into each base, so the differences in the results come from the base's
  // own layout.
  for (const auto& c : cases) {
    auto m = ol::merge(c.base, candidate(link + "[entrypoints]\nqnames = [\"new::p\"]\n"));
    ASSERT_TRUE(m.has_value()) << c.base << m.error();
    EXPECT_EQ(m->text, c.merged);
    EXPECT_EQ(ol::without(m->text, m->placed[0].second).value_or("?").find("new::p"), std::string::npos);
  }
  // Patterns are compared by value, so single and double quotes make no difference.
  auto dup = ol::merge("version = 1\n[entrypoints]\nqnames = ['new::p']\n",
                       candidate("[entrypoints]\nqnames = [\"new::p\"]\n"));
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->duplicates, 1u);
}

TEST(OverlayMerge, BaseFormsThatRefuseAMerge) {
  // The first four bases cannot take the stanza because of their own form. The others get as far
  // as a merged text, which is then loaded again and compared with what the base gave.
  const struct {
    std::string base, cand, error;
  } cases[] = {
      {"version = 1\n[entrypoints]\nqnames = \"a\"\n", "[entrypoints]\nqnames = [\"b\"]\n",
       ".vesk/overlay.toml [entrypoints] qnames is not an array; merge by hand"},
      {"version = 1\n[wrapper]\n", "[[wrapper]]\n" + kWrapper,
       ".vesk/overlay.toml writes `wrapper` as something other than [[wrapper]] tables; merge by hand"},
      {"version = 1\nconstants = []\n", "[constants]\nK = \"v\"\n",
       ".vesk/overlay.toml writes `constants` as something other than a [constants] table; merge by hand"},
      {"version = 1\n[x]\n[x]\n", "[constants]\nK = \"v\"\n",
       ".vesk/overlay.toml is not valid TOML: line 3, column 2: table `x` is defined more than once"},
      // The merged text would draw a warning the base does not.
      {"version = 1\n[[wrapper]]\n" + kWrapper, "[[wrapper]]\ncall = \"x\"\nkind = \"ftp\"\n",
       "the merged .vesk/overlay.toml would not load as written: [[wrapper]] kind \"ftp\" is not one of http | "
       "queue_producer | queue_consumer | data_entity (stanza dropped)"},
      // One more copy of a warning the base already draws (from another
      // stanza: the same one would be a duplicate): no new message.
      {"version = 1\n[[wrapper]]\ncall = \"x\"\nkind = \"ftp\"\n", "[[wrapper]]\ncall = \"y\"\nkind = \"ftp\"\n",
       "the merged .vesk/overlay.toml would not load as written: "},
      // A base the reader ignores whole: the counts do not grow.
      {"version = 2\n", "[[wrapper]]\n" + kWrapper,
       "the merged .vesk/overlay.toml loads wrapper=0, expected 1 (the base file: .vesk/overlay.toml:1: version = 2 "
       "is not supported (this vesk reads version 1); the whole file is ignored)"},
  };
  for (const auto& c : cases) {
    // The unchecked candidate is needed for the stanzas with kind ftp, so that the refusal comes
    // from the check of the merged text.
    auto m = ol::merge(c.base, unchecked(c.cand));
    ASSERT_FALSE(m.has_value()) << c.base;
    // The whole message is compared. In the last case the base loads 0 wrappers and one is added,
    // so 1 is expected, but version 2 makes the reader ignore the file and 0 are loaded.
    EXPECT_EQ(m.error(), c.error) << c.base;
  }
  // A base that already draws a warning keeps it, and the merge goes on.
  const std::string warned = "version = 1\n[[wrapper]]\ncall = \"x\"\nkind = \"ftp\"\n";
  // The constant draws no warning of its own, so the number of warnings stays the same and the
  // merge is accepted.
  EXPECT_EQ(merged_text(warned, "[constants]\nK = \"v\"\n"), warned + "\n[constants]\nK = \"v\"\n");
}

TEST(OverlayMerge, SelectionAndWithout) {
  const std::string cand = "# gap: " + std::string(kGap) +
                           "\n[[wrapper]]\ncall = \"one\"\nkind = \"http\"\nmethod = "
                           "\"GET\"\npath_arg = 0\n\n# second\n[[wrapper]]\ncall = \"two\"\nkind = \"http\"\nmethod = "
                           "\"GET\"\npath_arg = 0\n\n[[wrapper]]\ncall = \"three\"\nkind = \"http\"\nmethod = "
                           "\"GET\"\npath_arg = 0\n[constants]\nK = \"v\"\n";
  const ol::Candidate c = candidate(cand);
  // A base with content of its own, so that taking stanzas out is tested among neighbours that
  // must not move.
  const std::string base = fixture("full.toml");
  auto all = ol::merge(base, c);
  ASSERT_TRUE(all.has_value()) << all.error();
  // Three wrappers and one constant, since each constant is a stanza by itself.
  ASSERT_EQ(all->placed.size(), 4u);
  // Taking out the second new wrapper removes exactly it and its comment.
  auto second = all->without(c.stanzas[1]);
  ASSERT_TRUE(second.has_value()) << second.error();
  std::string expected = all->text;
  // The block starts with the newline of the blank line the merge put in front. Removal has to
  // take that too, or two blank lines would be left in a row.
  const std::string block =
      "\n# second\n[[wrapper]]\ncall = \"two\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n";
  ASSERT_NE(expected.find(block), std::string::npos);
  expected.erase(expected.find(block), block.size());
  EXPECT_EQ(*second, expected);
  // Index 3 is the constant, because stanzas are kept in the order of the candidate.
  auto constant = all->without(c.stanzas[3]);
  ASSERT_TRUE(constant.has_value());
  EXPECT_EQ(constant->find("K = \"v\""), std::string::npos);

  // A selection merges only its stanzas; an empty one merges nothing.
  const std::vector<ol::StanzaRef> pick = {c.stanzas[2]};
  auto one = ol::merge(base, c, pick);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->placed.size(), 1u);
  // The handle keeps the number from the candidate although this is the single stanza merged, so
  // messages still point to the right place in the user's text.
  EXPECT_EQ(one->placed[0].first.handle(), "wrapper#3");
  // The first stanza is in the candidate but was not selected. It has no place in the merged text,
  // so taking it out is an error and not a silent success.
  EXPECT_FALSE(one->without(c.stanzas[0]).has_value());
  EXPECT_EQ(one->without(c.stanzas[0]).error(), "stanza wrapper#1 is not in this merge");
  // An empty selection differs from leaving the argument out, which merges the whole candidate as
  // in the first call above.
  auto none = ol::merge(base, c, std::span<const ol::StanzaRef>{});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->text, base);
  EXPECT_TRUE(none->placed.empty());
  // A stanza made by hand that the candidate does not hold.
  const std::vector<ol::StanzaRef> stranger = {ol::StanzaRef{"edge", 1, std::nullopt, {}}};
  auto bad = ol::merge(base, c, stranger);
  ASSERT_FALSE(bad.has_value());
  // Tables are listed by section and number, constants by their key.
  EXPECT_EQ(bad.error(),
            "stanza edge#1 is not in the candidate (it has: wrapper#1, wrapper#2, wrapper#3, constants.K)");
}

TEST(OverlayMerge, WithoutMessages) {
  using K = ol::Location::Kind;
  // One constant, one pattern and one edge, so an index of 1 is already out of range for the
  // pattern and the edge.
  const std::string text = "version = 1\n[constants]\nA = \"1\"\n[entrypoints]\nqnames = [\"p\"]\n[[edge]]\n";
  const struct {
    ol::Location location;
    std::string error;
  } cases[] = {
      {{K::Constant, "", "B", 0}, "the merged text pins no constant B"},
      {{K::Pattern, "", "p", 1}, "the merged text has no entrypoints pattern \"p\" at #2"},
      {{K::Pattern, "", "q", 0}, "the merged text has no entrypoints pattern \"q\" at #1"},
      {{K::Table, "edge", "", 1}, "the merged text has no [[edge]] #2"},
      {{K::Table, "wrapper", "", 0}, "the merged text has no [[wrapper]] #1"},
  };
  for (const auto& c : cases) {
    auto out = ol::without(text, c.location);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
  }
  // The text is five characters long, so column 6 is the point just past its end, where the
  // closing bracket was expected.
  EXPECT_EQ(ol::without("x = [", ol::Location{K::Constant, "", "A", 0}).error(),
            "the merged text is not valid TOML: line 1, column 6: unterminated array");
  // A default location asks for no removal, and the text comes back before it is parsed; otherwise
  // this text would be refused as invalid TOML.
  EXPECT_EQ(ol::without("not toml", ol::Location{}).value(), "not toml");
  // The edge table has no keys, so its header line is all there is to take out, and the rest stays
  // byte for byte.
  EXPECT_EQ(ol::without(text, ol::Location{K::Table, "edge", "", 0}).value(),
            "version = 1\n[constants]\nA = \"1\"\n[entrypoints]\nqnames = [\"p\"]\n");
}

TEST(OverlayMerge, CommentBlock) {
  // Blank lines at the start are cut, including those made of spaces or tabs, while the blank line
  // between two comments stays. White space with no newline after it is the indentation of what
  // follows, so "\n  " leaves the two spaces.
  const struct {
    std::optional<std::string_view> decor;
    std::string_view block;
  } cases[] = {
      {std::nullopt, ""}, {"", ""}, {"\n\n  \n# a\n\n# b\n", "# a\n\n# b\n"}, {"\n  ", "  "}, {"\t\n#x", "#x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ol::comment_block(c.decor), c.block);
}

}  // namespace
}  // namespace overlay_merge_test
