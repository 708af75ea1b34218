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
// - a macro call before a member of a class or struct body
//   (`DEPRECATED("use the other") void f() {}`), where the grammar's error
//   lies: read as a member it turns the body into errors, and a header so
//   misread reads better as C, which has no classes, so the class and its
//   members are lost. Blanked, the member reads as written.
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "vesk/grammars/syntax.h"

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

// The end of the balanced parentheses opening at `open` (past the `)`),
// string and character literals skipped; none when they do not close before
// `end`.
std::optional<std::size_t> close_paren(std::string_view source, std::size_t open, std::size_t end) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    const char c = source[i];
    if (c == '"' || c == '\'') {
      for (++i; i < end && source[i] != c; ++i)
        if (source[i] == '\\') ++i;
      if (i >= end) return std::nullopt;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// The span of an upper-case macro call (`NAME(…)`, the name with a letter
// and at least two characters) that opens the member at `at`, ending before
// `end`; none otherwise, or when the name is the class's own (a constructor).
std::optional<std::pair<std::uint32_t, std::uint32_t>> member_macro_call(std::string_view source, std::size_t at,
                                                                         std::size_t end, std::string_view owner) {
  std::size_t i = at;
  bool letter = false;
  for (; i < end && upper_or_digit(source[i]); ++i) letter = letter || (source[i] >= 'A' && source[i] <= 'Z');
  const std::string_view name = source.substr(at, i - at);
  if (!letter || name.size() < 2 || (name.front() >= '0' && name.front() <= '9') || name == owner) return std::nullopt;
  if (i < end && std::isalnum(static_cast<unsigned char>(source[i])) != 0) return std::nullopt;
  while (i < end && (blank(source[i]) || source[i] == '\n')) ++i;
  if (i >= end || source[i] != '(') return std::nullopt;
  const auto close = close_paren(source, i, end);
  if (!close) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(*close)};
}

// A class the grammar could not read at all (`class Value { public:
// DEPRECATED("use f(String const&)") void a() {} };` is one error up to the
// macro's text, its members read as free functions): the macro calls that
// start a line among the error's names, the class's name taken as a
// constructor's, each ending before `end` (the text holding the error).
void misread_class_head(TSNode error, std::string_view source, std::size_t end,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  const std::size_t from = ts_node_start_byte(error);
  const std::string_view head = source.substr(from, std::min<std::size_t>(ts_node_end_byte(error), source.size()) - from);
  if (!head.starts_with("class ") && !head.starts_with("struct ")) return;
  std::string_view owner;
  for (TSNode c : named_children(error)) {
    if (kind(c) != "type_identifier" && kind(c) != "identifier") continue;
    const std::string_view name = text(c, source);
    if (owner.empty()) {
      owner = name;
      continue;
    }
    std::size_t at = ts_node_start_byte(c);
    while (at > from && blank(source[at - 1])) --at;
    if (at > from && source[at - 1] != '\n') continue;  // not the first word of its line
    if (auto call = member_macro_call(source, ts_node_start_byte(c), end, owner)) out.push_back(*call);
  }
}

// The macro calls opening the members of class and struct bodies that the
// grammar could not read (a member in error, or the error itself), searched
// only through subtrees that hold an error.
std::vector<std::pair<std::uint32_t, std::uint32_t>> misread_member_macros(TSNode root, std::string_view source) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  struct Item {
    TSNode node;
    std::uint32_t depth;
    std::string_view owner;  // the name of the class whose body holds it
    bool in_body;            // a preprocessor block among a body's members
  };
  std::vector<Item> stack{{root, 0, {}, false}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const bool body = is(item.node, "field_declaration_list");
    std::string_view owner = item.owner;
    if (body) {
      const TSNode name = field(ts_node_parent(item.node), "name");
      owner = present(name) ? text(name, source) : std::string_view{};
    }
    const std::size_t end = ts_node_end_byte(item.node);
    for (TSNode c : named_children(item.node)) {
      if (!ts_node_has_error(c) && !ts_node_is_error(c)) continue;
      if (ts_node_is_error(c)) misread_class_head(c, source, end, out);
      const std::string_view k = kind(c);
      if ((body || item.in_body) && k != "comment") {
        if (auto call = member_macro_call(source, ts_node_start_byte(c), end, owner)) {
          out.push_back(*call);
          continue;
        }
      }
      if (item.depth < MAX_DECL_DEPTH) stack.push_back({c, item.depth + 1, owner, (body || item.in_body) && is_preproc_block(k)});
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
  auto macros = misread_export_macros(root, source);
  for (const auto& call : misread_member_macros(root, source)) macros.push_back(call);
  if (!macros.empty()) {
    if (!out) out.emplace(source);
    blank_spans(*out, macros);
  }
  return out;
}

}  // namespace vesk_parser_c_cpp
