// The binding module "hubs": which nodes carry the most structural load.
#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/why.h"
#include "vesk/engine/structure/hubs.h"

namespace vesk_py {

namespace {

// Converts and checks every argument before with_graph, so a bad argument is reported without the
// graph being borrowed, and ahead of any complaint about the receiver or a conflicting borrow.
PyObject* hubs_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.hubs", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"scope", false}, {"top", false}, {"category", false}, {"min_degree", false}, {"include_tests", false}};
    PyObject* in[5];
    if (!args::unpack("PyGraph.hubs", a, kw, params, in)) return nullptr;
    vesk_engine::structure::HubArgs options;
    if (!args::to_opt_str(in[0], "scope", options.scope)) return nullptr;
    // An omitted argument is null and leaves the default of HubArgs in place.
    if (in[1] != nullptr && !args::to_u64(in[1], "top", options.top)) return nullptr;
    if (!args::to_opt_str(in[2], "category", options.category)) return nullptr;
    if (in[3] != nullptr && !args::to_u32(in[3], "min_degree", options.min_degree)) return nullptr;
    if (in[4] != nullptr && !args::to_bool(in[4], "include_tests", options.include_tests)) return nullptr;
    options.surface = "py";
    if (options.category)
      if (const auto named = vesk_engine::why::edge_category_of(*options.category); !named) {
        // Only the success of the lookup matters here: the value found is dropped and the engine
        // receives the category as text. On failure the lookup's own message becomes the
        // ValueError.
        raise(PyExc_ValueError, named.error());
        return nullptr;
      }
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // The set kept for the graph, with the line a fresh walk would print.
      const vesk_engine::hubs::LiveFn live = [&s]() -> const LiveSet& {
        // Uses current_live() and not live(), so the answer follows a graph that was changed after
        // the first call.
        const auto& report = s.current_live();
        // current_live() prints nothing itself, so the line is printed here each time the function
        // is called, also when the report was already held.
        vesk_core::diag::diag_line(report.line);
        return report.set;
      };
      auto answer = vesk_engine::hubs::hubs(s.graph, s.repo_labels, options, live);
      // The engine does not see the parse errors, so their number is added to the absence
      // afterwards.
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

PyMethodDef hubs_methods[] = {
    {"hubs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hubs_method)), METH_VARARGS | METH_KEYWORDS,
     "hubs($self, scope=None, top=20, category=None, min_degree=5, include_tests=False)\n--\n\n"
     "The nodes that carry the most structural load, counted over the flow categories (calls, uses, HTTP/RPC/"
     "queue/event flows, injection, data access, heritage and the like; never tests, documents or manifest "
     "dependencies), or over the one category `category` names (any ASCII case, blanks trimmed).\n\n"
     "scope: a repository-relative path prefix or project label; only nodes under it are rows, while edges "
     "from outside still count.\n"
     "top: rows kept per list (0 keeps all).\n"
     "min_degree: the lower bound of both thresholds; each is the larger of it and the 99th percentile of the "
     "in-scope nodes' non-zero degrees.\n"
     "include_tests: keep test functions and test-fixture nodes (left out by default).\n\n"
     "Returns {fan_in, fan_out, cross_service, nodes, edges, p99_in, p99_out, absence}: fan_in lists nodes with "
     "many counted edges in, fan_out many out, cross_service nodes whose callers or callees lie in two or more "
     "services; each row {qname, kind, file, line, label (utility, orchestrator, bottleneck or connector), "
     "fan_in, fan_out, by_category ([name, in, out], five busiest), caller_services, callee_services, "
     "authority, hub (HITS scores), live, tier}. No qualifying node gives empty lists and an absence saying "
     "why. Raises ValueError \"unknown edge category `...`; valid: ...\" for a category no edge category is "
     "named."},
};

constexpr MethodBlock hubs_block{"hubs", hubs_methods};
// Registers the block by its constructor, which must run before the PyGraph type is first created.
const MethodBlockRegistration hubs_block_registration(hubs_block);

}  // namespace

}  // namespace vesk_py
