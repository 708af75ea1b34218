// The module's start-up: the one exported initialiser and the multi-phase
// module definition whose one slot is the execution step (run_startup).
#include <exception>

#include "errors.h"
#include "python.h"
#include "registration.h"

namespace vesk_py {

namespace {

int exec_module(PyObject* module) {
  try {
    return run_startup(module);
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
