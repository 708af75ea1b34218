// vesk_graph_probe: a test-only extension module carrying the whole binding
// (every module function, PyGraph and its method blocks) plus these hooks:
//   graph_from_json(spec, overlay_applied=True) -> PyGraph made from a
//       hand-written graph description (see make_state below)
//   to_py(text) -> the answer conversion of the text
//   rename_node(graph, id, name) -> renames the node in every repository that
//       names it, under an exclusive borrow like any graph-changing method
// so the host tests can exercise the graph methods before any build exists.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "convert.h"
#include "errors.h"
#include "graph.h"
#include "python.h"
#include "registration.h"
#include "values.h"

namespace {

using nlohmann::json;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;

vesk_core::Confidence confidence_of(const json& j) {
  const std::string text = j.value("confidence", "strong");
  if (text == "medium") return vesk_core::Confidence::Medium;
  if (text == "weak") return vesk_core::Confidence::Weak;
  return vesk_core::Confidence::Strong;
}

// [cell type id, "text" | "json" | "bytes", payload]
Cell cell_of(const json& j) {
  const std::string kind = j.at(1).get<std::string>();
  std::string data = j.at(2).get<std::string>();
  CellPayload payload = kind == "json"    ? CellPayload::json(std::move(data))
                        : kind == "bytes" ? CellPayload::bytes(std::move(data))
                                          : CellPayload::text(std::move(data));
  return Cell{vesk_core::CellTypeId{j.at(0).get<std::uint32_t>()}, std::move(payload)};
}

// [from, to, category], or with its cells: [from, to, category, [cell, ...]]
Edge edge_of(const json& j) {
  Edge e;
  e.from = NodeId{j.at(0).get<std::uint64_t>()};
  e.to = NodeId{j.at(1).get<std::uint64_t>()};
  e.category = vesk_core::EdgeCategoryId{j.at(2).get<std::uint32_t>()};
  if (j.size() > 3) {
    for (const json& c : j.at(3)) e.cells.push_back(cell_of(c));
  }
  return e;
}

// {"repos": [{"repo": 1,
//             "nodes": [{"id": 1, "kind": 3, "name": "f", "qname": "m::f", "parent": 2,
//                        "confidence": "strong", "cells": [[3, "json", "{...}"]]}],
//             "edges": [[1, 2, 4], [1, 3, 36, [[8, "json", "{...}"]]]]}],
//  "cross": [[1, 2, 10]], "parse_errors": ["a.ts: reason"], "labels": {"1": "web"}, "roots": {"1": "/r"}}
// A node without "kind" (or "name", "qname") has no entry in that table.
std::unique_ptr<vesk_py::GraphState> make_state(const json& spec, bool overlay_applied) {
  std::vector<vesk_graph::types::RepoGraph> repos;
  for (const json& r : spec.value("repos", json::array())) {
    vesk_graph::types::RepoGraph g;
    g.repo = vesk_core::RepoId{r.value("repo", std::uint64_t{1})};
    for (const json& n : r.value("nodes", json::array())) {
      vesk_core::Node node;
      node.id = NodeId{n.at("id").get<std::uint64_t>()};
      node.repo = g.repo;
      node.confidence = confidence_of(n);
      for (const json& c : n.value("cells", json::array())) node.cells.push_back(cell_of(c));
      if (n.contains("kind")) g.nav.kinds[node.id] = vesk_core::NodeKindId{n["kind"].get<std::uint32_t>()};
      if (n.contains("name")) g.nav.names[node.id] = n["name"].get<std::string>();
      if (n.contains("qname")) g.nav.qnames[node.id] = n["qname"].get<std::string>();
      if (n.contains("parent")) g.nav.parents[node.id] = NodeId{n["parent"].get<std::uint64_t>()};
      g.nodes.push_back(std::move(node));
    }
    for (const json& e : r.value("edges", json::array())) g.edges.push_back(edge_of(e));
    repos.push_back(std::move(g));
  }
  std::vector<Edge> cross;
  for (const json& e : spec.value("cross", json::array())) cross.push_back(edge_of(e));
  vesk_py::RepoTexts labels;
  vesk_py::RepoTexts roots;
  // Named copies: the items() proxies of a temporary object do not outlive a
  // structured binding of them.
  const json label_spec = spec.value("labels", json::object());
  const json root_spec = spec.value("roots", json::object());
  for (const auto& item : label_spec.items())
    labels[vesk_core::RepoId{std::stoull(item.key())}] = item.value().get<std::string>();
  for (const auto& item : root_spec.items())
    roots[vesk_core::RepoId{std::stoull(item.key())}] = item.value().get<std::string>();
  return std::make_unique<vesk_py::GraphState>(
      vesk_graph::types::MergedGraph(std::move(repos), std::move(cross)),
      spec.value("parse_errors", std::vector<std::string>{}), std::move(labels), std::move(roots), overlay_applied);
}

PyObject* graph_from_json(PyObject*, PyObject* a, PyObject* kw) {
  return vesk_py::guarded("graph_from_json", [&]() -> PyObject* {
    static constexpr vesk_py::args::Param params[] = {{"spec"}, {"overlay_applied", false}};
    PyObject* in[2];
    if (!vesk_py::args::unpack("graph_from_json", a, kw, params, in)) return nullptr;
    std::string text;
    bool overlay = true;
    if (!vesk_py::args::to_str(in[0], "spec", text)) return nullptr;
    if (in[1] != nullptr && !vesk_py::args::to_bool(in[1], "overlay_applied", overlay)) return nullptr;
    return vesk_py::make_pygraph(make_state(json::parse(text), overlay));
  });
}

PyObject* to_py(PyObject*, PyObject* arg) {
  return vesk_py::guarded("to_py", [&]() -> PyObject* {
    std::string text;
    if (!vesk_py::args::to_str(arg, "text", text)) return nullptr;
    return vesk_py::convert::to_py(text);
  });
}

// to_py_failure(message): the conversion of a writer failure.
PyObject* to_py_failure(PyObject*, PyObject* arg) {
  return vesk_py::guarded("to_py_failure", [&]() -> PyObject* {
    std::string text;
    if (!vesk_py::args::to_str(arg, "message", text)) return nullptr;
    return vesk_py::convert::to_py(std::expected<std::string, std::string>(std::unexpect, text));
  });
}

PyObject* rename_node(PyObject*, PyObject* a, PyObject* kw) {
  return vesk_py::guarded("rename_node", [&]() -> PyObject* {
    static constexpr vesk_py::args::Param params[] = {{"graph"}, {"id"}, {"name"}};
    PyObject* in[3];
    if (!vesk_py::args::unpack("rename_node", a, kw, params, in)) return nullptr;
    std::uint64_t id = 0;
    std::string name;
    if (!vesk_py::args::to_u64(in[1], "id", id)) return nullptr;
    if (!vesk_py::args::to_str(in[2], "name", name)) return nullptr;
    return vesk_py::with_graph(in[0], vesk_py::GraphBorrow::Mode::Exclusive,
                               [&](vesk_py::GraphState& s) -> PyObject* {
                                 for (auto& repo : s.graph.repos) {
                                   auto it = repo.nav.names.find(NodeId{id});
                                   if (it != repo.nav.names.end()) it->second = name;
                                 }
                                 Py_RETURN_NONE;
                               });
  });
}

PyMethodDef hooks[] = {
    {"graph_from_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(graph_from_json)),
     METH_VARARGS | METH_KEYWORDS, "graph_from_json(spec, overlay_applied=True)\n--\n\n"},
    {"to_py", to_py, METH_O, "to_py(text)\n--\n\n"},
    {"to_py_failure", to_py_failure, METH_O, "to_py_failure(message)\n--\n\n"},
    {"rename_node", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rename_node)),
     METH_VARARGS | METH_KEYWORDS, "rename_node(graph, id, name)\n--\n\n"},
};

int exec_probe(PyObject* module) {
  try {
    if (vesk_py::run_startup(module) < 0) return -1;
    return vesk_py::add_functions(module, hooks);
  } catch (const std::exception& e) {
    vesk_py::raise_internal("vesk_graph_probe", e.what());
  }
  return -1;
}

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_probe)},
    {0, nullptr},
};

PyModuleDef probe_def = {PyModuleDef_HEAD_INIT, "vesk_graph_probe", "", 0, nullptr, probe_slots,
                         nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_vesk_graph_probe(void) { return PyModuleDef_Init(&probe_def); }
