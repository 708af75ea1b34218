// The Solidity parser: declarations, inheritance, calls, emitted events,
// imports and NatSpec doc tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/parse_checks.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_solidity/parse.h"

namespace solidity_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

// Parses short Solidity sources held in strings and compares the nodes, edges, calls, imports,
// doc-tag cells and captured debug text with exact expected values. sol_parse gives each source
// the module name m and the repository SOL_REPO. sol_id builds node ids from the same repository,
// so an id made from a kind and an m:: name finds the node that the parse created. The tests share
// no mutable state and can run in any order.
constexpr vesk_core::RepoId SOL_REPO{37};

NodeId sol_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", SOL_REPO, kind, qname); }

vesk_test::ParseResult sol_parse(const std::string& src, std::string_view path = "t.sol") {
  return vesk_test::parse_captured([&] { return vesk_parser_solidity::parse_file(src, path, "m", SOL_REPO); });
}

// Turns the unresolved references into text, in the order the parser recorded them. A category
// other than IMPLEMENTS is written as inherits, and std::get throws if a qualifier is not Bare, so
// this suits sources whose only unresolved references are base types.
std::vector<std::string> sol_inherits(const vesk_test::ParseResult& r) {
  std::vector<std::string> out;
  for (const auto& u : r.fp.unresolved)
    out.push_back(std::string(u.category == ec::IMPLEMENTS ? "implements " : "inherits ") +
                  std::get<cq::Bare>(u.qualifier).name);
  return out;
}

TEST(SolidityDeclarations, InheritanceKinds) {
  EXPECT_EQ(sol_inherits(sol_parse("contract Token is IERC20, Ownable, Lib.Base, Iowa {}\n")),
            (std::vector<std::string>{"implements IERC20", "inherits Ownable", "inherits Base", "inherits Iowa"}));
  // Ownable is declared after the contract that uses it and still turns from inherits into
  // implements, so a declaration in the source must count wherever it stands.
  EXPECT_EQ(sol_inherits(sol_parse("contract Token is IERC20, Ownable {}\ninterface Ownable {}\n")),
            (std::vector<std::string>{"implements IERC20", "implements Ownable"}));
}

TEST(SolidityDeclarations, MembersAndWhatIsLeftOut) {
  const auto r = sol_parse(
      "struct Top { uint a; }\n"
      "function free() { g(); }\n"
      "library L { enum E { A } }\n"
      "contract C {\n"
      "  uint256 constant LIMIT = 10;\n"
      "  // Documented.\n"
      "  uint256 constant DOCUMENTED = 10;\n"
      "  uint256 computed = LIMIT * 2;\n"
      "  address public owner;\n"
      "  event Moved(address indexed from);\n"
      "  struct S { uint x; }\n"
      "  constructor() { g(); }\n"
      "  modifier only() { _; }\n"
      "  function f() public {}\n"
      "}\n");
  // LIMIT and DOCUMENTED differ only in name and in the comment above, which is what keeps the
  // second one. The variable computed stays without a comment: it is not constant and its value is
  // an expression.
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{"m::C::DOCUMENTED", "m::C::computed", "m::C::owner"}));
  // The constructor, the modifier and the free function must not appear as methods.
  EXPECT_EQ(r.qnames(nk::METHOD), (std::vector<std::string>{"m::C::f"}));
  EXPECT_EQ(r.qnames(nk::EVENT_EMITTER), (std::vector<std::string>{"m::C::Moved"}));
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{"m::Top", "m::C::S"}));
  EXPECT_EQ(r.qnames(nk::ENUM), (std::vector<std::string>{"m::L::E"}));
  EXPECT_EQ(r.qnames(nk::PACKAGE), (std::vector<std::string>{"m::L"}));
  // Both g() calls sit outside methods, one in the free function and one in the constructor, and
  // neither may be recorded.
  EXPECT_TRUE(r.fp.calls.empty());
  EXPECT_EQ(r.edges(sol_id(nk::CLASS, "m::C"), sol_id(nk::METHOD, "m::C::f"), ec::DEFINES).size(), 1u);
}

TEST(SolidityBodies, CallsAndEmittedEvents) {
  const auto r = sol_parse(
      "contract Token {\n"
      "  function f(address a) public {\n"
      "    g();\n    this.h();\n    token.transfer(a, 1);\n    super.k();\n    getter()(x);\n"
      "    emit Transfer(a, a, 1);\n"
      "  }\n}\n");
  std::vector<std::string> calls;
  for (const auto& c : r.fp.calls) {
    // A qualifier of another alternative adds no text here, so a plain g() shows up only because
    // it is recorded as a SelfMethod.
    if (auto* s = std::get_if<cq::SelfMethod>(&c.qualifier)) calls.push_back("self " + s->name);
    else if (auto* a = std::get_if<cq::Attribute>(&c.qualifier)) calls.push_back(a->base + "." + a->name);
    else if (auto* x = std::get_if<cq::ComplexReceiver>(&c.qualifier)) calls.push_back("complex " + x->receiver);
  }
  // Sorting keeps the expectation independent of the order in which the body is walked.
  std::sort(calls.begin(), calls.end());
  // Five call statements give six calls, because getter()(x) holds two: the inner getter() and the
  // outer call on its result. super.k() counts as a self call, and the emit is not listed as a
  // call.
  EXPECT_EQ(calls, (std::vector<std::string>{"complex getter()", "self g", "self getter", "self h", "self k",
                                             "token.transfer"}));
  // Token does not declare Transfer, yet the edge must lead to an event id scoped to the contract,
  // exactly once.
  EXPECT_EQ(r.edges(sol_id(nk::METHOD, "m::Token::f"), sol_id(nk::EVENT_EMITTER, "m::Token::Transfer"),
                    ec::EVENT_FLOWS).size(),
            1u);
}

