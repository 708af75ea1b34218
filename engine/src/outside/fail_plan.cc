// Which nodes the failing tests of a test snapshot point at, and the FAIL
// entries they get: the test's own node (by file and line, by qualified
// name, by bare name) and up to five implicated frames of its trace.
#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "json_read.h"
#include "outside/test_reports.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/query/signals.h"

namespace vesk_engine::outside {

namespace {

namespace jr = json_read;
namespace nk = vesk_core::node_kind;
using jr::Value;
using vesk_core::NodeId;

// Extensions, without the dot, that qname_tokens drops from the end of a classname written as a
// path, so that "tests/test_a.py" gives the tokens tests and test_a. The array length is spelled
// out and must change with the list.
constexpr std::array<std::string_view, 31> kExtensions = {
    "py", "go", "rs",  "java", "kt", "kts", "scala", "groovy", "ts", "tsx", "js",  "jsx", "mjs", "cjs", "rb", "php",
    "cs", "swift", "dart", "ex", "exs", "sol", "c",     "cc",     "cpp", "cxx", "h", "hpp", "clj", "cljs", "vue"};

// In the order map_test tries them: a location, then a qualified name, then a bare name.
enum class FailureVia { file_line, qname, name };
std::string_view via_text(FailureVia v) {
  return v == FailureVia::file_line ? "file_line" : v == FailureVia::qname ? "qname" : "name";
}

// Identifies a test across runs: failures in different runs join one entry only when both
// classname and name agree.
std::string test_id(const Case& c) { return c.classname ? fmt::format("{}::{}", *c.classname, c.name) : c.name; }

std::string_view last_piece(std::string_view s) {
  const auto cut = s.rfind("::");
  return cut == std::string_view::npos ? s : s.substr(cut + 2);
}

// Signals of one call, each distinct (text, kind) once.
struct Batch {
  // A signal's index here is also the index of its result in the list resolve_signals returns, so
  // items are appended and never moved or removed.
  std::vector<std::pair<std::string, std::string>> items;
  std::map<std::pair<std::string, std::string>, std::size_t> seen;

  // Returns the index of the signal, reusing the earlier one when the same text and kind were
  // added before. Many cases can thus share one lookup.
  std::size_t item(std::string text, std::string_view kind) {
    auto key = std::pair{std::move(text), std::string(kind)};
    if (auto it = seen.find(key); it != seen.end()) return it->second;
    items.push_back(key);
    seen.emplace(std::move(key), items.size() - 1);
    return items.size() - 1;
  }
};

// For one case, the indexes of its signals in Batch::items. Each test candidate keeps its text as
// well, because map_test checks the resolved node against it.
struct CaseItems {
  std::optional<std::size_t> frame;
  std::vector<std::pair<std::string, std::size_t>> tests;
  std::optional<std::size_t> trace;
};

// The failures gathered under one key. It is created from its first case, since add() reads latest
// without a null check.
struct Agg {
  const Case* latest = nullptr;
  std::set<std::uint32_t> seqs;
  std::optional<FailureVia> via;

