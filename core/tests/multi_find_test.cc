#include "vesk/core/multi_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace {

using vesk_core::MultiFind;

// Every answer must equal what a separate search for each pattern says.
std::vector<bool> one_by_one(const std::vector<std::string_view>& patterns, std::string text, bool fold) {
  if (fold)
    for (auto& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<bool> out;
  for (auto p : patterns) {
    std::string q(p);
    if (fold)
      for (auto& c : q)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(text.find(q) != std::string::npos);
  }
  return out;
}

TEST(MultiFind, AgreesWithOneSearchPerPattern) {
  const std::vector<std::string_view> patterns = {".publish(", "kafka", "", "x", "(", "ab", "abc", "bc", "\xff",
                                                  "sendToQueue(", "Kafka"};
  // Without the empty pattern, which every text holds, a text may hold none.
  std::vector<std::string_view> no_empty = patterns;
  std::erase(no_empty, std::string_view{});
  const std::vector<std::string> texts = {
      "", "x", "(", "abc", "ab", "b", "producer.publish('orders')", "import Kafka from 'kafkajs'",
      std::string("tail\xff"), "channel.sendToQueue(q, buf)", "no needles at all here", ".publish"};
  for (bool fold : {false, true}) {
    const MultiFind finder(patterns, fold);
    for (const auto& t : texts) {
      const std::vector<bool> want = one_by_one(patterns, t, fold);
      EXPECT_EQ(finder.present(t), want) << t << " fold=" << fold;
      EXPECT_EQ(MultiFind(no_empty, fold).any_present(t), std::ranges::count(one_by_one(no_empty, t, fold), true) > 0)
          << t << " fold=" << fold;
    }
  }
}

TEST(MultiFind, RandomTextsOverASmallAlphabet) {
  // Short and long patterns, and many long ones, so keys of different
  // patterns collide.
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("b" + std::to_string(i) + "a");
  std::vector<std::string_view> patterns = {"ab", "ba", "aab", "a", "bbb", "AbA", "abab", "bAbAb"};
  for (const auto& m : many) patterns.push_back(m);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 12, 'a');
    for (auto& c : text) c = "abAB0123"[rng() % 8];
    const std::vector<std::string_view> long_only(patterns.begin() + 6, patterns.end());
    // Two-byte patterns beside long ones, and no one-byte pattern: the
    // three-byte filter must still let a two-byte match at the end through.
    std::vector<std::string_view> no_single = patterns;
    no_single.erase(no_single.begin() + 3);
    for (bool fold : {false, true}) {
      EXPECT_EQ(MultiFind(patterns, fold).present(text), one_by_one(patterns, text, fold)) << text;
      EXPECT_EQ(MultiFind(long_only, fold).present(text), one_by_one(long_only, text, fold)) << text;
      EXPECT_EQ(MultiFind(no_single, fold).present(text), one_by_one(no_single, text, fold)) << text;
    }
  }
}

TEST(MultiFind, PatternsOfFiveBytesOrMoreInLongerTexts) {
  // Long patterns only, in texts that hold several: every occurrence, at the
  // start, the end or overlapping another, must be seen.
  std::vector<std::string> owned = {"abbab", "babba", "aaaaa", "abABab", "bbbbbbbb", "ab0ab1"};
  for (int i = 0; i < 40; ++i) owned.push_back("ba" + std::to_string(i) + "ab");
  const std::vector<std::string_view> patterns(owned.begin(), owned.end());
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 40, 'a');
    for (auto& c : text) c = "abAB01"[rng() % 6];
    for (bool fold : {false, true})
      EXPECT_EQ(MultiFind(patterns, fold).present(text), one_by_one(patterns, text, fold)) << text;
  }
}

// An exact and a folded finder in one pass that tests every other pair: a
// pattern at an odd offset, a two-byte pattern at the last pair of an odd or
// even length, a one-byte pattern (each finder's own pass then) must all be
// seen as one search per pattern sees them.
TEST(MultiFind, ExactAndFoldedFindersInOnePass) {
  struct Case {
    std::vector<std::string_view> exact, folded;
  };
  const Case cases[] = {
      {{"</", "/>", "pg.", "io(", "aBa", "bab0"}, {"ab", "abba", "AMQP", "b1a", "0ab"}},
      {{"ab"}, {"ba"}},
      {{"abc", "", "bbbb"}, {"Aa"}},
      {{"a", "bb"}, {"B0"}},  // a one-byte pattern
      {{}, {"abab", "ba"}},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const MultiFind exact(c.exact, false), folded(c.folded, true);
    for (int round = 0; round < 400; ++round) {
      std::string text(rng() % 24, 'a');
      for (auto& ch : text) ch = "abAB01</>.(pgio"[rng() % 15];
      const auto [got_exact, got_folded] = MultiFind::present_together(exact, folded, text);
      EXPECT_EQ(got_exact, one_by_one(c.exact, text, false)) << text;
      EXPECT_EQ(got_folded, one_by_one(c.folded, text, true)) << text;
    }
  }
}

