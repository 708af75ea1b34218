// The review as a markdown pull-request report: a title with the headline
// counts, then new violations, check errors, tests, impact, edge changes,
// changed nodes and resolved violations, each list a table cut at a row cap.
// Every cell goes through one of the cell functions, so analysed names can
// never break a table or open markup.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/engine/change/review.h"

namespace vesk_engine::review {

namespace uc = vesk_code_domain::unicode_case;

namespace md {

namespace {

// Line breaks become single spaces, "\r\n" counting as one.
std::string flatten(std::string_view s) {
  // The copy is never longer than the input, so the one reserve is enough. A pair "\r\n" gives one
  // space, while "\n\n" gives two, since only that pair is merged.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
    }
  }
  return out;
}

// Bytes that do not decode count as not alphanumeric, so text escapes an underscore standing next
// to one. Whole code points are tested, so accented letters count as letters.
bool alnum_at(std::string_view s, std::size_t pos) {
  const uc::Decoded d = uc::decode(s, pos);
  return d.valid && (uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp));
}

// The start of the character that ends just before `pos`.
std::size_t previous_char(std::string_view s, std::size_t pos) {
  // Needs pos above 0. The loop steps back over UTF-8 continuation bytes, at most four bytes in
  // all. For a two-byte letter ending at pos 2 it goes from 1 to 0, and the decoded length 2
  // confirms the start. If the length does not fit the distance, the single byte before pos is
  // taken instead.
  std::size_t p = pos - 1;
  while (p > 0 && pos - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return uc::decode(s, p).len == pos - p ? p : pos - 1;
}

}  // namespace

std::string text(std::string_view raw) {
  const std::string s = flatten(raw);
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '*' || c == '<' || c == '\\' || c == '`' || c == '|') {
      out += '\\';
    } else if (c == '_') {
      // An underscore between two letters or digits cannot open emphasis, so my_var stays readable
      // as it is, while _var gets a backslash. In a__b both are escaped, because each has the
      // other as a neighbour. The test i > 0 must come first, as previous_char subtracts one.
      const bool inside = i > 0 && i + 1 < s.size() && alnum_at(s, previous_char(s, i)) && alnum_at(s, i + 1);
      if (!inside) out += '\\';
    }
    out += c;
  }
  return out;
}

std::string code(std::string_view raw) {
  if (raw.empty()) return "—";
  std::string s;
  for (const char c : flatten(raw)) {
    // A table row is split at a bare pipe even inside a code span, so the backslash is needed here
    // although the other characters stay as they are.
    if (c == '|') s += '\\';
    s += c;
  }
  std::size_t longest = 0, run = 0;
  for (const char c : s) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A code span ends at a backtick run as long as its opening one, so the fence is one longer than
  // the longest run inside: a name holding two in a row gets a fence of three. The padding spaces
  // keep a backtick at either end of the name from joining the fence.
  const std::string fence(longest + 1, '`');
  const std::string_view pad = longest > 0 ? " " : "";
  return fmt::format("{}{}{}{}{}", fence, pad, s, pad, fence);
}

std::string at(const std::optional<std::string>& file, const std::optional<std::int64_t>& line) {
  if (!file) return "—";
  // File and line are joined before escaping, so the whole location is treated as one piece of
  // text. A line without a file is dropped and gives the dash.
  return line ? text(fmt::format("{}:{}", *file, *line)) : text(*file);
}

std::string none(const std::optional<std::string>& note) {
  return note ? fmt::format("_({})_", flatten(*note)) : "_(none)_";
}

std::string sentence(std::string_view raw) {
  const std::string s = flatten(raw);
  if (s.empty()) return ".";
  // Upper-casing works on the first code point, not the first byte, so a multi-byte letter is not
  // torn apart. A first byte that does not decode is copied unchanged. The full stop is added only
  // if there is none: "no graph change vs main" becomes "No graph change vs main."
  const uc::Decoded first = uc::decode(s, 0);
  std::string out;
  if (first.valid) uc::append_upper(out, first.cp);
  else out += s[0];
  out.append(s, first.len);
  if (!out.ends_with('.')) out += '.';
  return out;
}

}  // namespace md

