// The code text index, and the cutting of children's texts out of a node's
// text. Cutting is sequential (each cut text applies to what the earlier ones
// left, so text that comes together after a cut can match a later one), yet
// it never rescans the whole text per cut text: one Aho-Corasick pass finds
// every occurrence in the original text, and after each round of cuts only
// short windows around the new seams are scanned again for the occurrences
// that the seams created. A window is at most twice as long as the text just
// cut there, so all windows together cost about twice the text.
#include "vesk/engine/change/code_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::change {

namespace {

using vesk_core::NodeId;

constexpr std::uint32_t NONE = UINT32_MAX;

// The working arrays grow with the text and the cut texts, a few bytes per
// byte: big allocations, which take page faults by the huge page.
using Array = vesk_core::BigVector<std::uint32_t>;
using Bytes = vesk_core::BigVector<unsigned char>;

// Every non-overlapping occurrence of `cut` removed from `text`, scanning from
// the left with the prefix function: linear in both lengths.
std::string remove_each(std::string_view text, std::string_view cut) {
  std::vector<std::size_t> prefix(cut.size(), 0);
  for (std::size_t i = 1, k = 0; i < cut.size(); ++i) {
    while (k > 0 && cut[i] != cut[k]) k = prefix[k - 1];
    if (cut[i] == cut[k]) ++k;
    prefix[i] = k;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != cut[k]) k = prefix[k - 1];
    if (text[i] == cut[k]) ++k;
    if (k == cut.size()) {
      out.append(text.substr(copied, i + 1 - cut.size() - copied));
      copied = i + 1;
      k = 0;
    }
  }
  out.append(text.substr(copied));
  return out;
}

// The automaton of a set of distinct, non-empty cut texts; pattern ids are
// their positions in the list.
class Automaton {
 public:
  explicit Automaton(const std::vector<std::string_view>& cuts) {
    build_trie(cuts);
    build_links();
  }

  std::uint32_t step(std::uint32_t state, unsigned char c) const {
    for (;;) {
      if (const std::uint32_t next = child(state, c); next != NONE) return next;
      if (state == 0) return 0;
      state = fail_[state];
    }
  }

  // Calls f(pattern id) for every cut text ending at this state, longest first;
  // stops early when f returns false.
  template <class F>
  bool each_match(std::uint32_t state, F&& f) const {
    for (std::uint32_t o = pattern_[state] != NONE ? state : dict_[state]; o != NONE; o = dict_[o]) {
      if (!f(pattern_[o])) return false;
    }
    return true;
  }

 private:
  std::uint32_t child(std::uint32_t state, unsigned char c) const {
    const auto first = edge_byte_.begin() + edge_begin_[state];
    const auto last = edge_byte_.begin() + edge_begin_[state + 1];
    const auto it = std::lower_bound(first, last, c);
    return it != last && *it == c ? edge_to_[it - edge_byte_.begin()] : NONE;
  }

  // Inserted in byte order, so a new string shares with the previous one
  // exactly the path of their common prefix, and nodes come in ascending byte
  // order under each parent: a stable count by parent lays out every node's
  // edges sorted.
  void build_trie(const std::vector<std::string_view>& cuts) {
    std::vector<std::uint32_t> order(cuts.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return cuts[a] < cuts[b]; });
    std::size_t total = 1;
    for (std::string_view c : cuts) total += c.size();
    Array parent;
    parent.reserve(total);
    parent.push_back(NONE);
    Bytes byte;
    byte.reserve(total);
    byte.push_back(0);
    pattern_.reserve(total);
    pattern_.push_back(NONE);
    std::vector<std::uint32_t> path{0};
    std::string_view previous;
    for (std::uint32_t id : order) {
      const std::string_view s = cuts[id];
      std::size_t common = 0;
      while (common < s.size() && common < previous.size() && s[common] == previous[common]) ++common;
      path.resize(common + 1);
      for (std::size_t d = common; d < s.size(); ++d) {
        parent.push_back(path.back());
        byte.push_back(static_cast<unsigned char>(s[d]));
        pattern_.push_back(NONE);
        path.push_back(static_cast<std::uint32_t>(parent.size() - 1));
      }
      if (pattern_[path.back()] == NONE) pattern_[path.back()] = id;
      previous = s;
    }
    const std::size_t n = parent.size();
    edge_begin_.assign(n + 1, 0);
    for (std::size_t v = 1; v < n; ++v) ++edge_begin_[parent[v] + 1];
    for (std::size_t u = 0; u < n; ++u) edge_begin_[u + 1] += edge_begin_[u];
    edge_byte_.resize(n - 1);
    edge_to_.resize(n - 1);
    // Each parent's start serves as its cursor, then moves back one place.
    for (std::size_t v = 1; v < n; ++v) {
      const std::uint32_t at = edge_begin_[parent[v]]++;
      edge_byte_[at] = byte[v];
      edge_to_[at] = static_cast<std::uint32_t>(v);
    }
    for (std::size_t u = n; u > 0; --u) edge_begin_[u] = edge_begin_[u - 1];
    edge_begin_[0] = 0;
  }

  // Failure and dictionary links, breadth first (every node is queued once).
  void build_links() {
    const std::size_t n = pattern_.size();
    fail_.assign(n, 0);
    dict_.assign(n, NONE);
    Array queue;
    queue.reserve(n);
    queue.push_back(0);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t u = queue[head];
      for (std::uint32_t e = edge_begin_[u]; e < edge_begin_[u + 1]; ++e) {
        const std::uint32_t v = edge_to_[e];
        fail_[v] = u == 0 ? 0 : step(fail_[u], edge_byte_[e]);
        const std::uint32_t f = fail_[v];
        dict_[v] = pattern_[f] != NONE ? f : dict_[f];
        queue.push_back(v);
      }
    }
  }

  Array edge_begin_;
  Bytes edge_byte_;
  Array edge_to_;
  Array fail_, dict_, pattern_;
};

