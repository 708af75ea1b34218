/*
 * Declares one C-linkage function per grammar, so the names link unmangled; the TSLanguage pointer
 * a function returns is what parse_source or ts_parser_set_language takes to select the grammar.
 */
#pragma once
// Language functions of the grammars linked into vesk_grammars.
#include <tree_sitter/api.h>

extern "C" {
const TSLanguage* tree_sitter_typescript(void);
// Separate from the TypeScript grammar because an angle-bracket type assertion such as <T>x, valid
// there, reads as the start of a JSX element here.
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_clojure_orchard(void);
const TSLanguage* tree_sitter_solidity(void);
const TSLanguage* tree_sitter_hcl(void);
}
