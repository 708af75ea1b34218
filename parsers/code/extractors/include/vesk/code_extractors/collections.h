#pragma once
// Document-store collection calls found in source text
// (`db.collection(...)`, `database.GetCollection<T>(...)`).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_extractors::data_entity {

// (offset of the needle's ".", offset just after its "(") for every
// collection-open call, grouped by needle and in text order within one.
std::vector<std::pair<std::size_t, std::size_t>> collection_opens(std::string_view text);

// The collection calls whose first argument is a bare identifier, as
// (needle offset, identifier), sorted by offset.
std::vector<std::pair<std::size_t, std::string>> collection_param_calls(std::string_view text);

}  // namespace vesk_code_extractors::data_entity
