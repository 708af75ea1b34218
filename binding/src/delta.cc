// The binding module "delta": the graph delta of a git revision against the working tree.
#include <string>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/history/delta.h"

namespace vesk_py {
namespace {

PyObject* graph_delta(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("graph_delta", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"base", false}};
    PyObject* in[2];
    if (!args::unpack("graph_delta", a, kw, params, in)) return nullptr;
    std::string repo, base = "HEAD";
    // Both arguments are converted before the engine starts, so a bad path or revision argument is
    // reported without building either side.
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    // The result has two layers: the outer one says whether watched delivered anything, the inner
    // one whether the engine succeeded. They are tested in that order, because reading the inner
    // one of an empty result would be undefined.
    auto delta = watched([&] { return vesk_engine::delta::graph_delta_vs_rev(repo, base); });
    if (!delta) return nullptr;
    // The unwrapping is written out instead of using convert::answer because the JSON comes from
    // the answer member of the record, and its row counts are logged first.
    if (!*delta) {
      raise(PyExc_ValueError, delta->error());
      return nullptr;
    }
    // A reference into delta, not a copy, so delta has to stay alive and unchanged until to_json
    // has run.
    const auto& answer = (*delta)->answer;
    // Node and edge rows are counted together: three node rows and two edge rows are logged as
    // rows=5. A failed delta has already returned and logs nothing.
    vesk_core::diag::diag_line(
        fmt::format("[delta] surface={} rows={}", SURFACE_LABEL, answer.nodes.size() + answer.edges.size()));
    return convert::to_py(answer.to_json());
  });
}

PyMethodDef delta_functions[] = {
    {"graph_delta", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(graph_delta)),
     METH_VARARGS | METH_KEYWORDS,
     "graph_delta(repo_path, base=\"HEAD\")\n--\n\n"
     "What the working tree changes in the graph against the git revision base: both are built with the same "
     "identity and parse cache (which is saved; no graph is written), the revision in a scratch copy that is "
     "removed again. Returns {base, files, counts, nodes, edges, base_parse_errors}: base as given; files {reused, "
     "reparsed, "
     "evicted} of the revision build; nine counts; node rows {change (added, modified, moved, removed), id, "
     "before_id, qname, before_qname, kind, file, line, side} and edge rows {change (added, reconfidenced, "
     "removed), from_qname, to_qname, category, confidence, was_confidence, site_file, site_line, basis, "
     "emitter}, lines 1-based; " VESK_BASE_PARSE_ERRORS_DOC " Raises ValueError when repo_path is not a "
     "directory, base does not resolve, git cannot run or a build fails."},
};

// Registered as a module function because it builds both graphs itself and needs no held one, so
// this binding has no method block.
int register_delta_functions(PyObject* module) { return add_functions(module, delta_functions); }
constexpr ModuleFns delta_module{"delta", register_delta_functions};
const ModuleRegistration delta_module_registration(delta_module);

}  // namespace
}  // namespace vesk_py
