/*
 * Turns documentation records into a graph of section nodes, with a space node for each container
 * that outside pages belong to. Records come from walked files or from a snapshot manifest stored
 * in the repository; files must pass the path rules of admit_file, while snapshot pages skip them
 * and have their text masked instead. make_docs_graph splits each record into sections, gives them
 * text, position and origin cells, and gathers the report lines without printing. build_docs_graph
 * does the same and prints the lines. The origin and position texts are also read back by the
 * decision record code, which has a short path for their exact bytes.
 */
#include "docs/docs_graph.h"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "docs/markdown.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::docs {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::DocRecord;
using vesk_code_domain::DocSourceKind;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;

std::vector<DocRecord> FileDocSource::collect() const {
  std::vector<DocRecord> out;
  out.reserve(files.size());
  for (const auto& [path, text] : files) out.push_back(DocRecord::from_file(path, text));
  return out;
}

SnapshotDocSource SnapshotDocSource::for_repo(const std::filesystem::path& root) {
  // Absolute, so that the confined reader does not resolve a relative manifest
  // path against the root a second time.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec);
  // When no absolute path can be made, the root is used as given.
  if (ec) abs = root;
  return SnapshotDocSource{abs, abs / ".vesk" / "docs-snapshot" / "manifest.jsonl"};
}

// One JSON record per line. Invalid UTF-8 anywhere discards the whole manifest, whereas a line
// that does not parse as a record is dropped alone.
std::vector<DocRecord> parse_manifest(std::string_view text) {
  std::vector<DocRecord> out;
  if (!vesk_core::json::is_valid_utf8(text)) return out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, lf - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = lf + 1;
    }
    if (vesk_code_domain::unicode_ws::trim(line).empty()) continue;
    if (auto rec = vesk_code_domain::parse_doc_record(line)) out.push_back(std::move(*rec));
  }
  return out;
}

std::vector<DocRecord> SnapshotDocSource::collect() const {
  // Most repositories have no snapshot, and every rebuild that reads a file
  // asks: one confined open beneath the root tells a missing manifest (a link
  // on the way fails otherwise, and the confined reader below decides),
  // where that reader's resolution of the missing directory stats and reads
  // the link of every component of its path.
  const std::string_view whole = manifest.native(), base = root.native();
  // The manifest must lie textually below the root, with a slash between them, for the rest to be
  // a relative path: /r and /r/.vesk/x give .vesk/x. Otherwise the shortcut is skipped and the
  // confined reader does all the work.
  if (whole.size() > base.size() + 1 && whole.starts_with(base) && whole[base.size()] == '/')
    if (auto dir = vesk_core::fs::open_directory_nofollow(root)) {
      auto fd = vesk_core::fs::open_regular_beneath(dir->get(), whole.substr(base.size() + 1));
      // Only "not found" settles the matter here; other errors fall through to the confined
      // reader.
      if (!fd && fd.error().kind == vesk_core::fs::FsError::Kind::NotFound) return {};
    }
  // Any failure to read, for whatever reason, means no records rather than an error.
  auto text = vesk_core::fs::read_file_under(root, manifest, kManifestBound);
  if (!text) return {};
  return parse_manifest(*text);
}

// ---- which walked files are documentation ----

namespace {

// Indexed by the numeric value of DocRule. DocTotals::rules uses the same index and the scope line
// reads it by literal number, so a change of order must be made in all of these places.
constexpr std::array<std::string_view, 8> kRuleNames{"root", "project_root", "docs", "ai",
                                                     "adr",  "project_docs", "feature", "spec_kit"};

using vesk_code_domain::path_text::ascii_lower;

// Empty segments are kept, so "a//b" gives three pieces and an empty path gives one. The pieces
// are views and must not outlive the string passed in.
std::vector<std::string_view> split_slash(std::string_view p) {
  std::vector<std::string_view> segs;
  std::size_t start = 0;
  for (;;) {
    std::size_t s = p.find('/', start);
    if (s == std::string_view::npos) {
      segs.push_back(p.substr(start));
      return segs;
    }
    segs.push_back(p.substr(start, s - start));
    start = s + 1;
  }
}

using vesk_core::ascii::is_digit;

}  // namespace

