// The binding module "cells": writing, removing and reading sidecar cells, as
// module functions over a repository path and as PyGraph methods that also
// change the graph held in memory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "args.h"
#include "convert.h"
#include "graph.h"
#include "registration.h"
#include "surface.h"
#include "values.h"
#include "vesk/code_domain/cell_rows.h"
#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/cell_writes.h"
#include "vesk/graph/query/cells.h"

namespace vesk_py {

namespace {

namespace ei = vesk_code_domain::external_inputs;
namespace cw = vesk_engine::outside;
namespace ct = vesk_core::cell_type;
using vesk_graph::cells::CellTarget;
using vesk_graph::cells::QnameIndex;
using vesk_code_domain::vesk_config::quoted_form;

// A host payload: JSON text or vector bytes.
using Payload = std::variant<std::string, std::string>;
// Both alternatives are std::string, so the type cannot tell them apart: the index is the tag. Use
// emplace and get with these constants; get by type would not compile. A default-made Payload is
// empty text.
constexpr std::size_t kText = 0, kBytes = 1;

// A failure text that reaches the host as ValueError.
struct Fail {
  std::string message;
};

// Copies the Python object's contents into out, so the payload does not depend on obj staying
// alive. Sizes are passed along, so NUL bytes inside the data survive. On false a Python exception
// is set, either by CPython (a str with a lone surrogate has no UTF-8 form) or by the TypeError at
// the end. A bytearray is neither str nor bytes and ends there too.
bool payload_of(PyObject* obj, Payload& out) {
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (utf8 == nullptr) return false;
    out.emplace<kText>(utf8, static_cast<std::size_t>(size));
    return true;
  }
  if (PyBytes_Check(obj)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) return false;
    out.emplace<kBytes>(data, static_cast<std::size_t>(size));
    return true;
  }
  raise(PyExc_TypeError, "payload must be str (a JSON entry for CONSTRAINT / DECISION / CONV) or bytes (a VECTOR)");
  return false;
}

std::string unknown_type(std::string_view name) {
  return fmt::format("unknown cell type {} (see cell_type_names())", quoted_form(name));
}

// Checks and builds a write request without touching disk or graph. The name is checked first,
// then the type, then whether the payload's form fits the type, so the first fault in that order
// is the one reported.
std::expected<ei::CellWrite, std::string> cell_write(std::string qname, std::string_view type, Payload payload,
                                                     std::optional<std::string> kind, std::optional<std::string> model,
                                                     std::optional<std::uint32_t> dims) {
  if (auto bad = ei::check_qname(qname)) return std::unexpected(std::move(*bad));
  auto id = ei::cell_type_id(type);
  if (!id) return std::unexpected(unknown_type(type));
  // Bytes pair with VECTOR and text with the other types, in both directions: "CONV" with bytes is
  // refused here, and "VECTOR" with a str just below. After these checks the payload's form and
  // the cell id agree.
  if (payload.index() == kBytes) {
    if (*id != ct::VECTOR) return std::unexpected(fmt::format("a {} payload is a JSON entry str; bytes are a VECTOR", type));
    // The two nullopt fields are kind and hint. The kind is filled in by with_kind on return; the
    // hint stays empty until set_cell_in finds the node.
    ei::CellWrite w{std::move(qname), std::nullopt, std::nullopt,
                    ei::VectorPayload{std::move(std::get<kBytes>(payload)), std::move(model), dims}, *id};
    return ei::CellWrite::with_kind(std::move(w), std::move(kind));
  }
  if (*id == ct::VECTOR) return std::unexpected("a VECTOR payload is bytes, not a JSON str");
  // Refused rather than dropped, so a caller who passes a model with a JSON entry learns that it
  // would have had no effect.
  if (model || dims) return std::unexpected("model / dims apply to a VECTOR (bytes) payload only");
  auto entry = ei::parse_json(std::get<kText>(payload));
  if (!entry) return std::unexpected(fmt::format("the {} payload is not JSON: {}", type, entry.error()));
  ei::CellWrite w{std::move(qname), std::nullopt, std::nullopt, std::move(*entry), *id};
  return ei::CellWrite::with_kind(std::move(w), std::move(kind));
}

// node is empty when the repository was chosen only because the graph has no other, without the
// name being found.
struct Owner {
  vesk_core::RepoId repo;
  std::optional<vesk_core::NodeId> node;
};

