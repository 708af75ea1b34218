#pragma once
// The route text scans of the Scala parser.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_parser_scala {

struct RouteSink {
  std::vector<vesk_core::Node>& nodes;
  vesk_code_domain::CodeNav& nav;
  std::set<std::pair<std::string, std::string>> seen;  // (verb, path) already given a node
};

// One ROUTE per (verb, path) and file; a path without a leading "/" gets one.
void emit_scala_route(std::string_view verb, std::string_view path, vesk_core::RepoId repo, RouteSink& sink);
void scan_path_directives(std::string_view text, vesk_core::RepoId repo, RouteSink& sink);
void scan_http4s(std::string_view text, vesk_core::RepoId repo, RouteSink& sink);

}  // namespace vesk_parser_scala
