/* The visible children of a node, read straight off the runtime's subtrees.
 *
 * A tree cursor moving to the next sibling pops its entry, rebuilds a child
 * iterator for the parent (alias table, visibility of every entry on its
 * path) and steps it twice: a few hundred instructions per node, and the
 * walks of a build move it across every node of every body. Listing a node's
 * children in one pass keeps one iterator per parent instead. The nodes come
 * out exactly as the cursor and ts_node_child give them (position, alias,
 * hidden nodes replaced by their own visible children, extras unaliased), so
 * a walk over either reads the same tree.
 *
 * Built with the runtime, whose private headers it reads. */
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>

#include "./language.h"
#include "./length.h"
#include "./subtree.h"
#include "./tree.h"
#include "tree_sitter/api.h"

typedef struct {
  const Subtree *children;
  uint32_t count;
  uint32_t index;
  uint32_t structural;
  const TSSymbol *aliases;
  Length position;
} ChildFrame;

enum { LOCAL_FRAMES = 8 };

uint32_t vesk_ts_visible_children(TSNode node, bool named_only, TSNode *out, uint32_t cap) {
  if (node.id == NULL || node.tree == NULL) return 0;
  const Subtree self = *(const Subtree *)node.id;
  if (ts_subtree_child_count(self) == 0) return 0;
  const TSTree *tree = node.tree;
  const TSLanguage *language = tree->language;

  /* Hidden nodes nest a few levels for supertypes and about log2 of its
   * length for a balanced repetition; past eight levels the frames move to
   * the heap. */
  ChildFrame local[LOCAL_FRAMES];
  ChildFrame *frames = local;
  uint32_t frames_cap = LOCAL_FRAMES;
  uint32_t depth = 0;
  uint32_t found = 0;

  frames[depth++] = (ChildFrame){
      .children = ts_subtree_children(self),
      .count = self.ptr->child_count,
      .index = 0,
      .structural = 0,
      .aliases = ts_language_alias_sequence(language, self.ptr->production_id),
      .position = {node.context[0], {node.context[1], node.context[2]}},
  };
  while (depth > 0) {
    ChildFrame *f = &frames[depth - 1];
    if (f->index == f->count) {
      --depth;
      continue;
    }
    const Subtree *child = &f->children[f->index];
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (f->aliases) alias = f->aliases[f->structural];
      f->structural++;
    }
    if (f->index > 0) f->position = length_add(f->position, ts_subtree_padding(*child));
    const Length at = f->position;
    f->position = length_add(f->position, ts_subtree_size(*child));
    f->index++;

    if (ts_subtree_visible(*child) || alias) {
      const bool named = alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*child);
      if (!named_only || named) {
        /* As ts_node_new makes it. */
        if (found < cap) out[found] = (TSNode){{at.bytes, at.extent.row, at.extent.column, alias}, child, tree};
        found++;
      }
      continue;
    }
    if (ts_subtree_visible_child_count(*child) == 0) continue;
    if (depth == frames_cap) {
      const uint32_t grown = frames_cap * 2;
      ChildFrame *bigger = malloc(sizeof(ChildFrame) * grown);
      if (bigger == NULL) abort();
      for (uint32_t i = 0; i < depth; ++i) bigger[i] = frames[i];
      if (frames != local) free(frames);
      frames = bigger;
      frames_cap = grown;
    }
    frames[depth++] = (ChildFrame){
        .children = ts_subtree_children(*child),
        .count = child->ptr->child_count,
        .index = 0,
        .structural = 0,
        .aliases = ts_language_alias_sequence(language, child->ptr->production_id),
        .position = at,
    };
  }
  if (frames != local) free(frames);
  return found;
}
