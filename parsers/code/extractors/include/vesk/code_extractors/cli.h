#pragma once
// Command-line entry points. For now: the code map, the lexer that tells the
// byte spans of comments and string literals of a text from its code.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_extractors::cli {

// The lexical style of CodeMap::script.
enum class ScriptStyle : int { Python = 0, Ruby = 1, Php = 2 };

// The comment and literal spans of one text: half-open byte ranges, start
// ascending, never overlapping, each non-empty. A construct left open at the
// end of the text runs to the end; the lexers never fail.
struct CodeMap {
  std::vector<std::pair<std::size_t, std::size_t>> spans;

  // C-family rules (used for Rust text; also covers C# verbatim strings,
  // triple-quoted strings, char literals, nested block comments, raw strings).
  static CodeMap c_family(std::string_view text);
  // Script rules: Python (triple quotes), Ruby (heredocs, =begin/=end) or
  // PHP (// and /* */ comments, heredocs, #[ attributes as code).
  static CodeMap script(std::string_view text, ScriptStyle style);

  // False when the offset lies inside a span.
  bool is_code(std::size_t offset) const;
  // True exactly when the offset is the first byte of a span.
  bool opens_literal(std::size_t offset) const;
  // The span holding the offset, if any (index into `spans`).
  const std::pair<std::size_t, std::size_t>* span_at(std::size_t offset) const;
};

}  // namespace vesk_code_extractors::cli
