/*
 * Finds decision records among the documentation sections and writes each one, as a small JSON
 * entry, into the DECISION cell of the nodes its sections document. Sections are first grouped by
 * repository and file, then each group is tested, put in file order and boiled down to a title, a
 * status and one chosen section. DOCUMENTS edges then lead from sections to target nodes, so those
 * edges must be in the graph before the fill runs. Reading comes before writing: the grouped
 * sections only view graph data, while the finished entries own their strings and survive changes
 * to the cells.
 */
#include "docs/adr.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "docs/docs_graph.h"
#include "vesk/code_domain/external_inputs.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::adr {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;
namespace jd = vesk_core::json_dom;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;

// Views into the graph's nodes, which stay untouched until the records are made.
struct Section {
  std::string_view name;
  std::string_view qname;
  std::string_view text;
  NodeId node;
  std::uint64_t start_line = 0;
};

// Owns its strings, unlike Section, because cells are changed after the records are made and a
// view into them could dangle.
struct Adr {
  std::string adr;
  std::string title;
  std::string section;
  // Empty when no status word was found; the entry then has no "status" key and the record is
  // tallied under other.
  std::optional<std::string> status;

  // Keys go in alphabetically, with the optional status between source and title. The id is the
  // path behind "adr:", so docs/adr/0001-a.md gives "adr:docs/adr/0001-a.md".
  jd::Value entry() const {
    jd::Value v;
    v.kind = jd::Value::Kind::Object;
    auto add = [&](std::string key, std::string text) {
      jd::Value s;
      s.kind = jd::Value::Kind::String;
      s.text = std::move(text);
      v.members.emplace_back(std::move(key), std::move(s));
    };
    add("adr", adr);
    add("id", "adr:" + adr);
    add("section", section);
    add("source", "adr");
    if (status) add("status", *status);
    add("title", title);
    return v;
  }
};

// Null for a value that is not an object as well as for a missing key; with duplicate keys the
// first one wins.
const jd::Value* member(const jd::Value& obj, std::string_view key) {
  if (obj.kind != jd::Value::Kind::Object) return nullptr;
  for (const auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

// Accepts sections that come from repository files only. The byte comparison settles the usual
// text without parsing; other spellings go through the JSON reader.
bool is_doc_origin(const vesk_core::Cell& c) {
  if (c.kind != ct::ORIGIN || c.payload.kind != vesk_core::PayloadKind::Json) return false;
  // The origin every section of a repository file carries, as the docs graph writes it.
  if (c.payload.data == R"({"provenance":"documentation"})") return true;
  auto v = jd::parse(c.payload.data);
  if (!v) return false;
  const jd::Value* prov = member(*v, "provenance");
  if (!prov || prov->kind != jd::Value::Kind::String || prov->text != "documentation") return false;
  const jd::Value* source = member(*v, "source");
  // A missing or non-string source counts as a file. Pages from a snapshot carry their source's
  // name here and are turned down.
  return !source || source->kind != jd::Value::Kind::String || source->text == "file";
}

// A section's file and first line from its position, as the docs graph
// writes it ({"file":...,"start_line":N,"end_line":M}): read in place when the
// file name is printable ASCII without quotes or backslashes and both lines
// plain digits, else by the JSON reader.
std::optional<std::pair<std::string, std::uint64_t>> section_position(std::string_view data) {
  constexpr std::string_view FILE_KEY = R"({"file":")", START_KEY = R"(","start_line":)", END_KEY = R"(,"end_line":)";
  const auto digits = [](std::string_view t) {
    std::size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    return n;
  };
  if (data.starts_with(FILE_KEY)) {
    std::string_view rest = data.substr(FILE_KEY.size());
    // Bytes above ASCII end this scan whether char is signed (they are negative) or unsigned (they
    // exceed 0x7e), so such names reach the JSON reader.
    std::size_t f = 0;
    while (f < rest.size() && rest[f] >= 0x20 && rest[f] <= 0x7e && rest[f] != '"' && rest[f] != '\\') ++f;
    const std::string_view file = rest.substr(0, f);
    rest.remove_prefix(f);
    if (rest.starts_with(START_KEY)) {
      rest.remove_prefix(START_KEY.size());
      const std::size_t a = digits(rest);
      const std::string_view start = rest.substr(0, a);
      rest.remove_prefix(a);
      if (rest.starts_with(END_KEY)) {
        rest.remove_prefix(END_KEY.size());
        const std::size_t b = digits(rest);
        // Plain numbers only: no leading zero, at most 18 digits.
        const auto plain = [](std::string_view d) { return !d.empty() && d.size() <= 18 && (d.size() == 1 || d[0] != '0'); };
        // The end line is checked though not returned, so that the short way accepts nothing but
        // the exact shape. A start of 007 fails here and is left to the parser.
        if (plain(start) && plain(rest.substr(0, b)) && rest.substr(b) == "}") {
          std::uint64_t line = 0;
          // Eighteen digits stay below 10^18, which fits 64 bits, so this sum cannot overflow.
          for (char ch : start) line = line * 10 + static_cast<std::uint64_t>(ch - '0');
          return std::pair{std::string(file), line};
        }
      }
    }
  }
  // Handles escaped file names, other key orders and extra keys. A start line that is not an
  // unsigned number gives no position at all.
  auto v = jd::parse(data);
  if (!v) return std::nullopt;
  const jd::Value* f = member(*v, "file");
  const jd::Value* s = member(*v, "start_line");
  if (f && f->kind == jd::Value::Kind::String && s && s->kind == jd::Value::Kind::Unsigned)
    return std::pair{f->text, s->u};
  return std::nullopt;
}

// Whether a file could hold a decision record by its path alone (the test
// below also asks its sections).
bool may_be_record(std::string_view path) {
  if (docs::is_adr_path(path)) return true;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t d = 0;
  while (d < name.size() && name[d] >= '0' && name[d] <= '9') ++d;
  // Three or four digits and a dash: notes/0007-cache.md passes, notes/00007-cache.md has five
  // digits and does not.
  return (d == 3 || d == 4) && d < name.size() && name[d] == '-';
}

// The lines of a text (split at line feeds, a CR before the LF dropped).
template <typename F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    if (lf == std::string_view::npos) return;
    pos = lf + 1;
  }
}

