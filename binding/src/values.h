#pragma once
// Small constructors of host values shared by the binding modules. Each returns
// a new reference, or null with the host exception set.
#include <cstdint>
#include <string_view>

#include "python.h"

namespace vesk_py {

// A str from UTF-8 text; bytes that are not valid UTF-8 become U+FFFD, so text
// read from analysed files never makes a call fail.
inline PyObject* py_text(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

inline PyObject* py_u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

inline PyObject* py_bool(bool v) { return PyBool_FromLong(v ? 1 : 0); }

inline PyObject* py_none() { return Py_NewRef(Py_None); }

}  // namespace vesk_py