  // A run counts once however often it is added. The newest run supplies the reported case and the
  // way it was mapped; on an equal seq the earlier case stays.
  void add(const Case* c, std::optional<FailureVia> how) {
    seqs.insert(c->seq);
    if (latest->seq < c->seq) {
      latest = c;
      if (how) via = how;
    }
  }
};

// (node, test id) and (node, test id, frame) keys order by the node id as a number.
using PrimaryKey = std::pair<NodeId, std::string>;
using FrameKey = std::tuple<NodeId, std::string, std::size_t>;

// Builds the members common to both roles. Source and report are redacted here, while the run
// label was already redacted in RunWindow::build and brings its count along. One masked piece in
// any of the three, or a case already flagged, sets "redacted".
Value fail_entry(const std::string& test, std::string id, const Case& latest, std::uint64_t fails,
                 const RunWindow& window) {
  const auto source = vesk_code_domain::snapshots::redact_untrusted(latest.source);
  const auto report = vesk_code_domain::snapshots::redact_untrusted(latest.report);
  std::optional<Value> run;
  std::uint64_t masked = source.count + report.count;
  if (auto it = window.labels.find(latest.seq); it != window.labels.end()) {
    run = jr::text_value(it->second.first);
    masked += it->second.second;
  }
  return jr::object({
      {"fails", jr::number_value(fails)},
      {"id", jr::text_value(std::move(id))},
      {"last_failed_seq", jr::number_value(latest.seq)},
      {"latest_seq", jr::number_value(window.latest_seq)},
      {"message", latest.message ? std::optional<Value>(jr::text_value(*latest.message)) : std::nullopt},
      {"redacted", latest.redacted || masked > 0 ? std::optional<Value>(jr::bool_value(true)) : std::nullopt},
      {"report", jr::text_value(report.text)},
      {"run", std::move(run)},
      {"source", jr::text_value(source.text)},
      {"status", jr::text_value(latest.status)},
      {"test", jr::text_value(test)},
      {"window", jr::number_value(window.window)},
  });
}

// Sorts again after appending, because fail_entry lists its members in key order and the added
// ones must fit in. An existing key is not replaced, so callers add only keys that fail_entry does
// not write.
void set_member(Value& object, std::string_view key, Value v) {
  object.members.emplace_back(std::string(key), std::move(v));
  std::stable_sort(object.members.begin(), object.members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// Redacts each run label once here, not once per entry. A later run with the same seq overwrites
// the label, and a run without a label gets no element in the map.
RunWindow RunWindow::build(std::span<const vesk_code_domain::snapshots::TestRun> runs) {
  RunWindow w;
  for (const auto& r : runs)
    if (r.run) {
      auto red = vesk_code_domain::snapshots::redact_untrusted(*r.run);
      w.labels.insert_or_assign(r.seq, std::pair{std::move(red.text), red.count});
    }
  w.window = runs.size();
  // Takes the last run's seq, so the runs must come with the newest at the end.
  w.latest_seq = runs.empty() ? 0 : runs.back().seq;
  return w;
}

// Cuts parameters and subtests: "test_add[1-2]" becomes "test_add" and "TestSum/zero" becomes
// "TestSum". A text that starts with one of these characters stays whole, so the result is empty
// only for empty input.
std::string_view base_name(std::string_view text) {
  const auto cut = text.find_first_of("(/[");
  if (cut == std::string_view::npos || cut == 0) return text;
  return text.substr(0, cut);
}

// Returns the candidate qualified names, longest first. Classname "tests.test_a.TestX" with name
// "test_y[1]" gives "tests::test_a::TestX::test_y", then "test_a::TestX::test_y", then
// "TestX::test_y". The leading pieces are dropped in turn because a report may name more of the
// path than the graph does.
std::vector<std::string> qname_tokens(const Case& c) {
  std::vector<std::string> tokens;
  const std::string_view cls = c.classname ? std::string_view(*c.classname) : std::string_view();
  for (std::size_t i = 0; i <= cls.size();) {
    // Each separator character splits by itself, so "::" leaves an empty piece between its colons,
    // which is skipped.
    const auto end = cls.find_first_of(".:/\\", i);
    const std::string_view piece = cls.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!piece.empty()) tokens.emplace_back(piece);
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  // Needs two tokens, so that a classname consisting only of "go" or "c" is kept. It must run
  // before the pieces of the name are added, or it would test the test's own name.
  if (tokens.size() >= 2 && std::find(kExtensions.begin(), kExtensions.end(), tokens.back()) != kExtensions.end())
    tokens.pop_back();
  std::vector<std::string_view> pieces;
  std::string_view name = c.name;
  for (std::size_t i = 0; i <= name.size();) {
    const auto end = name.find("::", i);
    const std::string_view piece = name.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    i = end + 2;
  }
  if (pieces.empty()) return {};
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) tokens.emplace_back(pieces[i]);
  tokens.emplace_back(base_name(pieces.back()));
  // A token with white space, as in a test named by a sentence, cannot form a qualified name. All
  // candidates are given up, and map_test is left with the location and the bare name.
  for (const std::string& t : tokens)
    if (vesk_code_domain::unicode_ws::contains_ws(t)) return {};
  std::vector<std::string> out;
  // Stops before the last token: a lone name is no qualified name and is handled by the last step
  // of map_test.
  for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
    std::string joined = tokens[j];
    for (std::size_t k = j + 1; k < tokens.size(); ++k) joined += "::" + tokens[k];
    out.push_back(std::move(joined));
  }
  return out;
}

// Works on the cases of one run. A missing classname and an empty one make the same key, and the
// keys are views into the cases.
std::vector<const Case*> dedup_by_classname(std::span<const Case* const> cases, std::uint64_t& removed) {
  std::vector<const Case*> out;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> at;
  for (const Case* c : cases) {
    const std::pair key{c->classname ? std::string_view(*c->classname) : std::string_view(), std::string_view(c->name)};
    auto [it, fresh] = at.try_emplace(key, out.size());
    if (fresh) {
      out.push_back(c);
      continue;
    }
    ++removed;
    // The junit case takes over the slot of the one it replaces, so the order of first appearance
    // holds.
    if (out[it->second]->source != "junit" && c->source == "junit") out[it->second] = c;
  }
  // Puts junit first because plan_fail_cells keeps whichever source it meets first for a test on a
  // node.
  if (out.size() > 1)
    std::stable_partition(out.begin(), out.end(), [](const Case* c) { return c->source == "junit"; });
  return out;
}

FailPlan plan_fail_cells(const vesk_graph::types::MergedGraph& graph, const RepoIndex& index,
                         std::span<const Case> cases, const RunWindow& window) {
  FailPlan plan;
  // 1-2. By run, without repeats.
  std::map<std::uint32_t, std::vector<const Case*>> by_seq;
  // The map orders the runs by ascending seq, and flat keeps that order.
  for (const Case& c : cases) by_seq[c.seq].push_back(&c);
  std::vector<const Case*> flat;
  for (const auto& [seq, list] : by_seq)
    for (const Case* c : dedup_by_classname(list, plan.deduplicated)) flat.push_back(c);

  // 3-4. Every signal resolved once.
  Batch batch;
  std::vector<CaseItems> items(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const Case& c = *flat[i];
    // Written like a Python traceback line, so that a plain file and line can be resolved as a
    // stack trace of one frame.
    if (c.file && c.line) items[i].frame = batch.item(fmt::format("File \"{}\", line {}", *c.file, *c.line), "stacktrace");
    for (std::string& cand : qname_tokens(c)) {
      const std::size_t pos = batch.item(cand, "test");
      items[i].tests.emplace_back(std::move(cand), pos);
    }
    if (c.trace && !vesk_code_domain::unicode_ws::trim(*c.trace).empty())
      items[i].trace = batch.item(*c.trace, "stacktrace");
  }
  std::vector<std::vector<NodeId>> resolved;
  // One call resolves the signals of all cases together; the results are read back by index
  // through nodes_at.
  if (!batch.items.empty()) resolved = vesk_graph::signal::resolve_signals(graph, batch.items);
  auto nodes_at = [&](std::optional<std::size_t> pos) -> std::span<const NodeId> {
    if (!pos || *pos >= resolved.size()) return {};
    return resolved[*pos];
  };

  // 5. The primary node.
  auto map_test = [&](const Case& c, const CaseItems& it) -> std::optional<std::pair<NodeId, FailureVia>> {
    // Only the first resolved node is considered, and it must be a function or method in the
    // reported file. Otherwise the names are tried. The frame index is set only when the case has
    // a file, which makes reading c.file valid here.
    if (auto frame = nodes_at(it.frame); !frame.empty()) {
      const Facts* f = index.facts_of(frame[0]);
      if (f && (f->kind == nk::FUNCTION || f->kind == nk::METHOD) && index.file_is(frame[0], *c.file))
        return std::pair{frame[0], FailureVia::file_line};
    }
    for (const auto& [cand, pos] : it.tests) {
      auto list = nodes_at(pos);
      if (list.empty()) continue;
      const std::optional<std::string_view> qn = graph.qname_of(list[0]);
      // The leading "::" makes the suffix match end on a whole piece: "pkg::test_a::f" matches
      // "test_a::f", but "pkg::my_test_a::f" does not.
      const std::string tail = "::" + cand;
      if (!qn || (*qn != cand && !qn->ends_with(tail))) continue;
      std::vector<NodeId> x;
      const auto seg = index.segment(last_piece(cand));
      // Exact names win; suffix matches are collected only when there is no exact one.
      for (NodeId n : seg)
        if (index.facts_of(n)->qname == cand) x.push_back(n);
      if (x.empty())
        for (NodeId n : seg)
          if (index.facts_of(n)->qname.ends_with(tail)) x.push_back(n);
      if (x.empty()) continue;
      // The reported file narrows several matches, but when none of them lies in it the whole list
      // is kept.
      if (x.size() > 1 && c.file) {
        std::vector<NodeId> y;
        for (NodeId n : x)
          if (index.file_is(n, *c.file)) y.push_back(n);
        if (!y.empty()) x = std::move(y);
      }
      if (auto p = graph.pick_primary(x)) return std::pair{*p, FailureVia::qname};
    }
    // A bare name is weak evidence, so it counts only when exactly one node bears it.
    if (auto named = index.named(base_name(last_piece(c.name))); named.size() == 1)
      return std::pair{named[0], FailureVia::name};
    return std::nullopt;
  };

  std::map<std::tuple<std::uint32_t, NodeId, std::string_view>, std::string_view> sources;
  std::map<PrimaryKey, Agg> primary;
  std::map<FrameKey, Agg> implicated;
  std::set<std::string> unmapped;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const Case& c = *flat[i];
    const std::string tid = test_id(c);
    const auto mapped = map_test(c, items[i]);
    // 6. A failure of one test on one node counts once per run, whatever reported it.
    if (mapped) {
      // The key leaves out the classname, so two reporters that write it differently still meet on
      // the same node. The second source is dropped together with its trace; repeats from the same
      // source go on to the aggregate.
      auto [src, fresh] = sources.try_emplace({c.seq, mapped->first, c.name}, c.source);
      if (!fresh && src->second != c.source) {
        ++plan.deduplicated;
        continue;
      }
      auto [agg, made] = primary.try_emplace({mapped->first, tid}, Agg{&c, {c.seq}, mapped->second});
      if (!made) agg->second.add(&c, mapped->second);
    } else {
      unmapped.insert(tid);
    }
    // 7. Implicated frames.
    auto trace = nodes_at(items[i].trace);
    // Unmapped cases get here too, so a test can have implicated frames without a primary node.
    if (trace.empty()) continue;
    std::optional<std::string_view> primary_file;
    if (mapped)
      if (const Facts* f = index.facts_of(mapped->first); f && f->file) primary_file = *f->file;
    std::size_t accepted = 0;
    // Skipped nodes do not use up the limit, and pos stays the index in the resolved trace. If 0
    // is the test itself and 1 a fixture, the first accepted frame is 2.
    for (std::size_t pos = 0; pos < trace.size() && accepted < kMaxImplicated; ++pos) {
      const NodeId n = trace[pos];
      const Facts* f = index.facts_of(n);
      if (!f || (mapped && n == mapped->first) || f->is_fixture) continue;
      if (primary_file && f->file && *f->file == *primary_file) continue;
      ++accepted;
      auto [agg, made] = implicated.try_emplace({n, tid, pos}, Agg{&c, {c.seq}, std::nullopt});
      if (!made) agg->second.add(&c, std::nullopt);
    }
  }