// Decides which repository's sidecar a name belongs to. It tries the whole graph first, then the
// sole repository, then each repository by itself, and fails rather than guess between several.
std::expected<Owner, std::string> owning_repo(const MergedGraph& g, std::string_view qname,
                                              const std::optional<std::string>& kind,
                                              const std::optional<std::string>& hint) {
  const auto all = QnameIndex::build(g);
  // A lookup that settles on one node ends the search. The node id alone does not say which
  // repository holds it, so the nodes are scanned for it.
  if (auto node = vesk_graph::cells::target_node(all.resolve(qname, kind, hint))) {
    for (const auto& r : g.repos)
      for (const auto& n : r.nodes)
        if (n.id == *node) return Owner{r.repo, node};
  }
  std::vector<vesk_core::RepoId> ids;
  for (const auto& r : g.repos) ids.push_back(r.repo);
  // Several entries of g.repos may share an id, and unique drops only neighbours, hence the sort:
  // 7, 3, 7 becomes 3, 7, 7 and then 3, 7.
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // With one repository there is no doubt where the cell goes, so an unknown name is accepted and
  // node is left empty. The errors below are thus for graphs with several repositories, or with
  // none.
  if (ids.size() == 1) return Owner{ids[0], std::nullopt};
  std::vector<Owner> found;
  // A name that the whole graph could not settle may still be settled within one repository. Say
  // ids are 1, 2 and 3: a match in 2 alone returns 2, while matches in 1 and 3 give the "in 2 of
  // this graph's repos" error.
  for (vesk_core::RepoId id : ids) {
    const auto one = QnameIndex::build(g, id);
    if (auto node = vesk_graph::cells::target_node(one.resolve(qname, kind, hint))) found.push_back({id, node});
  }
  if (found.empty())
    return std::unexpected(fmt::format(
        "no node {} in this graph's {} repos; call vesk_py.write_cell(repo_path, ...) to write it anyway",
        quoted_form(qname), ids.size()));
  if (found.size() > 1)
    return std::unexpected(fmt::format(
        "{} names a node in {} of this graph's repos; pass kind=, or call vesk_py.write_cell(repo_path, ...) for the "
        "one meant",
        quoted_form(qname), found.size()));
  return found[0];
}

// A graph can lack a root for a repository, and without one there is no sidecar path to write to.
// The message points to the module function, which takes the path from the caller.
std::expected<std::filesystem::path, std::string> root_of(const GraphState& s, vesk_core::RepoId repo) {
  auto it = s.repo_roots.find(repo);
  if (it == s.repo_roots.end())
    return std::unexpected("no repo root known for this graph; call vesk_py.write_cell(repo_path, ...)");
  return std::filesystem::path(it->second);
}

// Writes one diagnostic line per finished write or removal. A missing entry id is shown as "-",
// and redacted appears only when something was masked. Call it after set_target, or the line shows
// the target from before the graph in memory was changed.
void marker(std::string_view op, const cw::CellWriteOutcome& o) {
  std::string line = fmt::format("[cells] {} qname={} cell={} id={} rows={} target={} write_through={} surface={}", op,
                                 o.qname, o.cell, o.entry_id.value_or("-"), o.rows, o.target,
                                 cw::write_through_text(o.write_through), SURFACE_LABEL);
  if (o.redacted != 0) line += fmt::format(" redacted={}", o.redacted);
  vesk_core::diag::diag_line(line);
}