// The line comes back untrimmed, as a view into the text; callers trim it themselves.
std::optional<std::string_view> first_non_blank(std::string_view text) {
  std::optional<std::string_view> out;
  each_line(text, [&](std::string_view l) {
    if (ws::trim(l).empty()) return true;
    out = l;
    return false;
  });
  return out;
}

std::string ascii_lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Lower-cased so that it can be compared with the fixed class names: " **Accepted** by all" gives
// "accepted". Text without letters gives none.
std::optional<std::string> status_of(std::string_view value) {
  std::string_view w = status_word(value);
  if (w.empty()) return std::nullopt;
  return uc::to_lower(w);
}

// Looks in the "status" section first, then for a labelled line near the top of the file. The
// sections must already be sorted by position, since both steps depend on which comes first.
std::optional<std::string> record_status(const std::vector<Section>& secs) {
  for (const auto& s : secs) {
    if (s.name != "status") continue;
    std::optional<std::string> found;
    bool first = true;
    bool decided = false;
    each_line(s.text, [&](std::string_view l) {
      // The section's first line is taken to be its heading and skipped; otherwise "## Status"
      // itself would be read as the value.
      if (first) {
        first = false;
        return true;
      }
      if (ws::trim(l).empty()) return true;
      // The first non-blank line decides, with or without a label: both "Accepted" and "Status:
      // Accepted" give "accepted".
      found = status_of(status_label(l).value_or(l));
      decided = true;
      return false;
    });
    // A deciding line without any letters leaves found empty, and the search goes on with the
    // fallback.
    if (decided && found) return found;
    break;  // only the first "status" section counts
  }
  // Fallback: a labelled line anywhere up to the first section that opens with a heading.
  std::size_t k = secs.size();
  for (std::size_t i = 0; i < secs.size(); ++i) {
    auto l = first_non_blank(secs[i].text);
    if (l && ws::trim_start(*l).starts_with('#')) {
      k = i + 1;
      break;
    }
  }
  for (std::size_t i = 0; i < k; ++i) {
    std::optional<std::string> found;
    each_line(secs[i].text, [&](std::string_view l) {
      // A bare "Status:" with no word after it leaves found empty, so the scan moves on to later
      // lines.
      if (auto v = status_label(l)) found = status_of(*v);
      return !found;
    });
    if (found) return found;
  }
  return std::nullopt;
}

// Takes the first section that opens with a non-empty heading and falls back to the file's stem.
std::string record_title(const std::vector<Section>& secs, std::string_view stem) {
  for (const auto& s : secs) {
    auto l = first_non_blank(s.text);
    if (!l) continue;
    std::string_view t = ws::trim_start(*l);
    if (!t.starts_with('#')) continue;
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    t = ws::trim(t);
    if (t.empty()) continue;
    std::size_t d = 0;
    while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
    // Drops a leading number only when a dot and white space follow: "7. Use queues" becomes "Use
    // queues", while "3.5 release" is kept whole.
    if (d > 0 && d < t.size() && t[d] == '.' && ws::ws_len_at(t, d + 1) > 0) t = ws::trim_start(t.substr(d + 1));
    return std::string(t);
  }
  return std::string(stem);
}

}  // namespace

