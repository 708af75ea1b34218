/*
 * Finds the types or methods above or below a node along IMPLEMENTS and INHERITS_FROM edges.
 * implementors_with_live resolves the asked name through find and passes the node to walk, which
 * collects edge confidences and lets rows do a breadth-first search. For a method the search
 * starts from its owner type, and same-named methods of the types reached become results, joined
 * by what the method's own heritage edges reach. An empty result goes to empty_walk_absence, which
 * names supertypes left unbound or source lines that may declare a subtype, so that the answer
 * denies no more than the graph supports.
 */
#include "vesk/engine/answers/implementors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "vesk/activation/reach.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/answers/unread.h"

namespace vesk_engine::implementors {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::Edge;
using vesk_core::NodeKindId;

namespace {

// Node kinds that own methods.
constexpr std::array<NodeKindId, 9> TYPE_KINDS = {nk::CLASS,     nk::INTERFACE, nk::STRUCT, nk::ENUM,  nk::SERVICE,
                                                  nk::COMPONENT, nk::DIRECTIVE, nk::PIPE,   nk::GUARD};
// The kinds the first lookup keeps: the type kinds, then METHOD.
constexpr std::array<NodeKindId, 10> LOOKUP_KINDS = {nk::CLASS,     nk::INTERFACE, nk::STRUCT, nk::ENUM,
                                                     nk::SERVICE,   nk::COMPONENT, nk::DIRECTIVE, nk::PIPE,
                                                     nk::GUARD,     nk::METHOD};


bool is_type_kind(NodeKindId k) { return std::find(TYPE_KINDS.begin(), TYPE_KINDS.end(), k) != TYPE_KINDS.end(); }

// The first repository that names the node wins, as in the find index. The pointer refers to the
// graph's own string; null means that no repository names the node.
const std::string* name_of(const MergedGraph& graph, NodeId id) {
  for (const auto& repo : graph.repos) {
    const auto it = repo.nav.names.find(id);
    if (it != repo.nav.names.end()) return &it->second;
  }
  return nullptr;
}

// Compares against the tier names that find writes into a row, so renaming those there would make
// every lookup here fail. A match that differs only in case is not accepted as the asked node.
bool is_exact(const answers::FoundNode& row) { return row.match == "exact_qname" || row.match == "exact_name"; }

// Tallies the strings that tier_name produces, so the three spellings must stay the same in both
// places.
void log_summary(std::string_view target, HierarchyDirection direction, bool transitive,
                 const std::vector<Implementor>& results) {
  std::size_t fact = 0, derived = 0, heuristic = 0;
  for (const Implementor& r : results) {
    if (r.tier == "FACT") {
      ++fact;
    } else if (r.tier == "DERIVED") {
      ++derived;
    } else if (r.tier == "HEURISTIC") {
      ++heuristic;
    }
  }
  vesk_core::diag::diag_line(
      fmt::format("[implementors] target={} direction={} transitive={} found={} fact={} derived={} heuristic={}",
                  target, direction_name(direction), transitive, results.size(), fact, derived, heuristic));
}

// A supertype `type` names that binding left unbound, as written, with the
// types of this graph that bear its (last) name: none when it is declared
// outside the repository, one or more when the code did not say which.
struct UnboundSupertype {
  std::string name;
  std::vector<std::string> candidates;  // qnames, ascending
};

// The unbound supertypes of `type`, in source order, each once.
std::vector<UnboundSupertype> unbound_supertypes(const MergedGraph& graph, const answers::Locator& locator,
                                                 NodeId type) {
  namespace cq = vesk_code_domain::call_qualifier;
  std::vector<UnboundSupertype> out;
  for (const auto& repo : graph.repos) {
    for (const vesk_code_domain::UnresolvedRef& ref : repo.unresolved) {
      // Only references left unresolved by this very type, and only heritage ones; an unbound call
      // or import says nothing about its supertypes.
      if (ref.from != type || (ref.category != ec::IMPLEMENTS && ref.category != ec::INHERITS_FROM)) continue;
      std::string name;
      if (const auto* bare = std::get_if<cq::Bare>(&ref.qualifier)) name = bare->name;
      else if (const auto* attr = std::get_if<cq::Attribute>(&ref.qualifier)) name = attr->base + "." + attr->name;
      if (name.empty()) continue;
      if (std::ranges::any_of(out, [&](const UnboundSupertype& u) { return u.name == name; })) continue;
      out.push_back({std::move(name), {}});
    }
  }
  // Most of the cost is the pass over all names further down, and it is avoided when nothing is
  // unbound.
  if (out.empty()) return out;
  // One pass over the graph's names for the few names asked.
  std::unordered_map<std::string_view, std::vector<std::string>*> wanted;
  // The map holds views of the names and pointers to the candidate lists inside `out`, so `out`
  // must not grow or be reordered from here on.
  for (UnboundSupertype& u : out) {
    const std::string_view n = u.name;
    const auto dot = n.find_last_of('.');
    // Graph names carry no qualifier, so the lookup uses the part after the last dot: "pkg.Base"
    // is looked up as "Base", and a name without a dot as it stands.
    wanted.emplace(dot == std::string_view::npos ? n : n.substr(dot + 1), &u.candidates);
  }
  for (const auto& repo : graph.repos) {
    for (const auto& [id, name] : repo.nav.names) {
      const auto w = wanted.find(name);
      // The type itself is no candidate for its own supertype, even when both bear the same name.
      if (w == wanted.end() || id == type) continue;
      const auto kind = repo.nav.kinds.find(id);
      // A function or module that happens to share the name is left out; only kinds that own
      // methods can be candidates.
      if (kind == repo.nav.kinds.end() || !is_type_kind(kind->second)) continue;
      w->second->push_back(locator.locate(id).qname);
    }
  }
  for (UnboundSupertype& u : out) {
    // Sorting gives the sentence a fixed order, and it must come before unique, which removes only
    // neighbours. A node listed by two repositories would otherwise appear twice.
    std::ranges::sort(u.candidates);
    u.candidates.erase(std::unique(u.candidates.begin(), u.candidates.end()), u.candidates.end());
  }
  return out;
}

// What the unbound supertypes are: those declared outside the repository,
// then each named type this graph holds more than one of (or one the code
// did not bind), with its candidates.
std::string unbound_sentence(std::span<const UnboundSupertype> unbound, bool of_owner) {
  // Having no candidate is what places a supertype in the first group; one or more candidates
  // place it in the second.
  std::vector<std::string> outside;
  std::vector<std::string> named;
  for (const UnboundSupertype& u : unbound) {
    if (u.candidates.empty()) {
      outside.push_back(fmt::format("`{}`", u.name));
      continue;
    }
    std::vector<std::string> quoted;
    for (const std::string& c : u.candidates) quoted.push_back(fmt::format("`{}`", c));
    // With two candidates this reads "`Base` could be `a::Base` or `b::Base`" and ends in "picks
    // one"; with a single candidate it ends in "picks it".
    named.push_back(fmt::format("`{}` could be {} (no import, package or full name of its file picks {})", u.name,
                                fmt::join(quoted, " or "), u.candidates.size() == 1 ? "it" : "one"));
  }
  std::vector<std::string> parts;
  // The owner's wording is for methods, whose supertypes are those of the type that defines them.
  // When the first group has already opened the sentence, the second one goes on with "and its"
  // instead.
  const std::string_view whose = of_owner ? "the owner's" : "its";
  if (!outside.empty())
    parts.push_back(fmt::format("{} {} {} {} declared outside the repository (no node of this graph)", whose,
                                outside.size() == 1 ? "supertype" : "supertypes", fmt::join(outside, ", "),
                                outside.size() == 1 ? "is" : "are"));
  if (!named.empty())
    parts.push_back(fmt::format("{} {} {}", outside.empty() ? whose : "and its",
                                named.size() == 1 ? "supertype" : "supertypes", fmt::join(named, "; ")));
  // Empty input gives an empty string, so the callers check that there is something to say before
  // they use it.
  return fmt::format("{}", fmt::join(parts, "; "));
}

// The most lines writing a type's name kept as heritage clauses (and read again at once).
constexpr std::size_t MAX_HERITAGE_LINES = 64;

// Whether a line may declare a type with a supertype: it holds a word that
// opens a type or names its supertypes (`class C < Base`, `class C : Base`,
// `const C = class extends Base {}`, `struct S: P`).
bool declares_a_type(std::string_view line) {
  // Compared as whole words and with case, so "subclass" and "Class" do not count.
  static constexpr std::string_view WORDS[] = {"class",  "extends", "implements", "interface", "struct",
                                               "record", "object",  "trait",      "enum",      "inherit",
                                               "include", "mixin",  "with",       "protocol",  "extension"};
  std::size_t i = 0;
  while (i < line.size()) {
    const auto word = [&](std::size_t at) {
      // The cast matters because isalnum is undefined for negative values, which bytes of UTF-8
      // text can be as plain char.
      const char c = line[at];
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    if (!word(i)) {
      ++i;
      continue;
    }
    // Takes the longest run of word characters before comparing. The underscore belongs to the
    // word, so `class_name` is one word and is not mistaken for `class`.
    std::size_t end = i;
    while (end < line.size() && word(end)) ++end;
    const std::string_view w = line.substr(i, end - i);
    for (const std::string_view k : WORDS)
      if (w == k) return true;
    i = end;
  }
  return false;
}

// The no_edges absence of an empty walk from `node`.
absence::Absence empty_walk_absence(const MergedGraph& graph, const answers::Locator& locator, NodeId node,
                                    HierarchyDirection direction, std::optional<NodeId> owner,
                                    std::string_view query, const possible::SiteIndex* sites,
                                    const std::function<const mentions::MentionIndex*()>& mentions) {
  // Serves for the qname, kind, name and file in the note; for a method the supertypes and the
  // sentence also draw on the owner type.
  const answers::Located at = locator.locate(node);
  // Upward, a type (or the owner of a method) may extend types declared
  // outside the repository, or name a type of which this graph holds several:
  // those are named rather than denied.
  const std::vector<UnboundSupertype> outside = direction == HierarchyDirection::Up
                                                    ? unbound_supertypes(graph, locator, owner.value_or(node))
                                                    : std::vector<UnboundSupertype>{};
  // The wording depends on what is known: with an owner it speaks of methods and overriding, then
  // come supertypes left unbound, and only when neither applies does it plainly deny any heritage
  // edge.
  std::string sentence;
  if (owner) {
    const std::string owner_qname = locator.locate(*owner).qname;
    sentence = direction == HierarchyDirection::Up
                   ? fmt::format("it implements or overrides nothing: no heritage edge leaves it, and no supertype "
                                 "of its owner `{}` declares a `{}`",
                                 owner_qname, at.name)
                   : fmt::format("nothing implements or overrides it: no heritage edge reaches it, and no type that "
                                 "implements or extends its owner `{}` declares a `{}`",
                                 owner_qname, at.name);
    // The " here; " softens the denial just made: an unbound supertype might declare the method,
    // but this graph cannot show it.
    if (!outside.empty()) sentence += " here; " + unbound_sentence(outside, true);
  } else if (!outside.empty()) {
    sentence = unbound_sentence(outside, false) + ", so no IMPLEMENTS / INHERITS_FROM edge leaves it here";
  } else {
    sentence = direction == HierarchyDirection::Up
                   ? "no IMPLEMENTS / INHERITS_FROM edge leaves it, so it has no supertype"
                   : "no IMPLEMENTS / INHERITS_FROM edge reaches it, so nothing implements or extends it";
  }
  std::vector<std::string> mechanisms = {"IMPLEMENTS", "INHERITS_FROM"};
  // Down from a type, its name written where the build read no use of it may
  // be a heritage clause no parser reads.
  std::optional<possible::Finder> finder;
  std::vector<possible::Written> written;
  // The mention index is requested only in this case, so the other questions do not pay for it.
  // Both the sites and the callback are optional, and without either one the note rests on edges
  // alone.
  if (direction == HierarchyDirection::Down && !owner && mentions && sites) {
    finder.emplace(locator, sites, mentions());
    written = finder->written(std::span(&node, 1));
    // Only a line that may declare a type is a heritage clause: the type's
    // name in a method's receiver or an annotation is no subtype.
    // The lines are read a batch at a time until that many are kept, so many
    // lines that declare nothing hide none that does.
    std::vector<possible::Written> heritage;
    // With 200 lines the batches are 0 to 64, 64 to 128, 128 to 192 and 192 to 200. Reading stops
    // as soon as 64 lines have been kept, so a common name does not force all its lines to be
    // read.
    for (std::size_t from = 0; from < written.size() && heritage.size() < MAX_HERITAGE_LINES;
         from += MAX_HERITAGE_LINES) {
      const std::size_t to = std::min(written.size(), from + MAX_HERITAGE_LINES);
      std::vector<mentions::Mention> lines;
      for (std::size_t k = from; k < to; ++k) lines.push_back(written[k].at);
      // The texts come back in the order of `lines`, so line k of the whole list is text k - from.
      // A line whose text could not be had is passed over.
      const std::vector<std::optional<std::string>> texts =
          finder->mention_index()->line_texts(lines, std::numeric_limits<std::size_t>::max());
      for (std::size_t k = from; k < to && heritage.size() < MAX_HERITAGE_LINES; ++k)
        if (texts[k - from] && declares_a_type(*texts[k - from])) heritage.push_back(std::move(written[k]));
    }
    // From here on only the kept lines count, so the sentence and the marks set on the absence
    // speak of the same places.
    written = std::move(heritage);
    sentence += possible::clause(*finder, {}, written, "a type may extend or implement it there");
  }
  // The note must be finished before the call below, which moves `mechanisms` away after the
  // unread clause has used it.
  std::string note = fmt::format("`{}` ({}) in this graph: {}{}", at.qname, at.kind, sentence,
                                 unread::clause(std::span(&at.file, 1), mechanisms));
  absence::Absence a = absence::build(graph, query, absence::NO_EDGES, std::move(note), std::move(mechanisms),
                                      at.file ? std::optional<std::string_view>(*at.file) : std::nullopt);
  // Needs the absence already built, and applies only when the mention search above was run.
  if (finder) possible::mark(a, *finder, {}, written, std::span(&node, 1));
  absence::log(a, "implementors");
  return a;
}

}  // namespace

std::string_view direction_name(HierarchyDirection d) { return d == HierarchyDirection::Down ? "Down" : "Up"; }

std::string_view tier_name(Tier t) {
  switch (t) {
    case Tier::Fact:
      return "FACT";
    case Tier::Derived:
      return "DERIVED";
    case Tier::Heuristic:
      return "HEURISTIC";
  }
  // Reached only for a value outside the enumerators; the weakest label is the cautious answer.
  return "HEURISTIC";
}

// Turns the confidence of one edge into a tier: Strong to Fact, Medium to Derived, Weak to
// Heuristic, and anything else to the weakest.
Tier tier_of_confidence(Confidence c) {
  switch (c) {
    case Confidence::Strong:
      return Tier::Fact;
    case Confidence::Medium:
      return Tier::Derived;
    case Confidence::Weak:
      return Tier::Heuristic;
  }
  return Tier::Heuristic;
}

// The three parts are folded in one after another, so their order matters and an edge and its
// reverse normally hash differently. The key holds both ends and the category, since one pair of
// nodes can be linked by both heritage categories.
std::size_t HeritageKeyHash::operator()(const HeritageKey& k) const noexcept {
  std::size_t x = std::hash<NodeId>{}(std::get<0>(k));
  x ^= std::hash<NodeId>{}(std::get<1>(k)) + 0x9e3779b97f4a7c15ull + (x << 6) + (x >> 2);
  x ^= std::get<2>(k).value + 0x9e3779b97f4a7c15ull + (x << 6) + (x >> 2);
  return x;
}

void Implementor::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("id", id.value).field("qname", qname).field("name", name).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line);
  w.field("live", live).field("relation", relation).field("depth", depth);
  w.field_or_null("via", via).field("tier", tier).end_object();
}