// Writes to disk first and to memory second, so a failed sidecar write returns with the graph
// unchanged. In the call from set_cell, g is s.graph: s is const here but its graph still changes
// through g.
std::expected<cw::CellWriteOutcome, std::string> set_cell_in(MergedGraph& g, const GraphState& s, ei::CellWrite w) {
  auto owner = owning_repo(g, w.qname, w.kind, std::nullopt);
  if (!owner) return std::unexpected(owner.error());
  auto root = root_of(s, owner->repo);
  if (!root) return std::unexpected(root.error());
  // The hint has to be attached before the write so that the stored request carries it. It needs a
  // node, so a name accepted only because there is a single repository is written without one.
  if (owner->node)
    if (auto ident = vesk_graph::identity::identity_of(g, *owner->node)) w = ei::CellWrite::with_hint(std::move(w), ident->hint());
  auto out = cw::write_repo_cell(*root, owner->repo, w);
  if (!out) return std::unexpected(out.error());
  // The graph gets the entry as the sidecar stored it, with its kind and hint, and not the one the
  // caller sent. Secrets masked on the way to disk are therefore masked in memory too. When no
  // entry comes back, the request is applied as it is.
  ei::CellWrite mem = w;
  if (out->entry) {
    mem = ei::CellWrite{w.qname, out->kind, out->hint, *out->entry, w.cell};
  }
  // Limited to the owning repository, so a node of the same name in another one cannot receive the
  // cell.
  const auto index = QnameIndex::build(g, owner->repo);
  auto applied = vesk_graph::cells::apply_cell_write(g, index, mem);
  if (!applied) return std::unexpected(applied.error());
  // Replaces the target reported by the disk write with the one reached in this graph, which is
  // what the method's caller asked about.
  out->set_target(*applied);
  marker("write", *out);
  return std::move(*out);
}

// Builds a removal request, with the name and type checked as for a write.
std::expected<cw::CellRemoval, std::string> removal(std::string qname, std::string_view type, std::string entry_id,
                                                    std::string source) {
  if (auto bad = ei::check_qname(qname)) return std::unexpected(std::move(*bad));
  auto id = ei::cell_type_id(type);
  if (!id) return std::unexpected(unknown_type(type));
  // A vector is found by its node alone. remove_args fills source with "api" even when the caller
  // gave none, so both fields are emptied here to keep them from narrowing the removal.
  if (*id == ct::VECTOR) entry_id.clear(), source.clear();
  // entry() takes the source before the id, the reverse of this function's own parameters. Both
  // are strings, so a swap would compile.
  return cw::CellRemoval::entry(std::move(qname), *id, std::move(source), std::move(entry_id));
}

// ---- argument handling shared by the method and the module function

struct WriteArgs {
  // Filled by write_args and owned by the struct, so it can be used after the argument objects are
  // gone.
  std::string qname, type;
  Payload payload;
  std::optional<std::string> kind, model;
  std::optional<std::uint32_t> dims;
};

// Unpacks (qname, cell_type, payload, kind, model, dims) from in[0..5].
bool write_args(PyObject* const* in, WriteArgs& a) {
  // Each converter that returns false has set the Python exception, and the || stops at the first,
  // so a second converter does not run with an exception pending.
  if (!args::to_str(in[0], "qname", a.qname) || !args::to_str(in[1], "cell_type", a.type)) return false;
  if (!payload_of(in[2], a.payload)) return false;
  if (!args::to_opt_str(in[3], "kind", a.kind) || !args::to_opt_str(in[4], "model", a.model)) return false;
  if (!args::absent(in[5])) {
    std::uint64_t d = 0;
    if (!args::to_u64(in[5], "dims", d)) return false;
    // Checked before the narrowing cast, which would otherwise wrap without notice: 4294967296
    // would become 0.
    if (d > UINT32_MAX) {
      raise(PyExc_OverflowError, "argument 'dims': int out of range 0..4294967295");
      return false;
    }
    a.dims = static_cast<std::uint32_t>(d);
  }
  return true;
}

// The order here is the order in which write_args reads its slots. write_cell_fn repeats it after
// repo_path, so a new parameter has to be added in all three places.
constexpr args::Param kWriteParams[] = {{"qname"}, {"cell_type"}, {"payload"},
                                        {"kind", false}, {"model", false}, {"dims", false}};
// Read by position in remove_args and repeated after repo_path in remove_cell_fn; keep the three
// in step.
constexpr args::Param kRemoveParams[] = {{"qname"}, {"cell_type"}, {"entry_id"}, {"source", false}};

bool remove_args(PyObject* const* in, std::string& qname, std::string& type, std::string& id, std::string& source) {
  if (!args::to_str(in[0], "qname", qname) || !args::to_str(in[1], "cell_type", type) ||
      !args::to_str(in[2], "entry_id", id))
    return false;
  // Set before the optional argument is looked at, so "api" remains when it is absent and is
  // overwritten when given.
  source = "api";
  return args::absent(in[3]) || args::to_str(in[3], "source", source);
}

PyObject* outcome_py(const cw::CellWriteOutcome& o) { return convert::to_py(o.to_json()); }