std::optional<std::string_view> status_label(std::string_view line) {
  std::string_view t = ws::trim(line);
  // List marks and emphasis go first, so "- **Status**: x" is down to "Status**: x" before the
  // word is compared.
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '*' || t.front() == '+' ||
                        t.front() == '-' || t.front() == '_'))
    t.remove_prefix(1);
  if (t.size() < 6 || ascii_lower_text(t.substr(0, 6)) != "status") return std::nullopt;
  t.remove_prefix(6);
  while (!t.empty() && (t.front() == '*' || t.front() == '_' || t.front() == ' ')) t.remove_prefix(1);
  // The colon must follow the word directly, apart from stars, underscores and spaces. "Statuses:
  // x" fails here on its "e".
  if (t.empty() || t.front() != ':') return std::nullopt;
  // Emphasis closed after the colon stays in the result: "**Status:** x" returns "** x".
  // status_word skips such marks.
  return t.substr(1);
}

std::string_view status_word(std::string_view text) {
  std::size_t pos = 0;
  // Invalid bytes are stepped over like any other non-letter, by the length the decoder reports.
  // In the second loop they end the word.
  while (pos < text.size()) {
    auto d = uc::decode(text, pos);
    if (d.valid && uc::is_alphabetic(d.cp)) break;
    pos += d.len;
  }
  std::size_t end = pos;
  while (end < text.size()) {
    auto d = uc::decode(text, end);
    if (!d.valid || !uc::is_alphabetic(d.cp)) break;
    end += d.len;
  }
  return text.substr(pos, end - pos);
}

// decisions counts pairs of record and target node, nodes counts targets that got at least one
// entry, and skipped counts pairs where nothing was written.
void AdrStats::report() const {
  if (files == 0) return;
  vesk_core::diag::diag_line(fmt::format(
      "[adr] files={} decisions={} nodes={} (accepted={} proposed={} superseded={} deprecated={} rejected={} "
      "other={}){}",
      files, decisions, nodes, accepted, proposed, superseded, deprecated, rejected, other,
      skipped ? fmt::format(" skipped={}", skipped) : std::string()));
}

