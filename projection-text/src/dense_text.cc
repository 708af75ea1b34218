// The dense text: legend, scopes, defaults, topology and node blocks.
#include "vesk/projection_text/dense_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/qname_segments.h"
#include "vesk/core/vocabulary.h"
#include "vesk/projection_text/lines.h"

namespace vesk_projection_text {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_graph::types::RepoGraph;

// Applied after ranking by saving, so the prefixes that save least are the ones cut.
constexpr std::size_t MAX_SCOPES = 25;
// Compared with the offset of the last "::" in a name, so a 9-byte prefix is skipped and a 10-byte
// one is counted.
constexpr std::size_t MIN_PREFIX_BYTES = 10;
constexpr std::uint64_t MIN_PREFIX_COUNT = 3;

// Indexed by kind value minus one, so the order here must follow the numeric kind ids 1 to 9.
constexpr std::string_view KIND_LABELS[] = {"Module",    "Class",  "Function", "Method",  "Route",
                                            "Package",   "Interface", "Struct", "Endpoint"};

// Byte length of the UTF-8 character at the start of `s` (1 for a byte that starts none).
std::size_t first_char_len(std::string_view s) {
  // Reads the first byte unchecked, so callers must pass a non-empty view.
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  }
  // A sequence cut off by the end of the text counts as a single byte, which keeps the later
  // substr calls and the loop below inside the view.
  if (n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Only a one-byte ASCII letter changes; a multi-byte character comes back as it is, so an alias
// can hold non-ASCII characters.
std::string ascii_upper(std::string_view c) {
  std::string out(c);
  if (out.size() == 1 && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::string ascii_lower(std::string_view c) {
  std::string out(c);
  if (out.size() == 1 && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
  return out;
}

// The first and the second character of a text (either may be empty).
std::pair<std::string_view, std::string_view> first_two(std::string_view s) {
  if (s.empty()) return {{}, {}};
  const std::size_t a = first_char_len(s);
  const std::string_view rest = s.substr(a);
  if (rest.empty()) return {s.substr(0, a), {}};
  return {s.substr(0, a), rest.substr(0, first_char_len(rest))};
}

std::string_view confidence_word(vesk_core::Confidence c) { return vesk_core::confidence_text(c); }

// The text after the last "/" (empty when the value ends with one).
std::string_view last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A field stays empty when no value is held by more than half of the nodes; render_nodes then
// writes that line for each node that has the value.
struct Defaults {
  std::optional<vesk_core::NodeKindId> kind;
  std::optional<vesk_core::Confidence> confidence;
};

// Picks a default only by strict majority of all nodes, including those without a recorded kind.
// With 5 nodes half is 2, so 3 of a kind win; with 4 nodes, 2 of a kind do not.
Defaults compute_defaults(std::span<const RepoGraph> repos) {
  std::uint64_t total = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> kinds;
  // Indexed by the numeric value of Confidence, so a value of 3 or more would write past the end;
  // grow the array along with the enum.
  std::array<std::uint64_t, 3> conf{};
  for (const RepoGraph& r : repos) {
    for (const vesk_core::Node& n : r.nodes) {
      ++total;
      if (auto k = r.nav.kinds.find(n.id); k != r.nav.kinds.end()) ++kinds[k->second.value];
      ++conf[static_cast<std::size_t>(n.confidence)];
    }
  }
  Defaults d;
  const std::uint64_t half = total / 2;
  // At most one kind can exceed half, so the hash map's iteration order cannot change the result.
  for (const auto& [k, n] : kinds) {
    if (n > half) d.kind = vesk_core::NodeKindId{k};
  }
  for (std::size_t i = 0; i < conf.size(); ++i) {
    if (conf[i] > half) d.confidence = static_cast<vesk_core::Confidence>(i);
  }
  return d;
}

bool shown_in_topology(vesk_core::EdgeCategoryId c) {
  return c == ec::CALLS || c == ec::HANDLED_BY || c == ec::HTTP_CALLS;
}

// Borrows the name, node and repository from the graph, which must stay unchanged while the list
// is in use.
struct Entry {
  std::string_view qname;
  const vesk_core::Node* node;
  const RepoGraph* repo;
};

void render_nodes(std::string& out, std::span<const RepoGraph> repos, const ScopeTable& scopes,
                  const Defaults& defaults, bool full) {
  std::vector<Entry> list;
  for (const RepoGraph& r : repos) {
    for (const vesk_core::Node& n : r.nodes) {
      // A node without a qualified name gets no block, although compute_defaults has counted it.
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end()) list.push_back({q->second, &n, &r});
    }
  }
  // Stable, so nodes that share a name keep repository order, then stored order, and the output
  // stays reproducible.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.qname < b.qname; });

  for (const Entry& e : list) {
    const vesk_core::Node& node = *e.node;
    out += '[';
    out += abbreviate(e.qname, scopes);
    out += ']';
    if (is_entry_node(*e.repo, node)) out += " *";
    out += '\n';

    std::optional<vesk_core::NodeKindId> kind;
    if (auto k = e.repo->nav.kinds.find(node.id); k != e.repo->nav.kinds.end()) kind = k->second;
    // Written only when the kind differs from the one announced under [DEFAULTS], so both places
    // must work from the same Defaults value.
    if (kind && !(defaults.kind && *defaults.kind == *kind)) {
      out += fmt::format(":kind       {}\n", dense::kind_label(*kind));
    }
    if (!defaults.confidence || *defaults.confidence != node.confidence) {
      out += fmt::format(":confidence {}\n", confidence_word(node.confidence));
    }

    std::size_t code_cells = 0;
    for (const vesk_core::Cell& c : node.cells) {
      if (c.kind == ct::CODE) ++code_cells;
    }
    if (kind && *kind == nk::MODULE && code_cells >= 2) {
      // A module with several code cells is a file list, not a wall of code.
      std::vector<std::string_view> files;
      std::vector<const vesk_core::Cell*> kept;
      for (const vesk_core::Cell& c : node.cells) {
        // Code is dropped here in full mode too; the flag only affects the cells in kept.
        if (c.kind == ct::CODE) continue;
        if (c.kind == ct::POSITION && c.payload.kind == vesk_core::PayloadKind::Json) {
          // A position whose JSON has no "file" string falls through to kept and is rendered like
          // an ordinary cell.
          if (auto f = extract_json_str(c.payload.data, "file")) {
            files.push_back(last_segment(*f));
            continue;
          }
        }
        kept.push_back(&c);
      }
      if (!files.empty()) {
        out += ":files      ";
        for (std::size_t i = 0; i < files.size(); ++i) {
          if (i) out += ", ";
          out += files[i];
        }
        out += '\n';
      }
      for (const vesk_core::Cell* c : kept) render_cell(out, *c, full);
    } else {
      for (const vesk_core::Cell& c : node.cells) render_cell(out, c, full);
    }
    out += '\n';
  }
}

}  // namespace

namespace dense {

std::string_view kind_label(vesk_core::NodeKindId kind) {
  if (kind.value >= 1 && kind.value <= 9) return KIND_LABELS[kind.value - 1];
  return vesk_code_domain::node_kind::name(kind);
}

// Builds a short alias and records it in given. One segment "alpha" gives "Al"; segments alpha,
// beta, gamma give "ABG". If that is taken, the second character of the last segment is added
// ("ABGa"), then numbers from "ABG2" to "ABG99" are tried.
std::string make_alias(std::string_view path, std::unordered_set<std::string>& given) {
  const std::vector<std::string_view> segs = vesk_code_domain::qname_segments(path);
  std::string base;
  if (segs.size() == 1) {
    const auto [a, b] = first_two(segs[0]);
    base = a.empty() ? std::string("X") : ascii_upper(a);
    base += b.empty() ? std::string("x") : ascii_lower(b);
  } else {
    for (std::string_view s : segs) {
      if (!s.empty()) base += ascii_upper(s.substr(0, first_char_len(s)));
    }
  }
  std::string alias;
  if (!given.contains(base)) {
    alias = base;
  } else {
    const auto [a, b] = first_two(segs.back());
    if (!b.empty() && !given.contains(base + ascii_lower(b))) alias = base + ascii_lower(b);
    // The loop condition also tests alias, so numbers are tried only when the letter form was
    // unavailable, and the search stops at the first free one.
    for (int n = 2; alias.empty() && n <= 99; ++n) {
      std::string candidate = base + std::to_string(n);
      if (!given.contains(candidate)) alias = std::move(candidate);
    }
    if (alias.empty()) alias = base;  // every form taken: two scopes share it
  }
  given.insert(alias);
  return alias;
}

ScopeTable build_scopes(std::span<const RepoGraph> repos) {
  // The keys are views into the graph's name strings, and Ranked carries them on; the paths are
  // copied only when the table is filled.
  std::unordered_map<std::string_view, std::uint64_t> counts;
  for (const RepoGraph& r : repos) {
    for (const auto& [id, q] : r.nav.qnames) {
      // Only the part before the last "::" is counted: "alpha::beta::gamma" adds to "alpha::beta"
      // and not to "alpha". Equal prefixes from different repositories add up.
      const std::size_t at = q.rfind("::");
      if (at == std::string::npos || at < MIN_PREFIX_BYTES) continue;
      ++counts[std::string_view(q).substr(0, at)];
    }
  }
  struct Ranked {
    std::string_view path;
    std::int64_t saving;
  };
  std::vector<Ranked> ranked;
  for (const auto& [prefix, n] : counts) {
    if (n < MIN_PREFIX_COUNT) continue;
    const auto L = static_cast<std::int64_t>(prefix.size());
    // An estimate of the alias length, since the real alias is not chosen until after ranking; a
    // clash can make it longer.
    const std::int64_t A =
        prefix.find("::") == std::string_view::npos ? 2 : static_cast<std::int64_t>(vesk_code_domain::qname_segments(prefix).size());
    // Bytes saved over n uses, less the cost of the table line. Four names under a 20-byte prefix
    // without "::" give 4 * (20 - 2) - (20 + 2 + 3) = 47. The arithmetic is signed because the
    // result can be negative; such a prefix is ranked at zero, not removed.
    const std::int64_t saving = static_cast<std::int64_t>(n) * (L - A) - (L + A + 3);
    ranked.push_back({prefix, std::max<std::int64_t>(saving, 0)});
  }
  // The hash map's order is never seen: the order is total (ties by path).
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.saving != b.saving) return a.saving > b.saving;
    return a.path < b.path;
  });
  if (ranked.size() > MAX_SCOPES) ranked.resize(MAX_SCOPES);

  ScopeTable table;
  std::unordered_set<std::string> given;
  // Aliases are handed out in order of saving, so when two paths want the same one, the path that
  // saves more gets the shorter form. Sorting by length first would change the aliases.
  for (const Ranked& r : ranked) {
    std::string alias = make_alias(r.path, given);
    table.emplace_back(std::move(alias), std::string(r.path));
  }
  // Longer paths must come first because abbreviate takes the first match: otherwise "alpha" could
  // win over "alpha::beta". Ties go by path to keep the order fixed.
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) {
    if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
    return a.second < b.second;
  });
  return table;
}

}  // namespace dense

