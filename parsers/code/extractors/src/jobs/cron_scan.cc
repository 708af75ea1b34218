// The scheduled-job scanners that run on every file (node-cron, the cron
// package, Celery beat, Spring) and the JVM and NestJS library scans, with the
// text helpers they share. Every open-ended search is cached across hits so a
// file holding many needles is still read in linear time.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "cron_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::cron {

namespace {
namespace cq = vesk_code_domain::call_qualifier;
using detail::is_ascii_ws;
using detail::is_digit;
using detail::is_ident_byte;
using detail::trim_ascii;
using detail::NPOS;

using vesk_core::ascii::is_quote;
// Gives each quote character its own index into the three-entry fail_ array of CloseFinder. Every
// byte that is neither a double nor a single quote, the backtick included, lands in slot 2.
std::size_t quote_slot(char c) { return c == '"' ? 0 : c == '\'' ? 1 : 2; }

// The first offset at or after `from` holding one of `set`, answered from the
// previous answer while the queries move forward.
class NextFinder {
 public:
  NextFinder(std::string_view text, std::string_view set) : text_(text), set_(set) {}
  // On "a,b,c" with the set ",", find(0) scans and gives 1, find(1) gives 1 again without
  // scanning, and find(2) scans on to 3. Forward queries therefore pass over each stretch of text
  // about once.
  std::size_t find(std::size_t from) {
    // The old answer holds when the new start lies between the previous start and that answer, or
    // when the previous search found nothing. A start before the previous one forces a new search,
    // so going backwards is correct but loses the saving.
    if (!(valid_ && last_from_ <= from && (last_ == NPOS || last_ >= from))) last_ = text_.find_first_of(set_, from);
    valid_ = true;
    last_from_ = from;
    return last_;
  }

 private:
  // Both members are views, so the text and the set must outlive the finder.
  std::string_view text_;
  std::string_view set_;
  bool valid_ = false;
  std::size_t last_from_ = 0;
  std::size_t last_ = NPOS;
};

// The closing quote for an opening quote, remembered by opening offset, and per
// quote character the earliest start from which no close exists.
class CloseFinder {
 public:
  CloseFinder(std::string_view text, bool escapes) : text_(text), escapes_(escapes) { fail_.fill(NPOS); }
  // Takes the offset of an opening quote, which must lie inside the text, and gives the offset of
  // the next quote of the same kind, or NPOS. The last answer is kept because several hits may
  // resolve to the same opening quote.
  std::size_t close(std::size_t open) {
    if (open == last_open_) return last_close_;
    const char q = text_[open];
    std::size_t& fail = fail_[quote_slot(q)];
    std::size_t found = NPOS;
    // Once a scan from one quote has run off the end, a later quote of that kind cannot close
    // either. It must have been escaped in the failed scan, so its own scan would go on in step
    // with that one. This stops many unclosed quotes from each reading to the end.
    if (fail == NPOS || open < fail) {
      for (std::size_t i = open + 1; i < text_.size(); ++i) {
        if (escapes_ && text_[i] == '\\') {
          ++i;
          continue;
        }
        if (text_[i] == q) {
          found = i;
          break;
        }
      }
      if (found == NPOS) fail = open;
    }
    last_open_ = open;
    last_close_ = found;
    return found;
  }

