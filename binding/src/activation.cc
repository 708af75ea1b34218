// The binding module "activation": spreading activation from seed nodes over
// the whole merged graph, answered as (id, score) tuples built directly.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "graph.h"
#include "py_ref.h"
#include "registration.h"
#include "values.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_py {

namespace {

// Answers the activate call of the Python graph object: arguments are unpacked, converted to
// engine types, run through the graph's activation, and the ranking is copied into a Python list
// of two-item tuples. Conversion failures return null with the Python exception set, before the
// graph is queried. The method table and the registration object at the end connect the function
// to the rest of the binding.
PyObject* activate(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.activate", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"seed_ids"}, {"top_k", false}, {"profile", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.activate", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::uint64_t> raw;
      std::optional<std::size_t> top_k;
      std::optional<std::string> profile;
      // Seeds are converted first, so when several arguments are bad the seed_ids error is the one
      // reported.
      if (!args::to_u64_list(in[0], "seed_ids", raw)) return nullptr;
      if (!args::absent(in[1])) {
        std::size_t k = 0;
        if (!args::to_count(in[1], "top_k", k)) return nullptr;
        top_k = k;
      }
      if (!args::to_opt_str(in[2], "profile", profile)) return nullptr;

      std::vector<vesk_core::NodeId> seeds;
      seeds.reserve(raw.size());
      for (std::uint64_t v : raw) seeds.push_back(vesk_core::NodeId{v});
      // The string_view points into the local profile string, which must stay alive for the whole
      // call.
      vesk_activation::ActivationConfig config = vesk_engine::profile::CODE_PROFILE.activation_config(
          profile ? std::optional<std::string_view>(*profile) : std::nullopt);
      // Tests whether a value was given, not whether it is nonzero: top_k=0 sets the limit to 0,
      // while None keeps the configuration's own limit.
      if (top_k) config.top_k = *top_k;
      const vesk_activation::ActivateResult result = s.graph.activate(seeds, config, s.edge_table());

      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(result.ranked.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < result.ranked.size(); ++i) {
        PyRef id = PyRef::steal(py_u64(result.ranked[i].first.value));
        PyRef score = PyRef::steal(PyFloat_FromDouble(result.ranked[i].second));
        if (!id || !score) return nullptr;
        // PyTuple_Pack takes its own references, so the two PyRefs still release theirs at the end
        // of each pass.
        PyObject* row = PyTuple_Pack(2, id.get(), score.get());
        if (row == nullptr) return nullptr;
        // PyList_SetItem steals the reference to row, so row must not be released here. Slots not
        // yet filled are null, which list deallocation accepts on an early return.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row);
      }
      return list.release();
    });
  });
}

// Stores a three-argument handler in the two-argument PyCFunction slot. This only works with
// METH_KEYWORDS in the flags, which makes the interpreter call it with the keyword dict as well.
template <class F>
PyCFunction kw_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef activation_methods[] = {
    {"activate", kw_method(activate), METH_VARARGS | METH_KEYWORDS,
     "activate($self, seed_ids, top_k=None, profile=None)\n--\n\n"
     "Ranks nodes by personalised PageRank from seed_ids (a sequence of node ids) over every edge of the graph, "
     "cross edges included. top_k: at most this many rows (50 when None). profile names an edge-weight profile "
     "(\"repair\", \"review\", \"onboard\", \"centrality\"); None or any other name keeps the base weights. "
     "Returns a list of (id, score), highest score first (ties by smaller id). Raises no error of its own: ids "
     "that name no node are skipped."},
};

constexpr MethodBlock activation_block{"activation", activation_methods};
const MethodBlockRegistration activation_block_registration(activation_block);

}  // namespace

}  // namespace vesk_py