// The one-pass gates leave a short pattern's next byte open: a two-byte
// pattern at an even offset and a three-byte one at an odd offset must be
// seen whatever byte follows them, each of the 256, in texts long enough that
// the strided pass (not the full test of the last few offsets) meets them.
TEST(MultiFind, ShortPatternsFoundWhateverByteFollows) {
  const std::vector<std::string_view> exact = {"q<", "x/y"}, folded = {"Zq", "k.M"};
  const MultiFind exact_finder(exact, false), folded_finder(folded, true);
  for (std::string_view p : {"q<", "x/y", "zQ", "K.m"}) {
    for (unsigned c = 0; c < 256; ++c) {
      for (std::string_view before : {"", "-"}) {
        std::string text(before);
        text += p;
        text += static_cast<char>(c);
        text += "--------";
        const auto [got_exact, got_folded] = MultiFind::present_together(exact_finder, folded_finder, text);
        EXPECT_EQ(got_exact, one_by_one(exact, text, false)) << p << " then byte " << c << " at " << before.size();
        EXPECT_EQ(got_folded, one_by_one(folded, text, true)) << p << " then byte " << c << " at " << before.size();
      }
    }
  }
}

// Made by the first scope of the process, before it is asked anything.
int early_finder_makes = 0;
const std::vector<std::string_view> kEarlyPatterns = {"early", "ab", "Q"};
const MultiFind& early_finder() {
  static const MultiFind f = [] {
    ++early_finder_makes;
    return MultiFind(kEarlyPatterns, true, MultiFind::Pass::shared);
  }();
  return f;
}
const MultiFind::Early early_finder_early([] { early_finder(); });

// Shared finders inside a scope answer from one pass over the scope's text;
// every answer must still equal a separate search per pattern: for the
// scope's own text, for another text asked inside it, in nested scopes, and
// for a finder that joined after the scope's pass was made.
TEST(MultiFind, SharedFindersAnswerAsTheirOwnPassesWould) {
  using Pass = MultiFind::Pass;
  const std::vector<std::string_view> exact = {".publish(", "kafka", "x", "ab", "", "sendToQueue("};
  const std::vector<std::string_view> folded = {"kafka", "AMQP", "ab", "q"};
  const std::vector<std::string_view> exact_too = {"abc", "Kafka", "(", "bc"};
  static const MultiFind a(exact, false, Pass::shared), b(folded, true, Pass::shared),
      c(exact_too, false, Pass::shared);
  const std::vector<std::string> texts = {"", "x", "abc", "import Kafka from 'kafkajs'", "AMQP channel.sendToQueue(q)",
                                          "no needles at all here"};
  auto check = [&](const MultiFind& f, const std::vector<std::string_view>& patterns, bool fold, const std::string& t) {
    const std::vector<bool> want = one_by_one(patterns, t, fold);
    EXPECT_EQ(f.present(t), want) << t;
    EXPECT_EQ(f.any_present(t), std::ranges::count(want, true) > 0) << t;
  };
  auto check_all = [&](const std::string& t) {
    check(a, exact, false, t);
    check(b, folded, true, t);
    check(c, exact_too, false, t);
  };
  for (const auto& t : texts) {
    check_all(t);
    {
      const MultiFind::SharedScope scope(t);
      check_all(t);
      for (const auto& other : texts) check_all(other);  // equal bytes elsewhere, or other bytes
      {
        const std::string inner = t + " nested ab";
        const MultiFind::SharedScope nested(inner);
        check_all(inner);
        check_all(t);
      }
      check_all(t);
      // Joins after this scope's passes were made: answers from its own pass.
      const std::vector<std::string_view> late = {"ed ab", "needles", "T"};
      static const MultiFind d(late, true, Pass::shared);
      check(d, late, true, t);
    }
  }
  // Every scope above came after the early finder was made, once.
  EXPECT_EQ(early_finder_makes, 1);
  for (const auto& t : texts) {
    const MultiFind::SharedScope scope(t);
    check(early_finder(), kEarlyPatterns, true, t);
  }
}

