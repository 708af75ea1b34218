// The overlay trial: the repositories built with the current overlay text,
// the merged text and each leave-one-out text, equal texts built once.
#include "vesk/engine/overlay/trial.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "overlay_build.h"
#include "overlay_file.h"
#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/overlay/overlay_delta.h"

namespace vesk_engine::overlay {

namespace {

using vesk_code_domain::vesk_config::OVERLAY_FILE;
namespace gaps = vesk_engine::gaps;
namespace assembly = vesk_engine::assembly;

// The base text of the first repository.
std::expected<BaseOverlay, std::string> base_overlay(std::span<const std::string> repo_paths) {
  // This check must come first, because front() on an empty span is undefined.
  if (repo_paths.empty()) return std::unexpected(std::string("overlay try: no repo paths"));
  auto base = read_base_overlay(repo_paths.front());
  if (base) return std::move(*base);
  // An error without a cause means the file was read but its text was rejected. An error with a
  // cause is a failed read, and its reason goes into the message.
  if (!base.error()) return std::unexpected(fmt::format("{}: not valid UTF-8", OVERLAY_FILE));
  return std::unexpected(fmt::format("{}: cannot read: {}", OVERLAY_FILE, vesk_core::fs::cause_text(*base.error())));
}

// One trial: the texts built so far and what each build measured.
class Trial {
 public:
  // The paths are kept as a view, so the caller's list must outlive the trial.
  Trial(std::span<const std::string> paths, std::string surface) : paths_(paths), surface_(std::move(surface)) {
    // The parse cache belongs to a single repository path. With several paths cache_ stays empty,
    // and measure() builds through the route that takes all of them.
    if (paths_.size() == 1) cache_.emplace(vesk_engine::cache::ParseCache::load(paths_.front()));
  }

  // Returns the position of the text's measurements, to be passed to at(). An error from the build
  // or from the report leaves both vectors as they were, so positions handed out earlier stay
  // valid.
  std::expected<std::size_t, std::string> measure(const std::string& text) {
    // 1. A text built before is not built again.
    if (const auto hit = std::find(texts_.begin(), texts_.end(), text); hit != texts_.end())
      return static_cast<std::size_t>(hit - texts_.begin());
    // 2. The build, the overlay given as text.
    assembly::GenerateOpts opts;
    // The overlay text is passed through the options, so a trial text does not have to be written
    // to the repository first.
    opts.overlay_text = text;
    opts.overlay = true;
    assembly::BuildResult built =
        cache_ ? build_repo(paths_.front(), *cache_, opts) : assembly::generate_many_opts(paths_, true, opts);
    if (!built) return std::unexpected(std::move(built.error()));
    // texts_ is still empty during the first build, since texts are appended at the end of a
    // successful measure(). The first build's parses are therefore left out, and this sum shows
    // what the later overlay texts cost in reparsing.
    if (cache_ && !texts_.empty()) reparsed_after_first_ += cache_->reparsed;
    // 3. Counts and gap ids. Without roots the report reads no repository
    // file, so it sees the graph categories only.
    Measured m;
    m.counts = gaps::graph_counts(built->graph);
    gaps::GapsArgs args;
    args.surface = surface_;
    auto report = gaps::gaps_report(built->graph, {}, args);
    if (!report) return std::unexpected(std::move(report.error()));
    // Gap ids go into a set because closed_between() and stanza_trial() ask for membership one id
    // at a time.
    for (gaps::GapRow& row : report->rows) m.gaps.insert(std::move(row.id));
    // 4. Kept in build order.
    texts_.push_back(text);
    // Both vectors grow together, after the last step that can return an error. Position i in
    // texts_ thus belongs to position i in measured_, which the lookup in step 1 depends on.
    measured_.push_back(std::move(m));
    return measured_.size() - 1;
  }

  // Saves the single repository's parse cache; a failure is only a warning.
  void finish() const {
    // There is nothing to save when several repositories were built. try_merged() gets here after
    // its last build, so an error on the way returns without saving the cache.
    if (!cache_) return;
    if (auto saved = cache_->save_changed(paths_.front()); !saved)
      vesk_core::diag::diag_line(fmt::format("[incremental] {}: warning: failed to save parse cache: {}", paths_.front(),
                                             saved.error().message));
  }