 private:
  std::string_view text_;
  // When false, a backslash is an ordinary byte and the very next matching quote closes the
  // string.
  bool escapes_;
  std::array<std::size_t, 3> fail_{};
  std::size_t last_open_ = NPOS;
  std::size_t last_close_ = NPOS;
};

// first_quoted over text[from..] for hits in increasing order.
struct QuotedReader {
  explicit QuotedReader(std::string_view text) : text(text), opens(text, "\"'`"), closes(text, true) {}
  // Escapes are left as written in the result, and an empty literal gives an empty string. Nothing
  // comes back when no quote follows or when the first one has no close; a later quote is not
  // tried.
  std::optional<std::string> read(std::size_t from) {
    const std::size_t open = opens.find(from);
    if (open == NPOS) return std::nullopt;
    const std::size_t close = closes.close(open);
    if (close == NPOS) return std::nullopt;
    return std::string(text.substr(open + 1, close - open - 1));
  }
  std::string_view text;
  NextFinder opens;
  CloseFinder closes;
};

// Offsets of "class " and whether each counts as a declaration, computed once.
class ClassIndex {
 public:
  explicit ClassIndex(std::string_view text) : text_(text) {}
  // Gives the name from the nearest counting hit before the offset. The first call builds the
  // index, so a text without annotations to resolve never pays for it.
  std::optional<std::string> before(std::size_t offset) {
    build();
    // A hit takes part once all six bytes of "class " lie before the offset: one at 10 is
    // considered from offset 16 on. The iterator lands just past the last such hit and is then
    // walked backwards.
    auto it = std::upper_bound(hits_.begin(), hits_.end(), offset, [](std::size_t off, const Hit& h) {
      return off < h.at + 6;
    });
    // Stepping back over at most 64 hits bounds the cost of a call when the text is full of "class
    // " in prose or strings.
    for (int tried = 0; tried < 64 && it != hits_.begin(); ++tried) {
      --it;
      if (!it->counts) continue;
      // The nearest counting hit decides, even if no name could be read after it. The result is
      // then empty and no outer class is tried.
      return it->name;
    }
    return std::nullopt;
  }

 private:
  struct Hit {
    std::size_t at;
    bool counts;
    std::optional<std::string> name;
  };
  // Tests one blank-separated word of the prefix. An annotation passes by its "@", but arguments
  // containing a blank split into further words, which must pass by themselves.
  static bool modifier(std::string_view w) {
    static constexpr std::string_view MODS[] = {"open",     "data",     "final",    "export",    "public",
                                                "static",   "sealed",   "default",  "private",   "partial",
                                                "internal", "abstract", "strictfp", "protected", "non-sealed"};
    if (!w.empty() && w[0] == '@') return true;
    return std::find(std::begin(MODS), std::end(MODS), w) != std::end(MODS);
  }
  void build() {
    if (built_) return;
    built_ = true;
    // Both offsets carry over from hit to hit, so finding the start of each hit's line reads the
    // text once in total.
    std::size_t line_start = 0, scanned = 0;
    for (std::size_t at = text_.find("class "); at != NPOS; at = text_.find("class ", at + 1)) {
      for (; scanned < at; ++scanned)
        if (text_[scanned] == '\n') line_start = scanned + 1;
      // A hit starts as a declaration and loses that standing if any word before it on the line is
      // not a modifier. "public class Foo" counts and gives Foo, while "subclass of" fails on the
      // word "sub".
      Hit h{at, true, std::nullopt};
      // Modifiers and annotations before a declaration are short; a longer
      // prefix is not a declaration line (and is not re-read per occurrence).
      if (at - line_start > 512) h.counts = false;
      else for (std::string_view w : vesk_code_domain::unicode_ws::split_ws(text_.substr(line_start, at - line_start)))
        if (!modifier(w)) h.counts = false;
      if (h.counts) {
        std::size_t p = at + 6;
        while (p < text_.size() && is_ascii_ws(text_[p])) ++p;
        std::size_t e = p;
        while (e < text_.size() && is_ident_byte(text_[e])) ++e;
        if (e > p && !is_digit(text_[p])) h.name = std::string(text_.substr(p, e - p));
      }
      hits_.push_back(std::move(h));
    }
  }
  std::string_view text_;
  bool built_ = false;
  std::vector<Hit> hits_;
};

// method_name_after_annotation over text[from..] for hits in increasing order:
// the forward search for "(" and the word before it are remembered.
class MethodReader {
 public:
  explicit MethodReader(std::string_view text) : text_(text), parens_(text, "(") {}
  // Steps over blanks and further annotations, then takes the word before the next "(". After an
  // annotation, " @Async public void run() {" skips @Async, stops at "public", finds the paren
  // after "run" and gives "run".
  std::optional<std::string> read(std::size_t from) {
    std::size_t p = from;
    for (int skipped = 0;; ++skipped) {
      while (p < text_.size() && is_ascii_ws(text_[p])) ++p;
      if (p >= text_.size()) return std::nullopt;
      if (text_[p] != '@') break;
      // A chain of annotations longer than this names no method we can read.
      if (skipped == 64) return std::nullopt;
      ++p;
      while (p < text_.size() && (is_ident_byte(text_[p]) || text_[p] == '.')) ++p;
      // Annotation arguments are skipped as a whole, since a paren inside them would otherwise be
      // taken for the method's own. If bracket_items cannot find their end, the name is given up.
      if (p < text_.size() && text_[p] == '(') {
        auto items = bracket_items(text_, p + 1, ')');
        if (!items) return std::nullopt;
        p = items->end;
      }
    }
    if (text_[p] == '(') return std::nullopt;
    const std::size_t paren = parens_.find(p);
    if (paren == NPOS) return std::nullopt;
    // The remembered word serves while the paren is the same and the reading start has not moved
    // below the one it was computed for. Many annotations before one distant paren then share a
    // single backward search.
    if (paren != memo_paren_ || p < memo_floor_) {
      // The word is sought back from the paren, never below the reading start.
      memo_paren_ = paren;
      memo_floor_ = p;
      // Bytes between the name and the paren, such as the blank in "run ()", are passed first, and
      // then the word itself is measured.
      std::size_t e = paren;
      while (e > p && !is_ident_byte(text_[e - 1])) --e;
      std::size_t s = e;
      while (s > p && is_ident_byte(text_[s - 1])) --s;
      memo_start_ = s;
      memo_end_ = e;
    }
    // The reading start may have moved past the remembered word, which then no longer counts. If
    // it moved into the word, the front is cut at p, just as a fresh backward search would have
    // stopped there.
    if (memo_end_ <= p || memo_end_ == memo_start_) return std::nullopt;
    const std::size_t s = std::max(memo_start_, p);
    return std::string(text_.substr(s, memo_end_ - s));
  }

