// Service names from plain text for TypeScript, Java, Kotlin, Rust, Python
// and Go. Every scan is linear in the text: where a rule walks forward from
// each occurrence to its candidate line, the candidate of every line is
// computed once.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "vesk/code_extractors/services/services.h"

namespace vesk_code_extractors::services {

namespace {

// Offsets are bytes into the whole text, and indent counts bytes as well, so a tab weighs the same
// as one space.
struct SvcLine {
  std::size_t start = 0, end = 0;  // end excludes the line break
  std::string_view text;           // leading white space removed
  std::size_t indent = 0;
};

// The line feed is left out, so a skip based on this test alone stays within its line; callers
// that may cross lines test for it separately.
bool svc_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Returns at least one line, even for empty text, and a final line break yields an empty last
// line: "a\n" gives "a" and "". Starts ascend from 0, which the binary search in line_at depends
// on.
std::vector<SvcLine> svc_lines(std::string_view s) {
  std::vector<SvcLine> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto nl = s.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::size_t stop = end;
    if (stop > pos && s[stop - 1] == '\r') --stop;
    std::size_t i = pos;
    while (i < stop && svc_ws(s[i])) ++i;
    out.push_back({pos, stop, s.substr(i, stop - i), i - pos});
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Index of the line holding byte `offset`.
std::size_t line_at(const std::vector<SvcLine>& lines, std::size_t offset) {
  // Finds the first line that starts after the offset and steps back one. As the first line starts
  // at 0, the step back cannot go below the first index.
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](std::size_t o, const SvcLine& l) { return o < l.start; });
  return static_cast<std::size_t>(it - lines.begin()) - 1;
}

// Fills the table from the last line backwards, so entry i is the first line at or after i that
// does not pass the skip test. For two skipped lines followed by a class line the table is 2, 2,
// 2, 3, where 3, the line count, means none. The extra slot lets callers look up the line after
// the last.
template <class Skip>
std::vector<std::size_t> next_candidates(const std::vector<SvcLine>& lines, Skip skip) {
  std::vector<std::size_t> next(lines.size() + 1, lines.size());
  for (std::size_t i = lines.size(); i-- > 0;) next[i] = skip(lines[i].text) ? next[i + 1] : i;
  return next;
}

// Removes the word as often as it repeats at the front. The word must not be empty, or the loop
// would not end.
std::string_view strip_leading(std::string_view s, std::string_view word) {
  while (s.starts_with(word)) s.remove_prefix(word.size());
  return s;
}

bool name_byte(char c, bool dollar) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (dollar && c == '$');
}

// Takes the leading run of ASCII name bytes, so "Store<T> {" gives "Store". The result is empty
// when the first byte is not a name byte, and callers treat that as no name.
std::string name_run(std::string_view s, bool dollar = false) {
  std::size_t n = 0;
  while (n < s.size() && name_byte(s[n], dollar)) ++n;
  return std::string(s.substr(0, n));
}

