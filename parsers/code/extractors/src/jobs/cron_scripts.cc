// Script schedulers: Sidekiq-cron in Ruby and YAML and Oban's crontab in
// Elixir, with the comment blanking and Ruby literal readers they share.
#include <algorithm>

#include "cron_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/jobs/cron.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::cron {

namespace {
namespace cq = vesk_code_domain::call_qualifier;
namespace ws = vesk_code_domain::unicode_ws;
using detail::is_digit;
using detail::is_ident_byte;
using detail::NPOS;
using detail::is_identifier;

// Builds a job from values its callers have already unquoted. A cron value takes precedence: if it
// is present but cannot be normalised there is no job, and `every` is not tried. An empty class
// gives no job either.
std::optional<CronJob> sidekiq_job(std::optional<std::string_view> cron_text, std::optional<std::string_view> every,
                                   std::string_view class_text, bool from_code, std::uint32_t line) {
  std::optional<std::string> schedule;
  // An interval is put into the same form as a schedule before normalising, so "5m" is passed on
  // as "@every 5m".
  if (cron_text) schedule = normalise_schedule(*cron_text);
  else if (every) schedule = normalise_schedule("@every " + std::string(ws::trim(*every)));
  else return std::nullopt;
  if (!schedule) return std::nullopt;
  const std::string_view cls = ws::trim(class_text);
  if (cls.empty()) return std::nullopt;
  CronJob job{std::nullopt, 0, std::move(*schedule), std::string(cls), "sidekiq_cron"};
  // Just Ruby code gives a handler and a line. "Admin::CleanupJob" stays whole as the target,
  // while the handler holds its last segment, CleanupJob.
  if (from_code)
    if (auto path = ruby_const_path(cls)) {
      job.handler = cq::Bare{std::string(path->back())};
      job.line = line;
    }
  return job;
}

// One meaningful line. A list dash gets an entry of its own with no key or value, and a line
// without a key keeps its whole text in `value`.
struct YamlLine {
  std::string_view value;
  std::size_t indent = 0;
  std::optional<std::string_view> key;
  bool dash = false;
};

// Splits at the first colon that ends the line or has a space behind it, so "class: Foo::Bar"
// gives the key "class" and the value "Foo::Bar". Quotes around the value are kept for the readers
// that come later.
YamlLine read_yaml_line(std::string_view t, std::size_t indent) {
  std::size_t from = 0;
  if (!t.empty() && (t[0] == '"' || t[0] == '\'')) {
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
        continue;
      }
      if (t[i] == t[0]) {
        // A colon inside a quoted key must not split it, so the search starts behind the closing
        // quote. With no closing quote it starts at the beginning.
        from = i + 1;
        break;
      }
    }
  } else if (!t.empty() && t[0] == ':') {
    // A Ruby symbol key such as ":cron: x" opens with a colon of its own, which is passed here and
    // later removed from the key.
    from = 1;
  }
  for (std::size_t c = t.find(':', from); c != NPOS; c = t.find(':', c + 1)) {
    if (c + 1 != t.size() && t[c + 1] != ' ') continue;
    std::string_view key = ws::trim(t.substr(0, c));
    if (key.starts_with(":")) key.remove_prefix(1);
    while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
    return YamlLine{ws::trim(t.substr(c + 1)), indent, key, false};
  }
  return YamlLine{t, indent, std::nullopt, false};
}

