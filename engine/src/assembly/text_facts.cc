// The per-file facts taken from source texts, in memory and on disk.
#include "assembly/text_facts.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "cache/build_memo.h"
#include "cache/le_bytes.h"
#include "vesk/core/diag.h"
#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::assembly::text_facts {

namespace {

namespace stdfs = std::filesystem;
using vesk_code_extractors::constants::ConstTable;

// Writes the store into a buffer sized once (to the store's size): each
// field is stored in place, where an append per field checked and grew the
// string every time (about 90 instructions a number, most of a save).
struct FactsWriter {
  std::string& out;
  std::size_t at = 0;

  [[gnu::always_inline]] char* room(std::size_t n) {
    if (n > out.size() - at) out.resize(at + n);
    char* p = out.data() + at;
    at += n;
    return p;
  }
  [[gnu::always_inline]] void u64(std::uint64_t v) { le_bytes::store_le64(room(8), v); }
  [[gnu::always_inline]] void text(std::string_view t) {
    u64(t.size());
    if (!t.empty()) std::memcpy(room(t.size()), t.data(), t.size());
  }
};

// A bounded reader: every length is checked against the bytes left before
// anything is taken or allocated by it.
struct FactsReader {
  std::string_view rest;
  bool ok = true;

  std::uint64_t u64() {
    if (!ok || rest.size() < 8) {
      ok = false;
      return 0;
    }
    const std::uint64_t v = le_bytes::read_le64(rest.data());
    rest.remove_prefix(8);
    return v;
  }
  std::string_view text() {
    const std::uint64_t n = u64();
    if (!ok || n > rest.size()) {
      ok = false;
      return {};
    }
    const std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
  // A count of items each at least `least` bytes long, refused when the bytes
  // left could not hold that many.
  std::uint64_t count(std::size_t least) {
    const std::uint64_t n = u64();
    if (!ok || n > rest.size() / least) {
      ok = false;
      return 0;
    }
    return n;
  }
};

// The bytes encode_facts appends for `f`.
std::size_t encoded_size(const Facts& f) {
  std::size_t n = 5 * 8;
  for (const auto& [name, value] : f.const_pairs) n += 16 + name.size() + value.size();
  if (f.reading) n += 16 + (f.reading->parse ? 8 + f.reading->parse->size() : 0);
  n += 8;
  for (const auto* q : {&f.quiet_queue, &f.quiet_event})
    if (*q) n += 16 + (*q)->table.size();
  return n;
}

void encode_facts(FactsWriter& out, const Facts& f) {
  out.u64(f.const_files ? 1 : 0);
  out.u64(f.const_files.value_or(0));
  out.u64(f.marks);
  out.u64(f.const_pairs.size());
  for (const auto& [name, value] : f.const_pairs) {
    out.text(name);
    out.text(value);
  }
  // 0: no reading; 1: a reading without a parse; 2: with one.
  out.u64(!f.reading ? 0 : f.reading->parse ? 2 : 1);
  if (f.reading) {
    out.u64(f.reading->repo);
    out.u64(f.reading->found);
    if (f.reading->parse) out.text(*f.reading->parse);
  }
  // Bit 0: a quiet queue fold follows; bit 1: a quiet event fold.
  out.u64((f.quiet_queue ? 1 : 0) | (f.quiet_event ? 2 : 0));
  for (const auto* q : {&f.quiet_queue, &f.quiet_event}) {
    if (!*q) continue;
    out.text((*q)->table);
    out.u64((*q)->missed);
  }
}

// Decodes one file's facts into `f` (fresh); false when they do not decode.
bool decode_facts(FactsReader& r, Facts& f) {
  const std::uint64_t has_consts = r.u64();
  const std::uint64_t files = r.u64();
  if (has_consts > 1) return false;
  if (has_consts == 1) f.const_files = files;
  f.marks = r.u64();
  const std::uint64_t pairs = r.count(16);
  f.const_pairs.reserve(pairs);
  for (std::uint64_t i = 0; r.ok && i < pairs; ++i) {
    const std::string_view name = r.text();
    const std::string_view value = r.text();
    f.const_pairs.emplace_back(name, value);
  }
  const std::uint64_t reading = r.u64();
  if (reading > 2) return false;
  if (reading != 0) {
    Reading& kept = f.reading.emplace();
    kept.repo = r.u64();
    kept.found = r.u64();
    if (reading == 2) kept.parse.emplace(r.text());
  }
  const std::uint64_t quiet = r.u64();
  if (quiet > 3) return false;
  for (auto [bit, q] : {std::pair{1u, &f.quiet_queue}, std::pair{2u, &f.quiet_event}}) {
    if ((quiet & bit) == 0) continue;
    QuietFold& kept = q->emplace();
    kept.table = r.text();
    kept.missed = r.u64();
  }
  return r.ok;
}

}  // namespace

std::uint64_t marks_of(std::string_view text) {
  return text.find(COLLECTION_NEEDLE) != std::string_view::npos ? MARK_COLLECTION : 0;
}

std::string const_table_digest(const ConstTable& table) {
  cache::memo::KeyBuilder k;
  k.number(table.bound.size());
  for (const auto& [name, value] : table.bound) k.text(name).text(value);
  k.number(table.alternates.size());
  for (const auto& [name, values] : table.alternates) {
    k.text(name).number(values.size());
    for (const std::string& value : values) k.text(value);
  }
  return k.digest();
}

Facts Facts::of_const_table(const ConstTable& table, std::uint64_t marks) {
  Facts f;
  f.marks = marks;
  f.const_files = table.file_count;
  f.const_pairs = table.entries();
  return f;
}

void Facts::merge_consts_into(ConstTable& into) const {
  into.file_count += const_files.value_or(0);
  for (const auto& [name, value] : const_pairs) into.bind(name, value);
}

FactStore FactStore::decode(std::string_view bytes) {
  FactStore store;
  const std::string_view stamp = cache::build_stamp();
  if (!bytes.starts_with(MAGIC)) return store;
  FactsReader r{bytes.substr(MAGIC.size())};
  if (r.text() != stamp || !r.ok) return store;
  const std::uint64_t digest = r.u64();
  if (!r.ok || XXH64(r.rest.data(), r.rest.size(), 0) != digest) return store;
  const std::uint64_t n = r.count(48);
  std::map<std::string, Entry, std::less<>> entries;
  for (std::uint64_t i = 0; r.ok && i < n; ++i) {
    const std::string_view path = r.text();
    const std::uint64_t hash = r.u64();
    // Decoded in place: a file's facts are not moved from a temporary. (A
    // path given twice keeps its first facts, the later ones read past.)
    const std::size_t before = entries.size();
    Entry& e = entries.emplace_hint(entries.end(), std::piecewise_construct, std::forward_as_tuple(path),
                                    std::forward_as_tuple())
                   ->second;
    if (entries.size() == before) {
      Facts past;
      if (!decode_facts(r, past)) return store;
      continue;
    }
    e.hash = hash;
    if (!decode_facts(r, e.facts)) return store;
  }
  if (!r.ok || !r.rest.empty()) return store;
  store.entries_ = std::move(entries);
  store.changed_ = false;
  return store;
}

FactStore FactStore::load(const stdfs::path& repo) { return load(repo, std::nullopt); }

FactStore FactStore::load(const stdfs::path& repo, std::optional<std::string_view> carried) {
  if (cache::graph_dir_linked(repo)) return {};
  // The copy a delta carried is the newer one; the file is read only when
  // that copy does not decode (then its changes are taken from the texts again).
  if (carried) {
    FactStore store = decode(*carried);
    if (!store.changed_) return store;
  }
  auto bytes = vesk_core::fs::read_regular_file(cache::graph_dir(repo) / FACTS_FILE, FACTS_CAP);
  if (!bytes) return {};
  return decode(*bytes);
}

const Facts* FactStore::find(std::string_view path, std::uint64_t hash) const {
  const auto it = entries_.find(path);
  return it == entries_.end() || it->second.hash != hash ? nullptr : &it->second.facts;
}

void FactStore::put(std::string path, std::uint64_t hash, Facts facts) {
  auto [it, fresh] = entries_.try_emplace(std::move(path));
  if (!fresh && it->second.hash == hash && !facts.reading) facts.reading = std::move(it->second.facts.reading);
  if (!fresh && it->second.hash == hash && it->second.facts == facts) return;
  it->second = Entry{hash, std::move(facts)};
  changed_ = true;
}

void FactStore::keep_reading(std::string_view path, std::uint64_t hash, Reading reading) {
  auto it = entries_.find(path);
  if (it == entries_.end()) it = entries_.try_emplace(std::string(path)).first;
  Entry& e = it->second;
  if (e.hash != hash) e = Entry{hash, Facts{}};
  else if (e.facts.reading == reading) return;
  e.facts.reading = std::move(reading);
  changed_ = true;
}

void FactStore::hold(std::string_view path) { held_.emplace(path); }

void FactStore::retain(std::vector<std::string_view> live) {
  // The live paths sorted, then walked beside the entries (in the same byte
  // order): a hash set of them cost a node allocation per source each build.
  // (A walk's order is this one but where a name holds a byte below '/':
  // often sorted already, which one pass tells.)
  if (!std::is_sorted(live.begin(), live.end())) std::sort(live.begin(), live.end());
  auto next = live.begin();
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::string_view path = it->first;
    while (next != live.end() && *next < path) ++next;
    if ((next != live.end() && *next == path) || (!held_.empty() && held_.contains(it->first))) {
      ++it;
      continue;
    }
    it = entries_.erase(it);
    changed_ = true;
  }
}

