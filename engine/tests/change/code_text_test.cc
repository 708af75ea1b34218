// The code text index: own texts of containers, the sequential cuts checked
// against a plain reference, and large hostile texts.
#include <gtest/gtest.h>

#include <random>

#include "change/fixture.h"
#include "vesk/engine/change/code_text.h"

namespace vesk_engine::change {
namespace {

using namespace change_fixture;
using Texts = std::vector<std::string>;

Cell code(std::string text) { return Cell{ct::CODE, CellPayload::text(std::move(text))}; }

// A node 1 with the given texts and children 2, 3, ... with one text each.
MergedGraph container(const Texts& own, const Texts& kids) {
  Repo r;
  std::vector<Cell> cells;
  for (const std::string& t : own) cells.push_back(code(t));
  r.fn(1, "A", nk::CLASS, std::move(cells));
  for (std::size_t i = 0; i < kids.size(); ++i) {
    r.fn(2 + i, fmt::format("A::m{}", i), nk::METHOD, {code(kids[i])});
    parent(r, 2 + i, 1);
  }
  return merged({std::move(r)});
}

Texts own(const Texts& texts, const Texts& kids) {
  const MergedGraph g = container(texts, kids);
  return CodeText::build(g).own_text(NodeId{1});
}

TEST(CodeText, OwnTexts) {
  const struct {
    Texts texts, kids, want;
  } cases[] = {
      {{"class A { m() { x } y }"}, {"m() { x }"}, {"classA{y}"}},
      {{"class A { m() { z } y }"}, {"m() { z }"}, {"classA{y}"}},  // the child's body changed: same own text
      {{"class A { m() { x } w }"}, {"m() { x }"}, {"classA{w}"}},
      {{"class A {\n\tm() { x }\r\n    y\n}"}, {"m() { x }"}, {"classA{y}"}},  // re-indented
      {{"xabcx"}, {"ab", "abc"}, {"xx"}},             // longest first
      {{"xabx"}, {"ab", "ab"}, {"xx"}},               // the same text twice is cut once
      {{"a b", "a b"}, {}, {"ab"}},                   // equal texts give one string
      {{"z z", "a"}, {}, {"a", "zz"}},                // different texts, sorted
      {{}, {"m() {}"}, {}},                           // no text of its own
      {{"aXbcY"}, {"XbcY", "bc"}, {"a"}},
      {{"abcab"}, {"bca", "ab"}, {""}},               // "bca" first leaves "ab", which the next cut takes
      {{"aXXbc"}, {"XX", "ab"}, {"c"}},               // text that comes together after a cut matches a later one
      {{"aabb"}, {"ab", "x"}, {"ab"}},                // one scan: what comes together stays for that text
      {{"abXcd"}, {"X", "abcd", "bc"}, {"abcd"}},     // ...but never an earlier one
      {{"x\u00a0y\u3000z"}, {}, {"xyz"}},             // Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(own(c.texts, c.kids), c.want) << c.texts.size() << " " << c.kids.size();
}

// The plain reading of the cuts: each text in turn, every non-overlapping
// occurrence from the left, over what the earlier ones left.
std::string reference(std::string text, const std::vector<std::string_view>& cuts) {
  for (std::string_view cut : cuts) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(cut, at)) != std::string::npos; at = hit + cut.size()) {
      out.append(text, at, hit - at);
    }
    out.append(text, at);
    text = std::move(out);
  }
  std::erase_if(text, [](char c) { return c == ' '; });
  return text;
}

TEST(CodeText, CutsAgreeWithThePlainReading) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    auto word = [&](std::size_t len) {
      std::string s;
      for (std::size_t i = 0; i < len; ++i) s.push_back("ab c"[rng() % (round % 2 ? 4 : 2)]);
      return s;
    };
    const std::string text = word(rng() % 40);
    std::vector<std::string> pool;
    for (std::size_t k = rng() % 6; k > 0; --k) {
      std::string p = word(1 + rng() % 6);
      if (p.find(' ') == std::string::npos) pool.push_back(std::move(p));
    }
    std::sort(pool.begin(), pool.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
    const std::vector<std::string_view> cuts(pool.begin(), pool.end());
    ASSERT_EQ(cut_and_squeeze(text, cuts), reference(text, cuts)) << "text '" << text << "' round " << round;
  }
}

TEST(CodeText, SuffixNestedCutsOverAPeriodicText) {
  // Every position ends every cut text: past its budget the index gives way to
  // the plain reading, with the same result.
  const std::string text = std::string(20000, 'a') + "b" + std::string(333, 'a');
  std::vector<std::string> pool;
  for (std::size_t len = 300; len >= 1; --len) pool.push_back(std::string(len, 'a'));
  const std::vector<std::string_view> cuts(pool.begin(), pool.end());
  EXPECT_EQ(cut_and_squeeze(text, cuts), reference(text, cuts));
  EXPECT_EQ(cut_and_squeeze(text, cuts), "b");
}

TEST(CodeText, HostileModuleOfManyFunctions) {
  // 4 MB of 100,000 one-line functions, each a child of the module.
  Repo r;
  std::string module = "const x = 1;\n";
  r.fn(1, "big", nk::MODULE);
  for (std::uint64_t i = 0; i < 100000; ++i) {
    std::string fn = fmt::format("function fn{:06}(a, b) {{ return a + b + {:06}; }}", i, i);
    module += fn + "\n";
    r.g.nodes.push_back(vesk_core::Node{NodeId{10 + i}, {}, vesk_core::Confidence::Strong, {code(std::move(fn))}});
    r.g.nav.kinds[NodeId{10 + i}] = nk::FUNCTION;
    parent(r, 10 + i, 1);
  }
  ASSERT_GE(module.size(), 4'000'000u);
  r.g.nodes[0].cells.push_back(code(std::move(module)));
  std::vector<vesk_graph::types::RepoGraph> repos;
  repos.push_back(std::move(r.g));
  const MergedGraph g(std::move(repos), {});
  EXPECT_EQ(CodeText::build(g).own_text(NodeId{1}), Texts{"constx=1;"});
}

TEST(CodeText, HostileRepeatedByteWithNearMatchingChildren) {
  const std::string text(4'000'000, 'a');
  const std::string near = std::string(4095, 'a') + "b";
  const std::string other = std::string(4094, 'a') + "c";
  const Texts one = own({text}, {near});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), text.size());
  const Texts two = own({text}, {near, other});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].size(), text.size());
}

TEST(CodeText, TablesFromEveryRepository) {
  Repo a;
  a.fn(1, "A", nk::CLASS, {code("class A {}"), json_cell(ct::CODE, "\"json\""), Cell{ct::CODE, CellPayload::bytes("b")}});
  Repo b;
  b.fn(1, "A", nk::MODULE, {code("again")}).fn(2, "A::m", nk::METHOD);
  parent(b, 2, 1);
  parent(b, 2, 1);
  const MergedGraph g = merged({std::move(a), std::move(b)});
  const CodeText x = CodeText::build(g);
  EXPECT_EQ(x.texts.at(NodeId{1}), (std::vector<std::string_view>{"class A {}", "again"}));
  EXPECT_EQ(x.kinds.at(NodeId{1}), nk::CLASS);
  EXPECT_EQ(x.children.at(NodeId{1}), (std::set<NodeId>{NodeId{2}}));
}

}  // namespace
}  // namespace vesk_engine::change
