// Programs a file starts with literal command lines, and the argv cell that
// lets the invocation resolver pair them with the commands they run.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"
#include "shared/text_find.h"

namespace vesk_code_extractors::cli {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Each needle ends where the first argument begins. Some are tails of others, as "system(" is of
// "os.system(", and then both end at the same offset, which the extraction uses to count the call
// once. The longer Java and Kotlin forms step over a list or array opener that read_words would
// not recognise.
constexpr std::string_view kProcessNeedles[] = {
    "exec.Command(",
    "exec.CommandContext(",
    "child_process.spawn(",
    "child_process.exec(",
    "child_process.execFile(",
    "execSync(",
    "spawnSync(",
    "subprocess.run(",
    "subprocess.Popen(",
    "subprocess.call(",
    "os.system(",
    "Process.Start(",
    "std::process::Command::new(",
    "Command::new(",
    "system(",
    "ProcessBuilder(",
    "ProcessBuilder(List.of(",
    "ProcessBuilder(Arrays.asList(",
    "ProcessBuilder(listOf(",
    "Runtime.getRuntime().exec(",
    "Runtime.getRuntime().exec(new String[]{",
    "Runtime.getRuntime().exec(new String[] {",
    "Runtime.getRuntime().exec(arrayOf(",
};
// The program counts as a word too, so at most seven arguments are kept.
constexpr std::size_t kMaxWords = 8;

using vesk_core::ascii::is_word;

// Steps by the byte width of each white space character, since a Unicode one can take several
// bytes.
std::size_t skip_uws(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    const std::size_t w = ws::ws_len_at(s, p);
    if (w == 0) break;
    p += w;
  }
  return p;
}

using vesk_core::ascii::is_html_space;

// Whether an unqualified "Command::new(" is clap's builder: clap's Command is
// imported and std's process Command is not.
struct ClapImports {
  bool clap_command = false;  // A
  // Starts as true so that a file which imports only clap's Command needs no further evidence; one
  // import of the process Command turns it off.
  bool no_process_command = true;  // C
};
// "use clap::{Arg, Command};" and "use clap::*;" set the first flag, "use std::process::Command;"
// clears the second. Whole words are compared, so CommandFactory does not count as Command.
ClapImports clap_imports(std::string_view text) {
  ClapImports out;
  if (text.find("clap") == std::string_view::npos) return out;
  for (const auto stmt : use_statements(text)) {
    if (stmt.starts_with("clap::") &&
        (!word_positions(stmt, "Command").empty() || stmt.find('*') != std::string_view::npos))
      out.clap_command = true;
    if (stmt.find("process::") != std::string_view::npos && !word_positions(stmt, "Command").empty())
      out.no_process_command = false;
  }
  return out;
}

// Go passes a context first: `exec.CommandContext(ctx, "git", ...)` or
// `exec.CommandContext(context.Background(), ...)`. The offset after that
// argument and its comma, or `p` when the call does not start so.
std::size_t after_context_argument(std::string_view text, std::size_t p) {
  // For `context.Background(), "git"` the scan passes context, then .Background, then the empty
  // parentheses, and returns the offset after the comma. A call with arguments of its own, such as
  // context.WithTimeout(ctx, d), is not passed over, and read_words then finds no literal.
  const std::size_t start = skip_uws(text, p);
  const auto ident_end = [&](std::size_t j) {
    if (j >= text.size() || !((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z') ||
                              text[j] == '_'))
      return j;
    while (j < text.size() && is_word(text[j])) ++j;
    return j;
  };
  std::size_t e = ident_end(start);
  if (e == start) return p;
  while (e + 1 < text.size() && text[e] == '.' && ident_end(e + 1) > e + 1) e = ident_end(e + 1);
  // Only an empty pair of parentheses is stepped over; anything inside them leaves no comma at
  // this point and the result is p.
  if (text.substr(e).starts_with("()")) e += 2;
  e = skip_uws(text, e);
  return e < text.size() && text[e] == ',' ? e + 1 : p;
}

// The words read after one needle hit; empty when none.
std::vector<std::string> read_words(std::string_view text, std::size_t p) {
  // Collects the leading run of string literals and stops at the first thing that is not one:
  // ("git", branch, "x") gives only git, because the words after a variable could not be placed
  // correctly.
  std::vector<std::string> words;
  p = skip_uws(text, p);
  bool in_list = false;
  // The 9 is the length of "[]string{". in_list records that a list has been entered, and only one
  // may be.
  if (text.substr(p).starts_with("[]string{")) {
    p = skip_uws(text, p + 9);
    in_list = true;
  } else if (p < text.size() && (text[p] == '(' || text[p] == '[' || text[p] == '{')) {
    p = skip_uws(text, p + 1);
    in_list = true;
  }
  while (words.size() < kMaxWords) {
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) break;
    const auto close = text.find(text[p], p + 1);
    if (close == std::string_view::npos) break;
    const std::size_t len = close - p - 1;
    // An empty or over-long literal ends the reading but keeps the words before it.
    if (len == 0 || len > 64) break;
    words.emplace_back(text.substr(p + 1, len));
    p = close + 1;
    while (p < text.size()) {
      // Commas, dots and white space may separate literals. Any other byte stays in place and
      // fails the quote test at the top of the loop.
      if (text[p] == ',' || text[p] == '.') {
        ++p;
        continue;
      }
      const std::size_t w = ws::ws_len_at(text, p);
      if (w == 0) break;
      p += w;
    }
    // Handles calls that give the program first and its arguments as a list: ("git", ["log",
    // "-1"]) gives git, log and -1.
    if (!in_list) {
      if (text.substr(p).starts_with("[]string{")) {
        p = skip_uws(text, p + 9);
        in_list = true;
      } else if (p < text.size() && text[p] == '[') {
        p = skip_uws(text, p + 1);
        in_list = true;
      }
    }
  }
  if (words.empty()) return words;
  // White space in the first word means a whole command line, as in os.system("git status -s"),
  // which becomes git, status and -s. Later words are arguments already and keep their spaces.
  if (std::any_of(words[0].begin(), words[0].end(), is_html_space)) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    const std::string& line = words[0];
    while (i < line.size()) {
      while (i < line.size() && is_html_space(line[i])) ++i;
      const std::size_t s = i;
      while (i < line.size() && !is_html_space(line[i])) ++i;
      if (i > s) parts.push_back(line.substr(s, i - s));
    }
    if (parts.empty()) return {};
    // Moves from the second word on, because `line` still refers to the first.
    parts.insert(parts.end(), std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    words = std::move(parts);
    // The split can push the total past the limit that the loop above kept.
    if (words.size() > kMaxWords) words.resize(kMaxWords);
  }
  return words;
}

