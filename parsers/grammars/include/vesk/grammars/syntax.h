#pragma once
// Parsing with a grammar, and reading a tree-sitter syntax tree: fields, named children and a node's
// source text. Shared by every language parser.
#include <expected>
#include <cstdint>
#include <memory>
#include <optional>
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

// A rewrite of a source that a grammar is known to misread: the same length
// and the same line breaks, changed only where valid code is misread, so
// every node of its tree addresses the original text. It is given the tree
// the source gave, to find the places; none when nothing needs it.
using SourceRepair = std::optional<std::string> (*)(std::string_view source, TSNode root);

// parse_source, and when the tree holds an error and `repair` rewrites the
// source, the rewrite's tree instead when it holds less error (error_weight).
// Read node texts from `source` either way.
std::expected<TreePtr, vesk_code_domain::ParseError> parse_source_repaired(std::string_view source,
                                                                           const TSLanguage* language,
                                                                           SourceRepair repair);

// How much of a tree is error: the bytes under outermost ERROR nodes plus one
// per MISSING node. Error-free subtrees are skipped.
std::uint64_t error_weight(TSNode root);

// The 0-based start row of the first ERROR or MISSING node of a tree, in
// document order; none when the tree holds neither. Follows only subtrees
// that hold an error, without recursion.
std::optional<std::uint32_t> first_error_row(TSNode root);

// The child under that field name, or a null node (also for a null `n`).
TSNode field(TSNode n, std::string_view name);
// Every child under that field name, in order.
std::vector<TSNode> children_by_field(TSNode n, std::string_view name);
// The named children, in order.
std::vector<TSNode> named_children(TSNode n);
// The named children, in order, with every ERROR child replaced by its own
// named children (and so on down): what a grammar still read inside an error
// region takes the place the region holds. Walks on an explicit stack.
std::vector<TSNode> named_children_through_errors(TSNode n);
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
