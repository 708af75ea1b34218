// Ruby Thor commands, picocli @Command annotations, System.CommandLine
// commands and Spectre.Console.Cli registrations.
#include <algorithm>
#include <unordered_map>

#include "cli_internal.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Only an identifier that begins exactly at p counts; a p past the end yields an empty view, so
// callers may pass the result of a skip without checking it first.
std::string_view word_at(std::string_view text, std::size_t p) {
  if (p >= text.size() || !cli_ident_start(text[p])) return {};
  std::size_t e = p;
  while (e < text.size() && cli_ident_byte(text[e])) ++e;
  return text.substr(p, e - p);
}

// Cuts at the last separator: "Admin::Users" with "::" gives "Users". Text without the separator
// comes back whole, and text ending in it gives an empty view.
std::string_view last_piece(std::string_view s, std::string_view sep) {
  const auto cut = s.rfind(sep);
  return cut == std::string_view::npos ? s : s.substr(cut + sep.size());
}

}  // namespace

// Reads the string literal that opens an argument list, with or without a parenthesis. The pair
// holds the raw contents, escapes left in place, and the text after the closing quote, from which
// scan_thor reads the next argument.
std::optional<std::pair<std::string_view, std::string_view>> ruby_first_string(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && ws::ws_len_at(text, p)) p += ws::ws_len_at(text, p);
  if (p < text.size() && text[p] == '(') {
    ++p;
    while (p < text.size() && ws::ws_len_at(text, p)) p += ws::ws_len_at(text, p);
  }
  if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
  const char q = text[p];
  // The opening quote sits at p, so this limit admits at most 4096 bytes of contents. An unclosed
  // quote therefore cannot drag the search through the whole file.
  const std::size_t limit = std::min(text.size(), p + 4098);
  std::size_t k = p + 1;
  while (k < limit && text[k] != q) k += text[k] == '\\' ? 2 : 1;
  // A step of two over a backslash may land one past the limit, hence >= and not ==.
  if (k >= limit) return std::nullopt;
  return std::pair{text.substr(p + 1, k - p - 1), text.substr(k + 1)};
}

