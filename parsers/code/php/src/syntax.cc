// Node helpers, cells and switches shared by every visitor of the parser.
#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_php {

namespace ck = vesk_core::cell_type;
using vesk_core::CellPayload;

// Shared helpers for text, syntax nodes, ids and debug switches, used by the visitors of the PHP
// parser. They keep no state between calls. Both case-folding functions go through one byte
// helper, so a key built with ascii_lower agrees with what iequals accepts.
std::string_view trim(std::string_view t) { return vesk_code_domain::unicode_ws::trim(t); }

std::string_view after_last_backslash(std::string_view t) {
  const std::size_t at = t.rfind('\\');
  // The result is a view into the caller's text, so that text must outlive it; a trailing
  // backslash gives an empty view.
  return at == std::string_view::npos ? t : t.substr(at + 1);
}

bool closed_scope(TSNode n) {
  const std::string_view k = kind(n);
  return k == "class_declaration" || k == "anonymous_function" || k == "anonymous_function_creation_expression" ||
         k == "function_definition";
}

std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

// Folds A to Z alone, so bytes of multi-byte UTF-8 characters pass through unchanged and the
// locale plays no part.
static char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_byte(a[i]) != lower_byte(b[i])) return false;
  return true;
}

std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = lower_byte(c);
  return out;
}

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

bool php_debug() {
  return vesk_core::diag::debug_switch("VESK_PHP_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}
bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

}  // namespace vesk_parser_php
