#pragma once
// What route and request paths are built from in a Kotlin file (paths.cc).
#include <optional>
#include <span>
#include <string_view>

#include "state.h"
#include "vesk/code_domain/path_template.h"

namespace vesk_parser_kotlin::paths {

// The imports and the properties of the file, its classes and objects; each
// constant it fixes whole is recorded on the module by its key
// ("jvm:{package}.{Object}.{NAME}", "jvm:{package}.{NAME}" at the top level).
void scan_file(std::span<const TSNode> top, std::string_view source, std::string_view package, NodeId module,
               KotlinParseState& st);
// The path an expression builds, read in the context of its function and
// classes; none without a literal part (`constant_only`: also a lone keyed
// substitution, for an annotation's value, which the language fixes).
std::optional<vesk_code_domain::path_template::PathTemplate> path_of(TSNode expr, std::string_view source,
                                                                     KotlinParseState& st, bool constant_only = false);

}  // namespace vesk_parser_kotlin::paths
