// Constant scanning: one pass over a file's lines, without a syntax tree, by
// the declaration rules of the file's language.
#include <array>
#include <span>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::constants {
namespace {

namespace ws = vesk_code_domain::unicode_ws;

using vesk_core::ascii::is_alnum;
bool is_word(unsigned char c) { return is_alnum(c) || c == '_'; }
using vesk_core::ascii::is_quote;

bool one_of(std::string_view word, std::span<const std::string_view> list) {
  for (auto w : list)
    if (w == word) return true;
  return false;
}

// decl_name refuses a line with one of these before the name, so a statement such as "return x =
// ..." is not read as a declaration with return as its type.
constexpr std::array<std::string_view, 34> STOP_WORDS = {
    "return", "if",    "else",  "elif",   "for",    "while", "case", "when",  "yield",  "await",  "throw", "not",
    "and",    "or",    "in",    "is",     "echo",   "print", "new",  "typeof", "delete", "type",  "unless", "until",
    "do",     "then",  "with",  "assert", "del",    "raise", "from", "import", "using",  "alias"};

constexpr std::array<std::string_view, 15> DECL_KEYWORDS = {
    "let",    "var",     "val",      "pub",      "const",    "final",     "static",     "export",
    "public", "private", "readonly", "internal", "protected", "pub(crate)", "pub(super)"};

// In these languages decl_name asks for one of DECL_KEYWORDS; elsewhere a type before the name is
// enough.
constexpr std::array<std::string_view, 8> KEYWORD_TAGS = {"vue",   "php",   "rust",    "react",
                                                          "swift", "scala", "angular", "typescript"};

// Attributes that carry documentation, types or compiler settings, whose text elixir_attribute
// must not store as a constant.
constexpr std::array<std::string_view, 16> ELIXIR_SKIPPED = {
    "doc",        "moduledoc", "typedoc",    "spec",   "type",       "typep",   "opaque",   "callback",
    "impl",       "behaviour", "derive",     "deprecated", "since",  "external_resource", "compile", "dialyzer"};

bool is_ts_family(std::string_view lang) {
  return lang == "vue" || lang == "react" || lang == "angular" || lang == "typescript";
}

// Accepts a word that could belong to a type or modifier, such as std::string or List<String>.
// Parentheses are refused, which keeps calls out, and so the two pub forms need the test of their
// own. A word of punctuation alone fails.
bool modifier_ok(std::string_view word) {
  if (word == "pub(crate)" || word == "pub(super)") return true;
  bool has_alnum = false;
  for (unsigned char c : word) {
    if (is_alnum(c)) {
      has_alnum = true;
      continue;
    }
    switch (c) {
      case '&': case '*': case ',': case '.': case ':': case '<': case '>': case '?': case '[': case ']': case '_':
        break;
      default:
        return false;
    }
  }
  return has_alnum;
}

// The text before the first colon that is not part of a "::".
std::string_view cut_type_annotation(std::string_view left) {
  std::size_t i = 0;
  while (i < left.size()) {
    if (left[i] == ':') {
      if (i + 1 < left.size() && left[i + 1] == ':') {
        i += 2;
        continue;
      }
      return left.substr(0, i);
    }
    ++i;
  }
  return left;
}

std::string_view skip_ws(std::string_view t) { return ws::trim_start(t); }

// Value side of a rule: a literal ending the statement; its content.
std::optional<std::string_view> literal_step(std::string_view right) {
  // The quoted text must end the statement, so "a" + b is refused. A triple-quoted string fails as
  // well: it reads as an empty literal followed by another quote.
  auto q = quoted(ws::trim_start(right));
  if (!q || !terminal(q->second)) return std::nullopt;
  return q->first;
}

// Outcome of one line rule.
enum class Rule { NoMatch, Admitted };

// Reports Admitted even when insert drops the pair for its name or value. The line did match a
// declaration, so the caller tries no further rule on it.
Rule admit(ConstTable& table, std::string_view name, std::string_view value) {
  table.insert(name, value);
  return Rule::Admitted;
}

// From const std::string QUEUE = "orders"; it takes QUEUE and orders. A failure at any step leaves
// the table untouched.
Rule declaration_rule(std::string_view t, std::string_view lang, ConstTable& table) {
  auto parts = split_assign(t);
  if (!parts) return Rule::NoMatch;
  auto name = decl_name(parts->first, lang);
  if (!name) return Rule::NoMatch;
  auto value = literal_step(parts->second);
  if (!value) return Rule::NoMatch;
  return admit(table, *name, *value);
}

// Nothing but a line comment may follow the parenthesis. A word that merely begins with const, as
// in constant(, fails because the parenthesis does not come next.
bool go_block_opener(std::string_view t) {
  std::string_view rest;
  if (t.starts_with("const")) {
    rest = t.substr(5);
  } else if (t.starts_with("var")) {
    rest = t.substr(3);
  } else {
    return false;
  }
  rest = skip_ws(rest);
  if (!rest.starts_with("(")) return false;
  rest = ws::trim(rest.substr(1));
  return rest.empty() || rest.starts_with("//");
}

// Inside a block the keyword is absent, so the left side is a name with at most one word of type
// after it.
Rule go_block_line(std::string_view t, ConstTable& table) {
  auto parts = split_assign(t);
  if (!parts) return Rule::NoMatch;
  auto words = ws::split_ws(parts->first);
  if (words.empty() || words.size() > 2 || !valid_name(words[0])) return Rule::NoMatch;
  auto value = literal_step(parts->second);
  if (!value) return Rule::NoMatch;
  return admit(table, words[0], *value);
}

// Needs its own search because split_assign refuses an equals sign after a colon. A list such as
// a, b fails the name test.
Rule go_short_decl(std::string_view t, ConstTable& table) {
  const auto op = t.find(":=");
  if (op == std::string_view::npos) return Rule::NoMatch;
  const std::string_view name = ws::trim(t.substr(0, op));
  if (!valid_name(name)) return Rule::NoMatch;
  auto value = literal_step(t.substr(op + 2));
  if (!value) return Rule::NoMatch;
  return admit(table, name, *value);
}

// Reads define('NAME', 'value') from left to right, with rest moving past each part. The closing
// parenthesis must follow the value, so a call with a third argument is not taken.
Rule php_define(std::string_view t, ConstTable& table) {
  if (!t.starts_with("define")) return Rule::NoMatch;
  std::string_view rest = skip_ws(t.substr(6));
  if (!rest.starts_with("(")) return Rule::NoMatch;
  auto name = quoted(skip_ws(rest.substr(1)));
  if (!name) return Rule::NoMatch;
  rest = skip_ws(name->second);
  if (!rest.starts_with(",")) return Rule::NoMatch;
  auto value = quoted(skip_ws(rest.substr(1)));
  if (!value) return Rule::NoMatch;
  rest = skip_ws(value->second);
  if (!rest.starts_with(")") || !valid_name(name->first) || !terminal(rest.substr(1))) return Rule::NoMatch;
  return admit(table, name->first, value->first);
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

Rule c_define(std::string_view t, ConstTable& table) {
  if (!t.starts_with("#")) return Rule::NoMatch;
  std::string_view rest = skip_ws(t.substr(1));
  if (!rest.starts_with("define")) return Rule::NoMatch;
  rest = rest.substr(6);
  if (rest.empty() || !space_or_tab(rest[0])) return Rule::NoMatch;
  rest = skip_ws(rest);
  std::size_t k = 0;
  while (k < rest.size() && is_word(static_cast<unsigned char>(rest[k]))) ++k;
  const std::string_view name = rest.substr(0, k);
  if (!valid_name(name)) return Rule::NoMatch;
  rest = rest.substr(k);
  // A blank must follow the name, which rules out a macro with parameters, where a parenthesis
  // comes next.
  if (rest.empty() || !space_or_tab(rest[0])) return Rule::NoMatch;
  auto value = literal_step(rest);
  if (!value) return Rule::NoMatch;
  return admit(table, name, *value);
}

// The whole left side must be one name in capitals, so neither a local variable nor a Ruby
// constant in mixed case is taken.
Rule ruby_upper(std::string_view t, ConstTable& table) {
  auto parts = split_assign(t);
  if (!parts) return Rule::NoMatch;
  const std::string_view name = ws::trim(parts->first);
  if (!screaming(name)) return Rule::NoMatch;
  auto value = literal_step(parts->second);
  if (!value) return Rule::NoMatch;
  return admit(table, name, *value);
}

Rule python_upper(std::string_view raw, std::string_view t, ConstTable& table) {
  // Indentation shows in the raw line alone, as t is already trimmed. This limits the rule to
  // top-level assignments and keeps out class and function bodies.
  if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) return Rule::NoMatch;
  auto parts = split_assign(t);
  if (!parts) return Rule::NoMatch;
  const std::string_view name = ws::trim(cut_type_annotation(parts->first));
  if (!screaming(name)) return Rule::NoMatch;
  auto value = literal_step(parts->second);
  if (!value) return Rule::NoMatch;
  return admit(table, name, *value);
}

// Matches a form without an equals sign, such as @queue "orders". This is why
// rules_need_assignment must list the language.
Rule elixir_attribute(std::string_view t, ConstTable& table) {
  if (!t.starts_with("@")) return Rule::NoMatch;
  std::size_t k = 1;
  while (k < t.size() && is_word(static_cast<unsigned char>(t[k]))) ++k;
  const std::string_view name = t.substr(1, k - 1);
  if (one_of(name, ELIXIR_SKIPPED)) return Rule::NoMatch;
  // An empty or digit-led attribute name is no constant name.
  if (!valid_name(name)) return Rule::NoMatch;
  if (k >= t.size() || !space_or_tab(t[k])) return Rule::NoMatch;
  auto value = literal_step(t.substr(k));
  if (!value) return Rule::NoMatch;
  return admit(table, name, *value);
}

// Line-to-line scan state.
struct ScanState {
  // Open objects, innermost last: named (a constants object or a member that
  // opens one) or anonymous (an array, a call, a bare brace).
  struct Entry {
    bool named = false;
    std::size_t mark = 0;  // length of `prefix` before this entry was pushed
  };
  std::vector<Entry> stack;
  std::string prefix;       // the named entries joined with ".", each followed by "."
  std::size_t anonymous = 0;
  bool go_block = false;