// Works by lines and indentation, without parsing Ruby. The first loop cuts the text into lines;
// the second finds classes that inherit from Thor and walks the deeper lines below each one,
// pairing every desc with the def that follows it.
std::vector<CliDecl> scan_thor(std::string_view text, const CodeMap& map) {
  struct ThorLine {
    std::size_t start;
    std::string_view text;  // trimmed at the end
    // Counted in bytes of leading whitespace, so a tab counts as one. Indents are only compared
    // with each other.
    std::size_t indent;
    bool blank;
    bool in_span;
  };
  std::vector<ThorLine> lines;
  std::size_t pos = 0;
  // The <= lets text that ends in a newline produce one last empty line, and empty text a single
  // one.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = ws::trim_end(text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos));
    std::size_t indent = 0;
    while (indent < line.size() && ws::ws_len_at(line, indent)) indent += ws::ws_len_at(line, indent);
    lines.push_back({pos, line, indent, indent >= line.size(), !map.is_code(pos + indent)});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  const LineIndex index(text);
  std::vector<CliDecl> out;
  // The last line is left out because no body can follow it.
  for (std::size_t li = 0; li + 1 < lines.size(); ++li) {
    const auto& cl = lines[li];
    if (cl.blank || cl.in_span) continue;
    const std::string_view body = cl.text.substr(cl.indent);
    // A space or tab must follow the keyword, so an identifier that merely starts with "class" is
    // passed over.
    if (!body.starts_with("class") || body.size() < 6 || (body[5] != ' ' && body[5] != '\t')) continue;
    const auto lt = body.find('<', 5);
    if (lt == std::string_view::npos) continue;
    std::string_view base = ws::trim_start(body.substr(lt + 1));
    if (base.starts_with("::")) base.remove_prefix(2);
    // "Thor" and "::Thor" qualify. "Thor::Group" fails on the colon and "ThorBase" on the
    // identifier byte. For "class << self" the base reads "< self", which fails as well.
    if (!base.starts_with("Thor") || (base.size() > 4 && (cli_ident_byte(base[4]) || base[4] == ':'))) continue;
    const std::string_view cname = last_piece(ws::trim(body.substr(5, lt - 5)), "::");
    if (cname.empty() || cname[0] < 'A' || cname[0] > 'Z' ||
        !std::all_of(cname.begin(), cname.end(), [](char c) { return cli_ident_byte(c); }))
      continue;
    // Set by the first code line inside the class. Lines at another depth, such as method bodies,
    // are then ignored.
    std::optional<std::size_t> body_indent;
    // First word of the latest desc that no def has claimed yet. A def without it is not a
    // command.
    std::optional<std::string> pending;
    bool private_section = false;
    for (std::size_t k = li + 1; k < lines.size(); ++k) {
      const auto& l = lines[k];
      if (l.blank || l.in_span) continue;
      // The first code line indented no deeper than the class line, normally its "end", closes the
      // body.
      if (l.indent <= cl.indent) break;
      if (body_indent && l.indent != *body_indent) continue;
      if (!body_indent) body_indent = l.indent;
      const std::string_view t = l.text.substr(l.indent);
      const auto word = word_at(t, 0);
      const std::string_view rest = ws::trim_start(t.substr(word.size()));
      if (word == "desc") {
        // "desc: x" and "desc = x" are a key and an assignment, and leave the pending word alone.
        if (rest.starts_with(':') || rest.starts_with('=')) continue;
        // Cleared before the argument is read, so a desc without a literal string cannot leave the
        // previous word for the next def.
        pending.reset();
        if (auto s = ruby_first_string(rest)) {
          const auto words = ws::split_ws(s->first);
          if (!words.empty()) pending = std::string(words.front());
        }
      } else if (word == "subcommand") {
        auto s = ruby_first_string(rest);
        if (!s || !valid_cli_name(s->first)) continue;
        CliDecl d{std::nullopt, index.line(l.start), std::string(s->first), CliFramework::Thor};
        // The handler is the last piece of the constant after the comma: subcommand "users",
        // CLI::Users gives "Users". Without one the declaration is still emitted, just with no
        // handler.
        std::string_view after = ws::trim_start(s->second);
        if (after.starts_with(',')) {
          after = ws::trim_start(after.substr(1));
          std::size_t n = 0;
          while (n < after.size() && (cli_ident_byte(after[n]) || after[n] == ':')) ++n;
          const auto piece = last_piece(after.substr(0, n), "::");
          if (!piece.empty()) d.handler = vesk_code_domain::call_qualifier::Bare{std::string(piece)};
        }
        out.push_back(std::move(d));
      } else if (word == "no_commands") {
        // A desc written before this block must not attach to a def after it. The defs inside the
        // block are indented deeper and are skipped by the depth test.
        pending.reset();
      } else if ((word == "private" || word == "protected") && rest.empty()) {
        private_section = true;
      } else if (word == "public" && rest.empty()) {
        private_section = false;
      } else if (word == "def") {
        const std::size_t n = skip_ascii_ws(t, 3);
        const auto method = word_at(t, n);
        const std::size_t after = n + method.size();
        // "def self.build" reads as method "self" followed by a dot and is refused, as are names
        // ending in !, = or ?. The continue leaves the pending word in place for a later def.
        if (method.empty() || (after < t.size() && std::string_view("!.=?").find(t[after]) != std::string_view::npos) ||
            method == "initialize" || private_section || !pending)
          continue;
        std::string described = *pending;
        std::replace(described.begin(), described.end(), '-', '_');
        // The desc spelling wins only when it differs from the method by dashes: "add-user NAME"
        // above "def add_user" gives "add-user", while "import FILE" above "def import_all" gives
        // "import_all".
        const std::string name = described == method ? *pending : std::string(method);
        pending.reset();
        if (!valid_cli_name(name)) continue;
        out.push_back(CliDecl{vesk_code_domain::call_qualifier::Attribute{std::string(cname), std::string(method)},
                              index.line(l.start), name, CliFramework::Thor});
      }
    }
  }
  return out;
}