std::string_view trim_start_ws(std::string_view s) {
  while (!s.empty() && (svc_ws(s.front()) || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The candidate line's text: the rest of the occurrence's own line when that
// does not pass, else the first following line that does not.
template <class Skip>
std::optional<std::string_view> candidate(std::string_view text, const std::vector<SvcLine>& lines,
                                          const std::vector<std::size_t>& next, std::size_t after, Skip skip) {
  const std::size_t li = line_at(lines, after);
  // The comparison keeps the unsigned subtraction from wrapping when the occurrence reaches the
  // end of its line; the rest is then empty.
  const std::string_view rest = trim_start_ws(text.substr(after, lines[li].end > after ? lines[li].end - after : 0));
  if (!skip(rest)) return rest;
  // The search starts on the following line because the occurrence's own line has just been
  // rejected.
  const std::size_t c = next[li + 1];
  if (c >= lines.size()) return std::nullopt;
  return lines[c].text;
}

}  // namespace

// Counted from just after the opening parenthesis: arguments of 2048 bytes or more are treated as
// unclosed, and that decorator yields no name.
constexpr std::size_t kInjectableArgsWindow = 2048;

// For each decorator, finds the end of its arguments, then the next line that is not blank, a
// comment or another decorator, and takes the name if that line declares a class.
std::vector<std::string> injectable_names(std::string_view text) {
  std::vector<std::string> out;
  if (text.find("@Injectable(") == std::string_view::npos) return out;
  const auto lines = svc_lines(text);
  auto skip = [](std::string_view t) {
    return t.empty() || t.starts_with("//") || t.starts_with("/*") || t.starts_with(')') || t.starts_with('*') ||
           t.starts_with('@');
  };
  const auto next = next_candidates(lines, skip);
  constexpr std::string_view kNeedle = "@Injectable(";
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(kNeedle, from);
    if (at == std::string_view::npos) break;
    std::size_t i = at + kNeedle.size();
    // The needle already includes the opening parenthesis. For "({ a: 1 })" the depth goes 1, 2,
    // 1, 0 and the last parenthesis closes.
    int depth = 1;
    std::optional<std::size_t> close;
    // The arguments are read within a bounded window, so a file of unclosed
    // decorators costs a bounded scan per decorator.
    const std::size_t limit = std::min(text.size(), i + kInjectableArgsWindow);
    while (i < limit) {
      const char c = text[i];
      // Brackets inside quoted text must not change the depth. A backslash skips the next byte, so
      // an escaped quote does not end the string.
      if (c == '"' || c == '\'' || c == '`') {
        ++i;
        while (i < limit && text[i] != c) i += text[i] == '\\' ? 2 : 1;
        ++i;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        --depth;
        if (depth == 0 && c == ')') {
          close = i;
          break;
        }
      }
      ++i;
    }
    if (!close) {
      // Resumes right after the needle, so an unclosed decorator does not hide a later one.
      from = at + kNeedle.size();
      continue;
    }
    if (auto line = candidate(text, lines, next, *close + 1, skip)) {
      // Prefixes come off in the order they are written: "export default abstract class Foo" is
      // reduced to "class Foo".
      std::string_view t = strip_leading(strip_leading(strip_leading(*line, "export "), "default "), "abstract ");
      if (t.starts_with("class ")) {
        auto name = name_run(t.substr(6), true);
        if (!name.empty()) out.push_back(std::move(name));
      }
    }
    // Continuing past the arguments keeps decorator text inside them from being matched.
    from = *close + 1;
  }
  return sorted_unique(std::move(out));
}

// Looks for a class line after each annotation. A longer annotation such as "@ServiceClient" also
// contains the needle, but it leaves "Client" as the candidate text, which does not start a class.
std::vector<std::string> annotated_class_names(std::string_view text) {
  std::vector<std::string> out;
  std::optional<std::vector<SvcLine>> lines;
  std::vector<std::size_t> next;
  auto skip = [](std::string_view t) {
    return t.empty() || t.starts_with("//") || t.starts_with("/*") || t.starts_with('*') || t.starts_with('@');
  };
  for (const std::string_view annot : {"@Service", "@RestController", "@Controller"}) {
    for (auto at = text.find(annot); at != std::string_view::npos; at = text.find(annot, at + 1)) {
      // Lines are split on the first match and reused for later ones, so text without these
      // annotations skips that work.
      if (!lines) {
        lines = svc_lines(text);
        next = next_candidates(*lines, skip);
      }
      auto line = candidate(text, *lines, next, at + annot.size(), skip);
      if (!line) continue;
      std::string_view t = *line;
      for (const std::string_view w : {"public ", "final ", "abstract ", "open ", "sealed ", "data "})
        t = strip_leading(t, w);
      if (!t.starts_with("class ")) continue;
      auto name = name_run(t.substr(6));
      if (!name.empty()) out.push_back(std::move(name));
    }
  }
  return sorted_unique(std::move(out));
}

// Reports the type of an inherent impl block whose body has at least two public functions and at
// least one async one. Trait impls are passed over.
std::vector<std::string> impl_service_names(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Monotonic caches: candidates only move forward, so the next '{' and the
  // next " for " are searched once each per region.
  std::size_t brace = 0, brace_from = 0;
  bool brace_known = false;
  std::size_t for_at = 0, for_from = 0;
  bool for_known = false;
  auto count = [](std::string_view body, std::string_view w) {
    std::size_t n = 0;
    for (auto at = body.find(w); at != std::string_view::npos; at = body.find(w, at + w.size())) ++n;
    return n;
  };
  while (true) {
    const auto at = text.find("impl ", pos);
    if (at == std::string_view::npos) break;
    // Only white space may stand between the line start and "impl", which rules out the word in
    // the middle of a line.
    std::size_t b = at;
    while (b > 0 && svc_ws(text[b - 1])) --b;
    if (b != 0 && text[b - 1] != '\n') {
      pos = at + 1;
      continue;
    }
    const std::size_t word_start = at + 5;
    // The name ends at white space, "<" or "{", so "impl Store<T> {" gives "Store".
    std::size_t w = word_start;
    while (w < text.size() && !svc_ws(text[w]) && text[w] != '\n' && text[w] != '<' && text[w] != '{') ++w;
    const std::string_view word = text.substr(word_start, w - word_start);
    if (word.empty()) {
      pos = at + 1;
      continue;
    }
    // The cached brace stays valid until the scan moves past it, which saves a new search for each
    // impl.
    if (!brace_known || brace_from > word_start || brace < word_start) {
      brace = text.find('{', word_start);
      brace_from = word_start;
      brace_known = true;
    }
    if (brace == std::string_view::npos) break;  // no brace after any later impl either
    // A search that found nothing needs no repeat, since a later start cannot find more.
    if (!for_known || for_from > word_start || (for_at != std::string_view::npos && for_at < word_start)) {
      for_at = text.find(" for ", word_start);
      for_from = word_start;
      for_known = true;
    }
    // A " for " before the opening brace marks a trait impl, as in "impl Display for Store {". One
    // inside the body lies after the brace and does not count.
    if (for_at != std::string_view::npos && for_at + 5 <= brace) {
      pos = at + 1;
      continue;
    }
    // The loop stops with i on the matching brace, or at the end of the text if there is none;
    // closed and the body length rely on this.
    int depth = 1;
    std::size_t i = brace + 1;
    while (i < text.size() && depth > 0) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}') --depth;
      if (depth > 0) ++i;
    }
    const bool closed = i < text.size();
    const std::string_view body = closed ? text.substr(brace + 1, i - brace - 1)
                                         : text.substr(brace + 1, text.size() - brace - 1 - (text.size() > brace + 1));
    const std::size_t pub = count(body, "pub fn ");
    const std::size_t pub_async = count(body, "pub async fn ");
    const std::size_t async = count(body, "async fn ");
    // Text "pub async fn " also contains "async fn ", so one "pub fn" and one "pub async fn" give
    // two public and one async, which is enough. Two plain "pub fn" are not.
    if (pub + pub_async >= 2 && async >= 1) out.emplace_back(word);
    // The next search starts after the body, so an impl nested inside it is not examined.
    pos = closed ? i + 1 : text.size();
  }
  return sorted_unique(std::move(out));
}

