// The binding module "registry": the engine's version, build stamp and the
// vocabulary tables (node kinds, edge categories, cell types, entry kinds).
// Every function takes no argument, never fails and prints nothing.
#include <array>
#include <span>
#include <string_view>

#include "errors.h"
#include "py_ref.h"
#include "python.h"
#include "registration.h"
#include "vesk/build_info.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_py {

namespace {

namespace nk = vesk_core::node_kind;

// Hands the engine's fixed tables and two version texts to the host as fresh strings and lists,
// and keeps no state of its own. Each host function passes its name and a lambda to guarded, and
// the lambda builds its result through text or id_name_pair, where engine string views become host
// objects. The three vocabularies go through id_name_list, which derives ids from positions, while
// entry_kinds carries its own ids. The static registration at the end queues the record at load
// time, and run_startup later calls register_registry_functions with the module.
PyObject* text(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Gives a new tuple, or null with the host exception set. The length travels with the pointer
// because a string_view need not end in a zero byte.
PyObject* id_name_pair(std::uint32_t id, std::string_view name) {
  return Py_BuildValue("(Is#)", static_cast<unsigned int>(id), name.data(), static_cast<Py_ssize_t>(name.size()));
}

// A fresh list of (id, name) for a table whose ids run from 1 in table order.
PyObject* id_name_list(std::span<const std::string_view> names) {
  // The list starts with null slots and is owned by the PyRef, so an early return below drops it
  // together with the pairs already stored.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Position gives the id: names[0] is listed as 1 and names[4] as 5. An entry inserted in the
    // middle of a table therefore shifts the id of every later one.
    PyObject* pair = id_name_pair(static_cast<std::uint32_t>(i + 1), names[i]);
    if (pair == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);  // steals pair
  }
  return list.release();
}

PyObject* version(PyObject*, PyObject*) {
  return guarded("version", [] { return text(vesk_build_info::version()); });
}

PyObject* build_stamp(PyObject*, PyObject*) {
  return guarded("build_stamp", [] { return text(vesk_build_info::build_stamp()); });
}

PyObject* kind_names(PyObject*, PyObject*) {
  return guarded("kind_names", [] { return id_name_list(nk::NAMES); });
}

PyObject* category_names(PyObject*, PyObject*) {
  return guarded("category_names", [] { return id_name_list(vesk_core::edge_category::NAMES); });
}

PyObject* cell_type_names(PyObject*, PyObject*) {
  return guarded("cell_type_names", [] { return id_name_list(vesk_core::cell_type::NAMES); });
}

PyObject* entry_kinds(PyObject*, PyObject*) {
  return guarded("entry_kinds", []() -> PyObject* {
    const auto kinds = vesk_engine::profile::entry_kinds();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(kinds.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // The id is the kind's own value, not its position, because this list is a selection in the
      // profile's order: a kind with value 7 in first place gives (7, its name).
      PyObject* pair = id_name_pair(kinds[i].value, vesk_code_domain::node_kind::name(kinds[i]));
      if (pair == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
  });
}

// METH_NOARGS functions are still called with two arguments, the second null, which is why each
// one takes and ignores a pair.
PyMethodDef registry_functions[] = {
    {"kind_names", kind_names, METH_NOARGS,
     "kind_names()\n--\n\nReturns the node kinds as (id, name) pairs, in id order. Raises nothing."},
    {"category_names", category_names, METH_NOARGS,
     "category_names()\n--\n\nReturns the edge categories as (id, name) pairs, in id order. Raises nothing."},
    {"cell_type_names", cell_type_names, METH_NOARGS,
     "cell_type_names()\n--\n\nReturns the cell types as (id, name) pairs, in id order. Raises nothing."},
    {"entry_kinds", entry_kinds, METH_NOARGS,
     "entry_kinds()\n--\n\nReturns the node kinds that count as entry points, as (id, name) pairs, "
     "in the code profile's order. Raises nothing."},
    {"version", version, METH_NOARGS,
     "version()\n--\n\nReturns the engine's release, for example \"0.5.1\" (also the module's __version__). "
     "Raises nothing."},
    {"build_stamp", build_stamp, METH_NOARGS,
     "build_stamp()\n--\n\nReturns the build identity: the release, \"+p\" and 16 hex digits over the sources "
     "that shape the graph. Stored graphs and parse caches of another stamp are rebuilt. Raises nothing."},
};

// The functions, and the release as __version__ (outside __all__, as a
// package's version attribute is).
int register_registry_functions(PyObject* module) {
  if (add_functions(module, registry_functions) < 0) return -1;
  const std::string_view release = vesk_build_info::version();
  PyRef text_value = PyRef::steal(text(release));
  if (!text_value) return -1;
  // This call takes its own reference, so text_value still releases the one it holds. add_object
  // would also have put the name into __all__.
  return PyModule_AddObjectRef(module, "__version__", text_value.get());
}

constexpr ModuleFns registry_module{"registry", register_registry_functions};
const ModuleRegistration registry_module_registration(registry_module);

}  // namespace

}  // namespace vesk_py
