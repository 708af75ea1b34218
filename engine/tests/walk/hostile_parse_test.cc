// Hostile files through every parser: bounds on what one file may cost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/engine/walk/dispatch.h"
#include "vesk/grammars/syntax.h"

namespace {

namespace cq = vesk_code_domain::call_qualifier;
using vesk_engine::walk::parse_one;

std::string repeated_text(std::string_view unit, int n) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Every parse in its scope gets this budget of CPU time instead of the rule's.
struct BudgetOverride {
  explicit BudgetOverride(std::int64_t ns) { vesk_grammars::override_parse_budget(ns); }
  ~BudgetOverride() { vesk_grammars::override_parse_budget(std::nullopt); }
};

// The longest text a call keeps of what it is called on.
std::size_t longest_receiver(const vesk_code_domain::FileParse& fp) {
  std::size_t longest = 0;
  for (const auto& call : fp.calls) {
    std::visit(
        [&](const auto& q) {
          using Q = std::decay_t<decltype(q)>;
          if constexpr (std::is_same_v<Q, cq::ComplexReceiver>) longest = std::max(longest, q.receiver.size());
          if constexpr (std::is_same_v<Q, cq::Attribute>) longest = std::max(longest, q.base.size());
        },
        call.qualifier);
  }
  return longest;
}

// A builder chain of 3,000 links keeps every link's call, but no call keeps
// the chain to its left whole: that is quadratic memory in the chain's length.
TEST(HostileParse, LongCallChainsKeepBoundedReceivers) {
  constexpr int kLinks = 3000;
  const std::string links = repeated_text(".add(1)", kLinks);
  struct Case {
    const char* language;
    const char* path;
    std::string source;
  };
  const Case cases[] = {
      {"rust", "src/lib.rs", "fn f() { let b = Builder::new()" + links + "; }\n"},
      {"csharp", "A.cs", "class A { void F() { var b = new B()" + links + "; } }\n"},
      {"php", "a.php", "<?php function f() { $b = (new B())" + repeated_text("->add(1)", kLinks) + "; }\n"},
      {"c_cpp", "a.cc", "void f() { B b; b" + links + "; }\n"},
      {"typescript", "a.ts", "function f() { return new B()" + links + "; }\n"},
      {"solidity", "A.sol", "contract A { function f() public { b" + links + "; } }\n"},
      {"ruby", "a.rb", "def f\n  B.new" + links + "\nend\n"},
      {"go", "a.go", "package p\nfunc f() { b" + links + " }\n"},
      {"python", "a.py", "def f():\n    return B()" + links + "\n"},
      {"java", "A.java", "class A { void f() { new B()" + links + "; } }\n"},
      {"kotlin", "A.kt", "fun f() { B()" + links + " }\n"},
      {"scala", "A.scala", "object A { def f() = B()" + links + " }\n"},
      {"swift", "A.swift", "func f() { B()" + links + " }\n"},
      {"dart", "a.dart", "void f() { B()" + links + "; }\n"},
  };
  // What is bounded here is memory, not time: Scala's grammar alone spends
  // about half the budget of such a file on a quiet machine, and a loaded one
  // stretches a thread's CPU time past it.
  const BudgetOverride generous(60'000'000'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto fp = parse_one(c.source, c.path, c.language, vesk_core::RepoId{1});
    ASSERT_TRUE(fp) << fp.error();
    // Ruby keeps only calls on a name or an instance variable.
    if (std::string_view(c.language) != "ruby") EXPECT_GT(fp->calls.size(), std::size_t{kLinks / 2});
    EXPECT_LE(longest_receiver(*fp), std::size_t{vesk_grammars::MAX_RECEIVER_BYTES});
  }
}

// A file past its parse budget is a parse failure with its reason; its
// extractors do not run, and the build goes on with the other files.
TEST(HostileParse, AFileOverItsBudgetIsListedAndTheBuildGoesOn) {
  vesk_test::TempDir d;
  const std::string big = repeated_text("let v = fetch('/api/items');\n", 4000);
  vesk_test::write_file(d.path / "src/big.ts", big);
  vesk_test::write_file(d.path / "src/small.py", "def small():\n    return 1\n");
  vesk_test::CapturedBuild b;
  {
    const BudgetOverride none(0);
    const std::string paths[] = {d.path.string()};
    b = vesk_test::build_captured(paths);
  }
  ASSERT_TRUE(b.result) << b.result.error();
  EXPECT_EQ(b.result->parse_errors,
            std::vector<std::string>{"src/big.ts: tree-sitter parse stopped: over its budget of 0 ms of CPU time for " +
                                     std::to_string(big.size()) + " bytes"});
  bool small_found = false, client_found = false;
  for (const auto& g : b.result->graph.repos)
    for (const auto& [id, qname] : g.nav.qnames) {
      small_found = small_found || qname.ends_with("small");
      client_found = client_found || qname.find("/api/items") != std::string::npos;
    }
  EXPECT_TRUE(small_found);
  EXPECT_FALSE(client_found);
}

}  // namespace
