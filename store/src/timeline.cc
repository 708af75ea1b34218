// The timeline store: validation, the "timeline" section's archive, the
// container file around it and the stored form of a commit subject.
#include "vesk/store/timeline.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/store/container.h"
#include "vesk/store/write_graph.h"

namespace vesk_store::timeline {
namespace {

using archive::ByteBuf;
using archive::Bytes;
using archive::StrRef;
using archive::Validator;
using archive::VecRef;
using archive::View;
using archive::Writer;
using vesk_code_domain::snapshots::redact_untrusted;

// Byte layout shared by archive_store, validate_store and restore_store; change all three
// together. The root holds the 8-byte repo id at 0 and then four 8-byte vectors at 8, 16, 24 and
// 32, which makes 40.
constexpr std::size_t kRootSize = 40, kRevs = 8, kStrings = 16, kNodes = 24, kEdges = 32;
// A rev is string, time, string: 3 * 8 = 24. A node is an 8-byte id, six u32 fields and a vector:
// 8 + 24 + 8 = 40. A prior id is a u32, 4 bytes of padding and a u64. An edge is two u64, three
// u32 and 4 bytes of padding.
constexpr std::size_t kRevSize = 24, kNodeSize = 40, kPriorSize = 16, kEdgeSize = 32;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one. The text is not checked for being valid UTF-8.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool lower_hex_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The checks a span shares between nodes and edges.
std::optional<std::string> check_span(const std::string& label, std::uint32_t from, std::uint32_t until,
                                      std::size_t revs) {
  // With 3 revs, [1, 2) passes; [1, 1) is refused as empty and [1, 3) because rev 3 does not
  // exist. OPEN is exempt from the upper bound. With no revs at all every span fails here.
  if (from >= revs) return fmt::format("{}: from_rev {} is outside the {} revs", label, from, revs);
  if (until != OPEN && !(from < until && until < revs))
    return fmt::format("{}: until_rev {} does not close [{}, ..) in {} revs", label, until, from, revs);
  return std::nullopt;
}

StoreError corrupt(std::string_view text) { return StoreError::corrupt(fmt::format("{}: {}", FILE_NAME, text)); }

// ---- the section archive ----

ByteBuf archive_store(const TimelineStore& s, std::optional<std::string>& error) {
  // Everything a record points to is written before the record: texts before their arrays, prior
  // ids before the nodes, and all four arrays before the root.
  Writer w;
  std::vector<std::pair<StrRef, StrRef>> rev_text;
  rev_text.reserve(s.revs.size());
  for (const TimelineRev& r : s.revs) {
    // The sha has a statement of its own because C++ does not fix the order in which arguments are
    // evaluated. With both calls inside emplace_back, the order of the texts could differ between
    // compilers, and equal stores would give different bytes.
    StrRef sha = w.prepare_string(r.sha);
    rev_text.emplace_back(sha, w.prepare_string(r.subject));
  }
  const VecRef revs = w.begin_array(kRevSize, 8, s.revs.size());
  for (std::size_t i = 0; i < s.revs.size(); ++i) {
    const std::uint64_t at = revs.at + i * kRevSize;
    w.put_string(at, rev_text[i].first);
    // A negative time is stored as its two's complement bits, and restore_store casts it back to
    // the same value.
    w.put_u64(at + 8, static_cast<std::uint64_t>(s.revs[i].time));
    w.put_string(at + 16, rev_text[i].second);
  }

  std::vector<StrRef> texts;
  texts.reserve(s.strings.size());
  for (const std::string& t : s.strings) texts.push_back(w.prepare_string(t));
  const VecRef strings = w.begin_array(archive::kStringSize, 4, s.strings.size());
  for (std::size_t i = 0; i < texts.size(); ++i) w.put_string(strings.at + i * archive::kStringSize, texts[i]);

  // One vector per node, in node order, so that priors[i] below belongs to nodes[i]. A node
  // without prior ids still gets its empty array.
  std::vector<VecRef> priors;
  priors.reserve(s.nodes.size());
  for (const TimelineNode& n : s.nodes) {
    const VecRef p = w.begin_array(kPriorSize, 8, n.prior_ids.size());
    for (std::size_t i = 0; i < n.prior_ids.size(); ++i) {
      w.put_u32(p.at + i * kPriorSize, n.prior_ids[i].first);
      // The id sits at 8 to keep its alignment. Bytes 4 to 7 are not written here, and
      // validate_store demands that they are zero.
      w.put_u64(p.at + i * kPriorSize + 8, n.prior_ids[i].second.value);
    }
    priors.push_back(p);
  }
  const VecRef nodes = w.begin_array(kNodeSize, 8, s.nodes.size());
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    const TimelineNode& n = s.nodes[i];
    const std::uint64_t at = nodes.at + i * kNodeSize;
    w.put_u64(at, n.id.value);
    w.put_u32(at + 8, n.kind);
    w.put_u32(at + 12, n.qname);
    w.put_u32(at + 16, n.file);
    w.put_u32(at + 20, n.line);
    w.put_u32(at + 24, n.from_rev);
    w.put_u32(at + 28, n.until_rev);
    w.put_vec(at + 32, priors[i]);
  }

