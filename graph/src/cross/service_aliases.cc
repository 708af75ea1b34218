// The service alias index: every name a service may be addressed by, mapped
// to the repositories and projects that answer to it.
#include <array>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/host.h"

namespace vesk_graph::resolvers::host {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// min_len bounds the whole string, not what remains. The callers pass the suffix length plus one,
// so a name that is nothing but the suffix keeps it: "-api" has 4 characters, misses the minimum
// of 5 and stays as it is.
bool strip_suffix(std::string& s, std::string_view suffix, std::size_t min_len) {
  if (s.size() < min_len || !std::string_view(s).ends_with(suffix)) return false;
  s.resize(s.size() - suffix.size());
  return true;
}

std::string_view last_component(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

const std::string* qname_of(const RepoGraph& g, NodeId id) {
  auto it = g.nav.qnames.find(id);
  return it == g.nav.qnames.end() ? nullptr : &it->second;
}

bool kind_is(const RepoGraph& g, NodeId id, NodeKindId kind) {
  auto it = g.nav.kinds.find(id);
  return it != g.nav.kinds.end() && it->second == kind;
}

constexpr std::array<std::string_view, 4> ALIASED_INFRA{"image", "service", "deployment", "statefulset"};

}  // namespace

std::string normalise_alias(std::string_view text) {
  std::string s(vesk_code_domain::unicode_ws::trim(text));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '_') c = '-';
  }
  const std::string_view v = s;
  // The cut is at the first dot, not at the matched suffix, so cart.prod.svc and
  // cart.default.svc.cluster.local both become cart. Either suffix holds a dot, so find cannot
  // miss. A text that begins with a dot becomes empty, which the index builder skips.
  if ((v.size() >= 4 && v.ends_with(".svc")) || (v.size() >= 6 && v.ends_with(".local"))) {
    s.resize(v.find('.'));
  }
  // Runs until no suffix fits, because they can stack: User_Api_Service is user-api-service by
  // now, then user-api, then user.
  while (strip_suffix(s, "-service", 9) || strip_suffix(s, "-svc", 5) || strip_suffix(s, "-api", 5) ||
         strip_suffix(s, "-server", 8)) {
  }
  return s;
}

// Works in two passes. The project pass must finish first, since it fills project_dirs, from which
// the workload pass finds the project that holds a declaring module.
AliasBuild build_service_alias_index(std::span<const RepoGraph> repos, const Owners& owners) {
  AliasBuild out;
  std::unordered_map<RepoId, std::vector<std::string>> project_dirs;
  std::unordered_set<std::string> project_keys;

  // Projects: their names and the last component of their directories.
  for (const RepoGraph& g : repos) {
    if (g.nav.kinds.empty()) continue;
    for (const auto& node : types::nodes_of_kind(g, nk::PROJECT)) {
      const std::string* q = qname_of(g, node.id);
      // The prefix takes 8 characters, so a length of 8 or less leaves no directory to read.
      if (!q || q->size() <= 8 || !q->starts_with("project:")) continue;
      const std::string_view dir = std::string_view(*q).substr(8);
      if (dir == ".") continue;
      project_dirs[g.repo].emplace_back(dir);
      const std::optional<OwnerId> owner = owners.id_of(dir);
      std::array<std::optional<std::string_view>, 2> texts{};
      if (auto n = g.nav.names.find(node.id); n != g.nav.names.end()) texts[0] = n->second;
      texts[1] = dir;
      for (const auto& t : texts) {
        if (!t) continue;
        std::string key = normalise_alias(last_component(*t));
        if (key.empty()) continue;
        // The entry is made even when the directory has no owner id, so a key can stand with an
        // empty scope set. Indexing copies the key, which leaves it free to be moved into
        // project_keys below.
        ScopeSet& scopes = out.index[key];
        if (owner) scopes.insert(Scope{g.repo, owner});
        project_keys.insert(std::move(key));
      }
    }
  }

  // Declared workloads: scoped to the project of each declaring module.
  for (const RepoGraph& g : repos) {
    const auto workloads = types::nodes_of_kind(g, nk::INFRA_RESOURCE);
    // Most graphs declare none: their edges are not read for declarers.
    if (workloads.begin() == std::default_sentinel) continue;
    std::unordered_map<NodeId, std::vector<NodeId>> declared_by;
    for (const auto& e : g.edges) {
      if (e.category != ec::DEFINES) continue;
      if (!kind_is(g, e.to, nk::INFRA_RESOURCE) || !kind_is(g, e.from, nk::MODULE)) continue;
      declared_by[e.to].push_back(e.from);
    }
    const auto pd = project_dirs.find(g.repo);
    const std::span<const std::string> dirs =
        pd == project_dirs.end() ? std::span<const std::string>() : std::span<const std::string>(pd->second);
    for (const auto& node : workloads) {
      const std::string* q = qname_of(g, node.id);
      if (!q || !q->starts_with("infra:")) continue;
      const std::string_view rest = std::string_view(*q).substr(6);
      // Splits at the first colon, so later ones stay in the name: infra:image:shop/cart:2 gives
      // kind image and name shop/cart:2.
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view kind = rest.substr(0, colon);
      const std::string_view name = rest.substr(colon + 1);
      bool aliased = false;
      for (std::string_view k : ALIASED_INFRA) aliased = aliased || kind == k;
      if (!aliased || (kind == "image" && name == "image")) continue;
      std::string key = normalise_alias(name);
      if (key.empty()) continue;

      std::vector<std::optional<OwnerId>> entries;
      if (auto d = declared_by.find(node.id); d != declared_by.end()) {
        for (NodeId module : d->second) {
          std::optional<OwnerId> owner;
          if (const std::string* mq = qname_of(g, module)) {
            // Each step may fail, and then the owner stays empty: the module needs a directory, a
            // project directory that holds it and an id for that project.
            if (auto mdir = module_dir(*mq)) {
              if (auto project = owner_of_file(dirs, *mdir)) owner = owners.id_of(*project);
            }
          }
          entries.push_back(owner);
        }
      }
      // A workload with no declaring module still gets one scope, that of its repository without a
      // project.
      if (entries.empty()) entries.emplace_back();

      bool tied = false;
      ScopeSet& scopes = out.index[key];
      for (const auto& o : entries) {
        tied = tied || o.has_value();
        scopes.insert(Scope{g.repo, o});
      }
      // Only a key with at least one owner counts as a project alias. The set keeps a key that the
      // project pass also found from counting twice.
      if (tied) project_keys.insert(std::move(key));
    }
  }

  out.project_aliases = project_keys.size();
  return out;
}

}  // namespace vesk_graph::resolvers::host
