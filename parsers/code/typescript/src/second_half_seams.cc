// Placeholders for the class visitor, injection and TypeORM access, HTTP
// client detection, the receiver gate, endpoint nodes and URL prefix facts.
// Each definition moves to its own source when that step is written.
#include "internal.h"

namespace vesk_parser_typescript {

void visit_class(TSNode, const FileCtx&, Acc&) {}

void try_detect_endpoint(TSNode, std::string_view, NodeId, std::optional<NodeId>, Acc&) {}

bool is_entity_manager(TSNode, std::string_view) { return false; }

std::optional<std::string> typeorm_model_arg(TSNode, std::string_view) { return std::nullopt; }

void emit_typeorm_access(std::string_view, NodeId, Acc&) {}

void gate_non_http_receivers(Acc&, const NameSet&) {}

void scan_url_prefixes(const std::unordered_map<NodeId, std::uint32_t>&, const std::vector<vesk_core::Edge>&,
                       const std::vector<PrefixNameUse>&, vesk_code_domain::CodeNav&, std::string_view) {}

void emit_endpoint_nodes(const std::vector<EndpointCandidate>&, const NameSet&, RepoId,
                         vesk_code_domain::FileParse&) {}

}  // namespace vesk_parser_typescript
