// Python commands declared with click and typer: command decorators, the
// call form and typer sub-applications.
#include <algorithm>

#include <unordered_map>

#include "cli_internal.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Returns the text up to the first dot or whitespace, so "click.testing as t" gives "click". A
// relative import such as ".cli" gives an empty view, which matches no real module name.
std::string_view first_component(std::string_view piece) {
  std::size_t n = 0;
  while (n < piece.size() && piece[n] != '.' && ws::ws_len_at(piece, n) == 0) ++n;
  return piece.substr(0, n);
}

// Reads the whole identifier at p, or returns an empty view when none starts there. Taking the
// whole word lets callers compare it with keywords: "default" is not mistaken for "def".
std::string_view read_ident(std::string_view text, std::size_t p) {
  if (p >= text.size() || !cli_ident_start(text[p])) return {};
  std::size_t e = p;
  while (e < text.size() && cli_ident_byte(text[e])) ++e;
  return text.substr(p, e - p);
}

// The function a decorator run ends at, walking over up to 31 further
// decorators and "async" keywords.
std::optional<std::string> decorated_function(std::string_view text, const CodeMap& map, std::size_t p) {
  int stepped = 0;
  while (true) {
    while (true) {
      // Whitespace and mapped spans can alternate, so both are skipped repeatedly until p rests on
      // code or on the end of the text.
      const std::size_t q = skip_ascii_ws(text, p);
      if (const auto* span = map.span_at(q); span && q < text.size()) {
        p = span->second;
        continue;
      }
      p = q;
      break;
    }
    if (p >= text.size()) return std::nullopt;
    if (text[p] == '@') {
      if (++stepped >= 32) return std::nullopt;
      const auto [end, last] = read_dotted(text, p + 1);
      const std::size_t q = skip_ascii_ws(text, end);
      if (q < text.size() && text[q] == '(') {
        // Resuming after the closing bracket keeps the arguments from being read as code. If no
        // match lies within 2048 bytes, the walk resumes at the bracket itself, which is neither
        // "@" nor a word, and ends without a function.
        if (auto m = balanced_code(text, map, q, 2048)) {
          p = m->second + 1;
          continue;
        }
      }
      p = std::max(end, p + 1);
      continue;
    }
    const auto word = read_ident(text, p);
    if (word == "async") {
      if (++stepped >= 32) return std::nullopt;
      p += word.size();
      continue;
    }
    if (word == "def") {
      const auto name = read_ident(text, skip_ascii_ws(text, p + 3));
      if (name.empty()) return std::nullopt;
      return std::string(name);
    }
    // Anything other than a decorator, "async" or "def" ends the search, so a decorated class
    // yields no function.
    return std::nullopt;
  }
}

}  // namespace

