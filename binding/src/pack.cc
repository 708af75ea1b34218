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
#include "vesk/engine/answers/pack.h"

namespace vesk_py {

namespace {

using vesk_engine::answers::Pack;
using vesk_engine::answers::PackOptions;

// A number argument: a float, an int or anything with __float__.
bool to_number(PyObject* arg, const char* param, double& out) {
  if (!PyFloat_Check(arg) && !PyLong_Check(arg) && !PyNumber_Check(arg)) {
    raise(PyExc_TypeError, fmt::format("argument '{}': expected a number, got {}", param, type_name(arg)));
    return false;
  }
  const double v = PyFloat_AsDouble(arg);
  if (v == -1.0 && PyErr_Occurred()) {
    // The host's own failure (a raising __float__, an int too large) becomes the
    // cause of the argument error.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    PyRef cause = PyRef::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    std::string why = "expected a number";
    if (cause) {
      PyRef text = PyRef::steal(PyObject_Str(cause.get()));
      Py_ssize_t n = 0;
      const char* s = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
      if (s != nullptr) why.assign(s, static_cast<std::size_t>(n));
      PyErr_Clear();
    }
    const bool overflow = cause && PyErr_GivenExceptionMatches(cause.get(), PyExc_OverflowError);
    raise(overflow ? PyExc_OverflowError : PyExc_TypeError, fmt::format("argument '{}': {}", param, why));
    if (cause) {
      PyObject *t2 = nullptr, *v2 = nullptr, *tb2 = nullptr;
      PyErr_Fetch(&t2, &v2, &tb2);
      PyErr_NormalizeException(&t2, &v2, &tb2);
      if (v2 != nullptr) PyException_SetCause(v2, cause.release());
      PyErr_Restore(t2, v2, tb2);
    }
    return false;
  }
  out = v;
  return true;
}

// The engine's decimal display: shortest round-trip digits, never an exponent,
// no ".0" on whole values; NaN, inf, -inf.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) {
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  const long exponent = std::stol(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  const std::size_t dot = mantissa.find('.');
  const long int_len = static_cast<long>(dot == std::string::npos ? mantissa.size() : dot);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const long point = int_len + exponent;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<long>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point - static_cast<long>(digits.size())), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// Checks the rate and builds the options (rate in tenths, halves away from zero).
bool pack_args(std::uint64_t budget, std::uint64_t seeds, std::uint64_t candidates, std::optional<std::string> preset,
               std::optional<std::string> scope, double bytes_per_token, PackOptions& out) {
  if (!std::isfinite(bytes_per_token) || bytes_per_token < 1.0 || bytes_per_token > 20.0) {
    raise(PyExc_ValueError,
          fmt::format("bytes_per_token must be between 1.0 and 20.0, got {}", plain_decimal(bytes_per_token)));
    return false;
  }
  const double tenths = std::round(bytes_per_token * 10.0);
  out.preset = std::move(preset);
  out.scope = std::move(scope);
  out.budget = budget;
  out.seeds = seeds;
  out.candidates = candidates;
  out.bytes_per_token_tenths = static_cast<std::uint32_t>(
      std::clamp(tenths, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  return true;
}

// budget, bytes_per_token, [seeds,] candidates, preset, scope: the shared tail of both calls.
struct Common {
  std::size_t budget = 8000;
  double bytes_per_token = 3.7;
  std::size_t seeds = 5;
  std::size_t candidates = 200;
  std::optional<std::string> preset;
  std::optional<std::string> scope;
};

bool convert_common(PyObject* budget, PyObject* bpt, PyObject* seeds, PyObject* candidates, PyObject* preset,
                    PyObject* scope, Common& out) {
  if (budget != nullptr && !args::to_count(budget, "budget", out.budget)) return false;
  if (bpt != nullptr && !to_number(bpt, "bytes_per_token", out.bytes_per_token)) return false;
  if (seeds != nullptr && !args::to_count(seeds, "seeds", out.seeds)) return false;
  if (candidates != nullptr && !args::to_count(candidates, "candidates", out.candidates)) return false;
  if (!args::to_opt_str(preset, "preset", out.preset)) return false;
  if (!args::to_opt_str(scope, "scope", out.scope)) return false;
  return true;
}

PyObject* answer(GraphState& s, Pack pack) {
  if (pack.absence) pack.absence->unparsed_files = s.parse_errors.size();
  return convert::to_py(pack.to_json());
}

PyObject* pack(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.pack", [&]() -> PyObject* {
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
      reuse.find_index = s.find_index_for(query);
      reuse.live = &s.current_live();
      reuse.edges = [&s] { return &s.edge_table(); };
      return answer(s, vesk_engine::answers::pack(s.graph, query, options, reuse));
    });
  });
}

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
      if (!convert_common(in[1], in[2], nullptr, in[3], in[4], in[5], c)) return nullptr;
      PackOptions options;
      if (!pack_args(c.budget, 5, c.candidates, c.preset, c.scope, c.bytes_per_token, options)) return nullptr;
      std::vector<vesk_core::NodeId> ids;
      ids.reserve(raw.size());
      for (std::uint64_t v : raw) ids.push_back(vesk_core::NodeId{v});
      vesk_engine::answers::PackReuse reuse;
      reuse.edges = [&s] { return &s.edge_table(); };
      return answer(s, vesk_engine::answers::pack_ids(s.graph, ids, options, reuse));
    });
  });
}

template <class F>
PyCFunction kw_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef methods[] = {
    {"pack", kw_method(pack), METH_VARARGS | METH_KEYWORDS,
     "pack($self, query, budget=8000, bytes_per_token=3.7, seeds=5, candidates=200, preset=None, scope=None)\n--\n\n"
     "The code a language model needs about query within budget tokens: the best find matches as seeds, their "
     "neighbourhood ranked by personalised PageRank (preset names an activation profile), each node shown as a "
     "bare name, an outline line, a preview or its full source, rendered as one Markdown text. bytes_per_token "
     "(1.0 to 20.0) prices text; scope keeps seeds and neighbours under a path or project. A dict with the text "
     "and the packed nodes, or an absence."},
    {"pack_ids", kw_method(pack_ids), METH_VARARGS | METH_KEYWORDS,
     "pack_ids($self, node_ids, budget=8000, bytes_per_token=3.7, candidates=200, preset=None, scope=None)\n--\n\n"
     "pack with the given node ids as seeds (a repeated id counts once, an unknown one is skipped; seeds are "
     "never narrowed by scope, their neighbours are)."},
};

constexpr MethodBlock block{"pack", methods};
const MethodBlockRegistration block_registration(block);

}  // namespace

}  // namespace vesk_py