std::string render(std::span<const RepoGraph> repos, std::span<const vesk_core::Edge> cross, bool full) {
  const ScopeTable scopes = dense::build_scopes(repos);
  const Defaults defaults = compute_defaults(repos);

  // Collected over all repositories before any edge line is made, since edge_line looks entry
  // points up by id.
  EntrySet entries;
  for (const RepoGraph& r : repos) {
    for (const vesk_core::Node& n : r.nodes) {
      if (is_entry_node(r, n)) entries.insert(n.id);
    }
  }

  std::vector<std::string> topology;
  for (const RepoGraph& r : repos) {
    for (const vesk_core::Edge& e : r.edges) {
      if (!shown_in_topology(e.category)) continue;
      if (auto line = edge_line(repos, r, e, scopes, entries)) topology.push_back(std::move(*line));
    }
  }
  for (const vesk_core::Edge& e : cross) {
    if (!shown_in_topology(e.category)) continue;
    // A cross edge does not say which repository its source is in, so the first one that has a
    // name for the source is used, and the break keeps the edge to one line.
    for (const RepoGraph& r : repos) {
      if (!r.nav.qnames.contains(e.from)) continue;
      if (auto line = edge_line(repos, r, e, scopes, entries)) topology.push_back(std::move(*line));
      break;
    }
  }
  // Sorting makes the section independent of edge order and puts equal lines side by side, which
  // unique needs. Several calls between the same two names thus become one line.
  std::sort(topology.begin(), topology.end());
  topology.erase(std::unique(topology.begin(), topology.end()), topology.end());

  std::string out;
  out += "[LEGEND]\n> depends    * entry point    @ external\n";
  if (!scopes.empty()) {
    out += "\n[SCOPES]\n";
    for (const auto& [alias, path] : scopes) out += fmt::format("{} = {}\n", alias, path);
  }
  // This section and [SCOPES] are left out when they have nothing to list, while the [TOPOLOGY]
  // heading is written even with no lines under it.
  if (defaults.kind || defaults.confidence) {
    out += "\n[DEFAULTS]\n";
    if (defaults.kind) out += fmt::format(":kind       {}\n", dense::kind_label(*defaults.kind));
    if (defaults.confidence) out += fmt::format(":confidence {}\n", confidence_word(*defaults.confidence));
  }
  out += "\n[TOPOLOGY]\n";
  for (const std::string& line : topology) {
    out += line;
    out += '\n';
  }
  out += '\n';
  render_nodes(out, repos, scopes, defaults, full);
  return out;
}

std::string render_merged(const vesk_graph::types::MergedGraph& graph) {
  return render(graph.repos, graph.cross_edges, false);
}

std::string render_merged_full(const vesk_graph::types::MergedGraph& graph) {
  return render(graph.repos, graph.cross_edges, true);
}

}  // namespace vesk_projection_text
