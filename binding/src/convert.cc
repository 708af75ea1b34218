/*
 * Turns the JSON text of an answer into Python objects by calling json.loads, holding each
 * intermediate reference in a PyRef so that an early return leaks nothing. The overload for a
 * written outcome raises ValueError on failure and otherwise passes its text on.
 */
#include "convert.h"

#include "errors.h"
#include "py_ref.h"
#include "values.h"

namespace vesk_py::convert {

PyObject* to_py(std::string_view json_text) {
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  PyRef loads = PyRef::steal(PyObject_GetAttrString(json.get(), "loads"));
  if (!loads) return nullptr;
  PyRef text = PyRef::steal(py_text(json_text));
  if (!text) return nullptr;
  return PyObject_CallFunctionObjArgs(loads.get(), text.get(), nullptr);
}

PyObject* to_py(const std::expected<std::string, std::string>& written) {
  if (!written) {
    raise(PyExc_ValueError, written.error());
    return nullptr;
  }
  return to_py(std::string_view(*written));
}

}  // namespace vesk_py::convert