// The mask keeps the index within the eight names; a ninth rule would wrap round to the first.
std::string_view doc_rule_name(DocRule rule) { return kRuleNames[static_cast<std::size_t>(rule) & 7]; }

bool is_wellknown_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  // Covers translated variants too, such as README.fr.md.
  if (n.starts_with("readme") && n.ends_with(".md")) return true;
  for (std::string_view w : {"claude.md", "agents.md", "changelog.md", "code_rules.md", "architecture.md",
                             "contributing.md", "code_of_conduct.md"})
    if (n == w) return true;
  return false;
}

std::optional<DocRule> sdd_rule(std::string_view path) {
  if (!ascii_lower(path).ends_with(".md")) return std::nullopt;
  const auto segs = split_slash(path);
  // Exactly one folder below features, and a file name longer than its ".md" ending:
  // features/login/spec.md passes, features/login/.md does not.
  if (segs.size() == 3 && segs[0] == "features" && !segs[1].empty() && segs[2].size() > 3) return DocRule::Feature;
  if (segs.size() >= 3 && segs[0] == "specs") {
    std::string_view s = segs[1];
    std::size_t d = 0;
    while (d < s.size() && is_digit(s[d])) ++d;
    // At least three digits, a dash and something after it. For "001-login" d is 3 and 4 < 9
    // holds; for "001-" 4 < 4 fails.
    if (d >= 3 && d + 1 < s.size() && s[d] == '-') {
      bool empty_after = false;
      // A doubled slash leaves an empty segment, which rules the path out.
      for (std::size_t i = 2; i < segs.size(); ++i) empty_after |= segs[i].empty();
      if (!empty_after) return DocRule::SpecKit;
    }
  }
  return std::nullopt;
}

// The folders leading to the decision folder may only be doc, docs or architecture, and it must be
// among the first three. docs/architecture/decisions/a.md matches at index 2; src/adr/a.md fails
// at "src". Folders below it are not looked at.
bool is_adr_path(std::string_view path) {
  std::string p = ascii_lower(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!std::string_view(p).ends_with(".md")) return false;
  const auto segs = split_slash(p);
  if (segs.size() < 2) return false;
  // Stops before the last segment, so a file's own name never counts as the decision folder.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    const auto s = segs[i];
    if (s == "adr" || s == "adrs" || s == "decisions") return i < 3;
    if (s != "doc" && s != "docs" && s != "architecture") return false;
  }
  return false;
}

// The first matching rule wins and is the one counted: docs/adr/0001-a.md is admitted as Docs, not
// Adr. Project folders are expected without a trailing slash.
std::optional<DocRule> admit_file(std::string_view rel_path, std::span<const std::string> project_dirs) {
  std::string p(rel_path);
  for (char& c : p)
    if (c == '\\') c = '/';
  const std::string_view pv = p;
  // Tested on the whole path, so a folder with "license" in its name keeps out all files below it.
  if (ascii_lower(pv).find("license") != std::string::npos) return std::nullopt;
  const std::size_t slash = pv.rfind('/');
  if (slash == std::string_view::npos) {
    if (is_wellknown_name(pv)) return DocRule::Root;
  } else {
    const std::string_view d = pv.substr(0, slash);
    for (const auto& r : project_dirs) {
      if (r != d) continue;
      if (is_wellknown_name(pv.substr(slash + 1))) return DocRule::ProjectRoot;
      break;
    }
  }
  if (pv.starts_with("docs/")) return DocRule::Docs;
  if (pv.starts_with(".ai/")) return DocRule::Ai;
  if (is_adr_path(pv)) return DocRule::Adr;
  // Six is the length of "/docs/". Comparing from the slash on keeps project "web" from claiming
  // website/docs/a.md.
  for (const auto& r : project_dirs)
    if (pv.starts_with(r) && pv.size() >= r.size() + 6 && pv.substr(r.size(), 6) == "/docs/") return DocRule::ProjectDocs;
  if (auto rule = sdd_rule(pv)) return rule;
  // Repeats the feature and spec rules relative to each project: with project "web",
  // web/specs/001-login/plan.md is tested as specs/001-login/plan.md. The +1 skips the slash.
  for (const auto& r : project_dirs) {
    if (vesk_core::path_below(pv, r))
      if (auto rule = sdd_rule(pv.substr(r.size() + 1))) return rule;
  }
  return std::nullopt;
}

