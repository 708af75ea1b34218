#pragma once
// PyGraph: the binding's one class. Instances are made only by the build, load
// and merge calls (make_pygraph); the class has no host-side constructor. Its
// methods come from the method blocks of the binding modules (registration.h),
// gathered when the type is first created.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "python.h"
#include "vesk/core/ids.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/graph/types.h"

namespace vesk_engine::find {
class FindIndex;
}  // namespace vesk_engine::find
namespace vesk_engine::possible {
class SiteIndex;
}  // namespace vesk_engine::possible
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions
namespace vesk_graph::resolvers::http {
struct RouteMounts;
}  // namespace vesk_graph::resolvers::http

namespace vesk_py {

using vesk_graph::types::MergedGraph;
using LiveSet = vesk_engine::answers::LiveSet;
using RepoTexts = std::map<vesk_core::RepoId, std::string>;

// What one PyGraph owns: the merged graph, the metadata its maker gave it, the
// once-computed live set and the find index. Methods read it under a shared
// borrow; only the cell-writing methods take it exclusively.
class GraphState {
 public:
  GraphState(MergedGraph graph, std::vector<std::string> parse_errors, RepoTexts repo_labels, RepoTexts repo_roots,
             bool overlay_applied);
  ~GraphState();
  GraphState(const GraphState&) = delete;
  GraphState& operator=(const GraphState&) = delete;

  MergedGraph graph;
  std::vector<std::string> parse_errors;  // "<path>: <reason>", walk order
  RepoTexts repo_labels;
  RepoTexts repo_roots;                   // only repositories whose root is known
  bool overlay_applied = true;            // false only for an overlay=False build
  // When the graph's sources were read (the build's start, or the time of the
  // layout it was loaded or merged from): a save gives its manifest this
  // time, so that a source edited after the read makes the saved graph stale.
  std::optional<vesk_engine::persist::FileTime> sources_read_at;

  // The nodes an entry point reaches: computed on the first call (which prints
  // the "[live]" line) and kept for the instance's life.
  const LiveSet& live();

  // The live set of the graph as it is now, with its "[live]" line, for the
  // answers that work the set out on every call and print that line: held
  // until the graph changes, so they print it without the walk. The reference
  // stays valid while the caller's borrow is held.
  const vesk_engine::answers::LiveReport& current_live();

  // The graph's edge table for activations (vesk_activation::EdgeTable): read
  // on first use and held until the graph changes. The reference stays valid
  // while the caller's borrow is held.
  const vesk_activation::EdgeTable& edge_table();

  // The search index of find over `graph`: built on the first search and kept
  // until the graph changes, so repeated finds skip the linear rebuild. The
  // reference stays valid while the caller's borrow is held.
  const vesk_engine::find::FindIndex& find_index();
  // The index for a search of `query`: none for a blank query, which reads
  // nothing of the graph and so never needs one built.
  const vesk_engine::find::FindIndex* find_index_for(std::string_view query);

  // The graph's unbound sites by callee name (and the edges the possible
  // callers of a method read): built on first use and held until the graph
  // changes. The reference stays valid while the caller's borrow is held.
  const vesk_engine::possible::SiteIndex& site_index();

  // Where the names of the graph's nodes are written in its repositories'
  // files (read from disk under `repo_roots`): read on the first absence that
  // asks and held until the graph changes. The reference stays valid while
  // the caller's borrow is held.
  const vesk_engine::mentions::MentionIndex& mention_index();

  // The route mounts the `[[route_prefix]]` stanzas of the repositories'
  // overlays declare (read from disk under `repo_roots`, as check() reads
  // them; none for an overlay=False build): read on the first question that
  // asks and held until the graph changes; null when they mount nothing.
  const vesk_graph::resolvers::http::RouteMounts* route_mounts();

  // Drops what was derived from the graph's contents and is rebuilt on demand
  // (the find index, the current live set, the edge table, the site index, the
  // mention index and the route mounts). The end of
  // every exclusive borrow calls it, since only an exclusive borrower may
  // change the graph.
  void graph_changed();

  // Borrow count: > 0 shared borrows, -1 held exclusively, 0 free.
  std::atomic<int> borrows{0};

 private:
  std::shared_ptr<const vesk_engine::answers::LiveReport> shared_current_live();

  std::once_flag live_once_;
  std::shared_ptr<const vesk_engine::answers::LiveReport> live_;
  std::mutex current_live_mutex_;
  std::shared_ptr<const vesk_engine::answers::LiveReport> current_live_;
  std::mutex edge_table_mutex_;
  std::unique_ptr<const vesk_activation::EdgeTable> edge_table_;
  std::mutex find_index_mutex_;
  std::unique_ptr<const vesk_engine::find::FindIndex> find_index_;
  std::mutex site_index_mutex_;
  std::unique_ptr<const vesk_engine::possible::SiteIndex> site_index_;
  std::mutex mention_index_mutex_;
  std::unique_ptr<const vesk_engine::mentions::MentionIndex> mention_index_;
  std::mutex route_mounts_mutex_;
  std::unique_ptr<const vesk_graph::resolvers::http::RouteMounts> route_mounts_;
};

struct PyGraphObject {
  PyObject_HEAD
  GraphState* state;  // owned; null only while the object is being made or freed
};

// The number of distinct repository identities among the graph's repositories
// (two repository graphs of one RepoId count once), as marker lines print it.
std::size_t distinct_repos(const MergedGraph& graph);

// The PyGraph type object, created on first use from every registered method
// block and shared for the whole process. Borrowed reference, or null with the
// host exception set.
PyTypeObject* pygraph_type();

// A new PyGraph owning `state`, or null with the host exception set (the state
// is then released).
PyObject* make_pygraph(std::unique_ptr<GraphState> state);

// The state behind `self` when it is a PyGraph; otherwise null with TypeError
// "'{}' object is not an instance of 'PyGraph'".
GraphState* receiver_state(PyObject* self);

// A borrow of one PyGraph for the length of a call; released by the destructor.
// A conflicting borrow sets RuntimeError ("Already mutably borrowed" for a
// shared borrow of an instance held exclusively, "Already borrowed" for an
// exclusive borrow of a borrowed one) and converts to false.
class GraphBorrow {
 public:
  enum class Mode { Shared, Exclusive };
  GraphBorrow(GraphState& state, Mode mode);
  ~GraphBorrow();
  GraphBorrow(const GraphBorrow&) = delete;
  GraphBorrow& operator=(const GraphBorrow&) = delete;
  explicit operator bool() const { return held_; }

 private:
  GraphState& state_;
  Mode mode_;
  bool held_ = false;
};

// The common frame of a PyGraph method body: checks the receiver, borrows it
// for the call and runs body(GraphState&). Call it after the arguments were
// unpacked and inside guarded().
template <class Body>
PyObject* with_graph(PyObject* self, GraphBorrow::Mode mode, Body&& body) {
  GraphState* state = receiver_state(self);
  if (state == nullptr) return nullptr;
  GraphBorrow borrow(*state, mode);
  if (!borrow) return nullptr;
  return body(*state);
}

template <class Body>
PyObject* with_graph(PyObject* self, Body&& body) {
  return with_graph(self, GraphBorrow::Mode::Shared, static_cast<Body&&>(body));
}

}  // namespace vesk_py
