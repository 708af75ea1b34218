#include "graph.h"

#include <utility>

namespace vesk_py {

namespace {

void pygraph_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyGraphObject*>(self);
  delete std::exchange(obj->state, nullptr);
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyType_Slot pygraph_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(pygraph_dealloc)},
    {Py_tp_doc, const_cast<char*>("A merged code graph, made by the build, load and merge calls.")},
    {0, nullptr},
};

PyType_Spec pygraph_spec = {
    "vesk_py.PyGraph",
    static_cast<int>(sizeof(PyGraphObject)),
    0,
    // No constructor, no subclasses, no attributes set on the shared type.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    pygraph_slots,
};

}  // namespace

PyTypeObject* pygraph_type() {
  // Created once per process and never released: every module object shares it.
  // The interpreter lock serialises the first calls.
  static PyObject* type = nullptr;
  if (type == nullptr) type = PyType_FromSpec(&pygraph_spec);
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace vesk_py
