#pragma once
// Internals of the adjacency build, open to the component's tests.
#include <cstddef>

#include "vesk/activation/adjacency.h"

namespace vesk_activation::detail {

// build_capped with the debug switch given instead of read from the environment.
Adjacency build_capped_with(const GraphSource& source, const CategorySet& categories, std::size_t cap,
                            bool debug);

}  // namespace vesk_activation::detail
