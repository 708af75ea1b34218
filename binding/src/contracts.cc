// The binding module "contracts": whether queue producers and consumers agree on the message type.
#include <fmt/format.h>

#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "vesk/core/diag.h"
#include "vesk/engine/contracts/message_contracts.h"
#include "vesk/engine/contracts/contract_fields.h"

namespace vesk_py {

namespace {

PyObject* contracts(PyObject* self, PyObject*) {
  return guarded("PyGraph.contracts", [&] {
    return with_graph(self, [](GraphState& s) {
      // This line is written before the pairing runs, so it appears even when the analysis then
      // fails. It reports the number of distinct repositories, which depends on the graph alone.
      vesk_core::diag::diag_line(
          fmt::format("[contracts] surface={} repos={}", SURFACE_LABEL, distinct_repos(s.graph)));
      // The rows are kept in a local and serialised in a second step; with no rows the caller gets
      // an empty list, not None.
      const auto rows = vesk_engine::contracts::message_contracts(s.graph);
      return convert::to_py(vesk_engine::contracts::message_contracts_json(rows));
    });
  });
}

// Works like contracts but compares the fields that both sides declare instead of the message type
// alone. The lambda captures nothing, since everything it needs is in the GraphState passed to it.
PyObject* contract_fields(PyObject* self, PyObject*) {
  return guarded("PyGraph.contract_fields", [&] {
    return with_graph(self, [](GraphState& s) {
      const auto rows = vesk_engine::contracts::contract_fields(s.graph);
      // Logged after the analysis, unlike the line in contracts, because it reports the number of
      // rows. If contract_fields throws, no line is written.
      vesk_core::diag::diag_line(fmt::format("[contract-fields] surface={} rows={}", SURFACE_LABEL, rows.size()));
      return convert::to_py(vesk_engine::contracts::contract_fields_json(rows));
    });
  });
}

// Both functions have the plain two-parameter form that the table's slot expects, so METH_NOARGS
// entries need no cast. An entry that gains arguments needs new flags and, for keywords, a
// three-parameter function.
PyMethodDef contracts_methods[] = {
    {"contracts", contracts, METH_NOARGS,
     "contracts($self)\n--\n\n"
     "Whether the producer and the consumer of every queue topic declare the same message type. Returns a list of "
     "{topic, topic_is_tag, pattern, producer, consumer, status, confidence, note}, one per producer and consumer "
     "the queue resolver paired and one per queue node left alone. Each side is {node_id, repo_id, qname, topic, "
     "module, file, line, message_type, message_type_raw, form, window, types_seen, conflicting}; status is "
     "\"match\", \"mismatch\" or \"unknown\", confidence \"strong\", \"weak\" or \"none\", and note says why. "
     "An empty list when the graph has no queue node. Raises no error of its own."},
    {"contract_fields", contract_fields, METH_NOARGS,
     "contract_fields($self)\n--\n\n"
     "Whether the two sides of every contract pairing declare agreeing fields, by their format's rules. Returns a "
     "list of {pairing, key, producer, consumer, status, tier, note, changes}. pairing is \"schema_copy\" (message "
     "types linked as copies), \"topic\" (the types a queue producer and consumer declare), \"channel\" (an "
     "event publish and subscribe operation) or \"route\" (an HTTP API operation and a consumer-driven "
     "interaction); key is what the sides share; each side is {repo_id, qname, format, file, line}; status is "
     "\"identical\", \"compatible\", \"breaking\" or \"unknown\" (note says why; a row whose note is \"truncated\" "
     "also has left_out, the entries a declaration cut short left unread or unjudged); tier is \"derived\"; each "
     "change is {section, field, change, producer, consumer, rule, breaking}. An Avro copy judged differently "
     "in its two directions gives two rows. An empty list when the graph has no pairing. Raises no error of its own."},
};

// One block carries both methods, so a further method on the graph needs only an entry in the
// table above and no second registration.
constexpr MethodBlock contracts_block{"contracts", contracts_methods};
const MethodBlockRegistration contracts_block_registration(contracts_block);

}  // namespace

}  // namespace vesk_py
