#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/data/data_entities.h"

namespace vesk_data_literals_test {

namespace de = vesk_code_extractors::data_entities;
using de::Joint;

std::vector<std::string> bodies_of(std::string_view src) {
  std::vector<std::string> out;
  for (const auto& l : de::joined_literals(src).lits)
    out.emplace_back(src.substr(l.body_start, l.body_end - l.body_start));
  return out;
}

TEST(DataLiterals, WhichQuotesOpenLiterals) {
  using V = std::vector<std::string>;
  const struct {
    const char* src;
    V bodies;
  } cases[] = {
      {"it don't matter 'x'", V{"x"}},
      {"a = rb'x' + f'y' + ab'z'", V{"x", "y"}},
      {"re = /'[a-z]'/g; s = 'x'", V{"x"}},
      {"x = a / b; y = 'q'", V{"q"}},
      {"s = \"a\\\"b\" # 'not'\nt = `c`", V{"a\\\"b", "c"}},
      {"// 'no'\n/* \"no\" */ 'yes'", V{"yes"}},
      {"q = '''multi\nline''' + \"\"\"x\"\"\"", V{"multi\nline", "x"}},
      {"e = '' + \"\" + ``", V{"", "", ""}},
      {"v = @\"C:\\path \"\"q\"\"\"", V{"C:\\path \"\"q\"\""}},
      {"let s = r#\"a \"quoted\" b\"#;", V{"a \"quoted\" b"}},
      {"for\"x\"", V{"x"}},
      {"sql = <<~SQL\n  SELECT 1\n  SQL\nafter 'z'", V{"  SELECT 1\n", "z"}},
      {"$q = <<<EOT\nSELECT 2\nEOT;\n", V{"SELECT 2\n"}},
      // A closing line is the first after the opener whose trimmed text is the
      // identifier (its leading word for "<<<"), not one before the opener nor
      // one holding more; two openers of one identifier close at their own.
      {"SQL_2\nq = <<~SQL_2\n  SELECT 3\n  SQL_2 x\n\tSQL_2\v \nafter", V{"  SELECT 3\n  SQL_2 x\n"}},
      {"a = <<-EOS\none\nEOS\nb = <<-EOS\ntwo\n  EOS\n", V{"one\n", "two\n"}},
      {"$q = <<<EOT\nEOTX\n EOT, 1);\n", V{"EOTX\n"}},
      {"x << y; a <<b; 'k'", V{"k"}},
      {"bad = 'no close\n'", V{}},
      // An unterminated double quote is no literal; the scan resumes after it.
      {"a = 'x'; b = \"open\nc = 'y'", V{"x", "y"}},
      {"a = '\\'\\' no close\nb = 'y'", V{"y"}},
      // Both verbatim prefixes, a hash comment at the very start, and runs of
      // bytes that open nothing before, between and after literals.
      {"$@\"a \"\"b\"\"\" and @$\"c\"", V{"a \"\"b\"\"", "c"}},
      {"# 'no'\n'y' tail", V{"y"}},
      {"plain words only", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(bodies_of(c.src), c.bodies) << c.src;
}

TEST(DataLiterals, Joints) {
  const struct {
    const char* src;
    Joint joint;
  } cases[] = {
      {"q = 'SELECT * ' + 'FROM users'", Joint::Concat},
      {"q = 'a' 'b'", Joint::Concat},
      {"q = \"a\" \\\n \"b\"", Joint::Concat},
      {"q = 'a' + + 'b'", Joint::Apart},
      {"sb.append('SELECT *');\nsb.append(' FROM t');", Joint::Append},
      {"$sql = 'SELECT *'; $sql .= ' FROM t';", Joint::Append},
      {"q = 'a'; this->sql .= 'b'", Joint::Append},
      {"b.WriteString(\"a\"); b.WriteString(\"b\")", Joint::Append},
      {"x('a').append('b')", Joint::Append},
      {"'a'); x = foo('b'", Joint::Apart},
      {"'a'); x.remove('b'", Joint::Apart},
  };
  for (const auto& c : cases) {
    const auto jl = de::joined_literals(c.src);
    ASSERT_EQ(jl.lits.size(), 2u) << c.src;
    EXPECT_EQ(jl.joints[0], Joint::Apart);
    EXPECT_EQ(jl.joints[1], c.joint) << c.src;
  }
  const std::string far = "'a'" + std::string(161, ' ') + "'b'";
  EXPECT_EQ(de::joined_literals(far).joints[1], Joint::Apart);
}

TEST(DataLiterals, JoinGroupMapsPiecesBack) {
  const std::string src = "q = 'SELECT * ' + 'FROM users'";
  const auto jl = de::joined_literals(src);
  const auto g = de::join_group(src, jl.lits.data(), jl.joints.data(), 2);
  EXPECT_EQ(g.text, "SELECT * FROM users");
  ASSERT_EQ(g.segments.size(), 2u);
  EXPECT_EQ(g.segments[0], (de::Segment{jl.lits[0].body_start, 0, 9}));
  EXPECT_EQ(g.segments[1], (de::Segment{jl.lits[1].body_start, 9, 10}));
  EXPECT_EQ(de::file_offset(g.segments, 14), src.find("users"));

  const std::string app = "sb.append('SELECT *');\nsb.append(' FROM t');";
  const auto ja = de::joined_literals(app);
  EXPECT_EQ(de::join_group(app, ja.lits.data(), ja.joints.data(), 2).text, "SELECT *\n FROM t");
  EXPECT_EQ(de::blank_escapes("SELECT\\n*\\tFROM\\\\n"), "SELECT  *  FROM\\\\n");
}

// Hostile texts stay linear: many heredoc openers without a closing line,
// and one literal of nested "(select" without FROM.
TEST(DataLiterals, HostileTextsStayLinear) {
  std::string heredocs;
  while (heredocs.size() < (4u << 20)) heredocs += "x <<AB\n";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_TRUE(de::joined_literals(heredocs).lits.empty());
  std::string nested = "q = \"x ";
  while (nested.size() < (4u << 20)) nested += "(select ";
  nested += "\"";
  EXPECT_FALSE(de::has_subquery(nested));
  const auto a = de::extract_data_entity_access(nested, vesk_core::NodeId{1}, vesk_core::RepoId{1});
  EXPECT_TRUE(a.entities.nodes.empty());
  std::string closed = nested.substr(0, nested.size() - 1) + " from t)\"";
  EXPECT_TRUE(de::has_subquery(closed));
  // One long line of openers that never close: regular expressions with an
  // open class, escaped single quotes, raw strings.
  for (std::string unit : {"(/[", "'\\", " r#\""}) {
    std::string line;
    while (line.size() < (2u << 20)) line += unit;
    line += "x\nq = 'tail'";
    const auto lits = de::joined_literals(line).lits;
    ASSERT_FALSE(lits.empty()) << unit;
    EXPECT_EQ(line.substr(lits.back().body_start, 4), "tail") << unit;
  }
  // Many distinct names: counters and membership stay linear.
  std::string many;
  for (int i = 0; many.size() < (1u << 20); ++i)
    many += "db.collection('c" + std::to_string(i) + "').find()\n__tablename__ = 't" + std::to_string(i) + "'\n";
  const auto m = de::extract_data_entity_access(many, vesk_core::NodeId{1}, vesk_core::RepoId{1});
  EXPECT_EQ(m.declared.size() * 2, m.entities.nodes.size());
  const auto elapsed = vesk_testing::thread_cpu_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 20);
}

}  // namespace vesk_data_literals_test
