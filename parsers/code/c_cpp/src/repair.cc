// Lines the grammars cannot read without the preprocessor, blanked (same
// length, same line breaks) so the declarations around them read as written:
// - a macro named alone on its line, such as a library's `FMT_BEGIN_NAMESPACE`
//   (which opens `namespace fmt {`) and `FMT_END_NAMESPACE`. Read as code, the
//   first joins the next declaration into a bogus function whose body
//   swallows the rest of the namespace, or turns everything up to the closing
//   macro into one error. The declarations between them then read outside
//   the macro's namespace.
// - the two halves of a C header's C++ guard, `extern "C" {` and its `}`,
//   each alone in an `#ifdef __cplusplus` block: the grammar reads each block
//   on its own, with an unclosed brace in one and a stray one in the other.
// - an export macro between `class` and the class's name (`class EXPORT DB
//   : public Base {`), which the tree shows read as a function `DB` whose
//   body holds the members and, around access labels, errors.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"

namespace vesk_parser_c_cpp {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// The line holds one upper-case identifier and nothing else, with at least
// one letter: a macro's name, not code.
bool lone_macro(std::string_view line) {
  const std::string_view t = trimmed(line);
  if (t.empty() || (t.front() >= '0' && t.front() <= '9')) return false;
  bool letter = false;
  for (char c : t) {
    if (!upper_or_digit(c)) return false;
    letter = letter || (c >= 'A' && c <= 'Z');
  }
  return letter;
}

// `#ifdef __cplusplus` and its spellings with `#if defined`.
bool opens_cplusplus_guard(std::string_view line) {
  std::string t;
  for (char c : trimmed(line))
    if (!blank(c)) t += c;
  return t == "#ifdef__cplusplus" || t == "#ifdefined(__cplusplus)" || t == "#ifdefined__cplusplus";
}

bool guard_half(std::string_view line) {
  std::string t;
  for (char c : trimmed(line))
    if (!blank(c)) t += c;
  return t == "extern\"C\"{" || t == "}";
}

struct Line {
  std::size_t start, end;  // byte range without the line break
};

// The export macros of the declarations the grammar misread, looked for where
// declarations stand: the file, namespace and linkage bodies, templates,
// preprocessor blocks and error regions (never inside a function's body).
std::vector<std::pair<std::uint32_t, std::uint32_t>> misread_export_macros(TSNode root, std::string_view source) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::vector<std::pair<TSNode, std::uint32_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    for (TSNode c : named_children(node)) {
      const std::string_view k = kind(c);
      if (k == "function_definition" || k == "declaration" || (is_type_specifier(k) && is(node, "ERROR"))) {
        if (auto macro = export_macro(c, source)) out.push_back(*macro);
      } else if (depth < MAX_DECL_DEPTH &&
                 (k == "namespace_definition" || k == "linkage_specification" || k == "template_declaration" ||
                  k == "declaration_list" || k == "ERROR" || is_preproc_block(k))) {
        stack.emplace_back(c, depth + 1);
      }
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> blank_misread_macros(std::string_view source, TSNode root) {
  std::vector<Line> lines;
  for (std::size_t at = 0; at < source.size();) {
    const std::size_t end = std::min(source.find('\n', at), source.size());
    lines.push_back({at, end});
    at = end + 1;
  }
  auto text = [&](std::size_t i) { return source.substr(lines[i].start, lines[i].end - lines[i].start); };
  std::optional<std::string> out;
  auto blank_line = [&](std::size_t i) {
    if (!out) out.emplace(source);
    for (std::size_t b = lines[i].start; b < lines[i].end; ++b)
      if ((*out)[b] != '\r') (*out)[b] = ' ';
  };
  bool continued = false;  // the previous line ended in a backslash
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = text(i);
    if (!continued && lone_macro(t)) blank_line(i);
    // A guard block of one half: the guard line, the half, then `#endif`.
    if (!continued && opens_cplusplus_guard(t) && i + 2 < lines.size() && guard_half(text(i + 1)) &&
        trimmed(text(i + 2)).starts_with("#endif"))
      blank_line(i + 1);
    const std::string_view tail = trimmed(t);
    continued = !tail.empty() && tail.back() == '\\';
  }
  const auto macros = misread_export_macros(root, source);
  if (!macros.empty()) {
    if (!out) out.emplace(source);
    blank_spans(*out, macros);
  }
  return out;
}

}  // namespace vesk_parser_c_cpp
