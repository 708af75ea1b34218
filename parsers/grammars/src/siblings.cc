// Parents and previous siblings of syntax nodes, by descent from the root
// through child lists kept per wide node.
//
// A TSNode knows its tree and its place but not its parent: the runtime finds
// a parent by walking down from the root, scanning each level's children from
// the first. Over a file of N top-level declarations that is N/2 steps per
// question. Here each level's children are listed once (kept for nodes of
// many children while the thread keeps asking about the same tree) and the
// child holding a node is found by binary search on start bytes.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "trees.h"
#include "vesk/grammars/syntax.h"

namespace vesk_grammars {
namespace {

// Nodes with more children than this keep their child list between questions.
constexpr std::size_t kWide = 16;
// How far a search steps back over siblings that share a start byte (empty
// nodes) before it gives up and asks the runtime.
constexpr std::size_t kTieSteps = 64;

thread_local std::uint64_t tls_steps = 0;

// A node the last descent entered, with its byte range.
struct PathStep {
  TSNode node;
  std::uint32_t start = 0, end = 0;
};

struct ChildLists {
  const TSTree* tree = nullptr;
  std::uint64_t serial = 0;  // 0: a tree parse_source did not make; nothing kept
  std::unordered_map<const void*, std::vector<TSNode>> wide;
  // The children of the two narrow nodes listed last, and the nodes they
  // list: questions about one narrow node's children in a row (the members
  // of one class) list them once, and so do runs that go back and forth
  // between a node and its parent (a member's doc, then the doc of the body
  // it starts).
  std::vector<TSNode> scratch[2];
  const void* scratch_of[2] = {nullptr, nullptr};
  int last = 0;  // the slot listed or read last
  // The nodes the last descent entered, the root first. Questions come in
  // runs about one neighbourhood (a declaration, then its parent; the next
  // member of the same class), so a descent starts again from the deepest of
  // them whose range holds the node asked about.
  std::vector<PathStep> path;
};

ChildLists& lists_for(const TSTree* tree) {
  thread_local ChildLists lists;
  const std::uint64_t serial = tree_serial(tree);
  if (serial == 0 || lists.tree != tree || lists.serial != serial) {
    lists.wide.clear();
    lists.path.clear();
    lists.scratch_of[0] = lists.scratch_of[1] = nullptr;
    lists.tree = tree;
    lists.serial = serial;
  }
  return lists;
}

void list_children(TSNode n, std::vector<TSNode>& out) {
  out.clear();
  append_visible_children(n, false, out);
  tls_steps += out.size();
}

const std::vector<TSNode>& children_of(TSNode n, ChildLists& lists) {
  if (lists.serial != 0) {
    for (int k = 0; k < 2; ++k)
      if (lists.scratch_of[k] == n.id) {
        lists.last = k;
        return lists.scratch[k];
      }
    if (auto it = lists.wide.find(n.id); it != lists.wide.end()) return it->second;
  }
  // Into the slot read least recently.
  const int k = 1 - lists.last;
  std::vector<TSNode>& scratch = lists.scratch[k];
  list_children(n, scratch);
  lists.scratch_of[k] = nullptr;
  lists.last = k;
  if (lists.serial != 0 && scratch.size() > kWide) {
    auto [it, _] = lists.wide.emplace(n.id, scratch);
    return it->second;
  }
  if (lists.serial != 0) lists.scratch_of[k] = n.id;
  return scratch;
}

bool is_scratch(const std::vector<TSNode>* v, const ChildLists& lists) {
  return v == &lists.scratch[0] || v == &lists.scratch[1];
}

struct Place {
  TSNode parent{};
  const std::vector<TSNode>* siblings = nullptr;  // the parent's children
  std::size_t index = 0;
  std::vector<TSNode> own;  // the list, when the thread's lists could not keep it
  // Whether `siblings` may point at the thread's scratch list: only for a
  // caller that reads it before asking anything else.
  bool borrow = false;
};

// The node's parent and its index among the parent's children, found by a
// descent from `cur` (an ancestor of the node, or the descent gets lost);
// false when the descent lost its way (ties of empty nodes, a wrong start).
// The nodes entered are recorded after the first `depth` steps of the path
// when the tree's lists are kept.
bool descend(TSNode cur, TSNode node, std::uint32_t start, std::uint32_t end, ChildLists& lists, std::size_t depth,
             Place& out) {
  const bool record = lists.serial != 0;
  if (record) lists.path.resize(depth);
  while (true) {
    if (record) lists.path.push_back({cur, ts_node_start_byte(cur), ts_node_end_byte(cur)});
    const std::vector<TSNode>& kids = children_of(cur, lists);
    // The last child starting at or before the node, then back over ties.
    auto ub = std::upper_bound(kids.begin(), kids.end(), start,
                               [](std::uint32_t s, TSNode k) { return s < ts_node_start_byte(k); });
    std::size_t i = static_cast<std::size_t>(ub - kids.begin());
    std::optional<TSNode> into;
    for (std::size_t steps = 0; i > 0 && steps < kTieSteps; ++steps) {
      --i;
      ++tls_steps;
      const TSNode k = kids[i];
      if (k.id == node.id) {
        out.parent = cur;
        out.index = i;
        if (is_scratch(&kids, lists) && !out.borrow) {
          out.own = kids;
          out.siblings = &out.own;
        } else {
          out.siblings = &kids;
        }
        return true;
      }
      if (ts_node_end_byte(k) < start) break;
      if (!into && ts_node_end_byte(k) >= end && ts_node_child_count(k) > 0) into = k;
    }
    if (!into) return false;
    cur = *into;
  }
}

// The node's parent and its index among the parent's children; false for a
// root, or when the descent lost its way (ties of empty nodes). A found
// child is the node itself, so a descent from any ancestor gives the answer
// a descent from the root gives.
bool locate(TSNode node, Place& out) {
  if (ts_node_is_null(node)) return false;
  const TSNode root = ts_tree_root_node(node.tree);
  if (root.id == node.id) return false;
  ChildLists& lists = lists_for(node.tree);
  const std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  if (lists.serial != 0) {
    // The deepest recorded node other than this one whose range holds it;
    // each recorded node holds the ones after it.
    for (std::size_t d = lists.path.size(); d-- > 1;) {
      const PathStep& p = lists.path[d];
      if (p.node.id == node.id || p.start > start || end > p.end) continue;
      if (descend(p.node, node, start, end, lists, d, out)) return true;
      break;
    }
  }
  return descend(root, node, start, end, lists, 0, out);
}

// The runtime's own answer: scans from the first child.
bool locate_slowly(TSNode node, Place& out) {
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent)) return false;
  list_children(parent, out.own);
  for (std::size_t i = 0; i < out.own.size(); ++i) {
    if (ts_node_eq(out.own[i], node)) {
      out.parent = parent;
      out.siblings = &out.own;
      out.index = i;
      return true;
    }
  }
  return false;
}

