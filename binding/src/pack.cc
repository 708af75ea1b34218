// The binding module "pack": the context pack from a query (pack) or from node
// ids (pack_ids), answered as the engine's Pack record through the JSON road.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "py_ref.h"
#include "registration.h"
#include "vesk/core/decimal.h"
#include "vesk/engine/answers/pack.h"

namespace vesk_py {

namespace {

using vesk_engine::answers::Pack;
using vesk_engine::answers::PackOptions;

// Checks the rate and builds the options (rate in tenths, halves away from zero).
bool pack_args(std::uint64_t budget, std::uint64_t seeds, std::uint64_t candidates, std::optional<std::string> preset,
               std::optional<std::string> scope, double bytes_per_token, PackOptions& out) {
  // The finite test comes first because a NaN makes both range comparisons false and would
  // otherwise pass. Both ends are allowed, so 1.0 and 20.0 are accepted, while 0.99 and infinity
  // set a ValueError and leave out untouched.
  if (!std::isfinite(bytes_per_token) || bytes_per_token < 1.0 || bytes_per_token > 20.0) {
    raise(PyExc_ValueError,
          fmt::format("bytes_per_token must be between 1.0 and 20.0, got {}", vesk_core::plain_decimal(bytes_per_token)));
    return false;
  }
  // The default 3.7 becomes 37 tenths, and a half such as 3.25 gives 32.5 and rounds up to 33.
  // After the range check the result lies between 10 and 200.
  const double tenths = std::round(bytes_per_token * 10.0);
  out.preset = std::move(preset);
  out.scope = std::move(scope);
  out.budget = budget;
  out.seeds = seeds;
  out.candidates = candidates;
  // Casting a double that does not fit the integer type is undefined behaviour, so the clamp keeps
  // the cast defined whatever range the check above admits. With the present range it changes
  // nothing.
  out.bytes_per_token_tenths = static_cast<std::uint32_t>(
      std::clamp(tenths, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  return true;
}

// budget, bytes_per_token, [seeds,] candidates, preset, scope: the shared tail of both calls.
struct Common {
  // These initial values are the defaults for arguments the caller leaves out. The signatures in
  // the docstrings below repeat them as text, so a change here must be made there too.
  std::size_t budget = 8000;
  double bytes_per_token = 3.7;
  std::size_t seeds = 5;
  std::size_t candidates = 200;
  std::optional<std::string> preset;
  std::optional<std::string> scope;
};

// A null pointer stands for an argument that was not passed, and its field in out then keeps its
// default. pack_ids uses the same rule to skip seeds, which it does not take. Conversion stops at
// the first failure, so out may be partly filled when this returns false.
bool convert_common(PyObject* budget, PyObject* bpt, PyObject* seeds, PyObject* candidates, PyObject* preset,
                    PyObject* scope, Common& out) {
  if (budget != nullptr && !args::to_count(budget, "budget", out.budget)) return false;
  if (bpt != nullptr && !args::to_number(bpt, "bytes_per_token", out.bytes_per_token)) return false;
  if (seeds != nullptr && !args::to_count(seeds, "seeds", out.seeds)) return false;
  if (candidates != nullptr && !args::to_count(candidates, "candidates", out.candidates)) return false;
  if (!args::to_opt_str(preset, "preset", out.preset)) return false;
  if (!args::to_opt_str(scope, "scope", out.scope)) return false;
  return true;
}

// The engine calls receive only the graph, while the parse errors are held in the state. The count
// of unparsed files is therefore filled in here, and only when the pack carries an absence. The
// pack is taken by value because it is changed before it becomes JSON.
PyObject* answer(GraphState& s, Pack pack) {
  if (pack.absence) pack.absence->unparsed_files = s.parse_errors.size();
  return convert::to_py(pack.to_json());
}

// Arguments are unpacked before the graph is reached, then converted and checked inside
// with_graph, so the engine runs only on complete options. Each failing step returns null at once.
PyObject* pack(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.pack", [&]() -> PyObject* {
    // The order of these entries fixes the indexes into the array below: query is in[0] and scope
    // is in[6]. Adding or moving an entry means changing the array's size and the convert_common
    // call as well.
    static constexpr args::Param params[] = {{"query"},         {"budget", false}, {"bytes_per_token", false},
                                             {"seeds", false},  {"candidates", false}, {"preset", false},
                                             {"scope", false}};
    PyObject* in[7];
    if (!args::unpack("PyGraph.pack", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string query;
      Common c;
      if (!args::to_str(in[0], "query", query)) return nullptr;
      if (!convert_common(in[1], in[2], in[3], in[4], in[5], in[6], c)) return nullptr;
      PackOptions options;
      if (!pack_args(c.budget, c.seeds, c.candidates, c.preset, c.scope, c.bytes_per_token, options)) return nullptr;
      // The instance's find index and live set spare the search and the live
      // walk their linear rebuilds; the answer and its lines are the same.
      vesk_engine::answers::PackReuse reuse;
      // The index is requested for this particular query, so it can only be fetched once the query
      // has been converted.
      reuse.find_index = s.find_index_for(query);
      reuse.live = &s.current_live();
      // The edge table is handed over as a callable, so it is asked for only if the engine calls
      // it. The lambda holds s by reference, which is sound because reuse does not outlive this
      // call.
      reuse.edges = [&s] { return &s.edge_table(); };
      return answer(s, vesk_engine::answers::pack(s.graph, query, options, reuse));
    });
  });
}

// This follows the same path as pack, but the seeds come from the caller's ids instead of a
// search. That is why no find index or live set is passed on, only the edge table.
PyObject* pack_ids(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.pack_ids", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_ids"},       {"budget", false}, {"bytes_per_token", false},
                                             {"candidates", false}, {"preset", false}, {"scope", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.pack_ids", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::uint64_t> raw;
      Common c;
      if (!args::to_u64_list(in[0], "node_ids", raw)) return nullptr;
      // With no seeds parameter, every later argument sits one slot lower than in pack: candidates
      // is in[3] here and in[4] there.
      if (!convert_common(in[1], in[2], nullptr, in[3], in[4], in[5], c)) return nullptr;
      PackOptions options;
      // The 5 only fills the seeds field of the options, matching the default in Common, since the
      // caller cannot set it here.
      if (!pack_args(c.budget, 5, c.candidates, c.preset, c.scope, c.bytes_per_token, options)) return nullptr;
      std::vector<vesk_core::NodeId> ids;
      ids.reserve(raw.size());
      // Each number is wrapped as it stands, with order and repeats kept. Nothing at this point
      // checks that an id exists in the graph.
      for (std::uint64_t v : raw) ids.push_back(vesk_core::NodeId{v});
      vesk_engine::answers::PackReuse reuse;
      reuse.edges = [&s] { return &s.edge_table(); };
      return answer(s, vesk_engine::answers::pack_ids(s.graph, ids, options, reuse));
    });
  });
}

