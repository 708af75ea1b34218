// The cells every language parser gives a declaration node.
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_doc {

std::vector<vesk_core::Cell> entity_cells(TSNode node, std::string_view source, std::string_view path) {
  return entity_cells_span(node, node, source, path);
}

std::vector<vesk_core::Cell> entity_cells_span(TSNode start, TSNode end, std::string_view source,
                                               std::string_view path) {
  namespace ck = vesk_core::cell_type;
  using vesk_core::CellPayload;
  std::string_view code;
  if (!ts_node_is_null(start) && !ts_node_is_null(end)) {
    const std::uint32_t s = ts_node_start_byte(start), e = ts_node_end_byte(end);
    // Offsets are checked before cutting, so an `end` that closes before `start`, or nodes
    // reaching past `source`, leave the code empty instead of making substr throw or wrap.
    if (s <= e && e <= source.size() && vesk_core::json::is_valid_utf8(source.substr(s, e - s)))
      code = source.substr(s, e - s);
  }
  // CODE and POSITION are pushed unconditionally and first, even with empty code, because
  // push_module_node keeps the first two cells by position. Only DOC may be absent.
  std::vector<vesk_core::Cell> cells;
  cells.push_back(vesk_core::Cell{ck::CODE, CellPayload::text(std::string(code))});
  cells.push_back(vesk_core::Cell{ck::POSITION, CellPayload::json(position_json_span(start, end, path))});
  if (auto doc = leading_doc(start, source)) cells.push_back(vesk_core::Cell{ck::DOC, CellPayload::text(*doc)});
  return cells;
}

void push_module_node(std::vector<vesk_core::Node>& nodes, vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                      vesk_core::RepoId repo, TSNode root, std::string_view source, std::string_view path,
                      std::string_view module_qname) {
  std::vector<vesk_core::Cell> cells = entity_cells(root, source, path);
  // Drops a DOC cell if one was made, and relies on the order set in entity_cells_span.
  cells.resize(2);  // CODE and POSITION: a file's leading comment is no module doc here
  nodes.push_back({module, repo, vesk_core::Confidence::Strong, std::move(cells)});
  // For "src::a" the separator is at 3, so the short name starts at 5 and is "a"; a name without
  // "::" is used whole.
  const std::size_t at = module_qname.rfind("::");
  nav.record(module, at == std::string_view::npos ? module_qname : module_qname.substr(at + 2), module_qname,
             vesk_core::node_kind::MODULE);
}

}  // namespace vesk_doc
