#include <fmt/format.h>

#include "vesk/core/json.h"
#include "vesk/doc/doc.h"

namespace vesk_doc {

std::string position_json_rows(std::string_view path, std::uint32_t start_row, std::uint32_t end_row) {
  std::string out = "{\"file\":\"";
  vesk_core::json::escape_into(out, path);
  fmt::format_to(std::back_inserter(out), "\",\"start_line\":{},\"end_line\":{}}}", start_row, end_row);
  return out;
}

std::string position_json(TSNode node, std::string_view path) {
  return position_json_span(node, node, path);
}

std::string position_json_span(TSNode start, TSNode end, std::string_view path) {
  return position_json_rows(path, ts_node_start_point(start).row, ts_node_end_point(end).row);
}

}  // namespace vesk_doc
