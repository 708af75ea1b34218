// The overlay proposal: the blind-spot rows of the chosen categories with
// source snippets, and the guide.
#include "vesk/engine/overlay/propose.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

#include "overlay_build.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/engine/assembly/driver.h"

namespace vesk_engine::overlay {

namespace {

namespace stdfs = std::filesystem;
using vesk_engine::gaps::GAP_CATEGORIES;

// Source files larger than this are not read for a snippet.
constexpr std::size_t kMaxSnippetFileBytes = std::size_t{2} << 20;
// The longest snippet line, in characters.
constexpr std::size_t kMaxLineChars = 240;

constexpr std::string_view kGuide =
    "Each row's `suggest` names what could close it (docs/overlay.md): `constants` pins a `${...}` base "
    "in [constants] and `route_prefix` mounts a project's routes under a gateway prefix in "
    "[[route_prefix]] (section \"Example\"); `wrapper` declares the project's own request / publish / "
    "collection helper so its call sites mint the sink (section \"[[wrapper]]: call sites of a project's "
    "own helpers\"); `edge` declares one [[edge]] between two qnames read from the code - a suspected_edge "
    "row's `draft` is a paste-ready stanza (section \"Example\"); `entrypoints` lists a symbol called from "
    "outside the build in [entrypoints] (section \"Example\"); `remove` marks an overlay rule that binds "
    "nothing, that no check can decide, that the extractor now emits or that the file says twice: remove it "
    "with vesk_py.overlay_accept(repo, remove=[gap id]) (section \"The loop: gaps -> overlay -> overlay "
    "delta\"); vesk_py.write_cell and vesk_py.remove_cell re-key a sidecar row, not the overlay. Write each "
    "stanza under a `# gap: <id>` comment naming its row, keep the file loadable (section \"Validation\": a "
    "syntax error or an unknown key ignores the whole file), try the candidate with vesk_py.overlay_try, and "
    "accept only what the verdict keeps.";

// The categories asked for, in report order, each once; all but wrapped_sink
// when none is asked for.
std::vector<std::string_view> chosen_categories(std::span<const std::string> requested) {
  std::vector<std::string_view> out;
  for (std::string_view c : GAP_CATEGORIES) {
    const bool wanted = requested.empty() ? c != "wrapped_sink"
                                          : std::find(requested.begin(), requested.end(), c) != requested.end();
    if (wanted) out.push_back(c);
  }
  return out;
}

// The repositories as they are on disk, overlay files read by the build; a
// single repository's parse cache is read and never saved.
vesk_engine::assembly::BuildResult build_quiet(std::span<const std::string> paths) {
  vesk_engine::assembly::GenerateOpts opts;
  opts.overlay = true;
  if (paths.size() != 1) return vesk_engine::assembly::generate_many_opts(paths, false, opts);
  vesk_engine::cache::ParseCache cache = vesk_engine::cache::ParseCache::load(paths.front());
  return build_repo(paths.front(), cache, opts);
}

// Whether `path` is `root` or lies below it, component by component.
bool starts_with_path(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Relative, without a root, a drive or a ".." component.
bool is_plain_relative(const stdfs::path& file) {
  if (file.empty() || file.has_root_path()) return false;
  return std::none_of(file.begin(), file.end(), [](const stdfs::path& part) { return part == ".."; });
}

// The lines of `text` as owned strings: they end at "\n", without one "\r" right
// before it, and a last line without a line end counts.
std::vector<std::string> split_owned_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string_view guide_text() { return kGuide; }

std::string cap(std::string_view line) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++chars > kMaxLineChars) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

SnippetReader::SnippetReader(std::span<const std::string> roots, std::uint64_t lines_either_side)
    : either_side_(lines_either_side) {
  for (const std::string& r : roots) {
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(stdfs::path(r), ec);
    roots_.push_back(Root{r, ec ? std::nullopt : std::optional<stdfs::path>(std::move(canonical))});
  }
}

const std::optional<std::vector<std::string>>& SnippetReader::lines_of(const stdfs::path& joined,
                                                                      const stdfs::path& canonical) {
  const auto [it, fresh] = cache_.try_emplace(joined.string());
  if (!fresh) return it->second;
  // Read once, without following a final link or blocking; too large or
  // unreadable files are remembered as such.
  auto bytes = vesk_core::fs::read_regular_file(canonical, kMaxSnippetFileBytes);
  if (bytes) it->second = split_owned_lines(vesk_code_domain::path_text::lossy_utf8(*bytes));
  return it->second;
}

std::optional<Snippet> SnippetReader::snippet(const vesk_engine::gaps::GapRow& row) {
  // 1-2. A row with a place, and a path that stays inside a root.
  if (!row.file || !row.line || *row.line <= 0) return std::nullopt;
  const stdfs::path file(*row.file);
  if (!is_plain_relative(file)) return std::nullopt;
  // 3-4. Exactly one root may hold the file once links are resolved.
  std::optional<std::pair<stdfs::path, stdfs::path>> holder;
  std::size_t holders = 0;
  for (const Root& root : roots_) {
    std::error_code ec;
    const stdfs::path joined = stdfs::path(root.path) / file;
    if (!root.canonical || !stdfs::is_regular_file(joined, ec)) continue;
    stdfs::path canonical = stdfs::canonical(joined, ec);
    if (ec || !starts_with_path(canonical, *root.canonical)) continue;
    if (++holders == 1) holder.emplace(joined, std::move(canonical));
  }
  if (holders > 1) ++ambiguous_;
  if (holders != 1) return std::nullopt;
  // 5-7. The lines around the row's line.
  const auto& lines = lines_of(holder->first, holder->second);
  const auto line = static_cast<std::uint64_t>(*row.line);
  if (!lines || lines->size() < line) return std::nullopt;
  const std::uint64_t start = line > either_side_ ? line - either_side_ : 1;
  const std::uint64_t end = std::min<std::uint64_t>(
      lines->size(), either_side_ > std::numeric_limits<std::uint64_t>::max() - line ? lines->size() : line + either_side_);
  Snippet s{*row.file, start, {}};
  for (std::uint64_t i = start; i <= end; ++i) s.lines.push_back(cap((*lines)[i - 1]));
  return s;
}

void Snippet::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("file", file).field("start_line", start_line).list("lines", lines).end_object();
}

std::string Proposal::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object().key("rows").begin_array();
  for (const ProposedGap& g : rows) {
    w.begin_object();
    g.row.write_fields(w);
    w.field_or_null("snippet", g.snippet).end_object();
  }
  w.end_array().key("counts").begin_object();
  for (const auto& [category, n] : counts) w.field(category, n);
  w.end_object();
  w.field("snippets", snippets).field("ambiguous_root", ambiguous_root).field("guide", guide).end_object();
  return w.take();
}

