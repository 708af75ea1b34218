#pragma once
// Unpacking and strict conversion of the arguments of every host-visible function.
//
// Every parameter is positional-or-keyword; missing, surplus, unknown or doubled
// arguments raise TypeError in the interpreter's own wording. A value that cannot
// be converted raises an exception whose text begins "argument '<name>': ":
//   text   a str, nothing else (a path object is refused)            TypeError
//   path   a str or an os.PathLike giving one; a NUL byte in it     TypeError, ValueError
//   rev    a str handed to git (a revision, a date); a NUL byte     TypeError, ValueError
//   flag   a bool, nothing else (an int is refused)                   TypeError
//   id     an int in 0..2^64-1                   TypeError, OverflowError outside
//   count  an int in 0..SIZE_MAX (depths, limits) TypeError, OverflowError outside
//   u32    an int in 0..4294967295                TypeError, OverflowError outside
//   number a float, an int or anything with __float__           TypeError
//   list   any sequence of the element type, but never a str          TypeError
//   paths  a list whose items are each a path                TypeError, ValueError
// A parameter whose default is None also takes an explicit None (see absent()).
//
// The converters return true on success, false with the host exception set.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python.h"

namespace vesk_py::args {

struct Param {
  const char* name;
  bool required = true;  // false: the parameter has a default
};

inline constexpr std::size_t MAX_PARAMS = 12;

// Unpacks the (args, kwargs) of a METH_VARARGS | METH_KEYWORDS function named
// `function`. Required parameters come first; out.size() equals params.size().
// Each out slot receives a borrowed reference, or null when an optional
// parameter was left out.
bool unpack(const char* function, PyObject* args, PyObject* kwargs, std::span<const Param> params,
            std::span<PyObject*> out);

// True when an optional argument was left out or passed as None.
inline bool absent(PyObject* arg) { return arg == nullptr || arg == Py_None; }

bool to_str(PyObject* arg, const char* param, std::string& out);
bool to_bool(PyObject* arg, const char* param, bool& out);
bool to_u64(PyObject* arg, const char* param, std::uint64_t& out);
bool to_count(PyObject* arg, const char* param, std::size_t& out);
// An int in 0..4294967295 (OverflowError outside).
bool to_u32(PyObject* arg, const char* param, std::uint32_t& out);
// A float, an int or anything with __float__; the host's own failure (a raising
// __float__, an int too large) becomes the cause of the TypeError or OverflowError.
bool to_number(PyObject* arg, const char* param, double& out);
bool to_str_list(PyObject* arg, const char* param, std::vector<std::string>& out);
bool to_u64_list(PyObject* arg, const char* param, std::vector<std::uint64_t>& out);
bool to_path_list(PyObject* arg, const char* param, std::vector<std::string>& out);

// Every argument that names a path or a revision goes through these, so that
// a NUL byte (ValueError "argument '<name>': embedded null byte", list items
// adding their index) is refused before anything is read or written: the
// system would read the text only up to it and act on another path.
bool to_path(PyObject* arg, const char* param, std::string& out);
bool to_opt_path(PyObject* arg, const char* param, std::optional<std::string>& out);
bool to_rev(PyObject* arg, const char* param, std::string& out);
// A repository path a call writes into or reads from: as to_path, and an empty
// text refused (ValueError "<call>: repo_path is empty"), since the empty path
// would act on the current directory.
bool to_repo_path(PyObject* arg, const char* call, std::string& out);
// The same, and the path must name a directory (ValueError "{call}: not a
// directory: {path}" otherwise): a mistyped or blank path names no
// repository, and nothing is made for it.
bool to_repo_dir(PyObject* arg, const char* call, std::string& out);
// A sequence of repositories' directories (as to_path_list takes it), each of
// which must name a directory ("{call}: not a directory: {path}"): a mistyped
// one is refused before anything is built, never left out of an answer about
// them all. An empty sequence is the caller's to refuse.
bool to_repo_dir_list(PyObject* arg, const char* call, std::vector<std::string>& out);
// For a repo_path whose default is None: left out or None leaves `out` empty,
// anything else is taken as to_repo_path or to_repo_dir takes it.
bool to_opt_repo_path(PyObject* arg, const char* call, std::optional<std::string>& out);
bool to_opt_repo_dir(PyObject* arg, const char* call, std::optional<std::string>& out);

// For a str parameter whose default is None: left out or None leaves `out` empty.
bool to_opt_str(PyObject* arg, const char* param, std::optional<std::string>& out);

}  // namespace vesk_py::args
