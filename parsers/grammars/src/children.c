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
#include <string.h>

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

static inline ChildFrame child_frame_of(const TSLanguage *language, Subtree parent_tree, Length position) {
  return (ChildFrame){
      .children = ts_subtree_children(parent_tree),
      .count = parent_tree.ptr->child_count,
      .index = 0,
      .structural = 0,
      .aliases = ts_language_alias_sequence(language, parent_tree.ptr->production_id),
      .position = position,
  };
}

/* Steps `f` to its next child, as the runtime's child iterator does: the
 * child's alias (0 for none; extras take none) and its position. */
static inline const Subtree *next_child(ChildFrame *f, TSSymbol *alias, Length *at) {
  const Subtree *child = &f->children[f->index];
  *alias = 0;
  if (!ts_subtree_extra(*child)) {
    if (f->aliases) *alias = f->aliases[f->structural];
    f->structural++;
  }
  if (f->index > 0) f->position = length_add(f->position, ts_subtree_padding(*child));
  *at = f->position;
  f->position = length_add(f->position, ts_subtree_size(*child));
  f->index++;
  return child;
}

/* Doubles a walk's frames, moving them to the heap; `local` is the walk's
 * own first array, which is not freed. */
static __attribute__((noinline)) void *frames_grown(void *frames, uint32_t *cap, uint32_t depth, size_t size,
                                                    void *local) {
  const uint32_t grown = *cap * 2;
  void *bigger;
  if (frames == local) {
    bigger = malloc(size * grown);
    if (bigger != NULL) memcpy(bigger, frames, size * depth);
  } else {
    /* A large block grows where it is or is moved by the page, not copied. */
    bigger = realloc(frames, size * grown);
  }
  if (bigger == NULL) abort();
  *cap = grown;
  return bigger;
}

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

  const Length node_at = {node.context[0], {node.context[1], node.context[2]}};
  frames[depth++] = child_frame_of(language, self, node_at);
  while (depth > 0) {
    ChildFrame *f = &frames[depth - 1];
    if (f->index == f->count) {
      --depth;
      continue;
    }
    TSSymbol alias;
    Length at;
    const Subtree *child = next_child(f, &alias, &at);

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
    if (depth == frames_cap) frames = frames_grown(frames, &frames_cap, depth, sizeof(ChildFrame), local);
    frames[depth++] = child_frame_of(language, *child, at);
  }
  if (frames != local) free(frames);
  return found;
}

/* The pre-order walk of the named nodes below `root` that Go's body listing
 * and the like make, in one pass over the child arrays: each named node's
 * flags, read from `flags` by its public symbol (0 past the table's end), say
 * whether it is handed to `list` with its parent (the innermost entered
 * named node, `root` at first) and whether its subtree is entered. Anonymous
 * nodes are never entered. `list` must not change the tree. */
typedef struct {
  ChildFrame list;
  TSNode parent;
} WalkFrame;

/* The values of syntax.h's WALK_LIST, WALK_STOP and WALK_STOP_UNLESS_ERROR. */
enum {
  VESK_WALK_LIST = 1,
  VESK_WALK_STOP = 2,
  VESK_WALK_STOP_UNLESS_ERROR = 4,
};

static inline void walk_push(WalkFrame **frames, uint32_t *cap, uint32_t depth, WalkFrame frame, WalkFrame *local) {
  if (depth == *cap) *frames = frames_grown(*frames, cap, depth, sizeof(WalkFrame), local);
  (*frames)[depth] = frame;
}

static inline WalkFrame walk_frame_of(const TSLanguage *language, Subtree parent_tree, Length position, TSNode parent) {
  return (WalkFrame){.list = child_frame_of(language, parent_tree, position), .parent = parent};
}