  // The reference points into a vector that measure() may reallocate. Take it once the last text
  // is measured, as try_merged() does. The index is not checked and must come from measure().
  const Measured& at(std::size_t i) const { return measured_[i]; }
  // Counts distinct texts. Two stanzas ask for four measurements (base, merged and two left out),
  // but if one of the left-out texts equals the base text, the result is 3.
  std::uint64_t builds() const { return texts_.size(); }
  std::uint64_t reparsed_after_first() const { return reparsed_after_first_; }

 private:
  std::span<const std::string> paths_;
  std::string surface_;
  std::optional<vesk_engine::cache::ParseCache> cache_;
  std::vector<std::string> texts_;
  std::vector<Measured> measured_;
  std::uint64_t reparsed_after_first_ = 0;
};

// The stanza's gap ids that are open in `before` and closed in `after`.
std::vector<std::string> closed_between(const std::vector<std::string>& ids, const Measured& before,
                                        const Measured& after) {
  // The result keeps the order of the ids, and an id listed twice comes out twice. An id that was
  // not open before is not reported as closed.
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (before.gaps.contains(id) && !after.gaps.contains(id)) out.push_back(id);
  return out;
}

}  // namespace

GraphDelta GraphDelta::between(const GraphCounts& from, const GraphCounts& to) {
  // The order of the arguments gives the sign its meaning: stanza_trial() reads a positive entry
  // as a count that is higher in `to` than in `from`.
  return GraphDelta{gaps::tally_delta(from.nodes_by_kind, to.nodes_by_kind),
                    gaps::tally_delta(from.edges_by_category, to.edges_by_category),
                    gaps::tally_delta(from.gaps_by_category, to.gaps_by_category)};
}

void GraphDelta::write(vesk_core::json::Writer& w) const {
  w.begin_object();
  gaps::write_delta(w, "nodes", nodes);
  gaps::write_delta(w, "edges", edges);
  gaps::write_delta(w, "gaps", gaps);
  w.end_object();
}

void StanzaTrial::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("stanza", stanza).list("gaps", gaps).list("closes", closes).key("marginal");
  marginal.write(w);
  w.field("verdict", verdict).end_object();
}

std::string TryReport::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object().key("stanzas").begin_array();
  for (const StanzaTrial& s : stanzas) s.write(w);
  w.end_array().key("base");
  base.write(w);
  w.key("with");
  with.write(w);
  w.key("delta");
  delta.write(w);
  w.field("verdict", verdict).list("closed", closed).field("builds", builds).end_object();
  return w.take();
}

StanzaTrial stanza_trial(const StanzaRef& stanza, const Measured& base, const Measured& merged,
                         const Measured& without) {
  // Suppose a stanza lists gaps a and b, both open in the base and closed in the merged build. If
  // leaving it out reopens a alone, closes holds a, because something else in the merged text also
  // closes b.
  StanzaTrial t;
  t.stanza = stanza.handle();
  t.gaps = stanza.gaps;
  // Open before, closed with every stanza, open again without this one.
  for (const std::string& id : closed_between(stanza.gaps, base, merged))
    if (without.gaps.contains(id)) t.closes.push_back(id);
  // The comparison runs from the build without the stanza to the merged one, so it shows what this
  // stanza adds on top of all the others, not what it would do alone.
  t.marginal = GraphDelta::between(without.counts, merged.counts);
  // A single category that rises is enough, even if the total number of gaps falls.
  const bool gaps_rose = std::any_of(t.marginal.gaps.begin(), t.marginal.gaps.end(),
                                     [](const auto& kv) { return kv.second > 0; });
  // A stanza that closes one of its own gaps and raises no category is kept whatever the general
  // verdict on the counts would be. In the other cases that general verdict decides.
  t.verdict = !t.closes.empty() && !gaps_rose ? "keep" : std::string(verdict(without.counts, merged.counts));
  return t;
}

