// The binding modules "hotspots" and "flags": where change concentrates on
// much-depended-on code, and which feature flags look stale.
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/change/flags.h"
#include "vesk/engine/change/hotspots.h"

namespace vesk_py {
namespace {

PyObject* hotspots_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.hotspots", [&]() -> PyObject* {
    // The order here fixes both the positional order in Python and the index in in[]; inserting a
    // parameter means renumbering the conversions below.
    static constexpr args::Param params[] = {{"level", false},         {"top", false}, {"min_churn", false},
                                             {"include_tests", false}, {"scope", false}};
    PyObject* in[5];
    if (!args::unpack("PyGraph.hotspots", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // These defaults stand for whatever the caller omits. The docstring's signature repeats them
      // by hand, so a change must be made in both places.
      std::string level = "both";
      vesk_engine::hotspots::HotspotArgs options;
      // An omitted argument is null and skips its conversion; a failed conversion returns null at
      // once, leaving the later arguments unread.
      if (in[0] != nullptr && !args::to_str(in[0], "level", level)) return nullptr;
      if (in[1] != nullptr && !args::to_u64(in[1], "top", options.top)) return nullptr;
      if (in[2] != nullptr && !args::to_u32(in[2], "min_churn", options.min_churn)) return nullptr;
      if (in[3] != nullptr && !args::to_bool(in[3], "include_tests", options.include_tests)) return nullptr;
      // Unlike the others, scope is handed over even when omitted, so the null case is left to
      // to_opt_str.
      if (!args::to_opt_str(in[4], "scope", options.scope)) return nullptr;
      // The level text is checked only after all five conversions. With level="file" and a top
      // that cannot be converted, the caller therefore hears about top, not about the level.
      const auto parsed = vesk_engine::hotspots::parse_level(level);
      if (!parsed) {
        raise(PyExc_ValueError, vesk_engine::hotspots::level_message(level));
        return nullptr;
      }
      options.level = *parsed;
      auto answer = vesk_engine::hotspots::hotspots(s.graph, options);
      // The engine is given only the graph, while the parse errors live in the GraphState, so
      // their number is filled in here. An answer without an absence has no place for it.
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

// Follows the same path as hotspots_method, but has no value to check beyond the conversions, so
// it raises no ValueError of its own.
PyObject* flags_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.flags", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"quiet_days", false}, {"scope", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.flags", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      vesk_engine::flags::FlagsArgs options;
      // Converted as an unsigned 32-bit number straight into the options; when omitted, the
      // default of FlagsArgs stays.
      if (in[0] != nullptr && !args::to_u32(in[0], "quiet_days", options.quiet_days)) return nullptr;
      if (!args::to_opt_str(in[1], "scope", options.scope)) return nullptr;
      auto answer = vesk_engine::flags::flags(s.graph, options);
      // Tells the reader of an empty answer how many files the graph could not take in.
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

// The functions take three arguments, which is not the PyCFunction signature, so they are cast by
// way of void (*)(). METH_KEYWORDS makes the interpreter call them with all three; dropping that
// flag would call them with the wrong number of arguments.
PyMethodDef hotspot_methods[] = {
    {"hotspots", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(hotspots_method)),
     METH_VARARGS | METH_KEYWORDS,
     "hotspots($self, level=\"both\", top=20, min_churn=2, include_tests=False, scope=None)\n--\n\n"
     "Code that changes often and that much of the graph depends on, from the git history the build attached. "
     "Modules rank by the commits that touched their file, symbols (functions, methods, classes; with blame "
     "history only) by the distinct blame times in their span; both by PageRank centrality, a module adding the "
     "scores of the nodes it encloses. Rows are ordered by the product of the two competition ranks, then the "
     "larger rank. level: module, symbol or both (ValueError otherwise); top: rows per level (0 all); min_churn: "
     "the least churn to rank; include_tests: keep test-fixture and generated code; scope: a path or project "
     "label. Returns {modules, symbols, history_head, absence}; each row {level, qname, kind, file, line, churn, "
     "lines_changed, last_change, churn_rank, centrality_rank, ranked, tier}. Raises ValueError for an unknown "
     "level."},
};

PyMethodDef flag_methods[] = {
    {"flags", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(flags_method)),
     METH_VARARGS | METH_KEYWORDS,
     "flags($self, quiet_days=90, scope=None)\n--\n\n"
     "Every feature-flag key read through a flag SDK (LaunchDarkly, OpenFeature, Unleash, Flagsmith, Split) or "
     "defined in a Flipt flags file, across the held repositories, with findings: dead (defined, never read), "
     "undefined (read, while the graph's definition files do not define it), single_site (one reader) and quiet "
     "(no reader changed for quiet_days before the history's newest change). scope: a path or project label. "
     "Returns {flags, definitions_in_graph, quiet_evaluated, history_now, quiet_days, counts, absence}; each row "
     "{key, providers, definitions, reads, readers, last_read_change, findings}, rows with findings first. "
     "Raises no error of its own."},
};

// The two blocks are registered separately but end up in one method table, so a method name must
// be unique across both and across every other module's block. A repeated name makes the creation
// of the PyGraph type fail.
constexpr MethodBlock hotspot_block{"hotspots", hotspot_methods};
const MethodBlockRegistration hotspot_registration(hotspot_block);
constexpr MethodBlock flag_block{"flags", flag_methods};
const MethodBlockRegistration flag_registration(flag_block);

}  // namespace
}  // namespace vesk_py
