// The binding module "duplicate_flows": entry points that do the same work.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/flows/duplicate_flows.h"

namespace vesk_py {

namespace {

// Converts and checks the arguments before entering with_graph, so a bad one is refused without
// touching the graph state. Each converter that fails is followed by a null return, which tells
// CPython that an exception is set.
PyObject* duplicate_flows_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.duplicate_flows", [&]() -> PyObject* {
    // Positions here must match the indexes of in below: a parameter inserted in the middle shifts
    // every later read.
    static constexpr args::Param params[] = {{"scope", false},     {"depth", false},         {"threshold", false},
                                             {"min_size", false},  {"include_tests", false}, {"keep_hubs", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.duplicate_flows", a, kw, params, in)) return nullptr;
    // Starts from the engine's own defaults. An argument that unpack leaves null is skipped below
    // and keeps that default, so the defaults in the docstring's signature have to be kept equal
    // to those of DupFlowArgs by hand.
    vesk_engine::duplicate_flows::DupFlowArgs options;
    // No null test is needed here, because to_opt_str takes the absent case itself.
    if (!args::to_opt_str(in[0], "scope", options.scope)) return nullptr;
    if (in[1] != nullptr && !args::to_count(in[1], "depth", options.depth)) return nullptr;
    if (in[2] != nullptr && !args::to_number(in[2], "threshold", options.threshold)) return nullptr;
    if (in[3] != nullptr && !args::to_count(in[3], "min_size", options.min_size)) return nullptr;
    if (in[4] != nullptr && !args::to_bool(in[4], "include_tests", options.include_tests)) return nullptr;
    if (in[5] != nullptr && !args::to_bool(in[5], "keep_hubs", options.keep_hubs)) return nullptr;
    // The engine states the allowed range and the wording, so both stay in one place. By the
    // documented range (0, 1], 1 passes while 0 or 1.2 raises ValueError.
    if (const auto error = vesk_engine::duplicate_flows::threshold_error(options.threshold)) {
      raise(PyExc_ValueError, *error);
      return nullptr;
    }
    // Surface and seed are not Python parameters. The seed is the engine's constant, so repeated
    // calls run with the same one.
    options.surface = "py";
    options.seed = vesk_engine::duplicate_flows::SEED;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      auto answer = vesk_engine::duplicate_flows::duplicate_flows(s.graph, s.repo_labels, options);
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

PyMethodDef duplicate_flows_methods[] = {
    {"duplicate_flows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(duplicate_flows_method)),
     METH_VARARGS | METH_KEYWORDS,
     "duplicate_flows($self, scope=None, depth=6, threshold=0.8, min_size=3, include_tests=False, "
     "keep_hubs=False)\n--\n\n"
     "Entry points whose forward flows reach the same nodes: exact groups (identical reached sets, e.g. two "
     "routes on one handler) and near groups (verified Jaccard similarity of at least `threshold`).\n\n"
     "scope: a repository-relative path prefix or project label choosing the entry points compared.\n"
     "depth: hops of each forward walk.\n"
     "threshold: in (0, 1]; the smallest Jaccard that joins a near group.\n"
     "min_size: the fewest nodes a flow needs to take part (0 behaves as 1).\n"
     "include_tests: keep test functions and test-fixture entry points.\n"
     "keep_hubs: keep utility hubs (shared helpers with many callers) inside the flows.\n\n"
     "Returns {entries, flows, hubs_ignored, candidates, oversized_buckets, groups, absence}; each group {kind, "
     "tier, entries, jaccard, shared, union, differing (at most 10), services}. Raises ValueError \"threshold "
     "must be in (0, 1], got ...\"."},
};

// Constructing the registration object during static initialisation is what hands this table over;
// no function here refers to it.
constexpr MethodBlock duplicate_flows_block{"duplicate_flows", duplicate_flows_methods};
const MethodBlockRegistration duplicate_flows_block_registration(duplicate_flows_block);

}  // namespace

}  // namespace vesk_py
