// The binding module "arch": the coverage caveats, the project roots and the service map of the graph.
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/services/service_map.h"

namespace vesk_py {

namespace {

// Three argument-free queries on the graph object share one path: enter through guarded and
// with_graph, let the engine compute an answer from the graph state, turn it into JSON form, and
// convert that to Python objects. No engine logic lives here, so the shape of each result is
// decided by the engine's JSON functions. The table and registration at the end expose the three
// functions.
PyObject* coverage(PyObject* self, PyObject*) {
  return guarded("PyGraph.coverage", [&] {
    return with_graph(self, [](GraphState& s) {
      const auto notes = vesk_engine::coverage::coverage_report(s.graph);
      return convert::to_py(vesk_engine::coverage::notes_json(notes));
    });
  });
}

// Works in two steps, as coverage does: the engine first collects the roots into a local, then a
// separate function renders them, so a change to the returned keys belongs in project_roots_json.
PyObject* project_roots(PyObject* self, PyObject*) {
  return guarded("PyGraph.project_roots", [&] {
    return with_graph(self, [](GraphState& s) {
      const auto roots = vesk_engine::answers::project_roots(s.graph);
      return convert::to_py(vesk_engine::answers::project_roots_json(roots));
    });
  });
}

// Unlike its two neighbours, this one also reads repo_labels from the state, so its answer depends
// on the labels as well as on the graph. The result object renders itself through to_json().
PyObject* service_map(PyObject* self, PyObject*) {
  return guarded("PyGraph.service_map", [&] {
    return with_graph(self, [](GraphState& s) {
      return convert::to_py(vesk_engine::services::service_map(s.graph, s.repo_labels).to_json());
    });
  });
}

// METH_NOARGS makes the interpreter reject any argument before a handler runs, which is why the
// handlers ignore their second parameter and fit PyCFunction without a cast. In each docstring,
// the first line up to the "--" marker is parsed by CPython as the signature, so its layout must
// be kept.
PyMethodDef arch_methods[] = {
    {"coverage", coverage, METH_NOARGS,
     "coverage($self)\n--\n\n"
     "The known extraction blind spots that apply to the languages of this graph. Returns a list of "
     "{language, edge_category, note, verify, edges_found}, where edges_found counts the edges of the row's "
     "category in the whole graph (0 for \"*\"). Rows for every language (\"*\") always apply. "
     "Raises no error of its own."},
    {"project_roots", project_roots, METH_NOARGS,
     "project_roots($self)\n--\n\n"
     "The manifest-rooted sub-projects recorded in this graph. Returns them sorted by path, as a list of "
     "{qname, label, ecosystem, manifest, path} (path \".\" for the repository root). A scope argument of "
     "the lookup calls accepts any of these paths, qualified names or labels. Raises no error of its own."},
    {"service_map", service_map, METH_NOARGS,
     "service_map($self)\n--\n\n"
     "The services of this graph and the links between them. Returns {keying, services, links, self_links, "
     "unlocated_nodes}. keying is \"per_repo\" (several repositories), \"project_roots\" (nested projects) "
     "or \"top_level_dir\". Each service is {id, repo, languages, files, nodes, routes, endpoints, "
     "cli_commands, queue_consumers, inbound, outbound}; each link between two services is {from, to, "
     "mechanism, channel, count, confidence, example_from_qname, example_to_qname}, the cross-repository "
     "edges of one mechanism (edge category) and channel (route, topic, service name) aggregated. "
     "self_links counts aggregated links inside one service; unlocated_nodes the nodes without a file. "
     "Raises no error of its own."},
};

constexpr MethodBlock arch_block{"arch", arch_methods};
// Constructed during static initialisation for its side effect; nothing else in this file refers
// to it, yet removing it would cut the table off from the binding.
const MethodBlockRegistration arch_block_registration(arch_block);

}  // namespace

}  // namespace vesk_py
