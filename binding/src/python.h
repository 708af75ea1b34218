#pragma once
// The one way the binding includes the interpreter's C API: the stable ABI of
// 3.11 (Py_LIMITED_API is set by the build) with Py_ssize_t lengths.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
