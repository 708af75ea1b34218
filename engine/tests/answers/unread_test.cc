#include "vesk/engine/answers/unread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vesk_engine::unread::clause;
using vesk_engine::unread::of_file;

TEST(UnreadForms, AFileFindsTheRowOfItsLanguage) {
  const struct {
    std::string path;
    std::optional<std::string> label;
  } cases[] = {
      {"src/app.py", "Python"},
      {"web/page.tsx", "TypeScript and JavaScript"},
      {"lib/cjs.cjs", "TypeScript and JavaScript"},
      {"src/main/java/A.java", "Java"},
      {"app/Main.kt", "Kotlin"},
      {"lib/router.ex", "Elixir"},
      {"include/x.hpp", "C and C++"},
      {"include/x.inl", "C and C++"},
      {"cmd/main.go", "Go"},
      {"lib/a.rb", "Ruby"},
      {"src/Main.KT", std::nullopt},      // extensions are case-sensitive
      {"src/Lone.cs", "C#"},
      {"Sources/App/Lone.swift", "Swift"},
      {"src/Lone.rs", std::nullopt},      // README lists no Rust form
      {"src/App.vue", std::nullopt},      // a Vue file is its own language
      {"go.mod", std::nullopt},
      {"py", std::nullopt},               // no extension
      {"src.py/Makefile", std::nullopt},  // a dot in a folder is no extension
  };
  for (const auto& c : cases) {
    const auto* row = of_file(c.path);
    EXPECT_EQ(row ? std::optional<std::string>(std::string(row->label)) : std::nullopt, c.label) << c.path;
  }
}

TEST(UnreadForms, OneClausePerLanguageInTheFilesOrder) {
  const std::vector<std::string> calls = {"CALLS"};
  const std::string py = clause(std::vector<std::optional<std::string>>{"a.py"}, calls);
  const std::string rb = clause(std::vector<std::optional<std::string>>{"b.rb"}, calls);
  ASSERT_TRUE(py.starts_with("; vesk does not read these Python forms: ")) << py;
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{"b.rb", std::nullopt, "a.py", "c.py", "d.rs", "e.rb"}, calls),
            rb + py);
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{std::nullopt, "d.rs"}, calls), "");
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{}, calls), "");
}

// A note names the forms that leave out an edge its answer depends on, in
// the table's order, and none when no form of the language does.
TEST(UnreadForms, AnAnswerNamesTheFormsThatLeaveOutItsEdges) {
  const auto forms_of = [](std::string_view language, std::vector<std::string> mechanisms) {
    std::vector<std::string_view> out;
    for (const auto& row : vesk_engine::unread::table())
      if (row.language == language)
        for (const auto& form : row.forms)
          if (std::ranges::any_of(form.loses, [&](std::string_view c) { return std::ranges::count(mechanisms, c); }))
            out.push_back(form.words);
    return out;
  };
  const struct {
    std::string path;
    std::vector<std::string> mechanisms;
    std::size_t forms;  // how many the clause names
  } cases[] = {
      {"cmd/main.go", {"CALLS"}, 0},                         // Go's forms are route prefixes and test blocks
      {"cmd/main.go", {"TESTS", "CALLS", "HTTP_CALLS"}, 2},  // a test's request and its test blocks
      {"lib/router.dart", {"CALLS"}, 0},
      {"lib/router.ex", {"HTTP_CALLS", "HANDLED_BY"}, 2},    // a route's answer names Phoenix's
      {"web/page.tsx", {"CALLS"}, 5},
      {"web/page.tsx", {"IMPLEMENTS", "INHERITS_FROM"}, 1},  // only the class expression
      {"src/app.py", {}, 0},
  };
  for (const auto& c : cases) {
    const std::string text = clause(std::vector<std::optional<std::string>>{c.path}, c.mechanisms);
    const auto* row = of_file(c.path);
    ASSERT_TRUE(row) << c.path;
    const auto named = forms_of(row->language, c.mechanisms);
    EXPECT_EQ(named.size(), c.forms) << c.path;
    if (named.empty()) {
      EXPECT_EQ(text, "") << c.path;
      continue;
    }
    std::string expected = "; vesk does not read these " + std::string(row->label) + " forms: ";
    for (std::size_t i = 0; i < named.size(); ++i) expected += (i ? "; " : "") + std::string(named[i]);
    EXPECT_EQ(text, expected) << c.path;
  }
}


// README's "What vesk does not do" as one line of words.
std::string readme_section() {
  const char* root = std::getenv("VESK_SOURCE_DIR");
  if (root == nullptr) return {};
  std::ifstream in(std::string(root) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::size_t start = text.find("## What vesk does not do");
  const std::size_t end = text.find("\n## ", start + 1);
  return text.substr(start, end - start);
}

// Its sub-bullets, each as one line with its blanks folded.
std::vector<std::string> sub_bullets(const std::string& section) {
  std::vector<std::string> out;
  bool open = false;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  - ")) {
      out.push_back(line.substr(4));
      open = true;
    } else if (open && line.starts_with("    ")) {
      out.back() += " " + line.substr(line.find_first_not_of(' '));
    } else {
      open = false;
    }
  }
  return out;
}

// The text cut at each "; " outside code spans and brackets.
std::vector<std::string> forms_of(std::string_view text) {
  std::vector<std::string> out;
  int depth = 0;
  bool code = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') code = !code;
    else if (!code && (c == '(' || c == '[' || c == '{')) ++depth;
    else if (!code && (c == ')' || c == ']' || c == '}')) --depth;
    else if (!code && depth == 0 && text.substr(i, 2) == "; ") {
      out.emplace_back(text.substr(start, i - start));
      start = i + 2;
    }
  }
  out.emplace_back(text.substr(start));
  return out;
}

// Each language's forms are README's, word for word and in README's order:
// the forms of every bullet whose label names the language ("Python: ...",
// "Java and Kotlin: ..." for both).
TEST(UnreadForms, EachRowIsReadmesFormsOfItsLanguage) {
  const std::string section = readme_section();
  if (section.empty()) GTEST_SKIP() << "VESK_SOURCE_DIR not set";
  const auto labels = [](const std::string& label) {
    std::vector<std::string> out;
    for (const auto& row : vesk_engine::unread::table())
      if (label == row.label) return std::vector<std::string>{std::string(row.label)};
    std::size_t start = 0;
    for (std::size_t at; (at = label.find(" and ", start)) != std::string::npos; start = at + 5)
      out.push_back(label.substr(start, at - start));
    out.push_back(label.substr(start));
    return out;
  };
  std::vector<std::pair<std::string, std::string>> readme;  // (label, form)
  for (const std::string& bullet : sub_bullets(section)) {
    const std::size_t colon = bullet.find(": ");
    if (colon == std::string::npos || !bullet.ends_with(".")) continue;
    const std::string rest = bullet.substr(colon + 2, bullet.size() - colon - 3);
    for (const std::string& label : labels(bullet.substr(0, colon)))
      for (std::string& form : forms_of(rest)) readme.emplace_back(label, std::move(form));
  }
  for (const auto& row : vesk_engine::unread::table()) {
    std::vector<std::string> want, have;
    for (const auto& [label, form] : readme)
      if (label == row.label) want.push_back(form);
    for (const auto& form : row.forms) have.emplace_back(form.words);
    EXPECT_EQ(have, want) << row.label;
  }
}

}  // namespace
