// Two valid forms the pinned Kotlin grammar misreads, and the same-shape
// rewrite that lets it read them. Misread, each ends the tree where it stands:
// the rest of the file is one error node with nothing inside, so every later
// declaration and route would be lost.
//
// 1. A statement line that starts with a `get` or `set` call right after a
//    property (`val l = 1` then `get("/x") { … }` in a Ktor route block) is
//    read as that property's accessor. A `;` written into the line's
//    indentation ends the property first.
// 2. A `suspend { … }` lambda is read as the `suspend` modifier of a missing
//    declaration. The word is spelled as a plain name of the same length, so
//    the grammar reads the call it is.
// 3. A class or object body whose last member ends on the line of its closing
//    brace (`object Keys { const val A = 1 }`) is read as an error, or as an
//    enum body around one. A `;` written into the blank before the brace ends
//    the member first. Only bodies the tree marks as holding an error are
//    touched, and error regions, where two such bodies in a row
//    (`object A { val a = 1 }` then `object B { val b = 2 }`) leave no body
//    to find.
// 4. Two members on one line (`{ fun a() { b() } fun b() {} }`): Kotlin needs
//    no separator after a member's closing brace, the grammar reads an error.
//    A `;` written into the blank after the brace ends the member first. Only
//    error regions and bodies holding an error are touched.
//
// Two misreadings leave no error:
// - a declaration after two or more annotations is read as an annotated
//   expression (a script statement) when a declaration follows it. The
//   file's declarations from there on are read again inside a class body,
//   where the grammar reads no statement.
// - the body of a class whose supertype list ends in a delegation (`Ctx by c
//   {`) is read as a lambda passed to the delegate (`c { … }`), so the class
//   has no members. In Kotlin the brace after a delegate always opens the
//   body. The file is read again with `by` and the delegate blanked.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "state.h"
#include "vesk/grammars/grammars.h"

namespace vesk_parser_kotlin {

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && blank(t[i])) ++i;
  return i;
}

// What follows a line-leading `get` or `set` at `after` makes it a call, never
// an accessor: an accessor is `get()`, `set(value)` or the bare word, followed
// by `=`, `{` or `:`; a call has a block, type arguments or real arguments.
bool call_not_accessor(std::string_view t, std::size_t after, bool is_get) {
  std::size_t i = skip_blanks(t, after);
  if (i >= t.size()) return false;
  if (t[i] == '{' || t[i] == '<') return true;
  if (t[i] != '(') return false;
  i = skip_blanks(t, i + 1);
  if (i >= t.size()) return false;
  if (is_get) return t[i] != ')';
  // A setter's one parameter is a name; a literal or nothing is a call's.
  return t[i] == '"' || t[i] == '\'' || t[i] == ')' || (t[i] >= '0' && t[i] <= '9');
}

// The last non-blank character before `line_start`, skipping blank lines; 0
// when there is none.
char previous_end(std::string_view t, std::size_t line_start) {
  std::size_t i = line_start;
  while (i > 0) {
    const char c = t[i - 1];
    if (c != '\n' && c != '\r' && !blank(c)) return c;
    --i;
  }
  return 0;
}

// A word that starts a member of a class body: a declaration's keyword or a
// modifier before one.
bool member_word(std::string_view w) {
  static constexpr std::array<std::string_view, 31> WORDS = {
      "fun",       "val",      "var",      "class",     "object",   "interface", "init",     "constructor",
      "companion", "typealias", "override", "private",  "protected", "public",   "internal",  "open",
      "abstract",  "final",    "sealed",   "data",      "enum",     "inner",     "inline",   "suspend",
      "operator",  "infix",    "tailrec",  "external",  "lateinit", "const",     "annotation"};
  return std::find(WORDS.begin(), WORDS.end(), w) != WORDS.end();
}

