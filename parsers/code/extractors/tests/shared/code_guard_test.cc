/*
 * Checks which byte offsets of a source text count as code and which lie in comments or string
 * literals. CodeMap scans a whole text with the rules of one language family and keeps the
 * non-code spans; LazyGuard picks the language from a path, answers the same questions and counts
 * the ones it refuses. Tests find an offset by searching for a marker word in the text and ask
 * about that offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vesk/code_extractors/cli/cli.h"
#include "vesk/code_extractors/shared/code_guard.h"

namespace {

using vesk_code_extractors::cli::CodeMap;
using vesk_code_extractors::cli::ScriptStyle;
using vesk_code_extractors::code_guard::GuardTest;
using vesk_code_extractors::code_guard::LazyGuard;

// Offset of the first occurrence of `needle` (which must exist).
std::size_t at(std::string_view text, std::string_view needle) {
  // Uses the first match, so a needle that also occurs earlier in the text would probe the wrong
  // place. A missing needle fails the test but still returns npos, as the fatal gtest checks need
  // a void function.
  auto p = text.find(needle);
  EXPECT_NE(p, std::string_view::npos) << needle;
  return p;
}

struct Probe {
  const char* needle;
  bool code;
};

// Only the first byte of each needle is probed. That is why some needles carry a quote or a
// neighbouring word: it moves the probe to the exact byte in question.
void expect_probes(std::string_view text, const CodeMap& map, std::initializer_list<Probe> probes) {
  for (const auto& p : probes) EXPECT_EQ(map.is_code(at(text, p.needle)), p.code) << "at " << p.needle << " in: " << text;
}

TEST(CodeGuard, FilesWithoutGuardAnswerCodeAndCountNothing) {
  const std::string text = "# comment \"str\"\n";
  // Only the last extension of the final path part decides: .py.bak is not Python, and neither is
  // a file inside a directory called dir.py.
  for (const char* path : {"Makefile", "notes.txt", "src/app.ts", "archive.py.bak", "dir.py/file"}) {
    LazyGuard g(path, text);
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_TRUE(g.is_code(i)) << path;
    // Offset 2 is no quote at all. Without a guard the answer is yes, so callers are not blocked
    // in languages that have no map.
    EXPECT_TRUE(g.opens_literal(2)) << path;
    EXPECT_EQ(g.dropped(), 0u) << path;
    EXPECT_EQ(g.lang(), "none");
  }
}

TEST(CodeGuard, ExtensionIsCaseInsensitive) {
  const std::string py = "x = 1 # c\n";
  // A backslash path with an upper-case extension still resolves to Python.
  LazyGuard a("pkg\\MOD.PY", py);
  EXPECT_FALSE(a.is_code(at(py, "c")));
  EXPECT_EQ(a.lang(), "python");
  const std::string rs = "let x = 1; // c\n";
  LazyGuard b("src/lib.Rs", rs);
  EXPECT_FALSE(b.is_code(at(rs, "c\n")));
  EXPECT_EQ(b.lang(), "rust");
  LazyGuard c("stubs/x.pyi", py);
  EXPECT_FALSE(c.is_code(at(py, "# c")));
}

TEST(CodeGuard, PythonSpansAndFStrings) {
  // The triple-quoted string ends right after the backslash, so code1 is code. F-strings stay code
  // in every prefix spelling tried, while xf is no such prefix and its string is an ordinary
  // literal.
  const std::string text =
      "a = 'plain' # hash comment\n"
      "b = \"\"\"triple \\\"\"\" + code1\n"
      "c = b'bytes' + u'uni' + rb'raw'\n"
      "d = f'fs{x}' + F\"FS\" + rf'rf' + fr'fr' + FR'FR'\n"
      "e = xf'glued'\n";
  LazyGuard g("m.py", text);
  struct Case {
    const char* needle;
    bool code;
  } cases[] = {{"plain", false}, {"hash comment", false}, {"triple", false}, {"code1", true},
               {"bytes", false}, {"uni", false},          {"raw", false},    {"fs{x}", true},
               {"FS", true},     {"rf'", true},           {"'rf'", true},    {"fr'", true},
               {"'FR'", true},   {"glued", false},        {"a = ", true}};
  std::uint64_t falses = 0;
  for (const auto& c : cases) {
    // Needles that begin with a quote are moved on by one byte, so that the probe lands on the
    // text inside the string and not on its delimiter.
    const bool got = g.is_code(at(text, c.needle) + (std::string_view(c.needle).starts_with("'") ? 1 : 0));
    EXPECT_EQ(got, c.code) << c.needle;
    if (!got) ++falses;
  }
  // Every refused query adds one to the counter, so the total must equal the number of false
  // answers.
  EXPECT_EQ(g.dropped(), falses);
}

TEST(CodeGuard, OpensLiteralOnlyAtTheFirstByte) {
  const std::string text = "x = 'abc'\n";
  LazyGuard g("m.py", text);
  const auto q = at(text, "'");
  EXPECT_TRUE(g.opens_literal(q));
  EXPECT_FALSE(g.opens_literal(q + 1));
  EXPECT_FALSE(g.opens_literal(0));
  // The two refusals count, the accepted query does not.
  EXPECT_EQ(g.dropped(), 2u);
}

TEST(CodeMapCFamily, RustLiterals) {
  // A single quote may open a lifetime, a loop label or a character; only the characters are
  // literals. The r that ends bar does not start a raw string, so its span begins at the quote,
  // and the br prefix stays code as well.
  const std::string text =
      "fn f<'a>(x: &'a str) { 'outer: loop { break 'outer; } }\n"
      "let c = 'x'; let e = '\\u{1F600}'; let n = '\xC3\xA9'; let t = '\\n';\n"
      "let r = r#\"raw \"quoted\" body\"# ; code2;\n"
      "let s = bar\"plainstr\"; let b = br\"bytes\"; code3;\n";
  const CodeMap m = CodeMap::c_family(text);
  expect_probes(text, m,
                {{"'a>", true}, {"'a str", true}, {"'outer:", true}, {"'outer;", true}, {"'x'", false},
                 {"'\\u{", false}, {"'\xC3", false}, {"'\\n'", false}, {"r#\"", false}, {"quoted", false},
                 {" body", false}, {"code2", true}, {"bar", true}, {"plainstr", false}, {"br\"", true},
                 {"bytes", false}, {"code3", true}});
  // The raw string span starts at the r.
  EXPECT_TRUE(m.opens_literal(at(text, "r#\"")));
}

TEST(CodeMapCFamily, CommentsAndCSharpVerbatim) {
  // Block comments nest here, so "still" is hidden until the second close. In a verbatim string a
  // backslash does not escape the quote, and a doubled quote does not end it.
  const std::string text =
      "a /* outer /* inner */ still */ code1 // line\n"
      "s = @\"C:\\dir\\\"; code2 @\"say \"\"q\"\" end\"; code3\n"
      "t = $@\"{x}\"; code4 /* unterminated";
  const CodeMap m = CodeMap::c_family(text);
  expect_probes(text, m,
                {{"outer", false}, {"inner", false}, {"still", false}, {"code1", true}, {"line", false},
                 {"C:", false}, {"code2", true}, {"say", false}, {"q\"\"", false}, {"end", false}, {"code3", true},
                 {"{x}", false}, {"code4", true}, {"unterminated", false}});
  // An unterminated comment runs to the end of the text; a span's end is one past its last byte.
  EXPECT_EQ(m.spans.back().second, text.size());
  EXPECT_TRUE(m.is_code(at(text, "\n")));  // the newline after a line comment stays code
}

