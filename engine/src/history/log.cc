// The first-parent log: one rev-list for the ids, one log for their records.
#include "history/log.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/split.h"

namespace vesk_engine::history {
namespace {

using vesk_code_domain::path_text::lossy_utf8;
using vesk_code_domain::unicode_ws::trim;
using vesk_code_domain::path_text::ascii_lower;

// A signed 64-bit decimal with at most one leading sign.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  // At most one sign is taken off, so in "+-5" the second one fails the digit check. from_chars
  // never meets a "+", which it would not accept.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone "-" ends here, with no digits left.
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with the sign in front so that the most negative value fits.
  const std::string text = negative ? "-" + std::string(s) : std::string(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // With only digits left, what can still fail is the range: 9223372036854775808 is refused, while
  // the same digits after "-" are accepted.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<RevInfo> parse_log_records(std::string_view bytes) {
  std::vector<std::string_view> fields = vesk_core::split_fields(bytes, '\0');
  // A NUL after the last record leaves one empty field at the end: two records then split into 7
  // fields, and 7 % 3 == 1. Six fields ending in an empty subject stay as they are.
  if (fields.size() % 3 == 1 && fields.back().empty()) fields.pop_back();
  std::vector<RevInfo> out;
  for (std::size_t i = 0; i + 3 <= fields.size(); i += 3) {
    // Held in a local because `sha` is a view into it.
    const std::string id = lossy_utf8(fields[i]);
    const std::string_view sha = trim(id);
    // A bad record is passed over as a whole triple, so the ones after it stay aligned.
    if (!is_commit_id(sha)) continue;
    const std::string time_text = lossy_utf8(fields[i + 1]);
    auto time = parse_i64(trim(time_text));
    if (!time) continue;
    // Lower case to match the ids of first_parent_log, which looks records up by exact comparison.
    out.push_back(RevInfo{ascii_lower(sha), *time, lossy_utf8(fields[i + 2])});
  }
  return out;
}

std::expected<std::vector<RevInfo>, std::string> first_parent_log(std::string_view repo, const Rev& rev,
                                                                  std::size_t n) {
  // 1. The ids, newest first.
  auto listed = git_output(repo, {"rev-list", "--first-parent", fmt::format("--max-count={}", n), "--end-of-options",
                                  rev.sha, "--"});
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (!*listed) return std::unexpected(fmt::format("git rev-list {} failed in {}", rev.rev, repo));
  std::vector<std::string> ids;
  std::string_view rest = **listed;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string line = lossy_utf8(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const std::string_view id = trim(line);
    if (is_commit_id(id)) ids.push_back(ascii_lower(id));
  }
  // An empty list must stop here: git log given no revision falls back to HEAD and would list a
  // commit that was not asked for.
  if (ids.empty()) return std::vector<RevInfo>{};

  // 2. Their records, named one by one on the command line.
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "--no-show-signature", "--no-color",
                                   "--format=%H%x00%ct%x00%s", "-z", "--end-of-options"};
  // The ids sit between "--end-of-options" and "--", so none can be read as an option or a path.
  args.insert(args.end(), ids.begin(), ids.end());
  args.emplace_back("--");
  auto log = git_output(repo, args);
  if (!log) return std::unexpected(std::move(log.error()));
  if (!*log) return std::unexpected(fmt::format("git log failed in {}", repo));
  std::vector<RevInfo> records = parse_log_records(**log);

  // 3. Oldest first, one record per listed id.
  std::vector<RevInfo> out;
  out.reserve(ids.size());
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    // Looked up by id, not by position: a record that parse_log_records dropped becomes an error
    // here instead of shifting its neighbours.
    auto found = std::find_if(records.begin(), records.end(), [&](const RevInfo& r) { return r.sha == *id; });
    if (found == records.end()) return std::unexpected(fmt::format("git log did not list commit {} in {}", *id, repo));
    out.push_back(*found);
  }
  return out;
}

}  // namespace vesk_engine::history
