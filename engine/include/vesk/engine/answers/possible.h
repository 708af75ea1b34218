#pragma once
// Calls an answer may miss. The build keeps every call site it saw and could
// not bind (RepoGraph::calls: the caller, the line, the callee name and the
// receiver as written). An answer about a node asks here for the unbound
// sites that may call it: those whose callee name is the node's name, called
// bare or through a module or value, and for a method also on any receiver;
// for a method, also the calls the build bound to the method of that name of
// a supertype of its class, which it overrides and so answers at run time.
// An answer that says "none" over such a node is then no FACT: it lists the
// sites, and its tier is HEURISTIC.
//
// A Finder looks the names up in a SiteIndex read once per graph (or once
// per finder, for a graph asked one question), and locates just the sites
// whose names match.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/mentions.h"

namespace vesk_engine::possible {

using vesk_core::NodeId;

// How many sites an absence lists; the rest are counted.
inline constexpr std::size_t SHOWN = 10;

// One unbound site that may call a target.
struct Found {
  NodeId caller;            // the node whose body holds the call
  std::size_t repo = 0;     // index of its repository in the merged graph
  std::uint32_t line = 0;   // 0-based
  std::string file;         // the caller's file; empty when it has none
  std::string callee;
  std::optional<std::string> receiver;
  std::optional<NodeId> bound_to;  // a bound call of a supertype's method of the name
  // The node the site names when the answer was asked about another: a node
  // its walk passed on the way (a caller, or a caller's caller, of it).
  std::optional<NodeId> via;
  // How likely the site calls its target, higher first: its caller calls or
  // uses the target's owner or another member of it (3), its file is the
  // target's module or imports it (2), its receiver's name shares a word with
  // the owner's (`decoder.decode()` of ContentDecoder.decode, 1).
  std::uint8_t weight = 0;
  bool operator==(const Found&) const = default;
};

// A line writing a node's name that the build read as no use of it.
struct Written {
  NodeId node;       // the node whose name it writes
  std::string name;  // the name written
  mentions::Mention at;
  // A name no use writes (a default export, imported under any name): no
  // text search can find its uses, so it stands for them all, with no line.
  bool unsearched = false;
  bool operator==(const Written&) const = default;
};

// How many unbound sites may call a target, and the first of them in
// repository, file and line order.
struct Count {
  std::size_t sites = 0;
  std::string callee;      // the name they call
  std::size_t repo = 0;
  std::string file;        // empty when the caller has none
  std::uint32_t line = 0;  // 0-based
};

// A graph's unbound sites by callee name, its supertype edges and its bound
// calls by callee: what a Finder would otherwise read off the whole graph on
// every question. Read once; immutable after, so any number of threads may
// share it. It views the graph's own texts: the graph must neither change nor
// move while it lives (a holder drops it when the graph changes).
class SiteIndex {
 public:
  explicit SiteIndex(const vesk_graph::types::MergedGraph& graph);

  // A site or edge: its repository's index and its position in that
  // repository's `calls` or `edges`.
  struct At {
    std::uint32_t repo = 0;
    std::uint32_t pos = 0;
    auto operator<=>(const At&) const = default;
  };

  // The unbound sites calling `callee`, in repository and site order.
  std::span<const At> sites(std::string_view callee) const;
  // The unbound sites inside a node, in repository and site order.
  std::span<const At> sites_from(NodeId caller) const;
  // Per type, the types its INHERITS_FROM / IMPLEMENTS edges name, in edge order.
  const std::unordered_map<NodeId, std::vector<NodeId>>& supers() const { return supers_; }
  // The CALLS edges into a node, and out of one, in repository and edge order.
  std::span<const At> calls_into(NodeId callee) const;
  std::span<const At> calls_from(NodeId caller) const;

  // A site's caller: its file as a Locator gives it, and that file's
  // language family.
  struct Caller {
    std::optional<std::string> file;
    std::optional<std::string_view> group;
  };
  // The caller of every site; null for a node that holds none.
  const Caller* caller(NodeId from) const;