// Both separators are cut, so /usr/bin/git and C:\tools\git.exe both give git. A word that ends in
// a separator gives an empty name, which the caller drops.
std::string program_name(std::string_view word) {
  if (const auto cut = word.find_last_of("/\\"); cut != std::string_view::npos) word.remove_prefix(cut + 1);
  if (word.ends_with(".exe")) word.remove_suffix(4);
  return std::string(word);
}

// The flag's name without its leading dashes, when the word is a flag.
std::optional<std::string_view> flag_name(std::string_view word) {
  if (!word.starts_with('-')) return std::nullopt;
  while (word.starts_with('-')) word.remove_prefix(1);
  // A lone "-" or "--" has no name and is not a flag.
  if (word.empty()) return std::nullopt;
  return word;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Finds whole words outside double-quoted strings and comments, in ascending order and without
// overlap. An unterminated string or block comment ends the scan, and the positions found before
// it are still returned.
std::vector<std::size_t> word_positions(std::string_view text, std::string_view word) {
  std::vector<std::size_t> out;
  if (word.empty()) return out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A backslash advances by two, so an escaped quote does not end the string. That step can
      // pass the end of the text, hence the >= test that follows.
      std::size_t k = i + 1;
      while (k < text.size() && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
      if (k >= text.size()) return out;
      i = k + 1;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
      // With at most one byte left after the opener, no word can follow the comment.
      if (i + 3 >= text.size()) return out;
      if (text[i + 1] == '*') {
        const auto end = text.find("*/", i + 2);
        if (end == std::string_view::npos) return out;
        i = end + 2;
      } else {
        const auto nl = text.find('\n', i);
        if (nl == std::string_view::npos) return out;
        i = nl + 1;
      }
      continue;
    }
    if (text.substr(i).starts_with(word)) {
      // A dot before the word marks a member access and is refused; a "::" is accepted, so Command
      // is found in clap::Command.
      const bool before_ok = i == 0 || (text[i - 1] != '.' && !is_word(text[i - 1]));
      const std::size_t end = i + word.size();
      const bool after_ok = end >= text.size() || !is_word(text[end]);
      if (before_ok && after_ok) {
        out.push_back(i);
        i = end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// Gives the text between "use" and the next semicolon, which may span several lines, as views into
// the input. A stretch longer than 1024 bytes is passed over.
std::vector<std::string_view> use_statements(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto at : word_positions(text, "use")) {
    std::size_t p = at + 3;
    while (p < text.size() && is_html_space(text[p])) ++p;
    const auto semi = text.find(';', p);
    if (semi == std::string_view::npos || semi - p > 1024) continue;
    out.push_back(text.substr(p, semi - p));
  }
  return out;
}

// Expects the arguments without the program. A secret can stand in the word after its flag, behind
// '=' in the same word, or in an authorization header, and each form has its own branch.
std::vector<std::string> mask_argv(std::vector<std::string> words) {
  namespace snap = vesk_code_domain::snapshots;
  bool mask_next = false;
  for (auto& w : words) {
    // The word after a secret flag is replaced whatever it looks like, even if it is itself a
    // flag.
    if (mask_next) {
      w = "***";
      mask_next = false;
      continue;
    }
    if (starts_with_nocase(w, "Authorization:")) {
      // 14 is the length of "Authorization:", so the header keeps its own spelling and loses only
      // its value.
      w = w.substr(0, 14) + " ***";
      continue;
    }
    // A word with '=' carries its own value, so it never causes the next word to be masked. If
    // token is a secret name, --token=abc becomes --token=***, while --token abc keeps the flag
    // and masks abc.
    if (const auto eq = w.find('='); eq != std::string::npos && eq > 0) {
      std::string_view name = std::string_view(w).substr(0, eq);
      while (name.starts_with('-')) name.remove_prefix(1);
      if (vesk_code_domain::is_secret_name(name)) {
        w = w.substr(0, eq + 1) + "***";
        continue;
      }
    } else if (auto flag = flag_name(w); flag && vesk_code_domain::is_secret_name(*flag)) {
      mask_next = true;
      continue;
    }
    // Reached by words that no branch above has settled; user information is masked before the
    // general redaction sees the word.
    if (auto masked = snap::mask_userinfo(w)) w = std::move(*masked);
    w = snap::redact_untrusted(w).text;
  }
  return words;
}

// Each inner list holds the arguments of one distinct call without the program. The outer list may
// be empty when no literal arguments were found.
vesk_core::Cell argv_cell(std::string_view bin, const std::vector<std::vector<std::string>>& argv) {
  vesk_core::json::Writer w;
  w.begin_object().field("bin", bin).list("argv", argv).end_object();
  return vesk_core::Cell{vesk_core::cell_type::CODE, vesk_core::CellPayload::json(w.take())};
}

namespace {

// One pass finds which needles the text holds; only those are searched for.
const vesk_core::MultiFind& process_needle_finder() {
  // The patterns keep the order of kProcessNeedles, because the extraction uses a result's
  // position as an index into that table.
  static const vesk_core::MultiFind finder(
      std::vector<std::string_view>(std::begin(kProcessNeedles), std::end(kProcessNeedles)), false,
      vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early process_needle_finder_early([] { process_needle_finder(); });

}  // namespace

// Works in three steps: needle hits become word lists, word lists are grouped by program, and each
// program becomes one node. The ordered maps put calls in source order and programs in name order,
// whichever needle matched first.
CliNodes extract_cli_invocation_nodes(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::map<std::size_t, std::vector<std::string>> hits;
  // Filled at most once per file, and only when an unqualified "Command::new(" turns up.
  std::optional<ClapImports> clap;
  const std::vector<bool> held = process_needle_finder().present(text);
  for (std::size_t n = 0; n < held.size(); ++n) {
    if (!held[n]) continue;
    const std::string_view needle = kProcessNeedles[n];
    for (auto at = text_find::find_text(text, needle); at != std::string_view::npos;
         at = text_find::find_text(text, needle, at + needle.size())) {
      // The end of the needle identifies the call: "std::process::Command::new(" and
      // "Command::new(" start at different offsets but end at the same one.
      const std::size_t key = at + needle.size();
      if (hits.contains(key)) continue;
      // A function merely ending in "system" (filesystem(...)) starts nothing.
      if (needle == "system(" && at > 0 && is_word(text[at - 1])) continue;
      if (needle == "Command::new(") {
        // A clap path is skipped and any other path is taken as a process start. Only the
        // unqualified form depends on the imports, and it is kept when both kinds of Command are
        // imported.
        const std::string_view before = text.substr(0, at);
        if (before.ends_with("clap::") || before.ends_with("clap::builder::")) continue;
        if (!before.ends_with("::")) {
          if (!clap) clap = clap_imports(text);
          if (clap->clap_command && clap->no_process_command) continue;
        }
      }
      auto words = read_words(text, needle == "exec.CommandContext(" ? after_context_argument(text, key) : key);
      if (words.empty()) continue;
      hits.emplace(key, std::move(words));
    }
  }
  std::map<std::string, std::vector<std::vector<std::string>>> programs;
  for (auto& [key, words] : hits) {
    std::string name = program_name(words[0]);
    // Refuses names with a '$' or '{', such as "${BIN}". The directory is already cut off here, so
    // "${DIR}/git" still counts as git.
    if (name.empty() || name.size() > 64 || name.find_first_of("${") != std::string::npos) continue;
    // Creates the entry before the length test, so a program started without literal arguments
    // still gets a node.
    auto& lists = programs[name];
    if (words.size() < 2) continue;
    // Masking comes before the comparison, so calls that differ only in a masked value are stored
    // once.
    auto args = mask_argv(std::vector<std::string>(words.begin() + 1, words.end()));
    if (std::find(lists.begin(), lists.end(), args) == lists.end()) lists.push_back(std::move(args));
  }
  CliNodes out;
  for (const auto& [name, lists] : programs) {
    // The prefix differs from the "cli:" of declared commands, which keeps starting a program
    // apart from declaring a command of the same name.
    const std::string qname = fmt::format("cli_invoke:{}", name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::CLI_INVOCATION, qname);
    vesk_core::Node node{id, repo, vesk_core::Confidence::Medium, {}};
    node.cells.push_back(argv_cell(name, lists));
    out.nodes.push_back(std::move(node));
    out.nav.record(id, name, qname, vesk_core::node_kind::CLI_INVOCATION, module);
  }
  // Only nodes and navigation records are filled in; with no frameworks counted, decl_marker would
  // give no line for this result.
  return out;
}

}  // namespace vesk_code_extractors::cli
