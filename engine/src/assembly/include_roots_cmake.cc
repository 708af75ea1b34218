// Include roots from CMake files: the tokenizer, the two include commands and
// their arguments as root candidates.
#include <algorithm>
#include <array>
#include <cctype>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/utf8.h"
#include "vesk/engine/assembly/include_roots.h"

namespace vesk_engine::assembly::c_includes {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

// A bracket argument at `at` ("[", n "=", "["): its content and the position
// after its close (the end of the text when unclosed); none when no bracket
// opening stands there. Works on a copy of the position, so a failure
// consumes nothing.
std::optional<std::pair<std::string, std::size_t>> bracket_body(std::string_view t, std::size_t at) {
  std::size_t i = at;
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  ++i;
  // The number of "=" in the opening fixes the close: for "[=[a]]b]=]" it is 1, the close is "]=]"
  // and the content is "a]]b".
  std::size_t eq = 0;
  while (i < t.size() && t[i] == '=') ++eq, ++i;
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  ++i;
  std::string close = "]" + std::string(eq, '=') + "]";
  const std::size_t end = t.find(close, i);
  if (end == std::string_view::npos) return std::pair{std::string(t.substr(i)), t.size()};
  return std::pair{std::string(t.substr(i, end - i)), end + close.size()};
}

// Characters up to white space, a double quote, "#" or a parenthesis.
std::pair<std::string, std::size_t> unquoted(std::string_view t, std::size_t at) {
  std::size_t i = at;
  while (i < t.size()) {
    const char c = t[i];
    // A backslash, ";" or "[" does not end the text. A quote in the middle does, so a"b" gives an
    // unquoted a and then a quoted b.
    if (c == '"' || c == '#' || c == '(' || c == ')' || ws::ws_len_at(t, i) > 0) break;
    ++i;
  }
  return {std::string(t.substr(at, i - at)), i};
}

constexpr std::array<std::string_view, 6> KEYWORDS = {"AFTER", "BEFORE", "SYSTEM", "PUBLIC", "PRIVATE", "INTERFACE"};

// The four variables that name a source directory, and whether each stands
// for the file's own directory (else the repository root).
constexpr std::array<std::pair<std::string_view, bool>, 4> DIR_VARIABLES = {{
    {"${CMAKE_CURRENT_SOURCE_DIR}", true},
    {"${CMAKE_CURRENT_LIST_DIR}", true},
    {"${PROJECT_SOURCE_DIR}", false},
    {"${CMAKE_SOURCE_DIR}", false},
}};

}  // namespace

std::vector<CmakeTok> cmake_tokens(std::string_view t) {
  std::vector<CmakeTok> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (const std::size_t w = ws::ws_len_at(t, i)) {
      i += w;
      continue;
    }
    const char c = t[i];
    if (c == '"') {
      ++i;
      std::string s;
      while (i < t.size() && t[i] != '"') {
        // The backslash is dropped and the character after it kept whole, so an escaped quote does
        // not end the text and "\n" gives the letter n. The length is capped because the text may
        // end inside a multi-byte character.
        if (t[i] == '\\') {
          ++i;
          if (i < t.size()) {
            const std::size_t n = std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(t[i])), t.size() - i);
            s.append(t.substr(i, n));
            i += n;
          }
          continue;
        }
        s.push_back(t[i++]);
      }
      if (i < t.size()) ++i;  // the closing quote
      out.push_back({CmakeTok::Kind::Quoted, std::move(s)});
    } else if (c == '#') {
      ++i;
      if (i < t.size() && t[i] == '\n') continue;
      // A bracket comment may span lines. In "#[x" no bracket opens, nothing was consumed, and the
      // comment ends with its line.
      if (auto b = bracket_body(t, i)) {
        i = b->second;
        continue;
      }
      const std::size_t nl = t.find('\n', i);
      i = nl == std::string_view::npos ? t.size() : nl + 1;
    } else if (c == '(') {
      out.push_back({CmakeTok::Kind::Open, {}});
      ++i;
    } else if (c == ')') {
      out.push_back({CmakeTok::Kind::Close, {}});
      ++i;
    } else if (auto b = c == '[' ? bracket_body(t, i) : std::nullopt) {
      out.push_back({CmakeTok::Kind::Quoted, std::move(b->first)});
      i = b->second;
    } else {
      // At least one character is taken, since the characters that stop unquoted() went to the
      // branches above; without that the loop would not advance.
      auto [text, next] = unquoted(t, i);
      out.push_back({CmakeTok::Kind::Unquoted, std::move(text)});
      i = next;
    }
  }
  return out;
}