// Each row carries the weakest tier found on its path from the start. rows needs `confidences`
// keyed by the stored direction of an edge, from subtype to supertype, whichever way the walk
// goes.
std::vector<Row> rows(const vesk_activation::Adjacency& adjacency, const Confidences& confidences, NodeId start,
                      HierarchyDirection direction, std::size_t max_depth) {
  const NodeId seeds[] = {start};
  // Heritage edges point from subtype to supertype, so finding implementors means following them
  // backward and finding supertypes means following them forward.
  const auto walked = vesk_activation::algo::reach::bfs(
      adjacency, seeds,
      direction == HierarchyDirection::Down ? vesk_activation::Walk::Backward : vesk_activation::Walk::Forward,
      max_depth);
  std::unordered_map<NodeId, Tier> tiers;
  // The start is given the strongest tier, so a first-step row takes exactly the tier of its own
  // edge.
  tiers.emplace(start, Tier::Fact);
  std::vector<Row> out;
  out.reserve(walked.reached.size());
  for (const auto& r : walked.reached) {
    // Walking down, the node reached is the subtype and comes first in the key; walking up, it is
    // the supertype and comes second. Swapping them would miss the map and turn every tier into
    // Heuristic.
    const HeritageKey key = direction == HierarchyDirection::Down ? HeritageKey{r.node, r.parent, r.category}
                                                                  : HeritageKey{r.parent, r.node, r.category};
    const auto c = confidences.find(key);
    const Tier edge_tier = c == confidences.end() ? Tier::Heuristic : tier_of_confidence(c->second);
    const auto p = tiers.find(r.parent);
    const Tier parent_tier = p == tiers.end() ? Tier::Fact : p->second;
    // The larger value is the weaker tier, which needs the Tier enumerators to run from Fact to
    // Heuristic. Edges of Strong, Weak and Strong along a path give Fact, Heuristic and Heuristic.
    const Tier tier = std::max(edge_tier, parent_tier);
    // Kept for the children of this node. Breadth-first order reports a parent before its
    // children, so the lookup above finds the parent's tier.
    tiers[r.node] = tier;
    out.push_back(Row{r.node, static_cast<std::uint64_t>(r.depth), r.parent, r.category, tier});
  }
  return out;
}

