// The scheduled-job entry: runs the scanners in their fixed order, turns jobs
// into CRON_JOB nodes, SCHEDULES edges and HANDLED_BY references; schedule
// normalisation; the workflow and Kubernetes YAML scans.
#include "vesk/code_extractors/jobs/cron.h"

#include <fmt/format.h>

#include <unordered_set>

#include "cron_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::cron {

namespace {
namespace ws = vesk_code_domain::unicode_ws;
namespace cq = vesk_code_domain::call_qualifier;
using detail::first_list_element;
using detail::first_yaml_string;
using detail::is_ident_byte;

// The classic Go cron library's published import path.
constexpr std::string_view CLASSIC_GO_CRON = "robfig/cron";

// Accepts any ASCII letter, so names such as MON or JAN pass along with digits and the cron signs.
// It judges single bytes and never their order or value.
bool cron_field_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '*' ||
         c == ',' || c == '-' || c == '/' || c == '?';
}

// Lets through units and fractions, as in "1h30m" or "1.5h". A space, a sign or a colon fails.
bool duration_byte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }

// Lines split at "\n", one "\r" before it removed, trimmed.
template <class F>
void for_each_trimmed_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  // The "<=" matters: text ending in a newline still yields a last empty line, and empty text
  // yields one empty line, so callbacks must cope with an empty view. For "a\n" the callback sees
  // "a" and then "".
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(ws::trim(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// Strips blanks and outer quotes before cutting at the last slash, so '/usr/bin/backup.sh' in
// quotes becomes backup.sh. Text with no slash is kept whole.
std::string basename_of(std::string_view s) {
  s = ws::trim(s);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  const std::size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

// Lets Windows paths meet the same forward-slash tests and cuts as other paths.
std::string slashed(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// One text per (job, qualifier) pair: equal exactly when both are equal.
std::string ref_key(vesk_core::NodeId id, const vesk_code_domain::CallQualifier& q) {
  // The variant index goes in first, so two kinds of qualifier holding the same names still give
  // different keys. The \x01 between parts stops "a" + "bc" from matching "ab" + "c".
  std::string key = fmt::format("{}\x01{}", id.value, q.index());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The layout is picked at compile time from the members the alternative has, trying base
        // before receiver. An alternative with neither must have a name, and only that name tells
        // its values apart.
        if constexpr (requires { v.base; }) key += fmt::format("\x01{}\x01{}", v.base, v.name);
        else if constexpr (requires { v.receiver; }) key += fmt::format("\x01{}\x01{}", v.receiver, v.name);
        else key += fmt::format("\x01{}", v.name);
        (void)sizeof(T);
      },
      q);
  return key;
}

// These labels decide which handler-reference counter a job adds to; they must stay in step with
// the script-job counters in extract_cron_nodes.
bool is_script_label(std::string_view s) {
  return s == "whenever" || s == "sidekiq_cron" || s == "laravel" || s == "oban";
}

}  // namespace

namespace detail {
// Takes the text after a key's colon. A quoted value runs to the next matching quote, with no
// escape handling, and may be an empty string; an unclosed quote gives nothing.
std::optional<std::string> first_yaml_string(std::string_view rest) {
  rest = ws::trim_start(rest);
  if (rest.empty()) return std::nullopt;
  if (rest[0] == '\'' || rest[0] == '"') {
    const std::size_t close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  // An unquoted value ends at a comment or line end: 0 5 * * * # nightly gives "0 5 * * *". With
  // neither present, npos makes substr take the whole rest.
  std::size_t stop = rest.find_first_of("#\n\r");
  std::string_view v = ws::trim(rest.substr(0, stop));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// Reads only the inline form: ["/bin/sh", "-c"] gives /bin/sh. A block list under the key, an
// unclosed bracket or an empty first element gives nothing.
std::optional<std::string> first_list_element(std::string_view rest) {
  rest = ws::trim_start(rest);
  if (rest.empty() || rest[0] != '[') return std::nullopt;
  const std::size_t close = rest.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = rest.substr(1, close - 1);
  inner = ws::trim(inner.substr(0, inner.find(',')));
  while (!inner.empty() && (inner.front() == '"' || inner.front() == '\'')) inner.remove_prefix(1);
  while (!inner.empty() && (inner.back() == '"' || inner.back() == '\'')) inner.remove_suffix(1);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

}  // namespace detail

// Checks shape only: five to seven blank-separated fields of permitted bytes. Ranges are not
// checked, so "99 0 * * *" passes.
bool looks_like_cron_expr(std::string_view text) {
  const auto fields = ws::split_ws(text);
  if (fields.size() < 5 || fields.size() > 7) return false;
  for (std::string_view f : fields)
    for (char c : f)
      if (!cron_field_byte(c)) return false;
  return true;
}

// Returns nothing for text that is not a schedule. A plain expression is trimmed at its ends but
// keeps its inner spacing.
std::optional<std::string> normalise_schedule(std::string_view text) {
  const std::string_view t = ws::trim(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '@') {
    // Nicknames with the same meaning map to one text, so @daily and @midnight give equal
    // schedules. @reboot has no field form and stands for itself. The match is exact and
    // case-sensitive.
    static constexpr std::pair<std::string_view, std::string_view> NICKNAMES[] = {
        {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
        {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
        {"@hourly", "0 * * * *"}, {"@reboot", "@reboot"}};
    for (const auto& [nick, cron] : NICKNAMES)
      if (t == nick) return std::string(cron);
    if (t.starts_with("@every ")) {
      const std::string_view rest = ws::trim(t.substr(7));
      if (rest.empty()) return std::nullopt;
      for (char c : rest)
        if (!duration_byte(c)) return std::nullopt;
      // Rebuilt with one space, so "@every   5m" and "@every 5m" become the same schedule.
      return fmt::format("@every {}", rest);
    }
    return std::nullopt;
  }
  if (!looks_like_cron_expr(t)) return std::nullopt;
  return std::string(t);
}

// Every schedule in a workflow shares one target, the file name without its extension:
// .github/workflows/ci.yml gives "ci". These jobs carry no handler, so they lead to nodes and
// edges but no references.
std::vector<CronJob> github_actions_jobs(std::string_view text, std::string_view path) {
  std::vector<CronJob> jobs;
  const std::string p = slashed(path);
  std::string_view name = p;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".yml")) name.remove_suffix(4);
  else if (name.ends_with(".yaml")) name.remove_suffix(5);
  for_each_trimmed_line(text, [&](std::string_view line) {
    std::string_view value;
    // Matches trimmed lines rather than parsed YAML. Both forms are needed because cron may be the
    // first key of a list item or follow another key.
    if (line.starts_with("- cron:")) value = line.substr(7);
    else if (line.starts_with("cron:")) value = line.substr(5);
    else return;
    auto v = first_yaml_string(value);
    if (!v || !looks_like_cron_expr(*v)) return;
    jobs.push_back(CronJob{std::nullopt, 0, std::move(*v), std::string(name), "github_actions"});
  });
  return jobs;
}

std::vector<CronJob> k8s_cronjob_jobs(std::string_view text) {
  std::vector<CronJob> jobs;
  std::uint64_t docs = 0, cronjob_docs = 0;
  std::size_t pos = 0;
  while (true) {
    // A separator counts only right after a newline, so a "---" at the very start of the text
    // stays in the first document, where no key test matches it.
    const std::size_t sep = text.find("\n---", pos);
    std::string_view doc = text.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    while (!doc.empty() && doc.front() == '\n') doc.remove_prefix(1);
    if (!doc.empty()) {
      ++docs;
      std::optional<std::string_view> kind;
      for_each_trimmed_line(doc, [&](std::string_view line) {
        // The first "kind:" line wins and later ones are ignored. Indentation is already trimmed
        // off, so depth plays no part.
        if (kind || line.size() < 5 || line[0] == '-' || !line.starts_with("kind:")) return;
        std::string_view k = ws::trim(line.substr(5));
        while (!k.empty() && (k.front() == '"' || k.front() == '\'')) k.remove_prefix(1);
        while (!k.empty() && (k.back() == '"' || k.back() == '\'')) k.remove_suffix(1);
        kind = k;
      });
      // This exact, case-sensitive test decides; the word search made before the call only rules
      // files out.
      if (kind && *kind == "CronJob") {
        ++cronjob_docs;
        // Unlike kind, these keep the last usable value in the document, so with several
        // containers the last image or inline command is the one used.
        std::optional<std::string> schedule, command, image;
        for_each_trimmed_line(doc, [&](std::string_view line) {
          if (line.size() < 2) return;
          // Drops the list dash so that "- image: x", the first key of a container item, is read
          // like "image: x".
          if (line.starts_with("- ")) line.remove_prefix(2);
          if (line.size() < 6) return;
          if (line.size() >= 9 && line.starts_with("schedule:")) {
            auto v = first_yaml_string(line.substr(9));
            if (v && looks_like_cron_expr(*v)) schedule = std::move(v);
          } else if (line.starts_with("image:")) {
            if (auto v = first_yaml_string(line.substr(6))) {
              std::string_view img = *v;
              // The tag goes first, then the leading path: team/backup:1.2 becomes team/backup and
              // then backup.
              img = img.substr(0, img.find(':'));
              if (const std::size_t slash = img.rfind('/'); slash != std::string_view::npos) img.remove_prefix(slash + 1);
              image = std::string(img);
            }
          } else if (line.size() >= 8 && line.starts_with("command:")) {
            if (auto v = first_list_element(line.substr(8))) command = basename_of(*v);
          }
        });
        if (schedule) {
          // A command names the work best, then the image. A CronJob with neither still yields a
          // job, under "anon", but one without a valid schedule yields none.
          std::string target = command ? *command : image ? *image : std::string("anon");
          jobs.push_back(CronJob{std::nullopt, 0, std::move(*schedule), std::move(target), "k8s_cronjob"});
        }
      }
    }
    if (sep == std::string_view::npos) break;
    // Steps over the four bytes of "\n---"; whatever else is on that line starts the next
    // document.
    pos = sep + 4;
  }
  if (cronjob_docs != 0) vesk_core::diag::diag_line(fmt::format("[cron] k8s docs={} jobs={}", docs, jobs.size()));
  return jobs;
}

namespace {

// In any ASCII case, found in the scanners' shared pass.
const vesk_core::MultiFind& cronjob_word_finder() {
  // A function-local static, so it is built on first use whichever caller comes first. Its single
  // needle is index 0 in the result of present().
  static const vesk_core::MultiFind finder({"cronjob"}, /*ascii_fold=*/true, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early cronjob_word_finder_early([] { cronjob_word_finder(); });

}  // namespace

CronNodes extract_cron_nodes(std::string_view text, std::string_view path, vesk_core::NodeId module,
                             vesk_core::RepoId repo) {
  namespace nk = vesk_core::node_kind;
  std::vector<CronJob> jobs;
  auto take = [&](std::vector<CronJob>&& more) {
    for (CronJob& j : more) jobs.push_back(std::move(j));
  };
  const std::string p = slashed(path);
  // Tests the slashed copy, so backslash paths match too. The folder may sit at any depth in the
  // path.
  if (p.find(".github/workflows/") != std::string::npos && (p.ends_with(".yml") || p.ends_with(".yaml")))
    take(github_actions_jobs(text, path));
  // Runs for any file type that holds the word, whatever its extension.
  if (cronjob_word_finder().present(text)[0]) take(k8s_cronjob_jobs(text));
  code_guard::LazyGuard guard(path, text);
  take(every_file_jobs(text, guard));
  guard.report("cron");

  const std::size_t dot = path.rfind('.');
  // Without a dot the extension is empty and no language branch below matches. The comparison is
  // case-sensitive.
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "kt" || ext == "kts" || ext == "java" || ext == "scala" || ext == "groovy") {
    // Here and in the branches below, a plain search for the library's name spares the scanner on
    // files that never mention it.
    if (text.find("org.quartz") != std::string_view::npos) take(quartz_jobs(text));
  } else if (ext == "cs" || ext == "vb" || ext == "fs") {
    if (text.find("Hangfire") != std::string_view::npos) take(hangfire_jobs(text));
  } else if (ext == "go") {
    const bool classic = text.find(CLASSIC_GO_CRON) != std::string_view::npos;
    const bool gocron = text.find("go-co-op/gocron") != std::string_view::npos;
    // Both flags go into one call, so a file using both libraries is scanned once.
    if (classic || gocron) take(extract_go_cron(text, classic, gocron));
  } else if (ext == "py" || ext == "pyw") {
    if (text.find("apscheduler") != std::string_view::npos) take(apscheduler_jobs(text));
  } else if (ext == "ts" || ext == "js" || ext == "tsx" || ext == "mts" || ext == "cts") {
    if (text.find("@nestjs/schedule") != std::string_view::npos) take(nestjs_jobs(text));
  }
  take(extract_script_schedulers(text, path, ext));

  CronNodes out;
  // Nodes are deduplicated by qualified name and references by node plus qualifier, both within
  // this one call.
  std::unordered_set<std::string> seen, ref_keys;
  std::uint64_t quartz = 0, hangfire = 0, go = 0, aps = 0, spring = 0, nestjs = 0;
  std::uint64_t whenever = 0, sidekiq = 0, laravel = 0, oban = 0, code_refs = 0, script_refs = 0;
  for (CronJob& job : jobs) {
    // Schedule and target alone identify a job, as in "cron:0 5 * * *:backup". The file is not
    // part of it, so the same pair elsewhere in the repo gets the same id.
    std::string qname = fmt::format("cron:{}:{}", job.schedule, job.target);
    const vesk_core::NodeId id = vesk_core::NodeId::from_parts("code", repo, nk::CRON_JOB, qname);
    // The first scanner to find a job sets its source label, so the order of the take calls
    // matters. A repeat adds no node or edge but still goes on to the handler step, where a new
    // handler is kept.
    if (seen.insert(qname).second) {
      std::string cell = "{\"schedule\":\"";
      vesk_core::json::escape_into(cell, job.schedule);
      cell += "\",\"target\":\"";
      vesk_core::json::escape_into(cell, job.target);
      cell += "\",\"source\":\"";
      // Appended without escaping, unlike the two fields before it, so a source label must hold no
      // quote, backslash or control character.
      cell += job.source;
      cell += "\"}";
      vesk_core::Node node{id, repo, vesk_core::Confidence::Medium, {}};
      node.cells.push_back(vesk_core::Cell{vesk_core::cell_type::CODE, vesk_core::CellPayload::json(std::move(cell))});
      out.nodes.push_back(std::move(node));
      out.nav.record(id, job.schedule, qname, nk::CRON_JOB, module);
      out.edges.push_back(
          vesk_core::Edge{module, id, vesk_core::edge_category::SCHEDULES, vesk_core::Confidence::Medium, {}});
      // Counts new nodes, not repeats. A label missing from this chain is left out of the totals
      // below, as the two YAML sources are.
      const std::string_view s = job.source;
      if (s == "quartz") ++quartz;
      else if (s == "hangfire") ++hangfire;
      else if (s == "salvik" || s == "gocron") ++go;
      else if (s == "apscheduler") ++aps;
      else if (s == "scheduled_annot") ++spring;
      else if (s == "nestjs") ++nestjs;
      else if (s == "whenever") ++whenever;
      else if (s == "sidekiq_cron") ++sidekiq;
      else if (s == "laravel") ++laravel;
      else if (s == "oban") ++oban;
    }
    if (!job.handler) continue;
    if (!ref_keys.insert(ref_key(id, *job.handler)).second) continue;
    // The handler is moved out here, so the key above must be built from it first.
    out.refs.push_back(vesk_code_domain::UnresolvedRef{id, module, std::move(*job.handler),
                                                       vesk_core::edge_category::HANDLED_BY, job.line});
    ++(is_script_label(job.source) ? script_refs : code_refs);
  }
  // Depends on the job counts alone, so a file with only workflow or Kubernetes jobs prints
  // neither of these two lines.
  if (const auto code = quartz + hangfire + go + aps + spring + nestjs; code != 0)
    vesk_core::diag::diag_line(fmt::format(
        "[cron] code jobs={} quartz={} hangfire={} go={} apscheduler={} spring={} nestjs={} handler_refs={} path={}",
        code, quartz, hangfire, go, aps, spring, nestjs, code_refs, path));
  if (const auto script = whenever + sidekiq + laravel + oban; script != 0)
    vesk_core::diag::diag_line(
        fmt::format("[cron] script jobs={} whenever={} sidekiq={} laravel={} oban={} handler_refs={} path={}", script,
                    whenever, sidekiq, laravel, oban, script_refs, path));
  return out;
}

}  // namespace vesk_code_extractors::cron
