// The library scans chosen by extension: Hangfire, APScheduler and the two Go
// cron libraries, with the readers of their own schedule vocabularies.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "cron_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/jobs/cron.h"

namespace vesk_code_extractors::cron {

namespace {
namespace cq = vesk_code_domain::call_qualifier;
using detail::is_ascii_ws;
using detail::is_digit;
using detail::is_ident_byte;
using detail::trim_ascii;
using detail::NPOS;
using detail::is_identifier;
using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The empty test is needed because all_of is true for an empty range.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// When a keyword is repeated, the first one wins.
std::optional<std::string_view> first_pair(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// Accepts one leading plus. Checking the limit after each digit keeps the 64-bit value from
// wrapping on long input.
std::optional<std::uint32_t> parse_u32(std::string_view v) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (!all_digits(v)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Writes the units from largest to smallest, whatever order the keywords came in: minutes=30,
// hours=1 gives "@every 1h30m". Digits are copied as text. A value that is not a plain number,
// such as a variable, refuses the whole interval, since leaving that unit out would report a wrong
// period. Other keywords are ignored.
std::optional<std::string> aps_interval(const Pairs& pairs) {
  static constexpr std::pair<std::string_view, char> UNITS[] = {
      {"weeks", 'w'}, {"days", 'd'}, {"hours", 'h'}, {"minutes", 'm'}, {"seconds", 's'}};
  std::string d;
  for (const auto& [unit, letter] : UNITS) {
    auto v = first_pair(pairs, unit);
    if (!v) continue;
    if (!all_digits(*v)) return std::nullopt;
    d += *v;
    d += letter;
  }
  if (d.empty()) return std::nullopt;
  return fmt::format("@every {}", d);
}

// Turns keyword fields into a cron expression. FIELDS runs from coarsest to finest, and last marks
// the finest field given: omitted fields before it become "*", omitted ones after it take their
// DEFAULTS entry. With hour=5, minute and second fall to 0 and the result is "0 5 * * *". With
// hour=5 and second=30, minute lies before the last given field and becomes "*", giving "30 * 5 *
// * *".
std::optional<std::string> aps_cron(const Pairs& pairs) {
  static constexpr std::array<std::string_view, 8> FIELDS = {"year", "month", "day", "week",
                                                              "day_of_week", "hour", "minute", "second"};
  static constexpr std::array<std::string_view, 8> DEFAULTS = {"*", "1", "1", "*", "*", "0", "0", "0"};
  std::array<std::optional<std::string>, 8> given;
  int last = -1;
  for (int i = 0; i < 8; ++i) {
    auto v = first_pair(pairs, FIELDS[i]);
    if (!v) continue;
    if (v->empty()) return std::nullopt;
    // A value must be a quoted string or plain digits. Anything else is only known at run time, so
    // the whole schedule is refused.
    if (auto lit = string_literal(*v)) given[i] = std::move(*lit);
    else if (all_digits(*v)) given[i] = std::string(*v);
    else return std::nullopt;
    last = i;
  }
  // The expression built below has no place for a year or a week, so a trigger that sets either is
  // refused instead of being reported without it.
  if (given[0] || given[3]) return std::nullopt;
  std::array<std::string, 8> f;
  for (int i = 0; i < 8; ++i) f[i] = given[i] ? *given[i] : (last >= 0 && i > last) ? std::string(DEFAULTS[i]) : "*";
  // Monday is day 0 to the library, and named to keep cron's numbering out of it.
  static constexpr std::string_view DAYS[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  // Rewrites day numbers as names and copies the other characters: "0-4" becomes "mon-fri".
  std::string dow;
  const std::string& raw = f[4];
  for (std::size_t i = 0; i < raw.size();) {
    if (is_digit(raw[i]) && i > 0 && raw[i - 1] == '/') {
      dow += raw[i++];
      continue;
    }
    if (is_digit(raw[i])) {
      std::size_t e = i;
      while (e < raw.size() && is_digit(raw[e])) ++e;
      // The whole run of digits is read as one number, so "12" is refused as out of range instead
      // of being taken as days 1 and 2.
      const auto n = parse_u32(std::string_view(raw).substr(i, e - i));
      if (!n || *n > 6) return std::nullopt;
      dow += DAYS[*n];
      i = e;
      continue;
    }
    dow += raw[i++];
  }
  std::string expr = fmt::format("{} {} {} {} {}", f[6], f[5], f[2], f[1], dow);
  // A seconds field is put in front only when it is not "0", so ordinary schedules keep five
  // fields.
  if (f[7] != "0") expr = fmt::format("{} {}", f[7], expr);
  if (!looks_like_cron_expr(expr)) return std::nullopt;
  return expr;
}

// The first newline at or after an offset, remembered while offsets grow.
struct NewlineFinder {
  std::string_view text;
  std::size_t from = NPOS, at = NPOS;
  std::size_t find(std::size_t f) {
    // The remembered newline still answers if the new offset is no smaller than the last and has
    // not passed it. In "a\nb\n", find(0) searches and returns 1, find(1) reuses that, and find(2)
    // searches again and returns 3. Once no newline is left, NPOS is reused as well, so a long
    // last line is not searched repeatedly.
    if (!(from != NPOS && from <= f && (at == NPOS || at >= f))) at = text.find('\n', f);
    from = f;
    return at;
  }
};

// APScheduler: the function a decorator sits on, from the line break after its arguments.
std::optional<std::string> decorated_def(std::string_view text, std::size_t nl) {
  // Skips blank space and further decorators, each taken to end at its line break, until a def or
  // async def is reached. Up to seven more decorators are passed; an eighth gives up. Whatever
  // else comes first, such as a class, yields nothing.
  std::size_t p = nl + 1;
  for (int decorators = 0;; ++decorators) {
    while (p < text.size() && is_ascii_ws(text[p])) ++p;
    if (p >= text.size() || text[p] != '@') break;
    if (decorators == 7) return std::nullopt;
    const std::size_t next = text.find('\n', p);
    if (next == NPOS) return std::nullopt;
    p = next + 1;
  }
  std::string_view line = text.substr(p);
  if (line.starts_with("async ")) line = vesk_code_domain::unicode_ws::trim_start(line.substr(6));
  if (!line.starts_with("def ")) return std::nullopt;
  line = vesk_code_domain::unicode_ws::trim_start(line.substr(4));
  std::size_t e = 0;
  while (e < line.size() && is_ident_byte(line[e])) ++e;
  if (e == 0 || is_digit(line[0])) return std::nullopt;
  return std::string(line.substr(0, e));
}

void set_handler(CronJob& job, FuncRef&& ref, detail::LineCounter& lines, std::size_t at) {
  job.target = std::move(ref.target);
  if (ref.handler) {
    job.handler = std::move(ref.handler);
    job.line = lines.line(at);
  }
}

// Reads the schedule from a quoted first argument. A constant or variable in that place gives
// nothing, and the call is then not reported.
std::optional<std::string> quoted_schedule(const std::vector<std::string_view>& items) {
  if (items.empty()) return std::nullopt;
  auto inner = string_literal(items[0]);
  if (!inner) return std::nullopt;
  return normalise_schedule(*inner);
}

}  // namespace

// Succeeds only if the entire text is one quoted literal, so "a" + "b" fails at its second quote
// and surrounding blanks must already be gone. Single, double and back quotes are accepted.
// Escapes are stepped over but not decoded, so their backslashes remain in the result.
std::optional<std::string> string_literal(std::string_view text) {
  if (text.size() < 2 || (text[0] != '"' && text[0] != '\'' && text[0] != '`')) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // The byte after a backslash is skipped, so an escaped quote does not close the literal.
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == text[0]) {
      if (i + 1 != text.size()) return std::nullopt;
      return std::string(text.substr(1, i - 1));
    }
  }
  return std::nullopt;
}

// Keeps at most the last two names of a path: a, b, c gives target c and a handler pairing b with
// c, while a single name becomes a Bare handler. Text that is no path, such as an inline function,
// gives "anon" and no handler.
FuncRef func_arg_handler(std::string_view text) {
  auto path = ident_path(text);
  if (!path) return {"anon", std::nullopt};
  FuncRef r{std::string(path->back()), std::nullopt};
  if (path->size() == 1) r.handler = cq::Bare{r.target};
  else r.handler = cq::Attribute{std::string((*path)[path->size() - 2]), r.target};
  return r;
}

// Binds the arguments of a Cron helper to its parameters, by position or by name, and prints the
// five fields. Daily(3) gives "0 3 * * *", and Weekly(DayOfWeek.Friday, 18) gives "0 18 * * 5". An
// unknown helper, too many arguments or an unreadable value gives nothing.
std::optional<std::string> hangfire_cron(std::string_view method, const std::vector<std::string_view>& items) {
  struct Row {
    std::string_view name;
    std::vector<std::string_view> params;
  };
  static const Row ROWS[] = {{"Minutely", {}},
                             {"Hourly", {"minute"}},
                             {"Daily", {"hour", "minute"}},
                             {"Weekly", {"dayOfWeek", "hour", "minute"}},
                             {"Monthly", {"day", "hour", "minute"}},
                             {"Yearly", {"month", "day", "hour", "minute"}}};
  const Row* row = nullptr;
  for (const Row& r : ROWS)
    if (r.name == method) row = &r;
  if (!row || items.size() > row->params.size()) return std::nullopt;
  // Values for parameters the call leaves out. Weekly() therefore gives "0 0 * * 1", a Monday at
  // midnight.
  std::unordered_map<std::string_view, std::uint32_t> values = {
      {"minute", 0}, {"hour", 0}, {"day", 1}, {"month", 1}, {"dayOfWeek", 1}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string_view param = row->params[i], value = items[i];
    if (const std::size_t colon = items[i].find(':'); colon != NPOS) {
      param = trim_ascii(items[i].substr(0, colon));
      // A named argument must be one of this helper's parameters. That also means the assignments
      // below overwrite an existing entry and do not add one.
      if (std::find(row->params.begin(), row->params.end(), param) == row->params.end()) return std::nullopt;
      value = trim_ascii(items[i].substr(colon + 1));
    }
    if (param == "dayOfWeek") {
      static constexpr std::string_view DAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
      if (!value.starts_with("DayOfWeek.")) return std::nullopt;
      const auto it = std::find(std::begin(DAYS), std::end(DAYS), value.substr(10));
      if (it == std::end(DAYS)) return std::nullopt;
      // The index is cron's day number, with Sunday as 0.
      values[param] = static_cast<std::uint32_t>(it - std::begin(DAYS));
    } else {
      const auto n = parse_u32(value);
      if (!n) return std::nullopt;
      values[param] = *n;
    }
  }
  const auto v = [&](std::string_view k) { return values.at(k); };
  if (method == "Minutely") return std::string("* * * * *");
  if (method == "Hourly") return fmt::format("{} * * * *", v("minute"));
  if (method == "Daily") return fmt::format("{} {} * * *", v("minute"), v("hour"));
  if (method == "Weekly") return fmt::format("{} {} * * {}", v("minute"), v("hour"), v("dayOfWeek"));
  if (method == "Monthly") return fmt::format("{} {} {} * *", v("minute"), v("hour"), v("day"));
  // Only Yearly reaches this point. Its parameters start with the month, but cron wants the day
  // first: Yearly(6, 15) gives "0 0 15 6 *".
  return fmt::format("{} {} {} {} *", v("minute"), v("hour"), v("day"), v("month"));
}

// A trigger is either a quoted name, whose fields are the keywords of the surrounding call passed
// in as pairs, or a constructor call, whose fields are its own keywords. A variable holding a
// trigger gives nothing.
std::optional<std::string> aps_schedule(std::optional<std::string_view> trigger, const Pairs& pairs) {
  if (!trigger) return std::nullopt;
  if (auto name = string_literal(*trigger)) {
    if (*name == "cron") return aps_cron(pairs);
    if (*name == "interval") return aps_interval(pairs);
    return std::nullopt;
  }
  const std::size_t open = trigger->find('(');
  if (open == NPOS) return std::nullopt;
  auto items = bracket_items(*trigger, open + 1, ')');
  // Text left after the closing bracket means the trigger is part of a larger expression, which is
  // refused.
  if (!items || !trim_ascii(trigger->substr(items->end)).empty()) return std::nullopt;
  const std::string_view callee = trim_ascii(trigger->substr(0, open));
  // This is tested before the keywords are split because the crontab text is a positional
  // argument, which the constructor path below refuses. Requiring the dot keeps a name such as
  // MyCronTrigger from matching.
  if (callee == "CronTrigger.from_crontab" || callee.ends_with(".CronTrigger.from_crontab")) {
    if (items->items.empty()) return std::nullopt;
    auto lit = string_literal(items->items[0]);
    if (!lit) return std::nullopt;
    return normalise_schedule(*lit);
  }
  const Kwargs kw = split_kwargs(items->items);
  if (!kw.positional.empty()) return std::nullopt;
  const std::size_t dot = callee.rfind('.');
  const std::string_view last = dot == NPOS ? callee : callee.substr(dot + 1);
  if (last == "CronTrigger") return aps_cron(kw.keywords);
  if (last == "IntervalTrigger") return aps_interval(kw.keywords);
  return std::nullopt;
}

// First collects the declared manager names, then looks at each AddOrUpdate call on a plausible
// receiver. The schedule must be the argument right after the lambda; the lambda's body names the
// method that runs.
std::vector<CronJob> hangfire_jobs(std::string_view text) {
  std::vector<CronJob> jobs;
  // Names declared as job managers: the identifier after each "IRecurringJobManager ".
  std::vector<std::string_view> managers;
  constexpr std::string_view DECL = "IRecurringJobManager ";
  for (std::size_t at = text.find(DECL); at != NPOS; at = text.find(DECL, at + DECL.size())) {
    std::size_t e = at + DECL.size();
    while (e < text.size() && is_ident_byte(text[e])) ++e;
    managers.push_back(text.substr(at + DECL.size(), e - at - DECL.size()));
  }
  std::sort(managers.begin(), managers.end());
  auto declared = [&](std::string_view r) {
    // In sorted order, the first name not less than r is also the first that starts with r, if
    // there is one. A receiver thus counts when it equals a declared name or is a prefix of one.
    auto it = std::lower_bound(managers.begin(), managers.end(), r);
    return it != managers.end() && it->starts_with(r);
  };
  detail::LineCounter lines(text);
  constexpr std::string_view NEEDLE = ".AddOrUpdate";
  for (std::size_t at = text.find(NEEDLE); at != NPOS; at = text.find(NEEDLE, at + NEEDLE.size())) {
    std::size_t rs = at;
    while (rs > 0 && is_ident_byte(text[rs - 1])) --rs;
    const std::string_view receiver = text.substr(rs, at - rs);
    if (receiver.empty()) continue;
    std::string lower(receiver);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (receiver != "RecurringJob" && lower.find("recurringjob") == std::string::npos && !declared(receiver)) continue;
    std::size_t p = at + NEEDLE.size();
    std::string_view generic;
    if (p < text.size() && text[p] == '<') {
      // Finds the bracket that closes the type arguments, counting nested ones, so <IJob<T>>
      // yields "IJob<T>". The 256-byte limit and the stop characters end the search early when the
      // first bracket is not followed by a type list.
      std::size_t depth = 0, i = p;
      bool ok = false;
      for (; i < text.size() && i < p + 256; ++i) {
        const char c = text[i];
        if (c == '(' || c == ')' || c == ';' || c == '{' || c == '}') break;
        if (c == '<') ++depth;
        if (c == '>' && --depth == 0) {
          ok = true;
          break;
        }
      }
      if (!ok) continue;
      generic = trim_ascii(text.substr(p + 1, i - p - 1));
      p = i + 1;
    }
    if (p >= text.size() || text[p] != '(') continue;
    auto args = bracket_items(text, p + 1, ')');
    if (!args) continue;
    const auto& items = args->items;
    std::size_t li = 0;
    while (li < items.size() && items[li].find("=>") == NPOS) ++li;
    // This covers both a call without a lambda, where li equals the size, and one with nothing
    // after it.
    if (li + 1 >= items.size()) continue;
    std::optional<std::string> schedule;
    if (auto lit = string_literal(items[li + 1])) {
      schedule = normalise_schedule(*lit);
    } else {
      std::string_view s = items[li + 1];
      if (s.starts_with("Hangfire.")) s.remove_prefix(9);
      if (!s.starts_with("Cron.")) continue;
      s.remove_prefix(5);
      std::size_t e = 0;
      while (e < s.size() && is_ident_byte(s[e])) ++e;
      const std::string_view name = s.substr(0, e);
      if (!is_identifier(name)) continue;
      const std::string_view rest = trim_ascii(s.substr(e));
      // Cron.Daily without brackets is read as Cron.Daily(), with the default values.
      if (rest.empty()) {
        schedule = hangfire_cron(name, {});
      } else if (rest[0] == '(') {
        auto inner = bracket_items(rest, 1, ')');
        if (!inner || !trim_ascii(rest.substr(inner->end)).empty()) continue;
        schedule = hangfire_cron(name, inner->items);
      }
    }
    if (!schedule) continue;
    CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "hangfire"};
    // The lambda: its parameter and the method its body calls.
    const std::string_view lambda = items[li];
    const std::size_t arrow = lambda.find("=>");
    std::string_view params = trim_ascii(lambda.substr(0, arrow));
    // The keyword must end there or be followed by a blank, so a parameter called asyncJob is not
    // cut.
    if (params.starts_with("async") && (params.size() == 5 || is_ascii_ws(params[5])))
      params = trim_ascii(params.substr(5));
    while (!params.empty() && params.front() == '(') params.remove_prefix(1);
    while (!params.empty() && params.back() == ')') params.remove_suffix(1);
    std::string_view param = trim_ascii(params.substr(0, params.find(',')));
    // A typed parameter such as "(IReport r)" keeps only its last word, r.
    if (const std::size_t sp = param.find_last_of(" \t\r\n"); sp != NPOS) param = param.substr(sp + 1);
    std::string_view body = trim_ascii(lambda.substr(arrow + 2));
    if (body.starts_with("{")) body = trim_ascii(body.substr(1));
    if (body.starts_with("await ")) body = trim_ascii(body.substr(6));
    const std::size_t call = body.find('(');
    auto path = call == NPOS ? std::nullopt : ident_path(body.substr(0, call));
    if (path) {
      job.target = std::string(path->back());
      if (path->size() > 1) {
        const std::string_view recv = (*path)[path->size() - 2];
        // A call on the lambda's own parameter says nothing about the class, so the class comes
        // from the type argument: with <App.IReport>, r => r.Send() gives IReport and Send.
        // Without a usable type argument the target stays and no handler is set.
        if (recv == param) {
          // Type arguments are cut off before the last dot is sought, so "App.Sync<Core.Item>"
          // gives "Sync" and not a piece of "Core.Item".
          std::string_view cls = trim_ascii(generic.substr(0, generic.find('<')));
          if (const std::size_t dot = cls.rfind('.'); dot != NPOS) cls.remove_prefix(dot + 1);
          if (is_identifier(cls)) job.handler = cq::Attribute{std::string(cls), job.target};
        } else {
          job.handler = cq::Attribute{std::string(recv), job.target};
        }
      }
    } else {
      // When the body shows no callable path, the first quoted argument before the lambda serves
      // as the target.
      for (std::size_t i = 0; i < li; ++i)
        if (auto id = string_literal(items[i])) {
          job.target = std::move(*id);
          break;
        }
    }
    if (job.handler) job.line = lines.line(at);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Reads decorators first and then the two registration calls, each in its own pass, so jobs are
// grouped by form and not sorted by position in the text.
std::vector<CronJob> apscheduler_jobs(std::string_view text) {
  std::vector<CronJob> jobs;
  {  // decorators
    constexpr std::string_view NEEDLE = ".scheduled_job(";
    detail::LineCounter lines(text);
    NewlineFinder newlines{text};
    std::size_t memo_nl = NPOS;
    std::optional<std::string> memo_def;
    std::size_t line_start = 0, scanned = 0, first_nonblank = NPOS;
    for (std::size_t at = text.find(NEEDLE); at != NPOS; at = text.find(NEEDLE, at + NEEDLE.size())) {
      // Moves on from the previous hit, so each byte is examined once over the whole pass. It
      // remembers the first non-blank character of the current line, which must be '@' for the
      // call to count as a decorator.
      for (; scanned < at; ++scanned) {
        if (text[scanned] == '\n') line_start = scanned + 1, first_nonblank = NPOS;
        else if (first_nonblank == NPOS && !is_ascii_ws(text[scanned])) first_nonblank = scanned;
      }
      (void)line_start;
      if (first_nonblank == NPOS || text[first_nonblank] != '@') continue;
      auto args = bracket_items(text, at + NEEDLE.size(), ')');
      if (!args) continue;
      const Kwargs kw = split_kwargs(args->items);
      std::optional<std::string_view> trigger;
      if (!kw.positional.empty()) trigger = kw.positional[0];
      else trigger = first_pair(kw.keywords, "trigger");
      auto schedule = aps_schedule(trigger, kw.keywords);
      if (!schedule) continue;
      CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "apscheduler"};
      const std::size_t nl = newlines.find(args->end);
      if (nl != NPOS) {
        // Calls whose arguments end on the same line share one lookup of the function below them.
        if (nl != memo_nl) memo_nl = nl, memo_def = decorated_def(text, nl);
        if (memo_def) {
          job.target = *memo_def;
          job.handler = cq::Bare{*memo_def};
          job.line = lines.line(at);
        }
      }
      jobs.push_back(std::move(job));
    }
  }
  for (std::string_view needle : {std::string_view(".add_job("), std::string_view(".add_schedule(")}) {
    detail::LineCounter lines(text);
    for (std::size_t at = text.find(needle); at != NPOS; at = text.find(needle, at + needle.size())) {
      auto args = bracket_items(text, at + needle.size(), ')');
      if (!args) continue;
      const Kwargs kw = split_kwargs(args->items);
      std::optional<std::string_view> func = first_pair(kw.keywords, "func");
      std::size_t used = 0;
      // If the function is given by position, the trigger is the next positional argument; if it
      // comes as func=, the trigger is the first. add_job(tick, 'interval', minutes=5) gives
      // target tick and "@every 5m".
      if (!func && !kw.positional.empty()) func = kw.positional[0], used = 1;
      std::optional<std::string_view> trigger;
      if (kw.positional.size() > used) trigger = kw.positional[used];
      else trigger = first_pair(kw.keywords, "trigger");
      auto schedule = aps_schedule(trigger, kw.keywords);
      if (!schedule) continue;
      CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "apscheduler"};
      if (func) {
        if (auto lit = string_literal(*func)) {
          // A textual reference names the function after its colon, so "pkg.jobs:run" gives run.
          // Without a colon the job stays "anon".
          if (const std::size_t colon = lit->find(':'); colon != std::string::npos)
            set_handler(job, func_arg_handler(std::string_view(*lit).substr(colon + 1)), lines, at);
        } else {
          set_handler(job, func_arg_handler(*func), lines, at);
        }
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

std::vector<CronJob> extract_go_cron(std::string_view text, bool classic, bool gocron) {
  std::vector<CronJob> jobs;
  // Every hit of a needle whose first argument is a quoted schedule; `handler`
  // names what runs from the argument list.
  auto scan = [&](std::string_view needle, std::string_view label, auto&& handler) {
    detail::LineCounter lines(text);
    for (std::size_t at = text.find(needle); at != NPOS; at = text.find(needle, at + needle.size())) {
      auto args = bracket_items(text, at + needle.size(), ')');
      if (!args) continue;
      // An empty result drops the hit, whereas the shared anon value keeps the job without a known
      // function.
      std::optional<FuncRef> ref = handler(*args);
      if (!ref) continue;
      auto schedule = quoted_schedule(args->items);
      if (!schedule) continue;
      CronJob job{std::nullopt, 0, std::move(*schedule), "anon", label};
      set_handler(job, std::move(*ref), lines, at);
      jobs.push_back(std::move(job));
    }
  };
  const FuncRef anon{"anon", std::nullopt};
  if (classic) {
    scan(".AddFunc(", "salvik", [&](const BracketItems& a) -> std::optional<FuncRef> {
      if (a.items.size() < 2) return std::nullopt;
      return func_arg_handler(a.items[1]);
    });
    scan(".AddJob(", "salvik", [&](const BracketItems& a) -> std::optional<FuncRef> {
      if (a.items.size() < 2) return std::nullopt;
      std::string_view item = a.items[1];
      // The prefix is 13 characters long and the closing bracket one more, so
      // "cron.FuncJob(sync)", 18 in all, leaves the 4 of "sync".
      if (item.starts_with("cron.FuncJob(") && item.size() > 13 && item.ends_with(")"))
        return func_arg_handler(item.substr(13, item.size() - 14));
      // A struct literal names its type, and the work is done by that type's Run method:
      // &jobs.Cleanup{} gives target Cleanup and a handler pairing Cleanup with Run.
      if (const std::size_t brace = item.find('{'); brace != NPOS) {
        std::string_view type = item.substr(0, brace);
        if (type.starts_with("&")) type.remove_prefix(1);
        auto path = ident_path(type);
        if (!path) return anon;
        return FuncRef{std::string(path->back()), cq::Attribute{std::string(path->back()), "Run"}};
      }
      item = trim_ascii(item);
      // A plain variable gives a name but not its type, so no handler is set.
      if (is_identifier(item)) return FuncRef{std::string(item), std::nullopt};
      return anon;
    });
  }
  if (gocron) {
    // The job function: the first argument of a ".Do(" within eight chained calls.
    auto chain = [&](const BracketItems& a) -> std::optional<FuncRef> {
      // Starts right after the schedule's closing bracket and steps from call to call: in .Cron("0
      // 5 * * *").Tag("x").Do(sync) it passes Tag and returns sync. Wherever the chain stops being
      // readable, the job is still kept as "anon".
      std::size_t p = a.end;
      for (int calls = 0; calls < 8; ++calls) {
        while (p < text.size()) {
          const std::size_t w = vesk_code_domain::unicode_ws::ws_len_at(text, p);
          if (w == 0) break;
          p += w;
        }
        if (p >= text.size() || text[p] != '.') return anon;
        std::size_t e = p + 1;
        while (e < text.size() && is_ident_byte(text[e])) ++e;
        const std::string_view name = text.substr(p + 1, e - p - 1);
        if (!is_identifier(name) || e >= text.size() || text[e] != '(') return anon;
        auto call = bracket_items(text, e + 1, ')');
        if (!call) return anon;
        if (name == "Do") return call->items.empty() ? anon : func_arg_handler(call->items[0]);
        p = call->end;
      }
      return anon;
    };
    scan(".Cron(", "gocron", chain);
    scan(".CronWithSeconds(", "gocron", chain);
    scan("gocron.CronJob(", "gocron", [&](const BracketItems& a) -> std::optional<FuncRef> {
      // The task is not among this call's own arguments but the next argument of the enclosing
      // call, so the search goes on in the text after the closing bracket and expects a comma
      // first.
      std::size_t p = a.end;
      while (p < text.size() && is_ascii_ws(text[p])) ++p;
      if (p >= text.size() || text[p] != ',') return anon;
      ++p;
      while (p < text.size() && is_ascii_ws(text[p])) ++p;
      constexpr std::string_view TASK = "gocron.NewTask(";
      if (text.substr(p, TASK.size()) != TASK) return anon;
      auto task = bracket_items(text, p + TASK.size(), ')');
      if (!task || task->items.empty()) return anon;
      return func_arg_handler(task->items[0]);
    });
  }
  return jobs;
}

}  // namespace vesk_code_extractors::cron
