// The binding module "cochange": files that usually change together with
// given files over the held graph, or with the working tree's change against
// a git revision.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "interrupts.h"
#include "registration.h"
#include "vesk/engine/change/cochange.h"

namespace vesk_py {

namespace cochange {

// The number in plain decimal notation, the fewest digits that read back,
// no exponent: "1.5", "2", "-0.1", "NaN", "inf". Not the engine's shared
// decimal display: a whole value of more than 17 digits (1e23, the largest
// double) keeps here every digit the double holds, where that one pads the
// shortest digits with zeros.
std::string plain_number(double v) {
  // NaN and the infinities are settled before to_chars, whose own spelling of NaN differs and may
  // carry a sign; here a NaN of either sign reads "NaN".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of a double can run long: the largest has 309 digits, and the smallest positive
  // one, 5e-324, takes 326 characters with its leading "0.". A sign adds one more, so 400 bytes
  // hold any value and the error code of to_chars needs no test.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A share in [0, 1] as thousandths, halves away from zero; otherwise the message.
std::expected<std::uint32_t, std::string> permille_of(double share) {
  // The range is written as a negated conjunction so that NaN, which fails both comparisons, is
  // refused too. Testing share < 0 or share > 1 would let it through to the integer cast below,
  // where converting NaN is undefined.
  if (!(share >= 0.0 && share <= 1.0)) {
    return std::unexpected(fmt::format("min_confidence must be a share in [0, 1], got {}", plain_number(share)));
  }
  // For example 0.3456 becomes 345.6 and then 346, while 1.0 gives 1000. The range check above
  // keeps the result between 0 and 1000, so the cast cannot overflow.
  return static_cast<std::uint32_t>(std::round(share * 1000.0));
}

}  // namespace cochange

namespace {

using vesk_engine::cochange::CochangeArgs;

// min_confidence, min_support, top, unlinked_only; the share checked first.
bool options_of(PyObject* const* in, CochangeArgs& out) {
  // This default is converted like a given value, so an omitted min_confidence always stores 300
  // thousandths in out. The other three options are written only when their slot is filled and
  // otherwise keep what CochangeArgs was constructed with.
  double share = 0.3;
  if (in[0] != nullptr && !args::to_number(in[0], "min_confidence", share)) return false;
  if (in[1] != nullptr && !args::to_u32(in[1], "min_support", out.min_support)) return false;
  if (in[2] != nullptr && !args::to_u64(in[2], "top", out.top)) return false;
  if (in[3] != nullptr && !args::to_bool(in[3], "unlinked_only", out.unlinked_only)) return false;
  // The range is tested after all four conversions, so when top fails to convert, that error is
  // reported even if min_confidence is also out of range.
  const auto permille = cochange::permille_of(share);
  if (!permille) {
    raise(PyExc_ValueError, permille.error());
    return false;
  }
  out.min_confidence_permille = *permille;
  return true;
}

PyObject* cochange_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.cochange", [&]() -> PyObject* {
    // An entry without a flag is required and false marks one that may be left out. The order
    // fixes the slots: options_of receives in + 1 and expects the share, the support, top and
    // unlinked_only in that sequence.
    static constexpr args::Param params[] = {
        {"files"}, {"min_confidence", false}, {"min_support", false}, {"top", false}, {"unlinked_only", false}};
    // The slots start uninitialised and may be read only after unpack has succeeded.
    PyObject* in[5];
    if (!args::unpack("PyGraph.cochange", a, kw, params, in)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      std::vector<std::string> files;
      CochangeArgs options;
      // The arguments are converted inside the callback, so no bad value is reported before
      // with_graph has supplied the state. The short circuit leaves the options untouched when the
      // file list fails, which keeps the first exception in place.
      if (!args::to_str_list(in[0], "files", files) || !options_of(in + 1, options)) return nullptr;
      auto answer = vesk_engine::cochange::cochange_multi(s.graph, s.repo_roots, files, options);
      // The parse failures are recorded in the GraphState and are not passed to the engine call,
      // so the count is added here, and only when the answer carries an absence to explain.
      if (answer.absence) answer.absence->unparsed_files = s.parse_errors.size();
      return convert::to_py(answer.to_json());
    });
  });
}

