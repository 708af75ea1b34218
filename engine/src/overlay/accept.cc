// Overlay acceptance: read, merge, resolve gap ids to stanzas, delete them,
// prove the new text, diff, write, report; the first refusal ends the call
// before anything is written.
#include "vesk/engine/overlay/accept.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "overlay/diff.h"
#include "overlay_build.h"
#include "overlay_file.h"
#include "toml_text.h"
#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/overlay/writer.h"
#include "vesk/store/writer_lock.h"

namespace vesk_engine::overlay {

namespace {

namespace vc = vesk_code_domain::vesk_config;
using vc::OVERLAY_FILE;
constexpr doc::TableId kRoot = doc::Document::kRoot;

std::string refused(std::string_view message) { return fmt::format("overlay accept: {}", message); }

// The sections whose stanzas go by their name rather than an id.
bool named(std::string_view section) { return section == "component" || section == "layer"; }

// How a stanza to delete is named: by what it says, never by its line.
struct Identity {
  enum class Kind : std::uint8_t { Edge, Id, Note, Qname, Content };
  Kind kind = Kind::Edge;
  // Edge: from, to, category. Id: table, id (a component's or layer's name).
  // Note: anchor, text. Qname: qname.
  // Content (a stanza written twice, or one the loader dropped): section,
  // stanza_content.
  std::string a, b, c;
  bool operator==(const Identity&) const = default;

  std::string text() const {
    switch (kind) {
      case Kind::Edge: return fmt::format("[[edge]] {} -> {} category={}", a, b, c);
      case Kind::Id: return fmt::format("[[{}]] {}={}", a, named(a) ? "name" : "id", b);
      case Kind::Note: return fmt::format("[[note]] anchor={}", a);
      case Kind::Qname: return fmt::format("[entrypoints] qname {}", a);
      case Kind::Content: return fmt::format("a [[{}]] stanza written twice or not read", a);
    }
    return {};
  }
  std::string_view section() const {
    switch (kind) {
      case Kind::Edge: return "edge";
      case Kind::Id: return a;
      case Kind::Note: return "note";
      case Kind::Qname: return "entrypoints";
      case Kind::Content: return a;
    }
    return {};
  }

  // Whether a table or inline table, read through `get` (key -> string value
  // or none), is this stanza.
  template <class Get>
  bool matches(const Get& get) const {
    switch (kind) {
      case Kind::Edge: return get("from") == a && get("to") == b && get("category") == c;
      case Kind::Id: return get(named(a) ? "name" : "id") == b;
      case Kind::Note: return !get("id") && get("anchor") == a && get("text") == b;
      case Kind::Qname:
      case Kind::Content: return false;
    }
    return false;
  }

