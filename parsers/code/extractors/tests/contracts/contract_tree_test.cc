/*
 * Checks the YAML subset reader and the JSON reader that both produce YNode trees. render_ynode
 * turns a tree into one short string, so a whole parse result, including order and scalar kinds,
 * can be compared in a single expectation. The other tests feed very deep or broken input, which
 * has to give a bounded tree or a refusal.
 */
#include "vesk/code_extractors/contracts/contract_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ctr = vesk_code_extractors::contracts;

// A compact rendering: kind letter and text for scalars, {k=v,...} and [a,...].
std::string render_ynode(const ctr::YNode& root) {
  std::string out;
  struct Item {
    const ctr::YNode* node;
    std::string prefix;
    std::string suffix;
  };
  // An explicit stack replaces recursion, so the depth of a tree cannot exhaust the call stack.
  std::vector<Item> stack{{&root, "", ""}};
  while (!stack.empty()) {
    // Taken out by move before anything is pushed, because a push may reallocate the vector and
    // leave a reference dangling.
    Item it = std::move(stack.back());
    stack.pop_back();
    out += it.prefix;
    if (it.node == nullptr) {
      out += it.suffix;
      continue;
    }
    const ctr::YNode& n = *it.node;
    if (n.is_scalar()) {
      // Null and number share the letter n, so only the text tells them apart: n:1.5e3 against n:~
      // or n: with nothing after it.
      out += std::string(n.kind.substr(0, 1)) + ":" + n.text + it.suffix;
      continue;
    }
    const bool map = n.is_map();
    // An item without a node stands for the closing bracket. It is pushed before the children and
    // so pops after them.
    stack.push_back({nullptr, "", std::string(map ? "}" : "]") + it.suffix});
    const std::size_t count = map ? n.map.size() : n.list.size();
    // Pushed last to first so that they pop in document order; the first child gets no comma.
    for (std::size_t i = count; i-- > 0;) {
      std::string pre = i == 0 ? "" : ",";
      if (map) pre += n.map[i].first + "=";
      stack.push_back({map ? &n.map[i].second : &n.list[i], pre, ""});
    }
    out += map ? "{" : "[";
  }
  return out;
}

TEST(ContractYamlReader, SubsetCases) {
  // Unsupported values (aliases, block scalars, merge and complex keys, unclosed quotes) lose
  // their entry while the keys after them are still read. Integers keep their source spelling, as
  // in 0x1F, and 1_000 stays a string.
  struct Case {
    const char* yaml;
    const char* tree;
  } cases[] = {
      {"a: 1\nb: [x, 'y z', {k: v}]\n", "{a=i:1,b=[s:x,s:y z,{k=s:v}]}"},
      {"tags:\n- a\n- b\nname: n\n", "{tags=[s:a,s:b],name=s:n}"},
      {"- name: a\n  kind: b\n- name: c\n", "[{name=s:a,kind=s:b},{name=s:c}]"},
      {"a: *ref\nb: |\n  text: 1\n  more\nc: >-\n  x\nd: 1\n", "{d=i:1}"},
      {"a: 0x1F\nb: 0o17\nc: -12\nd: 1.5e3\ne: .inf\nf: 1_000\ng: 0x\nh: ~\ni:\nj: True\n",
       "{a=i:0x1F,b=i:0o17,c=i:-12,d=n:1.5e3,e=n:.inf,f=s:1_000,g=s:0x,h=n:~,i=n:,j=b:True}"},
      {"a: \"x\\qy\"\nb: 'it''s'\nc: &anchor !tag v # note\n", "{a=s:x\\qy,b=s:it's,c=s:v}"},
      {"k: [a, b\n  c]\nn: 1\n", "{k=[s:a,s:b c],n=i:1}"},
      {"k: [a, b\n]\nn: 1\n", "{k=[s:a,s:b],n=i:1}"},
      {"%YAML 1.2\n---\na: 1\n---\nb: 2\n", "{a=i:1,b=i:2}"},
      {"a: 'x\nb: [1, 2}\nc: 3\n", "{c=i:3}"},
      {"a: 0\n? complex\n: v\n<<: *base\nx:\n  - - 1\n    - 2\n", "{a=i:0,x=[[i:1,i:2]]}"},
      {"url: http://h:8080/p\nt: 12:30\n'q k': v\n", "{url=s:http://h:8080/p,t=s:12:30,q k=s:v}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_ynode(ctr::read_yaml(c.yaml)), c.tree) << c.yaml;
  EXPECT_EQ(ctr::read_yaml("a: \"x\\ny\"\n").get("a")->text, "x\ny");
}

TEST(ContractYamlReader, NestingBeyondTheBoundReadsNullAndReadingResumes) {
  std::string text;
  for (int i = 0; i < 66; ++i) text += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
  text += std::string(66, ' ') + "leaf: x\n" + "after: 1\n";
  const ctr::YNode root = ctr::read_yaml(text);
  const ctr::YNode* n = &root;
  // Walks k0 to k63, which leaves n at the map holding k64. The value of k64 would be one map too
  // deep and reads as null, yet the later root key is still found.
  for (int i = 0; i < 64; ++i) {
    n = n->get("k" + std::to_string(i));
    ASSERT_NE(n, nullptr) << i;
  }
  ASSERT_TRUE(n->is_map());
  EXPECT_TRUE(n->get("k64")->is_null());
  EXPECT_EQ(root.get("after")->text, "1");

  // Hostile depth: ten thousand nested mappings, sequences and flow brackets.
  std::string deep, dashes, flow = "a: ";
  for (int i = 0; i < 10000; ++i) deep += std::string(i, ' ') + "k:\n";
  for (int i = 0; i < 10000; ++i) dashes += "- ";
  flow += std::string(100000, '[');
  EXPECT_TRUE(ctr::read_yaml(deep).is_map());
  EXPECT_TRUE(ctr::read_yaml(dashes + "x\n").is_list());
  EXPECT_EQ(render_ynode(ctr::read_yaml(flow + "\nb: 1\n")), "{b=i:1}");
}

TEST(ContractJsonReader, KeepsRepeatedKeysAndWritesNumbersPositionally) {
  // The last integer is one below the 64-bit minimum, so it becomes a number and is rounded to
  // -9223372036854775808.
  auto t = ctr::read_json(R"({"a":1,"a":2.50,"b":null,"c":[true,-12,1e21,0.1,2.0,-9223372036854775809,"s"]})");
  ASSERT_TRUE(t);
  EXPECT_EQ(render_ynode(*t),
            "{a=i:1,a=n:2.5,b=n:,c=[b:true,i:-12,n:1000000000000000000000,n:0.1,n:2,n:-9223372036854775808,s:s]}");
  // Both entries for a stay in the map, and get returns the first.
  EXPECT_EQ(t->get("a")->text, "1");
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(ctr::read_json(deep));
  EXPECT_FALSE(ctr::read_json("{\"a\":"));
}

}  // namespace
