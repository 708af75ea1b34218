// The binding module "blast": what some code touches and what touches it.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "args.h"
#include "blast.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/engine/answers/blast.h"

namespace vesk_py {

namespace blast {

using vesk_engine::answers::Reach;

namespace {

// Turns a Python blast_radius call into engine queries and options, runs the walk and converts the
// answer back. Two helpers in the blast namespace do the parsing particular to this call: one
// normalises qnames to a list of strings, the other maps the direction word to an enum value. The
// method wrapper converts the plain options first, then uses these helpers, and only then touches
// the graph's indexes.
constexpr std::string_view QNAMES_MESSAGE = "qnames must be a str or a list of str";

// Copies the text out, because the pointer belongs to the str object and dies with it. A str with
// lone surrogates has no UTF-8 form; the interpreter's error is cleared so that the caller can
// raise its own message instead.
bool utf8_of(PyObject* obj, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return false;
  }
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

// A str is one query; any other sequence must hold only str. Otherwise
// TypeError "qnames must be a str or a list of str" (false with it set).
bool seed_queries(PyObject* qnames, std::vector<std::string>& out) {
  // The output is emptied first but not rolled back on failure: if the third item is bad, the
  // first two remain in out, so callers must ignore it when the result is false.
  out.clear();
  // A str is itself a sequence, so this test must come before the sequence branch; otherwise "abc"
  // would become the three queries "a", "b" and "c".
  if (PyUnicode_Check(qnames)) {
    std::string one;
    if (!utf8_of(qnames, one)) {
      raise(PyExc_TypeError, QNAMES_MESSAGE);
      return false;
    }
    out.push_back(std::move(one));
    return true;
  }
  // Sets and dicts fail here. A bytes object passes, but its items are ints, so b"ab" is refused
  // at its first item. An empty list gives true with no queries.
  if (!PySequence_Check(qnames)) {
    raise(PyExc_TypeError, QNAMES_MESSAGE);
    return false;
  }
  const Py_ssize_t n = PySequence_Size(qnames);
  if (n < 0) {
    // The object's own exception from its length method is dropped, so each failure in this
    // function surfaces as the same TypeError.
    PyErr_Clear();
    raise(PyExc_TypeError, QNAMES_MESSAGE);
    return false;
  }
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(qnames, i);
    if (item == nullptr) {
      PyErr_Clear();
      raise(PyExc_TypeError, QNAMES_MESSAGE);
      return false;
    }
    std::string text;
    const bool ok = PyUnicode_Check(item) && utf8_of(item, text);
    // PySequence_GetItem returned a new reference. It is released before the check on ok, so both
    // outcomes free it, and text already holds its own copy.
    Py_DECREF(item);
    if (!ok) {
      raise(PyExc_TypeError, QNAMES_MESSAGE);
      return false;
    }
    out.push_back(std::move(text));
  }
  return true;
}

// "forward", "backward" or "both", exactly.
std::expected<Reach, std::string> reach_named(std::string_view text) {
  if (text == "forward") return Reach::Forward;
  if (text == "backward") return Reach::Backward;
  if (text == "both") return Reach::Both;
  return std::unexpected(fmt::format("direction must be forward|backward|both, got `{}`", text));
}

}  // namespace blast

namespace {

// Errors surface in a fixed order: the types of direction, depth, top_k, live_only and scope, then
// qnames, and last the spelling of direction. A call with a bad depth and a bad qnames therefore
// reports depth.
PyObject* blast_radius_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.blast_radius", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"qnames"},          {"direction", false}, {"depth", false},
                                             {"top_k", false},    {"live_only", false}, {"scope", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.blast_radius", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string direction = "both";
      std::uint64_t depth = 4;
      vesk_engine::answers::BlastOptions options;
      // Only a left-out argument keeps the default here. An explicit None is not null, so it
      // reaches to_str and raises TypeError; depth and live_only behave the same way.
      if (in[1] != nullptr && !args::to_str(in[1], "direction", direction)) return nullptr;
      if (in[2] != nullptr && !args::to_u64(in[2], "depth", depth)) return nullptr;
      // Here None counts as left out, leaving options.top_k at its own default.
      if (!args::absent(in[3])) {
        std::uint64_t k = 0;
        if (!args::to_u64(in[3], "top_k", k)) return nullptr;
        options.top_k = k;
      }
      if (in[4] != nullptr && !args::to_bool(in[4], "live_only", options.live_only)) return nullptr;
      if (!args::to_opt_str(in[5], "scope", options.scope)) return nullptr;

      std::vector<std::string> queries;
      if (!blast::seed_queries(in[0], queries)) return nullptr;
      // Checked only after the queries are converted; to_str has already ensured that direction is
      // a str, so a failure here is about its value and becomes a ValueError.
      const auto reach = blast::reach_named(direction);
      if (!reach) {
        raise(PyExc_ValueError, reach.error());
        return nullptr;
      }
      options.direction = *reach;
      options.depth = depth;
      // This is a pointer into the graph state, not a copy, so options must not outlive this
      // callback.
      options.sites = &s.site_index();
      // Passed as a callable so that mention_index() runs only if the engine asks for it, whereas
      // site_index() above is called every time. The lambda captures s by reference and is valid
      // only within this callback.
      options.mentions = [&s] { return &s.mention_index(); };
      const auto answer = vesk_engine::answers::blast_radius(s.graph, queries, options);
      return convert::to_py(answer.to_json());
    });
  });
}

