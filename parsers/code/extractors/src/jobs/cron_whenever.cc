// whenever schedule files: each `every ... do` header with a frequency it
// understands gives one job, named by the first job line of its block.
#include <fmt/format.h>

#include <algorithm>

#include "cron_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/jobs/cron.h"

namespace vesk_code_extractors::cron {

namespace {
namespace cq = vesk_code_domain::call_qualifier;
namespace ws = vesk_code_domain::unicode_ws;
using detail::is_digit;
using detail::is_ident_byte;
using detail::NPOS;

// Turns a whenever schedule into cron jobs. extract_whenever cuts the text into lines, notes for
// each position where the next job line or block end lies, then joins a header's lines and splits
// its arguments with split_top_level. whenever_every turns the frequency and the at value into a
// schedule string, and a header that gives none yields no job. Header arguments are views into the
// joined header string, so they must be used before that string goes away.
std::optional<std::uint32_t> u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s)
    if ((n = n * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The time of the day rows: midnight without an at value, else a quoted clock time.
std::optional<std::pair<std::uint32_t, std::uint32_t>> at_time(std::optional<std::string_view> at) {
  // The pair holds the hour first, while cron wants the minute first, so callers print second
  // before first: 4:30 becomes "30 4".
  if (!at) return std::pair{0u, 0u};
  auto lit = string_literal(*at);
  if (!lit) return std::nullopt;
  return clock_time(*lit, true);
}

// Tries a quoted string, then a symbol such as :monday, then a count with a unit such as 3.days.
// nullopt means the frequency or its at value has no form here, and the caller then drops the
// header.
std::optional<std::string> whenever_every(std::string_view first, std::optional<std::string_view> at) {
  if (!first.empty() && (first[0] == '"' || first[0] == '\'' || first[0] == '`')) {
    if (auto lit = string_literal(first)) return normalise_schedule(*lit);
  }
  auto with_time = [&](std::string_view day) -> std::optional<std::string> {
    auto t = at_time(at);
    if (!t) return std::nullopt;
    return fmt::format("{} {} * * {}", t->second, t->first, day);
  };
  std::string_view unit;
  std::uint64_t n = 0;
  if (!first.empty() && first[0] == ':') {
    const std::string_view name = first.substr(1);
    static constexpr std::string_view UNITS[] = {"day", "hour", "week", "year", "month", "minute"};
    static constexpr std::string_view NICKS[] = {"reboot", "daily",    "weekly", "monthly",
                                                 "yearly", "annually", "hourly", "midnight"};
    static constexpr std::string_view DAYS[] = {"sunday",   "monday", "tuesday", "wednesday",
                                                "thursday", "friday", "saturday"};
    if (std::find(std::begin(NICKS), std::end(NICKS), name) != std::end(NICKS)) {
      // A nickname becomes a fixed @ form with no slot for a clock time, so an at value beside it
      // gives no schedule.
      if (at) return std::nullopt;
      return normalise_schedule(fmt::format("@{}", name));
    }
    // The index is the cron weekday number, so DAYS must start at Sunday: :tuesday sits at index 2
    // and gives "0 0 * * 2" without an at value.
    if (const auto d = std::find(std::begin(DAYS), std::end(DAYS), name); d != std::end(DAYS))
      return with_time(std::to_string(d - std::begin(DAYS)));
    if (name == "weekday") return with_time("1-5");
    if (name == "weekend") return with_time("0,6");
    if (std::find(std::begin(UNITS), std::end(UNITS), name) == std::end(UNITS)) return std::nullopt;
    unit = name;
    n = 1;
  } else {
    // The count ends at the first dot, and one trailing s is dropped below: 2.hours becomes n = 2
    // and unit "hour". A missing, zero or overflowing count gives nothing.
    const std::size_t dot = first.find('.');
    if (dot == NPOS || dot == 0) return std::nullopt;
    const auto count = u32(first.substr(0, dot));
    if (!count || *count == 0) return std::nullopt;
    n = *count;
    unit = first.substr(dot + 1);
    if (unit.empty()) return std::nullopt;
    if (unit.ends_with("s")) unit.remove_suffix(1);
  }
  if (unit == "minute") {
    if (at || n > 59) return std::nullopt;
    return n == 1 ? std::string("* * * * *") : fmt::format("*/{} * * * *", n);
  }
  if (unit == "hour") {
    if (n > 23) return std::nullopt;
    std::uint32_t m = 0;
    if (at) {
      std::string_view v = *at;
      if (v.starts_with("+")) v.remove_prefix(1);
      const auto parsed = u32(v);
      if (!parsed || *parsed >= 60) return std::nullopt;
      m = *parsed;
    }
    return n == 1 ? fmt::format("{} * * * *", m) : fmt::format("{} */{} * * *", m, n);
  }
  const bool day = unit == "day";
  if (!(day && n <= 31) && !((unit == "week" || unit == "month" || unit == "year") && n == 1)) return std::nullopt;
  auto t = at_time(at);
  if (!t) return std::nullopt;
  if (day) return n == 1 ? fmt::format("{} {} * * *", t->second, t->first)
                         : fmt::format("{} {} */{} * *", t->second, t->first, n);
  if (unit == "week") return fmt::format("{} {} * * 0", t->second, t->first);
  if (unit == "month") return fmt::format("{} {} 1 * *", t->second, t->first);
  return fmt::format("{} {} 1 1 *", t->second, t->first);
}

// The keyword must be followed by a space or an opening parenthesis, so "rakefile" is no job line.
// The second view is the trimmed argument text and points into line.
std::optional<std::pair<std::string_view, std::string_view>> whenever_job_line(std::string_view line) {
  for (std::string_view kind : {"runner", "rake", "command", "script"}) {
    if (line.size() > kind.size() && line.starts_with(kind) &&
        (line[kind.size()] == ' ' || line[kind.size()] == '('))
      return std::pair{kind, ws::trim(line.substr(kind.size()))};
  }
  return std::nullopt;
}

bool runner_byte(char c) { return is_ident_byte(c) || c == '.' || c == ':' || c == '!' || c == '?'; }

}  // namespace

// Splits at commas outside quotes and brackets; an unclosed quote or unbalanced bracket gives
// nullopt. "a, [b, c]" gives "a" and "[b, c]". Empty pieces between commas are kept, but an empty
// last piece is dropped.
std::optional<std::vector<std::string_view>> split_top_level(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) return std::nullopt;
      i = j;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(ws::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  if (auto last = ws::trim(text.substr(std::min(start, text.size()))); !last.empty()) out.push_back(last);
  return out;
}

std::vector<CronJob> extract_whenever(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view l = text.substr(pos, nl == NPOS ? NPOS : nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    if (nl == NPOS) break;
    pos = nl + 1;
  }
  const std::size_t n = lines.size();
  // stop[i]: the first line at or after i that ends a job-line search or is a job line.
  std::vector<std::size_t> stop(n + 1, n);
  // Filled from the back, so each entry can copy its successor; the extra entry n means nothing
  // was found. One pass here replaces a forward search per header.
  for (std::size_t i = n; i-- > 0;) {
    const std::string_view t = ws::trim(lines[i]);
    const bool ends = t == "end" || (t.size() > 5 && t.starts_with("every "));
    stop[i] = (ends || whenever_job_line(t)) ? i : stop[i + 1];
  }
  std::vector<CronJob> jobs;
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view first_line = ws::trim_start(lines[i]);
    if (!first_line.starts_with("every") || first_line.size() < 6 || (first_line[5] != ' ' && first_line[5] != '('))
      continue;
    std::string header(ws::trim(first_line.substr(5)));
    // At most four continuation lines are joined. Moving i along keeps them from being read as
    // headers and makes stop[i + 1] start below the whole header.
    for (int appended = 0; header.ends_with(",") && i + 1 < n && appended < 4; ++appended) {
      ++i;
      header += ' ';
      header += ws::trim(lines[i]);
    }
    std::string_view h = ws::trim_end(header);
    if (h.empty()) continue;
    // Removes block parameters, so "1.day do |x|" ends in "do" for the test below.
    if (h.ends_with("|")) {
      h.remove_suffix(1);
      const std::size_t bar = h.rfind('|');
      if (bar == NPOS) continue;
      h = ws::trim_end(h.substr(0, bar));
    }
    if (!h.ends_with("do") || h.size() < 3 || (h[h.size() - 3] != ')' && h[h.size() - 3] != ' ')) continue;
    h = ws::trim(h.substr(0, h.size() - 2));
    if (h.size() >= 2 && h.front() == '(' && h.back() == ')') h = h.substr(1, h.size() - 2);
    auto args = split_top_level(h);
    if (!args || args->empty()) continue;
    std::optional<std::string_view> at;
    for (std::size_t k = 1; k < args->size() && !at; ++k)
      if (auto pair = ruby_pair((*args)[k]); pair && pair->first == "at") at = ws::trim(pair->second);
    auto schedule = whenever_every(ws::trim((*args)[0]), at);
    if (!schedule) continue;
    // The job is pushed with these defaults even if no job line is found or its argument can't be
    // read.
    CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "whenever"};
    // The stop may be an "end" or a nested header, which whenever_job_line refuses, so a job line
    // past either isn't borrowed.
    const std::size_t j = stop[i + 1];
    const auto job_line = j < n ? whenever_job_line(ws::trim(lines[j])) : std::nullopt;
    if (job_line) {
      std::string_view rest = job_line->second;
      if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') rest = rest.substr(1, rest.size() - 2);
      auto jargs = split_top_level(rest);
      auto lit = jargs && !jargs->empty() ? string_literal((*jargs)[0]) : std::nullopt;
      if (lit) {
        const std::string_view s = ws::trim(*lit);
        bool named = false;
        if (job_line->first == "runner") {
          // Reads the leading call and leaves its arguments: "Reports::Daily.send!(1)" gives the
          // target "Reports::Daily.send!" and the method "send!". The mark is dropped just for
          // checking the method name.
          std::size_t e = 0;
          while (e < s.size() && runner_byte(s[e])) ++e;
          const std::string_view p = s.substr(0, e);
          const std::size_t dot = p.rfind('.');
          if (dot != NPOS) {
            auto c = ruby_const_path(p.substr(0, dot));
            std::string_view m = p.substr(dot + 1), bare = m;
            if (bare.ends_with("!") || bare.ends_with("?")) bare.remove_suffix(1);
            if (c && !bare.empty() && !is_digit(bare[0]) && std::all_of(bare.begin(), bare.end(), is_ident_byte)) {
              job.target = std::string(p);
              job.handler = cq::Attribute{std::string(c->back()), std::string(m)};
              job.line = static_cast<std::uint32_t>(std::min<std::size_t>(j, UINT32_MAX));
              named = true;
            }
          }
        }
        // Other kinds, and runner code that isn't a constant with a method, take the first word:
        // "db:clean FORCE=1" gives "db:clean".
        if (!named) {
          const auto words = ws::split_ws(s);
          if (!words.empty()) job.target = std::string(words[0]);
        }
      }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace vesk_code_extractors::cron
