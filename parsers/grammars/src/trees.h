#pragma once
// The trees parse_source made and has not yet seen deleted, each with a
// serial number no other tree of the process gets: a per-thread store keyed
// by a tree pointer checks the serial, so a new tree at a freed tree's
// address is never taken for the old one.
#include <tree_sitter/api.h>

#include <cstdint>

namespace vesk_grammars {

// Records a fresh tree; returns it.
TSTree* register_tree(TSTree* tree);
// The deleter of every tree parse_source hands out.
void release_tree(TSTree* tree);
// The tree's serial, or 0 for a tree not recorded (or already deleted).
std::uint64_t tree_serial(const TSTree* tree);

}  // namespace vesk_grammars