// Arguments are converted before the graph is borrowed, so a bad one fails without taking the
// exclusive borrow. The borrow is exclusive because set_cell_in changes the graph.
PyObject* set_cell(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.set_cell", [&]() -> PyObject* {
    PyObject* in[6];
    if (!args::unpack("PyGraph.set_cell", a, kw, kWriteParams, in)) return nullptr;
    WriteArgs w;
    if (!write_args(in, w)) return nullptr;
    return with_graph(self, GraphBorrow::Mode::Exclusive, [&](GraphState& s) -> PyObject* {
      // Moves the payload out of w, so this callback is good for a single run.
      auto req = cell_write(w.qname, w.type, std::move(w.payload), w.kind, w.model, w.dims);
      if (!req) {
        raise(PyExc_ValueError, req.error());
        return nullptr;
      }
      auto out = set_cell_in(s.graph, s, std::move(*req));
      if (!out) {
        raise(PyExc_ValueError, out.error());
        return nullptr;
      }
      return outcome_py(*out);
    });
  });
}

// Follows the same path as set_cell: find the owner, change the sidecar, then change the graph in
// memory.
PyObject* remove_cell_method(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.remove_cell", [&]() -> PyObject* {
    PyObject* in[4];
    if (!args::unpack("PyGraph.remove_cell", a, kw, kRemoveParams, in)) return nullptr;
    std::string qname, type, id, source;
    if (!remove_args(in, qname, type, id, source)) return nullptr;
    return with_graph(self, GraphBorrow::Mode::Exclusive, [&](GraphState& s) -> PyObject* {
      auto req = removal(qname, type, id, source);
      if (!req) {
        raise(PyExc_ValueError, req.error());
        return nullptr;
      }
      // A removal is given no kind, so the name alone has to settle the repository.
      auto owner = owning_repo(s.graph, req->qname, std::nullopt, std::nullopt);
      if (!owner) {
        raise(PyExc_ValueError, owner.error());
        return nullptr;
      }
      auto root = root_of(s, owner->repo);
      if (!root) {
        raise(PyExc_ValueError, root.error());
        return nullptr;
      }
      auto out = cw::remove_repo_cell(*root, owner->repo, *req);
      if (!out) {
        raise(PyExc_ValueError, out.error());
        return nullptr;
      }
      // out has two layers: an error when the sidecar could not be handled, and an empty value
      // when it holds no such entry. The second is an ordinary False, with the graph left alone
      // and no diagnostic line.
      if (!*out) return py_bool(false);
      // Takes the kind and hint that the sidecar entry carried, so the lookup in the graph has the
      // same details to pick a node by as the stored entry had.
      cw::CellRemoval mem = cw::CellRemoval::with_hint(cw::CellRemoval::with_kind(*req, (*out)->kind), (*out)->hint);
      const auto index = QnameIndex::build(s.graph, owner->repo);
      (*out)->set_target(cw::remove_graph_cell(s.graph, index, mem));
      marker("remove", **out);
      return py_bool(true);
    });
  });
}

// Only reads, so it does not ask for the exclusive borrow. The type is checked before the search:
// an unknown type raises even when the node does not exist.
PyObject* node_cell_bytes(PyObject* self, PyObject* a, PyObject* kw) {
  return guarded("PyGraph.node_cell_bytes", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"node_id"}, {"cell_type"}};
    PyObject* in[2];
    if (!args::unpack("PyGraph.node_cell_bytes", a, kw, params, in)) return nullptr;
    std::uint64_t id = 0;
    std::string type;
    if (!args::to_u64(in[0], "node_id", id) || !args::to_str(in[1], "cell_type", type)) return nullptr;
    return with_graph(self, [&](GraphState& s) -> PyObject* {
      auto t = ei::cell_type_id(type);
      if (!t) {
        raise(PyExc_ValueError, unknown_type(type));
        return nullptr;
      }
      for (const auto& r : s.graph.repos)
        for (const auto& n : r.nodes) {
          // The scan stops at the first node with this id, whether or not it has a matching cell.
          if (n.id.value != id) continue;
          for (const auto& c : n.cells) {
            if (c.kind != *t) continue;
            // The first cell of the type decides. If it holds something other than bytes the
            // answer is None, and later cells of that type are not tried.
            if (c.payload.kind != vesk_core::PayloadKind::Bytes) return py_none();
            // Copies the data into a new Python object, so the result stays valid after the borrow
            // ends and the graph changes.
            return PyBytes_FromStringAndSize(c.payload.data.data(), static_cast<Py_ssize_t>(c.payload.data.size()));
          }
          return py_none();
        }
      return py_none();
    });
  });
}