// Flattens the text into lines with indents, links them into a tree, then treats each mapping or
// list item with a class and a schedule as a job.
std::vector<CronJob> sidekiq_yaml(std::string_view text) {
  std::vector<YamlLine> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == NPOS ? NPOS : nl - pos);
    // Stepping past the size ends the loop after a last line that has no newline.
    pos = nl == NPOS ? text.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view start_trimmed = ws::trim_start(raw);
    const std::string_view t = ws::trim_end(start_trimmed);
    if (t.empty() || t[0] == '#' || t.starts_with("---") || t == "...") continue;
    std::size_t indent = raw.size() - start_trimmed.size();
    std::string_view rest = t;
    if (t[0] == '-' && (t.size() == 1 || t[1] == ' ')) {
      // "  - class: Foo" becomes a dash at indent 2 and a key at indent 4. A following "    cron:
      // ..." at indent 4 is then a sibling of the class key, and both are children of the dash.
      lines.push_back(YamlLine{{}, indent, std::nullopt, true});
      rest = ws::trim_start(t.substr(1));
      if (rest.empty()) continue;
      indent += static_cast<std::size_t>(rest.data() - t.data());
    }
    lines.push_back(read_yaml_line(rest, indent));
  }
  const std::size_t n = lines.size();
  // Parent: nearest earlier line with a smaller indent; next_le: first later line
  // whose indent is not greater (the end of a line's children).
  std::vector<std::size_t> parent(n, NPOS), next_le(n, n), stack;
  // The stack holds the lines whose indents still enclose the current one. Each line is pushed and
  // popped at most once, so linking stays linear.
  for (std::size_t i = 0; i < n; ++i) {
    while (!stack.empty() && lines[stack.back()].indent >= lines[i].indent) stack.pop_back();
    parent[i] = stack.empty() ? NPOS : stack.back();
    stack.push_back(i);
  }
  stack.clear();
  for (std::size_t i = n; i-- > 0;) {
    while (!stack.empty() && lines[stack.back()].indent > lines[i].indent) stack.pop_back();
    next_le[i] = stack.empty() ? n : stack.back();
    stack.push_back(i);
  }
  std::vector<CronJob> jobs;
  for (std::size_t b = 0; b < n; ++b) {
    const YamlLine& block = lines[b];
    // A block that can hold a job is a list item or a key with nothing after its colon.
    if (!block.dash && !(block.key && block.value.empty())) continue;
    if (parent[b] != NPOS) {
      const YamlLine& p = lines[parent[b]];
      // Blocks are read at the top level or directly under a "schedule" key, so a class and cron
      // pair nested elsewhere is not taken for a job.
      if (p.dash || !p.key || *p.key != "schedule") continue;
    }
    const std::size_t end = next_le[b];
    if (b + 1 >= end) continue;
    // The first child sets the indent of the block's own keys. Lines at another indent are passed
    // over.
    const std::size_t first_indent = lines[b + 1].indent;
    std::optional<std::string_view> cls, cron_v, every_v;
    for (std::size_t c = b + 1; c < end;) {
      const YamlLine& child = lines[c];
      if (child.indent != first_indent) {
        ++c;
        continue;
      }
      if (!child.dash && child.key) {
        if (*child.key == "class" && !cls) cls = child.value;
        else if (*child.key == "cron" && !cron_v) cron_v = child.value;
        else if (*child.key == "every" && !every_v) every_v = child.value;
      }
      // Jumps over everything nested under this child, so keys of inner mappings are not read as
      // the block's own.
      c = std::max(next_le[c], c + 1);
    }
    if (!cls) continue;
    auto class_text = detail::first_yaml_string(*cls);
    if (!class_text) continue;
    // A cron value that gives no string leaves this empty, and `every` is then used if it is
    // there.
    std::optional<std::string> cron_text = cron_v ? detail::first_yaml_string(*cron_v) : std::nullopt;
    std::optional<std::string> every_text;
    // An interval may be a list, whose first element is the interval itself.
    if (every_v)
      every_text = ws::trim_start(*every_v).starts_with("[") ? detail::first_list_element(*every_v)
                                                             : detail::first_yaml_string(*every_v);
    if (auto job = sidekiq_job(cron_text ? std::optional<std::string_view>(*cron_text) : std::nullopt,
                               every_text ? std::optional<std::string_view>(*every_text) : std::nullopt, *class_text,
                               false, 0))
      jobs.push_back(std::move(*job));
  }
  return jobs;
}