// Takes each @Command annotation that has a name, then reads forward over other annotations and
// modifiers to what it decorates. A type becomes a bare handler, a method one qualified by its
// class.
std::vector<CliDecl> scan_picocli(std::string_view text, const CodeMap& map) {
  const LineIndex index(text);
  // Every "class" word in code with the identifier after it, read once: the
  // enclosing class of a method is the nearest preceding one with a name.
  std::vector<std::pair<std::size_t, std::string_view>> classes;
  for (const auto at : word_positions(text, "class")) {
    if (!map.is_code(at)) continue;
    // In "Foo.class)" no identifier follows the word, so class literals drop out here.
    const auto name = word_at(text, skip_ws_comments(text, at + 5));
    if (!name.empty()) classes.emplace_back(at, name);
  }
  // Binary search, so the list must stay in ascending position order. Nearness is by text
  // position; braces are not consulted.
  auto enclosing = [&](std::size_t before) -> std::optional<std::string_view> {
    auto it = std::lower_bound(classes.begin(), classes.end(), before,
                               [](const auto& c, std::size_t b) { return c.first < b; });
    if (it == classes.begin()) return std::nullopt;
    return std::prev(it)->second;
  };
  std::vector<CliDecl> out;
  std::size_t from = 0;
  while (true) {
    const auto at = text.find('@', from);
    if (at == std::string_view::npos) break;
    from = at + 1;
    if (!map.is_code(at)) continue;
    // Only the last piece of the dotted name is compared, so "@CommandLine.Command" matches as
    // well as "@Command".
    const auto [end, last] = read_dotted(text, at + 1);
    if (last != "Command") continue;
    const std::size_t open = skip_ws_comments(text, end);
    auto args = balanced(text, open, 2048);
    if (!args || text[open] != '(') continue;
    // Resumes after the closing parenthesis, even if no name is found, so annotations nested in
    // the arguments are not scanned on their own.
    from = args->second + 1;
    auto name = attr_kv(text.substr(args->first, args->second - args->first), "name");
    if (!name) continue;
    std::optional<vesk_code_domain::CallQualifier> handler;
    std::size_t p = skip_ws_comments(text, args->second + 1);
    bool ok = true;
    while (p < text.size() && text[p] == '@') {
      const std::size_t q = skip_ws_comments(text, read_dotted(text, p + 1).first);
      if (q < text.size() && text[q] == '(') {
        auto m = balanced(text, q, 2048);
        // An argument list that cannot be closed stops the search for a handler, but the command
        // is still recorded.
        if (!m) {
          ok = false;
          break;
        }
        p = skip_ws_comments(text, m->second + 1);
      } else {
        // The max guarantees progress when nothing readable follows the '@'.
        p = std::max(q, p + 1);
      }
    }
    // Reads up to 16 words, and the one directly before '(' is the method name. For "public int
    // run(" the words are public, int and run, so the handler is run in the enclosing class.
    for (int tokens = 0; ok && tokens < 16; ++tokens) {
      const auto word = word_at(text, p);
      if (word.empty()) break;
      if (word == "class" || word == "record" || word == "object") {
        const auto type = word_at(text, skip_ws_comments(text, p + word.size()));
        if (!type.empty()) handler = vesk_code_domain::call_qualifier::Bare{std::string(type)};
        break;
      }
      p = skip_ws_comments(text, p + word.size());
      if (p < text.size() && text[p] == '(') {
        if (auto cls = enclosing(at))
          handler = vesk_code_domain::call_qualifier::Attribute{std::string(*cls), std::string(word)};
        else
          handler = vesk_code_domain::call_qualifier::Bare{std::string(word)};
        break;
      }
      // Steps over type punctuation, so "Map<String, Integer> run(" still reaches run.
      while (p < text.size() && std::string_view(",.<>?[]").find(text[p]) != std::string_view::npos)
        p = skip_ws_comments(text, p + 1);
    }
    out.push_back(CliDecl{std::move(handler), index.line(at), std::move(*name), CliFramework::Picocli});
  }
  return out;
}

