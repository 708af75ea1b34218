// Feature-flow files: one YAML file per record and index.json, meant to be
// committed and reviewed. A run rewrites only the files whose bytes change and
// removes only files its previous index listed, in the writer's own name form,
// with the hash of the bytes they still hold: only what this writer wrote and
// nobody changed since, so whatever else lies in the directory (or an index it
// did not write names) is never touched. A directory inside a repository but
// outside its .vesk/ is refused, since the next build would walk what was
// written there as sources, and so is one reached through a symbolic link
// inside a repository, which would send the files out of it.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "vesk/build_info.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/json_dom.h"
#include "vesk/engine/flows/feature_flows.h"
#include "vesk/store/container.h"
#include "vesk/store/layout.h"
#include "vesk/store/writer_lock.h"

namespace vesk_engine::feature_flows {

namespace fs = std::filesystem;

namespace {

// The previous index is read only to learn which files may go, and a listed
// file only to learn whether it still holds what was written; a larger one
// counts as unreadable.
constexpr std::size_t MAX_INDEX_BYTES = 64u << 20;
constexpr std::size_t MAX_LISTED_BYTES = 64u << 20;

bool is_hash_text(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool file_safe(std::string_view stem) {
  if (stem.empty() || stem.front() == '.') return false;
  return std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

void yaml_list(std::string& out, std::string_view indent, std::string_view label, const auto& items) {
  if (items.empty()) {
    out += fmt::format("{}{}: []\n", indent, label);
    return;
  }
  out += fmt::format("{}{}:\n", indent, label);
  for (const auto& item : items) out += fmt::format("{}  - {}\n", indent, vesk_core::json::text_of(item));
}

std::string_view record_weakest(const FeatureFlow& record) {
  bool medium = false;
  for (const auto& e : record.entries) {
    if (e.weakest == "weak") return "weak";
    if (e.weakest == "medium") medium = true;
  }
  return medium ? "medium" : "strong";
}

// `hashes`: the hash of each record's file bytes, in record order.
std::string render_index(const std::vector<FeatureFlow>& records, std::span<const std::string> hashes,
                         FlowGrouping grouping) {
  std::string out = "{\n";
  out += fmt::format("  \"generator\": {},\n", vesk_core::json::quoted("vesk " + version_text()));
  out += fmt::format("  \"grouping\": {},\n", vesk_core::json::quoted(grouping_name(grouping)));
  if (records.empty()) {
    out += "  \"features\": []\n}\n";
    return out;
  }
  out += "  \"features\": [\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FeatureFlow& r = records[i];
    std::uint64_t callers = 0, steps = 0;
    for (const auto& e : r.entries) {
      callers += e.callers.size();
      steps += e.steps.size();
    }
    out += "    {\n";
    out += fmt::format("      \"feature\": {},\n", vesk_core::json::quoted(r.feature));
    out += fmt::format("      \"file\": {},\n", vesk_core::json::quoted(r.feature + ".yaml"));
    out += fmt::format("      \"hash\": {},\n", vesk_core::json::quoted(hashes[i]));
    out += fmt::format("      \"entries\": {},\n", r.entries.size());
    out += fmt::format("      \"callers\": {},\n", callers);
    out += fmt::format("      \"steps\": {},\n", steps);
    out += fmt::format("      \"data_sources\": {},\n", r.data_sources.size());
    out += fmt::format("      \"weakest\": {}\n", vesk_core::json::quoted(record_weakest(r)));
    out += i + 1 < records.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}\n";
  return out;
}

// Whether `path` is `base` or lies below it, component by component.
bool lies_under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// The first symbolic link on the way down to `dir` once the way has reached
// one of the (resolved) repository roots: the directory would lie outside the
// repository, or outside its .vesk/, although its path says otherwise.
std::optional<fs::path> link_inside_repo(const fs::path& dir, std::span<const fs::path> roots) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  if (ec) return std::nullopt;
  fs::path prefix;
  bool inside = false;
  for (const fs::path& part : absolute) {
    prefix /= part;
    if (inside) {
      if (fs::is_symlink(fs::symlink_status(prefix, ec))) return prefix;
      continue;
    }
    const fs::path resolved = fs::canonical(prefix, ec);
    inside = !ec && std::find(roots.begin(), roots.end(), resolved) != roots.end();
  }
  return std::nullopt;
}

// Removes a file the previous index listed when it still holds the bytes the
// index recorded the hash of; true when it was removed. A file that is gone
// already, unreadable, or changed since (by hand, or by a writer that was not
// this one) stays.
std::expected<bool, std::string> remove_if_ours(const fs::path& dir, const ListedFile& listed) {
  const fs::path path = dir / listed.name;
  const auto bytes = vesk_core::fs::read_regular_file(path, MAX_LISTED_BYTES);
  if (!bytes) return false;
  if (vesk_store::hex_xxhash64(*bytes) != listed.hash) {
    vesk_core::diag::diag_line(
        fmt::format("[feature-flows] kept {}: its bytes are not the ones the index recorded", path.string()));
    return false;
  }
  std::error_code ec;
  if (fs::remove(path, ec)) return true;
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fmt::format("{}: {}", path.string(), ec.message()));
  return false;
}

}  // namespace

