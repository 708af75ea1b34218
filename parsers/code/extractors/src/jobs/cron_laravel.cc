// Laravel console schedules: a command, job, call or exec on $schedule or the
// Schedule facade, and its chain of frequency methods replayed on cron fields.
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
using detail::is_identifier;
using Args = std::vector<std::string_view>;
using Fields = std::vector<std::string>;

// Takes digits only, so an empty string, a sign or a space fails. The limit is tested after each
// digit, which keeps n small enough that the 64-bit product cannot wrap, however long the input
// is.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s)
    if ((n = n * 10 + static_cast<std::uint64_t>(c - '0')) > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Drops one leading plus before number(), so "+5" reads as 5 while "++5" fails on the second sign.
std::optional<std::uint32_t> plus_number(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  return number(s);
}

// Positions count from 1 in cron order: minute, hour, day of month, month, day of week. The size
// check matters because a cron() call replaces f with however many words its schedule has. Callers
// join splices with &&, so a false result can leave earlier fields already written.
bool splice(Fields& f, std::size_t pos, std::string v) {
  if (pos == 0 || pos > f.size()) return false;
  f[pos - 1] = std::move(v);
  return true;
}

// Builds the day-of-week field by joining the pieces with commas, calling itself for a nested list
// so that plain arguments and an array flatten the same way. Schedule::MONDAY followed by 3 gives
// "1,3". One unreadable argument, or an empty list, fails the whole result instead of yielding
// some of the days.
std::optional<std::string> laravel_days(const Args& args) {
  if (args.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string piece;
    if (auto list = ruby_or_php_list(a)) {
      auto inner = laravel_days(*list);
      if (!inner) return std::nullopt;
      piece = std::move(*inner);
    } else if (auto lit = string_literal(a)) {
      // Quoted text is kept as written once its characters fit a cron field, so '1-5' passes and
      // 'mon' fails.
      if (lit->empty() || !std::all_of(lit->begin(), lit->end(), [](char c) {
            return is_digit(c) || c == '*' || c == ',' || c == '-' || c == '/';
          }))
        return std::nullopt;
      piece = std::move(*lit);
    } else if (const std::size_t sep = a.rfind("::"); sep != NPOS) {
      // The array index becomes the cron day number, so Sunday must stay first. Whatever stands
      // before the last :: is not checked.
      static constexpr std::string_view DAYS[] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                  "THURSDAY", "FRIDAY", "SATURDAY"};
      const auto it = std::find(std::begin(DAYS), std::end(DAYS), a.substr(sep + 2));
      if (it == std::end(DAYS)) return std::nullopt;
      piece = std::to_string(it - std::begin(DAYS));
    } else {
      const auto n = plus_number(a);
      if (!n || *n > 6) return std::nullopt;
      piece = std::to_string(*n);
    }
    if (i) out += ',';
    out += piece;
  }
  return out;
}

// Returns the last segment of a class written as new X(...) or X::class. "new
// \App\Jobs\Prune($id)" is cut at the parenthesis, loses its leading backslash and is walked
// through App and Jobs to return "Prune". Other expressions give nothing.
std::optional<std::string> php_class_ref(std::string_view arg) {
  arg = ws::trim(arg);
  if (arg.size() <= 3) return std::nullopt;
  std::string_view cls;
  if (arg.starts_with("new ")) cls = arg.substr(4, arg.find('(', 4) == NPOS ? NPOS : arg.find('(', 4) - 4);
  else if (arg.ends_with("::class")) cls = arg.substr(0, arg.size() - 7);
  else return std::nullopt;
  cls = ws::trim(cls);
  while (cls.starts_with("\\")) cls.remove_prefix(1);
  std::string_view last;
  std::size_t pos = 0;
  while (true) {
    const std::size_t sep = cls.find('\\', pos);
    last = cls.substr(pos, sep == NPOS ? NPOS : sep - pos);
    // Testing each segment and not just the last refuses an empty one, as a doubled backslash
    // leaves, and an empty class name too.
    if (!is_identifier(last)) return std::nullopt;
    if (sep == NPOS) break;
    pos = sep + 1;
  }
  return std::string(last);
}

// The time argument at `pos`: minute then hour written; absent reads as midnight.
bool apply_time(Fields& f, const Args& args, std::size_t pos) {
  std::uint32_t hour = 0, minute = 0;
  if (pos < args.size()) {
    auto lit = string_literal(args[pos]);
    if (!lit) return false;
    // Words are off here, so 'noon' and '1:00 pm' fail, while '13:30' gives hour 13, minute 30 and
    // '5' gives 5:00.
    auto t = clock_time(*lit, false);
    if (!t) return false;
    hour = t->first, minute = t->second;
  }
  return splice(f, 1, std::to_string(minute)) && splice(f, 2, std::to_string(hour));
}