WalkResult walk(const MergedGraph& graph, const LiveSet& live, NodeId node, HierarchyDirection direction,
                bool transitive) {
  const vesk_activation::CategorySet heritage = vesk_activation::CategorySet::of({ec::IMPLEMENTS, ec::INHERITS_FROM});
  const vesk_activation::Adjacency adjacency =
      vesk_activation::Adjacency::build_capped(graph, heritage, vesk_activation::ADJACENCY_CAP);
  // A node of unknown kind is not a method and is walked like a type.
  const bool is_method = graph.kind_of(node) == nk::METHOD;

  Confidences confidences;
  std::unordered_map<NodeId, NodeId> owner_of;
  std::unordered_map<NodeId, std::vector<NodeId>> methods_of;
  for (const Edge& e : graph.all_edges()) {
    if (e.category == ec::IMPLEMENTS || e.category == ec::INHERITS_FROM) {
      // emplace keeps the first confidence when the same edge occurs again with the same category.
      confidences.emplace(HeritageKey{e.from, e.to, e.category}, e.confidence);
    } else if (is_method && e.category == ec::DEFINES) {
      // Ownership counts only from a type kind to a method, so a module or file that defines a
      // method does not become its owner.
      if (graph.kind_of(e.to) != nk::METHOD) continue;
      const auto from_kind = graph.kind_of(e.from);
      if (!from_kind || !is_type_kind(*from_kind)) continue;
      // The first defining type stays the owner; the duplicate check below keeps a repeated edge
      // from listing a method twice.
      owner_of.emplace(e.to, e.from);
      std::vector<NodeId>& list = methods_of[e.from];
      if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
    }
  }

  // Without `transitive` only direct neighbours are reported; with it the walk has no depth limit.
  const std::size_t max_depth = transitive ? std::numeric_limits<std::size_t>::max() : 1;
  WalkResult result;
  std::vector<Row> method_rows;
  if (is_method) {
    const auto o = owner_of.find(node);
    // Reported even when no row follows, because the explanation of an empty answer names the
    // owner.
    if (o != owner_of.end()) result.owner = o->second;
    const std::string* own_name = name_of(graph, node);
    if (result.owner && own_name != nullptr) {
      // A method is matched through its owner. Going down from `run` of an interface `Job`, a
      // class `Timer` that implements it is reached at depth 1, and the `run` of `Timer` becomes a
      // row with that depth and the tier of that edge.
      for (const Row& type_row : rows(adjacency, confidences, *result.owner, direction, max_depth)) {
        const auto m = methods_of.find(type_row.node);
        if (m == methods_of.end()) continue;
        for (const NodeId method : m->second) {
          if (method == node) continue;
          const std::string* name = name_of(graph, method);
          // Methods are paired by name alone, with no look at parameters, so each overload in a
          // reached type gives its own row.
          if (name == nullptr || *name != *own_name) continue;
          method_rows.push_back(Row{method, type_row.depth, type_row.parent, type_row.relation, type_row.tier});
        }
      }
    }
  }
  std::unordered_set<NodeId> method_nodes;
  // Filled before the rows are moved out on the next line, which leaves method_rows with nothing
  // to read.
  for (const Row& r : method_rows) method_nodes.insert(r.node);
  result.rows = std::move(method_rows);
  // For a type this is the whole answer. For a method it adds what heritage edges on the method
  // itself reach, and a method already found through its owner keeps that earlier row.
  for (Row& r : rows(adjacency, confidences, node, direction, max_depth)) {
    if (!method_nodes.contains(r.node)) result.rows.push_back(r);
  }

  const answers::Locator locator(graph);
  for (const Row& r : result.rows) {
    answers::Located at = locator.locate(r.node);
    // A node that cannot be located is left out of `implementors` but stays in `rows`, so the two
    // lists can differ in length.
    if (at.kind == "UNKNOWN") continue;
    Implementor row;
    row.id = r.node;
    row.qname = std::move(at.qname);
    row.name = std::move(at.name);
    row.kind = std::move(at.kind);
    row.file = std::move(at.file);
    row.line = at.line;
    row.live = live.contains(r.node);
    row.relation = std::string(vesk_code_domain::edge_category::name(r.relation));
    row.depth = r.depth;
    // At depth 1 the parent is the asked node or its owner, which the caller already knows. From
    // depth 2 on, `via` names the step in between; for a row found through the owner that is a
    // type, not a method.
    if (r.depth >= 2) {
      answers::Located parent = locator.locate(r.parent);
      if (parent.kind != "UNKNOWN") row.via = std::move(parent.qname);
    }
    row.tier = std::string(tier_name(r.tier));
    result.implementors.push_back(std::move(row));
  }
  return result;
}

