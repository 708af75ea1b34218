// The binding module "traversal": one-hop neighbours, breadth-first walks,
// predecessors, reachability from sources and shortest paths over the merged
// graph, answered as host values built directly (no JSON in between).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "args.h"
#include "graph.h"
#include "py_ref.h"
#include "registration.h"
#include "values.h"
#include "vesk/core/vocabulary.h"

namespace vesk_py {

namespace {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;
using vesk_graph::types::CategoryFilter;
using vesk_graph::types::Reach;

// ---- argument values ----

bool parse_direction(std::string_view text, Reach& out) {
  // The match is exact and case-sensitive: "out" is accepted, "Out" and the empty string are not.
  // On failure out keeps its old value and the Python error is already set, so callers only have
  // to return null.
  if (text == "out") {
    out = Reach::Forward;
  } else if (text == "in") {
    out = Reach::Backward;
  } else if (text == "both") {
    out = Reach::Both;
  } else {
    raise(PyExc_ValueError,
          fmt::format("unknown direction '{}'; valid directions: \"out\", \"in\", \"both\"", text));
    return false;
  }
  return true;
}

// Converts the categories argument (None = every category). The value check is
// separate so it runs after every conversion.
bool convert_categories(PyObject* arg, std::optional<std::vector<std::uint64_t>>& out) {
  // Tells no filter from an empty one. None or a missing argument leaves the optional without a
  // value, while an empty list gives an optional that holds an empty vector, and check_categories
  // keeps that difference.
  if (args::absent(arg)) {
    out.reset();
    return true;
  }
  // Filled as a local first, so out is not changed when an element fails to convert.
  std::vector<std::uint64_t> ids;
  if (!args::to_u64_list(arg, "categories", ids)) return false;
  out = std::move(ids);
  return true;
}

// Turns raw ids into the graph's filter, keeping their order and any duplicates. It raises at the
// first id out of range and leaves out as it was.
bool check_categories(const std::optional<std::vector<std::uint64_t>>& ids, CategoryFilter& out) {
  if (!ids) {
    // No value in, no value out: this is the form that stands for every category.
    out.reset();
    return true;
  }
  std::vector<EdgeCategoryId> filter;
  filter.reserve(ids->size());
  for (std::uint64_t id : *ids) {
    // Valid ids run from 1 to COUNT inclusive, so 0 is refused. The comparison has to be made on
    // the 64-bit value, before the cast below: 4294967297 would be cut to 1 by the cast and pass
    // as a valid category.
    if (id < 1 || id > vesk_core::edge_category::COUNT) {
      raise(PyExc_ValueError,
            fmt::format("unknown edge category id {}; valid ids are those category_names() lists", id));
      return false;
    }
    filter.push_back(EdgeCategoryId{static_cast<std::uint32_t>(id)});
  }
  out = std::move(filter);
  return true;
}

// Writes the fallback first, so a missing argument needs no further step. Only a null slot counts
// as missing: an explicit None goes to the converter, unlike in the categories argument. Each
// method gives its own fallback: 3 for bfs and predecessors, 6 for reachable_by, 12 for
// shortest_path.
bool convert_depth(PyObject* arg, std::size_t fallback, std::size_t& out) {
  out = fallback;
  return arg == nullptr || args::to_count(arg, "depth", out);
}

// ---- host rows ----

// A list of `n` items made by make(i) (a new reference or null).
template <class Make>
PyObject* build_list(std::size_t n, Make&& make) {
  // A new list of this length starts with empty slots, and each must be filled before the list
  // reaches Python code. The PyRef owns it until then. With n = 0 the loop is skipped and an empty
  // list is returned.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = make(i);
    // make has set the error by then. Leaving here drops the PyRef, which frees the list together
    // with the items already placed; slots still empty do no harm when a list is freed.
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  // Gives up ownership without lowering the count, so the caller receives the one reference.
  return list.release();
}

// Shared by predecessors and reachable_by, whose rows are bare ids; the order of the vector
// becomes the order of the list.
PyObject* id_list(const std::vector<NodeId>& ids) {
  return build_list(ids.size(), [&](std::size_t i) { return py_u64(ids[i].value); });
}

// ---- methods ----

PyObject* neighbours(PyObject* self, PyObject* a, PyObject* kw) {
  // Runs in three stages that the other walks repeat: convert every argument, then check the
  // values, then ask the graph and build the rows.
  return guarded("PyGraph.neighbours", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_id"}, {"direction", false}, {"categories", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.neighbours", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t node = 0;
      // The default direction, used when the slot is null. It goes through parse_direction like
      // any given text, so there is no separate path for it.
      std::string direction_text = "out";
      std::optional<std::vector<std::uint64_t>> category_ids;
      if (!args::to_u64(in[0], "node_id", node)) return nullptr;
      if (in[1] != nullptr && !args::to_str(in[1], "direction", direction_text)) return nullptr;
      if (!convert_categories(in[2], category_ids)) return nullptr;
      Reach direction{};
      CategoryFilter filter;
      // Value checks start only after all conversions. A call with an unknown direction and a
      // categories argument of the wrong type therefore reports the type first.
      if (!parse_direction(direction_text, direction)) return nullptr;
      if (!check_categories(category_ids, filter)) return nullptr;
      const auto rows = s.graph.neighbours(NodeId{node}, direction, filter);
      return build_list(rows.size(), [&](std::size_t i) {
        const auto& r = rows[i];
        return Py_BuildValue("(KIs)", static_cast<unsigned long long>(r.node.value),
                             static_cast<unsigned int>(r.category.value), r.reach == Reach::Forward ? "out" : "in");
      });
    });
  });
}