std::vector<std::string> python_service_names(std::string_view text) {
  std::vector<std::string> out;
  // A service class follows a dataclass decorator or a service marker line:
  // a file holding neither has none.
  if (text.find("@dataclass") == std::string_view::npos && text.find("# @service") == std::string_view::npos)
    return out;
  const auto lines = svc_lines(text);
  // Starts at the second line because a class needs a decorator or marker above it.
  for (std::size_t li = 1; li < lines.size(); ++li) {
    if (!lines[li].text.starts_with("class ")) continue;
    bool dataclass = false, marker = false;
    // Walks up over blank lines and decorators; the first other line decides the marker and ends
    // the walk. A marker above a stack of decorators is therefore still found.
    for (std::size_t up = li; up-- > 0;) {
      const std::string_view t = lines[up].text;
      if (t.empty()) continue;
      if (t.starts_with('@')) {
        // A prefix test also accepts a decorator with arguments, such as
        // "@dataclass(frozen=True)".
        if (t.starts_with("@dataclass") || t.starts_with("@dataclasses.dataclass")) dataclass = true;
        continue;
      }
      marker = t.starts_with("# @service");
      break;
    }
    if (!dataclass && !marker) continue;
    auto name = name_run(lines[li].text.substr(6));
    if (name.empty()) continue;
    bool method = false;
    for (std::size_t k = li + 1; k < lines.size() && !method; ++k) {
      const auto& l = lines[k];
      // The class body ends at the first line that is neither blank nor a comment and is indented
      // no deeper than the class line.
      if (!l.text.empty() && !l.text.starts_with('#') && l.indent <= lines[li].indent) break;
      method = l.text.starts_with("def ") || l.text.starts_with("async def ");
    }
    // A marked class qualifies even without methods, while a dataclass needs at least one, so
    // plain data holders stay out.
    if (method || marker) out.push_back(std::move(name));
  }
  return sorted_unique(std::move(out));
}