std::string FactStore::encode() const {
  // Written in one buffer of the exact size, the digest filled in last: a
  // body grown by appending and then copied behind the head touched about
  // three times the store's bytes of fresh heap on every save.
  const std::string_view stamp = cache::build_stamp();
  std::size_t body_size = 8;
  for (const auto& [path, e] : entries_) body_size += 16 + path.size() + encoded_size(e.facts);
  std::string out(MAGIC.size() + 8 + stamp.size() + 8 + body_size, '\0');
  FactsWriter w{out};
  std::memcpy(w.room(MAGIC.size()), MAGIC.data(), MAGIC.size());
  w.text(stamp);
  const std::size_t digest_at = w.at;
  w.u64(0);
  const std::size_t body_at = w.at;
  w.u64(entries_.size());
  for (const auto& [path, e] : entries_) {
    w.text(path);
    w.u64(e.hash);
    encode_facts(w, e.facts);
  }
  out.resize(w.at);
  le_bytes::store_le64(out.data() + digest_at, XXH64(out.data() + body_at, out.size() - body_at, 0));
  return out;
}

std::expected<bool, vesk_core::fs::FsError> FactStore::save_changed(const stdfs::path& repo) const {
  if (!changed_) return false;
  const auto dir = cache::writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  // Unsynced: a store lost or cut short by a crash fails its digest and is
  // taken again from the texts.
  if (auto written = vesk_core::fs::write_atomic(*dir / FACTS_FILE, encode(), vesk_core::fs::Durability::Rebuildable);
      !written)
    return std::unexpected(written.error());
  return true;
}

}  // namespace vesk_engine::assembly::text_facts
