// Service keys, platform hosts, repository labels and cell files.
#include "vesk/engine/services/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/fs.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/graph/types.h"

namespace vesk_engine::services {

using vesk_core::RepoId;

namespace {

// P lies under Q: Q is "." and P is not, or P is Q + "/" + at least one byte.
bool lies_under(std::string_view p, std::string_view q) {
  if (q == ".") return p != ".";
  // The size test comes first and keeps p[q.size()] in bounds. "apps/web" lies under "apps", while
  // "apps/" and "apps2/web" do not.
  return p.size() > q.size() + 1 && p.starts_with(q) && p[q.size()] == '/';
}

bool is_app_ecosystem(std::string_view e) { return e == "npm" || e == "dart"; }
bool is_shell_ecosystem(std::string_view e) {
  return e == "cmake" || e == "swift" || e == "maven" || e == "gradle";
}
// The comparison is exact, so "iOS" is not a platform directory.
bool is_platform_dir(std::string_view c) {
  return c == "ios" || c == "macos" || c == "linux" || c == "android" || c == "windows";
}

// Joins the last `depth` components with slashes: {"srv", "git", "api"} at depth 2 gives
// "git/api".
std::string label_at(const std::vector<std::string>& comps, std::size_t depth) {
  if (comps.empty()) return "repo";
  // The clamp needs an upper bound of at least 1, which the empty check above ensures.
  const std::size_t d = std::clamp<std::size_t>(depth, 1, comps.size());
  std::string out;
  for (std::size_t i = comps.size() - d; i < comps.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += comps[i];
  }
  return out;
}

// The file of a position in the shape the engine writes, {"file":S} or
// {"file":S,"start_line":N,"end_line":N} with S printable ASCII and no
// escape: read without a parser (every module's position is read so). None
// for any other text, which the parser then reads.
std::optional<std::string_view> compact_position_file(std::string_view t) {
  constexpr std::string_view HEAD = "{\"file\":\"";
  if (!t.starts_with(HEAD)) return std::nullopt;
  std::size_t end = HEAD.size();
  for (;; ++end) {
    if (end == t.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(t[end]);
    if (c == '"') break;
    // A backslash would need unescaping, and control or non-ASCII bytes need the parser's own
    // checks, so such text is left to the parser.
    if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
  }
  const std::string_view file = t.substr(HEAD.size(), end - HEAD.size());
  std::string_view rest = t.substr(end + 1);
  if (rest == "}") return file;
  // A JSON number of digits: no leading zero unless it is "0".
  auto number = [&rest](std::string_view key) {
    if (!rest.starts_with(key)) return false;
    rest.remove_prefix(key.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // Accepts "0" and "17" but not "07", which is no JSON number.
    if (n == 0 || (n > 1 && rest[0] == '0')) return false;
    rest.remove_prefix(n);
    return true;
  };
  // The short-circuit fixes the key order, because each successful call consumes its part of
  // `rest`. Whitespace, a swapped order or a further member ends the fast path.
  if (!number(",\"start_line\":") || !number(",\"end_line\":") || rest != "}") return std::nullopt;
  return file;
}

// Captures a top-level "file" string member without building a document (no
// recursion, whatever the nesting depth of the payload).
struct FileSax : nlohmann::json_sax<nlohmann::json> {
  // Number of containers open at this point; 1 means directly inside the outermost value.
  std::size_t depth = 0;
  bool top_is_object = false;
  // True only between a top-level "file" key and the value that follows it; each value event
  // clears it.
  bool file_key = false;
  std::optional<std::string> file;

  void scalar() { file_key = false; }
  bool null() override { return scalar(), true; }
  bool boolean(bool) override { return scalar(), true; }
  bool number_integer(number_integer_t) override { return scalar(), true; }
  bool number_unsigned(number_unsigned_t) override { return scalar(), true; }
  bool number_float(number_float_t, const string_t&) override { return scalar(), true; }
  bool string(string_t& val) override {
    if (depth == 1 && file_key) file = val;  // a repeated key: the last one counts
    file_key = false;
    return true;
  }
  bool binary(binary_t&) override { return scalar(), true; }
  bool start_object(std::size_t) override {
    // Only the outermost value starts at depth 0. A top-level array leaves the flag false, and
    // json_file then rejects the payload.
    if (depth == 0) top_is_object = true;
    if (depth == 1 && file_key) file.reset();
    file_key = false;
    ++depth;
    return true;
  }
  bool key(string_t& val) override {
    file_key = depth == 1 && val == "file";
    // Forgets an earlier value as soon as the key repeats, so {"file":"a","file":3} ends with no
    // file rather than "a".
    if (file_key) file.reset();
    return true;
  }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override {
    if (depth == 1 && file_key) file.reset();
    file_key = false;
    ++depth;
    return true;
  }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

// The case numbers follow the order of the variant's alternatives, so reordering them means
// changing this switch too.
std::string_view keying_text(const ServiceKeying& k) {
  switch (k.index()) {
    case 0:
      return "per_repo";
    case 1:
      return "top_level_dir";
    default:
      return "project_roots";
  }
}

// The repository label is added only when at least two repositories are labelled: key "web" in
// repository "shop" gives "shop/web", but plain "web" when "shop" stands alone.
std::string prefixed(std::string_view key, RepoId repo, const LabelMap& labels) {
  if (labels.size() >= 2) {
    if (auto it = labels.find(repo); it != labels.end()) return fmt::format("{}/{}", it->second, key);
  }
  return std::string(key);
}

// The per-repository branch returns before the path is read, so a caller with that keying may pass
// an empty path.
std::string service_of(std::string_view path, RepoId repo, const ServiceKeying& keying, const LabelMap& labels) {
  if (std::holds_alternative<keying::PerRepo>(keying)) {
    if (auto it = labels.find(repo); it != labels.end()) return it->second;
    return fmt::format("repo{}", repo.value);
  }
  if (std::holds_alternative<keying::TopLevelDir>(keying)) {
    const auto slash = path.find('/');
    // "src/a.cc" gives "src". A path without a slash, or one that starts with a slash, has no top
    // directory and falls to "(root)".
    const std::string_view top = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    return prefixed(top.empty() ? std::string_view("(root)") : top, repo, labels);
  }
  const auto& roots = std::get<keying::ProjectRoots>(keying).roots;
  const std::string* best = nullptr;
  for (const std::string& r : roots) {
    const bool holds = vesk_core::path_at_or_below(path, r);
    // The longest root wins whatever the order of the list: with roots "apps" and "apps/web",
    // "apps/web/x.ts" belongs to "apps/web".
    if (holds && (!best || r.size() > best->size())) best = &r;
  }
  return prefixed(best ? std::string_view(*best) : std::string_view("(outside projects)"), repo, labels);
}

// Maps a native shell project to the app project whose platform directory holds it: a dart project
// at "app" and a swift project at "app/ios" give "app/ios" -> "app".
PlatformHosts platform_host_owners(std::span<const std::pair<std::string, std::string>> projects) {
  std::vector<std::pair<std::string, std::string>> sorted(projects.begin(), projects.end());
  // A parent path sorts before everything below it, so by the time a project is examined, `hosts`
  // already holds the decision for each project above it. The check on projects in between relies
  // on this.
  std::sort(sorted.begin(), sorted.end());
  // These are views into `sorted`, which must not change from here on.
  std::vector<std::string_view> apps;
  for (const auto& [path, eco] : sorted)
    if (is_app_ecosystem(eco)) apps.push_back(path);

  PlatformHosts hosts;
  for (const auto& [path, eco] : sorted) {
    if (!is_shell_ecosystem(eco)) continue;
    // The longest app root holding the project ("." counts as the shortest).
    std::optional<std::string_view> owner;
    for (std::string_view app : apps) {
      if (!lies_under(path, app)) continue;
      const std::size_t len = app == "." ? 0 : app.size();
      const std::size_t best = !owner || *owner == "." ? 0 : owner->size();
      if (!owner || len > best) owner = app;
    }
    if (!owner) continue;
    // lies_under has proved a slash and at least one more byte after the owner, so the offset is
    // within the path.
    const std::string_view rest =
        *owner == "." ? std::string_view(path) : std::string_view(path).substr(owner->size() + 1);
    if (!is_platform_dir(rest.substr(0, rest.find('/')))) continue;
    bool intermediates_are_hosts = true;
    // Every project strictly between the owner and this one must itself be a host. With "app" as
    // owner, a non-host project at "app/ios/tool" keeps "app/ios/tool/x" from being a host.
    for (const auto& other : sorted) {
      const std::string& q = other.first;
      if (q == path || q == *owner || q == ".") continue;
      if (lies_under(path, q) && lies_under(q, *owner) && !hosts.contains(q)) {
        intermediates_are_hosts = false;
        break;
      }
    }
    if (!intermediates_are_hosts) continue;
    hosts.insert_or_assign(path, std::string(*owner));
  }
  return hosts;
}

std::vector<std::string> path_components(const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path canon = vesk_core::fs::canonical_once(root, ec);
  // A root that cannot be resolved is used as given instead of being dropped.
  std::string text = vesk_code_domain::path_text::lossy(ec ? root : canon);
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::vector<std::string> out;
  std::size_t at = 0;
  // Empty, "." and ".." parts are skipped, so "/srv/git//api/" gives srv, git, api.
  while (at <= text.size()) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    std::string part = text.substr(at, slash - at);
    if (!part.empty() && part != "." && part != "..") out.push_back(std::move(part));
    at = slash + 1;
  }
  return out;
}

// Starts each repository with its last path component and widens only the labels that clash: roots
// "/a/api" and "/b/api" become "a/api" and "b/api", while a lone "web" stays "web".
LabelMap repo_label_map(std::span<const std::pair<RepoId, std::string>> repos) {
  struct Entry {
    RepoId id;
    std::vector<std::string> comps;
    std::size_t depth = 1;
    std::string label;
  };
  std::vector<Entry> entries;
  for (const auto& [id, root] : repos) {
    // The first root listed for a repository id is the one that counts.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; })) continue;
    entries.push_back(Entry{id, path_components(root), 1, {}});
  }
  auto relabel = [&] {
    for (Entry& e : entries) e.label = label_at(e.comps, e.depth);
  };
  for (int round = 0; round < 16; ++round) {
    relabel();
    std::unordered_map<std::string, std::size_t> seen;
    // Labels are counted before any depth changes, so all members of a clash widen in the same
    // round.
    for (const Entry& e : entries) ++seen[e.label];
    bool any_marked = false;
    bool any_widened = false;
    for (Entry& e : entries) {
      if (seen[e.label] < 2) continue;
      any_marked = true;
      if (e.depth < e.comps.size()) {
        ++e.depth;
        any_widened = true;
      }
    }
    // Stops when no labels clash, or when the clashing ones have no components left, as with two
    // identical roots.
    if (!any_marked || !any_widened) break;
  }
  // When the round limit ends the loop, the last depth increases are not yet in the labels, so
  // they are rebuilt here.
  relabel();
  std::unordered_map<std::string, RepoId> taken;
  LabelMap out;
  for (Entry& e : entries) {
    std::string label = e.label;
    // For clashes that widening could not settle, the first entry keeps the plain label and a
    // later one gets a suffix: id 12345 turns "api" into "api#345".
    if (auto it = taken.find(label); it != taken.end() && it->second != e.id)
      label = fmt::format("{}#{}", label, e.id.value % 1000);
    taken.insert_or_assign(label, e.id);
    out.insert_or_assign(e.id, std::move(label));
  }
  return out;
}

std::optional<std::string> json_file(const vesk_core::CellPayload& payload) {
  if (payload.kind == vesk_core::PayloadKind::Bytes) return std::nullopt;
  // A match here is final: an empty name gives none without trying the parser.
  if (const auto file = compact_position_file(payload.data)) {
    if (file->empty()) return std::nullopt;
    return std::string(*file);
  }
  FileSax sax;
  // The last argument makes the parse strict, so text after the JSON value is a failure.
  const bool ok = nlohmann::json::sax_parse(payload.data, &sax, nlohmann::json::input_format_t::json, true);
  if (!ok || !sax.top_is_object || !sax.file || sax.file->empty()) return std::nullopt;
  return sax.file;
}

PlatformHosts platform_host_roots(const vesk_graph::types::MergedGraph& graph) {
  std::vector<std::pair<std::string, std::string>> projects;
  for (auto& p : answers::project_roots(graph)) projects.emplace_back(std::move(p.path), std::move(p.ecosystem));
  return platform_host_owners(projects);
}

// Chooses repositories when there are at least two, else the project roots, else the top-level
// directories when no usable root remains.
ServiceKeying default_keying(const vesk_graph::types::MergedGraph& graph) {
  // A set, so a repository id listed twice counts once.
  std::set<std::uint64_t> repos;
  for (const auto& r : graph.repos) repos.insert(r.repo.value);
  if (repos.size() >= 2) return keying::PerRepo{};
  const PlatformHosts hosts = platform_host_roots(graph);
  std::set<std::string> roots;
  for (const auto& r : graph.repos) {
    for (const auto& node : r.nodes) {
      auto kind = r.nav.kinds.find(node.id);
      if (kind == r.nav.kinds.end() || kind->second != vesk_core::node_kind::PROJECT) continue;
      auto q = r.nav.qnames.find(node.id);
      if (q == r.nav.qnames.end() || !q->second.starts_with("project:")) continue;
      std::string rest = q->second.substr(8);
      // A host gets no root of its own, so its files fall to the longest remaining root that holds
      // them, such as the owning app.
      if (rest.empty() || rest == "." || hosts.contains(rest)) continue;
      roots.insert(std::move(rest));
    }
  }
  if (roots.empty()) return keying::TopLevelDir{};
  return keying::ProjectRoots{std::vector<std::string>(roots.begin(), roots.end())};
}

}  // namespace vesk_engine::services
