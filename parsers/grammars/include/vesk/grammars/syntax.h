#pragma once
// Parsing with a grammar, and reading a tree-sitter syntax tree: fields, named children and a node's
// source text. Shared by every language parser.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/grammars/grammars.h"

namespace vesk_grammars {

using TreePtr = std::unique_ptr<TSTree, decltype(&ts_tree_delete)>;

// One source parsed with one grammar: the tree, or the error a parser reports
// (a grammar the runtime refuses, or no tree: also for sources past the
// runtime's 32-bit offsets; a parse past its budget; an interrupt).
//
// Some grammars take time quadratic in a line's length or in the length of an
// unclosed construct, so every parse has a budget of CPU time that grows with
// the source's size, checked from the runtime's progress callback, which also
// ends the parse when an interrupt is pending (vesk_core::interrupt).
std::expected<TreePtr, vesk_code_domain::ParseError> parse_source(std::string_view source, const TSLanguage* language);

// A rewrite of a source that a grammar is known to misread: the same length
// and the same line breaks, changed only where valid code is misread, so
// every node of its tree addresses the original text. It is given the tree
// the source gave, to find the places; none when nothing needs it.
using SourceRepair = std::optional<std::string> (*)(std::string_view source, TSNode root);

// parse_source, and when the tree holds an error and `repair` rewrites the
// source, the rewrite's tree instead when it holds less error (error_weight).
// Read node texts from `source` either way. `read_from`, when given, receives
// the rewrite the tree was read from, or is left empty for the source's own.
std::expected<TreePtr, vesk_code_domain::ParseError> parse_source_repaired(std::string_view source,
                                                                           const TSLanguage* language,
                                                                           SourceRepair repair,
                                                                           std::string* read_from = nullptr);

// For such rewrites: each byte of the spans (from, to) but line breaks
// turned into a space, so rows and offsets stay.
void blank_spans(std::string& text, std::span<const std::pair<std::uint32_t, std::uint32_t>> spans);

// How much of a tree is error: the bytes under outermost ERROR nodes plus one
// per MISSING node. Error-free subtrees are skipped.
std::uint64_t error_weight(TSNode root);

// The 0-based start row of the first ERROR or MISSING node of a tree, in
// document order; none when the tree holds neither. Follows only subtrees
// that hold an error, without recursion. The `excused` subtrees are not
// looked into: places a parser read whole although the grammar marks them.
std::optional<std::uint32_t> first_error_row(TSNode root, std::span<const TSNode> excused = {});

// The budget of a source of `bytes` bytes, in nanoseconds of the parsing
// thread's CPU time: kBudgetBase plus kBudgetPerByte for every byte. The real
// code of the smoke suites parses at under a microsecond per byte (files over
// 10 KB at 2 µs at most) and uses at most a few hundredths of its budget; some
// linear hostile input takes ten times that (a long unclosed Swift call chain)
// and is kept.
inline constexpr std::int64_t kBudgetBaseNs = 1'000'000'000;
inline constexpr std::int64_t kBudgetPerByteNs = 20'000;
std::int64_t parse_budget_ns(std::size_t bytes);

// What the calling thread's last parse_source spent: progress callbacks seen
// (the runtime calls one about every hundred parse steps), CPU time, and the
// budget it had.
struct ParseSpend {
  std::uint64_t callbacks = 0;
  std::int64_t cpu_ns = 0;
  std::int64_t budget_ns = 0;
};
ParseSpend last_parse_spend();

// For tests: every parse gets this budget instead (nullopt restores the rule
// above); a budget of 0 ends a parse at its first progress callback.
void override_parse_budget(std::optional<std::int64_t> budget_ns);

// Where a node sits among its parent's children, found without rescanning the
// parent's child list (ts_node_parent and ts_node_prev_sibling both walk a
// parent's children from the first, quadratic over a file of many top-level
// declarations). A tree that parse_source made keeps, per thread, the child
// lists of its wide nodes between calls; any other tree is walked afresh.
//
// The node's parent, or a null node for a root or a null node.
TSNode parent_of(TSNode node);
// Up to `limit` previous siblings of `node` (named or not), nearest first.
std::vector<TSNode> previous_siblings(TSNode node, std::size_t limit);
// Both answers from one search, without a list: `each` sees up to `limit`
// previous siblings, nearest first, until it returns false; the node's parent
// (as parent_of gives it) is returned. `each` must not ask about siblings or
// parents itself: it reads the list the search keeps.
TSNode parent_after_previous_siblings(TSNode node, std::size_t limit, bool (*each)(void*, TSNode), void* payload);
template <class Each>
TSNode parent_after_previous_siblings(TSNode node, std::size_t limit, Each&& each) {
  using E = std::remove_reference_t<Each>;
  return parent_after_previous_siblings(
      node, limit, [](void* p, TSNode n) { return static_cast<bool>((*static_cast<E*>(p))(n)); },
      const_cast<void*>(static_cast<const void*>(&each)));
}
// Children this thread has looked at while answering the two calls above: a
// bound on their work that tests can check.
std::uint64_t sibling_steps();

// Whether `n` is a node, not the null node a missing field or child gives.
inline bool present(TSNode n) { return !ts_node_is_null(n); }
// The node's kind; empty for a null node.
inline std::string_view kind(TSNode n) { return ts_node_is_null(n) ? std::string_view{} : ts_node_type(n); }
// Whether `n` is a node of kind `k`. Compared byte by byte against the
// kind's terminated name, so most mismatches end at the first byte without
// measuring the name.
inline bool is(TSNode n, std::string_view k) {
  if (!present(n)) return false;
  const char* t = ts_node_type(n);
  for (const char c : k)
    if (*t == '\0' || *t++ != c) return false;
  return *t == '\0';
}
// The 0-based row the node starts on (tree-sitter rows already fit 32 bits).
inline std::uint32_t start_row(TSNode n) { return ts_node_start_point(n).row; }

// The child under that field name, or a null node (also for a null `n`).
TSNode field(TSNode n, std::string_view name);
// Every child under that field name, in order.
std::vector<TSNode> children_by_field(TSNode n, std::string_view name);
// The named children, in order.
std::vector<TSNode> named_children(TSNode n);
// The named children of `n` appended to `out`, in order or last first: for
// walks with an explicit stack, which then need no list per node.
void append_named_children(TSNode n, std::vector<TSNode>& out);
// The children a cursor visits under `n` (hidden nodes replaced by their own
// visible children), or only the named ones, appended to `out` in order. One
// pass over the runtime's child arrays: far cheaper per child than moving a
// cursor, and the same nodes.
void append_visible_children(TSNode n, bool named_only, std::vector<TSNode>& out);
void append_named_children_reversed(TSNode n, std::vector<TSNode>& out);
// What a pruned walk does with a named node it meets.
enum class WalkStep : std::uint8_t {
  Skip = 0,       // neither listed nor entered
  Enter = 1,      // entered, not listed
  EnterKeep = 2,  // entered and listed
};
// Small codes by grammar symbol, filled once per grammar from each symbol's
// kind name (aliases read as `is` reads them), for walks that ask about every
// node: one table per thread and walk, `static thread_local`.
class SymbolCodes {
 public:
  explicit SymbolCodes(std::uint8_t (*code_of)(std::string_view kind)) : code_of_(code_of) {}
  std::uint8_t operator()(TSNode n) {
    const TSLanguage* lang = ts_node_language(n);
    if (lang != language_) fill(lang);
    const TSSymbol sym = ts_node_symbol(n);
    return sym < codes_.size() ? codes_[sym] : 0;
  }
  // The whole table of one grammar, by public symbol.
  std::span<const std::uint8_t> table(const TSLanguage* lang) {
    if (lang != language_) fill(lang);
    return codes_;
  }