void vesk_ts_walk_named(TSNode root, const uint8_t *flags, uint32_t flag_count,
                        void (*list)(void *context, TSNode node, TSNode parent), void *context) {
  if (root.id == NULL || root.tree == NULL) return;
  const Subtree self = *(const Subtree *)root.id;
  if (ts_subtree_child_count(self) == 0) return;
  const TSTree *tree = root.tree;
  const TSLanguage *language = tree->language;

  enum { LOCAL_WALK_FRAMES = 64 };
  WalkFrame local[LOCAL_WALK_FRAMES];
  WalkFrame *frames = local;
  uint32_t cap = LOCAL_WALK_FRAMES;
  uint32_t depth = 0;
  const Length root_at = {root.context[0], {root.context[1], root.context[2]}};
  walk_push(&frames, &cap, depth++, walk_frame_of(language, self, root_at, root), local);

  while (depth > 0) {
    WalkFrame *f = &frames[depth - 1];
    if (f->list.index == f->list.count) {
      --depth;
      continue;
    }
    TSSymbol alias;
    Length at;
    const Subtree *child = next_child(&f->list, &alias, &at);
    const TSNode parent = f->parent;

    if (!ts_subtree_visible(*child) && !alias) {
      /* A hidden node: its visible children stand in its place. */
      if (ts_subtree_visible_child_count(*child) > 0)
        walk_push(&frames, &cap, depth++, walk_frame_of(language, *child, at, parent), local);
      continue;
    }
    const bool named = alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*child);
    if (!named) continue;
    const TSSymbol symbol = ts_language_public_symbol(language, alias ? alias : ts_subtree_symbol(*child));
    const uint8_t flag = symbol < flag_count ? flags[symbol] : 0;
    /* As ts_node_new makes it. */
    const TSNode node = {{at.bytes, at.extent.row, at.extent.column, alias}, child, tree};
    if (flag & VESK_WALK_LIST) list(context, node, parent);
    if (flag & VESK_WALK_STOP) continue;
    if ((flag & VESK_WALK_STOP_UNLESS_ERROR) && ts_subtree_error_cost(*child) == 0) continue;
    if (ts_subtree_child_count(*child) > 0)
      walk_push(&frames, &cap, depth++, walk_frame_of(language, *child, at, node), local);
  }
  if (frames != local) free(frames);
}

/* The post-order walk behind syntax.h's walk_post_order, below a root the
 * caller has already entered: `step(node, parent)` is asked about each named
 * node as the walk meets it, left to right (0: skipped with its subtree,
 * 1: entered, 2: entered and handed to `keep(node, parent)` once the walk
 * leaves it); the parent is the innermost entered named node, `root` at
 * first. Anonymous nodes are not entered. */
/* A frame lists the children of an entered named node (its walk.parent, the
 * node's own parent being the frame below's walk.parent) or of a hidden node.
 * Frames stay small: a deep tree keeps one per level. */
typedef struct {
  WalkFrame walk;
  bool keep_owner; /* an entered node to hand to `keep` once its frame ends */
} PostFrame;

static inline void post_push(PostFrame **frames, uint32_t *cap, uint32_t depth, PostFrame frame, PostFrame *local) {
  if (depth == *cap) *frames = frames_grown(*frames, cap, depth, sizeof(PostFrame), local);
  (*frames)[depth] = frame;
}

/* The walk itself: each named node's step from `steps` by its public symbol
 * (1, entered, past the table's end) when a table is given, else from
 * `step`. */
static inline void post_order_walk(TSNode root, uint8_t (*step)(void *context, TSNode node, TSNode parent),
                                   const uint8_t *steps, uint32_t step_count,
                                   void (*keep)(void *context, TSNode node, TSNode parent), void *context) {
  if (root.id == NULL || root.tree == NULL) return;
  const Subtree self = *(const Subtree *)root.id;
  if (ts_subtree_child_count(self) == 0) return;
  const TSTree *tree = root.tree;
  const TSLanguage *language = tree->language;

  enum { LOCAL_POST_FRAMES = 64 };
  PostFrame local[LOCAL_POST_FRAMES];
  PostFrame *frames = local;
  uint32_t cap = LOCAL_POST_FRAMES;
  uint32_t depth = 0;
  const Length root_at = {root.context[0], {root.context[1], root.context[2]}};
  post_push(&frames, &cap, depth++, (PostFrame){walk_frame_of(language, self, root_at, root), false}, local);

  while (depth > 0) {
    PostFrame *pf = &frames[depth - 1];
    WalkFrame *f = &pf->walk;
    if (f->list.index == f->list.count) {
      --depth;
      /* The root's frame is never kept here, so a kept frame has one below. */
      if (pf->keep_owner) keep(context, pf->walk.parent, frames[depth - 1].walk.parent);
      continue;
    }
    TSSymbol alias;
    Length at;
    const Subtree *child = next_child(&f->list, &alias, &at);
    const TSNode parent = f->parent;

    if (!ts_subtree_visible(*child) && !alias) {
      if (ts_subtree_visible_child_count(*child) > 0)
        post_push(&frames, &cap, depth++, (PostFrame){walk_frame_of(language, *child, at, parent), false}, local);
      continue;
    }
    const bool named = alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*child);
    if (!named) continue;
    /* As ts_node_new makes it. */
    const TSNode node = {{at.bytes, at.extent.row, at.extent.column, alias}, child, tree};
    uint8_t s;
    if (steps != NULL) {
      const TSSymbol symbol = ts_language_public_symbol(language, alias ? alias : ts_subtree_symbol(*child));
      s = symbol < step_count ? steps[symbol] : 1;
    } else {
      s = step(context, node, parent);
    }
    if (s == 0) continue;
    if (ts_subtree_child_count(*child) == 0) {
      if (s == 2) keep(context, node, parent);
      continue;
    }
    post_push(&frames, &cap, depth++, (PostFrame){walk_frame_of(language, *child, at, node), s == 2}, local);
  }
  if (frames != local) free(frames);
}

