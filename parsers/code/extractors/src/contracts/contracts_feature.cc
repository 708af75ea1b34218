// Feature declaration files: features/<name>/feature.yaml with a top-level
// backend_routes block of "METHOD /path" entries, plain or grouped.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/contracts/contracts.h"

namespace vesk_code_extractors::contracts {

namespace {

// One accepted route: the method in upper case, the path without its query, the key it was grouped
// under if there was one, and the zero-based index of its line.
struct RouteDecl {
  std::string method;
  std::string path;
  std::optional<std::string> group;
  std::uint32_t line = 0;
};

std::size_t lead(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() ? line.size() : static_cast<std::size_t>(t.data() - line.data());
}

bool ignorable(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() || t[0] == '#';
}

// Without a colon the whole text is taken as the key, so callers check for a colon first.
std::string_view key_before_colon(std::string_view t) { return unquote(t.substr(0, t.find(':'))); }

// The pieces of an inline "[a, 'b', ...]" list, or nothing.
std::optional<std::vector<std::string_view>> inline_pieces(std::string_view value) {
  if (value.size() < 2 || value.front() != '[' || value.back() != ']') return std::nullopt;
  std::vector<std::string_view> out;
  std::string_view inner = value.substr(1, value.size() - 2);
  std::size_t start = 0;
  // Running one step past the end closes the last piece. An empty list "[]" gives one empty piece,
  // which entry() later drops because it has no tokens.
  for (std::size_t i = 0; i <= inner.size(); ++i)
    if (i == inner.size() || inner[i] == ',') {
      out.push_back(unquote(inner.substr(start, i - start)));
      start = i + 1;
    }
  return out;
}

struct RouteList {
  std::vector<RouteDecl> routes;
  // Checks one "METHOD /path" text and stores it, or silently ignores it when it does not fit.
  // Inline lists and block items both come through here, so the same rules hold for both.
  void entry(std::string_view text, const std::optional<std::string>& group, std::size_t line) {
    std::string_view t = unquote(trim_space(strip_comment(text)));
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    // Stops after two words, so a trailing description is ignored: "get /users list them" gives
    // "get" and "/users".
    while (i < t.size() && tokens.size() < 2) {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      std::size_t s = i;
      while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
      if (i > s) tokens.push_back(t.substr(s, i - s));
    }
    if (tokens.size() < 2 || tokens[0].size() >= 16) return;
    std::string method;
    for (char c : tokens[0]) method.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    static constexpr std::string_view METHODS[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS"};
    if (std::find(std::begin(METHODS), std::end(METHODS), method) == std::end(METHODS)) return;
    // The query is cut before the duplicate check, so "GET /items?limit=5" and "GET /items" count
    // as one route.
    std::string_view path = tokens[1].substr(0, tokens[1].find('?'));
    if (path.empty() || path[0] != '/' || routes.size() >= MAX_CONTRACT_OPS) return;
    // The first declaration wins and keeps its group; the same route listed under a second group
    // is not added again.
    for (const RouteDecl& r : routes)
      if (r.method == method && r.path == path) return;
    routes.push_back(RouteDecl{std::move(method), std::string(path), group, static_cast<std::uint32_t>(line)});
  }
};

std::vector<RouteDecl> scan_feature_yaml(const std::vector<std::string_view>& lines, std::size_t at) {
  RouteList out;
  // A list on the key's own line is taken as the whole block, and its routes share that line.
  if (auto pieces = inline_pieces(value_of(lines[at]))) {
    for (std::string_view p : *pieces) out.entry(p, std::nullopt, at);
    return std::move(out.routes);
  }
  std::optional<std::size_t> base;
  std::optional<std::string> group;
  std::size_t group_indent = 0;
  for (std::size_t n = at + 1; n < lines.size(); ++n) {
    if (ignorable(lines[n])) continue;
    const std::size_t i = lead(lines[n]);
    const std::string_view t = trim_space(lines[n]);
    const auto item = list_rest(t);
    // YAML lets list items stand at the same column as their parent key, so an unindented item
    // still belongs to backend_routes. Another unindented line starts the next top-level key and
    // ends the block.
    if (i == 0 && !item) break;
    if (!base) base = i;
    // Items at the group key's own indentation remain in the group, so "  admin:" followed by "  -
    // GET /a" keeps GET /a under admin. A non-item line at that level, or a shallower line, closes
    // it.
    if (group && (i < group_indent || (i == group_indent && !item))) group.reset();
    if (item) {
      // Only keys at the level of the block's first line open a group; deeper keys leave the
      // current group as it is.
      out.entry(*item, group, n);
    } else if (i == *base && t.find(':') != std::string_view::npos) {
      group = std::string(key_before_colon(t));
      group_indent = *base;
      if (auto pieces = inline_pieces(value_of(t)))
        for (std::string_view p : *pieces) out.entry(p, group, n);
    }
  }
  return std::move(out.routes);
}

}  // namespace

std::optional<ContractNodes> extract_feature_yaml(std::string_view text, std::string_view path,
                                                  vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<std::string_view> comps;
  std::size_t start = 0;
  // Both slash styles separate components, so the check below works on Windows paths too.
  for (std::size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      comps.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  const std::size_t k = comps.size();
  // The file must sit exactly one directory below "features": "app/features/billing/feature.yaml"
  // qualifies and gives the feature "billing". The count is tested first so the indexes from the
  // end stay in range.
  if (k < 3 || (comps[k - 1] != "feature.yaml" && comps[k - 1] != "feature.yml") || comps[k - 2].empty() ||
      comps[k - 3] != "features")
    return std::nullopt;
  const auto lines = contract_lines(text);
  std::optional<std::size_t> at;
  for (std::size_t n = 0; n < lines.size() && !at; ++n) {
    if (ignorable(lines[n]) || lead(lines[n]) != 0) continue;
    std::string_view t = trim_space(lines[n]);
    if (t.find(':') != std::string_view::npos && key_before_colon(t) == "backend_routes") at = n;
  }
  // No backend_routes key gives no result, while a key without valid routes still gives a record
  // that names the feature.
  if (!at) return std::nullopt;
  ContractNodes rec;
  rec.kind = ContractKind::FeatureYaml;
  rec.feature = std::string(comps[k - 2]);
  const std::string stem = vesk_code_domain::dir_stem_qname(path);
  for (const RouteDecl& r : scan_feature_yaml(lines, *at)) {
    std::string payload = "{\"provenance\":\"contract\",\"source\":\"feature_yaml\",\"feature\":" + json_str(*rec.feature);
    if (r.group) payload += ",\"group\":" + json_str(*r.group);
    payload += ",\"method\":" + json_str(r.method) + ",\"path\":" + json_str(r.path) + ",\"raw_path\":" +
               json_str(r.path) + "}";
    push_op(rec, fmt::format("contract::{}::{}:{}", stem, r.method, r.path), fmt::format("{} {}", r.method, r.path),
            std::nullopt, path, r.line, std::move(payload), module, repo);
  }
  return rec;
}

}  // namespace vesk_code_extractors::contracts