  // 8. Entries.
  for (const auto& [key, agg] : primary) {
    // The number of fails is the number of distinct runs: cases from runs 4, 6 and 6 give 2.
    Value e = fail_entry(key.second, key.second, *agg.latest, agg.seqs.size(), window);
    set_member(e, "role", jr::text_value("test"));
    set_member(e, "via", jr::text_value(std::string(via_text(*agg.via))));
    plan.entries[key.first].push_back(std::move(e));
    ++(*agg.via == FailureVia::file_line ? plan.file_line : *agg.via == FailureVia::qname ? plan.qname : plan.name);
  }
  for (const auto& [key, agg] : implicated) {
    const auto& [node, tid, pos] = key;
    // The frame suffix, as in "T::test_y#2", keeps this id apart from the primary entry and from
    // the test's other frames.
    Value e = fail_entry(tid, fmt::format("{}#{}", tid, pos), *agg.latest, agg.seqs.size(), window);
    set_member(e, "frame", jr::number_value(pos));
    set_member(e, "role", jr::text_value("implicated"));
    plan.entries[node].push_back(std::move(e));
  }
  // 9. Counts.
  std::set<std::string_view> mapped_tests;
  // A test that was mapped in at least one run is not counted as unmapped for the others.
  for (const auto& [key, agg] : primary) mapped_tests.insert(key.second);
  for (const std::string& t : unmapped)
    if (!mapped_tests.contains(t)) ++plan.unmapped;
  plan.cases = plan.file_line + plan.qname + plan.name + plan.unmapped;
  plan.implicated = implicated.size();
  return plan;
}

}  // namespace vesk_engine::outside