bool find_place(TSNode node, Place& out) {
  if (ts_node_is_null(node)) return false;
  if (locate(node, out)) return true;
  if (ts_tree_root_node(node.tree).id == node.id) return false;
  return locate_slowly(node, out);
}

}  // namespace

TSNode parent_of(TSNode node) {
  Place p;
  return find_place(node, p) ? p.parent : TSNode{};
}

std::vector<TSNode> previous_siblings(TSNode node, std::size_t limit) {
  std::vector<TSNode> out;
  Place p;
  if (!find_place(node, p)) return out;
  const std::size_t n = std::min(limit, p.index);
  out.reserve(n);
  for (std::size_t k = 1; k <= n; ++k) out.push_back((*p.siblings)[p.index - k]);
  return out;
}

TSNode parent_after_previous_siblings(TSNode node, std::size_t limit, bool (*each)(void*, TSNode), void* payload) {
  Place p;
  p.borrow = true;
  if (!find_place(node, p)) return TSNode{};
  const std::size_t n = std::min(limit, p.index);
  for (std::size_t k = 1; k <= n; ++k)
    if (!each(payload, (*p.siblings)[p.index - k])) break;
  return p.parent;
}

std::uint64_t sibling_steps() { return tls_steps; }

}  // namespace vesk_grammars
