#pragma once
// Package manifests: the dependencies of seven manifest kinds as PACKAGE_DEP
// nodes with DEPENDS_ON edges from the manifest's module, read as text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::packages {

// True when the text after the path's last "/" is exactly one of "go.mod",
// "Gemfile", "Cargo.toml", "package.json", "composer.json", "pyproject.toml",
// "requirements.txt" (case-sensitive).
bool is_manifest_path(std::string_view path);

struct PackageNodes {
  std::vector<vesk_core::Node> nodes;  // PACKAGE_DEP, one per distinct "package:{ecosystem}:{name}"
  std::vector<vesk_core::Edge> edges;  // DEPENDS_ON from the module
  vesk_code_domain::CodeNav nav;
};

// Empty for a path that names no manifest.
PackageNodes extract_for_path(std::string_view text, std::string_view path, vesk_core::NodeId module,
                              vesk_core::RepoId repo);

struct TomlSection {
  std::string name;  // between '[' and the first ']', trimmed
  std::string body;  // the section's lines, each followed by a newline
  bool operator==(const TomlSection&) const = default;
};
std::vector<TomlSection> parse_toml_sections(std::string_view text);
// The keys of a table body in line order; a dotted key gives its first part;
// lines inside a multi-line inline table or array are no keys.
std::vector<std::string> toml_table_keys(std::string_view body);
// The quoted strings of the array assigned to `key` (any spacing around '='), or none.
std::optional<std::vector<std::string>> read_toml_array_field(std::string_view body, std::string_view key);
// The keys of the top level of a JSON object's inside.
std::vector<std::string> extract_top_level_string_keys(std::string_view inside);
// The distribution name of a requirement ("Flask[async]>=2; ..." -> "Flask").
std::optional<std::string> pep508_package_name(std::string_view requirement);

}  // namespace vesk_code_extractors::packages