TEST(CodeMapScript, RubyHeredocAndBlockComments) {
  // A block comment opens only at the start of a line, so the indented =begin is code. The whole
  // =end line is hidden. The last opener has no terminator, and the line after it remains code.
  const std::string text =
      "=begin\nhidden\n=end trailing\ncode1\n"
      "  =begin\ncode2\n"
      "x = <<~SQL\n  select 1\n  SQL\ncode3\n"
      "y = <<SQL\ncode4\n";
  const CodeMap m = CodeMap::script(text, ScriptStyle::Ruby);
  expect_probes(text, m,
                {{"hidden", false}, {"trailing", false}, {"code1", true}, {"code2", true}, {"select", false},
                 {"  SQL\ncode3", false}, {"code3", true}, {"code4", true}});
  // The heredoc body starts on the line after its opener.
  EXPECT_TRUE(m.is_code(at(text, "<<~SQL")));
  EXPECT_TRUE(m.opens_literal(at(text, "  select")));
}

TEST(CodeMapScript, PhpAttributesCommentsAndHeredoc) {
  // A hash followed by a bracket opens an attribute, which is code except for the strings in it;
  // any other hash here starts a comment.
  const std::string text =
      "#[Route(\"/x\")] code0\n"
      "# hash\n// slash\n/* block */ code1\n"
      "$s = <<<'EOT'\n  body\n  EOT;\ncode2\n";
  const CodeMap m = CodeMap::script(text, ScriptStyle::Php);
  expect_probes(text, m,
                {{"#[", true}, {"Route", true}, {"/x", false}, {"code0", true}, {"hash", false}, {"slash", false},
                 {"block", false}, {"code1", true}, {"body", false}, {"code2", true}});
  EXPECT_FALSE(m.is_code(at(text, "  EOT;")));
  EXPECT_FALSE(m.is_code(at(text, ";\ncode2")));  // the terminator line belongs to the body
  // The body stops before the newline of its terminator line.
  EXPECT_TRUE(m.is_code(at(text, ";\ncode2") + 1));
}

TEST(CodeMapScript, PythonTripleQuotesIgnoreBackslashes) {
  // In the triple-quoted string the backslash does not protect the closing quotes; in the ordinary
  // string it does, so that one runs past x to the last quote.
  const std::string text = "s = '''a\\''' + code1\nt = \"x\\\"y\" + code2\n";
  const CodeMap m = CodeMap::script(text, ScriptStyle::Python);
  expect_probes(text, m, {{"a\\", false}, {"code1", true}, {"x\\", false}, {"code2", true}});
}

TEST(CodeMapScript, SpansAreOrderedAndNonOverlapping) {
  const std::string text = "a = 'x' # c\n\"y\" '''z''' #\n";
  const CodeMap m = CodeMap::script(text, ScriptStyle::Python);
  for (std::size_t i = 0; i < m.spans.size(); ++i) {
    EXPECT_LT(m.spans[i].first, m.spans[i].second);
    // Spans may touch but not overlap, which lets a search assume they are sorted.
    if (i > 0) EXPECT_LE(m.spans[i - 1].second, m.spans[i].first);
  }
  // The two short strings, the triple-quoted one and both comments, the last of which is a bare
  // hash.
  EXPECT_EQ(m.spans.size(), 5u);
}

}  // namespace