// Brings each kind of call down to groups of "key, value" items, one group per job, which a single
// loop then reads. Expects text whose comments are already blanked.
std::vector<CronJob> sidekiq_code(std::string_view text) {
  std::vector<CronJob> jobs;
  detail::LineCounter lines(text);
  constexpr std::string_view NEEDLE = "Sidekiq::Cron::Job.";
  for (std::size_t at = text.find(NEEDLE); at != NPOS; at = text.find(NEEDLE, at + NEEDLE.size())) {
    std::size_t p = at + NEEDLE.size(), e = p;
    while (e < text.size() && is_ident_byte(text[e])) ++e;
    const std::string_view method = text.substr(p, e - p);
    if (!is_identifier(method)) continue;
    // The bang forms, such as "create!", are read like the plain ones. The paren must follow at
    // once, so calls without parens are passed over.
    if (e < text.size() && text[e] == '!') ++e;
    if (e >= text.size() || text[e] != '(') continue;
    auto args = bracket_items(text, e + 1, ')');
    if (!args) continue;
    std::vector<std::vector<std::string_view>> groups;
    const auto& items = args->items;
    if (method == "new" || method == "create") {
      // A single braced hash is opened up; otherwise the arguments themselves are the pairs, as in
      // create(name: 'a', cron: '...', class: 'B').
      if (items.size() == 1 && items[0].starts_with("{")) {
        if (auto h = ruby_hash_items(items[0])) groups.push_back(std::move(*h));
      } else {
        groups.push_back(items);
      }
    } else if (method == "load_from_hash" && !items.empty()) {
      // The outer hash maps job names to settings. The names are dropped and each inner hash
      // becomes a group.
      if (auto outer = ruby_hash_items(items[0]))
        for (std::string_view item : *outer)
          if (auto pair = ruby_pair(item))
            if (auto h = ruby_hash_items(pair->second)) groups.push_back(std::move(*h));
    } else if (method == "load_from_array" && !items.empty()) {
      if (auto list = ruby_or_php_list(items[0]))
        for (std::string_view el : *list)
          if (auto h = ruby_hash_items(el)) groups.push_back(std::move(*h));
    }
    for (const auto& group : groups) {
      std::optional<std::string_view> cron_v, class_v;
      for (std::string_view item : group)
        if (auto pair = ruby_pair(item)) {
          // The first of repeated keys wins. A group needs both keys, so a job given just an
          // interval yields nothing here.
          if (pair->first == "cron" && !cron_v) cron_v = pair->second;
          if (pair->first == "class" && !class_v) class_v = pair->second;
        }
      if (!cron_v || !class_v) continue;
      auto cron_text = string_literal(*cron_v);
      if (!cron_text) continue;
      std::string class_text;
      if (auto lit = string_literal(*class_v)) {
        class_text = std::move(*lit);
      } else {
        std::string_view v = *class_v;
        // Both suffixes are five bytes long, so "CleanupJob.name" comes down to "CleanupJob"
        // before the constant test. Other expressions drop the group.
        if (v.size() > 4 && (v.ends_with(".name") || v.ends_with(".to_s"))) v.remove_suffix(5);
        if (!ruby_const_path(v)) continue;
        class_text = std::string(ws::trim(v));
      }
      // The line is that of the call, so jobs loaded together from one hash or array share it.
      if (auto job = sidekiq_job(std::string_view(*cron_text), std::nullopt, class_text, true, lines.line(at)))
        jobs.push_back(std::move(*job));
    }
  }
  return jobs;
}

}  // namespace

