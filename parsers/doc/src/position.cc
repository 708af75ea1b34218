#include <charconv>

#include "vesk/core/json.h"
#include "vesk/doc/doc.h"

namespace vesk_doc {

// Every declaration of every file gets one: the text is sized once and the
// rows written with to_chars (a formatter writing through a back inserter
// grew the string a character at a time).
std::string position_json_rows(std::string_view path, std::uint32_t start_row, std::uint32_t end_row) {
  constexpr std::string_view head = "{\"file\":\"", mid = "\",\"start_line\":", tail = ",\"end_line\":";
  std::string out;
  out.reserve(head.size() + path.size() + mid.size() + tail.size() + 2 * 10 + 1);
  out += head;
  vesk_core::json::escape_into(out, path);
  out += mid;
  char digits[10];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, start_row).ptr);
  out += tail;
  out.append(digits, std::to_chars(digits, digits + sizeof digits, end_row).ptr);
  out += '}';
  return out;
}

std::string position_json(TSNode node, std::string_view path) {
  return position_json_span(node, node, path);
}

std::string position_json_span(TSNode start, TSNode end, std::string_view path) {
  return position_json_rows(path, ts_node_start_point(start).row, ts_node_end_point(end).row);
}

}  // namespace vesk_doc