fs::path default_flows_dir(const fs::path& root) { return vesk_store::layout::default_gmap_dir(root) / "flows"; }

std::string version_text() {
  return fmt::format("{} (build {})", vesk_build_info::version(), vesk_build_info::build_stamp());
}

std::string render_flow_yaml(const FeatureFlow& record, FlowGrouping grouping) {
  std::string out = fmt::format("# generated by vesk {} - vesk flows; do not edit\n", version_text());
  out += fmt::format("feature: {}\n", vesk_core::json::quoted(record.feature));
  out += fmt::format("grouping: {}\n", grouping_name(grouping));
  out += fmt::format("services: {}\n", vesk_core::json::text_of(record.services));
  if (record.entries.empty()) {
    out += "entries: []\n";
  } else {
    out += "entries:\n";
    for (const FlowEntry& e : record.entries) {
      out += fmt::format("  - entry: {}\n", vesk_core::json::text_of(e.entry));
      out += fmt::format("    weakest: {}\n", e.weakest);
      yaml_list(out, "    ", "callers", e.callers);
      yaml_list(out, "    ", "steps", e.steps);
    }
  }
  yaml_list(out, "", "data_sources", record.data_sources);
  return out;
}

std::expected<FileWrite, std::string> write_if_changed(const fs::path& dir, std::string_view name,
                                                       std::string_view bytes) {
  const fs::path target = dir / name;
  // Read without following a link or blocking on a FIFO; anything unreadable is a change.
  if (const auto old = vesk_core::fs::read_regular_file(target, bytes.size()); old && *old == bytes)
    return FileWrite::Unchanged;
  if (auto done = vesk_core::fs::write_atomic(target, bytes); !done) return std::unexpected(done.error().message);
  return FileWrite::Written;
}

std::expected<fs::path, std::string> lenient_canonical(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<fs::path> parts(absolute.begin(), absolute.end());
  // The longest leading part that resolves, then the rest folded lexically.
  for (std::size_t n = parts.size(); n > 0; --n) {
    fs::path head;
    for (std::size_t i = 0; i < n; ++i) head /= parts[i];
    fs::path resolved = fs::canonical(head, ec);
    if (ec) continue;
    for (std::size_t i = n; i < parts.size(); ++i) {
      if (parts[i] == "..") {
        if (resolved.has_relative_path()) resolved = resolved.parent_path();
      } else if (parts[i] != "." && !parts[i].empty()) {
        resolved /= parts[i];
      }
    }
    return resolved;
  }
  return absolute;
}

std::vector<ListedFile> listed_files(std::string_view index_text) {
  const auto parsed = vesk_core::json_dom::parse(index_text);
  if (!parsed || parsed->kind != vesk_core::json_dom::Value::Kind::Object) return {};
  const vesk_core::json_dom::Value* features = nullptr;
  for (const auto& [key, value] : parsed->members)
    if (key == "features" && !features) features = &value;
  if (!features || features->kind != vesk_core::json_dom::Value::Kind::Array) return {};
  std::map<std::string, std::string, std::less<>> hashes;
  for (const auto& item : features->items) {
    if (item.kind != vesk_core::json_dom::Value::Kind::Object) continue;
    const vesk_core::json_dom::Value* file = nullptr;
    const vesk_core::json_dom::Value* hash = nullptr;
    for (const auto& [key, value] : item.members) {
      if (key == "file" && !file) file = &value;
      if (key == "hash" && !hash) hash = &value;
    }
    using Kind = vesk_core::json_dom::Value::Kind;
    if (!file || !hash || file->kind != Kind::String || hash->kind != Kind::String || !is_hash_text(hash->text))
      continue;
    const std::string_view name = file->text;
    if (name.ends_with(".yaml") && file_safe(name.substr(0, name.size() - 5))) hashes.emplace(file->text, hash->text);
  }
  std::vector<ListedFile> out;
  for (auto& [name, hash] : hashes) out.push_back({name, hash});
  return out;
}

