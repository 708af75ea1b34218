// The binding module "contracts": whether queue producers and consumers agree on the message type.
#include <fmt/format.h>

#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/message_contracts.h"

namespace vesk_py {

namespace {

PyObject* contracts(PyObject* self, PyObject*) {
  return guarded("PyGraph.contracts", [&] {
    return with_graph(self, [](GraphState& s) {
      vesk_core::diag::diag_line(
          fmt::format("[contracts] surface={} repos={}", SURFACE_LABEL, distinct_repos(s.graph)));
      const auto rows = vesk_engine::answers::message_contracts(s.graph);
      return convert::to_py(vesk_engine::answers::message_contracts_json(rows));
    });
  });
}

PyMethodDef methods[] = {
    {"contracts", contracts, METH_NOARGS,
     "contracts($self)\n--\n\n"
     "Whether the producer and the consumer of every queue topic declare the same message type: a list of "
     "{topic, topic_is_tag, pattern, producer, consumer, status, confidence, note}, one per producer and consumer "
     "the queue resolver paired and one per queue node left alone. Each side is {node_id, repo_id, qname, topic, "
     "module, file, line, message_type, message_type_raw, form, window, types_seen, conflicting}; status is "
     "\"match\", \"mismatch\" or \"unknown\", confidence \"strong\", \"weak\" or \"none\", and note says why. "
     "An empty list when the graph has no queue node."},
};

constexpr MethodBlock block{"contracts", methods};
const MethodBlockRegistration block_registration(block);

}  // namespace

}  // namespace vesk_py