// A module function with no held graph, hence the unnamed first parameter. All arguments are
// converted before watched starts the engine, so a bad option costs no build.
PyObject* cochange_vs_rev(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("cochange_vs_rev", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"},           {"base", false}, {"min_confidence", false},
                                             {"min_support", false},  {"top", false},  {"unlinked_only", false}};
    PyObject* in[6];
    if (!args::unpack("cochange_vs_rev", a, kw, params, in)) return nullptr;
    std::string repo, base = "HEAD";
    CochangeArgs options;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    if (in[1] != nullptr && !args::to_rev(in[1], "base", base)) return nullptr;
    if (!options_of(in + 2, options)) return nullptr;
    auto answer = watched([&] { return vesk_engine::cochange::cochange_vs_rev(repo, base, options); });
    // Two layers are unwrapped here: an empty result from watched returns null without raising
    // anything at this point, while the engine's own outcome inside it goes to convert::answer,
    // which turns a failure into ValueError.
    return answer ? convert::answer(*answer) : nullptr;
  });
}

// Both doc strings splice in this text by literal concatenation, so a change to the options or the
// row shape is described once. The surrounding literals supply the separating spaces.
#define VESK_COCHANGE_ROWS                                                                                          \
  "Rules come from the graph's CO_CHANGES edges (one query file changed, how often the other did too) and from "  \
  "each repository's history snapshot (several query files changed together); per suggested file the best rule " \
  "is kept. min_confidence: the least share in [0, 1] of the antecedent's commits that also changed the file "    \
  "(ValueError otherwise); min_support: the fewest such commits; top: rows kept (0 none); unlinked_only: keep "   \
  "only files no static link joins to the query. Returns {query_files, unmapped, rows, absence}; each row "       \
  "{file, module_qname, antecedent, support, antecedent_commits, confidence_permille, link (direct, bridged or "  \
  "none), source (pairwise or multi), tier, note}."

// The function takes three parameters but the table's slot is typed for two; the step through void
// (*)() keeps compilers from warning about the mismatched cast. METH_KEYWORDS is what makes Python
// call it with the keyword dictionary, so the flag and the signature have to change together.
PyMethodDef cochange_methods[] = {
    {"cochange", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cochange_method)),
     METH_VARARGS | METH_KEYWORDS,
     "cochange($self, files, min_confidence=0.3, min_support=3, top=20, unlinked_only=False)\n--\n\n"
     "Which files usually change together with the given repository-relative files (a list; a single str is "
     "refused), and whether the graph links them. " VESK_COCHANGE_ROWS
     " Raises ValueError for a min_confidence outside [0, 1]."},
};

PyMethodDef cochange_functions[] = {
    {"cochange_vs_rev", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cochange_vs_rev)),
     METH_VARARGS | METH_KEYWORDS,
     "cochange_vs_rev(repo_path, base=\"HEAD\", min_confidence=0.3, min_support=3, top=20, "
     "unlinked_only=False)\n--\n\n"
     "The co-change answer for the files the working tree of repo_path changed against the git revision base, "
     "over a build of the working tree made for this call (nothing is saved). " VESK_COCHANGE_ROWS
     " Raises ValueError when repo_path is not a directory, base does not resolve, git cannot run or the build fails."},
};

#undef VESK_COCHANGE_ROWS

constexpr MethodBlock cochange_block{"cochange", cochange_methods};
const MethodBlockRegistration cochange_block_registration(cochange_block);

// Unlike the method table, which is registered for the graph type's methods, these functions are
// added to a module object, so they go through a callback that receives it.
int register_cochange_functions(PyObject* module) { return add_functions(module, cochange_functions); }
constexpr ModuleFns cochange_module{"cochange", register_cochange_functions};
const ModuleRegistration cochange_module_registration(cochange_module);

}  // namespace
}  // namespace vesk_py
