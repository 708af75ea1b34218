#pragma once
// Handler patterns: whether the route handlers of each service take one shape
// on the way to their first effect sink. Every handler is walked to its first
// sink and summed up as a role chain ("handler>service>repository>db", or
// "handler>(no effect)" when it reaches none); the handlers of a service form
// a population whose most frequent sink-reaching chain, when the population
// is large and uniform enough, is its convention; the handlers that take
// another chain diverge, and those that reach no sink are listed as blind.
// Against a git revision, only the divergent and blind handlers the change
// touched are reported.
//
// Reads the graph only and holds nothing afterwards; the report never fails.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/activation/algo/delta.h"
#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::patterns {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// --- naming rules, routes and sites ---

// "repository" or "service" from one name segment: lower-case words as the
// whole segment or after "_", capitalised words as any suffix.
std::optional<std::string_view> segment_role(std::string_view segment);
// The short name's role, else the first role among the qualified name's
// pieces (split at ':', '/' and '.'), last piece first.
std::optional<std::string_view> name_role(std::string_view qname, std::string_view name);

struct RouteDesc {
  std::optional<std::string> method;  // upper case; several joined by ","
  std::optional<std::string> path;
  bool operator==(const RouteDesc&) const = default;
};
// A route's method (from a "VERB /path" name, else its ROUTE_METHOD cells) and path.
RouteDesc route_of(std::string_view qname, std::span<const vesk_core::Cell> cells);

struct Site {
  std::string file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const Site&) const = default;
};
// The source site of an edge, from its evidence: the evidence line plus one,
// in the evidence's file or else the file of the edge's source node. None
// without evidence or without a file.
std::optional<Site> site_of(const answers::Locator& locator, const vesk_core::Edge& edge);

// --- the report ---

struct PatternArgs {
  std::optional<std::string> scope;
  std::uint64_t min_support = 5;
  std::uint64_t min_share = 75;  // percent, 0 to 100
  std::uint64_t depth = 6;
  bool by_package = false;
};

// JSON keys: qname, role, source.
struct RoleSource {
  std::string qname;
  std::string role;
  std::string source;
  bool operator==(const RoleSource&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: from_qname, to_qname, category, backward, site_file, site_line.
struct PatternHop {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  bool backward = false;
  std::optional<std::string> site_file;
  std::optional<std::int64_t> site_line;
  bool operator==(const PatternHop&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: verdict, tier, service, handler, file, line, route_method,
// route_path, signature, convention, matching, population, path, role_sources.
struct Divergence {
  std::string verdict = "DIVERGENCE";
  std::string tier = "heuristic";
  std::string service;
  std::string handler;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::optional<std::string> route_method;
  std::optional<std::string> route_path;
  std::string signature;
  std::string convention;
  std::uint64_t matching = 0;
  std::uint64_t population = 0;
  std::vector<PatternHop> path;
  std::vector<RoleSource> role_sources;
  bool operator==(const Divergence&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: handler, file, line, route_method, route_path.
struct BlindHandler {
  std::string handler;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::optional<std::string> route_method;
  std::optional<std::string> route_path;
  bool operator==(const BlindHandler&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: service, package, role, size, sighted, status, convention,
// matching, verdict, signatures, role_sources, exceptions, blind.
struct Population {
  std::string service;
  std::optional<std::string> package;
  std::string role = "handler";
  std::uint64_t size = 0;
  std::uint64_t sighted = 0;
  std::string status;  // "judged", "no_convention", "blind", "too_small"
  std::optional<std::string> convention;
  std::uint64_t matching = 0;
  std::optional<std::string> verdict;
  std::vector<std::pair<std::string, std::uint64_t>> signatures;
  std::map<std::string, std::map<std::string, std::uint64_t>> role_sources;
  std::vector<Divergence> exceptions;
  std::vector<BlindHandler> blind;
  bool operator==(const Population&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: delta_mode, handlers, judged, skipped_small, excluded,
// role_sources, populations, divergences, blind, base_parse_errors (only
// against a revision).
struct PatternReport {
  bool delta_mode = false;
  std::uint64_t handlers = 0;
  std::uint64_t judged = 0;
  std::uint64_t skipped_small = 0;
  std::map<std::string, std::uint64_t> excluded;
  std::map<std::string, std::uint64_t> role_sources;
  std::vector<Population> populations;
  std::vector<Divergence> divergences;
  std::uint64_t blind = 0;
  // Against a revision: its build's "<path>: <reason>" texts of the files it
  // did not parse.
  std::optional<std::vector<std::string>> base_parse_errors;
  bool operator==(const PatternReport&) const = default;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The worker: with a delta (old side the base revision, new side `graph`),
// only the touched divergences and blind handlers are listed. Prints the
// "[patterns]" line (and the delta line in delta mode).
PatternReport report(const MergedGraph& graph, const services::LabelMap& labels, const PatternArgs& args,
                     const vesk_activation::algo::delta::GraphDelta* delta);

PatternReport pattern_conformance(const MergedGraph& graph, const services::LabelMap& labels, const PatternArgs& args);
PatternReport pattern_conformance_delta(const MergedGraph& graph, const services::LabelMap& labels,
                                        const vesk_activation::algo::delta::GraphDelta& delta,
                                        const PatternArgs& args);

}  // namespace vesk_engine::patterns
