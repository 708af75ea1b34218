// Merging stored graphs and writing the merge.
#include "vesk/engine/persist/merge_layouts.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "passes/pass_table.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/assembly/timing.h"
#include "vesk/engine/persist/load.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/store/layout_dir.h"
#include "vesk/store/manifest.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/self_ignore.h"
#include "vesk/store/write_graph.h"

namespace vesk_engine::persist {
namespace {

namespace stdfs = std::filesystem;
namespace layout = vesk_store::layout;
using vesk_core::RepoId;
using vesk_core::diag::diag_line;

// Combines several stored or rebuilt layouts into one graph and saves it. merge_layouts checks the
// names, turns the members into Loaded records through load_member, and refuses the merge if two
// of them hold the same repo id. It then moves their graphs into one result, runs the code passes
// over the union, and only afterwards appends the cross edges kept from the members. persist_merge
// writes that result to a directory and gives its manifest the oldest source time. Failures travel
// as text in std::expected, and one failing member ends the whole merge.
struct Loaded {
  assembly::GenerateResult result;
  std::vector<layout::ForeignShard> foreign;
  std::string build_stamp;
  std::optional<FileTime> sources_read_at;
};

// An unreadable manifest gives an empty stamp, which merge_layouts treats as unknown and leaves
// out of its other-build caveats.
std::string lenient_stamp(const stdfs::path& dir) {
  auto m = layout::read_manifest_lenient(dir);
  return m ? m->build_stamp : std::string();
}

// A GraphDir member is read as it stands and refused when stale; the other kind goes through
// load_or_rebuild, which may build it again. Both routes fill the same Loaded, so the merge does
// not depend on which one ran.
std::expected<Loaded, std::string> load_member(const MergeMember& m) {
  Loaded out;
  if (m.kind == MergeMember::Kind::GraphDir) {
    // A member whose sources changed since it was built is refused exactly as
    // loading it without a rebuild would be; merging it would carry a graph
    // of sources that no longer exist.
    if (auto refusal = stale_refusal(m.path)) return std::unexpected(refusal->display());
    // The manifest's modification time stands for the time the sources were read, because
    // settle_manifest_mtime stores that time there after a merge is written.
    out.sources_read_at = layout::mtime_of(m.path / layout::MANIFEST_FILE);
    auto read = read_layout(m.path);
    if (!read) return std::unexpected(LoadError::from_store(m.path, read.error()).display());
    out.build_stamp = lenient_stamp(m.path);
    // A member of another build is merged with its caveat; its unresolved
    // code reads as none.
    if (out.build_stamp == layout::build_stamp())
      if (auto refusal = spans_refusal(m.path, read->unresolved_spans)) return std::unexpected(refusal->display());
    out.result = std::move(read->result);
    auto extras = layout::read_layout_extras(m.path);
    if (!extras) return std::unexpected(extras.error().message());
    out.foreign = std::move(extras->foreign);
    return out;
  }
  const stdfs::path dir = layout::default_gmap_dir(m.path);
  auto loaded = load_or_rebuild(dir, m.path, true);
  if (!loaded) return std::unexpected(loaded.error().display());
  out.result = std::move(loaded->result);
  out.sources_read_at = loaded->sources_read_at;
  auto extras = layout::read_layout_extras(dir);
  // Without a rebuild the layout on disk is what was loaded, so unreadable extras are an error.
  // After a rebuild they cost only the foreign shards, and the stamp is this build's own.
  if (!loaded->rebuild_reason) {
    if (!extras) return std::unexpected(extras.error().message());
    out.foreign = std::move(extras->foreign);
    out.build_stamp = lenient_stamp(dir);
  } else {
    if (extras) out.foreign = std::move(extras->foreign);
    out.build_stamp = std::string(layout::build_stamp());
  }
  return out;
}

// Kept when there is no evidence or its emitter is neither a resolver's nor a pass's.
bool kept_member_edge(const vesk_core::Edge& e) {
  auto ev = vesk_code_domain::evidence::Evidence::of(e);
  if (!ev) return true;
  // Comparing from position 0 is well defined even for an emitter shorter than the prefix: it
  // simply does not match, and the edge is kept.
  auto starts = [&](std::string_view p) { return ev->emitter.compare(0, p.size(), p) == 0; };
  return !starts("resolver:") && !starts("pass:");
}

// Services are collected by qualified name rather than node id, so that members can be compared
// with one another. A service node without a qualified name is skipped.
std::set<std::string> grpc_services(const assembly::GenerateResult& r) {
  std::set<std::string> out;
  for (const auto& g : r.graph.repos)
    for (const auto& [id, kind] : g.nav.kinds) {
      if (kind != vesk_core::node_kind::GRPC_SERVICE) continue;
      if (auto q = g.nav.qnames.find(id); q != g.nav.qnames.end()) out.insert(q->second);
    }
  return out;
}

// With the error_code overload a missing or unreadable path counts as false instead of throwing.
bool is_existing_dir(const std::string& p) {
  std::error_code ec;
  return stdfs::is_directory(stdfs::path(p), ec);
}

}  // namespace

// The name becomes the front part of foreign shard names in merge_layouts, so it has to be usable
// inside a file name.
bool is_member_name(std::string_view name) { return vesk_store::layout::is_plain_stem(name); }

// Stops at the first problem: an empty list, a name that is not plain, or a repeat. Names are
// compared exactly, so "api" and "Api" are two members.
std::expected<void, std::string> check_names(const std::vector<MergeMember>& members) {
  if (members.empty()) return std::unexpected(std::string("no members to merge"));
  std::set<std::string, std::less<>> seen;
  for (const auto& m : members) {
    if (!is_member_name(m.name))
      return std::unexpected(fmt::format("member name {} must be a plain name ([A-Za-z0-9._-], no leading '.')",
                                         vesk_code_domain::vesk_config::quoted_form(m.name)));
    if (!seen.insert(m.name).second) return std::unexpected(fmt::format("two members are named '{}'", m.name));
  }
  return {};
}

// Looks in three places because a repository may have a root or a label but no graph. Ids keep the
// order in which they first appear: graphs 7 and 3, a root for 9 and a label for 7 give 7, 3, 9.
std::vector<RepoId> member_repos(const assembly::GenerateResult& r) {
  std::vector<RepoId> out;
  std::unordered_set<std::uint64_t> seen;
  auto add = [&](RepoId id) {
    if (seen.insert(id.value).second) out.push_back(id);
  };
  for (const auto& g : r.graph.repos) add(g.repo);
  for (const auto& [id, _] : r.repo_roots) add(id);
  for (const auto& [id, _] : r.repo_labels) add(id);
  return out;
}

std::expected<MergeResult, std::string> merge_layouts(const std::vector<MergeMember>& members) {
  const auto start = assembly::timing::Clock::now();
  if (auto ok = check_names(members); !ok) return std::unexpected(ok.error());

  std::vector<Loaded> loaded;
  loaded.reserve(members.size());
  for (const auto& m : members) {
    auto l = load_member(m);
    if (!l) return std::unexpected(fmt::format("member '{}': {}", m.name, l.error()));
    // What earlier passes changed in the member's graph is undone before the union, since
    // run_code_passes runs again over all members together.
    l->result.graph.undo_pass_mutations();
    loaded.push_back(std::move(*l));
  }

  // Repository ownership.
  std::map<std::uint64_t, std::size_t> owner;
  // Maps a repo id to the index of the member that holds it, so the message can name both sides of
  // a conflict. Without this check the union would hold two graphs under one id, and the emplace
  // into repo_roots below would silently drop the second root.
  for (std::size_t i = 0; i < loaded.size(); ++i)
    for (RepoId id : member_repos(loaded[i].result)) {
      auto [it, fresh] = owner.emplace(id.value, i);
      if (!fresh && it->second != i)
        return std::unexpected(fmt::format(
            "members '{}' and '{}' both hold repo {}: layouts built separately from one checkout identity (two "
            "worktrees of one clone, or two non-git dirs with the same basename) share a RepoId; build them "
            "together, or give each a distinct identity",
            members[it->second].name, members[i].name, id.value));
    }
  const std::size_t repo_count = owner.size();

  MergeResult out;
  // The merge is as old as its oldest member: times 30, 10 and 20 give 10. One member without a
  // time leaves the whole merge without one. For the first member the test on i succeeds before
  // the still empty optional would be read.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const auto& t = loaded[i].sources_read_at;
    if (!t) {
      out.sources_read_at.reset();
      break;
    }
    if (i == 0 || *t < *out.sources_read_at) out.sources_read_at = t;
  }
  // Caveats.
  std::vector<std::set<std::string>> services;
  for (const auto& l : loaded) services.push_back(grpc_services(l.result));
  // Counts, for one member, the services that others define and it does not. With A holding Pay
  // and User, and B holding User and Mail, A is warned about one (Mail) and B about one (Pay). The
  // set counts a service found in several other members once.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    std::set<std::string> foreign_names;
    for (std::size_t j = 0; j < loaded.size(); ++j) {
      if (j == i) continue;
      for (const auto& s : services[j])
        if (!services[i].contains(s)) foreign_names.insert(s);
    }
    if (!foreign_names.empty())
      out.caveats.push_back(fmt::format(
          "grpc client needles are per-member: {} proto services from other members were not applied to member '{}'",
          foreign_names.size(), members[i].name));
  }
  const std::string_view stamp = layout::build_stamp();
  for (std::size_t i = 0; i < loaded.size(); ++i)
    if (!loaded[i].build_stamp.empty() && loaded[i].build_stamp != stamp)
      out.caveats.push_back(fmt::format("member '{}' was built by another vesk build ({}); its graphs are that build's",
                                        members[i].name, loaded[i].build_stamp));
  for (const auto& c : out.caveats) diag_line(fmt::format("[merge] caveat: {}", c));

  // Union.
  std::vector<std::pair<RepoId, std::string>> label_input;
  std::vector<std::pair<RepoId, std::string>> stored_labels;
  std::vector<vesk_core::Edge> kept;
  assembly::GenerateResult& merged = out.result;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    assembly::GenerateResult& r = loaded[i].result;
    // This must come before the moves below, because member_repos reads the ids from the graphs
    // that are about to be moved away.
    for (RepoId id : member_repos(r)) {
      auto root = r.repo_roots.find(id);
      // A root that is recorded but no longer a directory falls back to the stored label. With
      // neither, the repository gets no label here.
      if (root != r.repo_roots.end() && is_existing_dir(root->second)) {
        label_input.emplace_back(id, root->second);
      } else if (auto label = r.repo_labels.find(id); label != r.repo_labels.end()) {
        stored_labels.emplace_back(id, label->second);
      }
    }
    // The ownership check has shown that no id belongs to two members, so emplace loses no root.
    for (const auto& [id, root] : r.repo_roots) merged.repo_roots.emplace(id, root);
    for (auto& e : r.parse_errors) merged.parse_errors.push_back(std::move(e));
    for (auto& g : r.graph.repos) merged.graph.repos.push_back(std::move(g));
    for (auto& e : r.graph.cross_edges)
      if (kept_member_edge(e)) kept.push_back(std::move(e));
    // The member's name goes in front: "docs" carried by both api and web becomes "api-docs" and
    // "web-docs".
    for (auto& f : loaded[i].foreign)
      out.foreign.push_back(
          layout::ForeignShard{fmt::format("{}-{}", members[i].name, f.name), f.graph_type, std::move(f.bytes)});
    out.members.push_back(layout::MemberMeta{members[i].name,
                                             members[i].kind == MergeMember::Kind::GraphDir ? "gmap" : "repo",
                                             loaded[i].build_stamp});
  }
  // The graphs have been moved out and the rest copied, so nothing below may refer to a member's
  // loaded data.
  loaded.clear();

  // The passes see the union without the kept member edges. Those are appended afterwards, and the
  // sort has to follow the append to cover both groups.
  const auto report = passes::run_code_passes(merged.graph);
  const std::size_t kept_count = kept.size();
  for (auto& e : kept) merged.graph.cross_edges.push_back(std::move(e));
  merged.graph.sort_cross_edges();

  // Labels: computed for repositories with an existing root, stored otherwise.
  merged.repo_labels = services::repo_label_map(label_input);
  // A stored label already taken gets the last three digits of the repo id: "api" for id 12345
  // becomes "api#345". The search includes stored labels added in earlier rounds, so the first to
  // come keeps the bare form.
  for (const auto& [id, label] : stored_labels) {
    bool clash = false;
    for (const auto& [_, l] : merged.repo_labels)
      if (l == label) {
        clash = true;
        break;
      }
    merged.repo_labels[id] = clash ? fmt::format("{}#{}", label, id.value % 1000) : label;
  }

  // Counted after the passes, so that the totals include their changes. Cross edges live outside
  // the repositories and are added separately: 10 and 5 edges in two graphs plus 3 cross edges
  // make 18.
  for (const auto& g : merged.graph.repos) {
    merged.node_count += g.nodes.size();
    merged.edge_count += g.edges.size();
  }
  merged.edge_count += merged.graph.cross_edges.size();

  std::size_t gmap_members = 0;
  for (const auto& m : members) gmap_members += m.kind == MergeMember::Kind::GraphDir ? 1 : 0;
  diag_line(fmt::format(
      "[merge] members={} (gmap={} repo={}) repos={} code_shards={} foreign_shards={} cross_edges={} "
      "kept_member_edges={} labels_stored={}",
      members.size(), gmap_members, members.size() - gmap_members, repo_count, merged.graph.repos.size(),
      out.foreign.size(), merged.graph.cross_edges.size(), kept_count, stored_labels.size()));

  assembly::timing::BuildTimes times;
  times.repos = repo_count;
  // The stage times are read by position, so the order in the pass report has to stay resolve,
  // post, finalize.
  times.resolve = report.stage_times[0];
  times.post = report.stage_times[1];
  times.finalize = report.stage_times[2];
  times.total = assembly::timing::since(start);
  if (auto s = report.slowest()) times.slowest_pass = std::pair{std::string(s->first), s->second};
  diag_line(times.marker());
  return out;
}

