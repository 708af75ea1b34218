#pragma once
// PyGraph: the binding's one class. Instances are made only by the build, load
// and merge calls; the class has no host-side constructor.
#include "python.h"

namespace vesk_py {

// What one PyGraph owns: the merged graph and the metadata its maker gave it.
struct GraphState {};

struct PyGraphObject {
  PyObject_HEAD
  GraphState* state;  // owned; null only while the object is being made or freed
};

// The PyGraph type object, created on first use and shared for the whole process.
// Returns a borrowed reference, or null with the host exception set.
PyTypeObject* pygraph_type();

}  // namespace vesk_py