// Like neighbours with a depth added; each row also tells where the walk came from, so a caller
// can rebuild the path to a node by following the parent ids.
PyObject* bfs(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.bfs", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_id"}, {"direction", false}, {"categories", false}, {"depth", false}};
    PyObject* in[4];
    if (!args::unpack("PyGraph.bfs", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t node = 0;
      std::string direction_text = "out";
      std::optional<std::vector<std::uint64_t>> category_ids;
      std::size_t depth = 0;
      if (!args::to_u64(in[0], "node_id", node)) return nullptr;
      if (in[1] != nullptr && !args::to_str(in[1], "direction", direction_text)) return nullptr;
      if (!convert_categories(in[2], category_ids)) return nullptr;
      // The depth is converted with the other arguments, ahead of the value checks, so a bad depth
      // is reported before an unknown direction.
      if (!convert_depth(in[3], 3, depth)) return nullptr;
      Reach direction{};
      CategoryFilter filter;
      if (!parse_direction(direction_text, direction)) return nullptr;
      if (!check_categories(category_ids, filter)) return nullptr;
      // The graph's walk takes a set of seeds, so the single node is wrapped in an array of one.
      const NodeId seeds[] = {NodeId{node}};
      const auto rows = s.graph.bfs(seeds, direction, filter, depth);
      return build_list(rows.size(), [&](std::size_t i) {
        const auto& r = rows[i];
        // K, n, I, K stand for unsigned long long, Py_ssize_t, unsigned int and unsigned long
        // long; the casts have to follow any change of this string. A row (9, 2, 1, 5) says that
        // node 9 was reached after 2 hops over an edge of category 1 from node 5.
        return Py_BuildValue("(KnIK)", static_cast<unsigned long long>(r.node.value),
                             static_cast<Py_ssize_t>(r.depth), static_cast<unsigned int>(r.category.value),
                             static_cast<unsigned long long>(r.parent.value));
      });
    });
  });
}

