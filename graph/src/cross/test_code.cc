// Nodes that only test code declares.
#include "vesk/graph/cross/test_code.h"

#include <optional>
#include <string_view>

#include "vesk/code_domain/position_text.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/host.h"

namespace vesk_graph::test_code {

namespace {

namespace ct = vesk_core::cell_type;

// The file a cell places its node in, when it names one.
std::optional<std::string_view> file_of(const vesk_core::Cell& cell) {
  if (cell.kind != ct::POSITION && cell.kind != ct::ENDPOINT_HIT && cell.kind != ct::ROUTE_METHOD) return std::nullopt;
  if (cell.payload.kind == vesk_core::PayloadKind::Json) return resolvers::host::str_field(cell.payload.data, "file");
  if (cell.kind == ct::POSITION && cell.payload.kind == vesk_core::PayloadKind::Text)
    if (auto pos = vesk_code_domain::read_text_position(cell.payload.data)) return pos->file;
  return std::nullopt;
}

template <class Cells, class At>
bool only_in_tests_with(const Cells& cells, At at) {
  bool named = false;
  for (const auto& entry : cells) {
    const auto file = file_of(at(entry));
    if (!file || file->empty()) continue;
    if (!vesk_code_domain::is_test_path(*file)) return false;
    named = true;
  }
  return named;
}

}  // namespace

bool only_in_tests(std::span<const vesk_core::Cell* const> cells) {
  return only_in_tests_with(cells, [](const vesk_core::Cell* c) -> const vesk_core::Cell& { return *c; });
}

bool only_in_tests(std::span<const vesk_core::Cell> cells) {
  return only_in_tests_with(cells, [](const vesk_core::Cell& c) -> const vesk_core::Cell& { return c; });
}

}  // namespace vesk_graph::test_code
