// The binding module "graph": the PyGraph methods over the instance's own state,
// the counts and the cell listing of one node.
#include <cstdint>

#include "args.h"
#include "graph.h"
#include "py_ref.h"
#include "registration.h"
#include "values.h"

namespace vesk_py {

namespace {

// Adds the list sizes without looking for duplicates, so a node held by two repository graphs
// counts twice.
std::size_t node_total(const MergedGraph& g) {
  std::size_t n = 0;
  for (const auto& repo : g.repos) n += repo.nodes.size();
  return n;
}

// Starts from the cross edges, which lie outside the repositories' own lists: 3 cross edges and
// two repositories with 10 and 5 edges give 18.
std::size_t edge_total(const MergedGraph& g) {
  std::size_t n = g.cross_edges.size();
  for (const auto& repo : g.repos) n += repo.edges.size();
  return n;
}

// The second parameter is unused: METH_NOARGS functions are still called with two arguments, the
// second being null.
PyObject* node_count(PyObject* self, PyObject*) {
  return guarded("PyGraph.node_count", [&] {
    return with_graph(self, [](GraphState& s) { return PyLong_FromSize_t(node_total(s.graph)); });
  });
}

PyObject* edge_count(PyObject* self, PyObject*) {
  return guarded("PyGraph.edge_count", [&] {
    return with_graph(self, [](GraphState& s) { return PyLong_FromSize_t(edge_total(s.graph)); });
  });
}

PyObject* cross_edge_count(PyObject* self, PyObject*) {
  return guarded("PyGraph.cross_edge_count", [&] {
    return with_graph(self, [](GraphState& s) { return PyLong_FromSize_t(s.graph.cross_edges.size()); });
  });
}

// (cell type id, payload text) per cell of the first node with that id; a bytes
// payload gives "".
PyObject* cells_of(const vesk_core::Node& node) {
  // The list is created at its final size with empty slots, so each index must be filled before it
  // is released to the caller.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(node.cells.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < node.cells.size(); ++i) {
    const vesk_core::Cell& cell = node.cells[i];
    const std::string_view text =
        cell.payload.kind == vesk_core::PayloadKind::Bytes ? std::string_view() : std::string_view(cell.payload.data);
    PyRef id = PyRef::steal(PyLong_FromUnsignedLong(cell.kind.value));
    PyRef payload = PyRef::steal(py_text(text));
    // Both objects are made before either is tested; whichever succeeded is released by its PyRef.
    if (!id || !payload) return nullptr;
    // PyTuple_Pack takes its own references to the two items, so the PyRefs may drop theirs at the
    // end of the round.
    PyObject* pair = PyTuple_Pack(2, id.get(), payload.get());
    if (pair == nullptr) return nullptr;
    // Takes over the reference to pair, so it must not be released here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list.release();
}

PyObject* node_cells(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.node_cells", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_id"}};
    PyObject* in[1];
    if (!args::unpack("PyGraph.node_cells", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::uint64_t id = 0;
      // The id is converted inside the borrow, so a wrong receiver or a borrow conflict is
      // reported before a bad node_id.
      if (!args::to_u64(in[0], "node_id", id)) return nullptr;
      for (const auto& repo : s.graph.repos) {
        for (const auto& node : repo.nodes) {
          // Returns at the first match in repository order; a later node with the same id is not
          // looked at.
          if (node.id.value == id) return cells_of(node);
        }
      }
      // An unknown id is an ordinary answer, an empty list, and sets no error.
      return PyList_New(0);
    });
  });
}

// This table has no null entry at its end: collect_methods copies each entry and adds the
// terminator itself. A null entry here would reach its name comparison as a null string.
PyMethodDef graph_methods[] = {
    {"node_count", node_count, METH_NOARGS,
     "node_count($self)\n--\n\nReturns the number of nodes: the sum of every repository graph's node list."
     " Raises no error of its own."},
    {"edge_count", edge_count, METH_NOARGS,
     "edge_count($self)\n--\n\nReturns the number of edges: every repository graph's edges plus the cross edges."
     " Raises no error of its own."},
    {"cross_edge_count", cross_edge_count, METH_NOARGS,
     "cross_edge_count($self)\n--\n\nReturns the number of cross edges: the edges the build's resolvers and passes add "
     "beside the repository graphs' own, listed last by edges_json(). They pair clients with servers between "
     "repositories but also join nodes inside one (test edges, gRPC services to their servers, …), so a "
     "single repository has some too. Raises no error of its own."},
    {"node_cells", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(node_cells)),
     METH_VARARGS | METH_KEYWORDS,
     "node_cells($self, node_id)\n--\n\n"
     "The cells of the node node_id. Returns them as (cell type id, payload text) pairs, in the node's cell "
     "order; a bytes payload gives \"\". The first repository graph holding the id answers; an unknown id gives "
     "[]. Pair the ids with cell_type_names(). Raises no error of its own."},
};

constexpr MethodBlock graph_block{"graph", graph_methods};
// A namespace-scope object, constructed at static initialisation. The block has to be registered
// before the first pygraph_type() call, because the method table is gathered only once the type is
// created.
const MethodBlockRegistration graph_block_registration(graph_block);

}  // namespace

}  // namespace vesk_py
