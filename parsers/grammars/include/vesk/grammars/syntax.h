#pragma once
// Parsing with a grammar, and reading a tree-sitter syntax tree: fields, named children and a node's
// source text. Shared by every language parser.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/grammars/grammars.h"

namespace vesk_grammars {

using TreePtr = std::unique_ptr<TSTree, decltype(&ts_tree_delete)>;

// One source parsed with one grammar: the tree, or the error a parser reports
// (a grammar the runtime refuses, or no tree: also for sources past the
// runtime's 32-bit offsets).
std::expected<TreePtr, vesk_code_domain::ParseError> parse_source(std::string_view source, const TSLanguage* language);

// The child under that field name, or a null node (also for a null `n`).
TSNode field(TSNode n, std::string_view name);
// Every child under that field name, in order.
std::vector<TSNode> children_by_field(TSNode n, std::string_view name);
// The named children, in order.
std::vector<TSNode> named_children(TSNode n);
// The node's bytes in `source`; empty for a null node, a range outside the
// source, or bytes that are not valid UTF-8.
std::string_view text(TSNode n, std::string_view source);

// The first node of one kind in pre-order below each node asked about (the
// node itself included), or a null node; every node's answer is kept, so
// questions about nested nodes of one tree (calls inside one another's
// arguments) cost linear time in all. Walks on an explicit stack.
class FirstOfKind {
 public:
  explicit FirstOfKind(std::string_view kind) : kind_(kind) {}
  TSNode in(TSNode node);

 private:
  std::string kind_;
  std::unordered_map<const void*, TSNode> first_;
};

}  // namespace vesk_grammars