// Only a question no shared pass answers counts as a pass of the finder's
// own: asked of the scope's text it reads the scope's flags; asked outside a
// scope, of other bytes, or as a finder of its own pass, it scans.
TEST(MultiFind, OwnPassesCountTheQuestionsNoSharedPassAnswered) {
  using Pass = MultiFind::Pass;
  static const MultiFind shared(std::vector<std::string_view>{"emit(", "on("}, false, Pass::shared);
  const MultiFind own(std::vector<std::string_view>{"emit(", "on("}, false);
  const std::string text = "bus.on('a', h); bus.emit('a')", other = "bus.on('b', h)";
  { const MultiFind::SharedScope first(""); }  // the process's first scope makes the early finders
  struct Case {
    const char* what;
    std::function<void()> ask;
    std::uint64_t passes;
  };
  const Case cases[] = {
      {"shared, no scope", [&] { (void)shared.present(text); }, 1},
      {"shared, scope's text", [&] { const MultiFind::SharedScope s(text); (void)shared.present(text); (void)shared.any_present(text); }, 0},
      {"shared, other text in scope", [&] { const MultiFind::SharedScope s(text); (void)shared.any_present(other); }, 1},
      {"own, scope's text", [&] { const MultiFind::SharedScope s(text); (void)own.present(text); }, 1},
  };
  for (const Case& c : cases) {
    const std::uint64_t before = MultiFind::own_passes();
    c.ask();
    EXPECT_EQ(MultiFind::own_passes() - before, c.passes) << c.what;
  }
}

// A finder keeps its patterns' bytes: the strings it was made from may be
// overwritten or freed once it is made, and a finder moved elsewhere still
// holds them, of its own pass or shared.
TEST(MultiFind, PatternsOutliveTheStringsTheyWereMadeFrom) {
  using Pass = MultiFind::Pass;
  const std::vector<std::string> wanted = {"channel.sendToQueue(", "Kafka", "ab", "", "q",
                                           "a pattern longer than a string holds in place"};
  const std::vector<std::string_view> wanted_views(wanted.begin(), wanted.end());
  // Made from copies that are overwritten with '#' right after, then freed.
  auto made_from_scratch = [&](bool fold, Pass pass) {
    std::vector<std::string> scratch = wanted;
    const std::vector<std::string_view> views(scratch.begin(), scratch.end());
    MultiFind f(views, fold, pass);
    for (auto& s : scratch) std::fill(s.begin(), s.end(), '#');
    return f;
  };
  static const MultiFind shared_exact = made_from_scratch(false, Pass::shared);
  static const MultiFind shared_folded = made_from_scratch(true, Pass::shared);
  const MultiFind own_exact = made_from_scratch(false, Pass::own);
  const MultiFind own_folded = made_from_scratch(true, Pass::own);
  const struct {
    const MultiFind* finder;
    bool fold;
  } cases[] = {{&own_exact, false}, {&own_folded, true}, {&shared_exact, false}, {&shared_folded, true}};
  const std::vector<std::string> texts = {"", "####################", "import Kafka; channel.sendToQueue(q)", "AB Q",
                                          "see: A PATTERN LONGER THAN A STRING HOLDS IN PLACE"};
  for (const auto& t : texts)
    for (const auto& c : cases) {
      const std::vector<bool> want = one_by_one(wanted_views, t, c.fold);
      EXPECT_EQ(c.finder->present(t), want) << t << " fold=" << c.fold;
      const MultiFind::SharedScope scope(t);
      EXPECT_EQ(c.finder->present(t), want) << t << " fold=" << c.fold << " in a shared pass";
    }
}

// A process with prebuilt shared tables (as the extension module installs
// at load): the `Early` functions are not called; shared finders made in
// any order, before or after a scope's pass was made, find their patterns in
// the tables, and the first pass, read off the tables, covers every
// prebuilt pattern; a finder the tables lack (other patterns, or the same
// ones of the other fold class) joins the pass as without them. Every answer
// equals a search per pattern. Runs in a fresh process (the shared table is
// the process's), exiting 0 when every check held and listing the failed
// ones otherwise.
struct PrebuiltCase {
  std::vector<std::string_view> a, c, e, d;  // exact: A, C and E prebuilt, D not
  std::vector<std::string_view> b, f;        // folded, prebuilt
};

