// The module's start-up: the one exported initialiser, the multi-phase module
// definition, and the execution step that registers every binding module's
// functions in name order and then adds PyGraph.
#include <exception>

#include "errors.h"
#include "graph.h"
#include "python.h"
#include "registration.h"

namespace vesk_py {

namespace {

int exec_module_unguarded(PyObject* module) {
  if (!PyModule_Check(module)) {
    const std::string got = type_name(module);
    const std::string want = type_name_of(&PyModule_Type);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", got.c_str(), want.c_str());
    return -1;
  }
  const auto records = registered_modules();
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i - 1]->name == records[i]->name) {
      raise_internal("vesk_py", "two binding modules share one registration name");
      return -1;
    }
  }
  for (const ModuleFns* record : records) {
    if (record->register_fns(module) < 0) return -1;
  }
  PyTypeObject* graph_type = pygraph_type();
  if (graph_type == nullptr) return -1;
  return add_object(module, "PyGraph", reinterpret_cast<PyObject*>(graph_type));
}

int exec_module(PyObject* module) {
  try {
    return exec_module_unguarded(module);
  } catch (const std::exception& e) {
    raise_internal("vesk_py", e.what());
  } catch (...) {
    raise_internal("vesk_py", "unknown exception");
  }
  return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vesk_py",
    "",  // an empty documentation text, not an absent one
    0,
    nullptr,  // every function is added by the execution step
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vesk_py

PyMODINIT_FUNC PyInit_vesk_py(void) { return PyModuleDef_Init(&vesk_py::module_def); }
