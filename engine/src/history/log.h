#pragma once
// The most recent commits of a revision's first-parent history, oldest first,
// each with its committer time and subject as git prints them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/history/git.h"

namespace vesk_engine::history {

struct RevInfo {
  std::string sha;  // full commit id, lower case
  std::int64_t time = 0;  // committer time (%ct), Unix seconds
  std::string subject;    // %s, decoded with replacement; not trimmed, cut or filtered
  bool operator==(const RevInfo&) const = default;
};

// At most `n` commits (0 runs no git at all), oldest first: one "rev-list" and
// one "log" child whatever `n` is. Errors: the runner's failure text, "git
// rev-list {} failed in {}" (rev text, repo), "git log failed in {}", "git log
// did not list commit {} in {}".
std::expected<std::vector<RevInfo>, std::string> first_parent_log(std::string_view repo, const Rev& rev,
                                                                  std::size_t n);

// The well-formed (id, time, subject) records of a "%H%x00%ct%x00%s -z"
// listing, in output order; malformed ones are dropped.
std::vector<RevInfo> parse_log_records(std::string_view bytes);

}  // namespace vesk_engine::history
