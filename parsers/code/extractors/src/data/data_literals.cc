// The language-independent string-literal lexer of the data-entity scans:
// quoted, triple-quoted, verbatim, heredoc and raw literals of about twenty
// languages, the joints between neighbouring literals, and joined group text.
//
// One pass over the source. Scans that could otherwise restart from many
// openers over the same text are bounded: an unterminated double quote or
// backquote ends that kind of literal for the rest of the file, as does an
// unterminated triple quote of either kind and an unterminated raw string of a
// given hash count; heredoc closing lines are looked up in an index of the
// file's lines built once, not searched per opener.
#include <algorithm>
#include <array>
#include <memory>

#include "vesk/code_extractors/data/data_entities.h"
#include "data_text.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::data_entities {

namespace {

using text::is_word;
using text::is_ws;

using vesk_core::ascii::is_alpha;
bool is_line_ws(char c) { return is_ws(c) || c == '\v'; }


// The file's lines, trimmed, indexed by their whole text and by their leading
// word, for heredoc closing lines. Built on the first heredoc opener.
// A closer is looked up by an identifier (word bytes only), so only a line
// whose trimmed text is one run of word bytes can match by its whole text:
// the index lists those alone, as sorted (text, line) pairs rather than a
// tree of lists (the tree cost more than the rest of the lexer on files with
// heredocs). The by-word index, asked only by `<<<` openers, is made at its
// first question.
struct LineIndex {
  using Entry = std::pair<std::string_view, std::size_t>;
  std::string_view s;
  std::vector<std::size_t> starts;  // start offset of every line
  std::vector<Entry> by_text;
  std::vector<Entry> by_word;
  bool by_word_made = false;

  // The line from `start` to `stop`, trimmed.
  std::string_view trimmed(std::size_t start, std::size_t stop) const {
    std::string_view line = s.substr(start, stop - start);
    while (!line.empty() && is_line_ws(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_line_ws(line.back())) line.remove_suffix(1);
    return line;
  }
  std::size_t line_end(std::size_t idx) const {
    const std::size_t lf = s.find('\n', starts[idx]);
    return lf == std::string_view::npos ? s.size() : lf;
  }

  explicit LineIndex(std::string_view src) : s(src) {
    std::size_t start = 0;
    while (true) {
      const std::size_t lf = s.find('\n', start);
      const std::size_t stop = lf == std::string_view::npos ? s.size() : lf;
      const std::string_view line = trimmed(start, stop);
      const std::size_t idx = starts.size();
      starts.push_back(start);
      if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return is_word(c); }))
        by_text.emplace_back(line, idx);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    std::sort(by_text.begin(), by_text.end());
  }
  const std::vector<Entry>& words() {
    if (!by_word_made) {
      by_word_made = true;
      for (std::size_t idx = 0; idx < starts.size(); ++idx) {
        const std::string_view line = trimmed(starts[idx], line_end(idx));
        std::size_t w = 0;
        while (w < line.size() && is_word(line[w])) ++w;
        if (w != 0) by_word.emplace_back(line.substr(0, w), idx);
      }
      std::sort(by_word.begin(), by_word.end());
    }
    return by_word;
  }
  std::size_t line_at(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
  // First line index in [from, from + count) listed under key, if any.
  static std::optional<std::size_t> first_in(const std::vector<Entry>& m, std::string_view key, std::size_t from,
                                             std::size_t count) {
    const auto p = std::lower_bound(m.begin(), m.end(), Entry{key, from});
    if (p == m.end() || p->first != key || p->second >= from + count) return std::nullopt;
    return p->second;
  }
};

// The bytes at which the lexer's loop may do more than step to the next byte:
// comment and regular-expression slashes, quotes, verbatim and heredoc
// openers, raw-string prefixes.
constexpr std::array<bool, 256> LITERAL_OPENERS = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("#/\"'`@$<r")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

struct Lexer {
  std::string_view s;
  std::vector<Lit> lits;
  bool dq_open = false, bq_open = false;  // unterminated marks
  bool tdq_open = false, tsq_open = false;
  bool verbatim_open = false;
  std::size_t sq_fail_until = 0;     // a single-quote scan failed at this line feed
  std::size_t regex_fail_until = 0;  // a regular-expression scan failed at this line feed
  std::array<bool, 17> raw_open{};
  std::unique_ptr<LineIndex> lines;

  explicit Lexer(std::string_view src) : s(src) {}

  // Resume offset for a comment running to the line feed; npos stops the scan.
  std::size_t to_line_end(std::size_t i) const {
    const std::size_t lf = s.find('\n', i);
    return lf;
  }