  // How many stanzas with this identity the loader kept.
  std::uint64_t kept_in(const vc::VeskConfig& c) const {
    const auto count = [](const auto& list, const auto& pred) {
      return static_cast<std::uint64_t>(std::count_if(list.begin(), list.end(), pred));
    };
    switch (kind) {
      case Kind::Edge:
        return count(c.edge, [&](const auto& e) { return e.value.from == a && e.value.to == b && e.value.category == this->c; });
      case Kind::Note:
        return count(c.note, [&](const auto& n) { return !n.value.id && n.value.anchor == a && n.value.text == b; });
      case Kind::Id:
        if (a == "constraint") return count(c.constraint, [&](const auto& s) { return s.value.id == b; });
        if (a == "decision") return count(c.decision, [&](const auto& s) { return s.value.id == b; });
        if (a == "component") return count(c.component, [&](const auto& s) { return s.value.name == b; });
        if (a == "layer") return count(c.layer, [&](const auto& s) { return s.value.name == b; });
        return count(c.note, [&](const auto& n) { return n.value.id == b; });
      case Kind::Qname:
        return count(c.entrypoints.qnames, [&](const auto& q) { return q.value == a; });
      case Kind::Content: return 0;  // counted by remove_content
    }
    return 0;
  }
};

// The string at single key `key` of a header table.
std::optional<std::string> table_string(const doc::Document& d, doc::TableId t, std::string_view key) {
  const auto i = d.find(t, key);
  const doc::Value* v = i ? d.value(t, *i) : nullptr;
  return v ? d.string_value(*v) : std::nullopt;
}

// The string at single key `key` of an inline table.
std::optional<std::string> inline_string(const doc::Document& d, const doc::Value& table, std::string_view key) {
  for (const doc::Entry& e : table.entries())
    if (e.key.size() == 1 && d.text(e.key[0].name) == key) return d.string_value(e.value);
  return std::nullopt;
}

// Deletes the tables of `section` that are the identity; an array left empty
// takes its key with it. The number deleted.
std::uint64_t remove_tables(doc::Document& d, std::string_view section, const Identity& id) {
  const auto i = d.find(kRoot, section);
  if (!i) return 0;
  std::uint64_t removed = 0;
  if (d.kind(kRoot, *i) == doc::Kind::ArrayOfTables) {
    // Every match is found before the first removal renumbers the tables.
    const std::vector<doc::TableId> tables = d.tables(kRoot, *i);
    const std::size_t before = tables.size();
    std::vector<std::size_t> matching;
    for (std::size_t k = 0; k < tables.size(); ++k)
      if (id.matches([&](std::string_view key) { return table_string(d, tables[k], key); })) matching.push_back(k);
    for (auto k = matching.rbegin(); k != matching.rend(); ++k)
      if (d.remove_table(kRoot, section, *k)) ++removed;
    if (removed > 0 && removed == before && d.find(kRoot, section)) (void)d.remove(kRoot, section);
    return removed;
  }
  if (d.kind(kRoot, *i) != doc::Kind::Array) return 0;
  doc::Value* array = d.value_mut(kRoot, *i);
  auto& items = array->items();
  const auto kept = std::remove_if(items.begin(), items.end(), [&](const doc::Value& v) {
    return v.kind == doc::Kind::InlineTable && id.matches([&](std::string_view key) { return inline_string(d, v, key); });
  });
  removed = static_cast<std::uint64_t>(items.end() - kept);
  items.erase(kept, items.end());
  if (removed > 0 && items.empty()) (void)d.remove(kRoot, section);
  return removed;
}

struct Removed {
  std::uint64_t tables = 0;
  std::uint64_t kept = 0;  // of them, stanzas the loader kept
};

// Deletes the tables of the array of tables `section` that say `content`,
// but the first when the loader kept it: the copies of a kept stanza, or
// every copy of one it dropped. `loaded` is the loader's read of the text the
// document was read from.
Removed remove_content(doc::Document& d, const vc::LoadedConfig& loaded, std::string_view section,
                       std::string_view content) {
  const auto i = d.find(kRoot, section);
  if (!i || d.kind(kRoot, *i) != doc::Kind::ArrayOfTables) return {};
  const std::set<std::uint32_t> kept = kept_lines(loaded, section);
  const std::vector<doc::TableId> tables = d.tables(kRoot, *i);
  std::vector<std::pair<std::size_t, bool>> matching;  // (table, kept)
  for (std::size_t k = 0; k < tables.size(); ++k) {
    if (stanza_content(d, tables[k], section) != content) continue;
    const auto line = header_line(d, tables[k], loaded);
    matching.emplace_back(k, line && kept.contains(*line));
  }
  if (!matching.empty() && matching.front().second) matching.erase(matching.begin());
  Removed out;
  // From the last, so the numbers of the tables still to go stay put.
  for (auto m = matching.rbegin(); m != matching.rend(); ++m) {
    if (!d.remove_table(kRoot, section, m->first)) continue;
    ++out.tables;
    out.kept += m->second;
  }
  return out;
}

// Deletes the string elements equal to `qname` from [entrypoints] qnames; the
// table and its array stay.
std::uint64_t remove_pattern(doc::Document& d, std::string_view qname) {
  const auto e = d.find(kRoot, "entrypoints");
  const auto t = e ? d.table(kRoot, *e) : std::nullopt;
  doc::Value* array = nullptr;
  if (t) {
    if (const auto q = d.find(*t, "qnames"); q && d.kind(*t, *q) == doc::Kind::Array) array = d.value_mut(*t, *q);
  } else if (e && d.kind(kRoot, *e) == doc::Kind::InlineTable) {
    doc::Value* inl = d.value_mut(kRoot, *e);
    for (doc::Entry& entry : inl->entries())
      if (entry.key.size() == 1 && d.text(entry.key[0].name) == "qnames" && entry.value.kind == doc::Kind::Array)
        array = &entry.value;
  }
  if (!array) return 0;
  auto& items = array->items();
  const auto kept = std::remove_if(items.begin(), items.end(), [&](const doc::Value& v) { return d.string_value(v) == qname; });
  const auto removed = static_cast<std::uint64_t>(items.end() - kept);
  items.erase(kept, items.end());
  return removed;
}

// The text before as a document, read on first need.
class BeforeDocument {
 public:
  explicit BeforeDocument(std::string_view text) : text_(without_bom(text)) {}
  const doc::Document* get() {
    if (!read_) {
      read_ = true;
      if (auto parsed = parse_toml(text_)) document_.emplace(std::move(*parsed));
    }
    return document_ ? &*document_ : nullptr;
  }

