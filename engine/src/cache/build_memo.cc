// The build memo's key, file frame, load, save and removal.
#include "cache/build_memo.h"
#include "cache/le_bytes.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/fs_stat.h"
#include "vesk/core/mapped_pages.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/store/layout.h"
#include "vesk/store/read_graph.h"

namespace vesk_engine::cache::memo {

namespace stdfs = std::filesystem;
using vesk_core::fs::FsError;

namespace {

using le_bytes::append_le64;
using le_bytes::read_le64;

// A memo's digests are the parse cache's stored digests (a served memo's
// 25 MB body is digested on every no-change build: that digest takes the
// widest SIMD code the machine has).
std::uint64_t memo_digest(std::string_view bytes) { return vesk_engine::cache::stored_digest(bytes); }


}  // namespace

KeyBuilder& KeyBuilder::text(std::string_view s) {
  append_le64(bytes_, s.size());
  bytes_.append(s);
  return *this;
}

KeyBuilder& KeyBuilder::number(std::uint64_t v) {
  append_le64(bytes_, v);
  return *this;
}

KeyBuilder& KeyBuilder::opt_text(const std::optional<std::string_view>& s) {
  number(s ? 1 : 0);
  if (s) text(*s);
  return *this;
}

std::string KeyBuilder::digest() const {
  std::string out;
  append_le64(out, XXH64(bytes_.data(), bytes_.size(), 0));
  append_le64(out, XXH64(bytes_.data(), bytes_.size(), 0x9E3779B97F4A7C15ull));
  return out;
}

namespace {

// The four parts of a memo file after its magic.
struct MemoFrame {
  std::string_view magic;
  std::string_view stamp;
  std::string_view key;
  std::string_view records;
  std::uint64_t records_digest = 0;
  std::string_view body;
  std::uint64_t body_digest = 0;
};

// Splits a memo file by its lengths; none (with the reason) when they do not
// add up to the file exactly. `only`: the one magic taken (a kept graph's),
// else either memo's.
std::optional<MemoFrame> split_memo(std::string_view bytes, std::string* why, std::string_view only = {}) {
  auto damaged = [&](std::string_view reason) -> std::optional<MemoFrame> {
    if (why) *why = std::string(reason);
    return std::nullopt;
  };
  std::size_t at = 0;
  auto take = [&](std::uint64_t n) -> std::optional<std::string_view> {
    if (n > bytes.size() - at) return std::nullopt;
    const std::string_view v = bytes.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return v;
  };
  auto number = [&]() -> std::optional<std::uint64_t> {
    const auto v = take(8);
    if (!v) return std::nullopt;
    return read_le64(v->data());
  };
  const auto magic = take(MEMO_MAGIC.size());
  if (!magic || (only.empty() ? *magic != MEMO_MAGIC && *magic != MANY_MEMO_MAGIC : *magic != only))
    return damaged("not a build memo");
  MemoFrame f;
  const auto stamp_length = number();
  const auto stamp = stamp_length ? take(*stamp_length) : std::nullopt;
  const auto key = take(KEY_BYTES);
  const auto records_length = number();
  const auto records_digest = number();
  const auto records = records_length && records_digest ? take(*records_length) : std::nullopt;
  const auto body_length = number();
  const auto body_digest = number();
  if (!stamp || !key || !records || !body_length || !body_digest) return damaged("cut short");
  if (*body_length != bytes.size() - at) return damaged("body length differs from the file");
  return MemoFrame{*magic, *stamp, *key, *records, *records_digest, bytes.substr(at), *body_digest};
}

// The records' layout: bumped whenever it changes, so that records of
// another layout are a miss (the first field of the first layout was the
// wall clock, never this small).
constexpr std::uint64_t RECORDS_VERSION = 3;
// The smallest record: an empty path's length, six numbers, the outcome.
constexpr std::size_t MIN_FILE_RECORD = 8 + 6 * 8 + 1;
// The smallest directory record: an empty path's length, five numbers, the
// count of entries, the root record's flag; the smallest entry: an empty
// name's length, its type.
constexpr std::size_t MIN_DIR_RECORD = 8 + 5 * 8 + 8 + 1;
constexpr std::size_t MIN_DIR_ENTRY = 8 + 1;
// The smallest root record past its flag: the count of manifests read, the
// found flag; the smallest manifest read: an empty name's length, five numbers.
constexpr std::size_t MIN_ROOT_RECORD = 8 + 1;
constexpr std::size_t MIN_ROOT_READ = 8 + 5 * 8;

void put_stat_fields(std::string& out, const walk::FileRecord& r) {
  for (std::uint64_t v : {r.dev, r.ino, r.size, static_cast<std::uint64_t>(r.mtime_ns),
                          static_cast<std::uint64_t>(r.ctime_ns)})
    append_le64(out, v);
}

void put_text(std::string& out, std::string_view text) {
  append_le64(out, text.size());
  out.append(text);
}

// Version, the wall clock, the files, then the directories with their entries.
void encode_records_into(std::string& out, const walk::KnownFiles& known) {
  append_le64(out, RECORDS_VERSION);
  append_le64(out, static_cast<std::uint64_t>(known.taken_at_ns));
  append_le64(out, known.files.size());
  for (const auto& [rel, r] : known.files) {
    put_text(out, rel);
    put_stat_fields(out, r);
    out.push_back(static_cast<char>(r.outcome));
    append_le64(out, r.hash);
  }
  append_le64(out, known.dirs.size());
  for (const auto& [rel, d] : known.dirs) {
    put_text(out, rel);
    put_stat_fields(out, d.stat);
    append_le64(out, d.entries.size());
    for (const auto& e : d.entries) {
      put_text(out, e.name);
      out.push_back(static_cast<char>(e.type));
    }
    // What its manifests made of it: a flag, then the manifests read with
    // their stats, whether a root was found and, if so, its marker,
    // ecosystem and label (a flag, then the text).
    out.push_back(static_cast<char>(d.root ? 1 : 0));
    if (!d.root) continue;
    append_le64(out, d.root->read.size());
    for (const auto& [name, r] : d.root->read) {
      put_text(out, name);
      put_stat_fields(out, r);
    }
    out.push_back(static_cast<char>(d.root->found ? 1 : 0));
    if (!d.root->found) continue;
    put_text(out, d.root->marker);
    put_text(out, d.root->ecosystem);
    out.push_back(static_cast<char>(d.root->label ? 1 : 0));
    if (d.root->label) put_text(out, *d.root->label);
  }
}

std::string encode_records(const walk::KnownFiles& known) {
  std::string out;
  encode_records_into(out, known);
  return out;
}

// A many-repository memo's records: the count of sets, then each set's root
// and its records, both length-prefixed.
std::string encode_many_records(std::span<const RootRecords> sets) {
  std::string out;
  append_le64(out, sets.size());
  for (const RootRecords& set : sets) {
    append_le64(out, set.root.size());
    out.append(set.root);
    const std::string listed = encode_records(set.files);
    append_le64(out, listed.size());
    out.append(listed);
  }
  return out;
}

// The frame up to the body's length: magic, build stamp, key, the records
// with their length and digest.
template <class Out>
void put_memo_head(Out& out, std::string_view magic, std::string_view key, std::string_view listed) {
  const std::string_view stamp = cache::build_stamp();
  out.append(magic);
  append_le64(out, stamp.size());
  out.append(stamp);
  out.append(key);
  append_le64(out, listed.size());
  append_le64(out, memo_digest(listed));
  out.append(listed);
}

// The frame around the records and a body already encoded, whose digest is known.
vesk_core::BigString frame_memo(std::string_view magic, std::string_view key, std::string_view listed,
                                std::string_view body, std::uint64_t body_digest) {
  vesk_core::BigString out;
  out.reserve(magic.size() + 8 + cache::build_stamp().size() + key.size() + 32 + listed.size() + body.size());
  put_memo_head(out, magic, key, listed);
  append_le64(out, body.size());
  append_le64(out, body_digest);
  out.append(body);
  return out;
}

// A whole memo with the graph's body encoded in place behind the frame, its
// length and digest filled in after: the body is never copied.
vesk_core::BigString assemble_memo(std::string_view magic, std::string_view key, std::string_view listed,
                                   const vesk_graph::types::MergedGraph& graph,
                                   std::span<const std::string> parse_errors) {
  vesk_core::BigString out;
  put_memo_head(out, magic, key, listed);
  const std::size_t fields_at = out.size();
  out.append(16, '\0');
  const std::size_t body_at = out.size();
  cache::format::encode_graph_body_into(out, graph, parse_errors);
  const std::string_view body(out.data() + body_at, out.size() - body_at);
  std::string fields;
  append_le64(fields, body.size());
  append_le64(fields, memo_digest(body));
  out.replace(fields_at, fields.size(), fields);
  return out;
}

// The frame of a whole memo of this build (its records' and body's digests
// checked), or none.
std::optional<MemoFrame> checked_frame(std::string_view bytes, std::string_view magic) {
  const auto f = split_memo(bytes, nullptr);
  if (!f || f->magic != magic || f->stamp != cache::build_stamp() ||
      memo_digest(f->records) != f->records_digest)
    return std::nullopt;
  return f;
}

}  // namespace

std::string encode(std::string_view key, const walk::KnownFiles& records, const vesk_graph::types::MergedGraph& graph,
                   std::span<const std::string> parse_errors) {
  return std::string(assemble_memo(MEMO_MAGIC, key, encode_records(records), graph, parse_errors));
}

std::string encode_many(std::string_view key, std::span<const RootRecords> records,
                        const vesk_graph::types::MergedGraph& graph, std::span<const std::string> parse_errors) {
  return std::string(assemble_memo(MANY_MEMO_MAGIC, key, encode_many_records(records), graph, parse_errors));
}

namespace {

// Another build's memo, or another key: a miss without a word.
bool of_another_build_or_key(const MemoFrame& f, std::string_view key) {
  return f.stamp != cache::build_stamp() || key.size() != KEY_BYTES || f.key != key;
}

// The graph body of a memo-framed file of this build and of `key`, its digest
// checked; `only` as split_memo's.
std::optional<cache::format::GraphBody> decode_body(std::string_view bytes, std::string_view key, std::string* why,
                                                    std::string_view only, cache::format::BodyUse use) {
  const auto f = split_memo(bytes, why, only);
  if (!f || of_another_build_or_key(*f, key)) return std::nullopt;
  if (memo_digest(f->body) != f->body_digest) {
    if (why) *why = "body digest differs";
    return std::nullopt;
  }
  auto decoded = cache::format::decode_graph_body(f->body, use);
  if (!decoded) {
    if (why) *why = decoded.error();
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace

std::optional<cache::format::GraphBody> decode(std::string_view bytes, std::string_view key, std::string* why) {
  // A memo holds a finished build's graph, served as it is.
  return decode_body(bytes, key, why, {}, cache::format::BodyUse::Finished);
}

bool misses_quietly(std::string_view bytes, std::string_view key) {
  const auto f = split_memo(bytes, nullptr);
  return f && of_another_build_or_key(*f, key);
}

std::string encode_kept_graph(std::string_view magic, std::string_view key, const vesk_graph::types::MergedGraph& graph,
                              std::span<const std::string> lines) {
  return std::string(assemble_memo(magic, key, {}, graph, lines));
}

std::optional<cache::format::GraphBody> decode_kept_graph(std::string_view bytes, std::string_view magic,
                                                          std::string_view key) {
  // A kept graph joins a build's other graphs before the passes run.
  return decode_body(bytes, key, nullptr, magic, cache::format::BodyUse::ToFinish);
}

namespace {

// A listing only ever holds plain names: a record naming "..", "." or a path
// would lead the walk out of its directory, so it is damage. (One pass over
// the name's bytes: a search for either byte of a set searches the set once
// per byte of the name.)
bool plain_name(std::string_view name) {
  // (By the library's scans: a rebuild checks every name of every listing.)
  return !name.empty() && name != "." && name != ".." && std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

std::optional<walk::KnownFiles> decode_record_set(std::string_view in) {
  std::size_t at = 0;
  auto left = [&] { return in.size() - at; };
  auto number = [&] {
    const std::uint64_t v = read_le64(in.data() + at);
    at += 8;
    return v;
  };
  // A text of at least `after` more bytes to follow it; none when they are not there.
  // (A view: each text is made a string once, where it is kept.)
  auto text = [&](std::size_t after) -> std::optional<std::string_view> {
    const std::uint64_t length = number();
    if (length > left() || left() - length < after) return std::nullopt;
    const std::string_view out = in.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    return out;
  };
  auto stat_fields = [&](walk::FileRecord& r) {
    r.dev = number();
    r.ino = number();
    r.size = number();
    r.mtime_ns = static_cast<std::int64_t>(number());
    r.ctime_ns = static_cast<std::int64_t>(number());
  };
  if (left() < 32 || number() != RECORDS_VERSION) return std::nullopt;
  walk::KnownFiles known;
  known.taken_at_ns = static_cast<std::int64_t>(number());
  const std::uint64_t n = number();
  if (n > left() / MIN_FILE_RECORD) return std::nullopt;
  // Gathered, then made records at once: written in path order they are
  // taken as they come, and a file in another order is sorted, not inserted
  // one by one.
  std::vector<std::pair<std::string, walk::FileRecord>> files;
  files.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    if (left() < MIN_FILE_RECORD) return std::nullopt;
    auto rel = text(MIN_FILE_RECORD - 8);
    if (!rel) return std::nullopt;
    walk::FileRecord r;
    stat_fields(r);
    const auto outcome = static_cast<std::uint8_t>(in[at++]);
    if (outcome >= walk::READ_OUTCOMES) return std::nullopt;
    r.outcome = static_cast<walk::ReadOutcome>(outcome);
    r.hash = number();
    files.emplace_back(std::piecewise_construct, std::forward_as_tuple(*rel), std::forward_as_tuple(r));
  }
  known.files = walk::PathRecords<walk::FileRecord>::from(std::move(files));
  if (left() < 8) return std::nullopt;
  const std::uint64_t dirs = number();
  if (dirs > left() / MIN_DIR_RECORD) return std::nullopt;
  std::vector<std::pair<std::string, walk::DirRecord>> listed;
  listed.reserve(static_cast<std::size_t>(dirs));
  for (std::uint64_t i = 0; i < dirs; ++i) {
    if (left() < MIN_DIR_RECORD) return std::nullopt;
    auto rel = text(MIN_DIR_RECORD - 8);
    if (!rel) return std::nullopt;
    walk::DirRecord d;
    stat_fields(d.stat);
    const std::uint64_t entries = number();
    if (entries > left() / MIN_DIR_ENTRY) return std::nullopt;
    d.entries.reserve(static_cast<std::size_t>(entries));
    for (std::uint64_t e = 0; e < entries; ++e) {
      if (left() < MIN_DIR_ENTRY) return std::nullopt;
      auto name = text(1);
      if (!name || !plain_name(*name)) return std::nullopt;
      const auto type = static_cast<std::uint8_t>(in[at++]);
      if (type > static_cast<std::uint8_t>(vesk_code_domain::walk_io::EntryType::Other)) return std::nullopt;
      d.entries.emplace_back(std::string(*name), static_cast<vesk_code_domain::walk_io::EntryType>(type));
    }
    if (left() < 1) return std::nullopt;
    const auto has_root = static_cast<std::uint8_t>(in[at++]);
    if (has_root > 1) return std::nullopt;
    if (has_root == 1) {
      if (left() < MIN_ROOT_RECORD) return std::nullopt;
      walk::RootRecord root;
      const std::uint64_t reads = number();
      if (reads > left() / MIN_ROOT_READ) return std::nullopt;
      root.read.reserve(static_cast<std::size_t>(reads));
      for (std::uint64_t r = 0; r < reads; ++r) {
        if (left() < MIN_ROOT_READ) return std::nullopt;
        auto name = text(5 * 8);
        if (!name || !plain_name(*name)) return std::nullopt;
        walk::FileRecord stat;
        stat_fields(stat);
        root.read.emplace_back(std::string(*name), stat);
      }
      if (left() < 1) return std::nullopt;
      const auto found = static_cast<std::uint8_t>(in[at++]);
      if (found > 1) return std::nullopt;
      root.found = found == 1;
      if (root.found) {
        if (left() < 8) return std::nullopt;
        auto marker = text(8);
        if (!marker) return std::nullopt;
        auto ecosystem = text(1);
        if (!ecosystem) return std::nullopt;
        root.marker = std::string(*marker);
        root.ecosystem = std::string(*ecosystem);
        const auto labelled = static_cast<std::uint8_t>(in[at++]);
        if (labelled > 1) return std::nullopt;
        if (labelled == 1) {
          if (left() < 8) return std::nullopt;
          auto label = text(0);
          if (!label) return std::nullopt;
          root.label.emplace(*label);
        }
      }
      d.root = std::move(root);
    }
    listed.emplace_back(std::string(*rel), std::move(d));
  }
  known.dirs = walk::PathRecords<walk::DirRecord>::from(std::move(listed));
  if (left() != 0) return std::nullopt;
  return known;
}

}  // namespace

std::optional<walk::KnownFiles> decode_records(std::string_view bytes) {
  const auto f = checked_frame(bytes, MEMO_MAGIC);
  if (!f) return std::nullopt;
  return decode_record_set(f->records);
}

std::optional<std::vector<RootRecords>> decode_many_records(std::string_view bytes) {
  const auto f = checked_frame(bytes, MANY_MEMO_MAGIC);
  if (!f) return std::nullopt;
  const std::string_view in = f->records;
  std::size_t at = 0;
  auto piece = [&]() -> std::optional<std::string_view> {
    if (in.size() - at < 8) return std::nullopt;
    const std::uint64_t n = read_le64(in.data() + at);
    at += 8;
    if (n > in.size() - at) return std::nullopt;
    const std::string_view v = in.substr(at, static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
    return v;
  };
  if (in.size() < 8) return std::nullopt;
  const std::uint64_t sets = read_le64(in.data());
  at = 8;
  // A set takes at least its two lengths.
  if (sets > (in.size() - at) / 16) return std::nullopt;
  std::vector<RootRecords> out;
  out.reserve(static_cast<std::size_t>(sets));
  for (std::uint64_t i = 0; i < sets; ++i) {
    const auto root = piece();
    const auto listed = root ? piece() : std::nullopt;
    if (!listed) return std::nullopt;
    auto files = decode_record_set(*listed);
    if (!files) return std::nullopt;
    out.push_back({std::string(*root), std::move(*files)});
  }
  if (at != in.size()) return std::nullopt;
  return out;
}

namespace {

// The memo file in `bytes` (whole, of this build, of `magic`) around other
// records, its key and body kept as they are.
std::optional<vesk_core::BigString> renewed_memo(std::string_view bytes, std::string_view magic,
                                                 const auto& encode_listed) {
  const auto f = checked_frame(bytes, magic);
  if (!f) return std::nullopt;
  return frame_memo(f->magic, f->key, encode_listed(), f->body, f->body_digest);
}

std::optional<vesk_core::BigString> renewed_memo(std::string_view bytes, const walk::KnownFiles& records) {
  return renewed_memo(bytes, MEMO_MAGIC, [&] { return encode_records(records); });
}

std::optional<vesk_core::BigString> renewed_memo(std::string_view bytes, std::span<const RootRecords> records) {
  return renewed_memo(bytes, MANY_MEMO_MAGIC, [&] { return encode_many_records(records); });
}

std::optional<std::string> as_std_string(const std::optional<vesk_core::BigString>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

}  // namespace

std::optional<std::string> with_records(std::string_view bytes, const walk::KnownFiles& records) {
  return as_std_string(renewed_memo(bytes, records));
}

std::optional<std::string> with_records(std::string_view bytes, std::span<const RootRecords> records) {
  return as_std_string(renewed_memo(bytes, records));
}

namespace {

// A memo up to this size is read whole when opened; a larger one is mapped.
constexpr std::size_t MAP_IN_WHOLE = std::size_t{1} << 20;

// A memo is written without syncing. Every byte a reader uses is checked
// before use: the frame's lengths against the file's size, the magic, the
// build stamp and the key against this build's, the records and the body
// against their digests. So a memo that a crash of the machine left empty,
// cut short or holding older bytes is a miss, and the build takes its
// ordinary road and writes it again: a lost memo costs one slower build,
// never a wrong answer. The sync (of the file and of its directory) cost a
// small repository's one-file rebuild, and a no-change one that writes the
// memo again for stale records, some milliseconds of waiting and a good part
// of a millisecond of CPU.
constexpr vesk_core::fs::Durability MEMO_DURABILITY = vesk_core::fs::Durability::Rebuildable;

std::string_view memo_file_of(MemoKind kind) { return kind == MemoKind::Many ? MANY_MEMO_FILE : MEMO_FILE; }

}  // namespace

Opened::~Opened() {
  // A mapped memo stays until the next build lets its own go, whatever its
  // size: the larger the memo, the more its unmapping costs (a moved-from one
  // holds nothing).
  if (!file_ || file_->bytes().empty()) return;
  std::vector<vesk_store::layout::MappedFile> files;
  files.push_back(std::move(*file_));
  vesk_store::layout::hold_last(vesk_store::layout::HeldSlot::BuildMemo, std::move(files), SIZE_MAX);
}

std::optional<Opened> Opened::open(const stdfs::path& repo, MemoKind kind, const BeforeRead& before_read,
                                   bool map_any_size) {
  // Asked of the repository's own path (the same two entries the graph
  // directory's root would give, without taking that path apart again).
  if (cache::graph_dir_linked(repo)) return std::nullopt;
  const stdfs::path path = cache::graph_dir(repo) / memo_file_of(kind);
  struct stat st{};
  auto fd = vesk_core::fs::open_regular_nofollow(path, st);
  if (!fd) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  const auto file_bytes = static_cast<std::size_t>(size);
  // A small memo is read whole: every build reads its frame and records, a
  // served one its body too, and a copy costs less than the mapping's setup
  // and above all its unmapping, which flushes every processor's mappings
  // (about 0.1 ms on a virtual machine, a few percent of a small rebuild).
  // Where the caller maps any size (the one-repository build: the mapping is
  // held past the call, so no unmapping flushes anything inside it), the
  // copy is what costs: each of its small pages
  // is a fresh heap page to fault in and clear (a 300 KiB memo, 75 of them),
  // where the file's pages are already in memory and map in sixteen at a
  // fault.
  if (file_bytes <= MAP_IN_WHOLE && !map_any_size) {
    if (before_read) before_read(file_bytes, true);
    auto copy = vesk_core::fs::read_fd_of_size(fd->get(), size, MAP_IN_WHOLE, path);
    if (!copy) return std::nullopt;
    return Opened(std::move(*copy), kind);
  }
  // A large one is mapped rather than read: a memo is as large as the graph,
  // and copying it would cost a good part of what serving it saves. A writer
  // replaces the file by renaming over it, so the mapped bytes never change
  // underneath. The file opened is the one mapped: the mapping held from the
  // last build of this memo when it is that file still.
  if (before_read) before_read(file_bytes, false);
  auto file = vesk_store::layout::MappedFile::map(fd->get(), st, path);
  if (!file) return std::nullopt;
  Opened opened(std::move(*file), kind);
  // Every build reads the frame and the records, a served one the body too:
  // the records are mapped in at once now rather than a fault per few pages,
  // the body when its key matches (a rebuild that changed a file reads only
  // the records). A mapping taken again has them mapped in already.
  if (opened.file_->taken_again()) return opened;
  if (const auto f = split_memo(opened.bytes(), nullptr))
    vesk_core::map_in_now(opened.bytes().data(),
                          static_cast<std::size_t>(f->records.data() + f->records.size() - opened.bytes().data()));
  return opened;
}

std::string_view Opened::bytes() const {
  if (!file_) return copy_;
  const auto b = file_->bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::optional<cache::format::GraphBody> Opened::serve(std::string_view key) const {
  std::string why;
  std::optional<cache::format::GraphBody> out;
  if (size() > MAP_IN_WHOLE && !(file_ && file_->taken_again()))
    if (const auto f = split_memo(bytes(), nullptr); f && f->key == key)
      vesk_core::map_in_now(f->body.data(), f->body.size());
  try {
    out = decode(bytes(), key, &why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!out && !why.empty())
    vesk_core::diag::diag_line(fmt::format("[incremental] {} unusable ({})", memo_file_of(kind_), why));
  return out;
}

std::expected<void, FsError> Opened::replace(const stdfs::path& repo,
                                             const std::optional<vesk_core::BigString>& bytes) const {
  // Not a whole memo of this build any more: nothing to keep.
  if (!bytes) return {};
  const auto dir = cache::writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  return vesk_core::fs::write_atomic(*dir / memo_file_of(kind_), *bytes, MEMO_DURABILITY);
}

std::expected<void, FsError> Opened::refresh(const stdfs::path& repo, const walk::KnownFiles& records) const {
  return replace(repo, kind_ == MemoKind::One ? renewed_memo(bytes(), records) : std::nullopt);
}

std::expected<void, FsError> Opened::refresh(const stdfs::path& repo, std::span<const RootRecords> records) const {
  return replace(repo, kind_ == MemoKind::Many ? renewed_memo(bytes(), records) : std::nullopt);
}

std::optional<cache::format::GraphBody> load(const stdfs::path& repo, std::string_view key) {
  const auto opened = Opened::open(repo);
  if (!opened) return std::nullopt;
  return opened->serve(key);
}

std::expected<void, FsError> save(const stdfs::path& repo, std::string_view key, const walk::KnownFiles& records,
                                  const vesk_graph::types::MergedGraph& graph,
                                  std::span<const std::string> parse_errors) {
  const auto dir = cache::writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  const auto bytes = assemble_memo(MEMO_MAGIC, key, encode_records(records), graph, parse_errors);
  return vesk_core::fs::write_atomic(*dir / MEMO_FILE, bytes, MEMO_DURABILITY);
}

std::expected<void, FsError> save_many(const stdfs::path& repo, std::string_view key,
                                       std::span<const RootRecords> records,
                                       const vesk_graph::types::MergedGraph& graph,
                                       std::span<const std::string> parse_errors) {
  const auto dir = cache::writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  const auto bytes = assemble_memo(MANY_MEMO_MAGIC, key, encode_many_records(records), graph, parse_errors);
  return vesk_core::fs::write_atomic(*dir / MANY_MEMO_FILE, bytes, MEMO_DURABILITY);
}

std::expected<void, FsError> purge(const stdfs::path& repo) {
  if (auto one = cache::remove_graph_file(repo, MEMO_FILE); !one) return one;
  return cache::remove_graph_file(repo, MANY_MEMO_FILE);
}

}  // namespace vesk_engine::cache::memo