absence::Answer<Implementor> implementors_with_live(const MergedGraph& graph, const LiveSet& live,
                                                    std::string_view qname, HierarchyDirection direction,
                                                    bool transitive, const possible::SiteIndex* sites,
                                                    std::function<const mentions::MentionIndex*()> mentions) {
  const std::string_view target = vesk_code_domain::unicode_ws::trim(qname);

  // The asked node: an exact hit among the type and method kinds, else among all kinds.
  std::optional<NodeId> node;
  // Trying type and method kinds first keeps a module or file of the same name from being taken as
  // the asked node. One row is enough, because find sorts exact matches to the front.
  find::FindOptions typed;
  typed.kinds = std::vector<NodeKindId>(LOOKUP_KINDS.begin(), LOOKUP_KINDS.end());
  typed.top_k = 1;
  const find::SearchResult first = find::search(graph, target, typed);
  if (!first.rows.empty() && is_exact(first.rows.front())) node = first.rows.front().id;
  if (!node) {
    find::FindOptions any;
    // Only the front row can become the node. All of the rows, up to three, go into the
    // unknown-symbol answer when it is not exact.
    any.top_k = 3;
    const find::SearchResult second = find::search(graph, target, any);
    if (!second.rows.empty() && is_exact(second.rows.front())) {
      node = second.rows.front().id;
    } else {
      // This path returns early, so it writes the same two log lines as the normal path, with zero
      // counts.
      answers::log_live_annotate("implementors", 0, 0);
      absence::Answer<Implementor> answer;
      answer.absence = absence::unknown_symbol(graph, "implementors", qname, {"IMPLEMENTS", "INHERITS_FROM"},
                                               second.rows);
      log_summary(target, direction, transitive, answer.results);
      return answer;
    }
  }

  WalkResult walked = walk(graph, live, *node, direction, transitive);
  std::size_t live_rows = 0;
  // Counted before the implementors are moved into the answer below.
  for (const Implementor& r : walked.implementors) live_rows += r.live ? 1 : 0;
  answers::log_live_annotate("implementors", walked.implementors.size(), live_rows);
  // Only the implementors are moved out of `walked`, so the callback may still read the owner. It
  // builds a Locator of its own because the one used in walk is gone by then.
  auto answer = absence::Answer<Implementor>::from_results(std::move(walked.implementors), [&] {
    const answers::Locator locator(graph);
    return empty_walk_absence(graph, locator, *node, direction, walked.owner, qname, sites, mentions);
  });
  log_summary(target, direction, transitive, answer.results);
  return answer;
}

}  // namespace vesk_engine::implementors
