// The binding module "communities": which code forms a unit and how the units link.
#include <cmath>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/core/decimal.h"
#include "vesk/engine/structure/communities.h"

namespace vesk_py {

namespace {

PyObject* communities_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.communities", [&]() -> PyObject* {
    // The position of each entry is its index in the slot array below, so inserting or moving a
    // parameter means renumbering the conversions that follow and the size of that array.
    static constexpr args::Param params[] = {{"scope", false}, {"seed", false},    {"resolution", false},
                                             {"top", false},   {"members", false}, {"method", false}};
    PyObject* in[6];
    if (!args::unpack("PyGraph.communities", a, kw, params, in)) return nullptr;
    vesk_engine::communities::CommunityArgs options;
    // The optional strings are passed to to_opt_str without a null test, unlike the numbers,
    // because it takes an omitted argument itself. A number whose slot is null keeps the value
    // CommunityArgs was constructed with.
    if (!args::to_opt_str(in[0], "scope", options.scope)) return nullptr;
    if (in[1] != nullptr && !args::to_u64(in[1], "seed", options.seed)) return nullptr;
    if (in[2] != nullptr && !args::to_number(in[2], "resolution", options.resolution)) return nullptr;
    if (in[3] != nullptr && !args::to_u64(in[3], "top", options.top)) return nullptr;
    if (in[4] != nullptr && !args::to_u64(in[4], "members", options.members)) return nullptr;
    if (!args::to_opt_str(in[5], "method", options.method)) return nullptr;
    options.surface = "py";
    // Fixed here and not offered as an argument: a community needs at least two members to be
    // summarised, even with top=0.
    options.min_size = 2;
    // Both tests are needed. Infinity is greater than 0 and is caught only by isfinite, while 0
    // and -1.5 are finite and are caught only by the comparison; NaN fails either one.
    if (!std::isfinite(options.resolution) || !(options.resolution > 0.0)) {
      raise(PyExc_ValueError, fmt::format("resolution must be a finite number > 0, got {}",
                                          vesk_core::plain_decimal(options.resolution)));
      return nullptr;
    }
    // The parsed method is used only to reject an unknown name before the graph is touched. The
    // options still carry the original text, which is what the engine receives.
    if (const auto method = vesk_engine::structure::method_of(options.method); !method) {
      raise(PyExc_ValueError, method.error());
      return nullptr;
    }
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      auto answer = vesk_engine::communities::communities(s.graph, s.repo_labels, options);
      // The engine is given the graph, the labels and the options but not the parse failures, so
      // an absence gets their count here, from the same state the answer was computed on.
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

// The defaults in the signature line are only text for help and introspection. The code above sets
// none of seed, resolution, top or members when they are omitted, so a changed default in
// CommunityArgs has to be repeated here by hand.
PyMethodDef communities_methods[] = {
    {"communities", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(communities_method)),
     METH_VARARGS | METH_KEYWORDS,
     "communities($self, scope=None, seed=42, resolution=1.0, top=30, members=10, method=None)\n--\n\n"
     "The graph (or the part under `scope`) partitioned into communities of code that works together, from "
     "edges weighted by category (calls 4, handlers 4, injection and cross-service flows 3, ...; tests, "
     "documents and containment weigh nothing), with seeded Leiden or label propagation: the same graph and "
     "seed give the same answer.\n\n"
     "scope: a repository-relative path prefix or project label.\n"
     "seed: the seed of every random choice.\n"
     "resolution: the modularity resolution, used in thousandths; above 1 favours more, smaller communities.\n"
     "top: communities summarised (0: all of at least two members).\n"
     "members: top members listed per community (0: all).\n"
     "method: \"leiden\", \"lpa\" (\"label_propagation\") or \"auto\"; None picks Leiden up to 20,000,000 "
     "weighted pairs.\n\n"
     "Returns {method, seed, resolution, modularity, total, nodes, isolated, communities, absence}; each "
     "community {id, size, label, tier, cohesion, files, kinds, top_members, entries, services, sinks, links} "
     "with [name, count] lists, top members {qname, kind, file, line, weight}, entry points as located rows and "
     "links {to, weight, edges, categories} to the five most strongly linked other communities.\n"
     "Raises ValueError \"resolution must be a finite number > 0, got ...\", and \"unknown community method "
     "`...` (expected leiden, lpa, label_propagation or auto)\"."},
};

constexpr MethodBlock communities_block{"communities", communities_methods};
// Nothing else here refers to this object; constructing it while the library loads is what
// registers the block, so it must stay even though it looks unused.
const MethodBlockRegistration communities_block_registration(communities_block);

}  // namespace

}  // namespace vesk_py
