/*
 * Turns a parse error into a one-line message, adding the detail text only for a failed language
 * init or an exceeded budget.
 */
#include "vesk/code_domain/file_parse.h"

namespace vesk_code_domain {

std::string ParseError::message() const {
  switch (kind) {
    case Kind::LanguageInit: return "tree-sitter language init failed: " + detail;
    case Kind::NoTree: return "tree-sitter parse produced no tree";
    case Kind::OverBudget: return "tree-sitter parse stopped: over its budget of " + detail;
    case Kind::Interrupted: return "tree-sitter parse stopped: interrupted";
  }
  // Reached only by a value outside the listed kinds.
  return "tree-sitter parse produced no tree";
}

}  // namespace vesk_code_domain