// ---- the graph ----

namespace {

std::string file_stem(std::string_view rel_path) {
  const std::size_t slash = rel_path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  if (last.empty()) return "doc";
  const std::size_t dot = last.rfind('.');
  // A dot in first place is part of the name: ".notes" stays whole, while "guide.md" becomes
  // "guide".
  if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
  return std::string(last);
}

struct DocTotals {
  std::array<std::uint64_t, 8> rules{};
  std::uint64_t sections = 0;
  std::uint64_t documents = 0;
  std::uint64_t dir_scoped = 0;
  std::uint64_t long_sections = 0;
  std::uint64_t longest = 0;
  std::uint64_t truncated = 0;
};

constexpr std::size_t kLongSection = 500;

}  // namespace

std::optional<vesk_graph::types::RepoGraph> build_docs_graph(
    std::vector<DocRecord> records, vesk_core::RepoId repo,
    std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  DocsGraph made = make_docs_graph(std::move(records), repo, roots);
  for (const std::string& line : made.lines) vesk_core::diag::diag_line(line);
  // The move is spelled out because a member of a local object is not moved implicitly on return.
  return std::move(made.graph);
}

DocsGraph make_docs_graph(std::vector<DocRecord> records, vesk_core::RepoId repo,
                          std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::string> project_dirs;
  // An empty dir is left out; top-level files are handled by the Root rule instead.
  for (const auto& r : roots)
    if (!r.dir.empty()) project_dirs.push_back(r.dir);

  vesk_graph::types::RepoGraph g;
  g.repo = repo;
  DocTotals tot;
  std::unordered_map<std::string, NodeId> spaces;
  std::unordered_set<NodeId> sections_seen;

  for (DocRecord& rec : records) {
    const auto kind = rec.provenance.kind;
    const bool is_file = kind == DocSourceKind::File;
    if (is_file) {
      auto rule = admit_file(rec.rel_path, project_dirs);
      if (!rule) continue;
      // Counts admitted files, even those that later add no section.
      ++tot.rules[static_cast<std::size_t>(*rule)];
    }
    const std::string_view source = vesk_code_domain::doc_source_kind_lower(kind);
    std::optional<NodeId> space;
    std::string prefix;
    if (rec.provenance.container) {
      const std::string& container = *rec.provenance.container;
      std::string space_qname = fmt::format("docspace::{}::{}", source, container);
      // One node per source and container; later records of the same container reuse its id.
      auto it = spaces.find(space_qname);
      if (it == spaces.end()) {
        const NodeId id = NodeId::from_parts("code", repo, nk::DOC_SPACE, space_qname);
        vesk_core::json::Writer w;
        w.begin_object()
            .field("provenance", "documentation")
            .field("source", source)
            .field("container", container)
            .end_object();
        g.nodes.push_back(vesk_core::Node{id, repo, Confidence::Strong, {Cell{ct::ORIGIN, CellPayload::json(w.take())}}});
        g.nav.record(id, container, space_qname, nk::DOC_SPACE);
        it = spaces.emplace(std::move(space_qname), id).first;
      }
      space = it->second;
      const std::string stem = file_stem(rec.rel_path);
      // For these two kinds the source is part of the section name, which keeps equal container
      // and page names from the two apart. Other kinds are named by container and page only.
      if (kind == DocSourceKind::Notion || kind == DocSourceKind::Wiki)
        prefix = fmt::format("{}::{}::{}", source, container, stem);
      else
        prefix = fmt::format("{}::{}", container, stem);
    } else {
      prefix = vesk_code_domain::dir_stem_qname(rec.rel_path);
    }

    // Pages synchronised from outside systems are outside text: secret-like
    // spans are masked before anything is stored.
    std::string url;
    if (!is_file && rec.provenance.url) url = vesk_code_domain::snapshots::redact_untrusted(*rec.provenance.url).text;

    // Every section of a record has the same origin and the same position
    // up to its lines: written once for the record.
    vesk_core::json::Writer origin;
    // Without a source this comes out as the exact text is_doc_origin compares first. An extra
    // field here would send each file section through the JSON reader there.
    origin.begin_object().field("provenance", "documentation");
    if (!is_file) origin.field("source", source).field("url", std::string_view(url));
    origin.end_object();
    const std::string origin_json = origin.take();
    vesk_core::json::Writer pos_head;
    // The object is left open after the key; each section adds its own numbers and the closing
    // brace, for example 12,"end_line":30}. section_position reads this key order in place.
    pos_head.begin_object().field("file", std::string_view(rec.rel_path)).key("start_line");
    const std::string pos_json_head = pos_head.take();

    std::uint64_t added = 0;
    for (DocChunk& chunk : chunk_markdown(rec.text)) {
      std::string qname = fmt::format("docs::{}::{}", prefix, chunk.slug);
      const NodeId id = NodeId::from_parts("code", repo, nk::DOC_SECTION, qname);
      // The first record of a section id wins; a later one adds nothing.
      if (!sections_seen.insert(id).second) continue;
      std::string text = is_file ? std::move(chunk.text) : vesk_code_domain::snapshots::redact_untrusted(chunk.text).text;
      std::string pos = pos_json_head;
      fmt::format_to(std::back_inserter(pos), "{},\"end_line\":{}}}", std::uint64_t{chunk.start_line},
                     std::uint64_t{chunk.end_line});
      // Measured after masking and before the text is moved into its cell, where its size would be
      // lost.
      if (text.size() > kLongSection) {
        ++tot.long_sections;
        tot.longest = std::max<std::uint64_t>(tot.longest, text.size());
      }
      if (chunk.truncated) ++tot.truncated;
      g.nodes.push_back(vesk_core::Node{id, repo, Confidence::Strong,
                                        {Cell{ct::CODE, CellPayload::text(std::move(text))},
                                         Cell{ct::POSITION, CellPayload::json(std::move(pos))},
                                         Cell{ct::ORIGIN, CellPayload::json(origin_json)}}});
      // The slug is recorded as the node's name, and that is what the decision record code
      // compares with "status" and "decision".
      g.nav.record(id, chunk.slug, qname, nk::DOC_SECTION, space);
      if (space) {
        auto ev = vesk_code_domain::evidence::Evidence::make(fmt::format("docs:{}", source));
        g.edges.push_back(vesk_core::Edge{*space, id, vesk_core::edge_category::CONTAINS, Confidence::Strong,
                                          {ev.to_cell()}});
      }
      ++added;
    }
    // A record whose sections were all taken by earlier ones, or that had none, is not counted as
    // a document.
    if (added == 0) continue;
    ++tot.documents;
    tot.sections += added;
    if (is_file && rec.rel_path.find_first_of("/\\") != std::string::npos) ++tot.dir_scoped;
  }

  DocsGraph out;
  auto report = [&](std::string line) { out.lines.push_back(std::move(line)); };
  if (tot.sections != 0)
    report(fmt::format("[docs] sections={} from {} doc(s) (rows 0-indexed, end inclusive) dir_scoped={}",
                       tot.sections, tot.documents, tot.dir_scoped));
  const auto& r = tot.rules;
  // Printed only when a project, feature or spec rule admitted something; the other four counts
  // are given alongside for comparison.
  if (r[1] + r[5] + r[6] + r[7] != 0)
    report(fmt::format(
        "[docs] scope: project_root={} project_docs={} feature={} spec_kit={} (root={} docs={} ai={} adr={})", r[1],
        r[5], r[6], r[7], r[0], r[2], r[3], r[4]));
  if (tot.long_sections != 0)
    report(fmt::format(
        "[docs] section text: {} sections longer than {} bytes kept whole (longest={} bytes, truncated_at_64k={})",
        tot.long_sections, kLongSection, tot.longest, tot.truncated));
  // Stays unset when nothing was made. A container alone is enough to set it, since its space node
  // is added before the page is split.
  if (!g.nodes.empty()) out.graph = std::move(g);
  return out;
}

}  // namespace vesk_engine::docs