// Has no direction argument, since its name already fixes one; only the category ids need a value
// check.
PyObject* predecessors(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.predecessors", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_id"}, {"categories", false}, {"depth", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.predecessors", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t node = 0;
      std::optional<std::vector<std::uint64_t>> category_ids;
      std::size_t depth = 0;
      if (!args::to_u64(in[0], "node_id", node)) return nullptr;
      if (!convert_categories(in[1], category_ids)) return nullptr;
      if (!convert_depth(in[2], 3, depth)) return nullptr;
      CategoryFilter filter;
      if (!check_categories(category_ids, filter)) return nullptr;
      // Returns ids alone, without hops or parents; a caller who needs those can use bfs with
      // direction "in".
      return id_list(s.graph.predecessors(NodeId{node}, filter, depth));
    });
  });
}

// Takes one sink and many candidate sources, and lets the graph pick out those that reach it.
PyObject* reachable_by(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.reachable_by", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"sink_id"}, {"source_ids"}, {"categories", false}, {"depth", false}};
    PyObject* in[4];
    if (!args::unpack("PyGraph.reachable_by", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t sink = 0;
      std::vector<std::uint64_t> sources;
      std::optional<std::vector<std::uint64_t>> category_ids;
      std::size_t depth = 0;
      if (!args::to_u64(in[0], "sink_id", sink)) return nullptr;
      if (!args::to_u64_list(in[1], "source_ids", sources)) return nullptr;
      if (!convert_categories(in[2], category_ids)) return nullptr;
      if (!convert_depth(in[3], 6, depth)) return nullptr;
      CategoryFilter filter;
      if (!check_categories(category_ids, filter)) return nullptr;
      // The ids are wrapped only after the category check, so a call that fails there does no
      // copying. Order and duplicates go to the graph as given.
      std::vector<NodeId> source_ids;
      source_ids.reserve(sources.size());
      for (std::uint64_t id : sources) source_ids.push_back(NodeId{id});
      return id_list(s.graph.reachable_by(NodeId{sink}, source_ids, filter, depth));
    });
  });
}

PyObject* shortest_path(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.shortest_path", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"from_id"}, {"to_id"}, {"direction", false}, {"categories", false}, {"depth", false}};
    PyObject* in[5];
    if (!args::unpack("PyGraph.shortest_path", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      // The default is "both" here, while neighbours and bfs start from "out", so a path found
      // without a direction may run against its edges.
      std::string direction_text = "both";
      std::optional<std::vector<std::uint64_t>> category_ids;
      std::size_t depth = 0;
      if (!args::to_u64(in[0], "from_id", from)) return nullptr;
      if (!args::to_u64(in[1], "to_id", to)) return nullptr;
      if (in[2] != nullptr && !args::to_str(in[2], "direction", direction_text)) return nullptr;
      if (!convert_categories(in[3], category_ids)) return nullptr;
      if (!convert_depth(in[4], 12, depth)) return nullptr;
      Reach direction{};
      CategoryFilter filter;
      if (!parse_direction(direction_text, direction)) return nullptr;
      if (!check_categories(category_ids, filter)) return nullptr;
      const auto path = s.graph.shortest_path(NodeId{from}, NodeId{to}, direction, filter, depth);
      // No path within the depth is an ordinary result and becomes None, with no error set. It
      // stays distinct from a list, which is returned even when both ids are equal.
      if (!path) return py_none();
      return build_list(path->size(), [&](std::size_t i) -> PyObject* {
        const auto& step = (*path)[i];
        PyRef id = PyRef::steal(py_u64(step.node.value));
        // A step without a category, such as the starting node, gets None in its place. A path
        // from 4 to 9 over one edge of category 2 reads [(4, None), (9, 2)]. Both branches have to
        // yield a PyRef, so None is wrapped as a borrowed object while the new integer is taken
        // over.
        PyRef category = step.category ? PyRef::steal(PyLong_FromUnsignedLong(step.category->value))
                                       : PyRef::borrow(Py_None);
        // Either integer may fail to be created; the PyRef of the other one then releases it on
        // return.
        if (!id || !category) return nullptr;
        // PyTuple_Pack takes references of its own, so the two PyRefs still release theirs at the
        // end of the call. Passing released pointers here would leak them.
        return PyTuple_Pack(2, id.get(), category.get());
      });
    });
  });
}