std::expected<Proposal, std::string> propose(std::span<const std::string> repo_paths, const ProposeOptions& options) {
  // 1-4. Arguments, before anything is built.
  if (repo_paths.empty()) return std::unexpected(std::string("overlay propose: no repo paths"));
  for (const std::string& c : options.categories)
    if (std::find(GAP_CATEGORIES.begin(), GAP_CATEGORIES.end(), c) == GAP_CATEGORIES.end())
      return std::unexpected(fmt::format("unknown gaps category `{}` (one of: {})", c, fmt::join(GAP_CATEGORIES, ", ")));
  const std::vector<std::string_view> chosen = chosen_categories(options.categories);
  const std::string surface = surface_label(options.surface);

  // 5-6. The build and the report over it with the repositories' roots.
  auto built = build_quiet(repo_paths);
  if (!built) return std::unexpected(std::move(built.error()));
  const vesk_engine::gaps::RepoRoots roots(built->repo_roots.begin(), built->repo_roots.end());
  vesk_engine::gaps::GapsArgs args;
  args.top_k = options.top_k;
  args.surface = surface;
  auto report = vesk_engine::gaps::gaps_report(built->graph, roots, args);
  if (!report) return std::unexpected(std::move(report.error()));

  // 7-9. Counts and rows of the chosen categories, snippets attached.
  Proposal out;
  out.guide = kGuide;
  const auto is_chosen = [&](std::string_view c) { return std::find(chosen.begin(), chosen.end(), c) != chosen.end(); };
  for (std::string_view c : chosen) {
    const auto it = report->counts.find(c);
    out.counts[std::string(c)] = it == report->counts.end() ? 0 : it->second;
  }
  SnippetReader reader(repo_paths, options.snippet_lines);
  for (vesk_engine::gaps::GapRow& row : report->rows) {
    if (!is_chosen(row.category)) continue;
    std::optional<Snippet> snippet = reader.snippet(row);
    if (snippet) ++out.snippets;
    out.rows.push_back(ProposedGap{std::move(row), std::move(snippet)});
  }
  out.ambiguous_root = reader.ambiguous();

  // 10. The marker line.
  vesk_core::diag::diag_line(fmt::format("[overlay] propose repo={} rows={} snippets={} ambiguous_root={} surface={}",
                                         repo_paths.front(), out.rows.size(), out.snippets, out.ambiguous_root, surface));
  return out;
}

}  // namespace vesk_engine::overlay
