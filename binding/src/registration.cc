#include "registration.h"

#include <algorithm>

#include "py_ref.h"

namespace vesk_py {

namespace {
// Constant-initialised, so it is valid before any static constructor runs.
const ModuleRegistration* g_head = nullptr;
}  // namespace

ModuleRegistration::ModuleRegistration(const ModuleFns& fns) noexcept : fns_(&fns), next_(g_head) {
  g_head = this;
}

std::vector<const ModuleFns*> registered_modules() {
  std::vector<const ModuleFns*> records;
  for (const ModuleRegistration* r = g_head; r != nullptr; r = r->next_) records.push_back(r->fns_);
  // string_view compares through char_traits<char>, i.e. as unsigned bytes.
  std::stable_sort(records.begin(), records.end(),
                   [](const ModuleFns* a, const ModuleFns* b) { return a->name < b->name; });
  return records;
}

int add_object(PyObject* module, const char* name, PyObject* obj) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) return -1;
  PyRef key = PyRef::steal(PyUnicode_FromString(name));
  if (!key) return -1;
  PyRef all_key = PyRef::steal(PyUnicode_FromString("__all__"));
  if (!all_key) return -1;
  PyRef all = PyRef::borrow(PyDict_GetItemWithError(dict, all_key.get()));
  if (!all) {
    if (PyErr_Occurred()) return -1;
    all = PyRef::steal(PyList_New(0));
    if (!all || PyDict_SetItem(dict, all_key.get(), all.get()) < 0) return -1;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "vesk_py.__all__ is not a list");
    return -1;
  }
  if (PyModule_AddObjectRef(module, name, obj) < 0) return -1;
  return PyList_Append(all.get(), key.get());
}

int add_function(PyObject* module, PyMethodDef& def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  PyRef fn = PyRef::steal(PyCFunction_NewEx(&def, module, module_name.get()));
  if (!fn) return -1;
  return add_object(module, def.ml_name, fn.get());
}

int add_functions(PyObject* module, std::span<PyMethodDef> defs) {
  for (PyMethodDef& def : defs) {
    if (add_function(module, def) < 0) return -1;
  }
  return 0;
}

}  // namespace vesk_py