  const VecRef edges = w.begin_array(kEdgeSize, 8, s.edges.size());
  for (std::size_t i = 0; i < s.edges.size(); ++i) {
    const TimelineEdge& e = s.edges[i];
    const std::uint64_t at = edges.at + i * kEdgeSize;
    w.put_u64(at, e.from.value);
    w.put_u64(at + 8, e.to.value);
    w.put_u32(at + 16, e.category);
    w.put_u32(at + 20, e.from_rev);
    w.put_u32(at + 24, e.until_rev);
  }

  const std::uint64_t root = w.reserve(kRootSize, 8);
  w.put_u64(root, s.repo.value);
  w.put_vec(root + kRevs, revs);
  w.put_vec(root + kStrings, strings);
  w.put_vec(root + kNodes, nodes);
  w.put_vec(root + kEdges, edges);
  // The bytes are returned even after an error, so the caller has to look at `error` before using
  // them.
  if (w.error()) error = *w.error();
  return w.take();
}

// Checks structure only: array ranges, strings and zero padding. Whether indexes and spans make
// sense is left to TimelineStore::check, which works on the restored store. Each vec_begin is
// paired with a vec_end once the elements have been checked.
bool validate_store(Validator& val, std::uint64_t root) {
  auto revs = val.vec_begin(root + kRevs, kRevSize, 8, root);
  if (!revs) return false;
  for (std::uint32_t i = 0; i < revs->count; ++i) {
    const std::uint64_t at = revs->at + std::uint64_t{i} * kRevSize;
    if (!val.string(at, revs->at) || !val.string(at + 16, revs->at)) return false;
  }
  val.vec_end(*revs, kRevSize);

  auto strings = val.vec_begin(root + kStrings, archive::kStringSize, 4, root);
  if (!strings) return false;
  for (std::uint32_t i = 0; i < strings->count; ++i)
    if (!val.string(strings->at + std::uint64_t{i} * archive::kStringSize, strings->at)) return false;
  val.vec_end(*strings, archive::kStringSize);

  auto nodes = val.vec_begin(root + kNodes, kNodeSize, 8, root);
  if (!nodes) return false;
  for (std::uint32_t i = 0; i < nodes->count; ++i) {
    auto prior = val.vec_begin(nodes->at + std::uint64_t{i} * kNodeSize + 32, kPriorSize, 8, nodes->at);
    if (!prior) return false;
    // The padding between the u32 rev and the u64 id.
    for (std::uint32_t k = 0; k < prior->count; ++k)
      if (!val.zero(prior->at + std::uint64_t{k} * kPriorSize + 4, 4)) return false;
    val.vec_end(*prior, kPriorSize);
  }
  val.vec_end(*nodes, kNodeSize);

  auto edges = val.vec_begin(root + kEdges, kEdgeSize, 8, root);
  if (!edges) return false;
  // The padding after the three u32 fields, bytes 28 to 31.
  for (std::uint32_t i = 0; i < edges->count; ++i)
    if (!val.zero(edges->at + std::uint64_t{i} * kEdgeSize + 28, 4)) return false;
  val.vec_end(*edges, kEdgeSize);
  return true;
}

// Does no checking of its own, so call it only on a root that validate_store has accepted. All
// strings are copied, and the result does not depend on the section's bytes.
TimelineStore restore_store(const View& v, std::uint64_t root) {
  TimelineStore s;
  s.repo = vesk_core::RepoId{v.u64(root)};
  const VecRef revs = v.vec(root + kRevs);
  s.revs.reserve(revs.count);
  for (std::uint32_t i = 0; i < revs.count; ++i) {
    const std::uint64_t at = revs.at + std::uint64_t{i} * kRevSize;
    s.revs.push_back({std::string(v.str(at)), static_cast<std::int64_t>(v.u64(at + 8)), std::string(v.str(at + 16))});
  }
  const VecRef strings = v.vec(root + kStrings);
  s.strings.reserve(strings.count);
  for (std::uint32_t i = 0; i < strings.count; ++i)
    s.strings.emplace_back(v.str(strings.at + std::uint64_t{i} * archive::kStringSize));
  const VecRef nodes = v.vec(root + kNodes);
  s.nodes.reserve(nodes.count);
  for (std::uint32_t i = 0; i < nodes.count; ++i) {
    const std::uint64_t at = nodes.at + std::uint64_t{i} * kNodeSize;
    // Filled by position: kind, qname, file, line, from_rev, until_rev, in the order archive_store
    // writes them. The prior ids follow below.
    TimelineNode n{NodeId{v.u64(at)}, v.u32(at + 8), v.u32(at + 12), v.u32(at + 16),
                   v.u32(at + 20), v.u32(at + 24), v.u32(at + 28), {}};
    const VecRef prior = v.vec(at + 32);
    n.prior_ids.reserve(prior.count);
    for (std::uint32_t k = 0; k < prior.count; ++k) {
      const std::uint64_t p = prior.at + std::uint64_t{k} * kPriorSize;
      n.prior_ids.emplace_back(v.u32(p), NodeId{v.u64(p + 8)});
    }
    s.nodes.push_back(std::move(n));
  }
  const VecRef edges = v.vec(root + kEdges);
  s.edges.reserve(edges.count);
  for (std::uint32_t i = 0; i < edges.count; ++i) {
    const std::uint64_t at = edges.at + std::uint64_t{i} * kEdgeSize;
    s.edges.push_back({NodeId{v.u64(at)}, NodeId{v.u64(at + 8)}, v.u32(at + 16), v.u32(at + 20), v.u32(at + 24)});
  }
  return s;
}

}  // namespace