// After a line ending in one of these no property can stand before the call:
// the line goes on in the next one (a `;` would cut an expression in two), or
// a block opens (where the grammar takes no `;` first). 0: the file's start.
bool no_property_before(char c) {
  static constexpr std::string_view OPEN = "=+-*/%&|(,.:?<>![{";
  return c == 0 || OPEN.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> repair_misread_source(std::string_view source, TSNode root) {
  std::optional<std::string> out;
  auto patch = [&](std::size_t at, std::string_view bytes) {
    if (!out) out.emplace(source);
    out->replace(at, bytes.size(), bytes);
  };
  // 1. Accessor-like calls at the start of an indented line.
  for (std::size_t line = 0; line < source.size();) {
    const std::size_t end = std::min(source.find('\n', line), source.size());
    const std::size_t word = skip_blanks(source, line);
    if (word > line && word + 3 <= end) {
      const std::string_view w = source.substr(word, 3);
      const bool is_get = w == "get";
      if ((is_get || w == "set") && (word + 3 == end || !ident_char(source[word + 3])) &&
          call_not_accessor(source.substr(0, end), word + 3, is_get) && !no_property_before(previous_end(source, line)))
        patch(word - 1, ";");
    }
    line = end + 1;
  }
  // 2. `suspend` followed by a block.
  constexpr std::string_view SUSPEND = "suspend";
  for (std::size_t at = source.find(SUSPEND); at != std::string_view::npos; at = source.find(SUSPEND, at + 1)) {
    const std::size_t after = at + SUSPEND.size();
    if ((at > 0 && ident_char(source[at - 1])) || (after < source.size() && ident_char(source[after]))) continue;
    const std::size_t next = skip_blanks(source, after);
    if (next < source.size() && source[next] == '{') patch(at, "suspenD");
  }
  // 3. Bodies whose last member meets the closing brace on its line.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::uint32_t count = ts_node_child_count(n);
    if ((is(n, "class_body") || is(n, "enum_class_body")) && count > 0) {
      const TSNode close = ts_node_child(n, count - 1);
      const std::uint32_t at = ts_node_start_byte(close);
      if (kind_of(close) == "}" && at > 0 && at <= source.size() && blank(source[at - 1])) {
        std::size_t i = at - 1;
        while (i > 0 && blank(source[i - 1])) --i;
        if (i > 0 && source[i - 1] != '{' && source[i - 1] != ';' && source[i - 1] != '\n') patch(at - 1, ";");
      }
    }
    for (TSNode c : vesk_grammars::named_children(n))
      if (ts_node_has_error(c)) stack.push_back(c);
  }
  // 4. Members after a closing brace on its line, in the outermost error
  //    regions and error-holding bodies (each byte scanned once); and 3. in
  //    the error regions.
  stack.assign(1, root);
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (!ts_node_is_error(n) && !is(n, "class_body") && !is(n, "enum_class_body")) {
      for (TSNode c : vesk_grammars::named_children(n))
        if (ts_node_has_error(c)) stack.push_back(c);
      continue;
    }
    const std::size_t end = std::min<std::size_t>(ts_node_end_byte(n), source.size());
    const bool region = ts_node_is_error(n);
    for (std::size_t at = ts_node_start_byte(n); at < end; ++at) {
      if (region && source[at] == '}' && at > 0 && blank(source[at - 1])) {
        std::size_t i = at - 1;
        while (i > 0 && blank(source[i - 1])) --i;
        if (i > 0 && source[i - 1] != '{' && source[i - 1] != ';' && source[i - 1] != '\n') patch(at - 1, ";");
      }
      if (source[at] != '}' || at + 1 >= end || !blank(source[at + 1])) continue;
      const std::size_t word = skip_blanks(source, at + 1);
      std::size_t word_end = word;
      while (word_end < source.size() && ident_char(source[word_end])) ++word_end;
      if (word_end > word && member_word(source.substr(word, word_end - word))) patch(at + 1, ";");
    }
  }
  return out;
}

namespace {

// Steps down a delegate expression's last operands to the lambda that would
// be the class's body.
constexpr int DELEGATE_DEPTH = 64;

// The class body the grammar read as a lambda passed to the delegate that
// ends the supertype list (`Ctx by c { … }` read as `c { … }`), with the
// bytes from `by` up to it; none for any other declaration.
struct SwallowedBody {
  TSNode lambda;
  std::pair<std::uint32_t, std::uint32_t> delegate;
};

std::optional<SwallowedBody> swallowed_body(TSNode decl) {
  const auto specs = named_child_of_kind(decl, {"delegation_specifiers"});
  if (!specs) return std::nullopt;
  const std::uint32_t count = ts_node_named_child_count(*specs);
  if (count == 0) return std::nullopt;
  const auto delegation = named_child_of_kind(ts_node_named_child(*specs, count - 1), {"explicit_delegation"});
  if (!delegation) return std::nullopt;
  std::optional<std::uint32_t> by;
  const std::uint32_t children = ts_node_child_count(*delegation);
  for (std::uint32_t i = 0; i < children && !by; ++i) {  // a type, `by`, an expression
    const TSNode c = ts_node_child(*delegation, i);
    if (!ts_node_is_named(c) && kind_of(c) == "by") by = ts_node_start_byte(c);
  }
  if (!by) return std::nullopt;
  TSNode e = *delegation;
  for (int depth = 0; depth < DELEGATE_DEPTH; ++depth) {
    const std::uint32_t n = ts_node_named_child_count(e);
    if (n == 0) return std::nullopt;
    e = ts_node_named_child(e, n - 1);
    if (!is(e, "annotated_lambda")) continue;
    if (ts_node_end_byte(e) != ts_node_end_byte(decl)) return std::nullopt;
    const auto lambda = named_child_of_kind(e, {"lambda_literal"});
    if (!lambda) return std::nullopt;
    return SwallowedBody{*lambda, {*by, ts_node_start_byte(*lambda)}};
  }
  return std::nullopt;
}

// The delegates to blank: every class, object or companion whose body was
// swallowed, at the file's level, in bodies, error regions and swallowed
// bodies, up to MAX_TYPE_DEPTH types deep.
std::vector<std::pair<std::uint32_t, std::uint32_t>> swallowing_delegates(TSNode root) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::vector<std::pair<TSNode, std::uint32_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth >= MAX_TYPE_DEPTH) continue;
    for (TSNode c : named_children(n)) {
      const std::string_view k = kind_of(c);
      if (k == "ERROR") {
        stack.emplace_back(c, depth + 1);
      } else if (k == "class_declaration" || k == "object_declaration" || k == "companion_object") {
        if (auto body = named_child_of_kind(c, {"class_body", "enum_class_body"})) {
          stack.emplace_back(*body, depth + 1);
        } else if (auto swallowed = swallowed_body(c)) {
          out.push_back(swallowed->delegate);
          stack.emplace_back(swallowed->lambda, depth + 1);
        }
      }
    }
  }
  return out;
}

}  // namespace

