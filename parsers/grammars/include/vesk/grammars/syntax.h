#pragma once
// Reading a tree-sitter syntax tree: fields, named children and a node's
// source text. Shared by every language parser.
#include <string_view>
#include <vector>

#include "vesk/grammars/grammars.h"

namespace vesk_grammars {

// The child under that field name, or a null node (also for a null `n`).
TSNode field(TSNode n, std::string_view name);
// Every child under that field name, in order.
std::vector<TSNode> children_by_field(TSNode n, std::string_view name);
// The named children, in order.
std::vector<TSNode> named_children(TSNode n);
// The node's bytes in `source`; empty for a null node, a range outside the
// source, or bytes that are not valid UTF-8.
std::string_view text(TSNode n, std::string_view source);

}  // namespace vesk_grammars
