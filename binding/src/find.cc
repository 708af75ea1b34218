// The binding module "find": the host's name lookup over the instance's graph.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"

namespace vesk_py {

namespace {

namespace nk = vesk_core::node_kind;

using vesk_code_domain::path_text::equals_ascii_ci;

}  // namespace

namespace find {

// The kind ids the names give, in order (a repeated name repeats its id); the
// unknown-kind message for the first name that names no kind. Case is ignored
// (ASCII); surrounding spaces are not.
std::expected<std::vector<vesk_core::NodeKindId>, std::string> kinds_by_name(const std::vector<std::string>& names) {
  // Checks the names one by one and stops at the first unknown one, so the ids gathered so far are
  // dropped and the caller gets either a full list or a message.
  std::vector<vesk_core::NodeKindId> ids;
  ids.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<vesk_core::NodeKindId> found;
    // Ids are one more than the index into NAMES: a match at index 0 gives id 1, a match at index
    // 4 gives id 5. The test on found ends the scan at the first match. Dropping the + 1 would
    // select the neighbouring kind without any error.
    for (std::uint32_t i = 0; i < nk::COUNT && !found; ++i) {
      if (equals_ascii_ci(name, nk::NAMES[i])) found = vesk_core::NodeKindId{i + 1};
    }
    if (!found) {
      // The list of valid names is built just on failure. For the names function and foo, where
      // foo names no kind, the message quotes foo and then lists the whole table.
      std::string valid;
      for (std::uint32_t i = 0; i < nk::COUNT; ++i) {
        if (i) valid += ", ";
        valid += nk::NAMES[i];
      }
      return std::unexpected(fmt::format("unknown kind '{}'; valid kinds: {}", name, valid));
    }
    ids.push_back(*found);
  }
  return ids;
}

// Kind names to ids, the options, the search, and the parse-error count on an
// empty answer. `index`, when given, is a search index of this very graph.
std::expected<std::string, std::string> find_answer(const MergedGraph& graph, const LiveSet& live,
                                                    std::string_view query, std::uint64_t top_k,
                                                    const std::optional<std::vector<std::string>>& kind_names,
                                                    const std::optional<std::string>& scope, std::size_t parse_errors,
                                                    const vesk_engine::find::FindIndex* index = nullptr) {
  vesk_engine::find::FindOptions options;
  // An unknown kind returns before the search starts. Omitted kinds and an empty list both end
  // with options.kinds unset, so neither filters anything.
  if (kind_names) {
    auto ids = kinds_by_name(*kind_names);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (!ids->empty()) options.kinds = std::move(*ids);  // kinds=[] is no filter
  }
  options.scope = scope;
  options.top_k = top_k;
  // The index may be null, as it is by default. A given one must have been built from this graph,
  // or its entries would not fit the nodes searched.
  auto answer = vesk_engine::find::find_nodes_with_live(graph, live, query, options, index);
  if (answer.absence) answer.absence->unparsed_files = parse_errors;
  return answer.to_json();
}

}  // namespace find

namespace {

// Gathers the arguments and passes them to find_answer together with the state's live set, error
// count and index. Locals hold the defaults, so an omitted argument simply leaves its local
// unchanged.
PyObject* find_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.find", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"query"}, {"top_k", false}, {"kinds", false}, {"scope", false}};
    PyObject* in[4];
    if (!args::unpack("PyGraph.find", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::string query;
      // This 20 is the real default; the one in the signature text is just documentation and has
      // to follow it. A given 0 is passed through and means no limit.
      std::size_t top_k = 20;
      std::optional<std::vector<std::string>> kinds;
      std::optional<std::string> scope;
      if (!args::to_str(in[0], "query", query)) return nullptr;
      if (in[1] != nullptr && !args::to_count(in[1], "top_k", top_k)) return nullptr;
      if (!args::absent(in[2])) {
        // The optional must hold a vector before it is dereferenced for to_str_list. An empty
        // Python list therefore stays present but empty, the case that find_answer treats as no
        // filter.
        kinds.emplace();
        if (!args::to_str_list(in[2], "kinds", *kinds)) return nullptr;
      }
      if (!args::to_opt_str(in[3], "scope", scope)) return nullptr;
      const LiveSet& live = s.live();
      // The state is asked for an index with the query text, since whether and which index is
      // offered can depend on it. The same unaltered text goes to the search.
      auto written = find::find_answer(s.graph, live, query, top_k, kinds, scope, s.parse_errors.size(),
                                       s.find_index_for(query));
      // The result is either JSON text or the unknown-kind message, and to_py accepts both.
      return convert::to_py(written);
    });
  });
}

PyMethodDef find_methods[] = {
    {"find", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_method)), METH_VARARGS | METH_KEYWORDS,
     "find($self, query, top_k=20, kinds=None, scope=None)\n--\n\n"
     "Nodes whose name or qualified name matches the query, best first. Every node is tried against nine tiers "
     "(exact_qname, exact_name, exact_ci, qname_suffix, name_prefix, name_word, name_substring, qname_substring, "
     "subsequence); a dotted or slashed query is also tried with \"::\". Within a tier, declarations and "
     "better-connected nodes come first.\n\n"
     "query: the text to look for (surrounding white space ignored).\n"
     "top_k: at most this many rows (0 returns every match).\n"
     "kinds: node kind names to keep (case ignored, e.g. [\"function\", \"METHOD\"]); None or [] keeps all.\n"
     "scope: a repository-relative path prefix, a project path, qualified name or label, or, in a graph of several "
     "repositories, a service id (a repository's label).\n\n"
     "Returns {results, absence}: rows {id, qname, name, kind, live, repo, file, line, match} (1-based line; repo "
     "the label of the node's repository, the service id service_map gives it), or no "
     "rows and an absence saying why.\n"
     "Raises ValueError \"unknown kind '...'; valid kinds: ...\" for a kind name that names no kind."},
};

// Nothing calls this by name: the registration object's constructor, run at static initialisation,
// passes the block on.
constexpr MethodBlock find_block{"find", find_methods};
const MethodBlockRegistration find_block_registration(find_block);

}  // namespace

}  // namespace vesk_py