std::expected<vesk_grammars::TreePtr, vesk_code_domain::ParseError> parse_kotlin(std::string_view text) {
  const TSLanguage* language = tree_sitter_kotlin();
  std::string read_from;
  auto parsed = vesk_grammars::parse_source_repaired(text, language, &repair_misread_source, &read_from);
  if (!parsed) return parsed;
  const TSNode root = ts_tree_root_node(parsed->get());
  const auto delegates = swallowing_delegates(root);
  if (delegates.empty()) return parsed;
  std::string blanked = read_from.empty() ? std::string(text) : std::move(read_from);
  vesk_grammars::blank_spans(blanked, delegates);
  auto again = vesk_grammars::parse_source_repaired(blanked, language, &repair_misread_source);
  if (!again) return parsed;
  const TSNode again_root = ts_tree_root_node(again->get());
  if (ts_node_has_error(again_root) && vesk_grammars::error_weight(again_root) > vesk_grammars::error_weight(root))
    return parsed;
  return again;
}

bool top_level_kind(std::string_view k) {
  static constexpr std::array<std::string_view, 12> KINDS = {
      "package_header",     "import",          "file_annotation",        "shebang",
      "line_comment",       "block_comment",   "class_declaration",      "object_declaration",
      "function_declaration", "property_declaration", "type_alias",    "ERROR"};
  return std::find(KINDS.begin(), KINDS.end(), k) != KINDS.end();
}

namespace {

// The wrapper around the file's later declarations, written into the blanked
// text before them.
constexpr std::string_view WRAPPER = "class Z{";

// The bytes of the tree's nodes that hold an error (ERROR bytes, MISSING
// nodes) or are statements a class body would not hold, from `first` on.
std::uint64_t tail_weight(std::span<const TSNode> top, std::size_t first) {
  std::uint64_t weight = 0;
  for (std::size_t i = first; i < top.size(); ++i) {
    if (!top_level_kind(kind_of(top[i]))) weight += ts_node_end_byte(top[i]) - ts_node_start_byte(top[i]);
    else if (ts_node_has_error(top[i])) weight += vesk_grammars::error_weight(top[i]);
  }
  return weight;
}

}  // namespace

std::optional<TailRead> reread_tail(std::string_view source, std::span<const TSNode> top, std::size_t first) {
  // The comments right before the first statement go with it: they may be
  // its documentation.
  std::size_t from = first;
  while (from > 0 && (is(top[from - 1], "line_comment") || is(top[from - 1], "block_comment"))) --from;
  const std::uint32_t start = ts_node_start_byte(top[from]);
  if (start > source.size()) return std::nullopt;
  // Everything before is blanked (line breaks kept, so rows stay), and the
  // wrapper written over the run of blanked bytes wide enough for it nearest
  // to them.
  std::string text(source.substr(0, start));
  std::size_t run = 0, at = std::string::npos;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == '\n' || text[i] == '\r') {
      run = 0;
      continue;
    }
    text[i] = ' ';
    if (++run >= WRAPPER.size() && at == std::string::npos) at = i;
  }
  if (at == std::string::npos) return std::nullopt;
  text.replace(at, WRAPPER.size(), WRAPPER);
  text.append(source.substr(start));
  text.append("\n}");
  auto parsed = parse_kotlin(text);
  if (!parsed) return std::nullopt;
  const TSNode root = ts_tree_root_node(parsed->get());
  if (ts_node_named_child_count(root) != 1) return std::nullopt;
  const TSNode wrapper = ts_node_named_child(root, 0);
  if (!is(wrapper, "class_declaration") || ts_node_start_byte(wrapper) != at) return std::nullopt;
  const auto body = named_child_of_kind(wrapper, {"class_body"});
  if (!body) return std::nullopt;
  // Kept only when the later declarations read better than they did.
  if (ts_node_has_error(root) && vesk_grammars::error_weight(root) >= tail_weight(top, first)) return std::nullopt;
  return TailRead{std::move(*parsed), *body, from};
}

}  // namespace vesk_parser_kotlin