  bool open() const { return !stack.empty(); }
  void push_named(std::string_view name) {
    stack.push_back(Entry{true, prefix.size()});
    prefix += name;
    prefix += '.';
  }
  void push_anonymous() {
    stack.push_back(Entry{false, prefix.size()});
    ++anonymous;
  }
  // Cuts the prefix back to its length before the push. With QUEUES and mail open the prefix is
  // "QUEUES.mail.", and closing mail resizes it to 7, which leaves "QUEUES.". For an anonymous
  // entry the resize changes nothing.
  void pop() {
    if (stack.empty()) return;
    if (!stack.back().named) --anonymous;
    prefix.resize(stack.back().mark);
    stack.pop_back();
  }
  void clear() {
    stack.clear();
    prefix.clear();
    anonymous = 0;
  }
};

constexpr std::size_t MAX_OBJECT_DEPTH = 32;
// A dotted member name is kept up to this length. Without the bound a hostile
// file of deeply nested named objects would cost time quadratic in its size;
// real constants objects stay far below it. The bare key is stored either way.
constexpr std::size_t MAX_DOTTED_NAME = 1024;

// Stores a member under its full path and its bare key: main inside QUEUES.mail gives both
// QUEUES.mail.main and main. Bare keys that clash between objects become alternates through bind.
void store_member(ConstTable& table, const ScanState& st, std::string_view key, std::string_view value) {
  if (st.anonymous != 0) return;  // inside an array or a call
  if (st.prefix.size() + key.size() <= MAX_DOTTED_NAME) {
    std::string path = st.prefix;
    path += key;
    table.insert(path, value);
  }
  table.insert(key, value);
}

// A key at `i`: its text and the position after the ':' (or none).
std::optional<std::pair<std::string_view, std::size_t>> object_key(std::string_view line, std::size_t i) {
  std::string_view key;
  std::size_t after;
  if (line[i] == '"' || line[i] == '\'') {
    auto q = quoted(line.substr(i));
    if (!q) return std::nullopt;
    key = q->first;
    // The rest after the closing quote is a suffix of the line, so its length gives the position.
    // The return below uses the same sum.
    after = line.size() - q->second.size();
  } else {
    std::size_t k = i;
    while (k < line.size() && is_word(static_cast<unsigned char>(line[k]))) ++k;
    if (k == i) return std::nullopt;
    key = line.substr(i, k - i);
    after = k;
  }
  const std::string_view rest = skip_ws(line.substr(after));
  // A double colon is no key separator, and a quoted key that is not a plain name, such as 'a-b',
  // is refused.
  if (!rest.starts_with(":") || rest.starts_with("::") || !valid_name(key)) return std::nullopt;
  return std::make_pair(key, line.size() - rest.size() + 1);
}

// Walks one line, or the part after the opening brace, and keeps the open objects in st for the
// next line. It stops when the last object closes and ignores what follows on that line. A key is
// expected anew at each line start, so members need no trailing comma at a line break.
void scan_object(std::string_view line, ScanState& st, ConstTable& table) {
  bool key_expected = true;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && st.open()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      st.push_anonymous();
      // Past 32 open entries the whole object is given up. With the state cleared, the next line
      // goes through the ordinary line rules again.
      if (st.stack.size() > MAX_OBJECT_DEPTH) {
        st.clear();
        return;
      }
      key_expected = true;
      ++i;
    } else if (c == ',') {
      key_expected = true;
      ++i;
    } else if (c == ')' || c == ']' || c == '}') {
      st.pop();
      // After a closing bracket a comma must come before another key on the same line.
      key_expected = false;
      ++i;
    } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
      return;
    } else {
      if (key_expected) {
        if (auto key = object_key(line, i)) {
          const std::string_view value = skip_ws(line.substr(key->second));
          const std::size_t vpos = n - value.size();
          if (value.starts_with("{")) {
            // The member becomes part of the path, and scanning goes on right after its brace,
            // where a key may follow at once.
            st.push_named(key->first);
            key_expected = true;
            i = vpos + 1;
            continue;
          }
          if (auto q = quoted(value)) {
            const std::string_view tail = ws::trim(q->second);
            // The literal must be the entire value, so "a" + b is not stored.
            if (tail.empty() || tail.starts_with(",") || tail.starts_with("}") || tail.starts_with("//")) {
              store_member(table, st, key->first, q->first);
              key_expected = false;
              // Resumes right after the closing quote, so that a comma or brace in the tail is
              // still seen by the loop.
              i = n - q->second.size();
              continue;
            }
          }
          key_expected = false;
          // A value that is not a literal is walked from its start, so that brackets in it are
          // pushed and popped and the depth stays right.
          i = vpos;
          continue;
        }
      }
      key_expected = false;
      if (is_quote(c)) {
        // Skips a string so that brackets inside it do not alter the stack; a backslash takes the
        // next character with it. If the string does not end on this line, the rest of the line is
        // passed over.
        std::size_t j = i + 1;
        while (j < n && line[j] != c) j += line[j] == '\\' ? 2 : 1;
        if (j >= n) return;
        i = j + 1;
      } else {
        ++i;
      }
    }
  }
}

