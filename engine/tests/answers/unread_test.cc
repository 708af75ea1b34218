#include "vesk/engine/answers/unread.h"

#include <gtest/gtest.h>

#include <optional>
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
  const std::string py = clause(std::vector<std::optional<std::string>>{"a.py"});
  const std::string rb = clause(std::vector<std::optional<std::string>>{"b.rb"});
  ASSERT_TRUE(py.starts_with("; vesk does not read these Python forms: ")) << py;
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{"b.rb", std::nullopt, "a.py", "c.py", "d.rs", "e.rb"}),
            rb + py);
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{std::nullopt, "d.rs"}), "");
  EXPECT_EQ(clause(std::vector<std::optional<std::string>>{}), "");
}

}  // namespace
