/*
 * Collects what the binding modules register and attaches it to the host module. Static
 * registration objects push themselves onto one of two linked lists, one for module functions and
 * one for method blocks. At start-up, run_startup reads the first list in name order, lets each
 * record add its functions, and adds the graph type last. Names reach the module through
 * add_object, which also keeps __all__ in step.
 */
#include "registration.h"

#include <algorithm>

#include "errors.h"
#include "graph.h"
#include "py_ref.h"

namespace vesk_py {

namespace {
// Constant-initialised, so they are valid before any static constructor runs.
const ModuleRegistration* g_head = nullptr;
const MethodBlockRegistration* g_block_head = nullptr;
}  // namespace

// Pushing at the head needs no allocation, so it can be noexcept. The object must stay at its
// address, as the list points to it.
ModuleRegistration::ModuleRegistration(const ModuleFns& fns) noexcept : fns_(&fns), next_(g_head) {
  g_head = this;
}

MethodBlockRegistration::MethodBlockRegistration(const MethodBlock& block) noexcept
    : block_(&block), next_(g_block_head) {
  g_block_head = this;
}

std::vector<const MethodBlock*> registered_method_blocks() {
  std::vector<const MethodBlock*> blocks;
  for (const MethodBlockRegistration* r = g_block_head; r != nullptr; r = r->next_) blocks.push_back(r->block_);
  // The construction order of statics in different source files is unspecified, so sorting by name
  // makes the result repeatable.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const MethodBlock* a, const MethodBlock* b) { return a->name < b->name; });
  return blocks;
}

int run_startup(PyObject* module) {
  if (!PyModule_Check(module)) {
    const std::string got = type_name(module);
    const std::string want = type_name_of(&PyModule_Type);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", got.c_str(), want.c_str());
    return -1;
  }
  const auto records = registered_modules();
  // The records are sorted, so equal names are neighbours and comparing adjacent pairs finds every
  // duplicate. Starting at 1 also handles an empty list. This runs before any function is added.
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
  // A null result means either a missing key or an error, and PyErr_Occurred tells them apart.
  // Only a missing key leads to a new list.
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
  // PyModule_AddObjectRef takes its own reference, so the caller still owns obj.
  if (PyModule_AddObjectRef(module, name, obj) < 0) return -1;
  return PyList_Append(all.get(), key.get());
}

// The function object keeps a pointer to def, so the definition must outlive it.
int add_function(PyObject* module, PyMethodDef& def) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  PyRef fn = PyRef::steal(PyCFunction_NewEx(&def, module, module_name.get()));
  if (!fn) return -1;
  return add_object(module, def.ml_name, fn.get());
}

// Stops at the first failure; functions added before it stay on the module.
int add_functions(PyObject* module, std::span<PyMethodDef> defs) {
  for (PyMethodDef& def : defs) {
    if (add_function(module, def) < 0) return -1;
  }
  return 0;
}

}  // namespace vesk_py
