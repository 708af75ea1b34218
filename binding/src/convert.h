#pragma once
// Answer conversion: an analysis answer written as JSON text becomes host values
// through the host's own JSON reader, so the host gets exactly the structure and
// key order the answer's JSON form defines.
#include <expected>
#include <string>
#include <string_view>

#include "errors.h"
#include "python.h"

namespace vesk_py::convert {

// Imports "json" (every call: a replaced module in the module cache is honoured),
// reads its "loads" and calls it with the text. A new reference, or null with
// the host's own exception (import, attribute or decoding error) set.
PyObject* to_py(std::string_view json_text);
inline PyObject* to_py(const std::string& json_text) { return to_py(std::string_view(json_text)); }

// As above for the outcome of writing an answer: the writer's failure raises
// ValueError with its display text.
PyObject* to_py(const std::expected<std::string, std::string>& written);

// An analysis outcome as host values: its failure raises ValueError with the
// message, else the record's JSON text as `write` gives it (by default its
// `to_json()`).
template <class T, class Write>
PyObject* answer(const std::expected<T, std::string>& result, Write&& write) {
  if (!result) {
    raise(PyExc_ValueError, result.error());
    return nullptr;
  }
  return to_py(write(*result));
}
template <class T>
PyObject* answer(const std::expected<T, std::string>& result) {
  return answer(result, [](const T& record) { return record.to_json(); });
}

}  // namespace vesk_py::convert
