/*
 * Keeps externally written cells in JSONL sidecar files under a root and carries the same change
 * into a merged graph on disk when one can be loaded. Writing and removing follow one path: check
 * the request, take the writer lock, read the sidecar, open the layout, edit the graph in memory,
 * save the sidecar, then write the graph. The sidecar is saved before the graph files, so an error
 * from the last step comes back with the sidecar already changed. When no graph is loaded the
 * sidecar is still saved, and the outcome carries the reason the graph was skipped.
 */
#include "vesk/store/cells.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/staleness.h"
#include "vesk/store/write_graph.h"
#include "vesk/store/writer_lock.h"

namespace vesk_store::cells {
namespace {

namespace fs = std::filesystem;
namespace ct = vesk_core::cell_type;
namespace target = vesk_graph::cells::target;
using Json = ei::Json;
using Kind = Json::Kind;

// Gate shared by write_cell, remove_cell_entry and apply_cell_removal. The message in not_writable
// spells out the same four types by hand, so a change here needs one there too.
bool writable(vesk_core::CellTypeId t) {
  return t == ct::CONSTRAINT || t == ct::DECISION || t == ct::CONV || t == ct::VECTOR;
}

Json string_json(std::string_view s) {
  Json v;
  v.kind = Kind::String;
  v.text = std::string(s);
  return v;
}

// Returns the first match, so a later duplicate of the key stays hidden. The pointer leads into
// obj.members and may dangle once set_member appends a new key.
Json* member(Json& obj, std::string_view key) {
  for (auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

const Json* member(const Json& obj, std::string_view key) {
  for (const auto& [k, v] : obj.members)
    if (k == key) return &v;
  return nullptr;
}

// An existing key keeps its position and only its value changes; a new key goes to the end.
void set_member(Json& obj, std::string_view key, Json v) {
  if (Json* m = member(obj, key)) *m = std::move(v);
  else obj.members.emplace_back(std::string(key), std::move(v));
}

// Gives an empty view when obj is not an object, the key is missing or the value is not a string,
// so callers cannot tell these from a stored empty string. The view must not outlive obj.
std::string_view text_of(const Json& obj, std::string_view key) {
  const Json* v = obj.kind == Kind::Object ? member(obj, key) : nullptr;
  return v && v->kind == Kind::String ? std::string_view(v->text) : std::string_view();
}

bool is_node_kind(std::string_view name) {
  const auto& names = vesk_core::node_kind::NAMES;
  return std::find(names.begin(), names.end(), name) != names.end();
}

StoreError invalid(std::string text) { return StoreError::invalid_cell_write(std::move(text)); }

}  // namespace

// ---- sidecar

std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> row_key(const ei::CellRow& row) {
  // The identity of a sidecar row, and its sort order. Kind and hint are left out, so writing the
  // same entry with another hint replaces the row. The views point into the row, so the key is
  // only good while the row stays put and unchanged.
  return {row.qname, row.cell, text_of(row.entry, "source"), text_of(row.entry, "id")};
}

std::expected<Sidecar, StoreError> Sidecar::read(const fs::path& root, vesk_core::CellTypeId cell) {
  Sidecar s;
  std::vector<std::string> faults;
  // The cell type picks both the file and the variant alternative held in rows; upsert, save and
  // remove_cell_entry later branch on that alternative.
  if (cell == ct::VECTOR) {
    s.path = root / ".vesk" / "vectors.jsonl";
    auto r = ei::read_vector_rows(root, s.path);
    s.rows = std::move(r.rows);
    faults = std::move(r.faults);
  } else {
    s.path = root / ".vesk" / "cells.jsonl";
    auto r = ei::read_cell_rows(root, s.path);
    s.rows = std::move(r.rows);
    faults = std::move(r.faults);
  }
  // One unreadable line fails the whole read, because save() writes back only the parsed rows and
  // the faulty line would be lost.
  if (!faults.empty())
    return std::unexpected(invalid(fmt::format("{} has {} unreadable line(s) (first: {}); fix or remove them before writing",
                                               s.path.string(), faults.size(), faults[0])));
  return s;
}

// Replaces by erasing the old row and appending the new one; save() restores the order. Rows and
// payload must be of matching sorts, JSON with cell rows or bytes with vector rows, otherwise
// nothing changes and an error is returned.
std::expected<void, StoreError> Sidecar::upsert(const ei::CellWrite& w) {
  const auto* entry = std::get_if<Json>(&w.payload);
  const auto* vec = std::get_if<ei::VectorPayload>(&w.payload);
  if (auto* cells = std::get_if<std::vector<ei::CellRow>>(&rows); cells && entry) {
    ei::CellRow row{w.qname, w.kind, w.hint, cell_name(w.cell), *entry};
    // The key holds views into row, so the comparison has to finish before row is moved into the
    // list.
    const auto key = row_key(row);
    std::erase_if(*cells, [&](const ei::CellRow& r) { return row_key(r) == key; });
    cells->push_back(std::move(row));
    return {};
  }
  if (auto* vecs = std::get_if<std::vector<ei::VectorRow>>(&rows); vecs && vec) {
    // A vector row is identified by qname alone, so a new vector replaces the old one even when
    // its kind, hint, model or dims differ.
    std::erase_if(*vecs, [&](const ei::VectorRow& r) { return r.qname == w.qname; });
    vecs->push_back(ei::VectorRow{w.qname, w.kind, w.hint, vec->model, vec->dims, ei::b64_encode(vec->bytes)});
    return {};
  }
  return std::unexpected(invalid("the payload does not fit its sidecar file"));
}

// Returns the number of rows the file now holds, not the number changed. Sorting first makes the
// file order independent of the order in which keys were upserted.
std::expected<std::size_t, StoreError> Sidecar::save() {
  std::expected<void, std::string> r;
  std::size_t n = 0;
  if (auto* cells = std::get_if<std::vector<ei::CellRow>>(&rows)) {
    std::stable_sort(cells->begin(), cells->end(),
                     [](const ei::CellRow& a, const ei::CellRow& b) { return row_key(a) < row_key(b); });
    r = ei::write_rows(path, std::span<const ei::CellRow>(*cells));
    n = cells->size();
  } else {
    auto& vecs = std::get<std::vector<ei::VectorRow>>(rows);
    std::stable_sort(vecs.begin(), vecs.end(), [](const ei::VectorRow& a, const ei::VectorRow& b) { return a.qname < b.qname; });
    r = ei::write_rows(path, std::span<const ei::VectorRow>(vecs));
    n = vecs.size();
  }
  if (!r) return std::unexpected(StoreError::io(IoKind::Other, r.error()));
  return n;
}

// ---- layout

std::string_view write_through_text(WriteThrough w) {
  // Indexed by the enumerator's value, so the texts must stay in the declaration order of
  // WriteThrough.
  static constexpr std::string_view kTexts[] = {"applied", "no_gmap", "gmap_stale", "node_missing", "multi_repo"};
  return kTexts[static_cast<int>(w)];
}

// Has no error result: a graph that cannot be used is reported through unavailable, and index is
// set only when all checks pass. A graph whose metadata cannot be read is reported as GmapStale,
// like one that is out of date.
Layout Layout::open(const fs::path& root, const std::optional<fs::path>& gmap_dir, std::optional<vesk_core::RepoId> repo) {
  Layout l;
  l.root = root;
  auto none = [&](WriteThrough w) {
    l.unavailable = w;
    return std::move(l);
  };
  if (!gmap_dir) return none(WriteThrough::NoGmap);
  l.gmap_dir = *gmap_dir;
  std::error_code ec;
  // symlink_status does not follow links, so a manifest.json that is itself a symlink counts as no
  // graph. Passing ec keeps a missing file from throwing.
  if (!fs::is_regular_file(fs::symlink_status(*gmap_dir / "manifest.json", ec))) return none(WriteThrough::NoGmap);
  if (vesk_store::layout::is_gmap_stale(*gmap_dir, root)) return none(WriteThrough::GmapStale);
  auto read = vesk_store::layout::read_merged_sharded_meta(*gmap_dir);
  if (!read) return none(WriteThrough::GmapStale);
  l.graph = std::move(read->first);
  l.meta = std::move(read->second);
  // Without a chosen repo the graph must hold at most one distinct repo id. For ids 2, 1, 2 the
  // sort gives 1, 2, 2 and unique leaves two, so the result is MultiRepo; ids 1, 1 leave one and
  // pass.
  if (!repo) {
    std::vector<vesk_core::RepoId> ids;
    for (const auto& r : l.graph.repos) ids.push_back(r.repo);
    std::sort(ids.begin(), ids.end());
    if (std::unique(ids.begin(), ids.end()) - ids.begin() > 1) {
      l.graph = {};
      return none(WriteThrough::MultiRepo);
    }
  }
  l.index = QnameIndex::build(l.graph, repo);
  return l;
}

// Writes the edited graph back, or returns the reason for not doing so. A missing, Orphaned or
// Rejected target leaves the graph files untouched, while an Ambiguous one is still written.
std::expected<WriteThrough, StoreError> Layout::finish(const std::optional<CellTarget>& t) && {
  if (unavailable) return *unavailable;
  if (!t || std::holds_alternative<target::Orphaned>(*t) || std::holds_alternative<target::Rejected>(*t))
    return WriteThrough::NodeMissing;
  // A root known from the directory or from the metadata selects the writer that takes the extras.
  // They are read first and handed on, so the foreign and member data go into the new write.
  // Otherwise the caller's root is passed instead.
  const bool rooted = vesk_store::layout::repo_root_of_gmap_dir(gmap_dir).has_value() ||
                      std::any_of(meta.repos.begin(), meta.repos.end(), [](const auto& r) { return r.root.has_value(); });
  if (rooted) {
    auto extras = vesk_store::layout::read_layout_extras(gmap_dir);
    if (!extras) return std::unexpected(extras.error());
    auto w = vesk_store::layout::write_merged_sharded_extras(graph, meta, extras->foreign, extras->members, gmap_dir);
    if (!w) return std::unexpected(w.error());
  } else {
    auto w = vesk_store::layout::write_merged_sharded_for_repo(graph, meta, gmap_dir, root);
    if (!w) return std::unexpected(w.error());
  }
  return WriteThrough::Applied;
}

// ---- outcome and requests

void CellWriteOutcome::set_target(const CellTarget& t) {
  // Node and tier are cleared first so that a second call leaves nothing from the earlier target.
  // Only Rekeyed sets a tier; Bound, Rekeyed and Ambiguous set a node.
  target = std::string(vesk_graph::cells::target_text(t));
  node.reset();
  tier.reset();
  if (const auto* b = std::get_if<target::Bound>(&t)) node = b->node.value;
  if (const auto* r = std::get_if<target::Rekeyed>(&t)) {
    node = r->node.value;
    tier = std::string(vesk_graph::identity::move_tier_text(r->tier));
  }
  if (const auto* a = std::get_if<target::Ambiguous>(&t)) node = a->node.value;
}

// Unset optional fields appear as null, so the set of keys does not vary. The entry is embedded as
// raw compact JSON, not as an escaped string.
std::string CellWriteOutcome::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object();
  w.field("qname", qname).field("cell", cell);
  w.field_or_null("kind", kind).field_or_null("hint", hint).field_or_null("entry_id", entry_id);
  w.key("entry");
  if (entry) w.raw(vesk_core::json_dom::compact(*entry));
  else w.null();
  w.field("rows", rows).field("target", target).field_or_null("tier", tier).field_or_null("node", node);
  w.field("write_through", write_through_text(write_through)).field("redacted", redacted);
  w.end_object();
  return w.take();
}

CellRemoval CellRemoval::entry(std::string qname, vesk_core::CellTypeId cell, std::string source, std::string id) {
  // Positional initialisation in the order of the struct's fields, where cell comes last, unlike
  // in the parameter list. Reordering the fields would silently swap the strings.
  return CellRemoval{std::move(qname), std::move(source), std::move(id), std::nullopt, std::nullopt, cell};
}
// Takes and returns by value so that calls can be nested. The kind and hint matter to
// apply_cell_removal; remove_cell_entry replaces them with those of the stored row.
CellRemoval CellRemoval::with_kind(CellRemoval r, std::optional<std::string> kind) {
  r.kind = std::move(kind);
  return r;
}
CellRemoval CellRemoval::with_hint(CellRemoval r, std::optional<std::string> hint) {
  r.hint = std::move(hint);
  return r;
}

std::string cell_name(vesk_core::CellTypeId id) {
  // Ids count from 1, so id 1 reads NAMES[0]; 0 and ids past the table give "?".
  if (id.value >= 1 && id.value <= ct::NAMES.size()) return std::string(ct::NAMES[id.value - 1]);
  return "?";
}

StoreError not_writable(vesk_core::CellTypeId id) {
  return invalid(fmt::format(
      "cell type {} is not writable (WRITABLE: CONSTRAINT | DECISION | CONV | VECTOR); every other type is owned by "
      "an extractor or a build pass",
      cell_name(id)));
}

// Numbers run separately for each pair of qname and source. With ids "000007", "abc" and "000012"
// the highest is 12 and the result is "000013"; with no numeric id it is "000001". Gaps are not
// filled.
std::string next_conv_id(const std::vector<ei::CellRow>& rows, std::string_view qname, std::string_view source) {
  std::optional<std::uint64_t> top;
  for (const ei::CellRow& r : rows) {
    if (r.qname != qname || r.cell != "CONV" || r.entry.kind != Kind::Object) continue;
    const Json* s = member(r.entry, "source");
    const Json* id = member(r.entry, "id");
    if (!s || s->kind != Kind::String || s->text != source || !id || id->kind != Kind::String) continue;
    const std::string& t = id->text;
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A run of digits too large for 64 bits is skipped like a non-numeric id.
    if (ec != std::errc()) continue;
    top = std::max(top.value_or(0), v);
  }
  // The highest value stays where it is instead of wrapping to 0. The padding is a minimum width,
  // so 1000000 is written with seven digits.
  const std::uint64_t next = !top ? 1 : (*top == UINT64_MAX ? *top : *top + 1);
  return fmt::format("{:06}", next);
}

// ---- write and remove

std::expected<CellWriteOutcome, StoreError> write_cell(const fs::path& root, const std::optional<fs::path>& gmap_dir,
                                                       std::optional<vesk_core::RepoId> repo, const ei::CellWrite& w) {
  // Checks that need no stored data come first, so a malformed request fails before the lock is
  // taken.
  const auto t = w.cell;
  if (!writable(t)) return std::unexpected(not_writable(t));
  if (w.kind && !is_node_kind(*w.kind))
    return std::unexpected(
        invalid(fmt::format("unknown node kind {}", vesk_code_domain::vesk_config::quoted_form(*w.kind))));
  const auto* entry_in = std::get_if<Json>(&w.payload);
  const auto* vec = std::get_if<ei::VectorPayload>(&w.payload);
  // Comparing the two truth values catches both mismatches at once: VECTOR without bytes, and
  // another type with bytes.
  if ((t == ct::VECTOR) != (vec != nullptr))
    return std::unexpected(invalid(fmt::format(
        "cell type {} does not take this payload: VECTOR takes bytes, CONSTRAINT / DECISION / CONV a JSON entry",
        cell_name(t))));
  if (vec)
    if (auto bad = ei::check_vector(vec->bytes.size(), vec->dims)) return std::unexpected(invalid(*bad));

  std::uint64_t redacted = 0;
  Json entry;
  if (entry_in) {
    if (entry_in->kind != Kind::Object)
      return std::unexpected(invalid(fmt::format("a {} entry must be a JSON object", cell_name(t))));
    entry = *entry_in;
    // A missing or null source becomes "api". This has to happen before the id is chosen, since
    // next_conv_id counts per source.
    if (const Json* s = member(entry, "source"); !s || s->kind == Kind::Null) set_member(entry, "source", string_json("api"));
    // Redaction works on the local copy before it is stored anywhere, so the sidecar, the graph
    // and the outcome all get the redacted text.
    for (std::string_view key : {"text", "title"})
      if (Json* v = member(entry, key); v && v->kind == Kind::String) {
        auto r = vesk_code_domain::snapshots::redact_untrusted(v->text);
        redacted += r.count;
        v->text = std::move(r.text);
      }
  }

  auto lock = WriterLock::take(root);
  if (!lock) return std::unexpected(lock.error());
  // Read after the lock is taken, so that the id chosen below and the rows saved later start from
  // the same state of the file.
  auto side = Sidecar::read(root, t);
  if (!side) return std::unexpected(side.error());

  ei::CellWrite req = w;
  if (entry_in) {
    if (t == ct::CONV)
      if (const Json* id = member(entry, "id"); !id || id->kind == Kind::Null)
        set_member(entry, "id", string_json(next_conv_id(std::get<std::vector<ei::CellRow>>(side->rows), w.qname,
                                                          text_of(entry, "source"))));
    // The canonical form is what gets validated, and it goes into req so that upsert and
    // apply_cell_write receive the same entry.
    entry = ei::canonical(entry);
    if (auto ok = ei::validate_entry(t, entry); !ok) return std::unexpected(invalid(ok.error()));
    req.payload = entry;
  }

  Layout layout = Layout::open(root, gmap_dir, repo);
  // With no hint from the caller, one is taken from the node's identity, but only on a Bound
  // match. It must be set before the graph edit and the upsert, since both use req.
  if (!req.hint && layout.loaded()) {
    const CellTarget found = layout.index->resolve(w.qname, w.kind, std::nullopt);
    if (const auto* b = std::get_if<target::Bound>(&found))
      if (auto ident = vesk_graph::identity::identity_of(layout.graph, b->node)) req.hint = ident->hint();
  }
  std::optional<CellTarget> tgt;
  if (layout.loaded()) {
    // The in-memory edit comes before any save, so a write the graph rejects returns with both the
    // sidecar and the graph files unchanged.
    auto applied = vesk_graph::cells::apply_cell_write(layout.graph, *layout.index, req);
    if (!applied) return std::unexpected(invalid(applied.error()));
    if (const auto* rej = std::get_if<target::Rejected>(&*applied)) return std::unexpected(invalid(rej->reason));
    tgt = std::move(*applied);
  }
  if (auto up = side->upsert(req); !up) return std::unexpected(up.error());
  auto rows = side->save();
  if (!rows) return std::unexpected(rows.error());
  auto wt = std::move(layout).finish(tgt);
  if (!wt) return std::unexpected(wt.error());

  CellWriteOutcome out;
  out.qname = w.qname;
  out.cell = cell_name(t);
  out.kind = w.kind;
  out.hint = req.hint;
  if (entry_in) {
    if (const Json* id = member(entry, "id"); id && id->kind == Kind::String) out.entry_id = id->text;
    out.entry = entry;
  }
  out.rows = *rows;
  out.redacted = redacted;
  out.write_through = *wt;
  if (tgt) out.set_target(*tgt);
  return out;
}

// Returns the resolved target even when the node held no such cell, so the result tells where the
// name points, not whether something was removed.
CellTarget apply_cell_removal(vesk_graph::types::MergedGraph& g, const QnameIndex& ix, const CellRemoval& c) {
  const auto t = c.cell;
  if (!writable(t)) return target::Rejected{fmt::format("cell type {} is not externally writable", cell_name(t))};
  CellTarget tgt = ix.resolve(c.qname, c.kind, c.hint);
  const auto node = vesk_graph::cells::target_node(tgt);
  if (!node) return tgt;
  for (auto& r : g.repos)
    for (auto& n : r.nodes) {
      if (n.id != *node) continue;
      auto it = std::find_if(n.cells.begin(), n.cells.end(), [&](const vesk_core::Cell& x) { return x.kind == t; });
      if (it == n.cells.end()) continue;
      // A vector cell is dropped whole. Other cells lose one entry: the payload remove_entry hands
      // back replaces the old one, and when it hands back none the cell goes too.
      if (t == ct::VECTOR) {
        n.cells.erase(it);
      } else if (auto left = ei::remove_entry(it->payload, c.source, c.id)) {
        it->payload = std::move(*left);
      } else {
        n.cells.erase(it);
      }
    }
  return tgt;
}

std::expected<std::optional<CellWriteOutcome>, StoreError> remove_cell_entry(const fs::path& root,
                                                                             const std::optional<fs::path>& gmap_dir,
                                                                             std::optional<vesk_core::RepoId> repo,
                                                                             const CellRemoval& c) {
  // Three results are possible: an error, an empty optional when the sidecar has no matching row,
  // or an outcome. The sidecar decides; without a row there the graph is not opened.
  const auto t = c.cell;
  if (!writable(t)) return std::unexpected(not_writable(t));
  auto lock = WriterLock::take(root);
  if (!lock) return std::unexpected(lock.error());
  auto side = Sidecar::read(root, t);
  if (!side) return std::unexpected(side.error());

  CellRemoval req = c;
  CellWriteOutcome out;
  out.qname = c.qname;
  out.cell = cell_name(t);
  if (auto* vecs = std::get_if<std::vector<ei::VectorRow>>(&side->rows)) {
    auto it = std::find_if(vecs->begin(), vecs->end(), [&](const ei::VectorRow& r) { return r.qname == c.qname; });
    if (it == vecs->end()) return std::optional<CellWriteOutcome>();
    // The stored kind and hint replace the caller's, so the graph lookup uses what was recorded
    // with the row.
    req.kind = it->kind;
    req.hint = it->hint;
    vecs->erase(it);
  } else {
    auto& cells = std::get<std::vector<ei::CellRow>>(side->rows);
    // Kept in a named string because the key below holds only views; a view of the temporary from
    // cell_name would dangle.
    const std::string name = cell_name(t);
    const auto key = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>{
        c.qname, name, c.source, c.id};
    auto it = std::find_if(cells.begin(), cells.end(), [&](const ei::CellRow& r) { return row_key(r) == key; });
    if (it == cells.end()) return std::optional<CellWriteOutcome>();
    req.kind = it->kind;
    req.hint = it->hint;
    out.entry_id = c.id;
    // Copied before the erase so the caller gets back the removed entry.
    out.entry = it->entry;
    cells.erase(it);
  }
  out.kind = req.kind;
  out.hint = req.hint;

  Layout layout = Layout::open(root, gmap_dir, repo);
  std::optional<CellTarget> tgt;
  if (layout.loaded()) tgt = apply_cell_removal(layout.graph, *layout.index, req);
  auto rows = side->save();
  if (!rows) return std::unexpected(rows.error());
  auto wt = std::move(layout).finish(tgt);
  if (!wt) return std::unexpected(wt.error());
  out.rows = *rows;
  out.write_through = *wt;
  if (tgt) out.set_target(*tgt);
  return std::optional<CellWriteOutcome>(std::move(out));
}

}  // namespace vesk_store::cells
