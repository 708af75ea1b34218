#pragma once
// Package manifests.
#include <string_view>

namespace vesk_code_extractors::packages {

// True when the text after the path's last "/" is exactly one of "go.mod",
// "Gemfile", "Cargo.toml", "package.json", "composer.json", "pyproject.toml",
// "requirements.txt" (case-sensitive).
bool is_manifest_path(std::string_view path);

}  // namespace vesk_code_extractors::packages