 private:
  std::string_view text_;
  NextFinder parens_;
  std::size_t memo_paren_ = NPOS, memo_floor_ = 0, memo_start_ = 0, memo_end_ = 0;
};

// For offsets visited in increasing order: the first non-blank byte and the
// first "//" or "/*" of the offset's line, read once however many offsets.
class LinePrefix {
 public:
  struct View {
    std::size_t first_nonblank;  // NPOS when none yet
    std::size_t first_marker;    // NPOS when none yet
  };
  explicit LinePrefix(std::string_view text) : text_(text) {}
  // Describes the bytes of the line that come before the offset, not the byte at it. A smaller
  // offset than last time restarts from the top of the text.
  View at(std::size_t offset) {
    if (offset < pos_) pos_ = 0, nonblank_ = NPOS, marker_ = NPOS;
    for (; pos_ < offset && pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '\n') {
        // Both findings belong to one line, so a newline clears them.
        nonblank_ = marker_ = NPOS;
        continue;
      }
      if (nonblank_ == NPOS && !is_ascii_ws(c)) nonblank_ = pos_;
      // The test looks one byte ahead, so a marker may begin just before the offset and end on it.
      // That is why nestjs_jobs compares first_marker + 2 with the hit.
      if (marker_ == NPOS && c == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*'))
        marker_ = pos_;
    }
    return View{nonblank_, marker_};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t nonblank_ = NPOS;
  std::size_t marker_ = NPOS;
};

// True when the item is one quoted literal from end to end, with `inner` set to the raw text
// between the quotes. 'a' + 'b' fails because its first closing quote is not the last byte. On
// false, `inner` is left untouched.
bool fully_quoted(std::string_view item, std::string_view* inner) {
  if (item.size() < 2 || !is_quote(item[0])) return false;
  for (std::size_t i = 1; i < item.size(); ++i) {
    if (item[i] == '\\') {
      ++i;
      continue;
    }
    if (item[i] == item[0]) {
      if (i + 1 != item.size()) return false;
      *inner = item.substr(1, i - 1);
      return true;
    }
  }
  return false;
}

// Hits of `needle` not glued to a preceding identifier byte.
bool free_standing(std::string_view text, std::size_t at) { return at == 0 || !is_ident_byte(text[at - 1]); }

}  // namespace

std::optional<std::string> first_quoted(std::string_view text) {
  QuotedReader r(text);
  return r.read(0);
}

// `start` is the offset just after the opening bracket, and `end` comes back just past the closer.
// For "a, f(b, c), d)" and the closer ")" the items are "a", "f(b, c)" and "d". They are trimmed
// views into `text`, so `text` must outlive them.
std::optional<BracketItems> bracket_items(std::string_view text, std::size_t start, char closer) {
  if (start > text.size()) return std::nullopt;
  // At most 4096 bytes are read, so an unclosed bracket cannot cost a scan of the whole file. A
  // longer argument list gives no result.
  const std::size_t limit = std::min(text.size(), start + 4096);
  BracketItems out;
  // One depth serves all three bracket kinds, and inside a nested bracket any closer lowers it.
  // The kind is checked just for the closer met at depth zero.
  std::size_t depth = 0, item_start = start;
  for (std::size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      // Quoted text is jumped over so that its commas and brackets do not split or end the list. A
      // quote not closed within the limit makes the whole list unreadable.
      std::size_t j = i + 1;
      while (j < limit && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      if (j >= limit) return std::nullopt;
      i = j;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) {
        --depth;
      } else if (c == closer) {
        const std::string_view last = trim_ascii(text.substr(item_start, i - item_start));
        // An empty last piece is dropped, so "()" has no items and a trailing comma adds none.
        // Empty pieces before a comma are kept: "a,,b)" gives three items, which keeps later
        // positions right.
        if (!last.empty()) out.items.push_back(last);
        out.end = i + 1;
        return out;
      } else {
        return std::nullopt;
      }
    } else if (c == ',' && depth == 0) {
      out.items.push_back(trim_ascii(text.substr(item_start, i - item_start)));
      item_start = i + 1;
    }
  }
  return std::nullopt;
}

