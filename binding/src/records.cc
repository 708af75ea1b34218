// The binding module "records": the whole merged graph as JSON text for a host
// that draws or indexes it. Rows are formatted from fixed templates (key order
// and number forms exactly as listed), not by a general JSON writer.
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "graph.h"
#include "registration.h"
#include "values.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/graph/assembly/roles.h"
#include "vesk/projection_text/lines.h"

namespace vesk_py {

namespace {

using vesk_core::NodeKindId;
using vesk_projection_text::escape_json_string;

// Returns a reference into the map, or to one shared empty string when the id is missing, so a
// node without a name still gets a row. The reference is valid only while the map is unchanged.
const std::string& lookup(const vesk_core::NodeMap<std::string>& map, vesk_core::NodeId id) {
  static const std::string empty;
  const auto it = map.find(id);
  return it == map.end() ? empty : it->second;
}

// Needs the whole state and not just the graph, because the live set is kept there. Each row is
// built in pieces: identity, position, roles, then the two flags.
std::string nodes_text(GraphState& s) {
  const LiveSet& live = s.live();
  const auto& rule = vesk_engine::profile::CODE_PROFILE.entry;
  std::string out;
  out.reserve(1);
  out += '[';
  std::size_t rows = 0;
  std::size_t live_rows = 0;
  std::string row;
  for (const auto& repo : s.graph.repos) {
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      const auto k = nav.kinds.find(node.id);
      const bool has_kind = k != nav.kinds.end();
      // A node without a kind is printed with kind 0. has_kind is carried alongside so that the
      // role and entry checks can tell a missing kind from a stored 0.
      const NodeKindId kind = has_kind ? k->second : NodeKindId{0};
      const std::string& name = lookup(nav.names, node.id);
      const std::string& qname = lookup(nav.qnames, node.id);
      const auto position = vesk_projection_text::node_position(node);
      const auto roles = vesk_graph::roles::roles_in(has_kind, kind, node.cells);
      const bool entry = rule.is_entry(has_kind ? std::optional<NodeKindId>(kind) : std::nullopt, name, roles);
      const bool is_live = live.contains(node.id);

      // One buffer serves all rows, which saves repeated allocation. The comma depends on the
      // running count over all repositories, so the first row of a second repository is separated
      // too.
      row.clear();
      if (rows > 0) row += ',';
      // In a fmt template a doubled brace prints a single one, so this opens the object and leaves
      // it open. The last template of the row closes it. Names are escaped because they could
      // contain quotes or backslashes.
      fmt::format_to(std::back_inserter(row), R"({{"id":{},"kind":{},"name":"{}","qname":"{}","confidence":"{}")",
                     node.id.value,
                         kind.value, escape_json_string(name), escape_json_string(qname),
                         vesk_core::confidence_text(node.confidence));
      if (position) {
        // Stored lines are 0-based; rows are 1-based (u32 max + 1 still fits the u64).
        fmt::format_to(std::back_inserter(row), R"(,"path":"{}","start_line":{},"end_line":{})",
                       escape_json_string(position->file),
                           static_cast<std::uint64_t>(position->start_line) + 1,
                           static_cast<std::uint64_t>(position->end_line) + 1);
      } else {
        // The three keys are still written, so each row has the same keys in the same order.
        row += R"(,"path":null,"start_line":null,"end_line":null)";
      }
      row += R"(,"roles":[)";
      for (std::size_t i = 0; i < roles.size(); ++i) {
        if (i > 0) row += ',';
        row += '"';
        row += escape_json_string(vesk_code_domain::node_kind::name(roles[i]));
        row += '"';
      }
      // Closes the roles array first, which also makes a node without roles print an empty array.
      // fmt prints a bool as true or false, which is valid JSON.
      fmt::format_to(std::back_inserter(row), R"(],"entry":{},"live":{}}})", entry, is_live);
      out += row;
      ++rows;
      // Counted only for the log line after the loop; the text itself is not affected.
      if (is_live) ++live_rows;
    }
  }
  out += ']';
  vesk_engine::answers::log_live_annotate("nodes_json", rows, live_rows);
  return out;
}

// All three values are numbers, so nothing needs escaping. A graph without edges gives "[]".
std::string edges_text(const MergedGraph& g) {
  std::string out;
  out.reserve(1);
  out += '[';
  bool first = true;
  // The first flag puts commas between rows only, since JSON allows no trailing comma.
  for (const auto& e : g.all_edges()) {
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out), R"({{"from":{},"to":{},"category":{}}})", e.from.value, e.to.value,
                   e.category.value);
  }
  out += ']';
  return out;
}

PyObject* nodes_json(PyObject* self, PyObject*) {
  return guarded("PyGraph.nodes_json", [&] {
    return with_graph(self, [](GraphState& s) { return py_text(nodes_text(s)); });
  });
}

PyObject* edges_json(PyObject* self, PyObject*) {
  return guarded("PyGraph.edges_json", [&] {
    return with_graph(self, [](GraphState& s) { return py_text(edges_text(s.graph)); });
  });
}

PyMethodDef records_methods[] = {
    {"nodes_json", nodes_json, METH_NOARGS,
     "nodes_json($self)\n--\n\n"
     "Returns every node as a JSON array text of {id, kind, name, qname, confidence, path, start_line, end_line, "
     "roles, entry, live}, repository by repository in node order; lines are 1-based, and the three position keys are "
     "null for a node without a position. Raises no error of its own."},
    {"edges_json", edges_json, METH_NOARGS,
     "edges_json($self)\n--\n\n"
     "Returns every edge as a JSON array text of {from, to, category}: each repository graph's edges in order, "
     "then the cross edges. Raises no error of its own."},
};

constexpr MethodBlock records_block{"records", records_methods};
// Links the block into the registration list; only the address of records_block is stored, so it
// needs static storage.
const MethodBlockRegistration records_block_registration(records_block);

}  // namespace

}  // namespace vesk_py