namespace {

using Blocks = std::vector<std::string>;
using Row = std::vector<std::string>;

// A table block; nothing for no rows.
void table(Blocks& blocks, std::initializer_list<std::string_view> columns, const std::vector<Row>& rows) {
  // Returning here lets the callers pass their rows without a check, and no header is left
  // standing without a body. Each row must have as many cells as there are columns; nothing here
  // compares the two.
  if (rows.empty()) return;
  std::string t = fmt::format("| {} |\n|", fmt::join(columns, " | "));
  for (std::size_t i = 0; i < columns.size(); ++i) t += "---|";
  for (const Row& r : rows) t += fmt::format("\n| {} |", fmt::join(r, " | "));
  blocks.push_back(std::move(t));
}

void cut_note(Blocks& blocks, std::size_t shown, std::uint64_t total) {
  // The total can come from a count larger than the list at hand. With a cap of 0 and 7 items
  // there is no table, but the note still says "0 of 7".
  if (shown < total) blocks.push_back(fmt::format("_({} of {})_", shown, total));
}

// The first `cap` items of a list as table rows.
template <class T>
std::vector<Row> rows_of(const std::vector<T>& items, std::uint64_t cap, const std::function<Row(const T&)>& row) {
  std::vector<Row> out;
  // The callback runs just for the items that are kept, so a long list costs no more formatting
  // than its cap.
  for (std::size_t i = 0; i < items.size() && i < cap; ++i) out.push_back(row(items[i]));
  return out;
}

std::string with_base(std::string cell, const std::optional<std::string>& base) {
  // A location in the base revision may not exist in the working tree, so the cell names the
  // revision. Without a base the cell is returned unchanged.
  return base ? fmt::format("{} (at {})", cell, md::text(*base)) : cell;
}

void violation_md(Blocks& blocks, const check::Violation& v, std::uint64_t cap,
                  const std::optional<std::string>& base) {
  blocks.push_back(v.decl ? fmt::format("#### {} ({}, {})", md::text(v.rule_id), md::text(v.rule_kind),
                                        md::text(*v.decl))
                          : fmt::format("#### {} ({})", md::text(v.rule_id), md::text(v.rule_kind)));
  // The evidence is itself a capped list, so count can be the larger number: 100 rows of evidence,
  // a count of 250 and a cap of 50 give "50 of 250".
  std::uint64_t total = std::max<std::uint64_t>(v.evidence.size(), v.count);
  if (v.rule_kind == "no_cycle") {
    blocks.push_back(
        fmt::format("_(one shortest cycle through the {} members of its strongly-connected component)_", v.count));
    // For a cycle, count is the number of members of the component and not of rows. Without this
    // reset, a complete cycle of 3 edges in a component of 12 would be noted as "3 of 12".
    total = v.evidence.size();
  }
  const auto rows = rows_of<check::ViolationEdge>(v.evidence, cap, [&](const check::ViolationEdge& e) {
    const std::string where = md::at(e.file, e.line);
    // The base is added only where a file is known, so an edge without a location shows a plain
    // dash.
    return Row{md::text(e.category), md::code(e.from_qname), md::code(e.to_qname),
               e.file ? with_base(where, base) : where, md::text(e.tier)};
  });
  table(blocks, {"category", "from", "to", "at", "tier"}, rows);
  cut_note(blocks, rows.size(), total);
}

void check_errors_md(Blocks& blocks, const std::vector<std::pair<std::string, std::string>>& errors,
                     std::uint64_t cap) {
  // The check comes before the heading, so a review without errors has no such section at all,
  // unlike the tests and impact sections, which say why they are empty.
  if (errors.empty()) return;
  blocks.push_back("### Check errors");
  using Pair = std::pair<std::string, std::string>;
  const auto rows =
      rows_of<Pair>(errors, cap, [](const Pair& p) { return Row{md::text(p.first), md::text(p.second)}; });
  table(blocks, {"rule", "message"}, rows);
  cut_note(blocks, rows.size(), errors.size());
}

// The files the revision's build did not parse: what the review cannot see there.
void unparsed_md(Blocks& blocks, const Review& r, std::uint64_t cap) {
  if (r.base_parse_errors.empty()) return;
  blocks.push_back(fmt::format("### Not parsed in {}", md::code(r.base)));
  const auto rows =
      rows_of<std::string>(r.base_parse_errors, cap, [](const std::string& e) { return Row{md::text(e)}; });
  table(blocks, {"file"}, rows);
  cut_note(blocks, rows.size(), r.base_parse_errors.size());
}

void tests_md(Blocks& blocks, const Review& r, std::uint64_t cap) {
  blocks.push_back("### Tests to run");
  if (r.counts.tests == 0)
    blocks.push_back(md::none(r.tests.absence ? std::optional(r.tests.absence->note) : std::nullopt));
  const auto rows = rows_of<tests_for::TestHit>(r.tests.tests, cap, [](const tests_for::TestHit& t) {
    // Each covered name becomes a code span of its own before the join, so the commas stay outside
    // the spans.
    std::vector<std::string> covers;
    for (const std::string& c : t.covers) covers.push_back(md::code(c));
    return Row{md::code(t.qname), md::text(t.tier), md::text(t.reason), md::at(t.file, t.line),
               covers.empty() ? "—" : fmt::format("{}", fmt::join(covers, ", "))};
  });
  table(blocks, {"test", "tier", "reason", "at", "covers"}, rows);
  // The note measures against the count in the summary rather than the list's length, so it agrees
  // with the number in the title.
  cut_note(blocks, rows.size(), r.counts.tests);
  // The guard is needed because md::none turns a missing note into "(none)", which here would read
  // as a second statement about the tests.
  if (r.tests.covers_cut) blocks.push_back(md::none(r.tests.covers_cut));
}

void impact_md(Blocks& blocks, const Review& r, std::uint64_t cap) {
  blocks.push_back("### Impact");
  if (r.counts.impact == 0)
    blocks.push_back(md::none(r.impact.absence ? std::optional(r.impact.absence->note) : std::nullopt));
  const auto rows = rows_of<answers::BlastAnswer>(r.impact.results, cap, [](const answers::BlastAnswer& a) {
    return Row{md::code(a.qname), std::to_string(a.depth), md::text(a.direction), md::text(a.reason),
               md::code(a.seed), md::at(a.file, a.line), a.live ? "yes" : "no"};
  });
  table(blocks, {"node", "depth", "direction", "via", "seed", "at", "live"}, rows);
  cut_note(blocks, rows.size(), r.counts.impact);
}

void edges_md(Blocks& blocks, const Review& r, std::uint64_t cap) {
  blocks.push_back("### Edge changes");
  if (r.edges.empty()) {
    blocks.push_back("_(none)_");
    return;
  }
  std::vector<std::pair<std::string, std::uint64_t>> tiers(r.counts.edges_by_tier.begin(),
                                                            r.counts.edges_by_tier.end());
  // The name breaks ties between tiers of equal rank, so the summary line does not depend on the
  // order in which the counts were stored.
  std::stable_sort(tiers.begin(), tiers.end(), [](const auto& a, const auto& b) {
    return std::pair(check::tier_rank(a.first), std::string_view(a.first)) <
           std::pair(check::tier_rank(b.first), std::string_view(b.first));
  });
  std::vector<std::string> summary;
  for (const auto& [tier, n] : tiers) summary.push_back(fmt::format("{} {}", md::text(tier), n));
  blocks.push_back(fmt::format("_by tier: {}_", fmt::join(summary, ", ")));
  // The cap covers all tiers together, not each one. With a cap of 50, 40 edges of the first tier
  // and 30 of the second, the tables show 40 and 10 rows, and the single note at the end says "50
  // of 70".
  const std::size_t shown = std::min<std::uint64_t>(cap, r.edges.size());
  for (std::size_t i = 0; i < shown;) {
    std::size_t end = i;
    std::vector<Row> rows;
    // Each run of neighbouring edges with the same tier becomes one table, so r.edges must be
    // grouped by tier or a heading repeats. Edge i matches itself, so end moves past i and the
    // outer loop advances.
    for (; end < shown && r.edges[end].tier == r.edges[i].tier; ++end) {
      const ReviewEdge& e = r.edges[end];
      const std::string where = md::at(e.site_file, e.site_line);
      // Any change other than added or removed is shown as "~". Only a removed edge has its
      // location marked with the base, and only if it has a file.
      rows.push_back(Row{e.change == "added" ? "+" : e.change == "removed" ? "-" : "~", md::text(e.category),
                         md::code(e.from_qname), md::code(e.to_qname),
                         e.change == "removed" && e.site_file ? with_base(where, r.base) : where,
                         e.emitter ? md::text(*e.emitter) : "—"});
    }
    blocks.push_back(fmt::format("#### {}", md::text(r.edges[i].tier)));
    table(blocks, {"+/-", "category", "from", "to", "at", "emitter"}, rows);
    i = end;
  }
  cut_note(blocks, shown, r.edges.size());
}

void changed_md(Blocks& blocks, const Review& r, std::uint64_t cap) {
  blocks.push_back("### Changed nodes");
  // No return is needed here: with no nodes, both the table and the cut note add nothing.
  if (r.changed.empty()) blocks.push_back("_(none)_");
  const auto rows = rows_of<diff_impact::ChangedNode>(r.changed, cap, [&](const diff_impact::ChangedNode& n) {
    const std::string where = md::at(n.file, n.line);
    return Row{md::text(n.change), md::code(n.qname), md::text(n.kind),
               n.change == "removed" ? with_base(where, r.base) : where, n.seed ? "yes" : "no"};
  });
  table(blocks, {"change", "node", "kind", "at", "seed"}, rows);
  cut_note(blocks, rows.size(), r.changed.size());
}

}  // namespace