// Number argument `i` with a default and an upper bound (exclusive), or failure.
std::optional<std::uint32_t> num_arg(const Args& a, std::size_t i, std::uint32_t def, std::uint64_t below) {
  if (i >= a.size()) return def;
  auto n = number(a[i]);
  // The bound is 64-bit so that a caller can pass 1ull << 32, one past the largest value number()
  // returns, and so add no limit of its own.
  if (!n || *n >= below) return std::nullopt;
  return n;
}

enum class Applied { Frequency, Rejected };

// Apart from cron, a method overwrites just the fields it sets, so chain order matters:
// weekdays()->at('13:00') turns * * * * * into * * * * 1-5 and then 0 13 * * 1-5. After a
// rejection f may be half written, and the caller must drop it.
Applied frequency_to_cron(std::string_view m, const Args& a, Fields& f) {
  const auto ok = [](bool b) { return b ? Applied::Frequency : Applied::Rejected; };
  static constexpr std::pair<std::string_view, std::string_view> MINUTES[] = {
      {"everyMinute", "*"},        {"everyTwoMinutes", "*/2"},   {"everyThreeMinutes", "*/3"},
      {"everyFourMinutes", "*/4"}, {"everyFiveMinutes", "*/5"},  {"everyTenMinutes", "*/10"},
      {"everyFifteenMinutes", "*/15"}, {"everyThirtyMinutes", "0,30"}, {"hourly", "0"}};
  for (const auto& [name, minute] : MINUTES)
    if (m == name) return ok(a.empty() && splice(f, 1, std::string(minute)));
  static constexpr std::pair<std::string_view, std::string_view> HOURS[] = {
      {"everyOddHour", "1-23/2"}, {"everyTwoHours", "*/2"}, {"everyThreeHours", "*/3"},
      {"everyFourHours", "*/4"},  {"everySixHours", "*/6"}};
  for (const auto& [name, hour] : HOURS)
    if (m == name) {
      auto minute = a.size() <= 1 ? num_arg(a, 0, 0, 60) : std::nullopt;
      return ok(minute && splice(f, 1, std::to_string(*minute)) && splice(f, 2, std::string(hour)));
    }
  static constexpr std::pair<std::string_view, std::string_view> DOW[] = {
      {"weekdays", "1-5"}, {"weekends", "6,0"}, {"sundays", "0"},   {"mondays", "1"},  {"tuesdays", "2"},
      {"wednesdays", "3"}, {"thursdays", "4"},  {"fridays", "5"},   {"saturdays", "6"}};
  for (const auto& [name, dow] : DOW)
    if (m == name) return ok(a.empty() && splice(f, 5, std::string(dow)));
  if (m == "hourlyAt") {
    if (a.size() != 1) return Applied::Rejected;
    // An array becomes a comma list, so hourlyAt([0, 30]) writes "0,30". Its entries may carry a
    // plus sign; a lone number may not, because num_arg reads it with number().
    if (auto list = ruby_or_php_list(a[0])) {
      std::string minutes;
      for (std::size_t i = 0; i < list->size(); ++i) {
        auto n = plus_number((*list)[i]);
        if (!n || *n >= 60) return Applied::Rejected;
        minutes += (i ? "," : "") + std::to_string(*n);
      }
      return ok(splice(f, 1, minutes));
    }
    auto n = num_arg(a, 0, 0, 60);
    return ok(n && splice(f, 1, std::to_string(*n)));
  }
  if (m == "daily") return ok(a.empty() && splice(f, 1, "0") && splice(f, 2, "0"));
  if (m == "at" || m == "dailyAt") return ok(a.size() == 1 && apply_time(f, a, 0));
  if (m == "twiceDaily" || m == "twiceDailyAt") {
    const bool at = m == "twiceDailyAt";
    if (a.size() > (at ? 3u : 2u)) return Applied::Rejected;
    // Missing hours default to 1 and 13, so twiceDaily() gives 0 1,13 * * * and twiceDailyAt(8,
    // 20, 15) gives 15 8,20 * * *.
    auto h1 = num_arg(a, 0, 1, 24), h2 = num_arg(a, 1, 13, 24);
    auto minute = at ? num_arg(a, 2, 0, 60) : std::optional<std::uint32_t>(0);
    return ok(h1 && h2 && minute && splice(f, 1, std::to_string(*minute)) &&
              splice(f, 2, fmt::format("{},{}", *h1, *h2)));
  }
  if (m == "weekly") return ok(a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 5, "0"));
  if (m == "weeklyOn") {
    if (a.empty() || a.size() > 2) return Applied::Rejected;
    // Wrapping the first argument lets laravel_days read a single day or an array alike.
    // weeklyOn(1, '8:00') gives 0 8 * * 1.
    auto days = laravel_days(Args{a[0]});
    return ok(days && apply_time(f, a, 1) && splice(f, 5, *days));
  }
  if (m == "monthly") return ok(a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1"));
  if (m == "monthlyOn") {
    if (a.size() > 2) return Applied::Rejected;
    auto day = num_arg(a, 0, 1, 32);
    // num_arg bounds the day from above only, so zero is refused separately; 1 to 31 remain.
    return ok(day && *day >= 1 && apply_time(f, a, 1) && splice(f, 3, std::to_string(*day)));
  }
  if (m == "twiceMonthly") {
    if (a.size() > 3) return Applied::Rejected;
    auto d1 = num_arg(a, 0, 1, 1ull << 32), d2 = num_arg(a, 1, 16, 1ull << 32);
    return ok(d1 && d2 && apply_time(f, a, 2) && splice(f, 3, fmt::format("{},{}", *d1, *d2)));
  }
  if (m == "quarterly")
    return ok(a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1") && splice(f, 4, "1-12/3"));
  if (m == "quarterlyOn") {
    if (a.size() > 2) return Applied::Rejected;
    auto day = num_arg(a, 0, 1, 1ull << 32);
    return ok(day && apply_time(f, a, 1) && splice(f, 3, std::to_string(*day)) && splice(f, 4, "1-12/3"));
  }
  if (m == "yearly")
    return ok(a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1") && splice(f, 4, "1"));
  if (m == "yearlyOn") {
    if (a.size() > 3) return Applied::Rejected;
    // The arguments come month first, while cron puts the day in field 3 and the month in field 4:
    // yearlyOn(6, 1, '17:00') gives 0 17 1 6 *.
    auto month = num_arg(a, 0, 1, 1ull << 32), day = num_arg(a, 1, 1, 1ull << 32);
    return ok(month && day && apply_time(f, a, 2) && splice(f, 3, std::to_string(*day)) &&
              splice(f, 4, std::to_string(*month)));
  }
  if (m == "days") {
    auto days = laravel_days(a);
    return ok(days && splice(f, 5, *days));
  }
  if (m == "cron") {
    if (a.size() != 1) return Applied::Rejected;
    auto lit = string_literal(a[0]);
    auto norm = lit ? normalise_schedule(*lit) : std::nullopt;
    // The fields are cleared only once the schedule is accepted. Whatever the chain wrote earlier
    // is then lost, and later methods edit the new fields.
    if (!norm) return Applied::Rejected;
    f.clear();
    for (std::string_view w : ws::split_ws(*norm)) f.emplace_back(w);
    return Applied::Frequency;
  }
  return Applied::Rejected;
}

// Methods that leave the cron fields alone. The caller asks here before frequency_to_cron, which
// would reject these names and lose the job.
bool ignored_method(std::string_view m) {
  static constexpr std::string_view IGNORED[] = {
      "after", "appendOutputTo", "before", "between", "description", "emailOutputOnFailure", "emailOutputTo",
      "emailWrittenOutputTo", "environments", "evenInMaintenanceMode", "name", "onFailure", "onFailureWithOutput",
      "onOneServer", "onSuccess", "onSuccessWithOutput", "pingBefore", "pingBeforeIf", "pingOnFailure",
      "pingOnFailureIf", "pingOnSuccess", "pingOnSuccessIf", "runInBackground", "sendOutputTo", "skip",
      "storeOutput", "then", "thenPing", "thenPingIf", "timezone", "unlessBetween", "user", "when",
      "withoutOverlapping"};
  return std::find(std::begin(IGNORED), std::end(IGNORED), m) != std::end(IGNORED);
}

std::string first_word(std::string_view s) {
  const auto words = ws::split_ws(s);
  return words.empty() ? std::string("anon") : std::string(words[0]);
}

}  // namespace

// Returns hour and minute on a 24-hour clock. With words set it also takes midnight, noon and
// am/pm: "3:30 PM" is lowered, loses its suffix and comes out as 15:30. Without words the same
// text fails, because "30 pm" is not a one- or two-digit minute.
std::optional<std::pair<std::uint32_t, std::uint32_t>> clock_time(std::string_view text, bool words) {
  std::string t(ws::trim(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (words && t == "midnight") return std::pair{0u, 0u};
  if (words && t == "noon") return std::pair{12u, 0u};
  std::optional<std::uint32_t> offset;
  std::string_view v = t;
  if (words && (v.ends_with("am") || v.ends_with("pm"))) {
    offset = v.ends_with("pm") ? 12 : 0;
    v = ws::trim_end(v.substr(0, v.size() - 2));
  }
  const std::size_t colon = v.find(':');
  const std::string_view h = v.substr(0, colon), mi = colon == NPOS ? std::string_view("0") : v.substr(colon + 1);
  auto two = [](std::string_view s) { return !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), is_digit); };
  if (!two(h) || !two(mi)) return std::nullopt;
  std::uint32_t hour = *number(h), minute = *number(mi);
  if (minute >= 60) return std::nullopt;
  if (offset) {
    // On a 12-hour clock 12 counts as 0 before the offset is added, so 12am is 0 and 12pm is 12.
    // Hours 0 and 13 are refused with a suffix.
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = (hour == 12 ? 0 : hour) + *offset;
  } else if (hour > 23) {
    return std::nullopt;
  }
  return std::pair{hour, minute};
}

// Makes one pass per needle, so jobs found through $schedule-> precede those found through
// Schedule::, whatever their order in the text. A job is kept only when its chain holds at least
// one frequency method and no rejected one.
std::vector<CronJob> extract_laravel_schedule(std::string_view text) {
  std::vector<CronJob> jobs;
  for (std::string_view needle : {std::string_view("$schedule->"), std::string_view("Schedule::")}) {
    detail::LineCounter lines(text);
    for (std::size_t at = text.find(needle); at != NPOS; at = text.find(needle, at + needle.size())) {
      // Skips a longer name that merely ends in Schedule, such as MySchedule::. The other needle
      // opens with a dollar sign and needs no such test.
      if (needle[0] == 'S' && at > 0 && is_ident_byte(text[at - 1])) continue;
      std::size_t p = at + needle.size(), e = p;
      while (e < text.size() && is_ident_byte(text[e])) ++e;
      const std::string_view kind = text.substr(p, e - p);
      if (!(kind == "job" || kind == "call" || kind == "exec" || kind == "command")) continue;
      if (e >= text.size() || text[e] != '(') continue;
      auto kargs = bracket_items(text, e + 1, ')');
      if (!kargs) continue;
      Fields fields(5, "*");
      bool frequency = false, failed = false;
      p = kargs->end;
      for (int calls = 0; calls < 32; ++calls) {
        while (p < text.size() && ws::ws_len_at(text, p) > 0) p += ws::ws_len_at(text, p);
        if (text.substr(p).starts_with("->")) p += 2;
        else if (text.substr(p).starts_with("?->")) p += 3;
        else break;
        while (p < text.size() && ws::ws_len_at(text, p) > 0) p += ws::ws_len_at(text, p);
        std::size_t me = p;
        while (me < text.size() && is_ident_byte(text[me])) ++me;
        const std::string_view method = text.substr(p, me - p);
        while (me < text.size() && ws::ws_len_at(text, me) > 0) me += ws::ws_len_at(text, me);
        auto margs = (is_identifier(method) && me < text.size() && text[me] == '(')
                         ? bracket_items(text, me + 1, ')')
                         : std::nullopt;
        if (!margs) {
          failed = true;
          break;
        }
        // Moving past the arguments before looking at the name lets an ignored method's closure be
        // skipped whole, so arrows inside it are not read as part of this chain.
        p = margs->end;
        if (ignored_method(method)) continue;
        if (frequency_to_cron(method, margs->items, fields) == Applied::Rejected) {
          failed = true;
          break;
        }
        frequency = true;
      }
      if (failed || !frequency) continue;
      std::string joined;
      for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
      auto schedule = normalise_schedule(joined);
      if (!schedule) continue;
      CronJob job{std::nullopt, 0, std::move(*schedule), "anon", "laravel"};
      const std::string_view first = kargs->items.empty() ? std::string_view{} : kargs->items[0];
      const auto lit = string_literal(first);
      if ((kind == "command" || kind == "exec") && lit) {
        job.target = first_word(*lit);
      } else if (kind != "exec") {
        if (auto cls = php_class_ref(first)) {
          job.target = *cls;
          job.handler = cq::Bare{std::move(*cls)};
        } else if (kind == "call") {
          // A two-element array names a class and a method: [Report::class, 'send'] gives target
          // "send" and a handler pairing Report with send. Other callables stay "anon".
          auto list = ruby_or_php_list(first);
          if (list && list->size() == 2) {
            auto cls2 = php_class_ref((*list)[0]);
            auto meth = string_literal((*list)[1]);
            if (cls2 && meth && is_identifier(*meth)) {
              job.target = *meth;
              job.handler = cq::Attribute{std::move(*cls2), std::move(*meth)};
            }
          }
        }
      }
      // The line is set only along with a handler; otherwise it stays 0.
      if (job.handler) job.line = lines.line(at);
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

}  // namespace vesk_code_extractors::cron
