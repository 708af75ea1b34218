// Python argparse programs and sub-commands, and console scripts a setup.py
// declares.
#include <algorithm>

#include <unordered_set>

#include "cli_internal.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Gives an empty view when p is at or past the end or no identifier starts there, which callers
// use as the sign to stop. The view borrows from the text.
std::string_view ident_at(std::string_view text, std::size_t p) {
  if (p >= text.size() || !cli_ident_start(text[p])) return {};
  std::size_t e = p;
  while (e < text.size() && cli_ident_byte(text[e])) ++e;
  return text.substr(p, e - p);
}

// Each trimmed line of a block that entry_point_name accepts; with
// `stop_at_section`, lines end at the first that starts with '['.
// Console-script names in the order found, each kept once (the assembly
// merges equal names anyway), so that sections read again from overlapping
// places cannot multiply the list.
struct EntryNames {
  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  void push_back(std::string name) {
    if (seen.insert(name).second) list.push_back(std::move(name));
  }
};

void entry_lines(std::string_view block, bool stop_at_section, EntryNames& names) {
  std::size_t pos = 0;
  // The bound is inclusive, so an empty block or the empty piece after a final newline gets one
  // harmless round; the loop leaves through the test for a missing newline.
  while (pos <= block.size()) {
    const auto nl = block.find('\n', pos);
    std::string_view line = block.substr(pos, (nl == std::string_view::npos ? block.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = ws::trim(line);
    // The block handed over starts just behind one section header, so the next line opening with
    // '[' belongs to another section, whose names are not console scripts.
    if (stop_at_section && line.starts_with('[')) return;
    if (auto n = entry_point_name(line)) names.push_back(std::move(*n));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace

// Splits at the first '=': "my-tool = pkg.mod:main" gives "my-tool". The right side only has to be
// non-empty, its form is not checked, so closing quotes still clinging to it do no harm.
std::optional<std::string> entry_point_name(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = ws::trim(line.substr(0, eq));
  const std::string_view value = ws::trim(line.substr(eq + 1));
  if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return std::nullopt;
  for (char c : name)
    if (!cli_ident_byte(c) && c != '-' && c != '.') return std::nullopt;
  // The split took the first '=', so a value that begins with another one was a comparison such as
  // "a == b".
  if (value.empty() || value[0] == '=') return std::nullopt;
  return std::string(name);
}

std::optional<vesk_code_domain::CallQualifier> py_set_defaults_handler(std::string_view text, const CodeMap& map,
                                                                       std::size_t from, std::size_t to) {
  // The words are tried in this order over the whole range, so a usable func= wins even when
  // handler= stands before it.
  for (const std::string_view word : {"func", "handler"}) {
    for (const auto at : code_words(text, map, from, to, word)) {
      std::size_t p = skip_ascii_ws(text, at + word.size());
      if (p >= text.size() || text[p] != '=' || (p + 1 < text.size() && text[p + 1] == '=')) continue;
      p = skip_ascii_ws(text, p + 1);
      std::vector<std::string> idents;
      bool ok = true;
      // Collects a dotted path piece by piece: "cmds.run" gives {cmds, run}. A lambda, or a value
      // that starts with no identifier, has no name to point at and is passed over.
      while (true) {
        const auto id = ident_at(text, p);
        if (id.empty() || id == "lambda") {
          ok = false;
          break;
        }
        idents.emplace_back(id);
        p += id.size();
        if (p + 1 < text.size() && text[p] == '.' && cli_ident_start(text[p + 1])) {
          ++p;
          continue;
        }
        break;
      }
      if (!ok) continue;
      // The path must be the whole value, so only a comma or the end of the range may follow. In
      // "func=make(x)" the '(' comes next, and make is not taken for the handler.
      if (p < text.size()) {
        const std::size_t q = skip_ascii_ws(text, p);
        if (!(q >= to || (q < text.size() && text[q] == ','))) continue;
      }
      // The first value that is a plain path decides the result, whatever callable_qualifier
      // answers; later matches are not tried.
      return callable_qualifier(idents);
    }
  }
  return std::nullopt;
}

// Works in two passes: the first collects declarations and the variables holding sub-parsers, the
// second ties separate set_defaults calls to them through those variables. Names that also occur
// in `defs` are not declared.
std::vector<CliDecl> scan_argparse(std::string_view text, const CodeMap& map) {
  const auto defs = py_module_defs(text, map);
  const LineIndex lines(text);
  std::vector<std::pair<std::size_t, bool>> events;  // offset, is sub-parser
  for (const auto p : code_words(text, map, 0, text.size(), "ArgumentParser")) events.emplace_back(p, false);
  for (const auto p : code_words(text, map, 0, text.size(), "add_parser")) events.emplace_back(p, true);
  // The two word searches are merged into text order, so `decls` and `vars` grow in source order;
  // the backward search in the second pass relies on that.
  std::sort(events.begin(), events.end());
  struct Var {
    std::string_view name;
    std::size_t at;
    // An index, not a pointer, because `decls` may reallocate while it grows.
    std::optional<std::size_t> decl;
  };
  std::vector<CliDecl> decls;
  std::vector<Var> vars;
  for (const auto& [p, sub] : events) {
    if (!sub) {
      // 14 is the length of "ArgumentParser". Only a parser with a prog= string yields a
      // declaration.
      const std::size_t q = skip_ascii_ws(text, p + 14);
      auto range = balanced_code(text, map, q, 2048);
      if (!range || text[q] != '(') continue;
      auto name = kwarg_str(text, map, range->first, range->second, "prog", '=');
      if (name && !defs.contains(*name)) decls.push_back(CliDecl{std::nullopt, 0, std::move(*name), CliFramework::Argparse});
      continue;
    }
    if (p == 0 || text[p - 1] != '.') continue;
    // Walks back from the dot over the receiver: in `run = subs.add_parser("run")` s ends at the
    // start of `subs`, the place from which the assigned variable is looked up.
    std::size_t s = p - 1;
    // Receivers are short; a long dotted run is generated text.
    while (s > 0 && p - 1 - s <= 256 && (cli_ident_byte(text[s - 1]) || text[s - 1] == '.')) --s;
    const auto variable = assigned_variable(text, s);
    std::optional<std::size_t> made;
    const std::size_t q = skip_ascii_ws(text, p + 10);
    if (auto range = balanced_code(text, map, q, 2048); range && text[q] == '(') {
      auto name = first_positional_str(text, range->first, range->second);
      if (!name) name = kwarg_str(text, map, range->first, range->second, "name", '=');
      if (name && !defs.contains(*name)) {
        CliDecl d{std::nullopt, 0, std::move(*name), CliFramework::Argparse};
        // Handles the chained form `add_parser("x").set_defaults(func=run)`, where no variable
        // links the two calls. The second call must follow the closing bracket directly; 13 is the
        // length of ".set_defaults".
        const std::size_t after = range->second + 1;
        if (text.substr(after).starts_with(".set_defaults")) {
          const std::size_t r = skip_ascii_ws(text, after + 13);
          if (auto sd = balanced_code(text, map, r, 2048); sd && text[r] == '(') {
            d.handler = py_set_defaults_handler(text, map, sd->first, sd->second);
            d.line = lines.line(p);
          }
        }
        made = decls.size();
        decls.push_back(std::move(d));
      }
    }
    // Recorded even when no declaration was made. If a variable is reused for a sub-parser whose
    // name cannot be read, a later set_defaults on it then finds this entry and not the older
    // command, which would get the wrong handler.
    if (variable) vars.push_back(Var{*variable, p, made});
  }
  for (const auto q : code_words(text, map, 0, text.size(), "set_defaults")) {
    if (q == 0 || text[q - 1] != '.') continue;
    std::size_t s = q - 1;
    while (s > 0 && cli_ident_byte(text[s - 1])) --s;
    const std::string_view receiver = text.substr(s, q - 1 - s);
    const Var* var = nullptr;
    // Searched from the back, so the nearest assignment before the call wins when a variable such
    // as `p` is reused for several commands. Order in the text is all that counts; scopes are not
    // looked at.
    for (auto it = vars.rbegin(); it != vars.rend(); ++it)
      if (it->at < q && it->name == receiver) {
        var = &*it;
        break;
      }
    // A handler already set, by the chained form or an earlier call, is kept.
    if (!var || !var->decl || decls[*var->decl].handler) continue;
    const std::size_t r = skip_ascii_ws(text, q + 12);
    auto range = balanced_code(text, map, r, 2048);
    if (!range || text[r] != '(') continue;
    if (auto h = py_set_defaults_handler(text, map, range->first, range->second)) {
      decls[*var->decl].handler = std::move(h);
      decls[*var->decl].line = lines.line(q);
    }
  }
  return decls;
}

// Reads three spellings: a "[console_scripts]" section inside a string, a quoted dictionary key
// followed by ':', and a keyword or variable followed by '='. The latter two take a string or a
// bracketed list as value.
std::vector<CliDecl> scan_setup_py_console_scripts(std::string_view text) {
  const CodeMap map = CodeMap::script(text, ScriptStyle::Python);
  constexpr std::string_view kWord = "console_scripts";
  EntryNames names;
  for (auto p = text.find(kWord); p != std::string_view::npos; p = text.find(kWord, p + kWord.size())) {
    const std::optional<char> prev = p > 0 ? std::optional<char>(text[p - 1]) : std::nullopt;
    const std::optional<char> next =
        p + kWord.size() < text.size() ? std::optional<char>(text[p + kWord.size()]) : std::nullopt;
    if (prev == '[' && next == ']') {
      if (const auto* span = map.span_at(p)) {
        // 16 skips the 15-byte word and its ']'. The section ends with the literal that holds it,
        // or after 16383 bytes.
        const std::size_t from = p + 16;
        const std::size_t to = std::min(span->second, p + 16399);
        if (from < to) entry_lines(text.substr(from, to - from), true, names);
        continue;
      }
    }
    std::optional<std::size_t> value;
    const bool quoted_pair = prev && next && *prev == *next && (*prev == '"' || *prev == '\'');
    const auto* around = p > 0 ? map.span_at(p - 1) : nullptr;
    // The literal must end right behind the word's closing quote, at p + 15 + 1, so that the word
    // is a whole key and not the tail of something longer.
    if (quoted_pair && around && around->second == p + 16) {
      const std::size_t c = skip_ascii_ws(text, p + 16);
      if (c >= text.size() || text[c] != ':') continue;
      value = c + 1;
    } else {
      // The unquoted form must be a whole identifier in code: neither a mention in a comment nor a
      // longer name such as `my_console_scripts` counts.
      if (!map.is_code(p)) continue;
      if (prev && cli_ident_byte(*prev)) continue;
      if (!next || cli_ident_byte(*next)) continue;
      const std::size_t e = skip_ascii_ws(text, p + 15);
      if (e >= text.size() || text[e] != '=' || (e + 1 < text.size() && text[e + 1] == '=')) continue;
      value = e + 1;
    }
    const std::size_t v = skip_ascii_ws(text, *value);
    if (v >= text.size()) continue;
    if (text[v] == '"' || text[v] == '\'') {
      if (auto lit = quoted_literal(text.substr(v))) entry_lines(*lit, false, names);
    } else if (text[v] == '(' || text[v] == '[') {
      auto range = balanced_code(text, map, v, 16384);
      if (!range) continue;
      std::size_t i = range->first;
      while (i < range->second) {
        // Outside a span the walk moves byte by byte; at a span it handles the whole literal or
        // comment and jumps behind it. Comments open with '#', so an entry that is commented out
        // is not read.
        const auto* span = map.span_at(i);
        if (!span) {
          ++i;
          continue;
        }
        const char q = text[i];
        if (q == '"' || q == '\'') {
          // 4098 is 4096 bytes of content plus two quotes; a longer literal gives no name. A
          // triple-quoted one gives none either, as its second quote closes an empty text.
          const std::size_t limit = std::min(range->second - i, std::size_t{4098});
          std::size_t k = i + 1;
          while (k < i + limit && text[k] != q) k += text[k] == '\\' ? 2 : 1;
          if (k < i + limit) {
            if (auto n = entry_point_name(text.substr(i + 1, k - i - 1))) names.push_back(std::move(*n));
          }
        }
        i = std::max(span->second, i + 1);
      }
    }
  }
  std::vector<CliDecl> out;
  out.reserve(names.list.size());
  for (auto& n : names.list) out.push_back(CliDecl{std::nullopt, 0, std::move(n), CliFramework::Manifest});
  return out;
}

}  // namespace vesk_code_extractors::cli