// The form without a graph. No repository id is known, so nullopt is passed where set_cell passes
// the owner's, and no hint is attached. The target reported is the one from the disk write.
PyObject* write_cell_fn(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("write_cell", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"qname"},      {"cell_type"}, {"payload"},
                                             {"kind", false}, {"model", false}, {"dims", false}};
    PyObject* in[7];
    if (!args::unpack("write_cell", a, kw, params, in)) return nullptr;
    std::string repo;
    if (!args::to_path(in[0], "repo_path", repo)) return nullptr;
    WriteArgs w;
    // Skips repo_path, so that write_args sees qname at index 0 as it does for the method.
    if (!write_args(in + 1, w)) return nullptr;
    auto req = cell_write(w.qname, w.type, std::move(w.payload), w.kind, w.model, w.dims);
    if (!req) {
      raise(PyExc_ValueError, req.error());
      return nullptr;
    }
    const std::filesystem::path root(repo);
    auto out = cw::write_repo_cell(root, std::nullopt, *req);
    if (!out) {
      raise(PyExc_ValueError, out.error());
      return nullptr;
    }
    marker("write", *out);
    return outcome_py(*out);
  });
}

// Changes the sidecar and the stored graph only; a PyGraph already in memory keeps its cell until
// its own remove_cell is called.
PyObject* remove_cell_fn(PyObject*, PyObject* a, PyObject* kw) {
  return guarded("remove_cell", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"repo_path"}, {"qname"}, {"cell_type"}, {"entry_id"}, {"source", false}};
    PyObject* in[5];
    if (!args::unpack("remove_cell", a, kw, params, in)) return nullptr;
    std::string repo, qname, type, id, source;
    if (!args::to_path(in[0], "repo_path", repo) || !remove_args(in + 1, qname, type, id, source)) return nullptr;
    auto req = removal(qname, type, id, source);
    if (!req) {
      raise(PyExc_ValueError, req.error());
      return nullptr;
    }
    const std::filesystem::path root(repo);
    auto out = cw::remove_repo_cell(root, std::nullopt, *req);
    if (!out) {
      raise(PyExc_ValueError, out.error());
      return nullptr;
    }
    if (!*out) return py_bool(false);
    marker("remove", **out);
    return py_bool(true);
  });
}

// Same double cast as a METH_KEYWORDS entry needs in any method table: CPython calls these with
// three arguments although PyCFunction names two.
#define VESK_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// The arguments both writers and both removers share, and what they return.
#define VESK_CELL_WRITE_ARGS                                                                                        \
  "qname: the node's qualified name or name.\n"                                                                     \
  "cell_type: \"CONSTRAINT\", \"DECISION\", \"CONV\" or \"VECTOR\".\n"                                              \
  "payload: a JSON entry str for CONSTRAINT, DECISION or CONV (its \"id\" names it), bytes for VECTOR.\n"           \
  "kind: the node kind that picks among nodes of one name.\n"                                                       \
  "model, dims: the embedding model and its dimension count, for a VECTOR only.\n\n"                                \
  "Returns the outcome {qname, cell, kind, hint, entry_id, entry, rows, target, tier, node, write_through, "         \
  "redacted}: entry as stored (secrets masked, redacted counting them), rows the sidecar's rows of that type, "      \
  "target the node it reached (\"pending\" when no fresh stored graph was read, \"orphaned\" when no node has that " \
  "name), write_through what happened to the stored graph.\n"
// A string literal that the compiler joins to its neighbours in the tables below, so both
// docstrings stay the same. The trailing newline matters, since the "Raises" text follows
// directly.
#define VESK_CELL_REMOVE_ARGS                                                                                    \
  "qname: the node's qualified name or name.\n"                                                                  \
  "cell_type: \"CONSTRAINT\", \"DECISION\", \"CONV\" or \"VECTOR\".\n"                                           \
  "entry_id, source: the entry's id and source (\"api\" for entries these calls wrote); ignored for a VECTOR.\n\n" \
  "Returns True when an entry was removed, False when the sidecar holds no such entry.\n"