  std::optional<std::size_t> regex_end(std::size_t i) {
    std::size_t k = i;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    if (k > 0) {
      const char p = s[k - 1];
      static constexpr std::string_view openers = "\n\r!&(,:;=?[{|";
      if (openers.find(p) == std::string_view::npos) return std::nullopt;
    }
    // A slash before the line feed where an earlier scan failed opens no
    // regular expression either: many openers on one long line cost one scan.
    if (i < regex_fail_until) return std::nullopt;
    bool in_class = false;
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      const char c = s[j];
      if (c == '\n') {
        regex_fail_until = j;
        return std::nullopt;
      }
      if (c == '\\') {
        ++j;
        continue;
      }
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      else if (c == '/' && !in_class) {
        std::size_t e = j + 1;
        while (e < s.size() && is_alpha(s[e])) ++e;
        return e;
      }
    }
    regex_fail_until = s.size();
    return std::nullopt;
  }

  // A quoted literal at i (quote q); returns the resume offset, or none when
  // the quote opens nothing.
  std::optional<std::size_t> quoted(std::size_t i) {
    const char q = s[i];
    if (q == '\'') {
      std::size_t k = i;
      while (k > 0 && is_word(s[k - 1])) --k;
      const std::size_t n = i - k;
      if (n > 2) return std::nullopt;
      for (std::size_t j = k; j < i; ++j)
        if (std::string_view("BFRUbfru").find(s[j]) == std::string_view::npos) return std::nullopt;
    }
    const bool two = i + 1 < s.size() && s[i + 1] == q;
    const bool three = two && i + 2 < s.size() && s[i + 2] == q;
    if (three && q != '`') {
      bool& open = q == '"' ? tdq_open : tsq_open;
      if (open) return std::nullopt;
      for (std::size_t j = i + 3; j < s.size(); ++j) {
        if (s[j] == '\\') {
          ++j;
          continue;
        }
        if (s[j] == q && j + 2 < s.size() && s[j + 1] == q && s[j + 2] == q) {
          lits.push_back(Lit{i, j + 3, i + 3, j});
          return j + 3;
        }
      }
      open = true;
      return std::nullopt;
    }
    if (two) {
      lits.push_back(Lit{i, i + 2, i + 1, i + 1});
      return i + 2;
    }
    if ((q == '"' && dq_open) || (q == '`' && bq_open)) return std::nullopt;
    // Every quote between a failed single-quote scan and the line feed that
    // ended it was escaped in that scan, so a scan from it ends the same way.
    if (q == '\'' && i < sq_fail_until) return std::nullopt;
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      const char c = s[j];
      if (c == '\\') {
        ++j;
        continue;
      }
      if (c == '\n' && q == '\'') {
        sq_fail_until = j;
        return std::nullopt;
      }
      if (c == q) {
        lits.push_back(Lit{i, j + 1, i + 1, j});
        return j + 1;
      }
    }
    if (q == '\'') sq_fail_until = s.size();
    if (q == '"') dq_open = true;
    if (q == '`') bq_open = true;
    return std::nullopt;
  }

  std::optional<std::size_t> verbatim(std::size_t i, std::size_t quote) {
    if (verbatim_open) {
      // After a verbatim literal ran off the end, every later double quote
      // stands in an even run (the failed scan took them in pairs): a later
      // opener's literal closes at the last quote of its own run.
      std::size_t run = quote;
      while (run < s.size() && s[run] == '"') ++run;
      const std::size_t n = run - quote;
      if (n < 2 || n % 2 != 0) return std::nullopt;
      lits.push_back(Lit{i, run, quote + 1, run - 1});
      return run;
    }
    for (std::size_t j = quote + 1; j < s.size(); ++j) {
      if (s[j] != '"') continue;
      if (j + 1 < s.size() && s[j + 1] == '"') {
        ++j;
        continue;
      }
      lits.push_back(Lit{i, j + 1, quote + 1, j});
      return j + 1;
    }
    verbatim_open = true;
    return std::nullopt;
  }

  // Out of line, as its index is: rare, and the lexer's loop stays small.
  [[gnu::noinline]] std::optional<std::size_t> heredoc(std::size_t i) {
    std::size_t j = i + 2;
    enum { Plain, Dash, Triple } form = Plain;
    if (j < s.size() && (s[j] == '-' || s[j] == '~')) {
      form = Dash;
      ++j;
    } else if (j < s.size() && s[j] == '<') {
      form = Triple;
      ++j;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    }
    char quote = 0;
    if (j < s.size() && (s[j] == '\'' || s[j] == '"')) quote = s[j++];
    if (j >= s.size() || !(is_alpha(s[j]) || s[j] == '_')) return std::nullopt;
    const std::size_t id_start = j;
    while (j < s.size() && is_word(s[j])) ++j;
    const std::string_view ident = s.substr(id_start, j - id_start);
    if (quote != 0) {
      if (j >= s.size() || s[j] != quote) return std::nullopt;
      ++j;
    }
    if (form == Plain && quote == 0) {
      if (ident.size() < 2) return std::nullopt;
      for (char c : ident)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    const std::size_t lf = s.find('\n', j);
    if (lf == std::string_view::npos) return std::nullopt;
    const std::size_t body = lf + 1;
    if (!lines) lines = std::make_unique<LineIndex>(s);
    const std::size_t first_line = lines->line_at(body);
    const auto close = form == Triple ? LineIndex::first_in(lines->words(), ident, first_line, 4000)
                                      : LineIndex::first_in(lines->by_text, ident, first_line, 4000);
    if (!close) return std::nullopt;
    const std::size_t close_start = lines->starts[*close];
    const std::size_t close_lf = s.find('\n', close_start);
    const std::size_t end = close_lf == std::string_view::npos ? s.size() : close_lf;
    lits.push_back(Lit{i, end, body, close_start});
    return end;
  }

  std::optional<std::size_t> raw(std::size_t i) {
    if (i > 0 && is_word(s[i - 1])) {
      if (s[i - 1] != 'b') return std::nullopt;
      if (i > 1 && is_word(s[i - 2])) return std::nullopt;
    }
    std::size_t j = i + 1;
    std::size_t hashes = 0;
    while (j < s.size() && s[j] == '#') {
      ++hashes;
      ++j;
    }
    if (hashes > 16 || j >= s.size() || s[j] != '"') return std::nullopt;
    if (raw_open[hashes]) return std::nullopt;
    for (std::size_t k = j + 1; k < s.size(); ++k) {
      if (s[k] != '"') continue;
      if (k + 1 + hashes > s.size()) break;
      bool ok = true;
      for (std::size_t h = 0; h < hashes; ++h) ok = ok && s[k + 1 + h] == '#';
      if (ok) {
        lits.push_back(Lit{i, k + 1 + hashes, j + 1, k});
        return k + 1 + hashes;
      }
    }
    raw_open[hashes] = true;
    return std::nullopt;
  }

  void run() {
    std::size_t i = 0;
    while (i < s.size()) {
      // Most bytes open nothing: they are stepped over by one table look-up
      // rather than by every opener's test below.
      while (i < s.size() && !LITERAL_OPENERS[static_cast<unsigned char>(s[i])]) ++i;
      if (i >= s.size()) return;
      const char c = s[i];
      if (c == '#' && i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t') && (i == 0 || is_ws(s[i - 1]))) {
        const std::size_t lf = to_line_end(i);
        if (lf == std::string_view::npos) return;
        i = lf;
        continue;
      }
      if (c == '/') {
        if (i + 1 < s.size() && s[i + 1] == '*') {
          if (i + 4 > s.size()) return;
          const std::size_t close = s.find("*/", i + 2);
          if (close == std::string_view::npos) return;
          i = close + 2;
          continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '/') {
          const std::size_t lf = to_line_end(i);
          if (lf == std::string_view::npos) return;
          i = lf;
          continue;
        }
        if (auto e = regex_end(i)) {
          i = *e;
          continue;
        }
        ++i;
        continue;
      }
      if (c == '"' || c == '\'' || c == '`') {
        if (auto e = quoted(i)) {
          i = *e;
          continue;
        }
        ++i;
        continue;
      }
      if (c == '@' || c == '$') {
        std::optional<std::size_t> quote;
        if (c == '@' && i + 1 < s.size() && s[i + 1] == '"') quote = i + 1;
        else if (i + 2 < s.size() && s[i + 2] == '"' &&
                 ((c == '@' && s[i + 1] == '$') || (c == '$' && s[i + 1] == '@')))
          quote = i + 2;
        if (quote) {
          if (auto e = verbatim(i, *quote)) {
            i = *e;
            continue;
          }
        }
        ++i;
        continue;
      }
      if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
        if (auto e = heredoc(i)) {
          i = *e;
          continue;
        }
        ++i;
        continue;
      }
      if (c == 'r') {
        if (auto e = raw(i)) {
          i = *e;
          continue;
        }
      }
      ++i;
    }
  }
};