// The double cast lets a handler with a keyword parameter sit in a PyCFunction slot; METH_KEYWORDS
// must stay in the flags so that the interpreter passes all three arguments. The defaults written
// in the signature line are text only and must be kept in step with those set in
// blast_radius_method, such as depth 4.
PyMethodDef blast_methods[] = {
    {"blast_radius", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(blast_radius_method)),
     METH_VARARGS | METH_KEYWORDS,
     "blast_radius($self, qnames, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)\n--\n\n"
     "Every node within `depth` carry-edge hops of the seeds (calls, uses, HTTP/RPC/queue/event flows, "
     "injection, data access, heritage and the like; never imports or containment), walked from all seeds "
     "together and ranked by personalised PageRank from them along the walk's direction, best score first.\n\n"
     "qnames: one qualified name or name, or a list of them; names that name no node are listed in "
     "`unresolved`.\n"
     "direction: \"backward\" (what reaches the seeds: their callers and users, what a change to them can "
     "break), \"forward\" (what they reach: what they depend on) or \"both\", the union of the backward and the "
     "forward walk, every hop keeping its walk's direction (a callee's other callers are never reached).\n"
     "depth: the most hops from the nearest seed.\n"
     "top_k: keep the best top_k rows (after the scope); None keeps all.\n"
     "live_only: keep only nodes an entry point reaches.\n"
     "scope: a repository-relative path prefix, project label or, in a graph of several repositories, service id; "
     "picks among same-named seeds and narrows the "
     "rows (rows without a file are kept).\n\n"
     "Returns {seeds, unresolved, results, absence, possible_rest}: seeds {query, id, qname, kind, repo, file, "
     "line, linked_seeds}, rows {id, qname, name, kind, reason, depth, direction, score, live, repo, file, line, "
     "seed} (repo the label of the node's repository, the service id service_map gives it; 1-based lines; "
     "direction \"backward\" or \"forward\", the walk that reached the row: a node both walks reach takes the "
     "nearer one's, backward on a tie). Walking back, a call site the build could not bind whose callee name is "
     "a seed's (for a method also a call on any receiver) may be a caller the walk cannot see: with rows, the "
     "first 10 such callers that are no backward row are rows too, reason CALLS at depth 1 with tier "
     "\"heuristic\" and site {caller, repo, file, line, callee, receiver, bound_to, via, reason, text}, and possible_rest counts the sites "
     "left out; with none, absence.possible lists the sites and the absence's tier is HEURISTIC.\n"
     "Raises TypeError \"qnames must be a str or a list of str\" and ValueError \"direction must be "
     "forward|backward|both, got `...`\"."},
};

constexpr MethodBlock blast_block{"blast", blast_methods};
// Its constructor runs at static initialisation and hands over the block, which must therefore
// have static storage, as it does here.
const MethodBlockRegistration blast_block_registration(blast_block);

}  // namespace

}  // namespace vesk_py