[[noreturn]] void multi_find_prebuilt_child(const PrebuiltCase& pc) {
  using Pass = MultiFind::Pass;
  std::string failures;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  static const MultiFind::PrebuiltData data(
      {{false, pc.a}, {true, pc.b}, {false, pc.c}, {false, pc.e}, {true, pc.f}});
  expect(MultiFind::use_prebuilt(data.tables()), "tables installed before any finder");
  const MultiFind c(pc.c, false, Pass::shared);
  expect(!MultiFind::use_prebuilt(data.tables()), "tables refused once a finder was made");
  const MultiFind a(pc.a, false, Pass::shared);
  auto check = [&](const MultiFind& f, const std::vector<std::string_view>& patterns, bool fold, const char* name,
                   const std::string& t, const char* where) {
    const std::vector<bool> want = one_by_one(patterns, t, fold);
    expect(f.present(t) == want, std::string(name) + " present, " + where + ": " + t);
    expect(f.any_present(t) == (std::ranges::count(want, true) > 0), std::string(name) + " any, " + where + ": " + t);
  };
  std::vector<std::string> texts = {"AMQP channel.sendToQueue(q) .publish( needles T Kafka ed ab", "", "x",
                                    "abc", "import Kafka from 'kafkajs'", "no needles at all here"};
  // E's patterns themselves: a finder near E's run but not on it answers
  // otherwise here.
  texts.emplace_back();
  for (std::string_view p : pc.e) texts.back().append(p).append(" ");
  bool first = true;
  for (const auto& t : texts) {
    check(a, pc.a, false, "A", t, "alone");
    check(c, pc.c, false, "C", t, "alone");
    MultiFind::SharedScope scope(t);
    check(a, pc.a, false, "A", t, "in a scope");
    check(c, pc.c, false, "C", t, "in a scope");
    // The pass made at the first question covers every prebuilt pattern, of
    // finders made or not, and those of the finders that joined, once each.
    const std::size_t exact = pc.a.size() + pc.c.size() + pc.e.size() + (first ? 0 : pc.d.size());
    const std::size_t folded = pc.b.size() + pc.f.size() + (first ? 0 : pc.a.size() + kEarlyPatterns.size());
    expect(scope.flags(false, exact) != nullptr && scope.flags(false, exact + 1) == nullptr,
           "exact pass covers every exact pattern once: " + t);
    expect(scope.flags(true, folded) != nullptr && scope.flags(true, folded + 1) == nullptr,
           "folded pass covers every folded pattern once: " + t);
    if (first) expect(early_finder_makes == 0, "the first scope calls no early function");
    // Made after the first scope's pass; G has A's patterns, folded; the
    // early finder is not in the tables either.
    static const MultiFind b(pc.b, true, Pass::shared), f(pc.f, true, Pass::shared), d(pc.d, false, Pass::shared),
        g(pc.a, true, Pass::shared);
    check(b, pc.b, true, "B", t, "made late");
    check(f, pc.f, true, "F", t, "made late");
    check(d, pc.d, false, "D", t, "made late");
    check(g, pc.a, true, "G", t, "made late");
    check(early_finder(), kEarlyPatterns, true, "early", t, "made late");
    first = false;
  }
  expect(early_finder_makes == 1, "the early finder made once, at its first use");
  std::fprintf(stderr, "%s", failures.empty() ? "prebuilt tables answered\n" : failures.c_str());
  std::_Exit(failures.empty() ? 0 : 1);
}

TEST(MultiFind, PrebuiltTablesAnswerAsTheFindersOwnPassesWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PrebuiltCase cases[] = {
      // patterns of two bytes or more: one pass reading every other offset
      {{".publish(", "kafka", "", "sendToQueue("}, {"abc", "Kafka", "(q", "bc"}, {"not made", "xyz"}, {"needles", "T"},
       {"kafka", "AMQP", "ab"}, {"ed ab", "needles"}},
      // a one-byte pattern: each finder's own pass
      {{".publish(", "x"}, {"abc", "Kafka"}, {"not made"}, {"needles", "T"}, {"q", "AMQP"}, {"ed ab", "needles"}},
  };
  for (const PrebuiltCase& pc : cases) {
    SCOPED_TRACE(pc.a.back());
    EXPECT_EXIT(multi_find_prebuilt_child(pc), ::testing::ExitedWithCode(0), "prebuilt tables answered");
  }
}

// A finder whose patterns have a prebuilt run's count, lengths and all but
// one byte takes no place in that run: one changed byte anywhere, in
// patterns of every length class the compare reads differently (one byte,
// two, under four, under eight, under seventeen, longer). And a finder on a
// later run holds that run's empty patterns, at their places in it.
TEST(MultiFind, PrebuiltRunsAreTakenOnlyByTheirOwnPatterns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::string> e = {"q", "xy", "xyz", "six by", "twelve bytes", "a pattern past sixteen bytes"};
  const struct {
    std::size_t pattern, at;
  } changes[] = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 5}, {4, 3}, {4, 10}, {5, 13}, {5, 27}};
  for (const auto& change : changes) {
    std::vector<std::string> d = e;
    d[change.pattern][change.at] = '#';
    const std::vector<std::string_view> ev(e.begin(), e.end()), dv(d.begin(), d.end());
    // C's empty pattern, past the first run, is found from its run's place.
    const PrebuiltCase pc{{".publish(", "kafka", "", "sendToQueue("}, {"abc", "Kafka", "", "bc"}, ev, dv,
                          {"kafka", "AMQP", "ab"}, {"ed ab", "needles"}};
    SCOPED_TRACE(d[change.pattern]);
    EXPECT_EXIT(multi_find_prebuilt_child(pc), ::testing::ExitedWithCode(0), "prebuilt tables answered");
  }
}

}  // namespace
