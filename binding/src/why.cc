// The binding module "why": why an edge runs from one node to another.
#include <expected>
#include <optional>
#include <string>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/answers/why.h"

namespace vesk_py {

namespace why {

// Runs the explanation; on success fills the absence's parse-error count. An
// unknown node or category is the engine's message.
std::expected<std::string, std::string> why_answer(GraphState& s, std::string_view from, std::string_view to,
                                                   const std::optional<std::string>& category) {
  // The site index is fetched for every call, while the mention index sits behind a callback, so
  // it is asked for only if why_edge invokes it. The category view points into the caller's
  // optional string, which outlives this call; no category becomes an empty optional.
  auto answer = vesk_engine::why::why_edge(
      s.graph, from, to, category ? std::optional<std::string_view>(*category) : std::nullopt, &s.site_index(),
      [&s] { return &s.mention_index(); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The engine is handed the graph and its indexes but not the parse errors, so their count must
  // go in here, before to_json writes the text. An answer without an absence is left alone.
  if (answer->absence) answer->absence->unparsed_files = s.parse_errors.size();
  return answer->to_json();
}

}  // namespace why

namespace {

PyObject* why_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.why", [&]() -> PyObject* {
    // False marks category as optional. The slots of `in` follow this order, so the table, the
    // array size and the indexes below must change together.
    static constexpr args::Param params[] = {{"from_qname"}, {"to_qname"}, {"category", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.why", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      // Owned strings keep the views given to why_answer valid until it returns.
      std::string from;
      std::string to;
      std::optional<std::string> category;
      if (!args::to_str(in[0], "from_qname", from)) return nullptr;
      if (!args::to_str(in[1], "to_qname", to)) return nullptr;
      if (!args::to_opt_str(in[2], "category", category)) return nullptr;
      auto written = why::why_answer(s, from, to, category);
      return convert::to_py(written);
    });
  });
}

// METH_KEYWORDS makes the interpreter call why_method with three arguments, though the table's
// function type takes two, hence the cast through a plain function pointer.
PyMethodDef why_methods[] = {
    {"why", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(why_method)), METH_VARARGS | METH_KEYWORDS,
     "why($self, from_qname, to_qname, category=None)\n--\n\n"
     "Why there is an edge from one node to another. Both names are resolved by find's exact tiers (qualified "
     "name, else name; at most 8 nodes each). Every direct edge between them is explained from the evidence "
     "stamped on it: the build stage that emitted it, its rule, where it was asserted and its evidence tier "
     "(\"fact\", \"derived\" or \"heuristic\"). Without a direct edge, a shortest path of at most 6 carry "
     "edges is given as a witness that the two connect.\n\n"
     "from_qname, to_qname: qualified names or names.\n"
     "category: only edges of this category (name, case ignored); None for any.\n\n"
     "Returns {found, edges, path, from_nodes, to_nodes, note, absence}; each edge is {from_id, from_qname, "
     "to_id, to_qname, category, confidence, tier, emitter, rule, basis, site, cross_repo, note}, site "
     "{file, line} with a 1-based line. With no direct edge, absence.possible lists the call sites in a "
     "`from` node that the build could not bind whose callee name is a `to` node's (tier HEURISTIC).\n"
     "Raises ValueError for a name that names no node (\"no node with qname/name ...\") or an unknown "
     "category (\"unknown edge category ...; valid: ...\")."},
};

constexpr MethodBlock why_block{"why", why_methods};
// The constructor runs during static initialisation, so no function here has to be called to
// register the block.
const MethodBlockRegistration why_block_registration(why_block);

}  // namespace

}  // namespace vesk_py
