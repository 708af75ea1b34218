#pragma once
// How binding modules join the host surface, without editing any shared file.
//
// Module functions: a binding module with functions contributes one record
// naming itself and the function that adds its functions to the module object.
//
//   namespace {
//   PyMethodDef kFunctions[] = {{"f", ..., METH_NOARGS, "f()\n--\n\n..."}};
//   int register_fns(PyObject* module) { return vesk_py::add_functions(module, kFunctions); }
//   constexpr vesk_py::ModuleFns kRecord{"name", register_fns};
//   const vesk_py::ModuleRegistration kRegistration(kRecord);
//   }
//
// PyGraph methods: a binding module with methods contributes one method block;
// the class's method table is the union of all blocks (block order does not
// matter; a method name defined twice fails the class creation).
//
//   namespace {
//   PyMethodDef kMethods[] = {
//       {"find", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find)),
//        METH_VARARGS | METH_KEYWORDS, "find($self, query, top_k=20)\n--\n\n..."}};
//   constexpr vesk_py::MethodBlock kBlock{"find", kMethods};
//   const vesk_py::MethodBlockRegistration kBlockRegistration(kBlock);
//   }
//
// A method body unpacks its arguments and then runs inside with_graph() (graph.h).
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

// The PyGraph methods of one binding module. `methods` holds no terminating
// entry and must stay alive for the process (static storage).
struct MethodBlock {
  std::string_view name;  // the binding module's name, unique among the blocks
  std::span<PyMethodDef> methods;
};

// A static object of this type adds its block to the process-wide list while
// the module's file is loaded, before the initialiser runs.
class MethodBlockRegistration {
 public:
  explicit MethodBlockRegistration(const MethodBlock& block) noexcept;
  MethodBlockRegistration(const MethodBlockRegistration&) = delete;
  MethodBlockRegistration& operator=(const MethodBlockRegistration&) = delete;

 private:
  friend std::vector<const MethodBlock*> registered_method_blocks();
  const MethodBlock* block_;
  const MethodBlockRegistration* next_;
};

// Every method block, sorted by name (so the class is built the same way on
// every load).
std::vector<const MethodBlock*> registered_method_blocks();

// The module's execution step: runs every record's register in name order,
// stopping at the first failure, then adds PyGraph. 0, or -1 with the host
// exception set.
int run_startup(PyObject* module);

// Sets module.<name> = obj and appends name to module.__all__ (created when absent).
int add_object(PyObject* module, const char* name, PyObject* obj);

// Adds one built-in function bound to the module; `def` must outlive the module.
int add_function(PyObject* module, PyMethodDef& def);

// Adds the functions in order, stopping at the first failure.
int add_functions(PyObject* module, std::span<PyMethodDef> defs);

}  // namespace vesk_py
