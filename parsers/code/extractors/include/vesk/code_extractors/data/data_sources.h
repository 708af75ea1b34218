#pragma once
// The data stores and outside data services a file talks to, recognised by
// the names of their client libraries: one node per service label
// ("data_source:{label}", kind DATABASE, CACHE, BLOB_STORE, SEARCH_INDEX or
// EMAIL_SERVICE) with an ACCESSES_DATA edge from the file's module.
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::data_sources {

struct DataSourceNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
};

DataSourceNodes extract_data_source_nodes(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::data_sources