// Returns the first problem found, or nothing when the store is sound. Encoding and decoding both
// call it, so a rule tightened here also makes files already on disk unreadable if they break it.
std::optional<std::string> TimelineStore::check() const {
  const std::size_t r = revs.size(), n_strings = strings.size();
  // At this limit the highest index is 0xFFFFFFFD, so the two largest u32 values are never the
  // index of a rev.
  if (r > 0xFFFFFFFEull) return fmt::format("{} revs do not fit a u32 rev index", r);
  for (std::size_t i = 0; i < r; ++i) {
    const TimelineRev& rev = revs[i];
    if (!lower_hex_id(rev.sha))
      return fmt::format("rev {}: sha {} is not 40 or 64 lowercase hex chars", i, vesk_core::json::quoted(rev.sha));
    if (rev.subject.find_first_of("\n\r") != std::string::npos) return fmt::format("rev {}: subject is more than one line", i);
    if (char_count(rev.subject) > SUBJECT_CHARS) return fmt::format("rev {}: subject is over {} chars", i, SUBJECT_CHARS);
    // The subject is run through the redactor again; any replacement it would still make means the
    // text was not prepared with timeline_subject.
    if (redact_untrusted(rev.subject).count != 0)
      return fmt::format("rev {}: subject holds a secret (store timeline_subject(..))", i);
  }
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const TimelineNode& n = nodes[j];
    const std::string label = fmt::format("node {} ({})", j, n.id.value);
    // A plain zero-based index, so a node in a store without strings always fails.
    if (n.qname >= n_strings) return fmt::format("{}: qname index {} is outside the {} strings", label, n.qname, n_strings);
    // `file` is one-based and 0 means no file, hence > where qname has >=. With 5 strings, 5
    // refers to the last one and passes, while 6 fails and is reported as index 5.
    if (n.file > n_strings) return fmt::format("{}: file index {} is outside the {} strings", label, n.file - 1, n_strings);
    if (auto bad = check_span(label, n.from_rev, n.until_rev, r)) return bad;
    for (const auto& [rev, id] : n.prior_ids)
      if (rev >= r) return fmt::format("{}: prior id changed at rev {}, outside the {} revs", label, rev, r);
  }
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const TimelineEdge& e = edges[k];
    if (auto bad = check_span(fmt::format("edge {} ({} -> {})", k, e.from.value, e.to.value), e.from_rev, e.until_rev, r))
      return bad;
  }
  return std::nullopt;
}