// Splits a dotted name, so "a.b.C" gives three segments. Empty text, a doubled or trailing dot, or
// a segment starting with a digit gives nothing. Callers may rely on at least one segment and on
// none being empty.
std::optional<std::vector<std::string_view>> ident_path(std::string_view text) {
  text = trim_ascii(text);
  std::vector<std::string_view> segs;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = text.find('.', pos);
    const std::string_view seg = text.substr(pos, dot == NPOS ? NPOS : dot - pos);
    if (seg.empty() || is_digit(seg[0])) return std::nullopt;
    for (char c : seg)
      if (!is_ident_byte(c)) return std::nullopt;
    segs.push_back(seg);
    if (dot == NPOS) break;
    pos = dot + 1;
  }
  return segs;
}

// An argument opening with "(" or "{" is an inline function or object and gets the name "anon".
// Otherwise the leading dotted name is taken: "jobs.run, opts" gives "jobs.run". An empty result
// leaves the caller's own default in place.
std::optional<std::string> handler_identifier(std::string_view text) {
  text = vesk_code_domain::unicode_ws::trim_start(text);
  if (text.empty()) return std::nullopt;
  if (text[0] == '(' || text[0] == '{') return std::string("anon");
  std::size_t e = 0;
  while (e < text.size() && (is_ident_byte(text[e]) || text[e] == '.')) ++e;
  if (e == 0) return std::nullopt;
  return std::string(text.substr(0, e));
}

