#pragma once
// The structure tests' names for the answer-layer fixture's graph builders;
// each test file opens a namespace inside this one, so these names win over
// any other test file's in the same batch.
#include <cstdint>

#include "answers/fixture.h"
#include "fixtures/edges.h"
#include "vesk/core/vocabulary.h"

namespace structure_fixture {

using answers_fixture::Cell;
using answers_fixture::Edge;
using answers_fixture::EdgeCategoryId;
using answers_fixture::MergedGraph;
using answers_fixture::NodeId;
using answers_fixture::NodeKindId;
using answers_fixture::Repo;
using answers_fixture::json_cell;
using answers_fixture::merged;
using answers_fixture::position;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

using vesk_test::edge;

}  // namespace structure_fixture
