// The binding module "text": the dense and prose renderings of the instance's
// graph or of a part of it.
#include <string>
#include <vector>

#include "args.h"
#include "graph.h"
#include "registration.h"
#include "values.h"
#include "vesk/projection_text/dense_text.h"
#include "vesk/projection_text/prose.h"

namespace vesk_py {

namespace {

// Wraps raw integers as node ids one to one: order and duplicates are kept, so [7, 7, 3] gives
// three ids. Nothing is looked up here; ids that name no node are left for the graph's subset to
// deal with.
std::vector<vesk_core::NodeId> ids_of(const std::vector<std::uint64_t>& raw) {
  std::vector<vesk_core::NodeId> ids;
  ids.reserve(raw.size());
  for (std::uint64_t v : raw) ids.push_back(vesk_core::NodeId{v});
  return ids;
}

// Registered with METH_NOARGS, so the second parameter carries nothing and there is no unpacking
// step. Its signature is already that of a PyCFunction, hence no cast in the table below.
PyObject* dense_text(PyObject* self, PyObject*) {
  return guarded("PyGraph.dense_text", [&] {
    return with_graph(self, [](GraphState& s) { return py_text(vesk_projection_text::render_merged(s.graph)); });
  });
}

// Differs from dense_text only in the renderer it calls, the one that writes cell bodies in full.
PyObject* dense_text_full(PyObject* self, PyObject*) {
  return guarded("PyGraph.dense_text_full", [&] {
    return with_graph(self,
                      [](GraphState& s) { return py_text(vesk_projection_text::render_merged_full(s.graph)); });
  });
}

PyObject* dense_text_subset(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.dense_text_subset", [&]() -> PyObject* {
    // Only node_ids is required; the false marks full as an argument that may be left out, whose
    // slot is then null.
    static constexpr args::Param params[] = {{"node_ids"}, {"full", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.dense_text_subset", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::uint64_t> raw;
      // Stands when full is left out, so the default is the preview form, as in the signature
      // text.
      bool full = false;
      // Converted before full, so a bad node_ids is the error reported when both are wrong.
      if (!args::to_u64_list(in[0], "node_ids", raw)) return nullptr;
      if (in[1] != nullptr && !args::to_bool(in[1], "full", full)) return nullptr;
      // The restriction is made as a separate graph and the whole-graph renderers are then run on
      // it, so they need no notion of a selection. The held graph is what it is cut from and stays
      // the one used by later calls.
      const MergedGraph part = s.graph.subset(ids_of(raw));
      // Both branches produce the text of the same part; only the length of the cell bodies
      // differs.
      return py_text(full ? vesk_projection_text::render_merged_full(part) : vesk_projection_text::render_merged(part));
    });
  });
}

// Takes the same route as dense_text_subset, from id list to restricted graph to text, but has a
// single renderer and so no switch to read.
PyObject* prose(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.prose", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_ids"}};
    // The array length must match the number of entries in params, even for one argument.
    PyObject* in[1];
    if (!args::unpack("PyGraph.prose", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::uint64_t> raw;
      if (!args::to_u64_list(in[0], "node_ids", raw)) return nullptr;
      // Rendering works on this local part, which therefore has to stay alive until the text has
      // been made.
      const MergedGraph part = s.graph.subset(ids_of(raw));
      return py_text(vesk_projection_text::render_prose(part));
    });
  });
}

// The first two entries need no cast because they take no arguments; the other two take keywords
// and pass through void (*)() to reach the table's type. A change to a parameter or a default has
// to be repeated in the signature at the head of its text.
PyMethodDef text_methods[] = {
    {"dense_text", dense_text, METH_NOARGS,
     "dense_text($self)\n--\n\n"
     "Returns the dense text of the whole graph, for a language model: a legend, scope aliases of frequent qualified-"
     "name prefixes, the default kind and confidence, one topology line per call, handler or HTTP edge, and one "
     "block per node with its cells, long cell bodies cut to one-line previews. Raises no error of its own."},
    {"dense_text_full", dense_text_full, METH_NOARGS,
     "dense_text_full($self)\n--\n\n"
     "Returns the dense text of the whole graph with full cell bodies (source code is not cut to a preview)."
     " Raises no error of its own."},
    {"dense_text_subset", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dense_text_subset)),
     METH_VARARGS | METH_KEYWORDS,
     "dense_text_subset($self, node_ids, full=False)\n--\n\n"
     "Returns the dense text of the graph restricted to node_ids (a sequence of ints; ids that name no node "
     "are ignored), with previews, or with full cell bodies when full is True. Raises no error of its own."},
    {"prose", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(prose)), METH_VARARGS | METH_KEYWORDS,
     "prose($self, node_ids)\n--\n\n"
     "Returns a readable text of the nodes node_ids (a sequence of ints): per node its kind, qualified name and "
     "1-based location, then up to three lines of its documentation or, failing that, of its code."
     " Raises no error of its own."},
};

constexpr MethodBlock text_block{"text", text_methods};
// Nothing refers to this object by name; constructing it is what passes the block on, so it must
// stay even though it looks unused.
const MethodBlockRegistration text_block_registration(text_block);

}  // namespace

}  // namespace vesk_py