// Collects struct and interface names first and counts methods in a second pass, so a method
// written above its type is still counted.
std::vector<std::string> go_service_names(std::string_view text) {
  const auto lines = svc_lines(text);
  std::vector<std::string> types;
  std::unordered_map<std::string, std::size_t> methods;
  for (const auto& l : lines) {
    if (!l.text.starts_with("type ")) continue;
    auto name = name_run(l.text.substr(5));
    if (name.empty()) continue;
    const auto rest = trim_start_ws(l.text.substr(5 + name.size()));
    if (!rest.starts_with("struct") && !rest.starts_with("interface")) continue;
    // The map has to copy the name before the next statement moves it away.
    methods.emplace(name, 0);
    types.push_back(std::move(name));
  }
  for (const auto& l : lines) {
    if (!l.text.starts_with("func ")) continue;
    const auto open = l.text.find('(');
    if (open == std::string_view::npos) continue;
    const auto close = l.text.find(')', open);
    if (close == std::string_view::npos) continue;
    std::string_view recv = l.text.substr(open + 1, close - open - 1);
    while (!recv.empty() && (svc_ws(recv.front()) || recv.front() == '\n')) recv.remove_prefix(1);
    while (!recv.empty() && (svc_ws(recv.back()) || recv.back() == '\n')) recv.remove_suffix(1);
    if (recv.empty()) continue;
    // The type is the last word of the receiver: "s *Store" is cut to "*Store" and then to
    // "Store".
    std::size_t cut = recv.size();
    while (cut > 0 && !svc_ws(recv[cut - 1]) && recv[cut - 1] != '\n') --cut;
    std::string_view type = recv.substr(cut);
    while (type.starts_with('*')) type.remove_prefix(1);
    if (auto m = methods.find(std::string(type)); m != methods.end()) ++m->second;
  }
  // Names that follow "func New" directly and are followed by "(".
  std::set<std::string, std::less<>> constructed;
  // The 8 is the length of "func New", so "func NewStore(" records "Store". The parenthesis must
  // follow directly, which leaves out "func NewStore[T](".
  for (auto at = text.find("func New"); at != std::string_view::npos; at = text.find("func New", at + 8)) {
    const auto name = name_run(text.substr(at + 8));
    if (at + 8 + name.size() < text.size() && text[at + 8 + name.size()] == '(') constructed.insert(name);
  }
  std::vector<std::string> out;
  for (const auto& t : types) {
    const bool named = t.ends_with("Service") || t.ends_with("Server");
    // The name suffix is enough by itself. Otherwise "Store" needs three methods and a "NewStore"
    // function. Each type was entered in methods above, so the lookup adds no new key.
    if (named || (methods[t] >= 3 && constructed.contains(t))) out.push_back(t);
  }
  return sorted_unique(std::move(out));
}

}  // namespace vesk_code_extractors::services