// Which bytes of the original text are still there: counts over ranges
// (Fenwick tree) and the nearest kept byte either way (union-find with path
// halving).
class Kept {
 public:
  explicit Kept(std::size_t n) : n_(n), tree_(n + 1, 0), next_(n + 1), prev_(n + 1) {
    for (std::size_t i = 1; i <= n; ++i) {
      tree_[i] += 1;
      if (const std::size_t up = i + (i & (~i + 1)); up <= n) tree_[up] += tree_[i];
    }
    for (std::size_t i = 0; i <= n; ++i) next_[i] = prev_[i] = static_cast<std::uint32_t>(i);
  }

  std::uint32_t count(std::uint32_t first, std::uint32_t last) const { return prefix(last + 1) - prefix(first); }

  // The first kept byte at or after i; n when none.
  std::uint32_t next(std::uint32_t i) {
    while (next_[i] != i) i = next_[i] = next_[next_[i]];
    return i;
  }
  // The last kept byte before i; NONE when none.
  std::uint32_t before(std::uint32_t i) {
    std::uint32_t slot = i;  // slot j stands for byte j - 1; slot 0 is never removed
    while (prev_[slot] != slot) slot = prev_[slot] = prev_[prev_[slot]];
    return slot == 0 ? NONE : slot - 1;
  }

  // Removes every kept byte of [first, last].
  void remove(std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t i = next(first); i <= last && i < n_; i = next(i + 1)) {
      next_[i] = i + 1;
      prev_[i + 1] = i;
      for (std::size_t j = i + 1; j <= n_; j += j & (~j + 1)) tree_[j] -= 1;
    }
  }

  std::string text(std::string_view original) {
    std::string out;
    for (std::uint32_t i = next(0); i < n_; i = next(i + 1)) out.push_back(original[i]);
    return out;
  }

 private:
  std::uint32_t prefix(std::size_t i) const {
    std::uint32_t sum = 0;
    for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

  std::size_t n_;
  Array tree_, next_, prev_;
};

// An occurrence by the original positions of its first and last byte.
using Span = std::pair<std::uint32_t, std::uint32_t>;

class Cutter {
 public:
  explicit Cutter(const std::vector<std::string_view>& cuts) : cuts_(cuts), automaton_(cuts) {
    for (std::string_view c : cuts) total_ += c.size();
  }

