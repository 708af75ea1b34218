#pragma once
// Scheduled jobs found in the text of one file: workflow and Kubernetes
// schedules, scheduling libraries used from code and script schedulers. Each
// distinct (schedule, target) pair becomes one CRON_JOB node "cron:{schedule}:{target}"
// with a SCHEDULES edge from the file's module; a job that names its code leaves
// a HANDLED_BY reference for call resolution.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::code_guard {
class LazyGuard;
}

namespace vesk_code_extractors::cron {

struct CronJob {
  std::optional<vesk_code_domain::CallQualifier> handler;
  std::uint32_t line = 0;  // read only with a handler
  std::string schedule;
  std::string target;
  std::string_view source;  // static framework label
};

struct CronNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  vesk_code_domain::CodeNav nav;
};

CronNodes extract_cron_nodes(std::string_view text, std::string_view path, vesk_core::NodeId module,
                             vesk_core::RepoId repo);

// Schedule shape and normalisation.
bool looks_like_cron_expr(std::string_view text);
std::optional<std::string> normalise_schedule(std::string_view text);

// Text helpers shared by the scanners.
std::optional<std::string> first_quoted(std::string_view text);
struct BracketItems {
  std::vector<std::string_view> items;
  std::size_t end = 0;  // just after the closer
};
std::optional<BracketItems> bracket_items(std::string_view text, std::size_t start, char closer);
std::optional<std::vector<std::string_view>> ident_path(std::string_view text);
std::optional<std::string> handler_identifier(std::string_view text);
std::optional<std::string> method_name_after_annotation(std::string_view text);
std::optional<std::string> enclosing_class_name(std::string_view text, std::size_t offset);
struct Kwargs {
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string_view, std::string_view>> keywords;
};
Kwargs split_kwargs(const std::vector<std::string_view>& items);

// Library schedule forms: Hangfire's Cron methods and APScheduler triggers.
std::optional<std::string> string_literal(std::string_view text);
std::optional<std::string> hangfire_cron(std::string_view method, const std::vector<std::string_view>& items);
std::optional<std::string> aps_schedule(std::optional<std::string_view> trigger,
                                        const std::vector<std::pair<std::string_view, std::string_view>>& pairs);
struct FuncRef {
  std::string target;
  std::optional<vesk_code_domain::CallQualifier> handler;
};
FuncRef func_arg_handler(std::string_view text);

// Script text helpers.
std::string blank_comments(std::string_view text, bool php);
std::optional<std::vector<std::string_view>> ruby_or_php_list(std::string_view text);
std::optional<std::vector<std::string_view>> ruby_hash_items(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> ruby_pair(std::string_view item);
std::optional<std::vector<std::string_view>> ruby_const_path(std::string_view text);
std::optional<std::vector<std::string_view>> split_top_level(std::string_view text);
// (hour, minute) of a wall-clock text; `words` also reads midnight, noon, am and pm.
std::optional<std::pair<std::uint32_t, std::uint32_t>> clock_time(std::string_view text, bool words);

// The scanners, each returning its jobs in hit order.
std::vector<CronJob> github_actions_jobs(std::string_view text, std::string_view path);
std::vector<CronJob> k8s_cronjob_jobs(std::string_view text);
std::vector<CronJob> every_file_jobs(std::string_view text, code_guard::LazyGuard& guard);
std::vector<CronJob> quartz_jobs(std::string_view text);
std::vector<CronJob> nestjs_jobs(std::string_view text);
std::vector<CronJob> hangfire_jobs(std::string_view text);
std::vector<CronJob> apscheduler_jobs(std::string_view text);
// `classic`: the classic Go cron library is imported; `gocron`: go-co-op/gocron is.
std::vector<CronJob> extract_go_cron(std::string_view text, bool classic, bool gocron);
// `yaml`: a Sidekiq-cron schedule file rather than Ruby code.
std::vector<CronJob> extract_sidekiq_cron(std::string_view text, bool yaml);
std::vector<CronJob> oban_jobs(std::string_view blanked);
std::vector<CronJob> extract_laravel_schedule(std::string_view blanked);
std::vector<CronJob> extract_whenever(std::string_view blanked);
// The script schedulers chosen by extension (empty when the path has none).
std::vector<CronJob> extract_script_schedulers(std::string_view text, std::string_view path, std::string_view ext);

}  // namespace vesk_code_extractors::cron