// The store travels wholly in its section; the container core has only a header and the repo id,
// which decode_timeline compares with the section's own.
std::expected<ByteBuf, StoreError> encode_timeline(const TimelineStore& store) {
  if (auto bad = store.check()) return std::unexpected(StoreError::invalid_cell_write(fmt::format("timeline: {}", *bad)));
  Container c;
  c.header = Header::for_code();
  c.repo = store.repo;
  std::optional<std::string> error;
  std::vector<EncodedSection> sections;
  sections.push_back({std::string(SECTION), archive_store(store, error)});
  if (error) return std::unexpected(StoreError::archive(*error));
  return encode_file(c, sections);
}

// Encoding comes before any file operation, so an invalid store neither creates the directory nor
// touches an existing file.
std::expected<void, StoreError> write_timeline(const std::filesystem::path& dir, const TimelineStore& store) {
  auto bytes = encode_timeline(store);
  if (!bytes) return std::unexpected(bytes.error());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(StoreError::io_errno(ec.value(), fmt::format("create {}", dir.string())));
  const std::filesystem::path path = dir / FILE_NAME;
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // When the file already holds these bytes it is not rewritten and keeps its modification time.
  // This relies on equal stores encoding to equal bytes.
  const bool same = layout::on_disk_is(path, view);
  if (!same)
    if (auto ok = write_atomic(path, *bytes); !ok) return std::unexpected(ok.error());
  vesk_core::diag::diag_line(fmt::format("[gmap] timeline {}: revs={} nodes={} edges={} {}", path.string(),
                                         store.revs.size(), store.nodes.size(), store.edges.size(),
                                         same ? "unchanged" : "written"));
  return {};
}

// A file that does not exist is a success with an empty optional; other read failures and bad
// contents are errors. Callers have to test both levels.
std::expected<std::optional<TimelineStore>, StoreError> read_timeline(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / FILE_NAME;
  auto bytes = vesk_core::fs::read_regular_file(path, std::size_t{1} << 32);
  if (!bytes) {
    const auto& e = bytes.error();
    if (e.kind == vesk_core::fs::FsError::Kind::NotFound) return std::optional<TimelineStore>{};
    // A system error keeps its number and gets the path; a failure without one has only its
    // message to pass on.
    if (e.err != 0) return std::unexpected(StoreError::io_errno(e.err, path.string()));
    return std::unexpected(StoreError::io(IoKind::Other, e.message));
  }
  const Bytes view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto store = decode_timeline(view);
  if (!store) return std::unexpected(store.error());
  return std::optional<TimelineStore>{std::move(*store)};
}

