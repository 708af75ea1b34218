// Contract operation nodes, their cells and the repository tally.
#include <fmt/format.h>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::contracts {

std::string json_str(std::string_view text) { return vesk_core::json::quoted(text); }

// Builds a fragment that carries its own leading comma, so callers splice it straight after an
// earlier member. A missing id adds nothing, whereas an id that is present but empty still writes
// an empty operation_id.
std::string operation_id_field(const std::optional<std::string>& id) {
  if (!id) return {};
  return ",\"operation_id\":\"" + vesk_core::json::escape(*id) + "\"";
}

// Appends one node with its three cells and its navigation entry. The id is built from the repo,
// the node kind and qname alone, so the line and payload do not tell apart two operations that
// share a qname. The payload must already be a complete JSON object, as it is stored without a
// check.
void push_op(ContractNodes& rec, std::string qname, std::string name, const std::optional<std::string>& summary,
             std::string_view file, std::uint32_t line, std::string payload, vesk_core::NodeId module,
             vesk_core::RepoId repo) {
  using vesk_core::Cell;
  using vesk_core::CellPayload;
  namespace ct = vesk_core::cell_type;
  const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::DOC_SECTION, qname);
  // Only the cell label gets the summary; the navigation entry below keeps the bare name.
  std::string label = summary ? fmt::format("{} \u2014 {}", name, *summary) : name;
  std::string position = "{\"file\":\"" + vesk_core::json::escape(file) + "\"," +
                         fmt::format("\"start_line\":{},\"end_line\":{}}}", line, line);
  vesk_core::Node node{id, repo, vesk_core::Confidence::Strong, {}};
  node.cells.push_back(Cell{ct::CODE, CellPayload::text(std::move(label))});
  node.cells.push_back(Cell{ct::POSITION, CellPayload::json(std::move(position))});
  node.cells.push_back(Cell{ct::ORIGIN, CellPayload::json(std::move(payload))});
  rec.nodes.push_back(std::move(node));
  rec.nav.record(id, name, qname, vesk_core::node_kind::DOC_SECTION, module);
}

// Adds one extracted file to the totals. A record with no nodes or no kind returns before anything
// is touched, so it does not raise the file count either.
void ContractCounts::record(const ContractNodes& rec) {
  const std::uint64_t n = rec.nodes.size();
  if (n == 0 || !rec.kind) return;
  switch (*rec.kind) {
    case ContractKind::OpenApi: openapi += n; break;
    case ContractKind::AsyncApi: asyncapi += n; break;
    case ContractKind::Pact: pact += n; break;
    case ContractKind::FeatureYaml: feature_yaml += n; break;
  }
  // Nodes are counted one by one above, but a repeated id enters this set once. Five nodes with
  // four distinct ids therefore give ops=5 and collided=1 in the summary.
  for (const auto& node : rec.nodes) ids.insert(node.id);
  if (rec.feature) {
    // A feature on any kind but FeatureYaml marks a speckit contract, whose operations count here
    // in addition to the total of their own kind.
    if (*rec.kind == ContractKind::FeatureYaml) {
      feature_yaml_features.insert(*rec.feature);
    } else {
      speckit_ops += n;
      speckit_features.insert(*rec.feature);
    }
  }
  ++files;
  ops_with_fields += rec.ops_with_fields;
  fields += rec.fields;
  refs_resolved += rec.refs_resolved;
  refs_external += rec.refs_external;
}

// Renders each group only when its count is above zero, so an empty tally gives an empty vector.
// The collision figure is guarded because both operands are unsigned and a plain subtraction could
// wrap.
std::vector<std::string> ContractCounts::summary_lines() const {
  std::vector<std::string> out;
  const std::uint64_t ops = openapi + asyncapi + pact + feature_yaml;
  if (ops > 0)
    out.push_back(fmt::format("[contract] files={} ops={} (openapi={} asyncapi={} pact={} feature_yaml={}) collided={}",
                              files, ops, openapi, asyncapi, pact, feature_yaml,
                              ops > ids.size() ? ops - ids.size() : 0));
  if (feature_yaml > 0)
    out.push_back(fmt::format("[sdd] framework=feature_yaml features={} ops={}", feature_yaml_features.size(),
                              feature_yaml));
  if (speckit_ops > 0)
    out.push_back(fmt::format("[sdd] framework=speckit features={} ops={}", speckit_features.size(), speckit_ops));
  if (ops_with_fields > 0)
    out.push_back(fmt::format("[contract] fields ops_with_fields={} fields={} refs_resolved={} refs_external={}",
                              ops_with_fields, fields, refs_resolved, refs_external));
  return out;
}

}  // namespace vesk_code_extractors::contracts
