// Decorator argument lists: every answer equals one plain scan from the list's
// start, and a text of unclosed decorators stays linear.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "frontend/arg_list_ends.h"
#include "vesk/code_extractors/frontend/angular.h"

namespace arg_list_ends_test {
namespace {

// The plain scan each answer must equal.
std::size_t plain_arg_list_end(std::string_view text, std::size_t from) {
  long depth = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
      if (depth == 0 && c == ')') return i + 1;
    }
  }
  return std::string_view::npos;
}

TEST(ArgListEnds, EveryAnswerIsThePlainScans) {
  std::mt19937 rng(11);
  const std::string alphabet = "(((()))[]{}'\"`\\ax";
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 40, 'a');
    for (auto& c : text) c = alphabet[rng() % alphabet.size()];
    vesk_code_extractors::angular::ArgListEnds ends(text);
    // Ascending starts, as the decorator search asks, then a few out of order.
    std::vector<std::size_t> starts;
    for (std::size_t s = 0; s <= text.size(); ++s) starts.push_back(s);
    for (int k = 0; k < 5; ++k) starts.push_back(rng() % (text.size() + 1));
    for (std::size_t s : starts) EXPECT_EQ(ends.end_from(s), plain_arg_list_end(text, s)) << text << " from " << s;
  }
}

TEST(ArgListEnds, UnclosedDecoratorsStayLinear) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "@Component({ a: [1, 'x'] \n";
  text += "class Late {}\n";
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  const auto out = vesk_code_extractors::angular::extract_angular_nodes(text, "app::c", vesk_core::NodeId{}, vesk_core::RepoId{3});
  const double secs = std::chrono::duration<double>(vesk_testing::thread_cpu_clock::now() - t0).count();
  EXPECT_TRUE(out.nodes.empty());
  EXPECT_LT(secs, 5.0);  // one scan per decorator took minutes
}

}  // namespace
}  // namespace arg_list_ends_test