std::vector<std::string> cmake_include_args(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const std::string& a : args)
    if (std::find(KEYWORDS.begin(), KEYWORDS.end(), a) == KEYWORDS.end()) out.push_back(a);
  return out;
}

// A call is an unquoted word followed by a parenthesis. It counts wherever it stands, also inside
// an if() block, and its arguments come back unexpanded, in file order and with repeats.
std::vector<std::string> cmake_include_dirs(std::string_view text) {
  const std::vector<CmakeTok> toks = cmake_tokens(text);
  std::vector<std::string> out;
  std::size_t k = 0;
  while (k < toks.size()) {
    if (toks[k].kind != CmakeTok::Kind::Unquoted || k + 1 >= toks.size() || toks[k + 1].kind != CmakeTok::Kind::Open) {
      ++k;
      continue;
    }
    std::string name = toks[k].text;
    // CMake ignores case in command names.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<std::string> args;
    // The parenthesis after the name is already counted, so the scan starts behind it. Only depth
    // 1 gives arguments: "(a (b) c)" yields a and c.
    std::size_t depth = 1;
    std::size_t j = k + 2;
    for (; j < toks.size() && depth > 0; ++j) {
      switch (toks[j].kind) {
        case CmakeTok::Kind::Open: ++depth; break;
        case CmakeTok::Kind::Close: --depth; break;
        default:
          if (depth == 1) args.push_back(toks[j].text);
      }
    }
    // Resuming behind the close keeps words among the arguments from being read as commands. An
    // unclosed call runs to the last token.
    k = j;
    std::span<const std::string> taken;
    // Other commands leave the span empty. The target form loses its first argument, the target's
    // name: "(app PRIVATE inc)" leaves PRIVATE and inc, and the keyword filter then leaves inc.
    if (name == "include_directories")
      taken = args;
    else if (name == "target_include_directories" && !args.empty())
      taken = std::span<const std::string>(args).subspan(1);
    for (std::string& a : cmake_include_args(taken)) out.push_back(std::move(a));
  }
  return out;
}

std::optional<std::string> cmake_candidate(std::string_view raw, std::string_view d, const RootForms& forms) {
  const std::string_view arg = ws::trim(raw);
  // A generator expression has no value until CMake generates the build. It is refused before the
  // absolute path branch, which has no test for "$".
  if (arg.empty() || arg.find("$<") != std::string_view::npos) return std::nullopt;
  for (const auto& [prefix, own_dir] : DIR_VARIABLES) {
    if (!arg.starts_with(prefix)) continue;
    const std::string_view base = own_dir ? d : std::string_view();
    const std::string_view rest = arg.substr(prefix.size());
    if (rest.empty()) return join_rel(base, "");
    // Without a separator the variable is only the start of another name, as in
    // "${CMAKE_SOURCE_DIR}_gen".
    if (rest.front() != '/' && rest.front() != '\\') return std::nullopt;
    if (rest.find('$') != std::string_view::npos) return std::nullopt;
    return join_rel(base, rest);
  }
  if (arg.front() == '/') return forms.repo_relative(std::filesystem::path(std::string(arg)));
  // Any other variable has no known value here. What remains is a plain relative path, read from
  // the file's own directory.
  if (arg.find('$') != std::string_view::npos) return std::nullopt;
  return join_rel(d, arg);
}

}  // namespace vesk_engine::assembly::c_includes
