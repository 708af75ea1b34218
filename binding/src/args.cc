#include "args.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <fmt/core.h>

#include "errors.h"
#include "py_ref.h"
#include "vesk/core/cat.h"

namespace vesk_py::args {

namespace {

// Every message starts with this prefix; list items add their index to it.
// Made on every converted argument, so without the formatting library.
std::string prefix_of(const char* param) { return vesk_core::cat("argument '", param, "': "); }

bool fail_type(const std::string& prefix, std::string_view expected, PyObject* got) {
  raise(PyExc_TypeError, fmt::format("{}expected {}, got {}", prefix, expected, type_name(got)));
  return false;
}

bool convert_str(PyObject* arg, const std::string& prefix, std::string& out) {
  if (!PyUnicode_Check(arg)) return fail_type(prefix, "str", arg);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(arg, &size);
  if (utf8 == nullptr) return false;  // lone surrogates: the host's UnicodeEncodeError
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

// A text that reaches the system or git: no NUL byte, which no file name or
// revision can hold and where every system call would stop reading it (it
// would then name another path). Refused before anything is read or written.
bool refuse_nul(const std::string& text, const std::string& prefix) {
  if (text.find('\0') == std::string::npos) return true;
  raise(PyExc_ValueError, vesk_core::cat(prefix, "embedded null byte"));
  return false;
}

bool convert_rev(PyObject* arg, const std::string& prefix, std::string& out) {
  return convert_str(arg, prefix, out) && refuse_nul(out, prefix);
}

// A path: a str or an os.PathLike giving one (the host's file-system path
// protocol), holding no NUL byte.
bool convert_path(PyObject* arg, const std::string& prefix, std::string& out) {
  PyRef fspath = PyRef::steal(PyOS_FSPath(arg));
  if (!fspath) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;  // a raising __fspath__ keeps its own error
    PyErr_Clear();
    return fail_type(prefix, "str or os.PathLike", arg);
  }
  if (!PyUnicode_Check(fspath.get())) return fail_type(prefix, "str or os.PathLike", arg);
  return convert_str(fspath.get(), prefix, out) && refuse_nul(out, prefix);
}

// A text parameter whose default is None: left out or None leaves `out` empty.
bool convert_opt(PyObject* arg, const char* param, std::optional<std::string>& out,
                 bool (*convert)(PyObject*, const char*, std::string&)) {
  if (absent(arg)) {
    out.reset();
    return true;
  }
  std::string value;
  if (!convert(arg, param, value)) return false;
  out = std::move(value);
  return true;
}

bool out_of_range(const std::string& prefix, std::string_view range) {
  raise(PyExc_OverflowError, fmt::format("{}int out of range {}", prefix, range));
  return false;
}

// A count, size or id below zero is a bad value (ValueError), as every other
// bad argument value is; only a value past the top of the range overflows.
// Asked once the conversion failed, so a valid argument pays nothing.
bool refuse_negative(PyObject* arg, const std::string& prefix) {
  PyRef zero = PyRef::steal(PyLong_FromLong(0));
  if (!zero) return false;
  const int below = PyObject_RichCompareBool(arg, zero.get(), Py_LT);
  if (below < 0) return false;
  if (below == 0) return true;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(arg, &overflow);
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  raise(PyExc_ValueError, overflow == 0 ? fmt::format("{}expected 0 or more, got {}", prefix, value)
                                        : fmt::format("{}expected 0 or more, got a negative int", prefix));
  return false;
}

bool convert_u64(PyObject* arg, const std::string& prefix, std::uint64_t& out) {
  if (!PyLong_Check(arg)) return fail_type(prefix, "int", arg);
  unsigned long long value = PyLong_AsUnsignedLongLong(arg);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    if (!refuse_negative(arg, prefix)) return false;
    return out_of_range(prefix, "0..18446744073709551615");
  }
  out = value;
  return true;
}

bool convert_count(PyObject* arg, const std::string& prefix, std::size_t& out) {
  if (!PyLong_Check(arg)) return fail_type(prefix, "int", arg);
  std::size_t value = PyLong_AsSize_t(arg);
  if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
    if (!refuse_negative(arg, prefix)) return false;
    return out_of_range(prefix, fmt::format("0..{}", std::numeric_limits<std::size_t>::max()));
  }
  out = value;
  return true;
}