 private:
  std::string_view text_;
  bool read_ = false;
  std::optional<doc::Document> document_;
};

// The stanza of `section` whose header is on the row's line, by what it says;
// `loaded` is the loader's read of the text before.
std::optional<Identity> content_at(const gaps::GapRow& row, std::string_view section, const vc::LoadedConfig& loaded,
                                   BeforeDocument& before) {
  const doc::Document* d = before.get();
  const auto at = d ? d->find(kRoot, section) : std::nullopt;
  if (!at || !row.line) return std::nullopt;
  for (const doc::TableId t : d->tables(kRoot, *at))
    if (const auto line = header_line(*d, t, loaded); line && *line == *row.line)
      return Identity{Identity::Kind::Content, std::string(section), stanza_content(*d, t, section), ""};
  return std::nullopt;
}

// The stanza a rot row points at, in the text before.
std::optional<Identity> identity_of(const gaps::GapRow& row, const vc::LoadedConfig& loaded, BeforeDocument& before) {
  if (row.category == "redundant_rule" && row.detail.ends_with(gaps::DUPLICATE_STANZA))
    return content_at(row, row.kind, loaded, before);
  const vc::VeskConfig& c = loaded.config;
  const auto on_line = [&](const auto& list) -> const auto* {
    using Item = std::remove_reference_t<decltype(list.front())>;
    const Item* found = nullptr;
    if (row.line)
      for (const Item& s : list)
        if (static_cast<std::int64_t>(loaded.line_of(s.span.start)) == *row.line) {
          found = &s;
          break;
        }
    return found;
  };
  if (row.kind == "edge") {
    if (const auto* e = on_line(c.edge)) return Identity{Identity::Kind::Edge, e->value.from, e->value.to, e->value.category};
  } else if (row.kind == "decision") {
    if (const auto* s = on_line(c.decision)) return Identity{Identity::Kind::Id, "decision", s->value.id, ""};
  } else if (row.kind == "constraint") {
    if (const auto* s = on_line(c.constraint)) return Identity{Identity::Kind::Id, "constraint", s->value.id, ""};
    // One the loader dropped has no id to go by (another may hold it).
    const bool dropped = std::any_of(loaded.dropped.begin(), loaded.dropped.end(), [&](const vc::DroppedStanza& d) {
      return d.section == "constraint" && row.line && static_cast<std::int64_t>(d.line) == *row.line;
    });
    if (dropped) return content_at(row, "constraint", loaded, before);
  } else if (named(row.kind)) {
    const auto* component = row.kind == "component" ? on_line(c.component) : nullptr;
    const auto* layer = row.kind == "layer" ? on_line(c.layer) : nullptr;
    if (component) return Identity{Identity::Kind::Id, "component", component->value.name, ""};
    if (layer) return Identity{Identity::Kind::Id, "layer", layer->value.name, ""};
    return content_at(row, row.kind, loaded, before);
  } else if (row.kind == "note") {
    if (const auto* n = on_line(c.note)) {
      if (n->value.id) return Identity{Identity::Kind::Id, "note", *n->value.id, ""};
      return Identity{Identity::Kind::Note, n->value.anchor, n->value.text, ""};
    }
  } else if (row.kind == "entrypoint") {
    for (const auto& q : c.entrypoints.qnames)
      if (q.value == row.qname) return Identity{Identity::Kind::Qname, q.value, "", ""};
  }
  return std::nullopt;
}

// The gap ids as identities, from a build of the repository as it is on disk.
std::expected<std::vector<Identity>, std::string> resolve_ids(std::string_view repo, std::string_view before_text,
                                                              const vc::LoadedConfig& loaded,
                                                              const AcceptOptions& options,
                                                              std::string_view surface) {
  // 1. The build (its parse cache read, never saved) and the full report.
  namespace assembly = vesk_engine::assembly;
  vesk_engine::cache::ParseCache cache = vesk_engine::cache::ParseCache::load(std::string(repo));
  assembly::GenerateOpts opts;
  opts.overlay = true;
  auto built = build_repo(std::string(repo), cache, opts);
  if (!built) return std::unexpected(std::move(built.error()));
  const gaps::RepoRoots roots(built->repo_roots.begin(), built->repo_roots.end());
  gaps::GapsArgs args;
  args.surface = std::string(surface);
  auto report = gaps::gaps_report(built->graph, roots, args);
  if (!report) return std::unexpected(std::move(report.error()));
  // 2-3. Each id to the stanza its row names (in the old text); every
  // problem is collected.
  std::vector<Identity> out;
  std::vector<std::string> problems;
  BeforeDocument before(before_text);
  for (const std::string& id : options.remove) {
    const auto row = std::find_if(report->rows.begin(), report->rows.end(), [&](const gaps::GapRow& r) { return r.id == id; });
    if (row == report->rows.end()) {
      problems.push_back(fmt::format("{} is not a gap of {} (no gaps row has it)", id, repo));
      continue;
    }
    if (row->category != "orphaned_rule" && row->category != "redundant_rule") {
      problems.push_back(fmt::format("{} is a {} row; only {} / {} rows are removed", id, row->category,
                                     "orphaned_rule", "redundant_rule"));
      continue;
    }
    auto identity = identity_of(*row, loaded, before);
    if (!identity) {
      problems.push_back(fmt::format("{}: no {} stanza at {}:{} (the file changed during accept?)", id, row->kind,
                                     OVERLAY_FILE, row->line.value_or(0)));
      continue;
    }
    if (std::find(out.begin(), out.end(), *identity) == out.end()) out.push_back(std::move(*identity));
  }
  // 4. All problems at once.
  if (!problems.empty()) return std::unexpected(refused(fmt::format("{}; nothing written", fmt::join(problems, "; "))));
  return out;
}

// The new text must load with no warning the old text did not have (a
// warning is matched without its line) and with each section grown by what
// was added and shrunk by what was deleted.
std::optional<std::string> validate(const vc::LoadedConfig& old_cfg, std::string_view after,
                                    const std::map<std::string, std::uint64_t>& added,
                                    const std::map<std::string, std::uint64_t, std::less<>>& deleted) {
  const vc::LoadedConfig new_cfg = vc::parse_str(without_bom(after));
  std::vector<std::string> excuses;
  for (const std::string& w : old_cfg.warnings) excuses.push_back(split_location(w).second);
  std::vector<std::string_view> problems;
  for (const std::string& w : new_cfg.warnings) {
    const auto hit = std::find(excuses.begin(), excuses.end(), split_location(w).second);
    if (hit != excuses.end()) {
      excuses.erase(hit);
    } else {
      problems.push_back(w);
    }
  }
  if (!problems.empty())
    return refused(fmt::format("the new {} would not load as written: {}; nothing written", OVERLAY_FILE,
                               fmt::join(problems, "; ")));
  const auto old_counts = old_cfg.section_counts();
  const auto new_counts = new_cfg.section_counts();
  for (std::size_t i = 0; i < new_counts.size(); ++i) {
    const std::string name(new_counts[i].first);
    const auto plus = added.find(name);
    const auto minus = deleted.find(name);
    std::uint64_t expected = old_counts[i].second + (plus == added.end() ? 0 : plus->second);
    const std::uint64_t gone = minus == deleted.end() ? 0 : minus->second;
    expected = expected > gone ? expected - gone : 0;
    if (new_counts[i].second != expected)
      return refused(fmt::format("the new {} loads {}={}, expected {}; nothing written", OVERLAY_FILE, name,
                                 new_counts[i].second, expected));
  }
  return std::nullopt;
}

}  // namespace

std::string AcceptSummary::to_json() const {
  vesk_core::json::Writer w;
  w.begin_object().key("added").begin_object();
  for (const auto& [section, n] : added) w.field(section, n);
  w.end_object();
  w.field("removed", removed).field("duplicates", duplicates).field("file", file).field("dry_run", dry_run);
  w.field("written", written).field("diff", diff).end_object();
  return w.take();
}

namespace {

// 1-2. The arguments, then the file as it is.
std::expected<BaseOverlay, std::string> accept_base(const std::filesystem::path& repo_path, bool has_candidate,
                                                    const AcceptOptions& options) {
  if (!has_candidate && options.remove.empty())
    return std::unexpected(refused("nothing to accept (give a candidate, gap ids to remove, or both)"));
  if (!has_candidate && !options.only.empty())
    return std::unexpected(refused(fmt::format("`only` ({}) names candidate stanzas, and no candidate was given",
                                               fmt::join(options.only, ", "))));
  auto base = read_base_overlay(repo_path);
  if (base) return std::move(*base);
  if (!base.error()) return std::unexpected(refused(fmt::format("{} is not valid UTF-8", OVERLAY_FILE)));
  return std::unexpected(
      refused(fmt::format("cannot read {}: {}", OVERLAY_FILE, vesk_core::fs::cause_text(*base.error()))));
}

// The acceptance once the file is read, the candidate, if any, scanned, and
// the gap ids to remove resolved to their stanzas.
std::expected<AcceptSummary, std::string> accept_into(std::string_view repo, const BaseOverlay& base,
                                                      const Candidate* candidate, const AcceptOptions& options,
                                                      const std::vector<Identity>& identities) {
  const std::string surface = surface_label(options.surface);
  const std::filesystem::path repo_path{std::string(repo)};
  const bool existed = base.existed;
  const std::string& before = base.text;
  // The old text as the configuration reader loads it, for the ids and the proof.
  const vc::LoadedConfig before_cfg = vc::parse_str(without_bom(before));

  AcceptSummary summary;
  summary.file = (repo_path / OVERLAY_FILE).string();
  summary.dry_run = options.dry_run;

  // 3. The candidate merged in (all stanzas, or those `only` names).
  std::string working = before;
  if (candidate) {
    std::vector<StanzaRef> chosen;
    for (const std::string& handle : options.only) {
      const auto hit = std::find_if(candidate->stanzas.begin(), candidate->stanzas.end(),
                                    [&](const StanzaRef& s) { return s.handle() == handle; });
      if (hit == candidate->stanzas.end()) {
        std::vector<std::string> handles;
        for (const StanzaRef& s : candidate->stanzas) handles.push_back(s.handle());
        return std::unexpected(refused(fmt::format("stanza {} is not in the candidate (it has: {})", handle,
                                                   fmt::join(handles, ", "))));
      }
      if (std::none_of(chosen.begin(), chosen.end(), [&](const StanzaRef& s) { return s.same(*hit); }))
        chosen.push_back(*hit);
    }
    auto merged = merge(base.file(), *candidate,
                        chosen.empty() ? std::nullopt : std::optional<std::span<const StanzaRef>>(chosen));
    if (!merged) return std::unexpected(refused(merged.error()));
    for (const auto& [stanza, location] : merged->placed)
      if (location.kind != Location::Kind::Unchanged) ++summary.added[std::string(stanza.section)];
    summary.duplicates = merged->duplicates;
    working = std::move(merged->text);
  }

  // 5. Rotted rules deleted from the working text.
  std::string after = working;
  std::map<std::string, std::uint64_t, std::less<>> deleted;
  if (!options.remove.empty()) {
    // Without a candidate the working text is the old one, read already.
    std::optional<vc::LoadedConfig> merged_cfg;
    if (candidate) merged_cfg = vc::parse_str(without_bom(working));
    const vc::LoadedConfig& working_cfg = merged_cfg ? *merged_cfg : before_cfg;
    auto parsed = parse_toml(working);
    if (!parsed) return std::unexpected(refused(fmt::format("{} is not valid TOML: {}", OVERLAY_FILE, parsed.error())));
    for (const Identity& id : identities) {
      Removed r;
      if (id.kind == Identity::Kind::Content) {
        r = remove_content(*parsed, working_cfg, id.a, id.b);
      } else {
        r.tables = id.kind == Identity::Kind::Qname ? remove_pattern(*parsed, id.a)
                                                    : remove_tables(*parsed, id.section(), id);
        r.kept = id.kept_in(working_cfg.config);
      }
      if (r.tables == 0)
        return std::unexpected(refused(fmt::format("{} is not in {}; nothing written", id.text(), OVERLAY_FILE)));
      summary.removed += r.tables;
      deleted[std::string(id.section())] += r.kept;
    }
    after = parsed->render();
  }

  // 6-7. The new text loads as expected.
  if (auto problem = validate(before_cfg, after, summary.added, deleted)) return std::unexpected(std::move(*problem));

  // 8. The diff, from nothing when there was no file.
  summary.diff = unified_diff(existed ? std::string_view(before) : std::string_view(), after, existed);

  // 9. The write: never on a dry run, nor when an existing file would not change.
  if (!options.dry_run && !(existed && after == before)) {
    if (auto written = write_overlay_file(repo_path, after); !written) return std::unexpected(std::move(written.error()));
    summary.written = true;
  }

  // 10. The marker line.
  const auto added_of = [&](std::string_view section) {
    const auto it = summary.added.find(std::string(section));
    return it == summary.added.end() ? std::uint64_t{0} : it->second;
  };
  std::uint64_t total = 0;
  for (const auto& [_, n] : summary.added) total += n;
  vesk_core::diag::diag_line(fmt::format(
      "[overlay] accept repo={} added={} (route_prefix={} wrapper={} edge={} constants={} entrypoints={}) removed={} "
      "duplicates={} file={} dry_run={} surface={}",
      repo, total, added_of("route_prefix"), added_of("wrapper"), added_of("edge"), added_of("constants"),
      added_of("entrypoints"), summary.removed, summary.duplicates, OVERLAY_FILE, options.dry_run, surface));
  return summary;
}

// The steps around the merge: the file read, the gap ids resolved, then the
// lock taken and the file read again for the write.
std::expected<AcceptSummary, std::string> accept_locked(std::string_view repo, const BaseOverlay& base,
                                                        const Candidate* candidate, const AcceptOptions& options) {
  // 4. Rotted rules named by gap id are resolved by a build of the repository
  // as it is. A build can take long, so it runs before the lock, and the file
  // must still hold the text the ids were resolved in once the lock is held.
  std::vector<Identity> identities;
  if (!options.remove.empty()) {
    auto resolved =
        resolve_ids(repo, base.text, vc::parse_str(without_bom(base.text)), options, surface_label(options.surface));
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    identities = std::move(*resolved);
  }
  if (options.dry_run) return accept_into(repo, base, candidate, options, identities);
  // Two writers never both merge into the same old text.
  const std::filesystem::path repo_path{std::string(repo)};
  auto lock = vesk_store::WriterLock::take(repo_path);
  if (!lock) return std::unexpected(refused(fmt::format("{}; nothing written", lock.error().message())));
  auto now = accept_base(repo_path, candidate != nullptr, options);
  if (!now) return std::unexpected(std::move(now.error()));
  if (!options.remove.empty() && (now->existed != base.existed || now->text != base.text))
    return std::unexpected(refused(fmt::format(
        "{} changed while the gap ids were resolved; nothing written (accept again)", OVERLAY_FILE)));
  return accept_into(repo, *now, candidate, options, identities);
}

}  // namespace

std::expected<AcceptSummary, std::string> accept(std::string_view repo, std::optional<std::string_view> candidate,
                                                 const AcceptOptions& options) {
  auto base = accept_base(std::filesystem::path(std::string(repo)), candidate.has_value(), options);
  if (!base) return std::unexpected(std::move(base.error()));
  if (!candidate) return accept_locked(repo, *base, nullptr, options);
  auto parsed = scan(*candidate).into_result();
  if (!parsed) return std::unexpected(refused(parsed.error()));
  return accept_locked(repo, *base, &*parsed, options);
}

std::expected<AcceptSummary, std::string> accept(std::string_view repo, const Candidate& candidate,
                                                 const AcceptOptions& options) {
  auto base = accept_base(std::filesystem::path(std::string(repo)), true, options);
  if (!base) return std::unexpected(std::move(base.error()));
  return accept_locked(repo, *base, &candidate, options);
}

}  // namespace vesk_engine::overlay
