// The binding module "implementors": the type hierarchy around a node.
#include <expected>
#include <string>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/answers/implementors.h"

namespace vesk_py {

namespace implementors {

using vesk_engine::implementors::HierarchyDirection;

namespace {

using vesk_code_domain::path_text::equals_ascii_ci;

}  // namespace

// "down" or "up", surrounding white space removed, ASCII case ignored.
std::expected<HierarchyDirection, std::string> direction_named(std::string_view text) {
  // Trimmed first, so " Down " matches "down". An empty or blank text matches neither name and
  // ends in the error.
  const std::string_view t = vesk_code_domain::unicode_ws::trim(text);
  if (equals_ascii_ci(t, "down")) return HierarchyDirection::Down;
  if (equals_ascii_ci(t, "up")) return HierarchyDirection::Up;
  // Quotes the trimmed text: " left " is reported as 'left'.
  return std::unexpected(fmt::format("unknown direction '{}'; valid: down, up", t));
}

// Works with or without a GraphState. With a null state the graph is still walked, but no site
// index is passed and the mentions function stays empty. An unknown direction returns its message
// as the error value before any index is built.
std::expected<std::string, std::string> implementors_answer(const MergedGraph& graph, const LiveSet& live,
                                                            std::string_view qname, std::string_view direction,
                                                            bool transitive, std::size_t parse_errors,
                                                            GraphState* state) {
  const auto d = direction_named(direction);
  if (!d) return std::unexpected(d.error());
  std::function<const vesk_engine::mentions::MentionIndex*()> mentions;
  // Wrapped in a function because building the mention index reads the repositories' files from
  // disk; that happens only if the engine calls it. The state must outlive the call, since only
  // its pointer is captured.
  if (state) mentions = [state] { return &state->mention_index(); };
  // The site index, by contrast, is fetched before the engine runs, so the first call on a graph
  // pays for building it even if the answer turns out not to need it.
  auto answer = vesk_engine::implementors::implementors_with_live(graph, live, qname, *d, transitive,
                                                                  state ? &state->site_index() : nullptr, mentions);
  // The count comes in as a parameter because the graph alone does not carry it.
  if (answer.absence) answer.absence->unparsed_files = parse_errors;
  return answer.to_json();
}

}  // namespace implementors

namespace {

// Only qname is required; direction falls back to "down" and transitive to true when omitted.
PyObject* implementors_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.implementors", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"qname"}, {"direction", false}, {"transitive", false}};
    PyObject* in[3];
    if (!args::unpack("PyGraph.implementors", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string qname;
      std::string direction = "down";
      bool transitive = true;
      if (!args::to_str(in[0], "qname", qname)) return nullptr;
      if (in[1] != nullptr && !args::to_str(in[1], "direction", direction)) return nullptr;
      if (in[2] != nullptr && !args::to_bool(in[2], "transitive", transitive)) return nullptr;
      // This is the set kept for the instance's life, so its line is printed on the first call
      // only. A GraphState method that follows later changes is current_live().
      const LiveSet& live = s.live();
      auto written =
          implementors::implementors_answer(s.graph, live, qname, direction, transitive, s.parse_errors.size(), &s);
      // The expected is handed over whole, holding either the JSON text or the message about the
      // direction, so no error is raised in this function itself.
      return convert::to_py(written);
    });
  });
}

// The cast goes by way of void (*)() because the function takes a keyword argument that
// PyCFunction lacks; METH_KEYWORDS has to stay with it.
PyMethodDef implementors_methods[] = {
    {"implementors", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(implementors_method)),
     METH_VARARGS | METH_KEYWORDS,
     "implementors($self, qname, direction=\"down\", transitive=True)\n--\n\n"
     "The type hierarchy around a node over IMPLEMENTS and INHERITS_FROM edges. Walking down: who implements "
     "or extends it; walking up: what it implements or extends. For a method, the methods of the same name in "
     "its owning type's hierarchy (and those its own heritage edges reach).\n\n"
     "qname: a qualified name or name (types and methods are preferred).\n"
     "direction: \"down\" or \"up\" (case and surrounding blanks ignored).\n"
     "transitive: every level (True) or direct relations only (False).\n\n"
     "Returns {results, absence}: rows {id, qname, name, kind, file, line, live, relation, depth, via, tier}, "
     "tier the weakest edge confidence on the path (\"FACT\", \"DERIVED\", \"HEURISTIC\"); an unknown name or "
     "an empty walk gives no rows and an absence (walking up, it names the supertypes declared outside the "
     "repository, which the graph holds no node of, and each supertype left unbound though the graph holds "
     "types of its name, with those types).\n"
     "Raises ValueError \"unknown direction '...'; valid: down, up\"."},
};

constexpr MethodBlock implementors_block{"implementors", implementors_methods};
const MethodBlockRegistration implementors_block_registration(implementors_block);

}  // namespace

}  // namespace vesk_py
