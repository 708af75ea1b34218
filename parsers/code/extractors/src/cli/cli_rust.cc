// Rust clap commands: derive attributes on Parser structs and Subcommand
// enums (names derived from variants by the declared case style) and the
// builder constructors.
#include <algorithm>

#include "cli_internal.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/utf8.h"

namespace vesk_code_extractors::cli {

namespace uc = vesk_code_domain::unicode_case;

namespace {

// An empty result means that no identifier starts at p; callers use that to end their loops and
// advance by the size of the view otherwise.
std::string_view rust_ident(std::string_view text, std::size_t p) {
  if (p >= text.size() || !cli_ident_start(text[p])) return {};
  std::size_t e = p;
  while (e < text.size() && cli_ident_byte(text[e])) ++e;
  return text.substr(p, e - p);
}

// Reads the variants of an enum body in [start, end) and fills attrs in step, so attrs[i] belongs
// to the i-th name returned. Input it cannot follow ends the loop, and the variants read so far
// are kept.
std::vector<std::string_view> enum_variants(std::string_view text, std::size_t start, std::size_t end,
                                            std::vector<std::vector<RustAttr>>& attrs) {
  std::vector<std::string_view> names;
  std::size_t p = start;
  while (true) {
    p = skip_ws_comments(text, p);
    auto [run, after] = read_attr_run(text, p);
    p = skip_ws_comments(text, after);
    const auto name = rust_ident(text, p);
    // After a trailing comma the next character is the closing brace, which is no identifier, so
    // this is also the normal way out.
    if (name.empty() || p + name.size() > end) break;
    p = skip_ws_comments(text, p + name.size());
    if (p < text.size() && (text[p] == '{' || text[p] == '(')) {
      // The payload of a struct or tuple variant is jumped as a block, so its field names and
      // commas are not taken for variants.
      auto m = balanced(text, p, 65536);
      if (!m) break;
      p = skip_ws_comments(text, m->second + 1);
    }
    // An explicit discriminant, as in "Rm = 2,", is skipped up to the next comma, or to the end of
    // the body for the last variant.
    if (p < end && text[p] == '=') {
      const auto comma = text.find(',', p);
      p = comma == std::string_view::npos || comma > end ? end : comma;
    }
    names.push_back(name);
    attrs.push_back(std::move(run));
    if (p < end && text[p] == ',') {
      ++p;
      continue;
    }
    break;
  }
  return names;
}

// Splits an identifier into words in two stages: first at characters that are neither letters nor
// digits, then at case changes within each chunk. "add_remote" and "AddRemote" both give two
// words.
std::vector<std::string> rename_words(std::string_view name) {
  std::vector<std::string> words;
  std::vector<std::vector<std::pair<char32_t, std::string_view>>> chunks(1);
  for (std::size_t i = 0; i < name.size();) {
    const auto d = uc::decode(name, i);
    const std::string_view bytes = name.substr(i, d.len);
    if (d.valid && (uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp)))
      chunks.back().emplace_back(d.cp, bytes);
    else if (!chunks.back().empty())
      chunks.emplace_back();
    i += d.len;
  }
  enum class Mode { Boundary, Lower, Upper } mode;
  for (const auto& chunk : chunks) {
    if (chunk.empty()) continue;
    mode = Mode::Boundary;
    std::string cur;
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      const char32_t c = chunk[k].first;
      // Characters without case, such as digits, keep the current mode. In "Sha256Sum" the digits
      // stay Lower, so the split falls before the second "S", giving "Sha256" and "Sum".
      const Mode cm = uc::is_lowercase(c) ? Mode::Lower : uc::is_uppercase(c) ? Mode::Upper : mode;
      if (k + 1 == chunk.size()) {
        cur += chunk[k].second;
        break;
      }
      const char32_t n = chunk[k + 1].first;
      if (cm == Mode::Lower && uc::is_uppercase(n)) {
        cur += chunk[k].second;
        words.push_back(std::move(cur));
        cur.clear();
        mode = Mode::Boundary;
      } else if (mode == Mode::Upper && uc::is_uppercase(c) && uc::is_lowercase(n)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur = std::string(chunk[k].second);
        mode = Mode::Boundary;
      } else {
        cur += chunk[k].second;
        mode = cm;
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
  }
  return words;
}

}  // namespace

// Returns the first position at or after p that is neither whitespace nor inside a comment. An
// unterminated block comment consumes the rest of the text, and a p already past the end comes
// back unchanged.
std::size_t skip_ws_comments(std::string_view text, std::size_t p) {
  while (p < text.size()) {
    if (cli_ascii_ws(text[p])) {
      ++p;
    } else if (text.substr(p).starts_with("//")) {
      const auto nl = text.find('\n', p);
      p = nl == std::string_view::npos ? text.size() : nl;
    } else if (text.substr(p).starts_with("/*")) {
      const auto end = text.find("*/", p + 2);
      p = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return p;
}

// Finds the partner of the bracket at open and returns the range between them, with second on the
// closer itself. It takes no code map, so it steps over Rust strings, character literals and
// comments on its own. It returns nothing for a mismatched bracket or when the partner lies beyond
// the window.
std::optional<std::pair<std::size_t, std::size_t>> balanced(std::string_view text, std::size_t open,
                                                            std::size_t window) {
  auto closer = [](char c) -> char { return c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : 0; };
  if (open >= text.size() || !closer(text[open])) return std::nullopt;
  // The comparison avoids wraparound when open + window would exceed SIZE_MAX.
  const std::size_t stop = std::min(text.size(), open > SIZE_MAX - window ? SIZE_MAX : open + window);
  std::vector<char> stack{closer(text[open])};
  std::size_t i = open + 1;
  while (i < stop) {
    const char c = text[i];
    if (c == '"') {
      std::size_t k = i + 1;
      while (k < stop && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
      if (k >= stop) return std::nullopt;
      i = k + 1;
      continue;
    }
    // A single quote starts either a character literal or a lifetime. Literals are skipped whole,
    // so '{' does not count as a bracket; for a lifetime such as 'a only the quote is stepped
    // over.
    if (c == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        const auto q = text.find('\'', i + 3);
        if (q != std::string_view::npos && q < i + 12 && q < text.size()) {
          i = q + 1;
          continue;
        }
      } else if (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0x80)) {
        // A UTF-8 character takes at most four bytes, so the closing quote can be no further than
        // i + 5.
        std::size_t k = i + 1;
        while (k < text.size() && k < i + 6 && (static_cast<unsigned char>(text[k]) & 0x80)) ++k;
        if (k < text.size() && k < i + 6 && text[k] == '\'') {
          i = k + 1;
          continue;
        }
      } else if (i + 2 < text.size() && text[i + 2] == '\'') {
        i += 3;
        continue;
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos || end + 2 > stop) return std::nullopt;
      i = end + 2;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const auto nl = text.find('\n', i);
      if (nl == std::string_view::npos || nl >= stop) return std::nullopt;
      // The newline itself is left for the next round, which passes over it as an ordinary
      // character.
      i = nl;
      continue;
    }
    // Raw strings have no escapes and end at a quote followed by as many "#" as they opened with.
    // For r#"a"# the count k - i - 1 is 1, so the terminator is a quote and one "#". A raw
    // identifier such as r#type has no quote there and falls through.
    if (c == 'r' && (i == 0 || !cli_ident_byte(text[i - 1]))) {
      std::size_t k = i + 1;
      while (k < text.size() && text[k] == '#') ++k;
      if (k < text.size() && text[k] == '"') {
        const std::string terminator = "\"" + std::string(k - i - 1, '#');
        const auto end = text.find(terminator, k + 1);
        if (end == std::string_view::npos || end + terminator.size() > stop) return std::nullopt;
        i = end + terminator.size();
        continue;
      }
    }
    if (const char cl = closer(c)) {
      stack.push_back(cl);
    } else if (c == ')' || c == ']' || c == '}') {
      // The stack cannot be empty here, because the function returns as soon as the last opener is
      // closed.
      if (c != stack.back()) return std::nullopt;
      stack.pop_back();
      if (stack.empty()) return std::pair{open + 1, i};
    }
    ++i;
  }
  return std::nullopt;
}

// Reads consecutive "#[...]" attributes from at and returns them with the position of the first
// text after them. An attribute that does not close within 2048 bytes ends the run, and the
// position stays on it. at must not exceed the text size, since substr throws beyond it.
std::pair<std::vector<RustAttr>, std::size_t> read_attr_run(std::string_view text, std::size_t at) {
  std::vector<RustAttr> run;
  std::size_t p = at;
  while (text.substr(p).starts_with("#[")) {
    auto close = balanced(text, p + 1, 2048);
    if (!close) break;
    const std::size_t end = close->second;
    std::size_t q = skip_ws_comments(text, p + 2);
    std::string_view name;
    while (true) {
      const auto id = rust_ident(text, q);
      if (id.empty()) break;
      // Each path segment overwrites the one before, so "#[clap::command(...)]" is recorded as
      // "command".
      name = id;
      q += id.size();
      if (text.substr(q).starts_with("::")) {
        q += 2;
        continue;
      }
      break;
    }
    RustAttr attr{name, std::nullopt, end};
    q = skip_ws_comments(text, q);
    if (q < end && text[q] == '(') {
      // args stays unset for attributes without parentheses, such as "#[test]", and callers check
      // for that before reading it.
      if (auto m = balanced(text, q, 2048)) attr.args = text.substr(m->first, m->second - m->first);
    }
    run.push_back(attr);
    p = skip_ws_comments(text, end + 1);
  }
  return {std::move(run), p};
}

// Returns the first string literal assigned to key inside an attribute's arguments. Occurrences
// followed by "==" or by something other than a quote are passed over, so a value given as a
// constant yields nothing.
std::optional<std::string> attr_kv(std::string_view args, std::string_view key) {
  for (const auto at : word_positions(args, key)) {
    std::size_t p = skip_ws_comments(args, at + key.size());
    if (p >= args.size() || args[p] != '=' || (p + 1 < args.size() && args[p + 1] == '=')) continue;
    p = skip_ws_comments(args, p + 1);
    if (p >= args.size() || args[p] != '"') continue;
    if (auto v = extract_quoted(args.substr(p))) return v;
  }
  return std::nullopt;
}

// True when word stands alone as a flag: "skip" matches, while "skip = x" and "skip(x)" do not.
bool attr_flag(std::string_view args, std::string_view word) {
  for (const auto at : word_positions(args, word)) {
    const std::size_t p = skip_ws_comments(args, at + word.size());
    if (p >= args.size() || (args[p] != '=' && args[p] != '(')) return true;
  }
  return false;
}

// Only the first character changes; the rest is copied as it is, so "HTTP" stays "HTTP" and does
// not become "Http".
std::string capitalise(std::string_view text) {
  if (text.empty()) return {};
  const auto d = uc::decode(text, 0);
  std::string out;
  if (d.valid)
    uc::append_upper(out, d.cp);
  else
    out += text.substr(0, d.len);
  out += text.substr(d.len);
  return out;
}

// Turns a variant name into a command name. "AddRemote" becomes "add-remote" in kebab style,
// "add_remote" in snake and "addRemote" in camel.
std::string clap_rename(std::string_view variant, std::string_view style) {
  std::string norm;
  for (char c : style)
    if (cli_ident_byte(c) && c != '_') norm += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Spellings of a style meet in one form: "SCREAMING_SNAKE_CASE" is reduced to
  // "screamingsnakecase" above and to "screamingsnake" here.
  if (norm.size() > 3 && norm.ends_with("case")) norm.resize(norm.size() - 4);
  if (norm == "verbatim") return std::string(variant);
  const auto words = rename_words(variant);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    if (norm == "snake") {
      out += (i ? "_" : "") + uc::to_lower(w);
    } else if (norm == "lower") {
      out += uc::to_lower(w);
    } else if (norm == "upper") {
      out += uc::to_upper(w);
    } else if (norm == "camel") {
      out += i == 0 ? uc::to_lower(w) : capitalise(w);
    } else if (norm == "pascal") {
      out += capitalise(w);
    } else if (norm == "screamingsnake") {
      out += (i ? "_" : "") + uc::to_upper(w);
    } else {
      // Kebab style is also the fallback for a style not listed above.
      out += (i ? "-" : "") + uc::to_lower(w);
    }
  }
  return out;
}

// Runs the derive scan over the whole text and then the builder scan, so results are grouped by
// form and not sorted by position.
std::vector<CliDecl> scan_clap(std::string_view text) {
  std::vector<CliDecl> out;
  const CodeMap map = CodeMap::c_family(text);
  // Clap declarations carry no handler and have their line fixed at 0, unlike the Python scanners,
  // which look the line up.
  auto add = [&](std::string name) { out.push_back(CliDecl{std::nullopt, 0, std::move(name), CliFramework::Clap}); };
  // Derive scan.
  std::size_t from = 0;
  while (true) {
    const auto at = text.find("#[", from);
    if (at == std::string_view::npos) break;
    from = at + 2;
    if (!map.is_code(at)) continue;
    auto [run, after] = read_attr_run(text, at);
    // Moving past the run keeps its later attributes from being scanned again as separate items;
    // from has already advanced by 2 in case the run is empty.
    from = std::max(from, after);
    std::size_t p = skip_ws_comments(text, after);
    auto keyword = rust_ident(text, p);
    if (keyword == "pub") {
      p = skip_ws_comments(text, p + 3);
      if (p < text.size() && text[p] == '(') {
        if (auto m = balanced(text, p, 2048)) p = skip_ws_comments(text, m->second + 1);
      }
      keyword = rust_ident(text, p);
    }
    if (run.empty() || (keyword != "struct" && keyword != "enum")) continue;
    std::optional<std::string> style;
    for (const auto& a : run) {
      if ((a.name != "clap" && a.name != "command") || !a.args) continue;
      if (auto n = attr_kv(*a.args, "name")) add(std::move(*n));
      // The first rename_all found applies to all variants of the enum that have no name of their
      // own.
      if (!style) style = attr_kv(*a.args, "rename_all");
    }
    if (keyword != "enum") continue;
    bool subcommands = false;
    for (const auto& a : run) {
      if (a.name != "derive" || !a.args) continue;
      std::string_view rest = *a.args;
      while (true) {
        const auto comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        while (!entry.empty() && cli_ascii_ws(entry.front())) entry.remove_prefix(1);
        while (!entry.empty() && cli_ascii_ws(entry.back())) entry.remove_suffix(1);
        const auto seg = entry.rfind("::");
        // Comparing the last path segment lets "clap::Subcommand" and "Subcommand" both qualify.
        const auto last = seg == std::string_view::npos ? entry : entry.substr(seg + 2);
        subcommands = subcommands || last == "Parser" || last == "Subcommand";
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    if (!subcommands) continue;
    const auto brace = text.find('{', p + keyword.size());
    if (brace == std::string_view::npos) continue;
    auto body = balanced(text, brace, 65536);
    if (!body) continue;
    // Continuing at the end of the body keeps attributes on variants from being taken for those of
    // new items.
    from = std::max(from, body->second);
    std::vector<std::vector<RustAttr>> variant_attrs;
    const auto variants = enum_variants(text, body->first, body->second, variant_attrs);
    for (std::size_t v = 0; v < variants.size(); ++v) {
      std::vector<std::string_view> args;
      for (const auto& a : variant_attrs[v])
        if ((a.name == "clap" || a.name == "command") && a.args) args.push_back(*a.args);
      bool skipped = false;
      for (const auto x : args)
        skipped = skipped || attr_flag(x, "flatten") || attr_flag(x, "external_subcommand") || attr_flag(x, "skip");
      // Flattened, external and skipped variants define no command name of their own, so nothing
      // is reported for them.
      if (skipped) continue;
      std::optional<std::string> name;
      for (const auto x : args)
        if (!name) name = attr_kv(x, "name");
      // An explicit name on the variant takes precedence. Without one, "AddRemote" gives
      // "add_remote" under "snake_case" and "add-remote" when no style was declared.
      if (!name) name = clap_rename(variants[v], style.value_or("kebab"));
      if (!name->empty()) add(std::move(*name));
    }
  }
  // Builder scan.
  bool a = false, b = false, c = true;
  for (const auto stmt : use_statements(text)) {
    if (stmt.starts_with("clap::")) {
      const bool star = stmt.find('*') != std::string_view::npos;
      a = a || star || !word_positions(stmt, "Command").empty();
      b = b || star || !word_positions(stmt, "App").empty();
    }
    if (stmt.find("process::") != std::string_view::npos && !word_positions(stmt, "Command").empty()) c = false;
  }
  // The flag says whether the bare form may be trusted to be clap's. "Command::new(" needs a clap
  // import and no process::Command, since std::process::Command::new takes a program to run.
  const std::pair<std::string_view, bool> rows[] = {
      {"Command::new(", a && c}, {"App::new(", b}, {"SubCommand::with_name(", true}};
  for (const auto& [needle, unqualified] : rows) {
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      if (!map.is_code(at)) continue;
      const std::string_view before = text.substr(0, at);
      // A qualified call is judged by its path alone, whatever the imports say, so
      // "clap::Command::new(" is accepted and "process::Command::new(" is not.
      if (before.ends_with("::")) {
        if (!before.ends_with("clap::") && !before.ends_with("clap::builder::")) continue;
      } else if (!unqualified || (at > 0 && (text[at - 1] == '.' || cli_ident_byte(text[at - 1])))) {
        continue;
      }
      const std::size_t p = skip_ascii_ws(text, at + needle.size());
      // Only a string literal as the first argument gives a name; a variable or constant there is
      // passed over.
      if (auto name = extract_quoted(text.substr(p))) add(std::move(*name));
    }
  }
  return out;
}

}  // namespace vesk_code_extractors::cli
