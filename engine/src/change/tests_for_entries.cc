// The entries that take names or a diff: each turns its input into seeds,
// a query text and its own absence for an empty seed list.
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "change/tests_for_answer.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/graph/query/signals.h"

namespace vesk_engine::tests_for {

namespace uws = vesk_code_domain::unicode_ws;

std::expected<TestsFor, std::string> tests_for(const MergedGraph& graph, std::span<const std::string> qnames,
                                               const TestsForArgs& args, const find::FindIndex* index) {
  std::vector<std::string_view> names;
  for (const std::string& q : qnames) {
    if (const std::string_view t = uws::trim(q); !t.empty()) names.push_back(t);
  }
  if (names.empty()) return std::unexpected(std::string("tests_for: no seed qname given"));

  // One find index for every name, unless the caller holds one.
  std::unique_ptr<find::FindIndex> own;
  if (index == nullptr) {
    own = std::make_unique<find::FindIndex>(graph);
    index = own.get();
  }
  // A scope that names a whole repository of several also says which
  // repository's node a name means (two repositories may hold one qname);
  // any other scope narrows the tests only, wherever the seeds lie.
  std::optional<std::string> seed_scope;
  if (args.scope) {
    const answers::ScopeTarget target = answers::resolve_scope_target(graph, *args.scope);
    if (target.repo && target.path == ".") seed_scope = *args.scope;
  }
  std::vector<NodeId> raw;
  std::vector<std::string> unresolved;
  std::vector<answers::FoundNode> near;  // the rows of the first unresolved name
  for (std::string_view name : names) {
    find::SearchResult found = find::search(*index, name, find::FindOptions{std::nullopt, seed_scope, 3});
    if (!found.rows.empty() && (found.rows[0].match == "exact_qname" || found.rows[0].match == "exact_name")) {
      raw.push_back(found.rows[0].id);
      continue;
    }
    if (unresolved.empty()) near = std::move(found.rows);
    unresolved.emplace_back(name);
  }

  std::string query;
  for (const std::string& q : qnames) {
    if (&q != qnames.data()) query += ", ";
    query += q;
  }
  const std::string symbol = unresolved.empty() ? std::string() : unresolved.front();
  NoSeedAbsence no_seed = [&graph, symbol, near = std::move(near)] {
    return absence::unknown_symbol(graph, "tests_for", symbol, tests_mechanisms(), near);
  };
  return answer_raw_seeds(graph, raw, std::move(unresolved), std::move(query), std::move(no_seed), args,
                          /*named=*/true);
}

namespace {

// "diff: " and the target file of every "+++ " header (deleted files left
// out), or "diff" when there is none.
std::string diff_query(std::string_view text) {
  std::vector<std::string_view> paths;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("+++ ")) continue;
    std::string_view path = line.substr(4);
    path = uws::trim(path.substr(0, path.find('\t')));
    if (path.starts_with("b/")) path.remove_prefix(2);
    if (path != "/dev/null") paths.push_back(path);
  }
  if (paths.empty()) return "diff";
  return fmt::format("diff: {}", fmt::join(paths, ", "));
}

}  // namespace

std::expected<TestsFor, std::string> tests_for_diff(const MergedGraph& graph, std::string_view diff_text,
                                                    const TestsForArgs& args) {
  const std::vector<NodeId> raw = vesk_graph::signal::resolve_signal(graph, diff_text, "diff");
  std::string query = diff_query(diff_text);
  NoSeedAbsence no_seed = [&graph, query] {
    absence::Absence a = absence::build(graph, query, absence::NO_SIGNAL_MATCH,
                                        "no added line of the diff sits in a node of this graph", tests_mechanisms(),
                                        std::nullopt);
    absence::log(a, "tests_for");
    return a;
  };
  return answer_raw_seeds(graph, raw, {}, std::move(query), std::move(no_seed), args);
}

}  // namespace vesk_engine::tests_for