// Casts a keyword function to the table's two-parameter type by way of void (*)(), which avoids a
// compiler warning. It is only correct for rows flagged METH_KEYWORDS, where Python calls the
// function with three arguments.
template <class F>
PyCFunction kw_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// What every walk says of its categories argument and its errors.
#define VESK_CATEGORIES_DOC \
  "categories: None for every edge category, or a sequence of category ids (category_names()). "
// Used by the three walks that take a direction; the two without one use the shorter text below,
// so a new walk has to pick the one matching its arguments.
#define VESK_DIRECTED_RAISES "Raises ValueError for an unknown direction or category id."
#define VESK_UNDIRECTED_RAISES "Raises ValueError for an unknown category id."

// The defaults in the signature texts are copies: the directions and the depths 3, 3, 6 and 12 are
// set inside the methods above and have to be changed in both places.
PyMethodDef traversal_methods[] = {
    {"neighbours", kw_method(neighbours), METH_VARARGS | METH_KEYWORDS,
     "neighbours($self, node_id, direction=\"out\", categories=None)\n--\n\n"
     "The one-hop neighbours of node_id, in edge order. direction is \"out\", \"in\" or \"both\" (a self-loop "
     "is listed once, as \"out\"). " VESK_CATEGORIES_DOC
     "Returns a list of (other id, category id, \"out\" or \"in\"); an unknown node_id gives []. "
     VESK_DIRECTED_RAISES},
    {"bfs", kw_method(bfs), METH_VARARGS | METH_KEYWORDS,
     "bfs($self, node_id, direction=\"out\", categories=None, depth=3)\n--\n\n"
     "A breadth-first walk from node_id up to depth hops (depth=0 reaches nothing), along edges in direction "
     "\"out\", \"in\" or \"both\". " VESK_CATEGORIES_DOC
     "Returns every node reached, in discovery order, as (id, hops, category id of the edge that first reached "
     "it, id it was first reached from); node_id itself is not listed. " VESK_DIRECTED_RAISES},
    {"predecessors", kw_method(predecessors), METH_VARARGS | METH_KEYWORDS,
     "predecessors($self, node_id, categories=None, depth=3)\n--\n\n"
     "The nodes that reach node_id within depth hops. " VESK_CATEGORIES_DOC
     "Returns their ids in discovery order, node_id excluded. " VESK_UNDIRECTED_RAISES},
    {"reachable_by", kw_method(reachable_by), METH_VARARGS | METH_KEYWORDS,
     "reachable_by($self, sink_id, source_ids, categories=None, depth=6)\n--\n\n"
     "Which of source_ids (a sequence of node ids) reach sink_id within depth hops. " VESK_CATEGORIES_DOC
     "Returns those members of source_ids, in their order; the sink is never its own hit. " VESK_UNDIRECTED_RAISES},
    {"shortest_path", kw_method(shortest_path), METH_VARARGS | METH_KEYWORDS,
     "shortest_path($self, from_id, to_id, direction=\"both\", categories=None, depth=12)\n--\n\n"
     "A fewest-hop path from from_id to to_id within depth hops, along edges in direction \"out\", \"in\" or "
     "\"both\". " VESK_CATEGORIES_DOC
     "Returns a list of (id, category id of the entering edge), starting (from_id, None), or None when to_id is "
     "not reached; equal ids give [(from_id, None)] without a walk. " VESK_DIRECTED_RAISES},
};

#undef VESK_CATEGORIES_DOC
#undef VESK_DIRECTED_RAISES
#undef VESK_UNDIRECTED_RAISES

constexpr MethodBlock traversal_block{"traversal", traversal_methods};
// The object looks unused, but it is the one place where the block is handed on for registration.
const MethodBlockRegistration traversal_block_registration(traversal_block);

}  // namespace

}  // namespace vesk_py
