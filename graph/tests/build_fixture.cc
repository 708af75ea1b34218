/*
 * Reads the evidence attached to an edge and returns its rule or its emitter, or an empty string
 * when there is none.
 */
#include "build_fixture.h"

#include "vesk/code_domain/evidence.h"

namespace vesk_graph::testing_build {

std::string rule_of(const Edge& e) {
  auto ev = vesk_code_domain::evidence::Evidence::of(e);
  return ev && ev->rule ? *ev->rule : std::string();
}

std::string emitter_of(const Edge& e) {
  auto ev = vesk_code_domain::evidence::Evidence::of(e);
  return ev ? ev->emitter : std::string();
}

}  // namespace vesk_graph::testing_build