TEST(SolidityImports, TheQuotedSourceIsThePath) {
  const auto r = sol_parse(
      "import \"./Lib.sol\";\nimport {A, B as C} from \"./A.sol\";\nimport * as L from './L.sol';\n"
      "import \"../x/Y.sol\" as Y;\n");
  std::vector<std::string> paths;
  for (const auto& i : r.fp.imports) paths.push_back(std::get<it::Module>(i.target).path);
  // Each statement gives one import, so {A, B as C} does not split into two, and aliases leave the
  // path unchanged.
  EXPECT_EQ(paths, (std::vector<std::string>{"./Lib.sol", "./A.sol", "./L.sol", "../x/Y.sol"}));
}

std::string sol_tags(const vesk_test::ParseResult& r, NodeId id) { return vesk_test::cell_text(r.node(id), ck::DOC_TAGS); }

TEST(SolidityNatspec, TagsBindOnlyToDeclaredNames) {
  const auto r = sol_parse(
      "contract T {\n"
      "  /// @param amount the amount to move\n  /// @param amt the amount\n  /// @return the balance\n"
      "  function f(uint amount) public returns (uint) {}\n"
      "  /// @return balance the balance\n  /// @param\n"
      "  function g() public returns (uint256 balance) {}\n"
      "  /// @param from the sender\n  /// @custom:security-contact team\n"
      "  event Moved(address indexed from);\n"
      "  /// First line\n  /// goes on. @ notice\n  /// @1x\n"
      "  function h() public {}\n"
      "  /** @dev internal use */\n  function i() public {}\n"
      "  /**/\n  function j() public {}\n"
      "  // @dev x\n  function k() public {}\n"
      "}\n",
      "src/T.sol");
  // A word after @param becomes the name only if it is a declared parameter: amount is, amt is not
  // and stays in the text. The return value is unnamed, so its whole text is kept.
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::f")),
            R"({"style":"natspec","tags":[{"tag":"param","name":"amount","text":"the amount to move"},)"
            R"({"tag":"param","text":"amt the amount"},{"tag":"return","text":"the balance"}]})");
  // Here the return value is named balance, so the word binds. A bare @param is kept with empty
  // text.
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::g")),
            R"({"style":"natspec","tags":[{"tag":"return","name":"balance","text":"the balance"},)"
            R"({"tag":"param","text":""}]})");
  EXPECT_EQ(sol_tags(r, sol_id(nk::EVENT_EMITTER, "m::T::Moved")),
            R"({"style":"natspec","tags":[{"tag":"param","name":"from","text":"the sender"},)"
            R"({"tag":"custom:security-contact","text":"team"}]})");
  // Untagged text becomes a notice and its lines are joined with single spaces. An @ followed by a
  // space or a digit starts no tag.
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::h")),
            R"({"style":"natspec","tags":[{"tag":"notice","text":"First line goes on. @ notice @1x"}]})");
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::i")), R"({"style":"natspec","tags":[{"tag":"dev","text":"internal use"}]})");
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::j")), "<none>");
  EXPECT_EQ(sol_tags(r, sol_id(nk::METHOD, "m::T::k")), "<none>");
  // The nine tags are three on f, two each on g and Moved, and one each on h and i, which makes
  // five nodes. The custom tag is counted under other.
  EXPECT_EQ(r.err, "[natspec] tags=9 (param=4 return=2 notice=1 dev=1 other=1) nodes=5 path=src/T.sol\n");
}

TEST(SolidityNatspec, NoTagsNoLine) {
  // With no tags the line is left out altogether, not printed with zero counts.
  EXPECT_EQ(sol_parse("contract T {\n  // plain\n  function f() public {}\n}\n").err, "");
}

TEST(SolidityHostile, DeepExpressionsDoNotOverflow) {
  std::string deep = "contract T { function f() public { x = ";
  // Each level opens a call inside the argument of the one before, so a walk that recursed once
  // per level would need thousands of stack frames. The innermost g() has no argument, and the
  // closing parentheses must match this count.
  for (int i = 0; i < 10000; ++i) deep += "g(";
  deep.append(10000, ')');
  deep += "; } }\n";
  const auto r = sol_parse(deep);
  EXPECT_EQ(r.fp.calls.size(), 10000u);
}

}  // namespace
}  // namespace solidity_test