AdrStats fill_adr_decisions(vesk_graph::types::MergedGraph& graph) {
  AdrStats stats;
  // The ordered key makes record numbers follow repository and then path, so entries are merged in
  // the same order on each run.
  std::map<std::pair<std::uint64_t, std::string>, std::vector<Section>> groups;
  std::unordered_set<NodeId> taken;
  for (const auto& repo : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(repo, vesk_core::node_kind::DOC_SECTION)) {
      if (node.cells.empty()) continue;
      if (std::none_of(node.cells.begin(), node.cells.end(), is_doc_origin)) continue;
      // Claimed only after the origin test, so an occurrence without a documentation origin does
      // not block a later one with the same id.
      if (!taken.insert(node.id).second) continue;
      std::optional<std::string> file;
      std::optional<std::uint64_t> start;
      bool pos_seen = false;
      const std::string* code = nullptr;
      for (const auto& c : node.cells) {
        if (!pos_seen && c.kind == ct::POSITION && c.payload.kind == vesk_core::PayloadKind::Json) {
          // Set before parsing: only the first JSON position cell is read, even when it turns out
          // unreadable.
          pos_seen = true;
          if (auto at = section_position(c.payload.data)) {
            file = std::move(at->first);
            start = at->second;
          }
        }
        if (!code && c.kind == ct::CODE && c.payload.kind == vesk_core::PayloadKind::Text) code = &c.payload.data;
      }
      if (!file || !code) continue;
      std::replace(file->begin(), file->end(), '\\', '/');
      // A file that cannot be a record by its path is passed over below.
      if (!may_be_record(*file)) continue;
      auto name = repo.nav.names.find(node.id);
      auto qname = repo.nav.qnames.find(node.id);
      groups[{node.repo.value, *file}].push_back(
          Section{name == repo.nav.names.end() ? std::string_view() : std::string_view(name->second),
                  qname == repo.nav.qnames.end() ? std::string_view() : std::string_view(qname->second), *code,
                  node.id, *start});
    }
  }

  std::vector<Adr> records;
  std::vector<std::optional<vesk_code_domain::external_inputs::Json>> entries;
  std::unordered_map<NodeId, std::size_t> record_of;
  for (auto& [key, secs] : groups) {
    const std::string& path = key.second;
    // Status, title and decision are all picked by "first section", so file order matters here.
    // Equal start lines fall back to the qualified name to keep the order fixed.
    std::stable_sort(secs.begin(), secs.end(), [](const Section& a, const Section& b) {
      return a.start_line != b.start_line ? a.start_line < b.start_line : a.qname < b.qname;
    });
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string lower = ascii_lower_text(stem);
    auto has = [&](std::string_view n) {
      return std::any_of(secs.begin(), secs.end(), [&](const Section& s) { return s.name == n; });
    };
    bool is_record = lower != "toc" && lower != "index" && lower != "readme" &&
                     lower.find("template") == std::string::npos && docs::is_adr_path(path);
    if (!is_record) {
      // Outside the decision folders a numbered file name is not enough; the file must also have a
      // status section and a decision section.
      std::size_t d = 0;
      while (d < name.size() && name[d] >= '0' && name[d] <= '9') ++d;
      is_record = (d == 3 || d == 4) && d < name.size() && name[d] == '-' && has("status") &&
                  (has("decision") || has("decision-outcome"));
    }
    if (!is_record) continue;

    const Section* decision = nullptr;
    // The wanted name is the outer loop, so "decision" wins even when "decision-outcome" stands
    // earlier in the file. After both come any name starting with "decision", then the first
    // section.
    for (std::string_view want : {"decision", "decision-outcome"}) {
      for (const auto& s : secs)
        if (!decision && s.name == want) decision = &s;
    }
    for (const auto& s : secs)
      if (!decision && s.name.starts_with("decision")) decision = &s;
    // A group exists only because a section was pushed into it, so front() is valid.
    if (!decision) decision = &secs.front();

    Adr rec{path, record_title(secs, stem), std::string(decision->qname), record_status(secs)};
    const std::string cls = rec.status.value_or("");
    if (cls == "accepted") ++stats.accepted;
    else if (cls == "proposed") ++stats.proposed;
    else if (cls == "superseded") ++stats.superseded;
    else if (cls == "deprecated") ++stats.deprecated;
    else if (cls == "rejected") ++stats.rejected;
    else ++stats.other;
    ++stats.files;
    auto entry = rec.entry();
    if (vesk_code_domain::external_inputs::validate_entry(ct::DECISION, entry))
      entries.emplace_back(std::move(entry));
    else
      entries.emplace_back(std::nullopt);
    for (const auto& s : secs) record_of.emplace(s.node, records.size());
    records.push_back(std::move(rec));
  }
  if (records.empty()) return stats;

  // A set per target, so several sections of one record linking to the same node yield one entry.
  std::map<NodeId, std::set<std::size_t>> targets;
  for (const auto& e : graph.all_edges()) {
    if (e.category != vesk_core::edge_category::DOCUMENTS || e.from == e.to) continue;
    if (auto it = record_of.find(e.from); it != record_of.end()) targets[e.to].insert(it->second);
  }
  if (targets.empty()) return stats;

  // These pointers hold because from here on only the cells of nodes change, while the node
  // vectors keep their size. An id present in several repositories has each occurrence updated.
  std::unordered_map<NodeId, std::vector<vesk_core::Node*>> occurrences;
  for (auto& repo : graph.repos)
    for (auto& node : repo.nodes)
      if (targets.contains(node.id)) occurrences[node.id].push_back(&node);

  for (const auto& [target, idxs] : targets) {
    bool any = false;
    auto occ = occurrences.find(target);
    for (std::size_t idx : idxs) {
      if (!entries[idx]) {
        ++stats.skipped;
        continue;
      }
      bool written = false;
      if (occ != occurrences.end()) {
        for (vesk_core::Node* node : occ->second) {
          // Looked up again for each record, since the push_back below may have moved the cells or
          // just created the DECISION cell that the next record must join.
          vesk_core::Cell* cell = nullptr;
          for (auto& c : node->cells)
            if (c.kind == ct::DECISION) {
              cell = &c;
              break;
            }
          auto merged = vesk_code_domain::external_inputs::merge_entry(cell ? &cell->payload : nullptr, *entries[idx]);
          if (!merged) continue;
          if (cell)
            cell->payload = std::move(*merged);
          else
            node->cells.push_back(vesk_core::Cell{ct::DECISION, std::move(*merged)});
          written = true;
        }
      }
      // One count per record and target, however many occurrences were written. A target with no
      // node in any repository ends up as skipped.
      if (written) {
        ++stats.decisions;
        any = true;
      } else {
        ++stats.skipped;
      }
    }
    if (any) ++stats.nodes;
  }
  return stats;
}

void fill_adr_decisions_reported(vesk_graph::types::MergedGraph& graph) { fill_adr_decisions(graph).report(); }

}  // namespace vesk_engine::adr
