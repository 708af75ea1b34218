/*
 * Holds the state behind a PyGraph object, creates its Python type and guards access with a borrow
 * count. A method call goes through receiver_state to the GraphState, takes a GraphBorrow for its
 * length, and reads the graph or an index derived from it, which is built on first use under a
 * mutex of its own. When an exclusive borrow ends, those indexes are dropped before the count
 * returns to zero, so the next reader rebuilds them from the graph as it then is. The set returned
 * by live() stands outside this cycle and keeps its first value.
 */
#include "graph.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "py_ref.h"
#include "registration.h"
#include "values.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/answers/mentions.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/outside/apply.h"
#include "vesk/graph/cross/http_routes.h"

namespace vesk_py {

// The set folds repeats: repository graphs with ids 3, 3 and 7 give 2, and a graph without
// repositories gives 0.
std::size_t distinct_repos(const MergedGraph& graph) {
  std::set<vesk_core::RepoId> ids;
  for (const auto& r : graph.repos) ids.insert(r.repo);
  return ids.size();
}

// The parameters are moved from in the initialiser list, so the body has to copy the member
// repo_labels, not the parameter repo_labels_.
GraphState::GraphState(MergedGraph graph_, std::vector<std::string> parse_errors_, RepoTexts repo_labels_,
                       RepoTexts repo_roots_, bool overlay_applied_)
    : graph(std::move(graph_)),
      parse_errors(std::move(parse_errors_)),
      repo_labels(std::move(repo_labels_)),
      repo_roots(std::move(repo_roots_)),
      overlay_applied(overlay_applied_) {
  // Answers name each row's repository by its label, whichever road made the graph.
  graph.repo_labels = repo_labels;
}

// Defined here because the header only forward-declares several of the index classes, and
// unique_ptr needs the complete types to delete them.
GraphState::~GraphState() = default;

const LiveSet& GraphState::live() {
  // A second caller arriving during the computation waits for it; an exception
  // leaves the cell empty for the next call to retry. A set already worked out
  // for the graph as it is now is shared; either way its line is printed, as
  // the computation prints it.
  std::call_once(live_once_, [this] {
    // live_ keeps its own share of the report, so graph_changed() resetting current_live_ neither
    // frees nor refreshes this set.
    live_ = shared_current_live();
    vesk_core::diag::diag_line(live_->line);
  });
  return live_->set;
}

// The temporary pointer dies with this statement; the reference stays good because current_live_
// still holds the report until graph_changed(). Printing the line is left to the caller.
const vesk_engine::answers::LiveReport& GraphState::current_live() { return *shared_current_live(); }

std::shared_ptr<const vesk_engine::answers::LiveReport> GraphState::shared_current_live() {
  // Held through the whole walk, so threads that arrive together compute the report once and share
  // it.
  std::lock_guard<std::mutex> lock(current_live_mutex_);
  if (!current_live_)
    current_live_ = std::make_shared<const vesk_engine::answers::LiveReport>(
        vesk_engine::answers::entrypoint_reachable_report(graph));
  return current_live_;
}

const vesk_engine::find::FindIndex& GraphState::find_index() {
  std::lock_guard<std::mutex> lock(find_index_mutex_);
  // If the constructor throws, the pointer stays empty and the next call tries again.
  if (!find_index_) find_index_ = std::make_unique<const vesk_engine::find::FindIndex>(graph);
  return *find_index_;
}

const vesk_engine::find::FindIndex* GraphState::find_index_for(std::string_view query) {
  if (vesk_code_domain::unicode_ws::trim(query).empty()) return nullptr;
  return &find_index();
}

const vesk_activation::EdgeTable& GraphState::edge_table() {
  std::lock_guard<std::mutex> lock(edge_table_mutex_);
  if (!edge_table_) edge_table_ = std::make_unique<const vesk_activation::EdgeTable>(vesk_activation::EdgeTable::read(graph));
  return *edge_table_;
}

const vesk_engine::possible::SiteIndex& GraphState::site_index() {
  std::lock_guard<std::mutex> lock(site_index_mutex_);
  if (!site_index_) site_index_ = std::make_unique<const vesk_engine::possible::SiteIndex>(graph);
  return *site_index_;
}

const vesk_engine::mentions::MentionIndex& GraphState::mention_index() {
  std::lock_guard<std::mutex> lock(mention_index_mutex_);
  if (!mention_index_) mention_index_ = std::make_unique<const vesk_engine::mentions::MentionIndex>(graph, repo_roots);
  return *mention_index_;
}

const vesk_graph::resolvers::http::RouteMounts* GraphState::route_mounts() {
  std::lock_guard<std::mutex> lock(route_mounts_mutex_);
  // A null pointer means nobody has asked yet. An empty result is stored as well, so a graph that
  // mounts nothing is not read again on each question.
  if (!route_mounts_) {
    vesk_graph::resolvers::http::RouteMounts mounts;
    if (overlay_applied && !repo_roots.empty()) {
      const std::vector<std::pair<vesk_core::RepoId, std::string>> roots(repo_roots.begin(), repo_roots.end());
      mounts = vesk_engine::outside::declared_route_mounts(graph, roots);
    }
    route_mounts_ = std::make_unique<const vesk_graph::resolvers::http::RouteMounts>(std::move(mounts));
  }
  return route_mounts_->empty() ? nullptr : route_mounts_.get();
}

// Each lock is released before the next is taken, so this adds no lock order that callers would
// have to respect.
void GraphState::graph_changed() {
  {
    std::lock_guard<std::mutex> lock(route_mounts_mutex_);
    route_mounts_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mention_index_mutex_);
    mention_index_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(site_index_mutex_);
    site_index_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(find_index_mutex_);
    find_index_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(edge_table_mutex_);
    edge_table_.reset();
  }
  std::lock_guard<std::mutex> lock(current_live_mutex_);
  current_live_.reset();
}