// Opens an object for a line such as export const QUEUES = { and scans the rest of that line at
// once. An object closed on the same line leaves the stack empty again. It returns NoMatch even
// then, since its effect lies in st and table.
Rule object_rule(std::string_view t, ScanState& st, ConstTable& table) {
  auto parts = split_assign(t);
  if (!parts) return Rule::NoMatch;
  const std::string_view right = skip_ws(parts->second);
  if (!right.starts_with("{")) return Rule::NoMatch;
  auto name = decl_name(parts->first, "typescript");
  if (!name) return Rule::NoMatch;
  st.push_named(*name);
  scan_object(right.substr(1), st, table);
  return Rule::NoMatch;
}

// Picks the rules by language, with the special form tried before the general declaration. Go is
// the one language that carries state between lines here, through go_block.
Rule language_rules(std::string_view raw, std::string_view t, std::string_view lang, ScanState& st,
                    ConstTable& table) {
  if (lang == "go") {
    if (st.go_block) {
      // The closing line still goes to go_block_line, which finds no assignment in a bare
      // parenthesis and stores nothing.
      if (t.starts_with(")")) st.go_block = false;
      return go_block_line(t, table);
    }
    if (go_block_opener(t)) {
      st.go_block = true;
      return Rule::NoMatch;
    }
    if (go_short_decl(t, table) == Rule::Admitted) return Rule::Admitted;
    return declaration_rule(t, lang, table);
  }
  if (lang == "php") {
    if (php_define(t, table) == Rule::Admitted) return Rule::Admitted;
    return declaration_rule(t, lang, table);
  }
  if (lang == "c_cpp") {
    if (c_define(t, table) == Rule::Admitted) return Rule::Admitted;
    return declaration_rule(t, lang, table);
  }
  if (lang == "ruby") return ruby_upper(t, table);
  if (lang == "python") return python_upper(raw, t, table);
  if (lang == "elixir") return elixir_attribute(t, table);
  if (lang == "proto" || lang == "clojure" || lang == "terraform") return Rule::NoMatch;
  return declaration_rule(t, lang, table);
}