std::optional<std::string> method_name_after_annotation(std::string_view text) {
  MethodReader r(text);
  return r.read(0);
}

std::optional<std::string> enclosing_class_name(std::string_view text, std::size_t offset) {
  // The text is cut at the offset before indexing, so nothing behind it is read. An offset past
  // the end is brought back to the size.
  ClassIndex idx(text.substr(0, std::min(offset, text.size())));
  return idx.before(offset);
}

Kwargs split_kwargs(const std::vector<std::string_view>& items) {
  Kwargs out;
  for (std::string_view item : items) {
    const std::size_t eq = item.find('=');
    // A doubled "=" is a comparison, so "a == b" stays positional. For "a != b" or "a >= b" the
    // key test fails instead, because the operator's first byte is left in the key.
    if (eq != NPOS && eq + 1 <= item.size() && (eq + 1 == item.size() || item[eq + 1] != '=')) {
      const std::string_view key = trim_ascii(item.substr(0, eq));
      bool ok = !key.empty() && !is_digit(key[0]);
      for (char c : key) ok = ok && is_ident_byte(c);
      if (ok) {
        out.keywords.emplace_back(key, trim_ascii(item.substr(eq + 1)));
        continue;
      }
    }
    out.positional.push_back(item);
  }
  return out;
}