// Tests line by line whether the text imports the module or one of its submodules. Leading
// whitespace is dropped first, so an import inside a function or a "try" block counts too.
bool py_imports(std::string_view text, std::string_view module) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = ws::trim_start(line);
    if (line.starts_with("import ")) {
      std::string_view rest = line.substr(7);
      while (true) {
        const auto comma = rest.find(',');
        // One statement can import several modules: "import os, click as c" is cut at the comma,
        // and the second piece reduces to "click". With no comma left, substr takes the whole
        // rest.
        if (first_component(ws::trim(rest.substr(0, comma))) == module) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (line.starts_with("from ")) {
      if (first_component(ws::trim(line.substr(5))) == module) return true;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

// Collects the functions and classes defined at column zero. Lines are matched without trimming,
// so methods and nested functions stay out.
std::unordered_set<std::string> py_module_defs(std::string_view text, const CodeMap& map) {
  std::unordered_set<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // A line that begins inside a mapped span, such as the body of a multi-line string, is not a
    // definition even if it reads like one.
    if (map.is_code(pos)) {
      std::string_view line = text.substr(pos, end - pos);
      if (line.starts_with("async ")) line.remove_prefix(6);
      std::size_t skip = line.starts_with("def ") ? 4 : line.starts_with("class ") ? 6 : 0;
      if (skip) {
        const auto name = read_ident(line, skip_ascii_ws(line, skip));
        if (!name.empty()) out.emplace(name);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// True means typer, false means click. The imports decide when just one framework is present; with
// both, the receiver's own assignment decides.
bool py_cli_framework(std::string_view text, std::string_view receiver, bool typer, bool click) {
  if (receiver == "click") return false;
  if (typer && click) {
    // With both frameworks imported, "app" counts as typer when the text holds "app =
    // typer.Typer(" or "app = Typer("; any other receiver is treated as click.
    const std::string a = std::string(receiver) + " = typer.Typer(";
    const std::string b = std::string(receiver) + " = Typer(";
    return text.find(a) != std::string_view::npos || text.find(b) != std::string_view::npos;
  }
  if (typer) return true;
  if (click) return false;
  return text.find("typer") != std::string_view::npos;
}

// A positional string wins over name="...". The flag records which form was used, because
// py_command_name checks keyword names against defs and accepts positional ones as they are.
std::optional<ExplicitName> py_explicit_name(std::string_view text, const CodeMap& map, std::size_t from,
                                             std::size_t to) {
  if (auto s = first_positional_str(text, from, to)) return ExplicitName{std::move(*s), false};
  if (auto s = kwarg_str(text, map, from, to, "name", '=')) return ExplicitName{std::move(*s), true};
  return std::nullopt;
}

// Settles the final command name, or returns nothing when the declaration should be dropped. An
// explicit name is used unchanged; otherwise the name is derived from the function, which needs a
// known framework import.
std::optional<std::string> py_command_name(const std::optional<ExplicitName>& explicit_name,
                                           const std::optional<std::string>& function, bool is_typer,
                                           bool imports_known, const std::unordered_set<std::string>& defs) {
  if (explicit_name) {
    if (!explicit_name->keyword) return explicit_name->name;
    if (defs.contains(explicit_name->name)) return std::nullopt;
    return explicit_name->name;
  }
  if (!function || !imports_known) return std::nullopt;
  std::string name = vesk_code_domain::unicode_case::to_lower(*function);
  std::replace(name.begin(), name.end(), '_', '-');
  if (!is_typer) {
    // For click, one trailing suffix is cut: "init_db_cmd" becomes "init-db-cmd" and then
    // "init-db". Requiring dash > 0 keeps "_cmd" as "-cmd" instead of leaving an empty name.
    if (const auto dash = name.rfind('-'); dash != std::string::npos && dash > 0) {
      const std::string_view suffix = std::string_view(name).substr(dash + 1);
      if (suffix == "cmd" || suffix == "grp" || suffix == "group" || suffix == "command") name.resize(dash);
    }
  }
  // The check runs on the converted name. With "sync" and "sync_all" both in defs, the derived
  // name "sync" is dropped, while "sync-all" differs from its function and is kept.
  if (defs.contains(name)) return std::nullopt;
  return name;
}

std::vector<CliDecl> scan_typer_click(std::string_view text, const CodeMap& map, bool typer, bool click,
                                      const std::unordered_set<std::string>& defs) {
  const LineIndex lines(text);
  // Each declaration is stored with its text offset, because the passes run one after another and
  // their results must be merged into source order at the end.
  std::vector<std::pair<std::size_t, CliDecl>> found;
  // The framework of each receiver, looked up in the text once per receiver
  // rather than once per decorator.
  std::unordered_map<std::string_view, bool> framework_of;
  const auto framework = [&](std::string_view receiver) {
    const auto [it, fresh] = framework_of.try_emplace(receiver, false);
    if (fresh) it->second = py_cli_framework(text, receiver, typer, click);
    return it->second;
  };
  // Pass 1: command decorators at the start of their line.
  for (auto a = text.find('@'); a != std::string_view::npos; a = text.find('@', a + 1)) {
    if (!map.is_code(a)) continue;
    std::size_t b = a;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    // Only spaces and tabs may stand before the "@", which rules out the matrix operator in "a @
    // b".
    if (b > 0 && text[b - 1] != '\n') continue;
    const auto [e, last] = read_dotted(text, a + 1);
    const std::string_view dotted = text.substr(a + 1, e - a - 1);
    if (dotted.size() < 8 || !dotted.ends_with(".command") || last != "command") continue;
    // The 8 is the length of ".command". For "@app.command" at offset 0, e is 12, so the receiver
    // is the 3 bytes from offset 1, "app".
    const std::string_view receiver = text.substr(a + 1, e - 8 - (a + 1));
    const bool is_typer = framework(receiver);
    std::optional<ExplicitName> explicit_name;
    std::size_t walk = e;
    const std::size_t q = skip_ascii_ws(text, e);
    if (q < text.size() && text[q] == '(') {
      auto range = call_args(text, map, e);
      if (!range) continue;
      explicit_name = py_explicit_name(text, map, range->first, range->second);
      walk = range->second + 1;
    } else if (!click) {
      // A decorator without parentheses is accepted only when click is imported.
      continue;
    }
    const auto function = decorated_function(text, map, walk);
    auto name = py_command_name(explicit_name, function, is_typer, typer || click, defs);
    if (!name) continue;
    std::optional<vesk_code_domain::CallQualifier> handler;
    if (function) handler = vesk_code_domain::call_qualifier::Bare{*function};
    found.emplace_back(a, CliDecl{std::move(handler), lines.line(a), std::move(*name),
                                  is_typer ? CliFramework::Typer : CliFramework::Click});
  }
  // Pass 2: the call form, app.command("x")(module.handler).
  if (typer || click) {
    for (const auto r : code_words(text, map, 0, text.size(), "command")) {
      if (r == 0 || text[r - 1] != '.') continue;
      // Receivers are short; a longer dotted run is generated text, and
      // walking it back for every "command" in it would be quadratic.
      constexpr std::size_t kMaxReceiver = 256;
      std::size_t s = r - 1;
      while (s > 0 && r - 1 - s <= kMaxReceiver && (cli_ident_byte(text[s - 1]) || text[s - 1] == '.')) --s;
      if (r - 1 - s > kMaxReceiver) continue;
      const std::string_view receiver = text.substr(s, r - 1 - s);
      // An empty receiver means the dot follows something like a closing bracket. A leading "@"
      // marks the decorator form, which pass 1 handles, so taking it here could report the command
      // twice.
      if (receiver.empty() || (s > 0 && text[s - 1] == '@')) continue;
      const std::size_t p1 = skip_ascii_ws(text, r + 7);
      auto first = balanced_code(text, map, p1, 2048);
      // balanced_code also accepts "[" and "{", so the bracket kind is checked separately. A
      // result proves that p1 is inside the text, which makes the index valid.
      if (!first || text[p1] != '(') continue;
      const std::size_t p2 = skip_ascii_ws(text, first->second + 1);
      auto target = balanced_code(text, map, p2, 2048);
      if (!target || text[p2] != '(') continue;
      std::vector<std::string> idents;
      std::size_t p = skip_ascii_ws(text, target->first);
      bool ok = true;
      while (true) {
        const auto id = read_ident(text, p);
        if (id.empty()) {
          ok = false;
          break;
        }
        idents.emplace_back(id);
        p += id.size();
        if (p < text.size() && text[p] == '.') {
          ++p;
          continue;
        }
        break;
      }
      // The dotted name must fill the second pair of parentheses. "(jobs.run)" passes, while
      // "(wrap(run))" stops at the inner bracket and is skipped.
      if (!ok || skip_ascii_ws(text, p) != target->second) continue;
      const bool is_typer = framework(receiver);
      // Without an explicit name the last segment serves as the function:
      // app.command()(jobs.run_all) gives "run-all", with a qualifier built from "jobs" and
      // "run_all".
      auto name = py_command_name(py_explicit_name(text, map, first->first, first->second), idents.back(), is_typer,
                                  true, defs);
      if (!name) continue;
      found.emplace_back(r, CliDecl{callable_qualifier(idents), lines.line(r), std::move(*name),
                                    is_typer ? CliFramework::Typer : CliFramework::Click});
    }
  }
  // Pass 3: typer sub-applications with a name.
  if (typer) {
    for (const auto t : code_words(text, map, 0, text.size(), "add_typer")) {
      if (t == 0 || text[t - 1] != '.') continue;
      const std::size_t p = skip_ascii_ws(text, t + 9);
      auto range = balanced_code(text, map, p, 2048);
      if (!range || text[p] != '(') continue;
      auto name = kwarg_str(text, map, range->first, range->second, "name", '=');
      // A sub-application is reported only under a literal name that is not in defs. It has no
      // handler, since it groups commands and runs no single function.
      if (!name || defs.contains(*name)) continue;
      found.emplace_back(t, CliDecl{std::nullopt, lines.line(t), std::move(*name), CliFramework::Typer});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<CliDecl> out;
  out.reserve(found.size());
  for (auto& [at, d] : found) out.push_back(std::move(d));
  return out;
}

}  // namespace vesk_code_extractors::cli
