#pragma once
// The flow tests' graph builders: the structure tests' names, plus
// repositories with an id and weak edges. Each test file opens a namespace
// inside this one.
#include <cstdint>

#include "structure/fixture.h"

namespace flows_fixture {

using namespace structure_fixture;

// A repository with the given id.
inline Repo repo(std::uint64_t id) {
  Repo r;
  r.g.repo = vesk_core::RepoId{id};
  return r;
}

// The edge made weak.
inline Edge weak(Edge e) {
  e.confidence = vesk_core::Confidence::Weak;
  return e;
}

}  // namespace flows_fixture
