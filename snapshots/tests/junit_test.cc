/*
 * Tests parse_junit on report text held in memory: which cases become rows, how outcomes are
 * counted, which reports are refused, and how very long or hostile input is handled. Results are
 * flattened by row_text, rows_text and counts into strings, so most checks compare whole texts.
 * The long-input tests build documents just past the XML reader's own limits but under the report
 * cap, and also check that the byte offset in an error still refers to the report as given. The
 * hostile documents may be read or refused, as long as nothing leaks, grows or is printed.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "vesk/snapshots/reports.h"

namespace {

using vesk_snapshots::JunitResult;
using vesk_snapshots::parse_junit;
using vesk_snapshots::TestCaseRecord;

// The order is total, failed, errors, skipped, passed, and the last four add up to the first:
// "2/1/0/0/1" is one failure and one pass among two cases.
std::string counts(const JunitResult& r) {
  return fmt::format("{}/{}/{}/{}/{}", r.cases_total, r.failed, r.errors, r.skipped, r.passed);
}

// One row as "name|suite|classname|file|line|status|message|trace".
std::string row_text(const TestCaseRecord& c) {
  // "-" marks an absent value, while an empty one prints as nothing; the unnamed case further down
  // thus begins with a bare "|".
  auto o = [](const auto& v) -> std::string {
    if (!v) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
    else return std::to_string(*v);
  };
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", c.name, o(c.suite), o(c.classname), o(c.file), o(c.line), c.status,
                     o(c.message), o(c.trace));
}

std::string rows_text(const JunitResult& r) {
  std::string out;
  for (const auto& c : r.cases) out += row_text(c) + "\n";
  return out;
}

TEST(Junit, RowsAndCounts) {
  struct Row {
    std::string what, xml, rows, counts;
  };
  const Row rows[] = {
      {"one failing case among two",
       R"(<testsuites><testsuite name="s"><testcase name="ok"/><testcase name="bad"><failure message="boom">trace</failure></testcase></testsuite></testsuites>)",
       "bad|s|-|-|-|failed|boom|trace\n", "2/1/0/0/1"},
      {"message from the first non-blank line, trace trimmed",
       "<testsuite name=\"s\"><testcase name=\"t\"><failure>\n\n  first line  \r\n    second\n</failure></testcase></testsuite>",
       "t|s|-|-|-|failed|first line|first line  \n    second\n", "1/1/0/0/0"},
      {"skipped, and skipped with an error",
       R"(<testsuite name="s"><testcase name="a"><skipped/></testcase><testcase name="b"><skipped/><error message="e"/></testcase></testsuite>)",
       "b|s|-|-|-|error|e|-\n", "2/0/1/1/0"},
      {"only the first outcome counts",
       R"(<testsuite><testcase name="t"><failure message="one">x</failure><failure message="two">y</failure></testcase></testsuite>)",
       "t|-|-|-|-|failed|one|x\n", "1/1/0/0/0"},
      {"pytest suite lines are 0-based",
       R"(<testsuite name="pytest"><testcase name="a" line="0"><failure/></testcase><testcase name="b" line="41"><failure/></testcase></testsuite>)",
       "a|pytest|-|-|1|failed|-|-\nb|pytest|-|-|42|failed|-|-\n", "2/2/0/0/0"},
      {"other suites: 0 is no line, bad lines none",
       R"(<testsuite name="pytest-x"><testcase name="a" line="0"><failure/></testcase><testcase name="b" line=" +41 "><failure/></testcase><testcase name="c" line="-1"><failure/></testcase><testcase name="d" line="4294967296"><failure/></testcase></testsuite>)",
       "a|pytest-x|-|-|-|failed|-|-\nb|pytest-x|-|-|41|failed|-|-\nc|pytest-x|-|-|-|failed|-|-\nd|pytest-x|-|-|-|failed|-|-\n",
       "4/4/0/0/0"},
      {"testsuites named pytest-something marks its suites",
       R"(<testsuites name="pytest run"><testsuite name="x"><testcase name="a" line="4294967295"><failure/></testcase></testsuite></testsuites>)",
       "a|x|-|-|4294967295|failed|-|-\n", "1/1/0/0/0"},
      {"prefixed names, classname over class, nested suites",
       R"(<j:testsuites xmlns:j="urn:j"><j:testsuite name="outer"><j:testsuite name="inner"><j:testcase classname="C" class="K" file="f.py"><j:failure j:message="m"/></j:testcase></j:testsuite></j:testsuite></j:testsuites>)",
       "|inner|C|f.py|-|failed|m|-\n", "1/1/0/0/0"},
      {"class when classname is absent, case directly under testsuites",
       R"(<testsuites><testcase name="t" class="K"><error>boom</error></testcase></testsuites>)",
       "t|-|K|-|-|error|boom|boom\n", "1/0/1/0/0"},
      {"nested testcase is neither counted nor recorded",
       R"(<testsuite><testcase name="a"><testcase name="b"><failure/></testcase></testcase></testsuite>)", "",
       "1/0/0/0/1"},
      {"text of child elements is not collected; CDATA is",
       R"(<testsuite><testcase name="a"><failure>x<b>no</b><![CDATA[<y>]]></failure></testcase></testsuite>)",
       "a|-|-|-|-|failed|x<y>|x<y>\n", "1/1/0/0/0"},
      {"references resolve, declared entities stay raw",
       "<!DOCTYPE testsuite [<!ENTITY e \"expanded\">]><testsuite><testcase name=\"&lt;&#65;&e;\"><failure message=\"&amp;&e;\">&#66;&e;</failure></testcase></testsuite>",
       "<A&e;|-|-|-|-|failed|&&e;|B&e;\n", "1/1/0/0/0"},
      {"byte-order mark and invalid UTF-8",
       "\xEF\xBB\xBF<testsuite><testcase name=\"a\xFF\"><failure/></testcase></testsuite>",
       "a\xEF\xBF\xBD|-|-|-|-|failed|-|-\n", "1/1/0/0/0"},
  };
  for (const Row& row : rows) {
    auto r = parse_junit(row.xml, "r.xml");
    // Must be an ASSERT, as the lines after it read the result.
    ASSERT_TRUE(r) << row.what << ": " << r.error();
    EXPECT_EQ(rows_text(*r), row.rows) << row.what;
    EXPECT_EQ(counts(*r), row.counts) << row.what;
    for (const auto& c : r->cases) EXPECT_EQ(c.report, "r.xml");
  }
}

// Closes what it opens, so the depth alone can make the parser refuse it.
std::string nested(int depth) {
  std::string xml = "<testsuite>";
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml + "</testsuite>";
}

TEST(Junit, FailuresEndTheReport) {
  struct Row {
    std::string what, xml, message_start;
  };
  // The number of open elements includes the root, so an unclosed case inside an unclosed suite
  // makes 2. The root's prefix is dropped from the message, as x:results shows. Input holding a
  // declaration and comments alone is treated like empty input: no root was found.
  const Row rows[] = {
      {"wrong root", "<results/>", "root element <results> is not <testsuites> or <testsuite>"},
      {"prefixed wrong root", "<x:results xmlns:x=\"u\"/>", "root element <results> is not <testsuites> or <testsuite>"},
      {"unclosed root", "<testsuite>", "document ends with 1 element(s) still open"},
      {"unclosed case", "<testsuite><testcase name=\"a\">", "document ends with 2 element(s) still open"},
      {"empty input", "", "no <testsuites> or <testsuite> element"},
      {"declaration and comments only", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n",
       "no <testsuites> or <testsuite> element"},
      {"mismatched end tag", "<testsuite><testcase></testsuite>", "malformed XML at byte "},
      {"100,000 nested elements", nested(100000), "malformed XML at byte "},
  };
  for (const Row& row : rows) {
    auto r = parse_junit(row.xml, "r.xml");
    ASSERT_FALSE(r) << row.what;
    // Just the start is compared, since the malformed cases go on with an offset and further text.
    EXPECT_TRUE(r.error().starts_with(row.message_start)) << row.what << ": " << r.error();
  }
}

TEST(Junit, ReportCap) {
  // 50 MiB is 52,428,800 bytes, so this is one byte too many.
  std::string big(52428801, ' ');
  auto r = parse_junit(big, "big.xml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "52428801 bytes is over the 50 MiB report cap");
  big.pop_back();  // exactly at the cap: read (and found empty of elements)
  r = parse_junit(big, "big.xml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no <testsuites> or <testsuite> element");
}

TEST(Junit, OutcomeTextIsCappedOnACharacterBoundary) {
  std::string body;
  for (int i = 0; i < 40000; ++i) body += "\xC3\xA9";  // 80,000 bytes of é
  auto r = parse_junit("<testsuite><testcase name=\"a\"><failure>" + body + "</failure></testcase></testsuite>", "r");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->cases.size(), 1u);
  // The cap counts characters, not bytes: 4096 of two bytes each are 8192 bytes, and none is
  // split.
  EXPECT_EQ(*r->cases[0].trace, body.substr(0, 4096 * 2));  // 4096 characters kept by sanitising
}

// A text of any length within the report cap (a whole log in a failure) is
// read, in character data or CDATA, and keeps what a short one keeps. One
// report near the cap holds a text of each form, each past the reader's
// 10,000,000-byte text node.
TEST(Junit, TextsOfAnyLengthWithinTheCap) {
  // Whole pieces, at least `bytes` of them.
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    // Rounded up to whole pieces: for the 11-byte "cdata line\n" and 10,100,000 bytes this gives
    // 918,182 pieces, or 10,100,002 bytes. A cut piece could end inside a reference or a UTF-8
    // sequence and spoil the document.
    const std::size_t total = (bytes + piece.size() - 1) / piece.size() * piece.size();
    std::string out(piece);
    // The loop doubles the text in each pass and copies no more than is still lacking, so a
    // one-byte piece reaches 10,100,000 in 24 passes. Both the length so far and the total are
    // multiples of the piece, so the last copy ends on a whole one too.
    out.reserve(total);
    while (out.size() < total) out.append(out.data(), std::min(out.size(), total - out.size()));
    return out;
  };
  // Just past the 10,000,000-byte limit, yet small enough that five such texts, some 50,500,000
  // bytes, fit under the cap of 52,428,800.
  constexpr std::size_t kLong = 10'100'000;
  const struct {
    const char* name;
    std::string text;
    std::string_view trace_starts;
  } cases[] = {
      {"text", repeat("x", kLong), "xxxx"},
      {"cdata", "<![CDATA[" + repeat("cdata line\n", kLong) + "]]>", "cdata line\ncdata"},
      {"references", repeat("text &amp; more &#x41; ", kLong), "text & more A text"},
      {"crlf", repeat("line\r\n", kLong), "line\nline\n"},
      {"utf-8", repeat("\xC3\xA9\xE2\x82\xAC", kLong), "\xC3\xA9\xE2\x82\xAC\xC3\xA9"},
  };
  // The "]>" inside the comment does not end the DOCTYPE; code that took the first "]>" for its
  // end would start reading the elements too early.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE testsuite [<!-- ]> -->]>\n<testsuite name=\"s\">";
  for (const auto& c : cases)
    xml += fmt::format("<testcase name=\"{}\"><failure message=\"m\">{}</failure></testcase>", c.name, c.text);
  xml += "</testsuite>";
  // Guards the test itself: over the cap the report would be refused for its size and the long
  // texts never reached.
  ASSERT_LE(xml.size(), vesk_snapshots::kReportCapBytes);
  auto r = parse_junit(xml, "r.xml");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), "5/5/0/0/0");
  ASSERT_EQ(r->cases.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r->cases[i].name, cases[i].name);
    const std::string& trace = r->cases[i].trace.value_or("");
    EXPECT_TRUE(trace.starts_with(cases[i].trace_starts)) << cases[i].name << ": " << trace.substr(0, 40);
  }
  constexpr std::size_t kShort = 10;
  // An error after a long text is placed in the report as it came.
  const std::string tail = "</failure></testcase><&></testsuite>";
  // After the text come "</failure>" with 10 bytes, "</testcase>" with 11 and "<" with 1, so the
  // '&' lies 22 bytes on. The short length runs through the same check to show that the long one
  // changes nothing.
  const std::string head = "<testsuite><testcase name=\"a\"><failure>";
  for (const std::size_t length : {kShort, kLong}) {
    const std::string xml = head + std::string(length, 'x') + tail;
    auto r = parse_junit(xml, "r.xml");
    ASSERT_FALSE(r);
    const std::size_t at = std::stoul(r.error().substr(r.error().find("byte ") + 5));
    EXPECT_EQ(at - (head.size() + length), 22u) << r.error();  // at the '&' after "<"
  }
}

// An attribute value or a comment past the reader's 10,000,000-byte limit
// is read and cut, as a long text is: the report is kept, the message keeps
// its start (a cut splits no reference or UTF-8 sequence), a comment says
// nothing, and an error after them is placed in the report as it came.
TEST(Junit, AttributesAndCommentsOfAnyLengthWithinTheCap) {
  constexpr std::size_t kLong = 10'100'000;
  // Appends whole pieces until the size is reached, so no reference or character is cut by the
  // test's own input.
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
  };
  // The quoted value stands in single quotes so that it can hold double ones. In "other" the long
  // attribute comes before the message, which must still be found after it. In "comment" the long
  // part lies outside the failure, whose message must be untouched.
  const struct {
    const char* name;
    std::string attrs;  // the failure's attributes
    std::string body;   // what the case holds beside the failure
    std::string_view message_starts;
  } cases[] = {
      {"message", "message=\"" + repeat("m", kLong) + "\"", "", "mmmm"},
      {"quoted", "type='t' message='" + repeat("a &amp; \"b\" &#x41; \xC3\xA9\xE2\x82\xAC ", kLong) + "'", "",
       "a & \"b\" A \xC3\xA9\xE2\x82\xAC a"},
      {"other", "type=\"" + repeat("t", kLong) + "\" message=\"short\"", "", "short"},
      {"comment", "message=\"after\"", "<!--" + repeat("c-c ", kLong) + "-->", "after"},
  };
  std::string xml = "<testsuite name=\"s\">";
  for (const auto& c : cases)
    xml += fmt::format("<testcase name=\"{}\">{}<failure {}>trace</failure></testcase>", c.name, c.body, c.attrs);
  xml += "</testsuite>";
  ASSERT_LE(xml.size(), vesk_snapshots::kReportCapBytes);
  auto r = parse_junit(xml, "r.xml");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(counts(*r), "4/4/0/0/0");
  ASSERT_EQ(r->cases.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->cases[i].name, cases[i].name);
    const std::string& message = r->cases[i].message.value_or("");
    EXPECT_TRUE(message.starts_with(cases[i].message_starts)) << cases[i].name << ": " << message.substr(0, 40);
    // The trace follows the long attribute or comment, so finding it whole shows that reading went
    // on at the right place.
    EXPECT_EQ(r->cases[i].trace.value_or(""), "trace") << cases[i].name;
  }
  // An error after a long attribute or comment is placed in the report as it came.
  const std::string tail = "</testcase><&></testsuite>";
  for (const std::string_view form : {"attribute", "comment"}) {
    for (const std::size_t length : {std::size_t{10}, kLong}) {
      const std::string head = form == "attribute"
                                   ? "<testsuite><testcase name=\"a\"><failure message=\"" + std::string(length, 'm') + "\"/>"
                                   : "<testsuite><testcase name=\"a\"><!--" + std::string(length, 'm') + "-->";
      auto r = parse_junit(head + tail, "r.xml");
      ASSERT_FALSE(r) << form;
      const std::size_t at = std::stoul(r.error().substr(r.error().find("byte ") + 5));
      EXPECT_EQ(at - head.size(), 12u) << form << " " << length << ": " << r.error();  // at the '&' after "<"
    }
  }
}

// A processing instruction past the reader's 10,000,000-byte limit, or one
// whose target is past its 50,000-byte limit on a name, is left out; an
// element or attribute name past that limit is no name the report reads:
// the cases around them are read all the same, a start tag still matches its
// end tag, two long names that differ still do not, and an error after them
// is placed in the report as it came.
TEST(Junit, ProcessingInstructionsAndNamesOfAnyLengthWithinTheCap) {
  // kName is past the 50,000-byte limit on names but far below the 10,000,000-byte one, so those
  // forms reach the name limit alone; the long element name is past both.
  constexpr std::size_t kLong = 10'100'000, kName = 60'000;
  const std::string element(kLong, 'e'), attribute(kName, 'a'), target(kName, 't');
  const struct {
    const char* form;
    std::string markup;  // between the cases "a" and "b"
  } forms[] = {
      {"instruction", "<?tool " + std::string(kLong, 'x') + "?>"},
      {"instruction target", "<?" + target + " data?>"},
      {"element name", "<" + element + " k=\"v\">text<" + element + "/></" + element + ">"},
      {"attribute name", "<x " + attribute + "=\"1\" y=\"2\"/>"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    // The markup sits between a passing and a failing case, so losing either, or taking the markup
    // for a case, would change the counts "2/1/0/0/1".
    const std::string xml = "<?xml version=\"1.0\"?><testsuite name=\"s\"><testcase name=\"a\"/>" + f.markup +
                            "<testcase name=\"b\"><failure message=\"m\">t</failure></testcase></testsuite>";
    ASSERT_LE(xml.size(), vesk_snapshots::kReportCapBytes);
    auto r = parse_junit(xml, "r.xml");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), "2/1/0/0/1");
    EXPECT_EQ(rows_text(*r), "b|s|-|-|-|failed|m|t\n");
  }
  // Long names that differ close no element; an error after a long name is placed as it came.
  auto mismatched = parse_junit("<testsuite><" + element + "></" + std::string(kLong, 'f') + "></testsuite>", "r.xml");
  // Both names have the same length and differ in their letters, so the check fails if long names
  // are matched by length alone.
  ASSERT_FALSE(mismatched);
  // The head ends with a closed element, so of the text added below, '<' is at offset 0 and '&' at
  // 1.
  const std::string head = "<testsuite><testcase name=\"a\"/><" + element + "/>";
  auto after = parse_junit(head + "<&></testsuite>", "r.xml");
  ASSERT_FALSE(after);
  const std::size_t at = std::stoul(after.error().substr(after.error().find("byte ") + 5));
  EXPECT_EQ(at - head.size(), 1u) << after.error();  // at the '&' after "<"
}

// Hostile documents: nothing is fetched, expanded or printed.
TEST(Junit, HostileDocuments) {
  vesk_test::TempDir t;
  vesk_test::write_file(t.path / "canary.txt", "CANARY-CONTENT");
  const std::string canary = "file://" + (t.path / "canary.txt").string();
  // Each level refers ten times to the one before, starting from 3 bytes, so l9 would expand to 3
  // times 10^9 bytes.
  std::string laughs = "<!DOCTYPE testsuite [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += fmt::format("<!ENTITY l{} \"", i);
    for (int k = 0; k < 10; ++k) laughs += fmt::format("&l{};", i - 1);
    laughs += "\">";
  }
  laughs += "]><testsuite><testcase name=\"&l9;\"><failure message=\"&l9;\">&l9;</failure></testcase></testsuite>";
  // No nesting here: one 10,000-byte entity is used 1000 times, which would give 10,000,000 bytes
  // in the name and as many again in the failure.
  std::string quadratic = "<!DOCTYPE testsuite [<!ENTITY a \"" + std::string(10000, 'x') + "\">]><testsuite><testcase name=\"";
  for (int i = 0; i < 1000; ++i) quadratic += "&a;";
  quadratic += "\"><failure>";
  for (int i = 0; i < 1000; ++i) quadratic += "&a;";
  quadratic += "</failure></testcase></testsuite>";
  // These try outside entities in text and attributes, an outside DTD, a parameter entity and a
  // network address, besides the two expanding documents.
  const std::string documents[] = {
      "<!DOCTYPE testsuite [<!ENTITY x SYSTEM \"" + canary +
          "\">]><testsuite><testcase name=\"a\"><failure>&x;</failure></testcase></testsuite>",
      quadratic,
      "<!DOCTYPE testsuite [<!ENTITY x SYSTEM \"" + canary +
          "\">]><testsuite><testcase name=\"&x;\"><failure message=\"&x;\">&x;</failure></testcase></testsuite>",
      "<!DOCTYPE testsuite SYSTEM \"" + canary + "\"><testsuite><testcase name=\"a\"><failure/></testcase></testsuite>",
      "<!DOCTYPE testsuite [<!ENTITY % p SYSTEM \"" + canary + "\"> %p;]><testsuite/>",
      "<!DOCTYPE testsuite [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><testsuite><testcase name=\"&x;\"/></testsuite>",
      laughs,
  };
  for (const std::string& xml : documents) {
    // libxml2 prints its errors to standard error when no handler takes them, so the capture would
    // show any that slipped past.
    testing::internal::CaptureStderr();
    auto r = parse_junit(xml, "r.xml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << xml;
    // Refusing the document is as good as reading it; what counts is checked on the rows of those
    // that were read.
    if (!r) continue;
    for (const auto& c : r->cases) {
      EXPECT_EQ(row_text(c).find("CANARY"), std::string::npos) << xml;
      // Unexpanded, the repeated "&a;" takes 3 bytes for each of 1000 uses, so name and trace come
      // to about 6000 bytes, under the limit; a single expanded use would add 10,000 before any
      // cut.
      EXPECT_LT(c.name.size() + c.trace.value_or("").size(), 8000u) << xml.substr(0, 60);  // no expansion
    }
  }
}

}  // namespace