// Joins two passes through the variable name: the first records which handler each variable
// receives, the second finds each "new Command(" and looks up the variable it is assigned to.
std::vector<CliDecl> scan_system_commandline(std::string_view text, const CodeMap& map) {
  const LineIndex index(text);
  // The handler of every variable, from one pass over the SetHandler and
  // SetAction calls: the first call on a name that yields one wins.
  std::vector<std::pair<std::size_t, std::pair<std::string_view, vesk_code_domain::CallQualifier>>> sites;
  for (const std::string_view needle : {".SetHandler(", ".SetAction("}) {
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      std::size_t s = at;
      while (s > 0 && cli_ident_byte(text[s - 1])) --s;
      if (s == at || !cli_ident_start(text[s]) || !map.is_code(s)) continue;
      // A receiver that is itself a member, as in "this.cmd.SetHandler(", is refused, because only
      // plain variable names can match an assignment later.
      if (s > 0 && (text[s - 1] == '.' || cli_ident_byte(text[s - 1]))) continue;
      std::size_t p = skip_ws_comments(text, at + needle.size());
      std::vector<std::string> idents;
      // Collects a dotted name piece by piece: "Handlers.Run" gives Handlers and Run.
      while (true) {
        const auto id = word_at(text, p);
        if (id.empty()) break;
        idents.emplace_back(id);
        p += id.size();
        if (p + 1 < text.size() && text[p] == '.' && cli_ident_start(text[p + 1])) {
          ++p;
          continue;
        }
        break;
      }
      if (idents.empty()) continue;
      p = skip_ws_comments(text, p);
      // Only a name that forms the whole argument counts. In "ctx => ..." the next byte is '=',
      // and in "async () => ..." it is '(', so lambdas are left out.
      if (p >= text.size() || (text[p] != ',' && text[p] != ')')) continue;
      sites.emplace_back(s, std::pair{text.substr(s, at - s), *callable_qualifier(idents)});
    }
  }
  // Per name, SetHandler positions precede SetAction ones at the same receiver.
  std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<std::string_view, vesk_code_domain::CallQualifier> handlers;
  // emplace keeps the first entry for a name, which is why the sites are sorted beforehand.
  for (auto& [at, site] : sites) handlers.emplace(site.first, site.second);

  std::vector<CliDecl> out;
  for (const auto n : word_positions(text, "new")) {
    if (!map.is_code(n)) continue;
    std::size_t p = skip_ws_comments(text, n + 3);
    if (word_at(text, p) != "Command") continue;
    p = skip_ws_comments(text, p + 7);
    if (p >= text.size() || text[p] != '(') continue;
    p = skip_ws_comments(text, p + 1);
    // Accepts the C# named form, as in new Command(name: "build").
    if (text.substr(p).starts_with("name:")) p = skip_ws_comments(text, p + 5);
    auto name = extract_quoted(text.substr(p));
    if (!name) continue;
    // The line stays 0 unless a handler is found; line and handler are set together.
    CliDecl d{std::nullopt, 0, std::move(*name), CliFramework::SystemCommandLine};
    if (auto var = assigned_variable(text, n)) {
      if (auto h = handlers.find(*var); h != handlers.end()) {
        d.handler = h->second;
        d.line = index.line(n);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<CliDecl> scan_spectre_cli(std::string_view text, const CodeMap& map) {
  const LineIndex index(text);
  std::vector<CliDecl> out;
  // All AddCommand results come before the AddBranch ones, so the output is not in source order.
  for (const std::string_view needle : {".AddCommand", ".AddBranch"}) {
    const bool command = needle == ".AddCommand";
    for (auto u = text.find(needle); u != std::string_view::npos; u = text.find(needle, u + needle.size())) {
      if (!map.is_code(u)) continue;
      std::size_t p = u + needle.size();
      std::optional<std::string_view> type;
      if (p < text.size() && text[p] == '<') {
        // The first '>' ends the type, so a nested generic leaves a '<' in the inner text and
        // fails the character test below.
        const auto gt = text.find('>', p);
        if (gt == std::string_view::npos || gt - p > 128) continue;
        const std::string_view inner = ws::trim(text.substr(p + 1, gt - p - 1));
        if (inner.empty() ||
            !std::all_of(inner.begin(), inner.end(), [](char c) { return cli_ident_byte(c) || c == '.'; }))
          continue;
        type = last_piece(inner, ".");
        p = gt + 1;
      } else if (command) {
        continue;
      }
      p = skip_ws_comments(text, p);
      if (p >= text.size() || text[p] != '(') continue;
      p = skip_ws_comments(text, p + 1);
      auto name = extract_quoted(text.substr(p));
      if (!name) continue;
      CliDecl d{std::nullopt, 0, std::move(*name), CliFramework::Spectre};
      // Branches get neither handler nor line, even with a type argument. The type can be empty
      // when the text between the brackets ends in a dot.
      if (command && type && !type->empty()) {
        d.handler = vesk_code_domain::call_qualifier::Bare{std::string(*type)};
        d.line = index.line(u);
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace vesk_code_extractors::cli