// Never waits: a conflict sets the Python error and leaves held_ false. With the count at 2, a
// shared borrow makes it 3 and an exclusive one is refused, since that needs exactly 0.
GraphBorrow::GraphBorrow(GraphState& state, Mode mode) : state_(state), mode_(mode) {
  if (mode == Mode::Shared) {
    int cur = state.borrows.load(std::memory_order_acquire);
    while (cur >= 0) {
      // On failure, which may be spurious, cur is reloaded with the present count, and the loop
      // tests its sign again before retrying.
      if (state.borrows.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel)) {
        held_ = true;
        return;
      }
    }
    raise(PyExc_RuntimeError, "Already mutably borrowed");
    return;
  }
  int expected = 0;
  if (state.borrows.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
    held_ = true;
    return;
  }
  raise(PyExc_RuntimeError, "Already borrowed");
}

GraphBorrow::~GraphBorrow() {
  // A refused borrow left the count untouched, so releasing it would take away somebody else's
  // borrow.
  if (!held_) return;
  if (mode_ == Mode::Shared) {
    state_.borrows.fetch_sub(1, std::memory_order_acq_rel);
  } else {
    // Before anyone can borrow again, so no reader sees an index of the old graph.
    state_.graph_changed();
    // A plain store is enough: while the count is -1 neither kind of borrow can change it.
    state_.borrows.store(0, std::memory_order_release);
  }
}

