#include "vesk/code_domain/file_parse.h"

namespace vesk_code_domain {

std::string ParseError::message() const {
  switch (kind) {
    case Kind::LanguageInit: return "tree-sitter language init failed: " + detail;
    case Kind::NoTree: return "tree-sitter parse produced no tree";
  }
  return "tree-sitter parse produced no tree";
}

}  // namespace vesk_code_domain
