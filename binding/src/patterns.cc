// The binding module "patterns": handler conventions per service over the held
// graph, or against a git revision (only the rows the change touched), each
// under its current and its earlier, deprecated name.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "graph.h"
#include "interrupts.h"
#include "registration.h"
#include "surface.h"
#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"
#include "vesk/engine/change/patterns.h"
#include "vesk/engine/history/delta.h"

namespace vesk_py {

namespace patterns {

using vesk_engine::patterns::PatternArgs;

// The checked options; a message for a share above 100 or an unknown grouping.
std::expected<PatternArgs, std::string> options(std::uint64_t min_support, std::uint64_t min_share,
                                                std::optional<std::string> scope, std::string_view group_by) {
  using vesk_code_domain::vesk_config::quoted_form;
  // The value is unsigned, so only the upper bound needs a test: 100 passes and 101 yields the
  // message. min_support has no check here and is passed on whatever its value, zero included.
  if (min_share > 100) return std::unexpected(fmt::format("min_share is a percentage (0-100), got {}", min_share));
  // The comparison is exact and case-sensitive, so "Service" is refused. Rejecting everything else
  // here lets by_package be a plain boolean further down.
  if (group_by != "service" && group_by != "package") {
    return std::unexpected(fmt::format("group_by is {} or {}, got {}", quoted_form("service"), quoted_form("package"),
                                       quoted_form(group_by)));
  }
  PatternArgs args;
  args.scope = std::move(scope);
  args.min_support = min_support;
  args.min_share = min_share;
  // The walk depth is fixed and cannot be set by the caller. The shared docstring states the same
  // 6 hops, so the two must change together.
  args.depth = 6;
  // After the check above, false can only mean "service".
  args.by_package = group_by == "package";
  return args;
}

}  // namespace patterns

namespace {

// The order must match the indexes used in convert_options, where in[0] is min_support and in[3]
// is group_by.
constexpr args::Param OPTION_PARAMS[] = {
    {"min_support", false}, {"min_share", false}, {"scope", false}, {"group_by", false}};

// Holds the options after type conversion but before their values are checked. The initial values
// are the defaults for omitted arguments and are repeated as text in the docstring signatures.
struct RawOptions {
  std::uint64_t min_support = 5;
  std::uint64_t min_share = 75;
  std::optional<std::string> scope;
  std::string group_by = "service";
};

// Expects a pointer to four consecutive slots in the order of OPTION_PARAMS, with null for an
// omitted argument. Taking a pointer lets rev_report pass the tail of its longer array.
bool convert_options(PyObject* const* in, RawOptions& out) {
  if (in[0] != nullptr && !args::to_u64(in[0], "min_support", out.min_support)) return false;
  if (in[1] != nullptr && !args::to_u64(in[1], "min_share", out.min_share)) return false;
  if (!args::to_opt_str(in[2], "scope", out.scope)) return false;
  // An omitted group_by counts as success and leaves "service" in place.
  return in[3] == nullptr || args::to_str(in[3], "group_by", out.group_by);
}

// Takes its argument by value so that the scope can be moved out. Callers hand over their copy and
// must not read it afterwards.
std::expected<vesk_engine::patterns::PatternArgs, std::string> checked(RawOptions raw) {
  return patterns::options(raw.min_support, raw.min_share, std::move(raw.scope), raw.group_by);
}

// The earlier name's warning; false when the host's filters made it an error.
bool warn_deprecated(const char* text) { return PyErr_WarnEx(PyExc_DeprecationWarning, text, 1) == 0; }

// Shared body of the current and the deprecated method. The function name goes to guarded and to
// argument unpacking, and a null deprecated text means that no warning is issued.
PyObject* graph_report(PyObject* self, PyObject* a, PyObject* kw, const char* function, const char* deprecated) {
  return guarded(function, [&]() -> PyObject* {
    PyObject* in[4];
    if (!args::unpack(function, a, kw, OPTION_PARAMS, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      RawOptions raw;
      if (!convert_options(in, raw)) return nullptr;
      // The warning comes after type conversion but before the value check. A wrongly typed
      // min_share therefore fails without a warning, while a min_share of 101 under the old name
      // warns first and then raises ValueError.
      if (deprecated != nullptr && !warn_deprecated(deprecated)) return nullptr;
      auto options = checked(std::move(raw));
      if (!options) {
        raise(PyExc_ValueError, options.error());
        return nullptr;
      }
      // The dereference relies on the error branch above having returned. Here every divergence in
      // the graph is a candidate for the report, as no delta is passed.
      const auto report = vesk_engine::patterns::pattern_conformance(s.graph, s.repo_labels, *options);
      vesk_core::diag::diag_line(fmt::format("[patterns] surface={} mode=graph", SURFACE_LABEL));
      return convert::to_py(report.to_json());
    });
  });
}

PyObject* patterns_method(PyObject* self, PyObject* a, PyObject* kw) {
  return graph_report(self, a, kw, "PyGraph.patterns", nullptr);
}

PyObject* patterns_experimental_method(PyObject* self, PyObject* a, PyObject* kw) {
  return graph_report(self, a, kw, "PyGraph.patterns_experimental",
                      "patterns_experimental is deprecated: use patterns (removed in 0.5.2)");
}

// Shared body of the two module-level functions. They have no graph object to work on, so both
// sides come from the repository path and the revision, and with_graph is not used.
PyObject* rev_report(PyObject* a, PyObject* kw, const char* function, const char* deprecated) {
  return guarded(function, [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"},          {"base", false},  {"min_support", false},
                                             {"min_share", false},   {"scope", false}, {"group_by", false}};
    PyObject* in[6];
    if (!args::unpack(function, a, kw, params, in)) return nullptr;
    std::string repo;
    // Stays in place when base is omitted, because to_rev is then not called.
    std::string base = "HEAD";
    RawOptions raw;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    // Slots 2 to 5 of this array hold the four shared options, so the shifted pointer lines them
    // up with indexes 0 to 3 in convert_options.
    if (!convert_options(in + 2, raw)) return nullptr;
    if (deprecated != nullptr && !warn_deprecated(deprecated)) return nullptr;
    // The options are checked before anything touches the repository.
    auto options = checked(std::move(raw));
    if (!options) {
      raise(PyExc_ValueError, options.error());
      return nullptr;
    }
    // Two layers of failure come back. An empty outer result returns null without raising anything
    // here, whereas an error in the inner result carries a message that is raised below as
    // ValueError.
    auto watched_delta = watched([&] { return vesk_engine::delta::graph_delta_vs_rev(repo, base); });
    if (!watched_delta) return nullptr;
    // A reference is enough because watched_delta stays alive to the end of the function. It must
    // not be const, since the parse errors are moved out of it below.
    auto& delta = *watched_delta;
    if (!delta) {
      raise(PyExc_ValueError, delta.error());
      return nullptr;
    }
    const auto& work = delta->work_build;
    // The whole working-tree graph goes in together with the delta: populations are formed from
    // the full graph, and the delta narrows the rows that are listed.
    auto report = vesk_engine::patterns::pattern_conformance_delta(work.graph, work.repo_labels, delta->delta, *options);
    // Moving is fine because the base build is not read again. The field is set here since the
    // call above is given only the working tree's data and the delta.
    report.base_parse_errors = std::move(delta->base_build.parse_errors);
    vesk_core::diag::diag_line(fmt::format("[patterns] surface={} mode=delta", SURFACE_LABEL));
    return convert::to_py(report.to_json());
  });
}

// A module-level function, so the first parameter is not a graph and is ignored.
PyObject* patterns_vs_rev(PyObject*, PyObject* a, PyObject* kw) {
  return rev_report(a, kw, "patterns_vs_rev", nullptr);
}

PyObject* patterns_vs_rev_experimental(PyObject*, PyObject* a, PyObject* kw) {
  return rev_report(a, kw, "patterns_vs_rev_experimental",
                    "patterns_vs_rev_experimental is deprecated: use patterns_vs_rev (removed in 0.5.2)");
}

#define VESK_PATTERNS_DOC                                                                                          \
  "Route handlers are grouped per service (group_by=\"service\") or per service and directory "                   \
  "(group_by=\"package\"); each is walked up to 6 hops to its first effect sink and summed up as a role chain "   \
  "such as handler>service>repository>db, or handler>(no effect) when it reaches none. A population of at least " \
  "min_support handlers, with at least min_support reaching a sink, is judged when its most frequent chain holds " \
  "min_share percent of those; the others diverge. scope: a path or project label the handlers must lie under. "  \
  "Returns {delta_mode, handlers, judged, skipped_small, excluded, role_sources, populations, divergences, "      \
  "blind}. Raises ValueError when min_share is above 100 or group_by is neither \"service\" nor \"package\"."

PyMethodDef patterns_methods[] = {
    {"patterns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(patterns_method)),
     METH_VARARGS | METH_KEYWORDS,
     "patterns($self, min_support=5, min_share=75, scope=None, group_by=\"service\")\n--\n\n"
     "Whether each service's route handlers take one shape on the way to their first effect sink. " VESK_PATTERNS_DOC},
    {"patterns_experimental", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(patterns_experimental_method)),
     METH_VARARGS | METH_KEYWORDS,
     "patterns_experimental($self, min_support=5, min_share=75, scope=None, group_by=\"service\")\n--\n\n"
     "The earlier name of patterns: min_support, min_share, scope and group_by as there. Returns the same answer "
     "after a DeprecationWarning; Raises as patterns does."},
};

