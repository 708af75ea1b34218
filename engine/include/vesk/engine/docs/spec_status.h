#pragma once
// The spec-status report: the HTTP operations that API contracts (OpenAPI
// documents, feature YAML files) declare, set against the server routes that
// implement them, per feature, plus the routes of governed services that no
// contract declares. Reads the graph only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::spec_status {

struct FeatureTally {
  std::uint64_t declared = 0;
  std::uint64_t implemented = 0;
  std::uint64_t declared_missing = 0;
  bool operator==(const FeatureTally&) const = default;
};

struct SpecStatusRow {
  std::optional<std::string> feature;
  std::optional<std::string> source;
  std::string method;
  std::string path;
  std::string status;  // "implemented", "declared_missing", "undeclared"
  std::optional<std::string> confidence;
  std::optional<std::string> pairing;
  std::optional<answers::Located> route;
  std::optional<answers::Located> handler;
  std::optional<answers::Located> decl;
  bool operator==(const SpecStatusRow&) const = default;
};

struct SpecStatus {
  std::vector<SpecStatusRow> rows;
  std::map<std::string, FeatureTally> by_feature;
  std::vector<std::string> governed_services;
  std::uint64_t ungoverned_routes = 0;
  bool operator==(const SpecStatus&) const = default;

  // "features={} declared={} implemented={} declared_missing={} undeclared={} ungoverned={}"
  std::string summary() const;
  // Keys rows, by_feature, governed_services, ungoverned_routes; every key always written.
  std::string to_json() const;
};

// Prints "[sdd] spec_status {summary}" on every call.
SpecStatus spec_status(const vesk_graph::types::MergedGraph& graph, const services::LabelMap& labels,
                       std::optional<std::string_view> feature);

}  // namespace vesk_engine::spec_status
