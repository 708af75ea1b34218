#pragma once
// Registration records: each binding module contributes one record naming itself
// and the function that adds its functions to the module object. Adding a binding
// module is one new file holding its functions, its record and a ModuleRegistration.
//
//   namespace {
//   PyMethodDef kFunctions[] = {{"f", ..., METH_NOARGS, "f()\n--\n\n..."}};
//   int register_fns(PyObject* module) { return vesk_py::add_functions(module, kFunctions); }
//   constexpr vesk_py::ModuleFns kRecord{"name", register_fns};
//   const vesk_py::ModuleRegistration kRegistration(kRecord);
//   }
#include <span>
#include <string_view>
#include <vector>

#include "python.h"

namespace vesk_py {

struct ModuleFns {
  std::string_view name;  // unique among the records; registration runs in its byte order
  int (*register_fns)(PyObject* module);  // 0, or -1 with the host exception set
};

// A static object of this type adds its record to the process-wide list while the
// module's file is loaded, before the initialiser runs.
class ModuleRegistration {
 public:
  explicit ModuleRegistration(const ModuleFns& fns) noexcept;
  ModuleRegistration(const ModuleRegistration&) = delete;
  ModuleRegistration& operator=(const ModuleRegistration&) = delete;

 private:
  friend std::vector<const ModuleFns*> registered_modules();
  const ModuleFns* fns_;
  const ModuleRegistration* next_;
};

// Every record, sorted by name as byte strings (stable). The list's own order
// (an accident of load order) is never used.
std::vector<const ModuleFns*> registered_modules();

// Sets module.<name> = obj and appends name to module.__all__ (created when absent).
int add_object(PyObject* module, const char* name, PyObject* obj);

// Adds one built-in function bound to the module; `def` must outlive the module.
int add_function(PyObject* module, PyMethodDef& def);

// Adds the functions in order, stopping at the first failure.
int add_functions(PyObject* module, std::span<PyMethodDef> defs);

}  // namespace vesk_py