namespace {

void pygraph_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyGraphObject*>(self);
  // Deleting null does nothing, which covers an object freed before make_pygraph gave it a state.
  delete std::exchange(obj->state, nullptr);
  // Fetched before the memory is freed, because self can no longer be read afterwards.
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// The two read-only attributes.
PyObject* get_parse_errors(PyObject* self, void*) {
  return guarded("PyGraph.parse_errors", [&] {
    return with_graph(self, [](GraphState& g) -> PyObject* {
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(g.parse_errors.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < g.parse_errors.size(); ++i) {
        PyObject* item = py_text(g.parse_errors[i]);
        // The PyRef still owns the list here, so the partly filled list is released on this
        // return.
        if (item == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
      }
      return list.release();
    });
  });
}

PyObject* get_overlay_applied(PyObject* self, void*) {
  return guarded("PyGraph.overlay_applied", [&] {
    return with_graph(self, [](GraphState& g) -> PyObject* { return py_bool(g.overlay_applied); });
  });
}

PyGetSetDef pygraph_getset[] = {
    {"parse_errors", get_parse_errors, nullptr,
     "A new list of the files that failed to parse, each \"<path>: <reason>\", in walk order.", nullptr},
    {"overlay_applied", get_overlay_applied, nullptr,
     "False only for a graph built with overlay=False (the extraction-only graph).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The union of every method block, terminated; kept for the process because
// the type object points into it.
bool collect_methods(std::vector<PyMethodDef>& out) {
  // The vector is static in create_type, so a retry after a failed attempt must not find the
  // earlier entries.
  out.clear();
  for (const MethodBlock* block : registered_method_blocks()) {
    for (const PyMethodDef& def : block->methods) {
      const std::string_view name = def.ml_name;
      // Compares with everything gathered so far, so a name repeated within one block is caught
      // too.
      for (const PyMethodDef& seen : out) {
        if (name == seen.ml_name) {
          const std::string what = fmt::format("two method blocks define PyGraph.{}", name);
          raise_internal("vesk_py", what.c_str());
          return false;
        }
      }
      out.push_back(def);
    }
  }
  // CPython finds the end of a method table by this null entry.
  out.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  return true;
}

PyObject* create_type() {
  static std::vector<PyMethodDef> methods;
  if (!collect_methods(methods)) return nullptr;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(pygraph_dealloc)},
      {Py_tp_doc, const_cast<char*>("A merged code graph, made by the build, load and merge calls.")},
      {Py_tp_methods, nullptr},
      {Py_tp_getset, pygraph_getset},
      {0, nullptr},
  };
  // Set only now because the vector may move its storage while it grows. The index must remain
  // that of the Py_tp_methods entry.
  slots[2].pfunc = methods.data();
  static PyType_Spec spec = {
      "vesk_py.PyGraph",
      static_cast<int>(sizeof(PyGraphObject)),
      0,
      // No constructor, no subclasses, no attributes set on the shared type.
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
      slots,
  };
  return PyType_FromSpec(&spec);
}

}  // namespace

PyTypeObject* pygraph_type() {
  // Created once per process and never released: every module object shares it.
  // The interpreter lock serialises the first calls.
  static PyObject* type = nullptr;
  // A failed creation leaves the pointer null, so the next call tries again.
  if (type == nullptr) type = create_type();
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* make_pygraph(std::unique_ptr<GraphState> state) {
  PyTypeObject* type = pygraph_type();
  if (type == nullptr) return nullptr;
  // The allocator is called directly because the type disallows instantiation from Python.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  if (alloc == nullptr) return nullptr;
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // Ownership passes only here; on every earlier return the unique_ptr frees the state.
  reinterpret_cast<PyGraphObject*>(obj)->state = state.release();
  return obj;
}

GraphState* receiver_state(PyObject* self) {
  PyTypeObject* type = pygraph_type();
  if (type == nullptr) return nullptr;
  if (self == nullptr || !PyObject_TypeCheck(self, type)) {
    const std::string got = self == nullptr ? std::string("NULL") : type_name(self);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'PyGraph'", got.c_str());
    return nullptr;
  }
  GraphState* state = reinterpret_cast<PyGraphObject*>(self)->state;
  if (state == nullptr) raise_internal("PyGraph", "instance without a graph");
  return state;
}

}  // namespace vesk_py
