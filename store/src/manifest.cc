// The manifest's records: reading (strict, probe, tolerant), the pretty text
// and the pass-undo rows.
#include "vesk/store/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "vesk/core/json_dom.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"

namespace vesk_store::layout {
namespace {
namespace json_dom = vesk_core::json_dom;

using json_dom::Value;
using Kind = Value::Kind;

// Reading failure: the message and the offset at which reading stopped.
struct Err {
  // Holds no position yet; read_root adds it from the offset.
  std::string message;
  // Counted in the manifest text, and taken from the end of the offending value or key.
  std::size_t offset = 0;
};
template <class T>
using R = std::expected<T, Err>;

// Returns a bare std::unexpected, so readers of differing result types can return it directly.
std::unexpected<Err> type_error(const Value& v, std::string_view expected) {
  return std::unexpected(Err{fmt::format("invalid type: {}, expected {}", json_dom::describe(v), expected), v.end});
}

R<std::uint64_t> read_unsigned(const Value& v, std::string_view width_name, std::uint64_t max) {
  // An integer out of range, negative ones included, is an "invalid value"; other kinds are an
  // "invalid type". Reading 4294967296 as u32 takes the first path.
  if (v.kind == Kind::Unsigned) {
    if (v.u > max) return std::unexpected(Err{fmt::format("invalid value: integer `{}`, expected {}", v.text, width_name), v.end});
    return v.u;
  }
  if (v.kind == Kind::Negative)
    return std::unexpected(Err{fmt::format("invalid value: integer `{}`, expected {}", v.text, width_name), v.end});
  return type_error(v, width_name);
}

R<std::uint32_t> read_u32(const Value& v) {
  // The limit passed here is what makes the narrowing cast below lossless.
  auto r = read_unsigned(v, "u32", UINT32_MAX);
  if (!r) return std::unexpected(r.error());
  return static_cast<std::uint32_t>(*r);
}

R<std::uint64_t> read_u64(const Value& v) { return read_unsigned(v, "u64", UINT64_MAX); }

R<std::string> read_string(const Value& v) {
  if (v.kind != Kind::String) return type_error(v, "a string");
  return v.text;
}

// none for null, else the text.
R<std::optional<std::string>> read_opt_string(const Value& v) {
  // Only null becomes none; an empty string stays a present value.
  if (v.kind == Kind::Null) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Stops at the first bad element and passes on its error with the offset unchanged. An empty array
// gives an empty list, but null is refused.
template <class T, class F>
R<std::vector<T>> read_list(const Value& v, F&& element) {
  if (v.kind != Kind::Array) return type_error(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto e = element(item);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// Keys are free here, so repeats are tolerated, unlike the declared fields that bind_fields
// checks.
R<InputMap> read_input_map(const Value& v) {
  if (v.kind != Kind::Object) return type_error(v, "a map");
  InputMap out;
  for (const auto& [k, val] : v.members) {
    auto s = read_string(val);
    if (!s) return std::unexpected(s.error());
    out[k] = std::move(*s);  // a later repeat wins
  }
  return out;
}

// Binds the declared fields of a record given as an object or an array.
// `slots[i]` is the value of field i, or null when absent.
struct Bound {
  // Points into the parsed value, which must outlive this struct.
  std::vector<const Value*> slots;
  // Lets missing() report a wrong length, since an array has no field names to mention.
  bool from_array = false;
};

// An object is matched by key and an array by position, so the order of the field names is part of
// the accepted format. A shard given as three strings fills name, path and content_hash and leaves
// graph_type null; whether a null slot is an error is decided later by VESK_FIELD.
R<Bound> bind_fields(const Value& v, std::string_view struct_name, std::span<const std::string_view> fields) {
  Bound b;
  b.slots.assign(fields.size(), nullptr);
  if (v.kind == Kind::Object) {
    for (std::size_t m = 0; m < v.members.size(); ++m) {
      const auto& key = v.members[m].first;
      auto it = std::find(fields.begin(), fields.end(), key);
      if (it == fields.end()) continue;  // undeclared: skipped
      std::size_t i = static_cast<std::size_t>(it - fields.begin());
      // The slot holds a pointer to the value, so a repeat is caught even if the first value was
      // null.
      if (b.slots[i]) return std::unexpected(Err{fmt::format("duplicate field `{}`", key), v.key_ends[m]});
      b.slots[i] = &v.members[m].second;
    }
    return b;
  }
  if (v.kind == Kind::Array) {
    // Must come before the loop, which would otherwise write past the end of slots.
    if (v.items.size() > fields.size())
      return std::unexpected(Err{fmt::format("invalid length {}, expected fewer elements in array", v.items.size()), v.end});
    for (std::size_t i = 0; i < v.items.size(); ++i) b.slots[i] = &v.items[i];
    b.from_array = true;
    return b;
  }
  return type_error(v, fmt::format("struct {}", struct_name));
}

std::unexpected<Err> missing(const Value& v, const Bound& b, std::string_view struct_name, std::size_t n_fields,
                             std::string_view field) {
  // A one-element array for PassUndo reports "invalid length 1, expected struct PassUndo with 2
  // elements"; an object reports the first required field found absent.
  if (b.from_array)
    return std::unexpected(Err{
        fmt::format("invalid length {}, expected struct {} with {} elements", v.items.size(), struct_name, n_fields),
        v.end});
  return std::unexpected(Err{fmt::format("missing field `{}`", field), v.end});
}

// Assigns field i through `read` when present; fails with "missing field" when required and absent.
#define VESK_FIELD(i, required, target, reader)                                          \
  if (const Value* fv = b->slots[i]) {                                                   \
    auto r_ = reader(*fv);                                                               \
    if (!r_) return std::unexpected(r_.error());                                         \
    target = std::move(*r_);                                                             \
  } else if (required) {                                                                 \
    return missing(v, *b, kName, kFields.size(), kFields[i]);                            \
  }

R<ShardEntry> read_shard(const Value& v) {
  static constexpr std::string_view kName = "ShardEntry";
  static constexpr std::array<std::string_view, 4> kFields = {"name", "path", "content_hash", "graph_type"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  ShardEntry e;
  // VESK_FIELD uses v, b, kName and kFields by name and returns from the function on failure, so
  // these locals must keep their names. Its number is the position in kFields. An absent optional
  // field leaves the member's default, and write_shard omits graph_type when it equals
  // code_graph_type(), so a round trip needs that to be the default.
  VESK_FIELD(0, true, e.name, read_string)
  VESK_FIELD(1, true, e.path, read_string)
  VESK_FIELD(2, true, e.content_hash, read_string)
  VESK_FIELD(3, false, e.graph_type, read_string)
  return e;
}

// Accepts an explicit null; an absent key does not get here, because VESK_FIELD skips the reader.
R<std::optional<ShardEntry>> read_opt_shard(const Value& v) {
  if (v.kind == Kind::Null) return std::optional<ShardEntry>{};
  auto s = read_shard(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<ShardEntry>(std::move(*s));
}

R<vesk_core::RepoId> read_repo_id(const Value& v) {
  auto u = read_u64(v);
  if (!u) return std::unexpected(u.error());
  return vesk_core::RepoId{*u};
}

R<vesk_core::NodeId> read_node_id(const Value& v) {
  auto u = read_u64(v);
  if (!u) return std::unexpected(u.error());
  return vesk_core::NodeId{*u};
}

R<RepoMeta> read_repo(const Value& v) {
  static constexpr std::string_view kName = "RepoMeta";
  static constexpr std::array<std::string_view, 4> kFields = {"id", "label", "root", "rev"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  RepoMeta r;
  // root and rev may be null or absent with the same result, while a null label is an error.
  VESK_FIELD(0, true, r.id, read_repo_id)
  VESK_FIELD(1, true, r.label, read_string)
  VESK_FIELD(2, false, r.root, read_opt_string)
  VESK_FIELD(3, false, r.rev, read_opt_string)
  return r;
}

R<PassUndo> read_pass_undo(const Value& v) {
  static constexpr std::string_view kName = "PassUndo";
  static constexpr std::array<std::string_view, 2> kFields = {"node", "confidence"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  PassUndo p;
  // The confidence stays text at this stage. An unknown word therefore does not stop the manifest
  // from parsing; pass_undo_from_entries refuses it later.
  VESK_FIELD(0, true, p.node, read_node_id)
  VESK_FIELD(1, true, p.confidence, read_string)
  return p;
}

R<MemberMeta> read_member(const Value& v) {
  static constexpr std::string_view kName = "MemberMeta";
  static constexpr std::array<std::string_view, 3> kFields = {"name", "source", "build_stamp"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  MemberMeta m;
  // build_stamp may be left out, but null is refused, because read_string takes nothing but
  // strings.
  VESK_FIELD(0, true, m.name, read_string)
  VESK_FIELD(1, true, m.source, read_string)
  VESK_FIELD(2, false, m.build_stamp, read_string)
  return m;
}

// JSON keys are strings, so the repository ids are parsed by hand, as decimal digits without a
// sign or spaces.
R<std::map<vesk_core::RepoId, InputMap>> read_inputs_by_repo(const Value& v) {
  if (v.kind != Kind::Object) return type_error(v, "a map");
  std::map<vesk_core::RepoId, InputMap> out;
  for (std::size_t m = 0; m < v.members.size(); ++m) {
    const auto& [k, val] = v.members[m];
    // The largest 64-bit value has 20 digits, so a longer key is refused. Leading zeros are
    // allowed within that length: "7" and "007" are the same id, and the later entry replaces the
    // earlier.
    bool ok = !k.empty() && k.size() <= 20;
    std::uint64_t id = 0;
    for (char c : k) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      unsigned d = static_cast<unsigned>(c - '0');
      // Tests before multiplying, so id cannot wrap. With id at 1844674407370955161, a next digit
      // of 5 still fits and gives the maximum, while 6 is refused.
      if (id > (UINT64_MAX - d) / 10) {
        ok = false;
        break;
      }
      id = id * 10 + d;
    }
    // The key is judged before its value is read, so a bad id is reported ahead of errors inside
    // the map.
    if (!ok)
      return std::unexpected(Err{fmt::format("invalid value: string {}, expected a u64 repository id",
                                             vesk_core::json::quoted(k)),
                                 v.key_ends[m]});
    auto inner = read_input_map(val);
    if (!inner) return std::unexpected(inner.error());
    out[vesk_core::RepoId{id}] = std::move(*inner);
  }
  return out;
}

template <class T>
R<std::vector<T>> list_of(const Value& v, R<T> (*element)(const Value&)) {
  return read_list<T>(v, element);
}

// These wrappers bind the element reader, because VESK_FIELD calls its reader with a single
// argument.
R<std::vector<std::string>> read_strings(const Value& v) { return list_of<std::string>(v, read_string); }
R<std::vector<ShardEntry>> read_shards(const Value& v) { return list_of<ShardEntry>(v, read_shard); }
R<std::vector<RepoMeta>> read_repos(const Value& v) { return list_of<RepoMeta>(v, read_repo); }
R<std::vector<PassUndo>> read_pass_undos(const Value& v) { return list_of<PassUndo>(v, read_pass_undo); }
R<std::vector<MemberMeta>> read_members(const Value& v) { return list_of<MemberMeta>(v, read_member); }

// Only schema_version and shards are required. The number is read but not judged here;
// manifest_from_bytes does that. Add new names at the end of kFields: inserting one would shift
// the VESK_FIELD indexes and the positions of the array form.
R<Manifest> read_manifest_value(const Value& v) {
  static constexpr std::string_view kName = "Manifest";
  static constexpr std::array<std::string_view, 11> kFields = {
      "schema_version", "engine_version", "build_stamp", "shards",  "cross", "repos",
      "parse_errors",   "external_inputs", "pass_undo",  "external_inputs_by_repo", "members"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  Manifest m;
  VESK_FIELD(0, true, m.schema_version, read_u32)
  VESK_FIELD(1, false, m.engine_version, read_string)
  VESK_FIELD(2, false, m.build_stamp, read_string)
  VESK_FIELD(3, true, m.shards, read_shards)
  VESK_FIELD(4, false, m.cross, read_opt_shard)
  VESK_FIELD(5, false, m.repos, read_repos)
  VESK_FIELD(6, false, m.parse_errors, read_strings)
  VESK_FIELD(7, false, m.external_inputs, read_input_map)
  VESK_FIELD(8, false, m.pass_undo, read_pass_undos)
  VESK_FIELD(9, false, m.external_inputs_by_repo, read_inputs_by_repo)
  VESK_FIELD(10, false, m.members, read_members)
  return m;
}

// Other keys are skipped, so the version can be read even if the remaining fields have another
// shape. An array of more than one element is refused here, which means that manifest_from_bytes
// accepts manifests in object form alone.
R<SchemaProbe> read_probe_value(const Value& v) {
  static constexpr std::string_view kName = "SchemaProbe";
  static constexpr std::array<std::string_view, 1> kFields = {"schema_version"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  SchemaProbe p;
  VESK_FIELD(0, true, p.schema_version, read_u32)
  return p;
}

// Damaged shard entries do not matter here because that key is skipped, but the text must still be
// valid JSON and the repos entries are read as strictly as elsewhere.
R<LenientManifest> read_lenient_value(const Value& v) {
  static constexpr std::string_view kName = "LenientManifest";
  static constexpr std::array<std::string_view, 3> kFields = {"schema_version", "build_stamp", "repos"};
  auto b = bind_fields(v, kName, kFields);
  if (!b) return std::unexpected(b.error());
  LenientManifest m;
  VESK_FIELD(0, true, m.schema_version, read_u32)
  VESK_FIELD(1, false, m.build_stamp, read_string)
  VESK_FIELD(2, false, m.repos, read_repos)
  return m;
}

#undef VESK_FIELD

// Parser errors are returned as they come, while record errors get their position appended. The
// parsed tree dies on return, so a reader's result must own its data.
template <class T>
std::expected<T, std::string> read_root(std::string_view bytes, R<T> (*reader)(const Value&)) {
  auto dom = json_dom::parse(bytes);
  if (!dom) return std::unexpected(dom.error());
  auto r = reader(*dom);
  if (!r) return std::unexpected(r.error().message + json_dom::position(bytes, r.error().offset));
  return std::move(*r);
}

// ---- writing ----

class Pretty {
 public:
  // Moves the text out, so call it once, after the last close().
  std::string take() { return std::move(out_); }

  void open(char c) {
    out_ += c;
    ++depth_;
    // Makes the next item() leave out its comma.
    first_ = true;
  }
  void close(char c) {
    --depth_;
    // With nothing written since open(), the bracket follows directly, giving "[]" or "{}".
    if (!first_) newline();
    out_ += c;
    // The closed container is now an element of its parent, so whatever follows it needs a comma.
    // That is why one flag is enough for any depth.
    first_ = false;
  }
  // Before an array element or an object member.
  void item() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  // Calls item() itself, so object members need no separate call, whereas array elements need
  // item() before each value.
  void key(std::string_view k) {
    item();
    str(k);
    out_ += ": ";
  }
  void str(std::string_view s) {
    // Bytes that are not UTF-8 are written in a lossy form to keep the manifest readable as JSON;
    // such a text does not read back unchanged.
    if (vesk_core::json::is_valid_utf8(s)) {
      vesk_core::json::quote_into(out_, s);
    } else {
      vesk_core::json::quote_into(out_, vesk_code_domain::path_text::lossy_utf8(s));
    }
  }
  void num(std::uint64_t n) { out_ += std::to_string(n); }
  // An opened container leaves first_ true so an empty one closes as "[]"/"{}".

 private:
  void newline() {
    out_ += '\n';
    // Two spaces for each open container. close() lowers the depth first, so its bracket lines up
    // with the line that opened it.
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  std::string out_;
  int depth_ = 0;
  bool first_ = true;
};

void write_shard(Pretty& p, const ShardEntry& e) {
  p.open('{');
  p.key("name");
  p.str(e.name);
  p.key("path");
  p.str(e.path);
  p.key("content_hash");
  p.str(e.content_hash);
  // Left out for the default type, which the reader treats as an optional field.
  if (e.graph_type != code_graph_type()) {
    p.key("graph_type");
    p.str(e.graph_type);
  }
  p.close('}');
}

void write_input_map(Pretty& p, const InputMap& m) {
  // An empty map still writes "{}", so a repository without inputs keeps its key under
  // external_inputs_by_repo.
  p.open('{');
  for (const auto& [k, v] : m) {
    p.key(k);
    p.str(v);
  }
  p.close('}');
}

// Must know the words that confidence_text produces, or rows written by pass_undo_entries could
// not be read back. The match is case-sensitive.
std::optional<vesk_core::Confidence> confidence_of(std::string_view s) {
  if (s == "strong") return vesk_core::Confidence::Strong;
  if (s == "medium") return vesk_core::Confidence::Medium;
  if (s == "weak") return vesk_core::Confidence::Weak;
  return std::nullopt;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view code_graph_type() { return "code"; }

// Checks the structure and not the schema number; manifest_from_bytes is the entry that compares
// it.
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes) {
  return read_root<Manifest>(bytes, read_manifest_value);
}
std::expected<SchemaProbe, std::string> parse_schema_probe(std::string_view bytes) {
  return read_root<SchemaProbe>(bytes, read_probe_value);
}
std::expected<LenientManifest, std::string> parse_lenient_manifest(std::string_view bytes) {
  return read_root<LenientManifest>(bytes, read_lenient_value);
}

// Writes keys in a fixed order. The first four are written even if empty, so no shards gives
// "shards": []; the later ones appear only when they hold something, which the reader accepts
// because it treats them as optional. The text ends at the closing brace without a newline.
std::string manifest_text(const Manifest& m) {
  Pretty p;
  p.open('{');
  p.key("schema_version");
  p.num(m.schema_version);
  p.key("engine_version");
  p.str(m.engine_version);
  p.key("build_stamp");
  p.str(m.build_stamp);
  p.key("shards");
  p.open('[');
  for (const auto& s : m.shards) {
    p.item();
    write_shard(p, s);
  }
  p.close(']');
  if (m.cross) {
    p.key("cross");
    write_shard(p, *m.cross);
  }
  if (!m.repos.empty()) {
    p.key("repos");
    p.open('[');
    for (const auto& r : m.repos) {
      p.item();
      p.open('{');
      p.key("id");
      p.num(r.id.value);
      p.key("label");
      p.str(r.label);
      // No root means no key rather than null, though both read back as none.
      if (r.root) {
        p.key("root");
        p.str(*r.root);
      }
      if (r.rev) {
        p.key("rev");
        p.str(*r.rev);
      }
      p.close('}');
    }
    p.close(']');
  }
  if (!m.parse_errors.empty()) {
    p.key("parse_errors");
    p.open('[');
    for (const auto& e : m.parse_errors) {
      p.item();
      p.str(e);
    }
    p.close(']');
  }
  if (!m.external_inputs.empty()) {
    p.key("external_inputs");
    write_input_map(p, m.external_inputs);
  }
  if (!m.pass_undo.empty()) {
    p.key("pass_undo");
    p.open('[');
    for (const auto& u : m.pass_undo) {
      p.item();
      p.open('{');
      p.key("node");
      p.num(u.node.value);
      p.key("confidence");
      p.str(u.confidence);
      p.close('}');
    }
    p.close(']');
  }
  if (!m.external_inputs_by_repo.empty()) {
    p.key("external_inputs_by_repo");
    p.open('{');
    for (const auto& [id, inputs] : m.external_inputs_by_repo) {
      // Written as a decimal string because JSON keys must be strings; read_inputs_by_repo turns
      // it back into a number.
      p.key(std::to_string(id.value));
      write_input_map(p, inputs);
    }
    p.close('}');
  }
  if (!m.members.empty()) {
    p.key("members");
    p.open('[');
    for (const auto& mm : m.members) {
      p.item();
      p.open('{');
      p.key("name");
      p.str(mm.name);
      p.key("source");
      p.str(mm.source);
      // Written even if empty, although the reader accepts its absence.
      p.key("build_stamp");
      p.str(mm.build_stamp);
      p.close('}');
    }
    p.close(']');
  }
  p.close('}');
  return p.take();
}

std::expected<std::string, StoreError> read_manifest_bytes(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / MANIFEST_FILE;
  auto bytes = vesk_core::fs::read_regular_file(file, MANIFEST_MAX_BYTES);
  if (bytes) return std::move(*bytes);
  const auto& e = bytes.error();
  using FK = vesk_core::fs::FsError::Kind;
  // Handled first so that an oversized file gets a text naming the limit instead of a general I/O
  // message.
  if (e.kind == FK::TooLarge)
    return std::unexpected(StoreError::io(
        IoKind::Other, fmt::format("{}: larger than {} bytes, not a manifest this build writes", file.string(),
                                   MANIFEST_MAX_BYTES)));
  // With an errno, io_errno chooses the kind, so ENOENT becomes NotFound and the error then asks
  // for a rebuild.
  if (e.err != 0) return std::unexpected(StoreError::io_errno(e.err, file.string()));
  // There is no errno here, so the kind reported by the file reader is the remaining sign that the
  // manifest is absent.
  return std::unexpected(StoreError::io(e.kind == FK::NotFound ? IoKind::NotFound : IoKind::Other, e.message));
}

std::expected<Manifest, StoreError> manifest_from_bytes(std::string_view bytes) {
  // The probe runs before the full read, so a manifest of another schema is reported by its
  // version and not by whichever field happens to differ. The price is that the text is parsed
  // twice.
  auto probe = parse_schema_probe(bytes);
  if (!probe) return std::unexpected(StoreError(store_error::ManifestJson{probe.error()}));
  if (probe->schema_version != MANIFEST_SCHEMA)
    return std::unexpected(
        StoreError(store_error::UnsupportedManifestSchema{probe->schema_version, MANIFEST_SCHEMA}));
  auto m = parse_manifest(bytes);
  if (!m) return std::unexpected(StoreError(store_error::ManifestJson{m.error()}));
  return std::move(*m);
}

std::expected<Manifest, StoreError> read_manifest(const std::filesystem::path& dir) {
  auto bytes = read_manifest_bytes(dir);
  if (!bytes) return std::unexpected(bytes.error());
  return manifest_from_bytes(*bytes);
}

// Drops the cause of any failure and does not compare the schema number; a caller that cares must
// look at schema_version in the result.
std::optional<LenientManifest> read_manifest_lenient(const std::filesystem::path& dir) {
  auto bytes = read_manifest_bytes(dir);
  if (!bytes) return std::nullopt;
  auto m = parse_lenient_manifest(*bytes);
  if (!m) return std::nullopt;
  return std::move(*m);
}

std::vector<PassUndo> pass_undo_entries(
    const std::vector<std::pair<vesk_core::NodeId, vesk_core::Confidence>>& list) {
  std::vector<PassUndo> rows;
  rows.reserve(list.size());
  for (const auto& [node, c] : list) rows.push_back(PassUndo{node, std::string(vesk_core::confidence_text(c))});
  // Sorting by node makes the rows independent of the order of distinct nodes in the list.
  // Repeated nodes are not merged, and the stable sort keeps them in the order given, which
  // decides which one pass_undo_from_entries keeps.
  std::stable_sort(rows.begin(), rows.end(), [](const PassUndo& a, const PassUndo& b) { return a.node.value < b.node.value; });
  return rows;
}

std::expected<std::vector<std::pair<vesk_core::NodeId, vesk_core::Confidence>>, StoreError> pass_undo_from_entries(
    const std::vector<PassUndo>& rows) {
  std::vector<std::pair<vesk_core::NodeId, vesk_core::Confidence>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto c = confidence_of(row.confidence);
    // One unknown word fails the whole list, so no partial undo list is returned.
    if (!c)
      return std::unexpected(StoreError(store_error::ManifestJson{
          fmt::format("pass_undo: node {} has unknown confidence {}", row.node.value,
                      vesk_core::json::quoted(row.confidence))}));
    out.emplace_back(row.node, *c);
  }
  // Must come before std::unique, which drops only neighbouring repeats. Because the sort is
  // stable, the first row for a node wins: 7 strong, 3 weak, 7 medium becomes 3 weak, 7 strong.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

}  // namespace vesk_store::layout