namespace {

// Each reader of `every_file_jobs` starts from one of these, found in the
// scanners' shared pass: most files hold none.
const vesk_core::MultiFind& cron_start_finder() {
  // every_file_jobs returns at once when none of these strings is present, so each start string it
  // searches for must be listed here.
  static const vesk_core::MultiFind finder({"cron.schedule(", "cronTime:", "'schedule':", "\"schedule\":", "@Scheduled("},
                                           false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early cron_start_finder_early([] { cron_start_finder(); });

}  // namespace

// Results come grouped by scheduler, and in text order within a group. Target falls back to
// "anon". Handler and line are set just for Spring jobs whose method and class were both found.
std::vector<CronJob> every_file_jobs(std::string_view text, code_guard::LazyGuard& guard) {
  if (!cron_start_finder().any_present(text)) return {};
  std::vector<CronJob> jobs;
  QuotedReader quoted(text);
  {  // node-cron
    constexpr std::string_view NEEDLE = "cron.schedule(";
    NextFinder opens(text, "\"'`");
    // Finds where the schedule literal ends, counting every matching quote as a close, unlike the
    // reader above, which honours backslashes.
    CloseFinder plain_close(text, false);
    NextFinder commas(text, ",");
    for (std::size_t at = text.find(NEEDLE); at != NPOS; at = text.find(NEEDLE, at + NEEDLE.size())) {
      if (!guard.is_code(at)) continue;
      const std::size_t after = at + NEEDLE.size();
      auto schedule = quoted.read(after);
      // The reader takes the next literal anywhere after the needle, so a call with a variable for
      // its schedule may pick up an unrelated string. The shape test drops those that do not look
      // like a cron expression.
      if (!schedule || !looks_like_cron_expr(*schedule)) continue;
      std::string target = "anon";
      const std::size_t open = opens.find(after);
      if (open != NPOS) {
        const std::size_t close = plain_close.close(open);
        // The comma is sought after the closing quote, because a schedule such as "0,30 * * * *"
        // holds commas of its own. The handler is read just after it.
        const std::size_t comma = close == NPOS ? NPOS : commas.find(close + 1);
        if (comma != NPOS)
          if (auto h = handler_identifier(text.substr(comma + 1, 256))) target = std::move(*h);
      }
      jobs.push_back(CronJob{std::nullopt, 0, std::move(*schedule), std::move(target), "node_cron"});
    }
  }
  {  // the cron package
    constexpr std::string_view NEEDLE = "cronTime:";
    // This loop starts again at the top of the text, so it gets a reader of its own, whose cached
    // answers move forward with it.
    QuotedReader quoted_tick(text);
    for (std::size_t at = text.find(NEEDLE); at != NPOS; at = text.find(NEEDLE, at + NEEDLE.size())) {
      if (!guard.is_code(at)) continue;
      auto schedule = quoted_tick.read(at + NEEDLE.size());
      if (!schedule || !looks_like_cron_expr(*schedule)) continue;
      // onTick must appear within 256 bytes of the key. The loop below moves the end back off a
      // UTF-8 continuation byte so that the window does not cut a character in half.
      std::size_t end = std::min(text.size(), at + 256);
      while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      const std::string_view window = text.substr(at, end - at);
      std::string target = "anon";
      if (const std::size_t tick = window.find("onTick:"); tick != NPOS)
        if (auto h = handler_identifier(window.substr(tick + 7))) target = std::move(*h);
      jobs.push_back(CronJob{std::nullopt, 0, std::move(*schedule), std::move(target), "node_cron"});
    }
  }
  // Celery beat: the task key must precede the schedule key within 256 bytes.
  for (std::string_view needle : {std::string_view("'schedule':"), std::string_view("\"schedule\":")}) {
    for (std::size_t at = text.find(needle); at != NPOS; at = text.find(needle, at + needle.size())) {
      // The needle begins with a quote, so the guard is asked about an opening literal and not
      // about plain code.
      if (!guard.opens_literal(at)) continue;
      std::size_t p = at + needle.size();
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\f' ||
                                 text[p] == '\r'))
        ++p;
      std::size_t depth = 0, e = p;
      // A value of 256 bytes or more is skipped, so the stop need not be sought further.
      const std::size_t limit = std::min(text.size(), p + 512);
      // The value ends at the first comma, newline or closer outside brackets. "crontab(hour=3,
      // minute=0)," therefore keeps its inner comma and stops at the last one. The source text
      // itself becomes the schedule, with no cron shape test.
      for (; e < limit; ++e) {
        const char c = text[e];
        if (depth == 0 && (c == '\n' || c == ',' || c == ')' || c == ']' || c == '}')) break;
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
      }
      const std::string_view value = trim_ascii(text.substr(p, e - p));
      if (value.empty() || value.size() >= 256) continue;
      std::size_t wstart = at > 256 ? at - 256 : 0;
      while (wstart < at && (static_cast<unsigned char>(text[wstart]) & 0xC0) == 0x80) ++wstart;
      const std::string_view window = text.substr(wstart, at - wstart);
      std::optional<std::string> task;
      for (std::string_view key : {std::string_view("'task':"), std::string_view("\"task\":")}) {
        // Searching backwards picks the task key nearest the schedule. The double-quoted key is
        // tried when the single-quoted one gives no value.
        if (const std::size_t k = window.rfind(key); k != NPOS) task = first_quoted(window.substr(k + key.size()));
        if (task) break;
      }
      jobs.push_back(CronJob{std::nullopt, 0, std::string(value), task ? std::move(*task) : std::string("anon"),
                             "celery_beat"});
    }
  }
  {  // Spring @Scheduled
    constexpr std::string_view NEEDLE = "@Scheduled(";
    MethodReader methods(text);
    ClassIndex classes(text);
    detail::LineCounter lines(text);
    std::size_t at = text.find(NEEDLE);
    while (at != NPOS) {
      const bool code = guard.is_code(at);
      const std::size_t start = at + NEEDLE.size();
      // The needle already holds the opening paren, so the depth starts at one. Parens inside
      // double-quoted strings are skipped and do not change it.
      std::size_t depth = 1, i = start;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
          for (++i; i < text.size() && text[i] != '"'; ++i)
            if (text[i] == '\\') ++i;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
      // An unclosed string can push i past the end, so it is brought back before being used as a
      // length.
      const std::size_t args_end = std::min(i, text.size());
      // The next search starts behind the arguments, so they are not read twice. Unclosed
      // arguments reach the end of the text and finish the loop. This is worked out before the
      // guard's answer is used, so skipped hits move on as well.
      const std::size_t next = args_end >= text.size() ? NPOS : text.find(NEEDLE, args_end + 1);
      if (code) {
        const std::string_view args = text.substr(start, args_end - start);
        const std::size_t cron = args.find("cron");
        // The literal is taken after the "=" that follows "cron". An annotation with just
        // fixedRate has no such key and gives no job.
        const std::size_t eq = cron == NPOS ? NPOS : args.find('=', cron);
        auto schedule = eq == NPOS ? std::nullopt : first_quoted(args.substr(eq + 1));
        if (schedule && looks_like_cron_expr(*schedule)) {
          CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "scheduled_annot"};
          if (auto method = args_end < text.size() ? methods.read(args_end + 1) : std::nullopt) {
            // The name is copied here because the handler below moves it away; swapping the two
            // would leave an empty target.
            job.target = *method;
            if (auto cls = classes.before(at)) {
              job.handler = cq::Attribute{std::move(*cls), std::move(*method)};
              job.line = lines.line(at);
            }
          }
          jobs.push_back(std::move(job));
        }
      }
      at = next;
    }
  }
  return jobs;
}