// A list parameter: any sequence except a str or bytes (whose items are
// characters and byte values, never a list meant), each item converted by
// `convert`.
template <class T, class Convert>
bool convert_list(PyObject* arg, const char* param, std::string_view element, std::vector<T>& out,
                  Convert convert) {
  const std::string prefix = prefix_of(param);
  const char* text = PyUnicode_Check(arg)     ? "str"
                     : PyBytes_Check(arg)     ? "bytes"
                     : PyByteArray_Check(arg) ? "bytearray"
                     : PyMemoryView_Check(arg) ? "memoryview"
                                               : nullptr;
  if (text != nullptr) {
    raise(PyExc_TypeError, fmt::format("{}a {} cannot be taken as a list of {}", prefix, text, element));
    return false;
  }
  if (!PySequence_Check(arg)) return fail_type(prefix, fmt::format("a sequence of {}", element), arg);
  const Py_ssize_t size = PySequence_Size(arg);
  if (size < 0) return false;
  std::vector<T> items;
  // The length comes from the object itself; do not trust it for the allocation.
  items.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(size, 4096)));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(arg, i));
    if (!item) return false;
    T value{};
    if (!convert(item.get(), fmt::format("{}item {}: ", prefix, i), value)) return false;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return true;
}

}  // namespace

bool unpack(const char* function, PyObject* args, PyObject* kwargs, std::span<const Param> params,
            std::span<PyObject*> out) {
  if (params.size() > MAX_PARAMS || out.size() != params.size()) {
    raise_internal(function, "parameter table larger than the unpacker supports");
    return false;
  }
  // Build the interpreter's own parser format: "O" per parameter, "|" before the
  // first optional one, ":" and the function name for its messages.
  std::string format;
  const char* keywords[MAX_PARAMS + 1] = {};
  bool optional_seen = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!params[i].required && !optional_seen) {
      format += '|';
      optional_seen = true;
    } else if (params[i].required && optional_seen) {
      raise_internal(function, "required parameter after an optional one");
      return false;
    }
    format += 'O';
    keywords[i] = params[i].name;
  }
  format += ':';
  format += function;

  PyObject* slot[MAX_PARAMS] = {};
  // The parser reads only as many targets as the format names; the rest are unused.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(keywords), &slot[0],
                                   &slot[1], &slot[2], &slot[3], &slot[4], &slot[5], &slot[6], &slot[7],
                                   &slot[8], &slot[9], &slot[10], &slot[11])) {
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) out[i] = slot[i];
  return true;
}

bool to_str(PyObject* arg, const char* param, std::string& out) {
  return convert_str(arg, prefix_of(param), out);
}

bool to_path(PyObject* arg, const char* param, std::string& out) {
  return convert_path(arg, prefix_of(param), out);
}

bool to_repo_path(PyObject* arg, const char* call, std::string& out) {
  if (!to_path(arg, "repo_path", out)) return false;
  if (!out.empty()) return true;
  raise(PyExc_ValueError, fmt::format("{}: repo_path is empty", call));
  return false;
}

namespace {

// Whether `path` (holding no NUL: to_path refused one) names a directory;
// ValueError "{call}: not a directory: {path}" otherwise.
bool names_directory(const char* call, const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(path), ec)) return true;
  raise(PyExc_ValueError, fmt::format("{}: not a directory: {}", call, path));
  return false;
}

}  // namespace

bool to_repo_dir(PyObject* arg, const char* call, std::string& out) {
  return to_repo_path(arg, call, out) && names_directory(call, out);
}

bool to_repo_dir_list(PyObject* arg, const char* call, std::vector<std::string>& out) {
  if (!to_path_list(arg, "repo_paths", out)) return false;
  return std::ranges::all_of(out, [call](const std::string& path) { return names_directory(call, path); });
}