void vesk_ts_walk_post_order_below(TSNode root, uint8_t (*step)(void *context, TSNode node, TSNode parent),
                                   void (*keep)(void *context, TSNode node, TSNode parent), void *context) {
  post_order_walk(root, step, NULL, 0, keep, context);
}

/* The same walk with the steps read from a table by public symbol (0 skip,
 * 1 enter, 2 enter and keep; 1 past the table's end): no call per node but
 * for the kept ones. */
void vesk_ts_walk_post_order_below_by(TSNode root, const uint8_t *steps, uint32_t step_count,
                                      void (*keep)(void *context, TSNode node, TSNode parent), void *context) {
  post_order_walk(root, NULL, steps, step_count, keep, context);
}

/* ts_node_child(node, 0): the first child a cursor would visit, hidden
 * nodes stepped into. */
static TSNode first_visible_child(TSNode node) {
  const TSNode null_node = {{0, 0, 0, 0}, NULL, NULL};
  const TSLanguage *language = node.tree->language;
  while (true) {
    const Subtree tree = *(const Subtree *)node.id;
    if (ts_subtree_child_count(tree) == 0) return null_node;
    const Length node_at = {node.context[0], {node.context[1], node.context[2]}};
    ChildFrame f = child_frame_of(language, tree, node_at);
    bool entered = false;
    while (f.index < f.count) {
      TSSymbol alias;
      Length at;
      const Subtree *child = next_child(&f, &alias, &at);
      const TSNode c = {{at.bytes, at.extent.row, at.extent.column, alias}, child, node.tree};
      if (ts_subtree_visible(*child) || alias) return c;
      if (ts_subtree_visible_child_count(*child) > 0) {
        node = c;
        entered = true;
        break;
      }
    }
    if (!entered) return null_node;
  }
}

/* ts_node_child_by_field_id, with the runtime's child steps inlined: the same
 * node for every node and field (the runtime's own takes an iterator call
 * per child and rebuilds each child's node on the way). The field's map
 * entries for the node's production are walked as the runtime walks them:
 * an entry inherited from a hidden child is looked for inside it, and a
 * hidden child under the field gives its first visible child. */
TSNode vesk_ts_child_by_field_id(TSNode self, TSFieldId field_id) {
  const TSNode null_node = {{0, 0, 0, 0}, NULL, NULL};
recur:
  if (!field_id || self.id == NULL || self.tree == NULL) return null_node;
  const Subtree tree = *(const Subtree *)self.id;
  if (ts_subtree_child_count(tree) == 0 || tree.ptr->visible_child_count == 0) return null_node;
  const TSLanguage *language = self.tree->language;

  const TSFieldMapEntry *field_map, *field_map_end;
  ts_language_field_map(language, tree.ptr->production_id, &field_map, &field_map_end);
  if (field_map == field_map_end) return null_node;
  /* The entries are sorted by field id: keep those of this field. */
  while (field_map->field_id < field_id) {
    field_map++;
    if (field_map == field_map_end) return null_node;
  }
  while (field_map_end[-1].field_id > field_id) {
    field_map_end--;
    if (field_map == field_map_end) return null_node;
  }

  const Length self_at = {self.context[0], {self.context[1], self.context[2]}};
  ChildFrame f = child_frame_of(language, tree, self_at);
  while (f.index < f.count) {
    TSSymbol alias;
    Length at;
    const Subtree *child = next_child(&f, &alias, &at);
    if (ts_subtree_extra(*child)) continue;
    const uint32_t index = f.structural - 1;
    if (index < field_map->child_index) continue;
    /* As ts_node_new makes it. */
    const TSNode node = {{at.bytes, at.extent.row, at.extent.column, alias}, child, self.tree};
    if (field_map->inherited) {
      /* The last entry: look inside this child instead (no recursion). */
      if (field_map + 1 == field_map_end) {
        self = node;
        goto recur;
      }
      const TSNode found = vesk_ts_child_by_field_id(node, field_id);
      if (found.id) return found;
      field_map++;
      if (field_map == field_map_end) return null_node;
    } else if (ts_subtree_visible(*child) || alias) {
      return node;
    } else if (ts_subtree_visible_child_count(*child) > 0) {
      return first_visible_child(node);
    } else {
      field_map++;
      if (field_map == field_map_end) return null_node;
    }
  }
  return null_node;
}