 private:
  std::unordered_map<std::string_view, std::vector<At>> sites_;
  std::unordered_map<NodeId, std::vector<At>> sites_from_;
  std::unordered_map<NodeId, Caller> callers_;
  std::unordered_map<NodeId, std::vector<NodeId>> supers_;
  std::unordered_map<NodeId, std::vector<At>> calls_into_, calls_from_;
};

class Finder {
 public:
  // The locator (and the index, when given, an index of the locator's graph)
  // must outlive the finder. Without an index the finder reads one of its own.
  explicit Finder(const answers::Locator& locator, const SiteIndex* index = nullptr,
                  const mentions::MentionIndex* written = nullptr);

  // Per target, in target order: the unbound sites that may call it, the
  // likelier first (by weight), then in repository, file, line and caller
  // order, each once. A site inside the target itself, and one in a file of
  // another language family, is left out; a target that is no function,
  // method or type has none.
  std::vector<std::vector<Found>> of(std::span<const NodeId> targets) const;
  // The same lists cut to the sites inside `callers`, read from those
  // callers' own sites and calls (where `of` reads every site of the
  // targets' names).
  std::vector<std::vector<Found>> of(std::span<const NodeId> targets, std::span<const NodeId> callers) const;

  // Per target (as the locator placed it), in target order: the unbound
  // sites `of` would list, counted (the calls bound to an overridden method
  // left out), for a report over many targets that names no site but the first.
  std::vector<Count> counts(std::span<const answers::Located> targets) const;

  // Per node, in node order: the unbound sites that may call it (as `of`),
  // each marked as reached through it (`via`), for the nodes an answer's walk
  // passed beyond the ones it was asked about.
  std::vector<Found> through(std::span<const NodeId> passed) const;

  // The lines writing the name of any of `nodes` (a constructor's: its
  // type's) that the build read as no use, in node order, then repository,
  // file and line order, each line once; none without a mention index.
  std::vector<Written> written(std::span<const NodeId> nodes) const;
  // How many lines write the name of each of `nodes`, and the first, for a
  // report over many.
  std::vector<std::pair<std::size_t, std::optional<mentions::Mention>>> written_counts(
      std::span<const answers::Located> nodes) const;

  // The mention index, when given (or set later: an answer reads it only
  // once it knows it is empty).
  const mentions::MentionIndex* mention_index() const { return written_; }
  void set_mention_index(const mentions::MentionIndex* written) { written_ = written; }

  // The site as an answer row.
  absence::PossibleSite row(const Found& f) const;
  // The mention as an answer row; `via` names its node when that is not one
  // of `asked`.
  absence::PossibleSite row(const Written& w, std::span<const NodeId> asked) const;
  // The same with the line's text already read (none when it no longer reads).
  absence::PossibleSite row(const Written& w, std::span<const NodeId> asked, const std::optional<std::string>& text) const;

 private:
  const answers::Locator* locator_;
  std::unique_ptr<const SiteIndex> owned_;  // read when no index is given
  const SiteIndex* index_;
  const mentions::MentionIndex* written_;
};

// The sites of several targets as one list, in the order above, each once.
std::vector<Found> merged(std::vector<std::vector<Found>> lists);

// Marks an absence with the sites: tier HEURISTIC, the first SHOWN as
// `possible`, the others counted in `possible_rest`. No sites leave it as it is.
void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites);
// As above, then the mentions after the sites (the first SHOWN rows in all,
// the rest counted), `asked` the nodes the answer was asked about. With a
// mention index whose sources are gone the absence is no FACT either.
void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites, std::span<const Written> written,
          std::span<const NodeId> asked);

// The clause a note gains for the sites, "" when there are none: "; {n} call
// site(s) the build could not bind call `x` by name, so {consequence} (see
// `possible`)", the names distinct in site order; with calls bound to an
// overridden method among them, "; {n} call sites may call `x` though no edge
// says so ({u} the build could not bind, {b} bound to a method it overrides),
// so {consequence} (see `possible`)".
std::string clause(std::span<const Found> sites, std::string_view consequence);
// The clause for the sites, then for the mentions: "; {n} more line(s) write
// `x` where the build read no use of it, so {consequence} (see `possible`)",
// and for the sources not on disk: "; the sources of {repos} are not on
// disk, so where its names are written was not searched".
std::string clause(const Finder& finder, std::span<const Found> sites, std::span<const Written> written,
                   std::string_view consequence);

}  // namespace vesk_engine::possible
