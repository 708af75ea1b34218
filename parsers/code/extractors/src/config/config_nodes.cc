// build_sided: configuration pairs of one file become CONFIG_KEY nodes,
// READS_CONFIG / DEFINES_CONFIG edges from the module and navigation records.
#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/code_extractors/config/config.h"

namespace vesk_code_extractors::config {

namespace {

// One pair ready to be turned into a node and an edge. override_of_env marks a setting derived
// from an environment definition instead of being handed in by the caller; only such entries get
// evidence on their edge and are counted as overrides.
struct Expanded {
  ConfigDef def;
  Side side;
  bool override_of_env = false;
};

// "A__B__C" -> "A:B:C" when every piece is non-empty and there are at least two.
std::optional<std::string> dotnet_override_name(std::string_view name) {
  std::string out;
  std::size_t start = 0, pieces = 0;
  for (;;) {
    const std::size_t sep = name.find("__", start);
    const std::string_view piece = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // A leading, trailing or doubled separator yields an empty piece and rejects the whole name.
    // In "A____B" separators are found at 1 and 3, so the second piece is empty.
    if (piece.empty()) return std::nullopt;
    if (pieces++ != 0) out += ':';
    out += piece;
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  if (pieces < 2) return std::nullopt;
  return out;
}

// Names the evidence emitter for a derived setting. Sources other than these two, such as the
// "k8s" and "compose" used by the YAML passes, fall through to the YAML emitter.
std::string_view override_emitter(std::string_view source) {
  if (source == "dotenv") return "extractor:dotenv";
  if (source == "dockerfile") return "extractor:dockerfile";
  return "extractor:yaml";
}

}  // namespace

// Works in two phases: first each environment definition with a "__" name gains a companion
// setting, then all entries are folded into nodes that are unique by qname and edges that are
// unique by node and side. The order of pairs matters, because the first entry for a qname creates
// the node and its navigation record.
ConfigNodes build_sided(std::vector<std::pair<ConfigDef, Side>> pairs, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<Expanded> expanded;
  expanded.reserve(pairs.size());
  for (auto& [def, side] : pairs) {
    std::optional<ConfigDef> setting;
    if (side == Side::Define && def.flavor == Flavor::Env && Flavor(Flavor::Env).accepts(def))
      if (auto name = dotnet_override_name(def.name))
        setting = ConfigDef{std::move(*name), def.value, def.source, Flavor::Setting};
    // The companion setting must be copied before this line, since it moves def away. The
    // environment key itself is kept, so "Db__Host" ends up as that key and as the setting
    // "Db:Host".
    expanded.push_back({std::move(def), side, false});
    if (setting) expanded.push_back({std::move(*setting), Side::Define, true});
  }

  ConfigNodes out;
  // Holds positions in out.nodes, not pointers, because the vector reallocates as it grows.
  std::unordered_map<std::string, std::size_t> by_qname;
  // A key that is both read and defined gets two edges, one for each side.
  std::set<std::pair<std::size_t, Side>> edged;
  std::uint64_t defined = 0, valued = 0, redacted = 0, overrides = 0;
  std::string_view first_override;
  for (const Expanded& x : expanded) {
    if (!x.def.flavor.accepts(x.def)) continue;
    const std::optional<ConfigPayload> payload = config_payload(x.def, x.side);
    const bool env_def = x.side == Side::Define && x.def.flavor == Flavor::Env;
    std::string qname = x.def.flavor.qname(x.def);
    std::size_t index;
    if (auto it = by_qname.find(qname); it != by_qname.end()) {
      index = it->second;
      auto& cells = out.nodes[index].cells;
      // The first payload stays: a repeated key can only fill a node that still has no cell.
      if (payload && cells.empty()) {
        cells.push_back({vesk_core::cell_type::ENV, vesk_core::CellPayload::json(payload->text)});
        if (env_def) {
          ++valued;
          if (payload->redacted) ++redacted;
        }
      }
    } else {
      const vesk_core::NodeId id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::CONFIG_KEY, qname);
      vesk_core::Node node{id, repo, vesk_core::Confidence::Medium, {}};
      if (payload) node.cells.push_back({vesk_core::cell_type::ENV, vesk_core::CellPayload::json(payload->text)});
      // The secret display name carries its source, so a secret "db" from "k8s" is shown as
      // "k8s/db".
      const std::string display =
          x.def.flavor == Flavor::Secret ? fmt::format("{}/{}", x.def.source, x.def.name) : x.def.name;
      out.nav.record(id, display, qname, vesk_core::node_kind::CONFIG_KEY, module);
      index = out.nodes.size();
      out.nodes.push_back(std::move(node));
      by_qname.emplace(std::move(qname), index);
      if (env_def) {
        ++defined;
        if (payload) {
          ++valued;
          if (payload->redacted) ++redacted;
        }
      }
    }
    // Repeats leave here, before evidence is attached. A derived setting whose node already has a
    // define edge therefore adds no evidence and is not counted as an override.
    if (!edged.emplace(index, x.side).second) continue;
    vesk_core::Edge edge{module, out.nodes[index].id,
                         x.side == Side::Read ? vesk_core::edge_category::READS_CONFIG
                                              : vesk_core::edge_category::DEFINES_CONFIG,
                         vesk_core::Confidence::Medium, {}};
    if (x.override_of_env) {
      const std::string_view emitter = override_emitter(x.def.source);
      vesk_code_domain::evidence::attach(
          edge, vesk_code_domain::evidence::Evidence::make(std::string(emitter)).with_rule("dotnet_env_override"));
      // The view stays valid after the loop because override_emitter returns string literals, not
      // parts of x.def.
      if (overrides++ == 0) first_override = emitter;
    }
    out.edges.push_back(std::move(edge));
  }
  if (defined != 0)
    vesk_core::diag::diag_line(fmt::format("[config] defined={} valued={} redacted={}", defined, valued, redacted));
  if (overrides != 0) {
    // Relies on every result of override_emitter starting with "extractor:"; a new emitter name
    // must keep that prefix.
    first_override.remove_prefix(std::string_view("extractor:").size());
    vesk_core::diag::diag_line(fmt::format("[config] env overrides -> settings={} source={}", overrides, first_override));
  }
  return out;
}

ConfigNodes build_nodes(std::vector<ConfigDef> defs, Side side, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<std::pair<ConfigDef, Side>> pairs;
  pairs.reserve(defs.size());
  for (auto& d : defs) pairs.emplace_back(std::move(d), side);
  return build_sided(std::move(pairs), module, repo);
}

}  // namespace vesk_code_extractors::config
