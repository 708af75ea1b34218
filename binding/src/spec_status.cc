// The binding module "spec_status": declared API operations against the routes that implement them.
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/docs/spec_status.h"

namespace vesk_py {

namespace spec_status {

// Sets declared API operations against the routes in the graph and returns the table as JSON.
// spec_status_method converts the one optional argument inside with_graph and passes the graph and
// the repository labels from its state to spec_status_json, whose text convert::to_py makes into a
// host object. Nothing here adds a parse-error count to the answer.
std::string spec_status_json(const MergedGraph& graph, const RepoTexts& labels,
                             const std::optional<std::string>& feature) {
  // The view borrows the caller's string for the length of this call. An unset feature becomes
  // nullopt, meaning no filter, while an empty text would still be passed on as a feature.
  return vesk_engine::spec_status::spec_status(
             graph, labels, feature ? std::optional<std::string_view>(*feature) : std::nullopt)
      .to_json();
}

}  // namespace spec_status

namespace {

PyObject* spec_status_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.spec_status", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"feature", false}};
    // An array of one, because unpack fills a slot for each entry of params.
    PyObject* in[1];
    if (!args::unpack("PyGraph.spec_status", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::optional<std::string> feature;
      // No null test is needed before this call: to_opt_str takes the slot as it is and leaves
      // feature unset when nothing was given.
      if (!args::to_opt_str(in[0], "feature", feature)) return nullptr;
      return convert::to_py(spec_status::spec_status_json(s.graph, s.repo_labels, feature));
    });
  });
}

PyMethodDef spec_status_methods[] = {
    {"spec_status", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spec_status_method)),
     METH_VARARGS | METH_KEYWORDS,
     "spec_status($self, feature=None)\n--\n\n"
     "The HTTP operations that API contracts (OpenAPI documents, feature YAML files) declare, set against the "
     "server routes that implement them.\n\n"
     "feature: only the operations of this feature (the contract's feature, else its file stem).\n\n"
     "Returns {rows, by_feature, governed_services, ungoverned_routes}: rows {feature, source, method, path, "
     "status, confidence, pairing, route, handler, decl} with status implemented, declared_missing or "
     "undeclared; by_feature counts declared, implemented and declared_missing per feature; governed_services "
     "are the services implementing a declared operation; ungoverned_routes counts the routes outside them. "
     "Raises no error of its own."},
};

constexpr MethodBlock spec_status_block{"spec_status", spec_status_methods};
// Adds the block to the process-wide list at load time. The block is only pointed to, so it must
// stay alive as long as the process.
const MethodBlockRegistration spec_status_block_registration(spec_status_block);

}  // namespace

}  // namespace vesk_py