// Checks from the outside in: file frame, core archive, magic, version, section range, section
// contents, repo id and last the store's own rules. Each step relies on the ones before it.
std::expected<TimelineStore, StoreError> decode_timeline(Bytes file) {
  auto core_range = split_file(file);
  if (!core_range) return std::unexpected(core_range.error());
  const ByteBuf core(file.begin() + core_range->start, file.begin() + core_range->end);
  auto archived = ArchivedContainer::validate(core);
  if (!archived) return std::unexpected(corrupt("the core archive does not validate"));
  if (archived->magic() != kCoreMagic) {
    store_error::BadMagic bad{kCoreMagicBytes, {}};
    const std::uint32_t m = archived->magic();
    std::memcpy(bad.got.data(), &m, 4);
    return std::unexpected(StoreError(bad));
  }
  if (archived->version() != kFormatVersion)
    return std::unexpected(StoreError(store_error::UnsupportedVersion{archived->version(), kFormatVersion}));
  std::optional<SectionEntry> entry;
  // Runs through all sections even after a match, so that a second one of the same name is refused
  // instead of silently ignored. Sections with other names are passed over.
  for (std::size_t i = 0; i < archived->section_count(); ++i) {
    SectionEntry e = archived->section(i);
    if (e.name != SECTION) continue;
    if (entry) return std::unexpected(corrupt(fmt::format("the '{}' section is named twice", SECTION)));
    entry = std::move(e);
  }
  if (!entry) return std::unexpected(corrupt(fmt::format("no '{}' section", SECTION)));
  const std::uint64_t o = entry->offset, l = entry->len, c = core_range->start;
  // The first test must stay first: it keeps o + l from wrapping. With o = 2^64 - 8 and l = 16 the
  // sum would be 8 and pass as lying before the core. The copy below forms iterators from these
  // numbers, so nothing may get past unchecked.
  if (o > UINT64_MAX - l || o % kSectionAlign != 0 || o < kPreambleSize || o + l > c)
    return std::unexpected(corrupt(fmt::format(
        "section '{}' at {}+{} is not an aligned range between the preamble and the core (at {})", SECTION, o, l, c)));
  const ByteBuf section(file.begin() + o, file.begin() + o + l);
  Validator val(section);
  auto root = val.root(kRootSize, 8);
  if (!root || !validate_store(val, *root))
    return std::unexpected(corrupt(fmt::format("section '{}' does not validate", SECTION)));
  TimelineStore store = restore_store(val.view(), *root);
  // encode_timeline writes both ids from the same field, so a difference means the section and the
  // core do not belong together.
  if (store.repo != archived->repo())
    return std::unexpected(
        corrupt(fmt::format("the section's repo {} is not the core's {}", store.repo.value, archived->repo().value)));
  if (auto bad = store.check()) return std::unexpected(corrupt(*bad));
  return store;
}

// Redacts before shortening, so that a secret lying across the cut is still seen whole. Without a
// line break `end` is npos and substr takes the entire text.
std::string timeline_subject(std::string_view raw) {
  const std::size_t end = raw.find_first_of("\n\r");
  std::string text = redact_untrusted(raw.substr(0, end)).text;
  // At most 120 characters.
  std::size_t chars = 0, cut = 0;
  // Each turn takes one lead byte and the continuation bytes after it, so the cut never splits a
  // character. With a limit of 2, "aéb" would be cut at byte 3, after the "é".
  while (cut < text.size() && chars < SUBJECT_CHARS) {
    ++chars;
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  }
  text.resize(cut);
  // A cut can leave a fragment that reads as a secret again.
  while (!text.empty() && redact_untrusted(text).count != 0) {
    // Steps back over continuation bytes to drop one whole character. Every turn shortens the
    // text, so the loop ends, at worst with an empty subject.
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    text.resize(last);
  }
  return text;
}

}  // namespace vesk_store::timeline