bool gap_chars_ok(std::string_view part) {
  for (char c : part)
    if (!(is_word(c) || c == '$' || c == '-' || c == '.' || c == '>')) return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> JoinedLiterals::groups() const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < lits.size(); ++i) {
    if (i == 0 || i >= joints.size() || joints[i] == Joint::Apart) out.emplace_back(i, i + 1);
    else out.back().second = i + 1;
  }
  return out;
}

JoinedLiterals joined_literals(std::string_view source) {
  Lexer lx(source);
  lx.run();
  JoinedLiterals out;
  out.lits = std::move(lx.lits);
  out.joints.reserve(out.lits.size());
  for (std::size_t i = 0; i < out.lits.size(); ++i)
    out.joints.push_back(i == 0 ? Joint::Apart : joint(source, out.lits[i - 1], out.lits[i]));
  return out;
}

Joint joint(std::string_view source, const Lit& previous, const Lit& next) {
  if (next.start < previous.end || next.start > source.size()) return Joint::Apart;
  const std::string_view gap = source.substr(previous.end, next.start - previous.end);
  if (gap.size() >= 161) return Joint::Apart;
  std::size_t ops = 0;
  bool only = true;
  // The operator count matters only while nothing else has come: the first
  // other byte settles it (gaps run to 160 bytes).
  for (char c : gap) {
    if (is_ws(c)) continue;
    if (c == '+' || c == '.' || c == '\\') {
      ++ops;
    } else {
      only = false;
      break;
    }
  }
  if (only && ops <= 1) return Joint::Concat;
  std::string_view trimmed = gap;
  while (!trimmed.empty() && is_ws(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_ws(trimmed.back())) trimmed.remove_suffix(1);
  if (trimmed.empty()) return Joint::Apart;
  if (!(trimmed.front() == ')' || trimmed.front() == ';' || trimmed.back() == '=')) return Joint::Apart;
  // Both joints below end the gap's text without its spaces in '=' ("+=",
  // ".=") or '(' (a call), and that text ends as the trimmed gap does: any
  // other end is told apart before the text is made.
  if (trimmed.back() != '=' && trimmed.back() != '(') return Joint::Apart;
  std::string compact;
  compact.reserve(trimmed.size());
  for (char c : trimmed)
    if (!is_ws(c)) compact += c;
  std::string_view rest = compact;
  if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  if (rest.size() > 2 && (rest.ends_with("+=") || rest.ends_with(".="))) {
    if (gap_chars_ok(rest.substr(0, rest.size() - 2))) return Joint::Append;
  }
  std::string_view call = compact;
  if (!call.empty() && call.front() == ')') {
    call.remove_prefix(1);
    if (!call.empty() && call.front() == ';') call.remove_prefix(1);
  }
  if (call.empty() || call.back() != '(') return Joint::Apart;
  call.remove_suffix(1);
  const std::size_t sep = call.find_last_of(".>");
  if (sep == std::string_view::npos) return Joint::Apart;
  const std::string_view method = call.substr(sep + 1);
  static constexpr std::array<std::string_view, 7> methods = {"WriteString", "AppendLine", "Append", "append",
                                                              "concat",      "write",      "push"};
  if (std::find(methods.begin(), methods.end(), method) == methods.end()) return Joint::Apart;
  if (!gap_chars_ok(call.substr(0, sep))) return Joint::Apart;
  return Joint::Append;
}

GroupText join_group(std::string_view source, const Lit* lits, const Joint* joints, std::size_t count) {
  GroupText out;
  for (std::size_t i = 0; i < count; ++i) {
    if (joints[i] == Joint::Append) out.text += '\n';
    const Lit& l = lits[i];
    const std::size_t b = std::min(l.body_start, source.size());
    const std::size_t e = std::clamp(l.body_end, b, source.size());
    out.segments.push_back(Segment{b, out.text.size(), e - b});
    out.text.append(source.substr(b, e - b));
  }
  return out;
}

std::string blank_escapes(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const char n = text[i + 1];
    if (n == 'n' || n == 'r' || n == 't') out[i] = out[i + 1] = ' ';
    ++i;
  }
  if (!vesk_core::json::is_valid_utf8(out)) return std::string(text);
  return out;
}

std::size_t file_offset(const std::vector<Segment>& segments, std::size_t position) {
  if (segments.empty()) return position;
  // Segments are in joined-text order: the last one starting at or before the position.
  auto it = std::upper_bound(segments.begin(), segments.end(), position,
                             [](std::size_t p, const Segment& seg) { return p < seg.joined; });
  if (it == segments.begin()) return segments.front().source;
  --it;
  return it->source + (position - it->joined);
}

}  // namespace vesk_code_extractors::data_entities
