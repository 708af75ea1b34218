#pragma once
// The flow tests' graph builders: the structure tests' names, plus
// repositories with an id. Each test file opens a namespace inside this one.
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

}  // namespace flows_fixture
