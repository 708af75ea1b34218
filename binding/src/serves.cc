// The binding module "serves": who serves a channel (an HTTP route or a queue topic).
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/services/serves.h"

namespace vesk_py {

namespace {

// Answers who serves a channel by passing the text, the graph, its live set and the declared route
// mounts to the engine. Unpacking happens before with_graph, conversion of the arguments inside
// it, and the engine's result goes through convert::answer, which takes both the answer and the
// error. The static registration at the end adds the method to PyGraph's table.
PyObject* serves_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.serves", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"channel"}, {"mechanism", false}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.serves", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string channel;
      std::string mechanism = "auto";
      if (!args::to_str(in[0], "channel", channel)) return nullptr;
      // The mechanism is not checked here: any text goes to the engine, and an unknown one comes
      // back as the error side of answer.
      if (in[1] != nullptr && !args::to_str(in[1], "mechanism", mechanism)) return nullptr;
      // The mounts the overlays declare: the build keeps the pairings they
      // made, not the mounts, so the graph's state reads them once.
      auto answer =
          vesk_engine::serves::serves_with_live(s.graph, s.live(), channel, mechanism, s.route_mounts());
      // The first test is needed because answer may hold an error, which has no absence to read.
      // The parse-error count is added only to an answer that has an absence, so the host can tell
      // that unread files may be the reason.
      if (answer && answer->absence) answer->absence->unparsed_files = s.parse_errors.size();
      return convert::answer(answer);
    });
  });
}

// The array is not const because MethodBlock holds a span of mutable PyMethodDef entries.
PyMethodDef serves_methods[] = {
    {"serves", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(serves_method)),
     METH_VARARGS | METH_KEYWORDS,
     "serves($self, channel, mechanism=\"auto\")\n--\n\n"
     "Who serves a channel: an HTTP route (\"POST /api/orders\", a bare path such as \"/users\" for the five "
     "common methods, or a full URL) or a queue topic (\"orders.created\").\n\n"
     "channel: the route or topic.\n"
     "mechanism: \"http\", \"queue\", or \"auto\" (a channel that starts with '/' or a method is HTTP, anything "
     "else a topic); case and surrounding blanks ignored.\n\n"
     "Returns {results, absence}: rows {id, qname, kind, repo, file, line, live, match, confidence, handlers, "
     "external_hosts}, where match is the route matcher's tier, \"exact\" for a queue consumer or \"external\" "
     "for an outside endpoint, and handlers are the located HANDLED_BY targets. Nothing serving the channel "
     "gives no rows and an absence whose note says why and whose suggestions are near misses.\n"
     "Raises ValueError \"unknown mechanism '...'; valid: auto, http, queue\"."},
};

constexpr MethodBlock serves_block{"serves", serves_methods};
// Keeps a pointer to serves_block, which must therefore have static storage. The block's name
// serves as its sort key and has to differ from that of every other block.
const MethodBlockRegistration serves_block_registration(serves_block);

}  // namespace

}  // namespace vesk_py
