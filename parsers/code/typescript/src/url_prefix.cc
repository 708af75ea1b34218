// URL prefix facts: a function taking a path that reads exactly one prefix
// name (apiPrefix, BASE_PATH, ...), itself or through the callables it calls
// up to two levels down, records that name as the prefix it builds URLs with.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "internal.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace {

// `name` borrows its text from an entry of `uses`, which must outlive the scan.
struct Use {
  std::uint32_t start;
  std::string_view name;
};

}  // namespace

// Walks breadth first from each callable with parameters and gathers the distinct prefix names it
// meets. One name becomes a fact, several count as ambiguous, and none leaves no trace.
void scan_url_prefixes(const std::unordered_map<NodeId, std::uint32_t>& param_counts,
                       const std::vector<vesk_core::Edge>& edges, const std::vector<PrefixNameUse>& uses,
                       vesk_code_domain::CodeNav& nav, std::string_view file) {
  if (uses.empty()) return;

  std::unordered_map<NodeId, std::vector<NodeId>> callees;
  for (const vesk_core::Edge& e : edges) {
    if (e.category != vesk_core::edge_category::CALLS) continue;
    // Both ends must have a parameter count, so a call from or to another kind of node is not
    // followed.
    if (!param_counts.contains(e.from) || !param_counts.contains(e.to)) continue;
    auto& list = callees[e.from];
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  }

  std::unordered_map<NodeId, std::vector<Use>> uses_by_caller;
  for (const PrefixNameUse& u : uses) uses_by_caller[u.from].push_back({u.start, u.name});
  // Source order, with the name as tie-break, decides which spelling is met first and so gets
  // recorded.
  for (auto& [caller, list] : uses_by_caller)
    std::sort(list.begin(), list.end(),
              [](const Use& a, const Use& b) { return a.start != b.start ? a.start < b.start : a.name < b.name; });

  std::vector<NodeId> builders;
  for (const auto& [id, count] : param_counts)
    if (count > 0) builders.push_back(id);
  // The hash map has no fixed order; sorting by id keeps the order of recorded facts stable.
  std::sort(builders.begin(), builders.end(), [](NodeId a, NodeId b) { return a.value < b.value; });

  std::vector<std::pair<NodeId, std::string>> found_pairs;
  std::uint64_t ambiguous = 0;
  for (NodeId builder : builders) {
    std::vector<std::pair<std::string, std::string_view>> found;  // (key, name)
    std::unordered_set<NodeId> visited{builder};
    std::vector<NodeId> frontier{builder};
    // Depth 0 reads the builder itself, depth 1 its callees and depth 2 their callees.
    for (int depth = 0; depth <= 2; ++depth) {
      for (NodeId c : frontier) {
        auto it = uses_by_caller.find(c);
        if (it == uses_by_caller.end()) continue;
        for (const Use& u : it->second) {
          std::string_view bare = u.name;
          if (bare.starts_with('#')) bare.remove_prefix(1);
          std::string key = prefix_name_key(bare);
          // Spellings are compared by key, so `apiPrefix` and `API_PREFIX` count as one name and
          // the first one met is kept, with its "#" if it had one.
          const bool seen = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == key; });
          if (!seen) found.emplace_back(std::move(key), u.name);
        }
      }
      // Callees beyond the second level would not be read, so the next frontier is not built.
      if (depth == 2) break;
      std::vector<NodeId> next;
      for (NodeId c : frontier) {
        auto it = callees.find(c);
        if (it == callees.end()) continue;
        // `visited` stops recursion from looping and lets a callee shared by two paths be read
        // once.
        for (NodeId callee : it->second)
          if (visited.insert(callee).second) next.push_back(callee);
      }
      frontier = std::move(next);
    }
    if (found.size() == 1)
      found_pairs.emplace_back(builder, std::string(found.front().second));
    else if (found.size() > 1)
      ++ambiguous;
  }

  for (const auto& [builder, name] : found_pairs) nav.record_fact(builder, vesk_code_domain::nav_fact::UrlPrefix{name});
  // Ambiguous builders alone print no line.
  if (found_pairs.empty()) return;
  // Removes repeats and sorts: three builders using one name give `builders=3` with a single key.
  std::set<std::string_view> names;
  for (const auto& [builder, name] : found_pairs) names.insert(name);
  std::string keys;
  for (std::string_view n : names) {
    if (!keys.empty()) keys.push_back(',');
    keys.append(n);
  }
  vesk_core::diag::diag_line(fmt::format("[ts-url-prefix] builders={} ambiguous={} keys={} file={}",
                                         found_pairs.size(), ambiguous, keys, file));
}

}  // namespace vesk_parser_typescript
