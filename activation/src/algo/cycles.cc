/*
 * Finds directed cycles in an adjacency. strongly_connected groups the nodes that can reach each
 * other, using Tarjan's algorithm with its own call stack. witness_cycle then serves to show one
 * concrete cycle: given a set of members and a start among them, it searches breadth first inside
 * the set and returns the hops that lead back to the start.
 */
#include "vesk/activation/algo/cycles.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace vesk_activation::algo::cycles {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeId;

namespace {
constexpr std::uint32_t UNSEEN = std::numeric_limits<std::uint32_t>::max();

// One suspended call of the depth-first search. Keeping these on the heap lets long chains run
// without deep recursion.
struct Frame {
  std::uint32_t node;
  std::uint32_t pos;  // next position in the node's out-list
};
}  // namespace

// low[v] tracks the earliest open node found from v. For arcs 0->1, 1->2 and 2->1 the discovery
// numbers are 0, 1, 2; node 2 lowers low to 1 and passes it to node 1, which closes {1, 2}. Node 0
// stands alone without a self-arc and is left out.
std::vector<Component> strongly_connected(const Adjacency& adjacency) {
  const std::size_t n = adjacency.node_count();
  std::vector<Component> result;
  vesk_core::BigVector<std::uint32_t> disc(n, UNSEEN);
  vesk_core::BigVector<std::uint32_t> low(n, 0);
  vesk_core::BigVector<std::uint8_t> on_stack(n, 0);
  vesk_core::BigVector<std::uint32_t> stack;
  vesk_core::BigVector<Frame> calls;
  std::uint32_t counter = 0;

  auto visit = [&](std::uint32_t v) {
    disc[v] = low[v] = counter++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.push_back({v, 0});
  };

  for (std::uint32_t root = 0; root < n; ++root) {
    if (disc[root] != UNSEEN) continue;
    visit(root);
    while (!calls.empty()) {
      Frame& top = calls.back();
      const std::uint32_t v = top.node;
      const auto out = adjacency.outgoing(v);
      if (top.pos < out.size()) {
        // Advances before descending, so the frame resumes at its next arc.
        const std::uint32_t w = out[top.pos++].node;
        if (disc[w] == UNSEEN) {
          visit(w);  // invalidates `top`
        } else if (on_stack[w]) {
          // Restricted to nodes on the stack: one that has left it belongs to a finished component
          // and must not lower low.
          low[v] = std::min(low[v], disc[w]);
        }
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::uint32_t u = calls.back().node;
        // Does what a recursive call would do on return: the caller takes over the child's low.
        low[u] = std::min(low[u], low[v]);
      }
      // Equality means that nothing from v reaches an earlier open node, so v and everything above
      // it on the stack form one component.
      if (low[v] != disc[v]) continue;
      Component members;
      std::uint32_t w = 0;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = 0;
        members.push_back(adjacency.ids[w]);
      } while (w != v);
      // A single node is a cycle only if it has an arc to itself.
      if (members.size() == 1) {
        const auto self = adjacency.outgoing(v);
        if (std::none_of(self.begin(), self.end(), [&](const AdjacencyEntry& e) { return e.node == v; })) continue;
      }
      // Sorting here also makes front() the smallest id, by which the components are ordered at
      // the end.
      std::sort(members.begin(), members.end());
      result.push_back(std::move(members));
    }
  }
  std::sort(result.begin(), result.end(), [](const Component& a, const Component& b) { return a.front() < b.front(); });
  return result;
}

namespace {

struct Parent {
  std::uint32_t node = UNSEEN;  // UNSEEN: none
  std::uint32_t category = 0;
};

// Per-node state of one witness search: flat arrays over the whole graph, or,
// for a component small beside the graph, a hash map over its members (a
// cycle report asks once per component, and flat arrays would make that
// quadratic). Both give the same search.
class WitnessState {
 public:
  // Flat arrays are used from one sixteenth of the graph upwards: with n = 1000, 63 members give
  // 1008 and go dense, 62 give 992 and go sparse.
  WitnessState(std::size_t n, std::size_t members) : dense_(members * 16 >= n) {
    if (dense_) {
      member_.assign(n, 0);
      visited_.assign(n, 0);
      parent_.resize(n);
    } else {
      sparse_.reserve(members);
    }
  }
  void add_member(std::uint32_t i) {
    if (dense_) {
      member_[i] = 1;
    } else {
      sparse_.try_emplace(i);
    }
  }
  bool member(std::uint32_t i) const { return dense_ ? member_[i] != 0 : sparse_.contains(i); }
  // i must be a member.
  bool visited(std::uint32_t i) const { return dense_ ? visited_[i] != 0 : sparse_.find(i)->second.visited; }
  // i must be a member here too, since the sparse branch dereferences the lookup unchecked.
  void visit(std::uint32_t i, Parent parent) {
    if (dense_) {
      visited_[i] = 1;
      parent_[i] = parent;
    } else {
      sparse_.find(i)->second = Slot{true, parent};
    }
  }
  Parent parent(std::uint32_t i) const { return dense_ ? parent_[i] : sparse_.find(i)->second.parent; }

 private:
  struct Slot {
    bool visited = false;
    Parent parent;
  };
  bool dense_;
  vesk_core::BigVector<std::uint8_t> member_;
  vesk_core::BigVector<std::uint8_t> visited_;
  vesk_core::BigVector<Parent> parent_;
  std::unordered_map<std::uint32_t, Slot> sparse_;
};

}  // namespace

// Returns a cycle with the fewest hops, because nodes are expanded in order of distance from
// start. The result is empty if start is not in the graph or not a member, or if no cycle through
// it stays inside members.
std::vector<CycleHop> witness_cycle(const Adjacency& adjacency, std::span<const NodeId> members, NodeId start) {
  std::vector<CycleHop> hops;
  const std::size_t n = adjacency.node_count();
  if (n == 0) return hops;
  WitnessState state(n, members.size());
  for (NodeId id : members) {
    if (const auto i = adjacency.index_of(id)) state.add_member(*i);
  }
  const auto s = adjacency.index_of(start);
  if (!s || !state.member(*s)) return hops;

  vesk_core::BigVector<std::uint32_t> queue;
  std::size_t head = 0;
  // The empty parent ends the walk back below.
  state.visit(*s, Parent{});
  queue.push_back(*s);
  while (head < queue.size()) {
    const std::uint32_t f = queue[head++];
    for (const AdjacencyEntry& e : adjacency.outgoing(f)) {
      if (!state.member(e.node)) continue;
      // Must come before the visited test, as start is already visited. A self-arc on start gives
      // a one-hop cycle.
      if (e.node == *s) {
        hops.push_back({adjacency.ids[f], EdgeCategoryId{e.category}, start});
        // Collects hops from the end: for 0->1->2->0 it holds 2->0, then 1->2, then 0->1, hence
        // the reversal.
        for (std::uint32_t cur = f; state.parent(cur).node != UNSEEN; cur = state.parent(cur).node) {
          const Parent p = state.parent(cur);
          hops.push_back({adjacency.ids[p.node], EdgeCategoryId{p.category}, adjacency.ids[cur]});
        }
        std::reverse(hops.begin(), hops.end());
        return hops;
      }
      if (state.visited(e.node)) continue;
      // Marking on entry to the queue keeps a node from being queued twice and fixes its shortest
      // route.
      state.visit(e.node, Parent{f, e.category});
      queue.push_back(e.node);
    }
  }
  return hops;
}

}  // namespace vesk_activation::algo::cycles
