#pragma once
// Prisma schema files: every model becomes a data entity, its flavor taken
// from the datasource provider in force ("nosql" for MongoDB, "sql" otherwise).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::prisma {

// The last path component (split at '/' or '\') ends in ".prisma" (exact
// case) with at least one byte before it.
bool is_prisma_schema(std::string_view path);

struct PrismaModel {
  std::string name;
  std::optional<std::string> map;
  bool operator==(const PrismaModel&) const = default;
};
struct PrismaScan {
  std::vector<PrismaModel> models;  // first appearance, one per name
  std::optional<std::string> provider;
};
PrismaScan scan(std::string_view text);

// The first double-quoted string's content, backslash escapes resolved.
std::optional<std::string> first_string(std::string_view text);

struct PrismaSchema {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  vesk_code_domain::CodeNav nav;
  std::optional<std::string> provider;
  std::size_t models = 0;
  std::size_t mapped = 0;
  bool datasource = false;

  // "[orm-prisma] models={} mapped={} provider={} datasource={} file={}"
  std::string marker(std::string_view path) const;
};

PrismaSchema extract_prisma_models(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo,
                                   const std::optional<std::string>& shared_provider);

// The provider every schema of the repository agrees on: non-schema paths are
// skipped, files without a provider ignored, two different providers give none.
std::optional<std::string> shared_provider(std::span<const std::pair<std::string, std::string>> files);

}  // namespace vesk_code_extractors::prisma