constexpr MethodBlock patterns_block{"patterns", patterns_methods};
// Adds the methods to the block list, while the module-level functions below go through a separate
// registration.
const MethodBlockRegistration patterns_block_registration(patterns_block);

// add_functions takes this table as a span, so its length comes from the array itself and no
// terminating entry is needed. The table must stay alive and writable, because the created
// function objects keep pointing at its entries.
PyMethodDef patterns_functions[] = {
    {"patterns_vs_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(patterns_vs_rev)),
     METH_VARARGS | METH_KEYWORDS,
     "patterns_vs_rev(repo_path, base=\"HEAD\", min_support=5, min_share=75, scope=None, group_by=\"service\")\n--\n\n"
     "The handler patterns of the working tree of repo_path, listing only the divergent and blind handlers that its "
     "change against the git revision base touches (populations and conventions still come from the whole tree). "
     "Both sides are built with the parse cache, which is saved; no graph is written. " VESK_PATTERNS_DOC
     " The answer also holds base_parse_errors, last: " VESK_BASE_PARSE_ERRORS_DOC
     " Raises ValueError also when base does not resolve, git cannot run or a build fails."},
    {"patterns_vs_rev_experimental",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(patterns_vs_rev_experimental)),
     METH_VARARGS | METH_KEYWORDS,
     "patterns_vs_rev_experimental(repo_path, base=\"HEAD\", min_support=5, min_share=75, scope=None, "
     "group_by=\"service\")\n--\n\n"
     "The earlier name of patterns_vs_rev: repo_path, base, min_support, min_share, scope and group_by as there. "
     "Returns the same answer after a DeprecationWarning; Raises as patterns_vs_rev does."},
};

#undef VESK_PATTERNS_DOC

// Called by run_startup through the record below. A negative result stops the start-up with the
// exception set.
int register_patterns_functions(PyObject* module) { return add_functions(module, patterns_functions); }
constexpr ModuleFns patterns_module{"patterns", register_patterns_functions};
const ModuleRegistration patterns_module_registration(patterns_module);

}  // namespace
}  // namespace vesk_py
