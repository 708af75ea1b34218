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
  // How likely the site calls its target, higher first: its caller calls or
  // uses the target's owner or another member of it (3), its file is the
  // target's module or imports it (2), its receiver's name shares a word with
  // the owner's (`decoder.decode()` of ContentDecoder.decode, 1).
  std::uint8_t weight = 0;
  bool operator==(const Found&) const = default;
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
  // Per type, the types its INHERITS_FROM / IMPLEMENTS edges name, in edge order.
  const std::unordered_map<NodeId, std::vector<NodeId>>& supers() const { return supers_; }
  // The CALLS edges into a node, in repository and edge order.
  std::span<const At> calls_into(NodeId callee) const;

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
  std::unordered_map<NodeId, Caller> callers_;
  std::unordered_map<NodeId, std::vector<NodeId>> supers_;
  std::unordered_map<NodeId, std::vector<At>> calls_into_;
};

class Finder {
 public:
  // The locator (and the index, when given, an index of the locator's graph)
  // must outlive the finder. Without an index the finder reads one of its own.
  explicit Finder(const answers::Locator& locator, const SiteIndex* index = nullptr);

  // Per target, in target order: the unbound sites that may call it, the
  // likelier first (by weight), then in repository, file, line and caller
  // order, each once. A site inside the target itself, and one in a file of
  // another language family, is left out; a target that is no function,
  // method or type has none.
  std::vector<std::vector<Found>> of(std::span<const NodeId> targets) const;

  // Per target (as the locator placed it), in target order: the unbound
  // sites `of` would list, counted (the calls bound to an overridden method
  // left out), for a report over many targets that names no site but the first.
  std::vector<Count> counts(std::span<const answers::Located> targets) const;

  // The site as an answer row.
  absence::PossibleSite row(const Found& f) const;

 private:
  const answers::Locator* locator_;
  std::unique_ptr<const SiteIndex> owned_;  // read when no index is given
  const SiteIndex* index_;
};

// The sites of several targets as one list, in the order above, each once.
std::vector<Found> merged(std::vector<std::vector<Found>> lists);

// Marks an absence with the sites: tier HEURISTIC, the first SHOWN as
// `possible`, the others counted in `possible_rest`. No sites leave it as it is.
void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites);

// The clause a note gains for the sites, "" when there are none: "; {n} call
// site(s) the build could not bind call `x` by name, so {consequence} (see
// `possible`)", the names distinct in site order; with calls bound to an
// overridden method among them, "; {n} call sites may call `x` though no edge
// says so ({u} the build could not bind, {b} bound to a method it overrides),
// so {consequence} (see `possible`)".
std::string clause(std::span<const Found> sites, std::string_view consequence);

}  // namespace vesk_engine::possible