std::string render_markdown(const Review& r, std::uint64_t cap) {
  const ReviewCounts& c = r.counts;
  Blocks blocks;
  // The rules that could not be checked come first: every other line reads
  // as if they held.
  const std::string unchecked =
      r.check_errors.empty() ? std::string() : fmt::format("**{} declared rule(s) not checked** | ", r.check_errors.size());
  // An untested seed a test may reach through what the build could not read is no FACT of no test.
  std::size_t heuristic = 0;
  // This list is optional, and when it is absent the count stays 0 and the title leaves the suffix
  // out. With 5 untested seeds, 2 of them heuristic, the title reads "5 seeds untested, 2
  // HEURISTIC".
  if (r.tests.untested_seeds)
    for (const tests_for::UntestedSeed& u : *r.tests.untested_seeds) heuristic += u.tier == "HEURISTIC" ? 1 : 0;
  const std::string unsure = heuristic == 0 ? std::string() : fmt::format(", {} HEURISTIC", heuristic);
  blocks.push_back(fmt::format(
      "## vesk review vs {}\n{}**{} new violation(s)** | {} resolved | {} changed nodes | impact {} | tests {} ({} "
      "seeds untested{}) | edges +{} -{}",
      md::code(r.base), unchecked, c.new_violations, c.resolved_violations, c.nodes_changed, c.impact, c.tests,
      c.untested_seeds, unsure, c.edges_added, c.edges_removed));
  // These two sections come before the early return below, so a review that finds no change still
  // tells which rules and files it could not look at.
  check_errors_md(blocks, r.check_errors, cap);
  unparsed_md(blocks, r, cap);
  if (r.changed.empty() && r.edges.empty() && r.new_violations.empty() && r.resolved_violations.empty()) {
    blocks.push_back(md::sentence(r.impact.absence ? r.impact.absence->note
                                                   : fmt::format("no graph change vs {}", r.base)));
    return finish(blocks);
  }
  if (!r.new_violations.empty()) {
    blocks.push_back("### New violations (blocking)");
    // The cap applies to each violation separately, and no base is passed, so the locations stay
    // unmarked. The resolved ones below pass r.base, as their rows are rows of the base.
    for (const check::Violation& v : r.new_violations) violation_md(blocks, v, cap, std::nullopt);
  }
  tests_md(blocks, r, cap);
  impact_md(blocks, r, cap);
  edges_md(blocks, r, cap);
  changed_md(blocks, r, cap);
  if (!r.resolved_violations.empty()) {
    blocks.push_back("### Resolved violations");
    for (const check::Violation& v : r.resolved_violations) violation_md(blocks, v, cap, r.base);
  }
  return finish(blocks);
}

}  // namespace vesk_engine::review