namespace {

// The trial once the base text is read and the candidate scanned.
std::expected<TryReport, std::string> try_merged(std::span<const std::string> repo_paths, const BaseOverlay& base,
                                                 const Candidate& candidate, const TryOptions& options) {
  // 4. The candidate merged in memory.
  auto merged = merge(base.file(), candidate);
  if (!merged) return std::unexpected(std::move(merged.error()));
  const std::string surface = surface_label(options.surface);

  // 6-8. Base, merged, then each stanza left out; equal texts build once.
  Trial trial(repo_paths, surface);
  // The base goes first, so its build is the one left out of the reparse count.
  auto base_at = trial.measure(base.text);
  if (!base_at) return std::unexpected(std::move(base_at.error()));
  auto merged_at = trial.measure(merged->text);
  if (!merged_at) return std::unexpected(std::move(merged_at.error()));
  // Filled in the order of merged->placed, so left_out[i] belongs to placed[i]. The report loop
  // below relies on this pairing.
  std::vector<std::size_t> left_out;
  // Without this option left_out stays empty. The report then has no stanza entries, but still has
  // the base, the merged counts and the overall verdict.
  if (options.leave_one_out) {
    for (const auto& [stanza, location] : merged->placed) {
      auto text = merged->without(stanza);
      if (!text) return std::unexpected(std::move(text.error()));
      // If removing a stanza gives back a text already measured, this returns the earlier position
      // and two entries share one measurement.
      auto at = trial.measure(*text);
      if (!at) return std::unexpected(std::move(at.error()));
      left_out.push_back(*at);
    }
  }
  // 9. The parse cache, once.
  trial.finish();

  // 10-12. The report.
  const Measured& before = trial.at(*base_at);
  const Measured& with = trial.at(*merged_at);
  TryReport report;
  for (std::size_t i = 0; i < left_out.size(); ++i)
    report.stanzas.push_back(stanza_trial(merged->placed[i].first, before, with, trial.at(left_out[i])));
  // This goes over the placed stanzas and not over report.stanzas, so closed gaps are listed
  // without the leave-one-out builds too. Stanzas may name the same gap, hence the search before
  // each append.
  for (const auto& [stanza, location] : merged->placed)
    for (std::string& id : closed_between(stanza.gaps, before, with))
      if (std::find(report.closed.begin(), report.closed.end(), id) == report.closed.end())
        report.closed.push_back(std::move(id));
  report.delta = GraphDelta::between(before.counts, with.counts);
  report.verdict = std::string(verdict(before.counts, with.counts));
  report.base = before.counts;
  report.with = with.counts;
  report.builds = trial.builds();
  report.reparsed_after_first = trial.reparsed_after_first();

  // 13. The marker line.
  const auto verdicts = [&](std::string_view v) {
    return std::count_if(report.stanzas.begin(), report.stanzas.end(), [&](const StanzaTrial& s) { return s.verdict == v; });
  };
  // The stanza count comes from the merge and the verdict counts from the report. With
  // leave-one-out off, the line can show stanzas=3 beside three zero verdict counts.
  vesk_core::diag::diag_line(fmt::format(
      "[overlay] try repo={} stanzas={} builds={} verdicts keep={} review={} drop={} gaps {}\u2192{} closed={} surface={}",
      repo_paths.front(), merged->placed.size(), report.builds, verdicts("keep"), verdicts("review"), verdicts("drop"),
      report.base.total_gaps(), report.with.total_gaps(), report.closed.size(), surface));
  return report;
}

}  // namespace

// The base is read before the candidate is scanned, so when both are bad the caller gets the base
// error.
std::expected<TryReport, std::string> try_candidate(std::span<const std::string> repo_paths,
                                                    std::string_view candidate, const TryOptions& options) {
  // 1-2. The base overlay of the first repository.
  auto base = base_overlay(repo_paths);
  if (!base) return std::unexpected(std::move(base.error()));
  // 3. The candidate scanned.
  auto parsed = scan(candidate).into_result();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return try_merged(repo_paths, *base, *parsed, options);
}

// For a candidate that is already scanned. It joins the same path as the text form from the merge
// on.
std::expected<TryReport, std::string> try_candidate(std::span<const std::string> repo_paths,
                                                    const Candidate& candidate, const TryOptions& options) {
  auto base = base_overlay(repo_paths);
  if (!base) return std::unexpected(std::move(base.error()));
  return try_merged(repo_paths, *base, candidate, options);
}

}  // namespace vesk_engine::overlay
