#pragma once
// Answer conversion: an analysis answer written as JSON text becomes host values
// through the host's own JSON reader, so the host gets exactly the structure and
// key order the answer's JSON form defines.
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace vesk_py::convert
