#pragma once
// The cross-cutting extractor run: after a code file's parser, every framework
// extractor reads the file's text in a fixed order; what each returns is
// appended to the file's FileParse, new edges are stamped with evidence, fact
// nodes are anchored on the functions that hold them and module-level reads
// are moved onto their functions. Runs on the worker that parses the file.
#include <cstdint>
#include <string_view>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_engine::assembly {

// The eleven counters of one code file's extractor run; the build sums them
// per repository.
struct ExtractStats {
  std::uint64_t nav_routes_marked = 0;
  std::uint64_t nav_routes_bound = 0;
  std::uint64_t nav_routes_redirects = 0;
  std::uint64_t nav_routes_children = 0;
  std::uint64_t nav_routes_rejected = 0;
  std::uint64_t nav_routes_catchall = 0;
  std::uint64_t ts_routes_client_calls_skipped = 0;
  std::uint64_t nav_links_router = 0;
  std::uint64_t nav_links_href = 0;
  std::uint64_t nav_links_origin = 0;
  std::uint64_t nav_links_dynamic_skipped = 0;
  bool operator==(const ExtractStats&) const = default;
  ExtractStats& operator+=(const ExtractStats& o);
};

// Runs the extractors over one parsed code file. `path` is repository-relative,
// `language` the name the file was parsed as, `module` its MODULE node.
// Counters are added to `stats`. Never fails; an extractor's crash leaves the
// run as an exception for the caller's per-file isolation.
void apply_cross_cutting_extractors(vesk_code_domain::FileParse& parse, std::string_view source,
                                    std::string_view path, std::string_view language, vesk_core::NodeId module,
                                    vesk_core::RepoId repo, ExtractStats& stats);

}  // namespace vesk_engine::assembly
