#pragma once
// Raising host exceptions from C++, and the boundary that keeps C++ exceptions
// from ever reaching the interpreter.
#include <exception>
#include <string>
#include <string_view>

#include "python.h"

namespace vesk_py {

// Sets an exception of `type` whose text is `message` (UTF-8; invalid bytes are replaced).
void raise(PyObject* type, std::string_view message);

// Sets a RuntimeError reporting an internal failure inside `function`.
void raise_internal(const char* function, const char* what) noexcept;

// The host type name of an object, as used in messages ("int", "PosixPath").
std::string type_name(PyObject* obj);

// The name of a type object itself ("module" for the module type).
std::string type_name_of(PyTypeObject* type);

// Runs `body` (returning a new reference, or null with an exception set) and turns
// any C++ exception escaping it into raise_internal: the process never ends on one.
template <class Body>
PyObject* guarded(const char* function, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    raise_internal(function, e.what());
  } catch (...) {
    raise_internal(function, "unknown exception");
  }
  return nullptr;
}

}  // namespace vesk_py
