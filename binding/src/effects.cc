// The binding module "effects": the effect sinks named code reaches.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/change/effects.h"

namespace vesk_py {

namespace effects {

using vesk_engine::effects::Effects;
using vesk_engine::effects::EffectsArgs;

// The answer with the parse-error count in its absence, or the engine's message.
std::expected<Effects, std::string> effects_answer(GraphState& s, const std::vector<std::string>& names,
                                                   const EffectsArgs& options) {
  // The state's own find index is passed along by address, so names are resolved against an index
  // that belongs to this same graph.
  auto answer = vesk_engine::effects::effects(s.graph, s.repo_labels, names, options, &s.find_index());
  // The first test must come first: when the engine refused the request, answer holds just a
  // message, and reading absence through it would be undefined behaviour.
  if (answer && answer->absence) answer->absence->unparsed_files = s.parse_errors.size();
  return answer;
}

}  // namespace effects

namespace {

using vesk_engine::effects::EffectsArgs;

// Reads the arguments into names and options, then lets effects_answer run the engine. Everything
// after unpack happens inside with_graph, so conversion errors also return through that callback.
PyObject* effects_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.effects", [&]() -> PyObject* {
    // Only qnames is required. The order gives the indexes used on in below.
    static constexpr args::Param params[] = {{"qnames"},           {"depth", false},         {"classes", false},
                                             {"writes_only", false}, {"cross_service", false}, {"scope", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.effects", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::string> names;
      // Fields whose argument is omitted keep the engine's defaults, so the signature text in the
      // method table must agree with EffectsArgs.
      EffectsArgs options;
      if (!args::to_str_list(in[0], "qnames", names)) return nullptr;
      if (in[1] != nullptr && !args::to_u64(in[1], "depth", options.depth)) return nullptr;
      // An omitted classes leaves the option untouched, while an empty list is still assigned, as
      // an empty vector. The list is converted into a local first, so options.classes never
      // receives a half-converted one.
      if (!args::absent(in[2])) {
        std::vector<std::string> classes;
        if (!args::to_str_list(in[2], "classes", classes)) return nullptr;
        options.classes = std::move(classes);
      }
      if (in[3] != nullptr && !args::to_bool(in[3], "writes_only", options.writes_only)) return nullptr;
      if (in[4] != nullptr && !args::to_bool(in[4], "cross_service", options.cross_service)) return nullptr;
      if (!args::to_opt_str(in[5], "scope", options.scope)) return nullptr;
      // Limits such as the 64 names and the known sink classes are not tested here. The engine
      // reports a breach as the error text of the result, and convert::answer takes both outcomes.
      auto answer = effects::effects_answer(s, names, options);
      return convert::answer(answer);
    });
  });
}

PyMethodDef effects_methods[] = {
    {"effects", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(effects_method)),
     METH_VARARGS | METH_KEYWORDS,
     "effects($self, qnames, depth=8, classes=None, writes_only=False, cross_service=False, scope=None)\n--\n\n"
     "The effect sinks (db, email, queue_produce, http_call, event_emit, rpc_call, ws_send, graphql_op) the named "
     "code reaches within depth hops, one row per sink with the path from the seed that reached it first. qnames: "
     "a list of qualified names, names or configuration keys such as config:env:NAME (a key starts from the code "
     "that reads it); at most 64 (a single str is refused). classes: keep only these sink classes. writes_only: "
     "drop data-store rows that only read. cross_service: walk on past each send into its receivers. scope: a path "
     "or project label the sinks must lie under. Returns {seeds, effects, counts, writes, unresolved, absence}; "
     "each row {class, qname, name, kind, file, line, mode, depth, seed, via_config, services_crossed, downstream, "
     "path, tier, external_hosts}. Raises ValueError when no name is given, more than 64 are, or a class is unknown."},
};

// The block name and the Python method name are separate strings; callers use the one in the
// method table.
constexpr MethodBlock effects_block{"effects", effects_methods};
const MethodBlockRegistration effects_block_registration(effects_block);

}  // namespace
}  // namespace vesk_py