// Whether every rule language_rules applies to the language starts with
// split_assign (the object rule does too): then a line without '=' matches
// none, and is passed over before it is trimmed.
bool rules_need_assignment(std::string_view lang) {
  // Listing a language here costs no more than the trim of its lines. Leaving out one that has a
  // rule without an equals sign would lose constants.
  return !(lang == "go" || lang == "php" || lang == "c_cpp" || lang == "ruby" || lang == "python" ||
           lang == "elixir");
}

}  // namespace

// Looks at the first equals sign alone and refuses it when it belongs to a comparison, a compound
// assignment or an arrow. A line such as a == b gives nullopt, even if a plain assignment follows
// further on.
std::optional<std::pair<std::string_view, std::string_view>> split_assign(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  if (eq > 0) {
    switch (line[eq - 1]) {
      case '!': case '%': case '&': case '*': case '+': case '-': case '.': case '/': case ':':
      case '<': case '=': case '>': case '?': case '^': case '|':
        return std::nullopt;
      default:
        break;
    }
  }
  if (eq + 1 < line.size() && (line[eq + 1] == '=' || line[eq + 1] == '>' || line[eq + 1] == '~')) return std::nullopt;
  return std::make_pair(line.substr(0, eq), line.substr(eq + 1));
}

// Takes the name out of the left side of an assignment. At least two words are needed, so a bare x
// = "a" is an assignment and not a declaration.
std::optional<std::string> decl_name(std::string_view left, std::string_view lang) {
  const auto words = ws::split_ws(cut_type_annotation(left));
  std::string_view name;
  std::span<const std::string_view> modifiers;
  if (lang == "go") {
    // Go puts the type after the name, so the name is the second word and a third may be its type.
    if (words.size() < 2 || words.size() > 3 || (words[0] != "var" && words[0] != "const")) return std::nullopt;
    name = words[1];
    modifiers = std::span(words.data(), 1);
  } else {
    if (words.size() < 2) return std::nullopt;
    name = words.back();
    modifiers = std::span(words.data(), words.size() - 1);
  }
  bool has_keyword = false;
  for (auto w : modifiers) {
    if (one_of(w, STOP_WORDS) || !modifier_ok(w)) return std::nullopt;
    has_keyword = has_keyword || one_of(w, DECL_KEYWORDS);
  }
  if (one_of(lang, KEYWORD_TAGS) && !has_keyword) return std::nullopt;
  while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.remove_prefix(1);
  // Handles an array such as char QUEUE[]. With a size in the brackets the name test below refuses
  // it.
  if (name.ends_with("[]")) name.remove_suffix(2);
  if (!valid_name(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::pair<std::string_view, std::string_view>> quoted(std::string_view text) {
  if (text.empty() || !is_quote(text[0])) return std::nullopt;
  const auto close = text.find(text[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view content = text.substr(1, close - 1);
  // Escapes are not decoded, so a literal that has one is refused. This also covers an escaped
  // quote: in "a\"b" the search stops at the inner quote, and the content up to there ends in a
  // backslash.
  if (content.find('\\') != std::string_view::npos) return std::nullopt;
  return std::make_pair(content, text.substr(close + 1));
}

// True when nothing but an optional "as const" or ".freeze", a semicolon and a comment follows the
// literal. A trailing comma makes it false.
bool terminal(std::string_view after) {
  std::string_view t = ws::trim_start(after);
  if (t.starts_with("as const")) t.remove_prefix(8);
  if (t.starts_with(".freeze")) t.remove_prefix(7);
  t = ws::trim_start(t);
  if (t.starts_with(";")) t.remove_prefix(1);
  t = ws::trim(t);
  return t.empty() || t.starts_with("//") || t.starts_with("/*") || t.starts_with("#");
}

// Reads the text line by line. An open object takes the line first, then the rules of the
// language, and the object rule last, for the TypeScript family alone.
ConstTable ConstTable::scan_file(std::string_view text, std::string_view lang) {
  ConstTable table;
  ScanState st;
  const bool ts_family = is_ts_family(lang);
  const bool assignments_only = rules_need_assignment(lang);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view raw;
    if (nl == std::string_view::npos) {
      raw = text.substr(pos);
      pos = text.size();
    } else {
      raw = text.substr(pos, nl - pos);
      if (raw.ends_with('\r')) raw.remove_suffix(1);
      pos = nl + 1;
    }
    if (st.open()) {
      // This has to come before the test for an equals sign, because members are written with a
      // colon and would otherwise be passed over. The raw line is enough, as scan_object skips
      // blanks itself.
      scan_object(raw, st, table);
      continue;
    }
    if (assignments_only && raw.find('=') == std::string_view::npos) continue;
    const std::string_view t = ws::trim(raw);
    const Rule r = language_rules(raw, t, lang, st, table);
    if (r == Rule::NoMatch && ts_family) object_rule(t, st, table);
  }
  // Marks whether the file gave any constant, so the sum in merge_from counts the contributing
  // files and not the scanned ones.
  table.file_count = table.bound.empty() ? 0 : 1;
  return table;
}

}  // namespace vesk_code_extractors::constants
