// The binding module "trace": the cross-stack trace of a feature word and
// the forward flow of every entry point.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/flows/trace.h"

namespace vesk_py {

namespace {

// Converts every argument before with_graph is entered, so a call with bad values fails without
// reaching the graph state.
PyObject* cross_stack_trace_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.cross_stack_trace", [&]() -> PyObject* {
    // The true on feature spells out that it is required; the other three may be left out, and
    // their slots are then null.
    static constexpr args::Param params[] = {
        {"feature", true}, {"depth", false}, {"to", false}, {"max_paths", false}};
    PyObject* in[4];
    if (!args::unpack("PyGraph.cross_stack_trace", a, kw, params, in)) return nullptr;
    std::string feature;
    // depth and max_paths keep the values this record starts with when they are left out. The 6
    // and the 10 in the signature text are therefore copies of the engine's defaults and have to
    // be kept equal by hand.
    vesk_engine::trace::TraceArgs options;
    if (!args::to_str(in[0], "feature", feature)) return nullptr;
    if (in[1] != nullptr && !args::to_count(in[1], "depth", options.depth)) return nullptr;
    // The optional string converter is given the slot even when it is null, so there is no test in
    // front of it as there is for the two counts.
    if (!args::to_opt_str(in[2], "to", options.to)) return nullptr;
    // A 0 is not refused here: it goes through to the search, where the documentation gives it the
    // meaning of all paths.
    if (in[3] != nullptr && !args::to_count(in[3], "max_paths", options.max_paths)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // There is no error branch, because the result is a plain value: a word that matches nothing
      // comes back as an absence inside the answer, not as an exception.
      const auto answer = vesk_engine::trace::cross_stack_trace_with_live(s.graph, s.live(), feature, options);
      return convert::to_py(answer.to_json());
    });
  });
}

// Same outline as the trace above, but with one optional argument and a list as its result.
PyObject* entry_flows_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.entry_flows", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"depth", false}};
    PyObject* in[1];
    if (!args::unpack("PyGraph.entry_flows", a, kw, params, in)) return nullptr;
    // Here the default is set in the binding itself and not by an engine record, so this 6 and the
    // one in the signature text have to be changed together.
    std::size_t depth = 6;
    if (in[0] != nullptr && !args::to_count(in[0], "depth", depth)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // The state's repository labels are passed along with the graph and the live data; the trace
      // above does not take them.
      const auto rows = vesk_engine::trace::entry_flows_with_live(s.graph, s.live(), s.repo_labels, depth);
      // The rows are a collection without a to_json of their own in this call, so a free function
      // turns them into JSON before the conversion to host values.
      return convert::to_py(vesk_engine::trace::entry_flows_json(rows));
    });
  });
}

// Both functions take keywords, so their three-parameter type is cast through void (*)() to fit
// the table, and METH_KEYWORDS makes Python pass all three. The part of each text before "--" is
// read by Python as the signature.
PyMethodDef trace_methods[] = {
    {"cross_stack_trace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cross_stack_trace_method)),
     METH_VARARGS | METH_KEYWORDS,
     "cross_stack_trace($self, feature, depth=6, to=None, max_paths=10)\n--\n\n"
     "Follows a feature forward across services along the flow categories (calls, uses, HTTP/RPC/queue/event "
     "flows, handlers, data access and the like).\n\n"
     "feature: a qualified name, a short name, a fuzzy name, or the key of an entry point (a dead end named by "
     "the word falls back on the entry point whose key matches it best).\n"
     "depth: the most hops of any walk (0 follows no edge).\n"
     "to: a second word; the paths then run from the feature to it, falling back on the shortest path over any "
     "edge walked either way (directed false).\n"
     "max_paths: the most paths answered (0 answers all).\n\n"
     "Returns {seed, target, resolved_by (qname, name, find, entry_flow or none), hops (the forward tree), paths "
     "(ranked: most services crossed, most mechanisms, longest first; each {rank, hops, cross_service_hops, "
     "mechanisms, length, directed}), truncated (the 50,000-step search budget was hit), absence}. Each hop is "
     "{depth, mechanism, cross_service, cross_repo, from_qname, to_qname, to_kind, to_live, to_file, to_line}. "
     "A word that names nothing or a dead end gives an absence. Raises no error of its own."},
    {"entry_flows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry_flows_method)),
     METH_VARARGS | METH_KEYWORDS,
     "entry_flows($self, depth=6)\n--\n\n"
     "What every entry point (route, consumer, command, job, main, test, component...) reaches forward within "
     "`depth` hops; an entry point that reaches nothing (and every one at depth 0) gets no row.\n\n"
     "Returns a list of {key (the entry's name lower-cased, spaces and hyphens as underscores), entry, reach, "
     "cross_service, mechanisms, services, hops}, sorted by key, entry qname and id. Raises no error of its own."},
};

constexpr MethodBlock trace_block{"trace", trace_methods};
// Not referred to by name anywhere below; building the object is what hands the block over, so it
// has to stay.
const MethodBlockRegistration trace_block_registration(trace_block);

}  // namespace

}  // namespace vesk_py
