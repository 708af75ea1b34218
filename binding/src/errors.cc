#include "errors.h"

#include "py_ref.h"

namespace vesk_py {

void raise(PyObject* type, std::string_view message) {
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // the decoder's own exception (memory) stands
  PyErr_SetObject(type, text.get());
}

void raise_internal(const char* function, const char* what) noexcept {
  // PyErr_Format decodes both texts as UTF-8 and replaces what it cannot decode.
  PyErr_Format(PyExc_RuntimeError, "%s: internal error: %s", function, what);
}

std::string type_name(PyObject* obj) { return type_name_of(Py_TYPE(obj)); }

std::string type_name_of(PyTypeObject* type) {
  PyRef name = PyRef::steal(PyType_GetName(type));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(utf8, static_cast<std::size_t>(size));
    }
  }
  PyErr_Clear();
  return "object";
}

}  // namespace vesk_py
