// lcov tracefiles: line hits per source file ("SF:", "DA:", "end_of_record");
// function, branch and summary records are ignored.
#include <algorithm>
#include <limits>
#include <map>

#include "numbers.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/snapshots/reports.h"

namespace vesk_snapshots {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
using vesk_code_domain::path_text::lossy;

// The ceiling at which hit counts stop growing; hit_count and add_hits both clamp to it instead of
// wrapping.
constexpr std::uint32_t kMaxHits = std::numeric_limits<std::uint32_t>::max();

using LineMap = std::map<std::uint32_t, std::uint32_t>;

// Compares b with the room left above a, so the sum is never computed when it would wrap. For a =
// 4294967290 and b = 10 the room is 5, and the result is 4294967295 rather than 4.
std::uint32_t add_hits(std::uint32_t a, std::uint32_t b) { return b > kMaxHits - a ? kMaxHits : a + b; }

// A line number: an optional "+", decimal digits, 1..2^32-1.
std::optional<std::uint32_t> line_number(std::string_view s) {
  auto n = parse_u32(s);
  // An empty optional does not equal 0, so a failed parse passes through unchanged as nullopt.
  return n == 0u ? std::nullopt : n;
}

// A hit count: ASCII digits only, saturating at 2^32-1.
std::optional<std::uint32_t> hit_count(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping on each step keeps n * 10 + 9 well inside 64 bits for input of any length. The loop
    // still runs to the end, so a stray character after the clamp rejects the whole count.
    n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(c - '0'), kMaxHits);
  }
  return static_cast<std::uint32_t>(n);
}

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The repository path, canonical first, as "/"-ended prefixes.
std::vector<std::string> roots_of(const std::filesystem::path& repo) {
  std::vector<std::string> roots;
  auto add = [&](const std::filesystem::path& p) {
    std::string r = slashes(lossy(p));
    // The closing slash stops a root "/work/app" from matching "/work/app2/a.c".
    if (!r.ends_with('/')) r += '/';
    if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(std::move(r));
  };
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(repo, ec);
  if (!ec) add(canonical);
  // The path as given is kept beside the canonical one, because a report may name files through a
  // symlink. When both read the same, add drops the second.
  add(repo);
  return roots;
}

std::optional<std::string> under_roots(std::string_view p, std::span<const std::string> roots) {
  for (const std::string& root : roots)
    if (p.starts_with(root)) return std::string(p.substr(root.size()));
  return std::nullopt;
}

// Both maps must have the same keys, since at() throws on a missing one. Their ordering gives rows
// sorted by sf and lines in ascending order.
std::vector<LcovFileRecord> rows_of(const std::map<std::string, LineMap>& table,
                                    const std::map<std::string, std::optional<std::string>>& rels) {
  std::vector<LcovFileRecord> rows;
  rows.reserve(table.size());
  for (const auto& [sf, lines] : table) {
    LcovFileRecord r;
    r.sf = sf;
    r.rel = rels.at(sf);
    r.lines.reserve(lines.size());
    for (const auto& [line, hits] : lines) r.lines.push_back({line, hits});
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

// Absolute names are compared with the roots as text first, and only on a miss resolved on disk,
// where a file that does not exist gives nullopt. Relative names never touch the disk:
// "././src/a.c" becomes "src/a.c".
std::optional<std::string> rel_path(std::string_view name, std::span<const std::string> roots) {
  const std::string p = slashes(std::string(name));
  const bool absolute = p.starts_with('/') || (p.size() > 1 && p[1] == ':');
  if (absolute) {
    if (auto r = under_roots(p, roots)) return r;
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(name)), ec);
    if (ec) return std::nullopt;
    return under_roots(slashes(lossy(canonical)), roots);
  }
  std::string_view rest = p;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty() || rest.starts_with("../")) return std::nullopt;
  return std::string(rest);
}

std::vector<LcovFileRecord> parse_lcov(std::string_view text, const std::filesystem::path& repo) {
  std::map<std::string, LineMap> table;
  LineMap* current = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = ws::trim(line);
    if (line.size() < 3) continue;
    if (line.starts_with("SF:")) {
      // A name seen again returns to the same map, so its counts add up. The pointer stays valid
      // while other names are inserted, because std::map does not move its nodes.
      current = &table[std::string(ws::trim(line.substr(3)))];
    } else if (line == "end_of_record") {
      current = nullptr;
    } else if (line.starts_with("DA:") && current != nullptr) {
      std::string_view rest = line.substr(3);
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) continue;
      const auto number = line_number(ws::trim(rest.substr(0, comma)));
      rest.remove_prefix(comma + 1);
      const auto hits = hit_count(ws::trim(rest.substr(0, rest.find(','))));
      if (!number || !hits) continue;
      // Reached only when both numbers parsed, so a bad line leaves no entry. A line with 0 hits
      // does get one, which keeps it apart from a line the report does not mention.
      std::uint32_t& slot = (*current)[*number];
      slot = add_hits(slot, *hits);
    }
  }
  const std::vector<std::string> roots = roots_of(repo);
  std::map<std::string, std::optional<std::string>> rels;
  for (const auto& [sf, lines] : table) rels.emplace(sf, rel_path(sf, roots));
  return rows_of(table, rels);
}

std::vector<LcovFileRecord> merge(std::span<const LcovFileRecord> rows) {
  std::map<std::string, LineMap> table;
  std::map<std::string, std::optional<std::string>> rels;
  for (const LcovFileRecord& row : rows) {
    LineMap& lines = table[row.sf];
    auto& rel = rels[row.sf];
    // The first row that has a repository path for this sf supplies it; later rows cannot replace
    // it.
    if (!rel) rel = row.rel;
    for (const auto& [line, hits] : row.lines) {
      std::uint32_t& slot = lines[line];
      slot = add_hits(slot, hits);
    }
  }
  return rows_of(table, rels);
}

}  // namespace vesk_snapshots