// Replaces comment bytes with spaces and keeps newlines, so the result has the same length and its
// offsets and lines match the input. Strings are stepped over, which keeps a "#" inside them from
// starting a comment.
std::string blank_comments(std::string_view text, bool php) {
  std::string out(text);
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Three equal quotes open a block string that runs to the next three. Taken as an empty
      // string and a lone quote, its text would be misread.
      if (i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c) {
        if (i + 3 >= text.size()) return out;
        const std::size_t close = text.find(std::string(3, c), i + 3);
        if (close == NPOS) return out;
        i = close + 3;
        continue;
      }
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      // With an unclosed string there is no telling code from text, so the rest is left as it
      // stands.
      if (j >= text.size()) return out;
      i = j + 1;
    } else if (c == '#' || (php && c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      // In PHP "#[" opens an attribute, which is code and must stay.
      if (php && c == '#' && i + 1 < text.size() && text[i + 1] == '[') {
        ++i;
        continue;
      }
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == NPOS ? text.size() : nl;
      blank(i, end);
      i = end;
    } else if (php && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = i + 4 <= text.size() ? text.find("*/", i + 2) : NPOS;
      const std::size_t end = close == NPOS ? text.size() : close + 2;
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

std::optional<std::vector<std::string_view>> ruby_or_php_list(std::string_view text) {
  text = ws::trim(text);
  if (!text.starts_with("[")) return std::nullopt;
  auto r = bracket_items(text, 1, ']');
  // Just blanks may follow the bracket, so "[a, b].map(f)" is not taken for a plain list.
  if (!r || !ws::trim(text.substr(r->end)).empty()) return std::nullopt;
  return std::move(r->items);
}

// Works on braces alone, with no look at the items, which is why oban_jobs can read Elixir tuples
// with it.
std::optional<std::vector<std::string_view>> ruby_hash_items(std::string_view text) {
  text = ws::trim(text);
  if (!text.starts_with("{")) return std::nullopt;
  auto r = bracket_items(text, 1, '}');
  if (!r || !ws::trim(text.substr(r->end)).empty()) return std::nullopt;
  return std::move(r->items);
}

// Accepts "cron" => v, "cron": v, :cron => v and cron: v, and gives the bare key with the trimmed
// value. Both are views into the item, and the value is empty when nothing follows the separator.
std::optional<std::pair<std::string_view, std::string_view>> ruby_pair(std::string_view item) {
  item = ws::trim(item);
  if (item.empty()) return std::nullopt;
  std::string_view key;
  std::size_t p = 0;
  if (item[0] == '"' || item[0] == '\'') {
    std::size_t j = 1;
    while (j < item.size() && item[j] != item[0]) j += item[j] == '\\' ? 2 : 1;
    if (j >= item.size()) return std::nullopt;
    key = item.substr(1, j - 1);
    p = j + 1;
    while (p < item.size() && ws::ws_len_at(item, p) > 0) p += ws::ws_len_at(item, p);
    if (item.substr(p).starts_with("=>")) p += 2;
    else if (item.substr(p).starts_with(":")) p += 1;
    else return std::nullopt;
  } else if (item[0] == ':') {
    std::size_t e = 1;
    while (e < item.size() && is_ident_byte(item[e])) ++e;
    key = item.substr(1, e - 1);
    if (!is_identifier(key)) return std::nullopt;
    p = e;
    while (p < item.size() && ws::ws_len_at(item, p) > 0) p += ws::ws_len_at(item, p);
    // After a symbol key just the arrow is valid; a colon there gives no pair.
    if (!item.substr(p).starts_with("=>")) return std::nullopt;
    p += 2;
  } else {
    std::size_t e = 0;
    while (e < item.size() && is_ident_byte(item[e])) ++e;
    key = item.substr(0, e);
    if (!is_identifier(key) || e >= item.size() || item[e] != ':') return std::nullopt;
    // A doubled colon is a constant path, so "Foo::Bar" is not read as the key Foo.
    if (e + 1 < item.size() && item[e + 1] == ':') return std::nullopt;
    p = e + 1;
  }
  return std::pair{key, ws::trim(item.substr(p))};
}

// "::Admin::CleanupJob" gives Admin and CleanupJob. Each segment must start with an ASCII capital,
// so variables and method calls give nothing. A successful result holds at least one segment.
std::optional<std::vector<std::string_view>> ruby_const_path(std::string_view text) {
  text = ws::trim(text);
  while (text.starts_with("::")) text.remove_prefix(2);
  std::vector<std::string_view> segs;
  std::size_t pos = 0;
  while (true) {
    const std::size_t sep = text.find("::", pos);
    const std::string_view seg = text.substr(pos, sep == NPOS ? NPOS : sep - pos);
    if (seg.empty() || !(seg[0] >= 'A' && seg[0] <= 'Z') || !std::all_of(seg.begin(), seg.end(), is_ident_byte))
      return std::nullopt;
    segs.push_back(seg);
    if (sep == NPOS) return segs;
    pos = sep + 2;
  }
}

std::vector<CronJob> extract_sidekiq_cron(std::string_view text, bool yaml) {
  return yaml ? sidekiq_yaml(text) : sidekiq_code(text);
}

// Expects text from blank_comments. An entry like {"0 * * * *", MyApp.Worker} needs a literal
// schedule and a module path; entries that lack either are skipped one by one and the rest of the
// list still counts.
std::vector<CronJob> oban_jobs(std::string_view blanked) {
  std::vector<CronJob> jobs;
  detail::LineCounter lines(blanked);
  constexpr std::string_view NEEDLE = "crontab:";
  for (std::size_t at = blanked.find(NEEDLE); at != NPOS; at = blanked.find(NEEDLE, at + NEEDLE.size())) {
    // Keeps a longer word that merely ends in the needle from matching.
    if (at > 0 && is_ident_byte(blanked[at - 1])) continue;
    std::size_t p = at + NEEDLE.size();
    while (p < blanked.size() && ws::ws_len_at(blanked, p) > 0) p += ws::ws_len_at(blanked, p);
    if (p >= blanked.size() || blanked[p] != '[') continue;
    auto list = bracket_items(blanked, p + 1, ']');
    if (!list) continue;
    for (std::string_view item : list->items) {
      auto tuple = ruby_hash_items(item);
      if (!tuple || tuple->empty()) continue;
      auto inner = string_literal((*tuple)[0]);
      if (!inner) continue;
      auto schedule = normalise_schedule(*inner);
      if (!schedule || tuple->size() < 2) continue;
      auto path = ident_path((*tuple)[1]);
      // Reading s[0] needs no length test, because ident_path gives no empty segments.
      if (!path || !std::all_of(path->begin(), path->end(), [](std::string_view s) { return s[0] >= 'A' && s[0] <= 'Z'; }))
        continue;
      // The item is a view into the blanked text, so the pointer difference is the offset of its
      // opening brace. Each entry thus gets its own line, not that of the list.
      const std::size_t brace = static_cast<std::size_t>(item.data() - blanked.data());
      CronJob job{cq::Bare{std::string(path->back())}, lines.line(brace), std::move(*schedule),
                  std::string((*tuple)[1]), "oban"};
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

namespace {

// The words a Ruby scheduler needs, looked for in the scanners' shared pass
// over the file (every Ruby file is asked, and "every " is a common word).
const vesk_core::MultiFind& ruby_scheduler_finder() {
  // extract_script_schedulers reads the answers by position, held[0] to held[4], so the order of
  // these words must match its use of them.
  static const vesk_core::MultiFind finder({"every ", "runner ", "rake ", "command ", "Sidekiq::Cron::Job"}, false,
                                           vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early ruby_scheduler_finder_early([] { ruby_scheduler_finder(); });

// Whether the path, its backslashes read as slashes, ends with `tail`.
bool ends_with_slashed(std::string_view path, std::string_view tail) {
  if (path.size() < tail.size()) return false;
  const std::string_view end = path.substr(path.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i)
    if ((end[i] == '\\' ? '/' : end[i]) != tail[i]) return false;
  return true;
}

}  // namespace

// Picks the readers by extension, given without a dot, and checks for telltale words before any
// costly work. Other extensions give an empty list.
std::vector<CronJob> extract_script_schedulers(std::string_view text, std::string_view path, std::string_view ext) {
  const auto has = [&](std::string_view s) { return text.find(s) != NPOS; };
  if (ext == "yaml" || ext == "yml") {
    // YAML goes in unblanked, because its reader drops comment lines itself.
    if (has("class:") && (has("cron:") || has("every:"))) return extract_sidekiq_cron(text, true);
  } else if (ext == "php") {
    if (has("$schedule->") || has("Schedule::")) return extract_laravel_schedule(blank_comments(text, true));
  } else if (ext == "ex" || ext == "exs") {
    if (has("Oban.Plugins.Cron")) return oban_jobs(blank_comments(text, false));
  } else if (ext == "rb") {
    const std::vector<bool> held = ruby_scheduler_finder().present(text);
    // The path alone is enough. Elsewhere "every " is too common a word, so it must come with
    // "runner ", "rake " or "command ".
    const bool whenever = ends_with_slashed(path, "config/schedule.rb") || (held[0] && (held[1] || held[2] || held[3]));
    const bool sidekiq = held[4];
    if (!whenever && !sidekiq) return {};
    // Both readers take views, so the blanked copy is held in a local and shared by them.
    const std::string blanked = blank_comments(text, false);
    std::vector<CronJob> jobs;
    if (whenever) jobs = extract_whenever(blanked);
    if (sidekiq)
      for (CronJob& j : extract_sidekiq_cron(blanked, false)) jobs.push_back(std::move(j));
    return jobs;
  }
  return {};
}

}  // namespace vesk_code_extractors::cron