// Job classes are collected first, because a trigger does not name its class. With exactly one
// distinct class in the text, every trigger is given to it. Otherwise each takes the identity
// named in its own statement, or "anon".
std::vector<CronJob> quartz_jobs(std::string_view text) {
  std::vector<CronJob> jobs;
  std::vector<std::string> classes;
  constexpr std::string_view NEW_JOB = "newJob(";
  for (std::size_t at = text.find(NEW_JOB); at != NPOS; at = text.find(NEW_JOB, at + NEW_JOB.size())) {
    if (!free_standing(text, at)) continue;
    auto items = bracket_items(text, at + NEW_JOB.size(), ')');
    // Just class literals count. For "newJob(com.acme.ReportJob.class)" the six bytes of ".class"
    // are cut off and the last segment, ReportJob, is kept.
    if (!items || items->items.empty() || !items->items[0].ends_with(".class")) continue;
    std::string_view first = items->items[0];
    auto path = ident_path(first.substr(0, first.size() - 6));
    if (!path) continue;
    std::string name(path->back());
    // The same class used for several jobs is stored once, so it still counts as a single class.
    if (std::find(classes.begin(), classes.end(), name) == classes.end()) classes.push_back(std::move(name));
  }
  const std::optional<std::string> only = classes.size() == 1 ? std::optional(classes[0]) : std::nullopt;
  for (std::string_view needle : {std::string_view("cronSchedule("), std::string_view("new CronExpression(")}) {
    // Each needle searches from the top again, so the state that moves forward with the hits is
    // made anew for it.
    detail::LineCounter lines(text);
    NextFinder semis(text, ";");
    std::size_t delim = 0, scanned = 0;  // just after the nearest }, ; or { before the hit
    std::size_t memo_start = NPOS, memo_end = NPOS;
    std::string memo_target;
    for (std::size_t at = text.find(needle); at != NPOS; at = text.find(needle, at + needle.size())) {
      if (!free_standing(text, at)) continue;
      for (; scanned < at; ++scanned)
        if (text[scanned] == '}' || text[scanned] == ';' || text[scanned] == '{') delim = scanned + 1;
      auto items = bracket_items(text, at + needle.size(), ')');
      std::string_view inner;
      // The expression must be a single quoted literal; a constant or a concatenation gives no
      // job.
      if (!items || items->items.empty() || !fully_quoted(items->items[0], &inner)) continue;
      auto schedule = normalise_schedule(inner);
      if (!schedule) continue;
      CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "quartz"};
      if (only) {
        job.target = *only;
        job.handler = cq::Bare{*only};
        job.line = lines.line(at);
      } else {
        const std::size_t semi = semis.find(at);
        const std::size_t end = semi == NPOS ? text.size() : semi;
        // Hits in the same statement share its bounds and so its identity. The statement is
        // searched again just when either bound changes.
        if (delim != memo_start || end != memo_end) {
          memo_start = delim;
          memo_end = end;
          memo_target = "anon";
          const std::string_view stmt = text.substr(delim, end - delim);
          if (const std::size_t w = stmt.find("withIdentity("); w != NPOS) {
            auto id = bracket_items(text, delim + w + 13, ')');
            std::string_view name;
            if (id && !id->items.empty() && fully_quoted(id->items[0], &name)) memo_target = std::string(name);
          }
        }
        job.target = memo_target;
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

std::vector<CronJob> nestjs_jobs(std::string_view text) {
  std::vector<CronJob> jobs;
  std::vector<std::pair<std::size_t, bool>> hits;  // offset, is @Cron(
  for (std::size_t at = text.find("@Cron("); at != NPOS; at = text.find("@Cron(", at + 6)) hits.emplace_back(at, true);
  for (std::size_t at = text.find("@Interval("); at != NPOS; at = text.find("@Interval(", at + 10))
    hits.emplace_back(at, false);
  // The two searches each give ordered offsets, but the readers below save work while hits move
  // forward, so the lists are merged by offset.
  std::sort(hits.begin(), hits.end());
  LinePrefix prefix(text);
  detail::LineCounter lines(text);
  MethodReader methods(text);
  ClassIndex classes(text);
  for (const auto& [at, is_cron] : hits) {
    // Before the decorator on its line: nothing, or a further decorator and no comment.
    const LinePrefix::View before = prefix.at(at);
    // NPOS is greater than any offset, so a blank prefix fails the first test and the hit is kept.
    if (before.first_nonblank < at &&
        (text[before.first_nonblank] != '@' || (before.first_marker != NPOS && before.first_marker + 2 <= at)))
      continue;
    const std::size_t open = at + (is_cron ? 6 : 10);
    auto items = bracket_items(text, open, ')');
    if (!items) continue;
    std::string schedule;
    std::string_view inner;
    if (is_cron) {
      if (items->items.empty()) continue;
      if (fully_quoted(items->items[0], &inner)) {
        auto s = normalise_schedule(inner);
        if (!s) continue;
        schedule = std::move(*s);
      } else if (auto path = ident_path(items->items[0]); path && path->size() == 2 && (*path)[0] == "CronExpression") {
        // A member of the enum is kept by name, as in "CronExpression.EVERY_HOUR", and is not
        // turned into a cron expression.
        schedule = fmt::format("CronExpression.{}", (*path)[1]);
      } else {
        continue;
      }
    } else {
      // The interval is the sole argument, or the second one after a quoted name, as in
      // @Interval('sync', 5000).
      std::string_view interval;
      if (items->items.size() == 1) interval = items->items[0];
      else if (items->items.size() == 2 && fully_quoted(items->items[0], &inner)) interval = items->items[1];
      else continue;
      if (interval.empty() || !is_digit(interval[0])) continue;
      std::string digits;
      bool ok = true;
      // Underscores are digit separators, so "10_000" becomes "@every 10000ms". Anything else that
      // is not a digit, as in "60 * 1000", drops the hit, since expressions are not evaluated.
      for (char c : interval) {
        if (c == '_') continue;
        if (!is_digit(c)) ok = false;
        digits += c;
      }
      if (!ok) continue;
      schedule = fmt::format("@every {}ms", digits);
    }
    CronJob job{std::nullopt, 0, std::move(schedule), "anon", "nestjs"};
    // Reading starts just past the decorator's closing paren, so further decorators before the
    // method are stepped over.
    if (auto method = methods.read(items->end)) {
      job.target = *method;
      if (auto cls = classes.before(at)) {
        job.handler = cq::Attribute{std::move(*cls), std::move(*method)};
        job.line = lines.line(at);
      }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace vesk_code_extractors::cron
