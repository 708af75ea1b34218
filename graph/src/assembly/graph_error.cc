/*
 * Turns a GraphError into text that carries its qname, and gives that text for whichever kind it
 * holds.
 */
#include <fmt/format.h>

#include "vesk/graph/types.h"

namespace vesk_graph::types {

std::string GraphError::message() const {
  switch (kind) {
    case Kind::ModuleQnameCollision: return fmt::format("module qname collision: {}", qname);
  }
  return fmt::format("module qname collision: {}", qname);
}

}  // namespace vesk_graph::types