// The caveats in the result are not handed to the writer; they reach the user through the
// diagnostic lines and the returned MergeResult.
std::expected<void, std::string> persist_merge(const MergeResult& result, const stdfs::path& dir,
                                               std::string_view writer) {
  const auto start = assembly::timing::Clock::now();
  auto fail = [&](std::string_view detail) {
    return std::unexpected(fmt::format("{}: persist merge to {}: {}", writer, dir.string(), detail));
  };
  // Both refusals come before create_directories, so a refused target is left as it was.
  if (auto why = refuse_linked_dir(dir)) return fail(*why);
  if (auto why = layout::foreign_dir_refusal(dir)) return fail(*why);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (auto w = vesk_store::persist::write_self_ignore(dir); !w) return fail(w.error().message);

  const auto meta = layout_meta(result.result.repo_labels, result.result.repo_roots, result.result.parse_errors, dir);
  auto m = layout::write_merged_sharded_extras(result.result.graph, meta, result.foreign, result.members, dir);
  if (!m) return fail(m.error().message());
  // Has to follow the write, since it adjusts the manifest just written. Without a known source
  // time the manifest keeps the time of writing.
  if (result.sources_read_at) settle_manifest_mtime(dir, *result.sources_read_at);
  diag_line(fmt::format("[merge] wrote {} writer={} shards={} foreign={} members={}", dir.string(), writer,
                        m->shards.size(), result.foreign.size(), result.members.size()));
  diag_line(assembly::timing::persist_marker(writer, assembly::timing::since(start), dir));
  return {};
}

}  // namespace vesk_engine::persist
