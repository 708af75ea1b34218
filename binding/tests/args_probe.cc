// vesk_args_probe: a test-only extension module exposing the argument helpers.
// Each function converts its arguments as a real binding function would and
// returns what it received, so the Python tests can check every rule.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "args.h"
#include "errors.h"
#include "py_ref.h"
#include "python.h"

namespace {

using vesk_py::PyRef;
namespace args = vesk_py::args;

// Decodes strictly, unlike py_text: an item that is not valid UTF-8 fails the whole call instead
// of coming back altered, so a test sees the exact text received.
PyObject* str_list_value(const std::vector<std::string>& items) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& s : items) {
    PyRef item = PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    // PyList_Append takes its own reference, so item must still drop the one it holds.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// convert(text, flag=False, ident=0, count=0, label=None)
// -> (text, flag, ident, count, label)
PyObject* convert(PyObject*, PyObject* a, PyObject* kw) {
  return vesk_py::guarded("convert", [&]() -> PyObject* {
    static constexpr args::Param params[] = {
        {"text"}, {"flag", false}, {"ident", false}, {"count", false}, {"label", false}};
    PyObject* in[5];
    if (!args::unpack("convert", a, kw, params, in)) return nullptr;
    std::string text;
    // These initial values are the defaults: an omitted flag, ident or count leaves its slot null
    // and its converter is skipped, so convert("a") returns ("a", False, 0, 0, None).
    bool flag = false;
    std::uint64_t ident = 0;
    std::size_t count = 0;
    std::optional<std::string> label;
    if (!args::to_str(in[0], "text", text)) return nullptr;
    if (in[1] && !args::to_bool(in[1], "flag", flag)) return nullptr;
    if (in[2] && !args::to_u64(in[2], "ident", ident)) return nullptr;
    if (in[3] && !args::to_count(in[3], "count", count)) return nullptr;
    if (!args::to_opt_str(in[4], "label", label)) return nullptr;
    // An empty label string is still a label and comes back as ""; only an unset one becomes None.
    PyRef label_obj = label ? PyRef::steal(PyUnicode_FromStringAndSize(label->data(), static_cast<Py_ssize_t>(label->size())))
                            : PyRef::borrow(Py_None);
    if (!label_obj) return nullptr;
    // s# carries a length, so a NUL inside the text does not cut it short, and K keeps the full
    // unsigned 64-bit range of ident. O adds a reference, leaving label_obj to release its own.
    return Py_BuildValue("(s#OKnO)", text.data(), static_cast<Py_ssize_t>(text.size()), flag ? Py_True : Py_False,
                         static_cast<unsigned long long>(ident), static_cast<Py_ssize_t>(count), label_obj.get());
  });
}

// lists(names, ids=None) -> (names, ids or None)
PyObject* lists(PyObject*, PyObject* a, PyObject* kw) {
  return vesk_py::guarded("lists", [&]() -> PyObject* {
    static constexpr args::Param params[] = {{"names"}, {"ids", false}};
    PyObject* in[2];
    if (!args::unpack("lists", a, kw, params, in)) return nullptr;
    std::vector<std::string> names;
    if (!args::to_str_list(in[0], "names", names)) return nullptr;
    PyRef names_obj = PyRef::steal(str_list_value(names));
    if (!names_obj) return nullptr;
    PyRef ids_obj = PyRef::borrow(Py_None);
    // An empty list is not an absent one: lists(["a"], []) gives (["a"], []), while lists(["a"])
    // gives (["a"], None).
    if (!args::absent(in[1])) {
      std::vector<std::uint64_t> ids;
      if (!args::to_u64_list(in[1], "ids", ids)) return nullptr;
      ids_obj = PyRef::steal(PyList_New(0));
      if (!ids_obj) return nullptr;
      for (auto id : ids) {
        PyRef v = PyRef::steal(PyLong_FromUnsignedLongLong(id));
        if (!v || PyList_Append(ids_obj.get(), v.get()) < 0) return nullptr;
      }
    }
    return PyTuple_Pack(2, names_obj.get(), ids_obj.get());
  });
}

// boom() raises a C++ exception inside the guard.
PyObject* boom(PyObject*, PyObject*) {
  // The throw sits inside the callable so that guarded meets it before it can unwind into the
  // interpreter's C frames.
  return vesk_py::guarded("boom", []() -> PyObject* { throw std::runtime_error("probe failure"); });
}

// The null entry ends the table, since the interpreter scans until it finds one. boom already has
// the two-argument form and needs no cast.
PyMethodDef methods[] = {
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert)), METH_VARARGS | METH_KEYWORDS,
     "convert(text, flag=False, ident=0, count=0, label=None)\n--\n\n"},
    {"lists", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lists)), METH_VARARGS | METH_KEYWORDS,
     "lists(names, ids=None)\n--\n\n"},
    {"boom", boom, METH_NOARGS, "boom()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_def = {PyModuleDef_HEAD_INIT, "vesk_args_probe", "", 0, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition, not a module: the import machinery builds the module from it, and finds
// this function by the module's name.
PyMODINIT_FUNC PyInit_vesk_args_probe(void) { return PyModuleDef_Init(&probe_def); }