  std::string cut(std::string_view text) const {
    const std::size_t n = text.size();
    if (n >= NONE - 1) return sequential(std::string(text), 0);
    // Past this many recorded occurrences (cut texts that are suffixes of one
    // another, over a periodic text) the plain sequential removal is cheaper.
    std::size_t budget = 4 * (n + total_) + 1024;

    // 1. Every occurrence in the original text, then grouped by cut text
    //    (a stable count keeps each group in text order).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // (cut, start)
    std::uint32_t state = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      state = automaton_.step(state, static_cast<unsigned char>(text[i]));
      const bool within = automaton_.each_match(state, [&](std::uint32_t id) {
        hits.emplace_back(id, i + 1 - static_cast<std::uint32_t>(cuts_[id].size()));
        return budget-- > 0;
      });
      if (!within) return sequential(std::string(text), 0);
    }
    std::vector<std::uint32_t> group(cuts_.size() + 1, 0);
    for (const auto& h : hits) ++group[h.first + 1];
    for (std::size_t k = 0; k < cuts_.size(); ++k) group[k + 1] += group[k];
    std::vector<std::uint32_t> starts(hits.size());
    {
      std::vector<std::uint32_t> fill(group.begin(), group.end() - 1);
      for (const auto& h : hits) starts[fill[h.first]++] = h.second;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(hits);
    // Occurrences across seams, recorded as the seams appear (rare).
    std::unordered_map<std::uint32_t, std::vector<Span>> across;

    Kept kept(n);
    std::vector<std::uint32_t> window;
    std::vector<Span> spans, taken;
    for (std::size_t k = 0; k < cuts_.size(); ++k) {
      // 2. The leftmost non-overlapping occurrences that are still whole.
      const auto length = static_cast<std::uint32_t>(cuts_[k].size());
      spans.clear();
      for (std::uint32_t g = group[k]; g < group[k + 1]; ++g) spans.emplace_back(starts[g], starts[g] + length - 1);
      if (const auto more = across.find(static_cast<std::uint32_t>(k)); more != across.end()) {
        spans.insert(spans.end(), more->second.begin(), more->second.end());
        across.erase(more);
        std::sort(spans.begin(), spans.end());
        spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
      }
      taken.clear();
      std::int64_t last = -1;
      for (const Span& sp : spans) {
        if (static_cast<std::int64_t>(sp.first) > last && kept.count(sp.first, sp.second) == length) {
          taken.push_back(sp);
          last = sp.second;
        }
      }
      for (const Span& sp : taken) kept.remove(sp.first, sp.second);
      if (k + 1 == cuts_.size()) break;

      // 3. Occurrences of the later cut texts across each new seam. A later
      //    text is no longer than the next one, so it spans a seam only
      //    inside the bytes less than its length away.
      const auto reach = static_cast<std::uint32_t>(cuts_[k + 1].size()) - 1;
      if (reach == 0) continue;
      std::uint32_t previous_seam = NONE;
      for (const Span& sp : taken) {
        const std::uint32_t seam = kept.next(sp.second + 1);
        if (seam == previous_seam || seam >= n) continue;
        previous_seam = seam;
        if (kept.before(seam) == NONE) continue;
        window.clear();
        for (std::uint32_t i = kept.before(seam); i != NONE && window.size() < reach; i = kept.before(i)) {
          window.push_back(i);
        }
        std::reverse(window.begin(), window.end());
        const std::size_t at = window.size();  // the seam's place in the window
        for (std::uint32_t i = seam; i < n && window.size() < at + reach; i = kept.next(i + 1)) window.push_back(i);
        std::uint32_t st = 0;
        for (std::size_t j = 0; j < window.size(); ++j) {
          st = automaton_.step(st, static_cast<unsigned char>(text[window[j]]));
          const bool within = automaton_.each_match(st, [&](std::uint32_t id) {
            const std::size_t len = cuts_[id].size();
            if (id <= k || j < at || j + 1 < len || j + 1 - len >= at) return true;
            across[id].emplace_back(window[j + 1 - len], window[j]);
            return budget-- > 0;
          });
          if (!within) return sequential(kept.text(text), k + 1);
        }
      }
    }
    return kept.text(text);
  }

 private:
  // The plain way: each cut text in turn over the whole of what is left.
  std::string sequential(std::string text, std::size_t from) const {
    for (std::size_t k = from; k < cuts_.size(); ++k) text = remove_each(text, cuts_[k]);
    return text;
  }

  const std::vector<std::string_view>& cuts_;
  Automaton automaton_;
  std::size_t total_ = 0;
};

std::string squeeze(std::string_view text) {
  namespace uws = vesk_code_domain::unicode_ws;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t ws = uws::ws_len_at(text, i)) {
      i += ws;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string cut_text(std::string_view text, const std::vector<std::string_view>& cuts, const Cutter* cutter) {
  if (cuts.empty()) return std::string(text);
  if (cuts.size() == 1) return remove_each(text, cuts.front());
  return cutter->cut(text);
}

}  // namespace

std::string cut_and_squeeze(std::string_view text, const std::vector<std::string_view>& cuts) {
  std::optional<Cutter> cutter;
  if (cuts.size() > 1) cutter.emplace(cuts);
  return squeeze(cut_text(text, cuts, cutter ? &*cutter : nullptr));
}

CodeText CodeText::build(const vesk_graph::types::MergedGraph& graph) {
  CodeText x;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      for (const vesk_core::Cell& cell : node.cells) {
        if (cell.kind == vesk_core::cell_type::CODE && cell.payload.kind == vesk_core::PayloadKind::Text) {
          x.texts[node.id].push_back(cell.payload.data);
        }
      }
      if (const auto k = repo.nav.kinds.find(node.id); k != repo.nav.kinds.end()) x.kinds.try_emplace(node.id, k->second);
    }
  }
  for (const auto& repo : graph.repos) {
    for (const auto& [parent, list] : repo.nav.children) x.children[parent].insert(list.begin(), list.end());
  }
  return x;
}

bool CodeText::edited(NodeId id, const CodeText& other, NodeId other_id) const {
  const auto kids = children.find(id);
  if (kids == children.end() || kids->second.empty()) return true;
  return own_text(id) != other.own_text(other_id);
}

std::vector<std::string> CodeText::own_text(NodeId id) const {
  std::vector<std::string> out;
  const auto mine = texts.find(id);
  if (mine == texts.end()) return out;

  // The children's texts, longest first, then in byte order, each once.
  std::vector<std::string_view> cuts;
  if (const auto kids = children.find(id); kids != children.end()) {
    for (NodeId child : kids->second) {
      const auto t = texts.find(child);
      if (t == texts.end()) continue;
      for (std::string_view s : t->second) {
        if (!s.empty()) cuts.push_back(s);
      }
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::optional<Cutter> cutter;
  if (cuts.size() > 1) cutter.emplace(cuts);
  for (std::string_view text : mine->second) out.push_back(squeeze(cut_text(text, cuts, cutter ? &*cutter : nullptr)));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vesk_engine::change