namespace {

bool convert_opt_repo(PyObject* arg, const char* call, std::optional<std::string>& out,
                      bool (*convert)(PyObject*, const char*, std::string&)) {
  out.reset();
  if (absent(arg)) return true;
  std::string repo;
  if (!convert(arg, call, repo)) return false;
  out = std::move(repo);
  return true;
}

}  // namespace

bool to_opt_repo_path(PyObject* arg, const char* call, std::optional<std::string>& out) {
  return convert_opt_repo(arg, call, out, &to_repo_path);
}

bool to_opt_repo_dir(PyObject* arg, const char* call, std::optional<std::string>& out) {
  return convert_opt_repo(arg, call, out, &to_repo_dir);
}

bool to_rev(PyObject* arg, const char* param, std::string& out) {
  return convert_rev(arg, prefix_of(param), out);
}

bool to_opt_path(PyObject* arg, const char* param, std::optional<std::string>& out) {
  return convert_opt(arg, param, out, &to_path);
}

bool to_bool(PyObject* arg, const char* param, bool& out) {
  if (!PyBool_Check(arg)) return fail_type(prefix_of(param), "bool", arg);
  out = arg == Py_True;
  return true;
}

bool to_u64(PyObject* arg, const char* param, std::uint64_t& out) {
  return convert_u64(arg, prefix_of(param), out);
}

bool to_count(PyObject* arg, const char* param, std::size_t& out) {
  return convert_count(arg, prefix_of(param), out);
}

bool to_number(PyObject* arg, const char* param, double& out) {
  if (!PyFloat_Check(arg) && !PyLong_Check(arg) && !PyNumber_Check(arg)) {
    raise(PyExc_TypeError, fmt::format("argument '{}': expected a number, got {}", param, type_name(arg)));
    return false;
  }
  const double v = PyFloat_AsDouble(arg);
  if (v == -1.0 && PyErr_Occurred()) {
    // The host's own failure (a raising __float__, an int too large) becomes the
    // cause of the argument error.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    PyRef cause = PyRef::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    std::string why = "expected a number";
    if (cause) {
      PyRef text = PyRef::steal(PyObject_Str(cause.get()));
      Py_ssize_t n = 0;
      const char* s = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
      if (s != nullptr) why.assign(s, static_cast<std::size_t>(n));
      PyErr_Clear();
    }
    const bool overflow = cause && PyErr_GivenExceptionMatches(cause.get(), PyExc_OverflowError);
    raise(overflow ? PyExc_OverflowError : PyExc_TypeError, fmt::format("argument '{}': {}", param, why));
    if (cause) {
      PyObject *t2 = nullptr, *v2 = nullptr, *tb2 = nullptr;
      PyErr_Fetch(&t2, &v2, &tb2);
      PyErr_NormalizeException(&t2, &v2, &tb2);
      if (v2 != nullptr) PyException_SetCause(v2, cause.release());
      PyErr_Restore(t2, v2, tb2);
    }
    return false;
  }
  out = v;
  return true;
}

bool to_u32(PyObject* arg, const char* param, std::uint32_t& out) {
  std::uint64_t value = 0;
  const std::string prefix = prefix_of(param);
  if (!convert_u64(arg, prefix, value)) return false;
  if (value > std::numeric_limits<std::uint32_t>::max()) return out_of_range(prefix, "0..4294967295");
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool to_str_list(PyObject* arg, const char* param, std::vector<std::string>& out) {
  return convert_list(arg, param, "str", out, convert_str);
}

bool to_path_list(PyObject* arg, const char* param, std::vector<std::string>& out) {
  return convert_list(arg, param, "str or os.PathLike", out, convert_path);
}

bool to_u64_list(PyObject* arg, const char* param, std::vector<std::uint64_t>& out) {
  return convert_list(arg, param, "int", out, convert_u64);
}

bool to_opt_str(PyObject* arg, const char* param, std::optional<std::string>& out) {
  return convert_opt(arg, param, out, &to_str);
}

}  // namespace vesk_py::args
