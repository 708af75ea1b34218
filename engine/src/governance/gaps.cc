// The frame of the blind-spot report: gap ids, row order, the category filter
// and cap, the counts, the declared HTTP wrappers and the "[gaps]" line. The
// rows themselves come from collect_rows (gaps_rows.cc).
#include "vesk/engine/governance/gaps.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>

#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"

namespace vesk_engine::gaps {

namespace {

std::size_t position_of(std::string_view category) {
  const auto it = std::find(GAP_CATEGORIES.begin(), GAP_CATEGORIES.end(), category);
  return static_cast<std::size_t>(it - GAP_CATEGORIES.begin());  // 12 when unknown
}

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string Ids::id(std::string_view category, std::string key) {
  // The hashed text: category, 0x1F, key (category names hold no 0x1F, so it
  // also names the pair uniquely).
  std::string bytes;
  bytes.reserve(category.size() + 1 + key.size() + 4);
  bytes.append(category).push_back('\x1f');
  bytes.append(key);
  const std::uint64_t earlier = seen_[bytes]++;
  if (earlier > 0) bytes += fmt::format("\x1f{}", earlier + 1);
  return fmt::format("gap:{:016x}", XXH64(bytes.data(), bytes.size(), 0));
}

bool row_less(const GapRow& a, const GapRow& b) {
  const std::size_t pa = position_of(a.category), pb = position_of(b.category);
  if (pa != pb) return pa < pb;
  if (a.file != b.file) return a.file < b.file;  // none before any file
  if (a.line != b.line) return a.line < b.line;
  if (a.qname != b.qname) return a.qname < b.qname;
  return a.detail < b.detail;
}

void GapRow::write_fields(vesk_core::json::Writer& w) const {
  w.field("id", id).field("category", category).field("qname", qname).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line);
  w.field("detail", detail).field("suggest", suggest).field("tier", tier);
  if (draft) w.field("draft", *draft);
}

void GapRow::write(vesk_core::json::Writer& w) const {
  w.begin_object();
  write_fields(w);
  w.end_object();
}

void GapsReport::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("counts").begin_object();
  for (const auto& [name, n] : counts) w.field(name, n);
  w.end_object().list("skipped", skipped).key("rows").begin_array();
  for (const GapRow& r : rows) r.write(w);
  w.end_array().end_object();
}

DeclaredWrappers declared_wrappers(const RepoRoots& roots) {
  DeclaredWrappers out;
  for (const auto& [repo, root] : roots) {
    const auto loaded = vesk_code_domain::vesk_config::load(root);
    if (!loaded) continue;
    for (const auto& stanza : loaded->config.wrapper) {
      const auto& decl = stanza.value;
      if (decl.kind != "http") continue;
      const auto cut = decl.call.find_last_of(".:");
      const std::string short_name = cut == std::string::npos ? decl.call : decl.call.substr(cut + 1);
      if (short_name.empty()) continue;
      out[repo].try_emplace(short_name, decl.call);
    }
  }
  return out;
}

std::expected<GapsReport, std::string> gaps_report(const MergedGraph& graph, const RepoRoots& roots,
                                                   const GapsArgs& args) {
  // 1. Reject an unknown category before any work.
  if (args.category && !listed(GAP_CATEGORIES, *args.category)) {
    std::string names;
    for (std::string_view c : GAP_CATEGORIES) names += names.empty() ? std::string(c) : fmt::format(", {}", c);
    return std::unexpected(fmt::format("unknown gaps category `{}` (one of: {})", *args.category, names));
  }
  // 2-3. Without roots the file-reading categories are skipped.
  GapsReport report;
  if (roots.empty()) report.skipped.assign(ROOT_CATEGORIES.begin(), ROOT_CATEGORIES.end());
  std::vector<std::string_view> computed;
  for (std::string_view c : GAP_CATEGORIES)
    if (!listed(report.skipped, c)) computed.push_back(c);
  // 4-5. Wrappers are read only when wrapped sinks are computed.
  const DeclaredWrappers wrappers = listed(computed, "wrapped_sink") ? declared_wrappers(roots) : DeclaredWrappers{};
  std::vector<GapRow> rows = collect_rows(graph, roots, computed, wrappers, args.sites, args.mentions);
  // 6-7. Order, then count every row before the filter and the cap.
  std::stable_sort(rows.begin(), rows.end(), row_less);
  for (std::string_view c : computed) report.counts[c] = 0;
  for (const GapRow& r : rows) ++report.counts[r.category];
  // 8. Category filter and per-category cap, in row order.
  std::map<std::string_view, std::uint64_t> tally;
  for (GapRow& r : rows) {
    if (args.category && r.category != *args.category) continue;
    const std::uint64_t n = ++tally[r.category];
    if (!args.top_k || n <= *args.top_k) report.rows.push_back(std::move(r));
  }
  // 9. One summary line.
  std::string parts;
  for (std::string_view c : GAP_CATEGORIES) {
    if (!parts.empty()) parts += ' ';
    const auto it = report.counts.find(c);
    parts += it == report.counts.end() ? fmt::format("{}=skipped", c) : fmt::format("{}={}", c, it->second);
  }
  vesk_core::diag::diag_line(fmt::format("[gaps] rows={} ({}) surface={}", report.rows.size(), parts,
                                         args.surface.empty() ? "engine" : args.surface));
  return report;
}

}  // namespace vesk_engine::gaps
