#pragma once
// Language names and module names of files, from their paths alone.
//
// Language names are the one vocabulary every dispatch by language uses:
// "typescript", "angular", "vue", "react", "js", "python", "go", "java",
// "kotlin", "scala", "csharp", "php", "ruby", "dart", "swift", "rust",
// "c_cpp", "elixir", "clojure", "solidity", "terraform", "proto", "graphql",
// "avro". Qualified module names join their segments with "::".
#include <optional>
#include <string>
#include <string_view>

namespace vesk_engine::walk {

// The language of a file by the extension of its last component (exact,
// case-sensitive); none for an unknown or missing extension. The returned view
// points at a constant that lives for the whole process.
std::optional<std::string_view> detect_language(std::string_view path);

// The language group that shares one graph build ("typescript" for the
// TypeScript family, "java" for Kotlin); any other name is its own group. The
// returned view is the argument itself when it has no group of its own.
std::string_view build_group(std::string_view language);

// The module name of a path with its extension dropped: "src/app/user.ts" ->
// "src::app::user". Invalid UTF-8 becomes U+FFFD; "/" and "\" become "::".
std::string path_to_qname(std::string_view path);

// The module name that keeps the file name whole: "deploy/k8s/app.yaml" ->
// "deploy::k8s::app.yaml".
std::string synthetic_module_qname(std::string_view path);

}  // namespace vesk_engine::walk
