#pragma once
// The pattern tables' texts as keys, worked out when the module is compiled:
// each row's needle and gates as places in the lists of the tables' distinct
// needles and gates, each list in the order its texts first appear. A process
// then only lists the texts for its finders; it hashes and compares none.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk/code_extractors/messaging/queues.h"

namespace vesk_code_extractors::queues::table_keys {

inline constexpr std::size_t npos = ~std::size_t{0};

struct RowKeys {
  std::uint16_t needle = 0;                    // the needle's place among the distinct needles
  std::uint16_t gates_from = 0, gates_to = 0;  // the row's gates' places, in gate_keys()
};

// A distinct text, by the first row that holds it (its place among all rows)
// and, for a gate, its place among that row's gates.
struct TextAt {
  std::uint16_t row = 0;
  std::uint8_t gate = 0;
};

// The rows of the three tables end to end: consumer, producer, declaration.
const PatternRow& row(std::size_t place);
// A row's place among them; npos for a row of no table.
std::size_t place_of(const PatternRow& row);
std::span<const RowKeys> row_keys();
std::span<const std::uint16_t> gate_keys();
std::span<const TextAt> needles();
std::span<const TextAt> gates();

}  // namespace vesk_code_extractors::queues::table_keys
