#pragma once
// Project labels read out of manifest texts with small purpose-made scanners
// (never a whole-document parse); every label passes `clean_label`.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vesk_code_domain::project_roots {

// The text trimmed, or none when it is empty, longer than 200 characters,
// holds a control character, "::" or "${".
std::optional<std::string> clean_label(std::string_view text);

// The project's name in a manifest, chosen by the exact file name; `text` is
// empty when the file was not read.
std::optional<std::string> manifest_label(std::string_view file_name, std::string_view text);

// A name for a directory from its manifests (Cargo.toml, package.json,
// pyproject.toml, composer.json, go.mod in that order), else its own name.
std::optional<std::string> project_name(const std::filesystem::path& dir);

// The "name" key of one of the wanted INI/TOML sections.
std::optional<std::string> section_value(std::string_view text, std::span<const std::string_view> sections,
                                         bool quoted_only);
// The string value of the top-level "name" key of a JSON object.
std::optional<std::string> json_top_level_str(std::string_view text);
// One JSON string starting at `pos` (a double quote): its decoded text and the
// position after the closing quote.
std::optional<std::pair<std::string, std::size_t>> json_string(std::string_view text, std::size_t pos);
// The project's own artifactId of a Maven pom.
std::optional<std::string> pom_artifact_id(std::string_view text);

}  // namespace vesk_code_domain::project_roots