// The entries named here take a repository path. "remove_cell" also appears in the method table,
// where it leads to a different function.
PyMethodDef cells_functions[] = {
    {"write_cell", VESK_KW(write_cell_fn), METH_VARARGS | METH_KEYWORDS,
     "write_cell(repo_path, qname, cell_type, payload, kind=None, model=None, dims=None)\n--\n\n"
     "Stores one cell in the repository's sidecar (.vesk/cells.jsonl for a JSON entry of CONSTRAINT, DECISION or "
     "CONV; .vesk/vectors.jsonl for VECTOR bytes), under the sidecar's writer lock, and writes it through into "
     "the repository's fresh one-repository stored graph. Every later build applies it again.\n\n"
     "repo_path: the repository's directory.\n" VESK_CELL_WRITE_ARGS
     "Raises ValueError for a qname no node can have (holding a NUL, or over 65536 bytes), an unknown cell type, "
     "a payload of the wrong form (bytes for a non-VECTOR, a str that is not JSON, model or dims beside a str) or "
     "a sidecar that cannot be written; TypeError for a payload that is neither str nor bytes."},
    {"remove_cell", VESK_KW(remove_cell_fn), METH_VARARGS | METH_KEYWORDS,
     "remove_cell(repo_path, qname, cell_type, entry_id, source=\"api\")\n--\n\n"
     "Removes one entry (or, for VECTOR, the node's vector) from the repository's sidecar and its fresh stored "
     "graph.\n\n"
     "repo_path: the repository's directory.\n" VESK_CELL_REMOVE_ARGS
     "Raises ValueError for a qname no node can have (holding a NUL, or over 65536 bytes), an unknown cell type or "
     "a sidecar that cannot be rewritten."},
};

// The $self in each signature is CPython's mark for the bound object, which it leaves out of the
// signature shown on an instance.
PyMethodDef cells_methods[] = {
    {"set_cell", VESK_KW(set_cell), METH_VARARGS | METH_KEYWORDS,
     "set_cell($self, qname, cell_type, payload, kind=None, model=None, dims=None)\n--\n\n"
     "Writes one cell for the node named qname into the owning repository's sidecar, its fresh default stored "
     "graph and this graph.\n\n" VESK_CELL_WRITE_ARGS
     "Raises ValueError as write_cell does, and when the name names no node of this graph's repositories (or "
     "nodes in several: pass kind) or the graph knows no repository root."},
    {"remove_cell", VESK_KW(remove_cell_method), METH_VARARGS | METH_KEYWORDS,
     "remove_cell($self, qname, cell_type, entry_id, source=\"api\")\n--\n\n"
     "Removes one entry (for VECTOR, the vector) from the owning repository's sidecar, its fresh stored graph "
     "and this graph.\n\n" VESK_CELL_REMOVE_ARGS
     "Raises ValueError as set_cell does for a name it cannot place."},
    {"node_cell_bytes", VESK_KW(node_cell_bytes), METH_VARARGS | METH_KEYWORDS,
     "node_cell_bytes($self, node_id, cell_type)\n--\n\n"
     "The bytes payload of a node's cell (a VECTOR, say).\n\n"
     "node_id: the node's id (an int).\n"
     "cell_type: the cell type's name (cell_type_names()).\n\n"
     "Returns the bytes of the node's first cell of that type, or None when there is no such node or cell, or "
     "that cell does not hold bytes.\n"
     "Raises ValueError for an unknown cell type."},
};

#undef VESK_CELL_WRITE_ARGS
#undef VESK_CELL_REMOVE_ARGS
#undef VESK_KW

// This file feeds two registries: the functions go into a module by this callback, while the
// methods are handed over as a block for PyGraph.
int register_cells_functions(PyObject* module) { return add_functions(module, cells_functions); }
constexpr ModuleFns cells_module{"cells", register_cells_functions};
const ModuleRegistration cells_module_registration(cells_module);
constexpr MethodBlock cells_block{"cells", cells_methods};
// Like the registration above, it works by being constructed at load time. Dropping either object
// would remove its set of calls from Python without a compile error.
const MethodBlockRegistration cells_block_registration(cells_block);

}  // namespace

}  // namespace vesk_py