 private:
  void fill(const TSLanguage* lang);
  std::uint8_t (*code_of_)(std::string_view);
  const TSLanguage* language_ = nullptr;
  std::vector<std::uint8_t> codes_;
};
// What walk_named_preorder does at a named node, by the flags its symbol has.
inline constexpr std::uint8_t WALK_LIST = 1;                // handed over, with its parent
inline constexpr std::uint8_t WALK_STOP = 2;                // its subtree is not entered
inline constexpr std::uint8_t WALK_STOP_UNLESS_ERROR = 4;   // nor is it, unless it holds an error
// The named nodes below `root` in pre-order, left to right, each one's flags
// read from `flags` by its public symbol (none past the table's end): those
// flagged WALK_LIST go to `list(node, parent)`, the parent being the innermost
// named node entered (`root` at first). Anonymous nodes are not entered. One
// pass over the runtime's child arrays, with no list per node; `list` must not
// start another walk.
void walk_named_preorder(TSNode root, std::span<const std::uint8_t> flags, void (*list)(void*, TSNode, TSNode),
                         void* context);
template <class List>
void walk_named_preorder(TSNode root, std::span<const std::uint8_t> flags, List&& list) {
  using L = std::remove_reference_t<List>;
  walk_named_preorder(
      root, flags, [](void* c, TSNode n, TSNode parent) { (*static_cast<L*>(c))(n, parent); },
      const_cast<std::remove_const_t<L>*>(&list));
}
// The walk below an entered `root` that walk_post_order makes: `step` answers
// a WalkStep for each named node met, `keep` takes the kept ones as the walk
// leaves them.
void walk_post_order_below(TSNode root, std::uint8_t (*step)(void*, TSNode, TSNode),
                           void (*keep)(void*, TSNode, TSNode), void* context);
// The named nodes of the subtree at `root` (root included) in post-order, left
// to right, with their parents (a null node for `root`): `step(node, parent)`
// says whether a node is skipped (with its whole subtree), entered, or entered
// and given to `keep(node, parent)` once the walk leaves it. `step` is asked
// about each node as the walk meets it. One pass over the runtime's child
// arrays, with no list per node; `step` and `keep` must not change the tree.
template <class Step, class Keep>
void walk_post_order(TSNode root, Step&& step, Keep&& keep) {
  if (ts_node_is_null(root)) return;
  const WalkStep at = step(root, TSNode{});
  if (at == WalkStep::Skip) return;
  struct Context {
    std::remove_reference_t<Step>& step;
    std::remove_reference_t<Keep>& keep;
  } context{step, keep};
  walk_post_order_below(
      root,
      [](void* c, TSNode n, TSNode parent) {
        return static_cast<std::uint8_t>(static_cast<Context*>(c)->step(n, parent));
      },
      [](void* c, TSNode n, TSNode parent) { static_cast<Context*>(c)->keep(n, parent); }, &context);
  if (at == WalkStep::EnterKeep) keep(root, TSNode{});
}
// walk_post_order with each named node's step read from `steps` by its
// public symbol (a WalkStep value; Enter past the table's end) and `root`'s
// given as `root_step`: for a step that depends on the node's kind alone,
// with no call per node but for the kept ones.
void walk_post_order_below_by(TSNode root, std::span<const std::uint8_t> steps, void (*keep)(void*, TSNode, TSNode),
                              void* context);
template <class Keep>
void walk_post_order_by(TSNode root, WalkStep root_step, std::span<const std::uint8_t> steps, Keep&& keep) {
  if (ts_node_is_null(root) || root_step == WalkStep::Skip) return;
  using K = std::remove_reference_t<Keep>;
  walk_post_order_below_by(
      root, steps, [](void* c, TSNode n, TSNode parent) { (*static_cast<K*>(c))(n, parent); },
      const_cast<std::remove_const_t<K>*>(&keep));
  if (root_step == WalkStep::EnterKeep) keep(root, TSNode{});
}
// The named nodes of the subtree at `root` (root included) that `step` marks
// EnterKeep, appended to `out` in the order a walk on an explicit stack of
// named children (last child first off the stack) visits them; a node marked
// Skip hides its whole subtree. The post-order walk above, reversed.
template <class Step>
void append_walked(TSNode root, std::vector<TSNode>& out, Step&& step) {
  const std::size_t mark = out.size();
  walk_post_order(
      root, [&](TSNode n, TSNode) { return step(n); }, [&](TSNode n, TSNode) { out.push_back(n); });
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end());
}
// The same with each node's parent (a null node for `root`), for steps that
// look at the parent: (node, parent) pairs in the stack walk's order.
template <class Step>
void append_walked_with_parents(TSNode root, std::vector<std::pair<TSNode, TSNode>>& out, Step&& step) {
  const std::size_t mark = out.size();
  walk_post_order(root, step, [&](TSNode n, TSNode parent) { out.emplace_back(n, parent); });
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end());
}
// The named children, in order, with every ERROR child replaced by its own
// named children (and so on down): what a grammar still read inside an error
// region takes the place the region holds. Walks on an explicit stack.
std::vector<TSNode> named_children_through_errors(TSNode n);
// The node's bytes in `source`; empty for a null node, a range outside the
// source, or bytes that are not valid UTF-8.
std::string_view text(TSNode n, std::string_view source);

// Longest receiver text a call keeps: every link of a method chain holds the
// chain to its left as its receiver, so copying each in full is quadratic in
// the chain's length (gigabytes for one long builder chain).
inline constexpr std::uint32_t MAX_RECEIVER_BYTES = 4096;
// The node's text as a call's receiver: as `text`, but empty for a node
// longer than MAX_RECEIVER_BYTES (judged before its bytes are read).
std::string_view receiver_text(TSNode n, std::string_view source);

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