std::expected<WriteCounts, std::string> write_feature_flows(std::span<const fs::path> roots, const fs::path& dir,
                                                            const std::vector<FeatureFlow>& records,
                                                            FlowGrouping grouping) {
  const std::string shown = dir.string();
  // 1. Refusal: inside a repository but outside its .vesk/, or reached
  // through a link inside a repository. The repository whose .vesk/ holds the
  // directory, if any, is the one whose writer lock the run takes.
  const auto d = lenient_canonical(dir);
  if (!d) return std::unexpected(d.error());
  std::vector<fs::path> resolved_roots;
  const fs::path* locked_root = nullptr;
  for (const fs::path& root : roots) {
    const auto r = lenient_canonical(root);
    if (!r) return std::unexpected(r.error());
    if (lies_under(*d, *r) && !lies_under(*d, *r / ".vesk"))
      return std::unexpected(fmt::format(
          "feature flows: refusing to write to {}: it is inside the repo {} and not under its .vesk/, so the next "
          "build would walk the files as sources; use {} or a dir outside the repo",
          shown, root.string(), default_flows_dir(root).string()));
    if (!locked_root && lies_under(*d, *r / ".vesk")) locked_root = &root;
    resolved_roots.push_back(*r);
  }
  if (const auto link = link_inside_repo(dir, resolved_roots))
    return std::unexpected(fmt::format(
        "feature flows: refusing to write to {}: {} is a symbolic link inside a repo, and files are never written "
        "through one",
        shown, link->string()));

  // 2. Every key file-safe and every file name once, before anything is written.
  std::set<std::string, std::less<>> names;
  for (const FeatureFlow& r : records) {
    if (!file_safe(r.feature))
      return std::unexpected(
          fmt::format("feature flows: `{}` is not a file-safe feature key; nothing written to {}", r.feature, shown));
    if (!names.insert(r.feature + ".yaml").second)
      return std::unexpected(
          fmt::format("feature flows: feature `{}` appears twice; nothing written to {}", r.feature, shown));
  }

  // 3. The lock, then the directory: a concurrent run never removes what this
  // one listed, nor lists what this one removes.
  std::optional<vesk_store::WriterLock> lock;
  if (locked_root) {
    auto taken = vesk_store::WriterLock::take(*locked_root);
    if (!taken) return std::unexpected(fmt::format("feature flows: {}; nothing written to {}", taken.error().message(), shown));
    lock.emplace(std::move(*taken));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", shown, ec.message()));

  // 4. What the previous index allows to remove.
  std::vector<ListedFile> listed;
  if (const auto old = vesk_core::fs::read_regular_file(dir / "index.json", MAX_INDEX_BYTES)) listed = listed_files(*old);

  // 5. The record files, and the hash of each for the index.
  WriteCounts counts;
  std::vector<std::string> hashes;
  hashes.reserve(records.size());
  for (const FeatureFlow& r : records) {
    const std::string bytes = render_flow_yaml(r, grouping);
    const auto done = write_if_changed(dir, r.feature + ".yaml", bytes);
    if (!done) return std::unexpected(done.error());
    ++(*done == FileWrite::Written ? counts.written : counts.unchanged);
    hashes.push_back(vesk_store::hex_xxhash64(bytes));
  }

  // 6. Files the previous index listed that this run does not produce.
  for (const ListedFile& file : listed) {
    if (names.contains(file.name)) continue;
    const auto removed = remove_if_ours(dir, file);
    if (!removed) return std::unexpected(removed.error());
    counts.removed += *removed ? 1 : 0;
  }

  // 7. The index.
  if (const auto done = write_if_changed(dir, "index.json", render_index(records, hashes, grouping)); !done)
    return std::unexpected(done.error());

  vesk_core::diag::diag_line(fmt::format("[feature-flows] wrote {} written={} unchanged={} removed={}", shown,
                                         counts.written, counts.unchanged, counts.removed));
  return counts;
}

}  // namespace vesk_engine::feature_flows