// The method table stores two-argument function pointers, but these functions take three. Going
// through void (*)() avoids the compiler's warning about mismatched function types. The entry must
// carry METH_KEYWORDS so that the interpreter calls it with the keyword dictionary.
template <class F>
PyCFunction kw_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The arguments and answer both calls share.
#define VESK_PACK_COMMON                                                                                          \
  "budget: the tokens the text may take.\n"                                                                       \
  "bytes_per_token: how many bytes of text count as one token (1.0 to 20.0).\n"                                    \
  "candidates: the most nodes that compete for the budget, seeds included (seeds are never cut).\n"                \
  "preset: the activation profile ranking the neighbours (\"repair\", \"review\", \"onboard\", \"centrality\"); " \
  "None or another name keeps the base weights.\n"                                                                \
  "scope: a repository-relative path prefix, project label or (several repositories) service id that the "     \
  "neighbours (and pack's seeds) must lie under.\n\n"                                                            \
  "Returns {query, text, budget_tokens, used_tokens, bytes, bytes_per_token, candidates, nodes, dropped, "         \
  "rerenders, absence}: text the Markdown; nodes the packed nodes {id, qname, kind, repo, file, line, fidelity "  \
  "(qname, outline, preview or full), tokens, rank, tier, reason (seed or neighbour), matched}; dropped the "      \
  "candidates left out; absence says why nothing was packed.\n"                                                   \
  "Raises ValueError for a bytes_per_token outside 1.0 to 20.0."

// The interpreter reads the first docstring line, up to the "--" and blank line, as the text
// signature, so that layout must stay intact. Its defaults are plain text and do not set the real
// ones.
PyMethodDef pack_methods[] = {
    {"pack", kw_method(pack), METH_VARARGS | METH_KEYWORDS,
     "pack($self, query, budget=8000, bytes_per_token=3.7, seeds=5, candidates=200, preset=None, scope=None)\n--\n\n"
     "The code a language model needs about query within budget tokens, as one Markdown text: the best find "
     "matches as seeds, their neighbourhood ranked by personalised PageRank, each node shown as a bare name, an "
     "outline line, a preview or its full source, the seeds at the highest fidelity the budget allows. No code "
     "is shown twice: of a node and an enclosing node (its class or module) whose full source holds it, the "
     "lower-ranked one is shown by its outline line.\n\n"
     "query: a name, qualified name or text, looked up as find does.\n"
     "seeds: the most find matches that become seeds (the exact matches when there are any, else the best "
     "rows). A short name that several nodes share spreads the budget over all of them: seeds=1 packs around "
     "the best match only.\n" VESK_PACK_COMMON},
    {"pack_ids", kw_method(pack_ids), METH_VARARGS | METH_KEYWORDS,
     "pack_ids($self, node_ids, budget=8000, bytes_per_token=3.7, candidates=200, preset=None, scope=None)\n--\n\n"
     "pack with given seeds: the code a language model needs about the nodes node_ids within budget tokens.\n\n"
     "node_ids: the seeds' ids (a repeated id counts once, an unknown one is skipped; seeds are never narrowed "
     "by scope, their neighbours are).\n" VESK_PACK_COMMON},
};

#undef VESK_PACK_COMMON

constexpr MethodBlock pack_block{"pack", pack_methods};
// The registration keeps the address of pack_block, so the block must have static storage.
// Constructing this object is what links the block into the list.
const MethodBlockRegistration pack_block_registration(pack_block);

}  // namespace

}  // namespace vesk_py
