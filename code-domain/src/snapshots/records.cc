// Strict reading of the snapshot records from JSON text, and their JSON form.
//
// The text is parsed whole by the shared strict reader (which keeps repeated
// keys and exact integers and bounds the nesting), then each record is read
// from the tree by a table of its fields. Members are read in text order, so
// the first foreign key, repeated key or bad value met is the one reported;
// missing keys are settled when their object closes.
#include "vesk/code_domain/snapshots/records.h"

#include <charconv>
#include <limits>
#include <span>

#include <fmt/format.h>

namespace vesk_code_domain::snapshots {
namespace {

namespace json_dom = vesk_core::json_dom;
using Value = json_dom::Value;
using Kind = Value::Kind;

// The readers see only the tree, so they pass on a byte offset, and read_record turns it into a
// position once it has the text.
struct Fail {
  std::string message;
  std::size_t at;  // byte offset in the text read
};
using R = std::expected<void, Fail>;

std::unexpected<Fail> fail(std::string message, std::size_t at) { return std::unexpected(Fail{std::move(message), at}); }

// The kind of the value is wrong, whatever its content. The offset is the end of the value, as in
// the other failures about a value.
std::unexpected<Fail> invalid_type(const Value& v, std::string_view wanted) {
  return fail(fmt::format("invalid type: {}, expected {}", json_dom::describe(v), wanted), v.end);
}

// Surplus array elements are reported where the first of them starts: the
// failure keeps the end of the last element kept, and read_record moves past
// the comma between them once it has the text.
std::unexpected<Fail> surplus(const Value& array, std::size_t kept) {
  // read_record recognises this failure by its exact message, so the two strings must change
  // together. With nothing kept there is no element to start from, and the offset is 0.
  return fail("trailing characters", kept == 0 ? 0 : array.items[kept - 1].end);
}

// For `[1,2,3]` with two elements kept, pos comes in as 4, just after the `2`. The comma moves it
// to 5, where `3` starts, and the result is 6, just past the first byte of that element.
std::size_t surplus_start(std::string_view text, std::size_t pos) {
  auto skip_ws = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
  };
  skip_ws();
  if (pos < text.size() && text[pos] == ',') ++pos;
  skip_ws();
  return pos + 1;
}

// ---- values

// Every reader and writer is declared first: the list, optional and record
// ones call each other for their elements.
template <class Rec>
struct Schema;
// Having a Schema with fields is what makes a type a record. The constraint keeps the record
// overloads from competing for strings, numbers and lists.
template <class Rec>
concept Record = requires { Schema<Rec>::fields; };

template <class T>
R read_value(const Value& v, std::optional<T>& out);
template <class T>
R read_value(const Value& v, std::vector<T>& out);
template <class T, std::size_t N>
R read_value(const Value& v, std::array<T, N>& out);
template <Record Rec>
R read_value(const Value& v, Rec& out);
template <class T>
Value to_value(const std::optional<T>& v);
template <class T>
Value to_value(const std::vector<T>& v);
template <class T, std::size_t N>
Value to_value(const std::array<T, N>& v);
template <Record Rec>
Value to_value(const Rec& r);

R read_value(const Value& v, std::string& out) {
  if (v.kind != Kind::String) return invalid_type(v, "a string");
  out = v.text;
  return {};
}

R read_value(const Value& v, bool& out) {
  if (v.kind != Kind::Bool) return invalid_type(v, "a boolean");
  out = v.boolean;
  return {};
}

template <class Int>
R read_unsigned(const Value& v, Int& out, std::string_view wanted) {
  // The bound is checked before the cast, which would otherwise cut a large number down without
  // notice.
  if (v.kind == Kind::Unsigned && v.u <= std::numeric_limits<Int>::max()) {
    out = static_cast<Int>(v.u);
    return {};
  }
  // An integer that does not fit is a bad value, while anything else is a bad type. For u32,
  // 4294967296 and -1 both give `invalid value`, and a string gives `invalid type`.
  if (v.kind == Kind::Unsigned || v.kind == Kind::Negative)
    return fail(fmt::format("invalid value: {}, expected {}", json_dom::describe(v), wanted), v.end);
  return invalid_type(v, wanted);
}

R read_value(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
R read_value(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

// The tree holds integers in two kinds: non-negative ones as a number in u, negative ones as text.
// Both have to be handled to cover the signed range.
R read_value(const Value& v, std::int64_t& out) {
  if (v.kind == Kind::Unsigned) {
    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("invalid value: {}, expected i64", json_dom::describe(v)), v.end);
    out = static_cast<std::int64_t>(v.u);
    return {};
  }
  if (v.kind == Kind::Negative) {
    const char* b = v.text.data();
    // Parsing the text with its sign reaches the smallest i64, whose magnitude has no positive i64
    // counterpart. A number below the range sets ec, and the test on p refuses leftover
    // characters.
    auto [p, ec] = std::from_chars(b, b + v.text.size(), out);
    if (ec != std::errc() || p != b + v.text.size())
      return fail(fmt::format("invalid value: {}, expected i64", json_dom::describe(v)), v.end);
    return {};
  }
  return invalid_type(v, "i64");
}

template <class T>
R read_value(const Value& v, std::optional<T>& out) {
  if (v.kind == Kind::Null) {
    out.reset();
    return {};
  }
  // The value is read into a temporary, so a failure leaves `out` as it was and does not turn it
  // into a present but half-read value.
  T t{};
  if (auto r = read_value(v, t); !r) return r;
  out = std::move(t);
  return {};
}

template <class T>
R read_value(const Value& v, std::vector<T>& out) {
  if (v.kind != Kind::Array) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    // Each element starts from its defaults, so a record that leaves out an optional field cannot
    // inherit it from the element before.
    T t{};
    // The first bad element ends the read, with the elements before it already in `out`;
    // read_record returns no record in that case.
    if (auto r = read_value(item, t); !r) return r;
    out.push_back(std::move(t));
  }
  return {};
}

// A fixed-size tuple of numbers (a blame run, an lcov pair).
template <class T, std::size_t N>
R read_value(const Value& v, std::array<T, N>& out) {
  const std::string wanted = fmt::format("an array of length {}", N);
  if (v.kind != Kind::Array) return invalid_type(v, wanted);
  for (std::size_t i = 0; i < N; ++i) {
    // Here i equals the number of elements present: two elements where three are wanted give
    // `invalid length 2, expected an array of length 3`. The elements before the gap are read
    // first, so a bad one among them is reported instead.
    if (i == v.items.size()) return fail(fmt::format("invalid length {}, expected {}", i, wanted), v.end);
    if (auto r = read_value(v.items[i], out[i]); !r) return r;
  }
  // Surplus elements are looked at last, so a bad value among the first N takes precedence.
  if (v.items.size() > N) return surplus(v, N);
  return {};
}

// ---- values written

Value to_value(const std::string& s) {
  Value v;
  v.kind = Kind::String;
  v.text = s;
  return v;
}
Value to_value(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
// Both u and the text are filled in; read_value takes a non-negative number from u.
Value to_value(std::uint64_t n) {
  Value v;
  v.kind = Kind::Unsigned;
  v.u = n;
  v.text = std::to_string(n);
  return v;
}
Value to_value(std::uint32_t n) { return to_value(static_cast<std::uint64_t>(n)); }
Value to_value(std::int64_t n) {
  // A non-negative number must be written as Unsigned, the same kind that read_value expects for
  // it, whether the member is signed or not.
  if (n >= 0) return to_value(static_cast<std::uint64_t>(n));
  Value v;
  // A negative number has no place in u, so its text alone carries it.
  v.kind = Kind::Negative;
  v.text = std::to_string(n);
  return v;
}

template <class T>
Value to_value(const std::optional<T>& v) {
  // The default Value serves as null, which the optional reader turns back into an absent value.
  return v ? to_value(*v) : Value{};
}

template <class T>
Value to_value(const std::vector<T>& items) {
  Value v;
  v.kind = Kind::Array;
  v.items.reserve(items.size());
  for (const T& item : items) v.items.push_back(to_value(item));
  return v;
}

template <class T, std::size_t N>
Value to_value(const std::array<T, N>& items) {
  Value v;
  v.kind = Kind::Array;
  for (const T& item : items) v.items.push_back(to_value(item));
  return v;
}

// ---- records

enum class Presence : std::uint8_t {
  Required,         // a missing key or array element fails
  Optional,         // a missing key or null is absent; the array form must hold it
  OptionalDefault,  // absent when its key or its trailing array element is missing, or null
  Default,          // the default when its key or trailing array element is missing; null fails
};

// How a field is written: always (an absent value as null), only when
// present, or only when true.
enum class Written : std::uint8_t { Always, IfPresent, IfTrue };

// One row of a record's table. The function pointers hide the type of the member, so that fields
// of different types fit into a single array that is built at compile time.
template <class Rec>
struct Field {
  std::string_view key;
  Presence presence;
  Written written;
  R (*read)(const Value&, Rec&);
  // May be null for a field written Always, because to_value tests that case first. For the other
  // two it must be set, or writing the record would call a null pointer.
  bool (*present)(const Rec&);  // whether a field written IfPresent or IfTrue is written
  Value (*write)(const Rec&);
};

// The member is a template argument, so each field gets a plain function whose address can be
// stored in the table. The type of the member then selects the read_value overload.
template <class Rec, auto Member>
R read_member(const Value& v, Rec& r) {
  return read_value(v, r.*Member);
}
template <class Rec, auto Member>
bool member_present(const Rec& r) {
  // For an optional this asks whether it holds a value, so a present 0 or empty string is still
  // written. For a bool it is the value itself.
  return static_cast<bool>(r.*Member);
}
template <class Rec, auto Member>
Value write_member(const Rec& r) {
  return to_value(r.*Member);
}

// Two keys read as `a` or `b`, and three or more as `one of` followed by a comma-separated list in
// table order.
std::string expected_keys(std::span<const std::string_view> keys) {
  if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
  if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
  return out;
}

// A record is accepted as an object or as an array that holds its fields by position. In an object
// the keys may come in any order; in an array the order of the schema table decides which element
// fills which field, so moving a row of the table changes how arrays are read.
template <Record Rec>
R read_value(const Value& v, Rec& out) {
  constexpr auto& fields = Schema<Rec>::fields;
  constexpr std::size_t N = fields.size();
  const std::string_view name = Schema<Rec>::name;
  if (v.kind == Kind::Object) {
    // `seen` serves twice: it catches a repeated key at once and shows which required keys never
    // came.
    std::array<bool, N> seen{};
    for (std::size_t m = 0; m < v.members.size(); ++m) {
      const auto& [key, value] = v.members[m];
      std::size_t f = 0;
      while (f < N && fields[f].key != key) ++f;
      // The search ran through the whole table without a match. The known keys are gathered only
      // now, since only the message needs them.
      if (f == N) {
        std::array<std::string_view, N> keys;
        for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
        return fail(fmt::format("unknown field `{}`, expected {}", key, expected_keys(keys)), v.key_ends[m]);
      }
      // Tested before the value is read, so a second occurrence cannot overwrite the first.
      // key_ends runs parallel to members, which lets the failure point at the key and not at its
      // value.
      if (seen[f]) return fail(fmt::format("duplicate field `{}`", key), v.key_ends[m]);
      seen[f] = true;
      if (auto r = fields[f].read(value, out); !r) return r;
    }
    // Only required fields are checked. The others keep what `out` held on entry, which is the
    // default given by the caller's value-initialised record.
    for (std::size_t f = 0; f < N; ++f)
      if (!seen[f] && fields[f].presence == Presence::Required)
        return fail(fmt::format("missing field `{}`", fields[f].key), v.end);
    return {};
  }
  if (v.kind == Kind::Array) {
    for (std::size_t f = 0; f < N; ++f) {
      // A HistoryFile array may stop after three elements, because `from` is OptionalDefault. With
      // two, it fails at `d` with `invalid length 2, expected struct HistoryFile with 4 elements`,
      // although the object form may leave out that key.
      if (f >= v.items.size()) {
        const Presence p = fields[f].presence;
        if (p == Presence::OptionalDefault || p == Presence::Default) continue;
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", f, name, N), v.end);
      }
      if (auto r = fields[f].read(v.items[f], out); !r) return r;
    }
    // Elements past the last field are an error, just as unknown keys are in the object form.
    if (v.items.size() > N) return surplus(v, N);
    return {};
  }
  return invalid_type(v, fmt::format("struct {}", name));
}

template <Record Rec>
Value to_value(const Rec& r) {
  Value v;
  v.kind = Kind::Object;
  // Members are written in table order, so reordering a schema changes the written text. Records
  // are written as objects, though read_value takes the array form too.
  for (const auto& f : Schema<Rec>::fields)
    if (f.written == Written::Always || f.present(r)) v.members.emplace_back(std::string(f.key), f.write(r));
  return v;
}

constexpr auto Req = Presence::Required;
constexpr auto Opt = Presence::Optional;
constexpr auto OptDef = Presence::OptionalDefault;
constexpr auto Def = Presence::Default;
constexpr auto Always = Written::Always;
constexpr auto IfPresent = Written::IfPresent;
constexpr auto IfTrue = Written::IfTrue;

// One field: its key (the member's name), how it reads and how it is written.
#define VESK_FIELD(Rec, key, presence, written) \
  Field<Rec> { #key, presence, written, &read_member<Rec, &Rec::key>, nullptr, &write_member<Rec, &Rec::key> }
// Supplies the presence test that IfPresent and IfTrue need. VESK_FIELD passes a null pointer
// there, so it goes only with Always.
#define VESK_OPTIONAL_FIELD(Rec, key, presence, written)                                           \
  Field<Rec> {                                                                                     \
    #key, presence, written, &read_member<Rec, &Rec::key>, &member_present<Rec, &Rec::key>,        \
        &write_member<Rec, &Rec::key>                                                              \
  }
// N must equal the number of fields listed. Too many do not compile, but too few do and leave rows
// with an empty key and null function pointers at the end. The record's type name doubles as its
// name in failure messages.
#define VESK_SCHEMA(Rec, N, ...)                                  \
  template <>                                                     \
  struct Schema<Rec> {                                            \
    static constexpr std::string_view name = #Rec;                \
    static constexpr std::array<Field<Rec>, N> fields = {__VA_ARGS__}; \
  }

// `since` is written as null when absent, and both null and a missing key read back as absent.
VESK_SCHEMA(HistoryMeta, 9, VESK_FIELD(HistoryMeta, version, Req, Always),
            VESK_FIELD(HistoryMeta, generator, Req, Always), VESK_FIELD(HistoryMeta, head, Req, Always),
            VESK_FIELD(HistoryMeta, commits, Req, Always), VESK_FIELD(HistoryMeta, max_commits, Req, Always),
            VESK_FIELD(HistoryMeta, since, OptDef, Always), VESK_FIELD(HistoryMeta, relative_to, Req, Always),
            VESK_FIELD(HistoryMeta, blame_files, Req, Always), VESK_FIELD(HistoryMeta, data_hash, Req, Always));
// `a` and `d` are written even when absent, as null, so the object always shows them. `from` is
// left out entirely when absent.
VESK_SCHEMA(HistoryFile, 4, VESK_FIELD(HistoryFile, p, Req, Always), VESK_FIELD(HistoryFile, a, Opt, Always),
            VESK_FIELD(HistoryFile, d, Opt, Always), VESK_OPTIONAL_FIELD(HistoryFile, from, OptDef, IfPresent));
VESK_SCHEMA(HistoryCommit, 3, VESK_FIELD(HistoryCommit, c, Req, Always), VESK_FIELD(HistoryCommit, t, Req, Always),
            VESK_FIELD(HistoryCommit, files, Req, Always));
VESK_SCHEMA(BlameFile, 2, VESK_FIELD(BlameFile, p, Req, Always), VESK_FIELD(BlameFile, runs, Req, Always));

VESK_SCHEMA(TestRun, 8, VESK_FIELD(TestRun, seq, Req, Always), VESK_FIELD(TestRun, run, OptDef, Always),
            VESK_FIELD(TestRun, reports, Req, Always), VESK_FIELD(TestRun, cases_total, Req, Always),
            VESK_FIELD(TestRun, failed, Req, Always), VESK_FIELD(TestRun, errors, Req, Always),
            VESK_FIELD(TestRun, skipped, Req, Always), VESK_FIELD(TestRun, passed, Req, Always));
// `window` and `runs` may be missing and then take the member's default, so a meta record without
// them still reads. A null in either place is an error.
VESK_SCHEMA(TestsMeta, 12, VESK_FIELD(TestsMeta, version, Req, Always), VESK_FIELD(TestsMeta, window, Def, Always),
            VESK_FIELD(TestsMeta, run, OptDef, Always), VESK_FIELD(TestsMeta, reports, Req, Always),
            VESK_FIELD(TestsMeta, cases_total, Req, Always), VESK_FIELD(TestsMeta, failed, Req, Always),
            VESK_FIELD(TestsMeta, errors, Req, Always), VESK_FIELD(TestsMeta, skipped, Req, Always),
            VESK_FIELD(TestsMeta, passed, Req, Always), VESK_FIELD(TestsMeta, lcov_files, Req, Always),
            VESK_FIELD(TestsMeta, runs, Def, Always), VESK_FIELD(TestsMeta, data_hash, Req, Always));
// `redacted` is written only when true and reads as the default when missing, so a round trip
// depends on that default being false. `seq` may be missing as well but is written every time.
VESK_SCHEMA(TestCaseRecord, 12, VESK_FIELD(TestCaseRecord, seq, Def, Always),
            VESK_FIELD(TestCaseRecord, source, Req, Always), VESK_FIELD(TestCaseRecord, report, Req, Always),
            VESK_OPTIONAL_FIELD(TestCaseRecord, suite, OptDef, IfPresent),
            VESK_OPTIONAL_FIELD(TestCaseRecord, classname, OptDef, IfPresent),
            VESK_FIELD(TestCaseRecord, name, Req, Always), VESK_OPTIONAL_FIELD(TestCaseRecord, file, OptDef, IfPresent),
            VESK_OPTIONAL_FIELD(TestCaseRecord, line, OptDef, IfPresent),
            VESK_FIELD(TestCaseRecord, status, Req, Always),
            VESK_OPTIONAL_FIELD(TestCaseRecord, message, OptDef, IfPresent),
            VESK_OPTIONAL_FIELD(TestCaseRecord, trace, OptDef, IfPresent),
            VESK_OPTIONAL_FIELD(TestCaseRecord, redacted, Def, IfTrue));
// `rel` is left out when absent; lcov_order then sorts such a row by sf.
VESK_SCHEMA(LcovFileRecord, 3, VESK_FIELD(LcovFileRecord, sf, Req, Always),
            VESK_OPTIONAL_FIELD(LcovFileRecord, rel, OptDef, IfPresent), VESK_FIELD(LcovFileRecord, lines, Req, Always));

// Each field is required and written every time, so a ScipMeta lacking any one of these keys is
// refused.
VESK_SCHEMA(ScipMeta, 9, VESK_FIELD(ScipMeta, version, Req, Always), VESK_FIELD(ScipMeta, generator, Req, Always),
            VESK_FIELD(ScipMeta, tool, Req, Always), VESK_FIELD(ScipMeta, tool_version, Req, Always),
            VESK_FIELD(ScipMeta, project_root, Req, Always), VESK_FIELD(ScipMeta, documents, Req, Always),
            VESK_FIELD(ScipMeta, symbols, Req, Always), VESK_FIELD(ScipMeta, skipped_documents, Req, Always),
            VESK_FIELD(ScipMeta, data_hash, Req, Always));
VESK_SCHEMA(ScipDefRow, 3, VESK_FIELD(ScipDefRow, s, Req, Always), VESK_FIELD(ScipDefRow, line, Req, Always),
            VESK_FIELD(ScipDefRow, name, Req, Always));
// The three flags are written only when true, so a reference with none of them set takes up just
// two keys.
VESK_SCHEMA(ScipRefRow, 5, VESK_FIELD(ScipRefRow, s, Req, Always), VESK_FIELD(ScipRefRow, line, Req, Always),
            VESK_OPTIONAL_FIELD(ScipRefRow, call, Def, IfTrue), VESK_OPTIONAL_FIELD(ScipRefRow, write, Def, IfTrue),
            VESK_OPTIONAL_FIELD(ScipRefRow, import, Def, IfTrue));
VESK_SCHEMA(ScipDocumentRecord, 5, VESK_FIELD(ScipDocumentRecord, path, Req, Always),
            VESK_FIELD(ScipDocumentRecord, language, Req, Always),
            VESK_FIELD(ScipDocumentRecord, source_hash, Req, Always), VESK_FIELD(ScipDocumentRecord, defs, Req, Always),
            VESK_FIELD(ScipDocumentRecord, refs, Req, Always));
// `implements` is written every time, but a record without it still reads, with the member's
// default.
VESK_SCHEMA(ScipSymbolRecord, 3, VESK_FIELD(ScipSymbolRecord, id, Req, Always),
            VESK_FIELD(ScipSymbolRecord, symbol, Req, Always), VESK_FIELD(ScipSymbolRecord, implements, Def, Always));

#undef VESK_SCHEMA
#undef VESK_OPTIONAL_FIELD
#undef VESK_FIELD

}  // namespace

// The row counts and data_hash are not set here; write_history fills in the counts from the rows
// it is given. The version has to stay the one that read_history accepts.
HistoryMeta HistoryMeta::create(std::string head, std::uint64_t max_commits, std::optional<std::string> since,
                                std::string relative_to) {
  HistoryMeta m;
  m.version = 1;
  m.generator = "vesk history sync";
  m.head = std::move(head);
  m.max_commits = max_commits;
  m.since = std::move(since);
  m.relative_to = std::move(relative_to);
  return m;
}

TestRun TestRun::of_meta(std::uint32_t seq, const TestsMeta& meta) {
  // The values are matched to the members of TestRun by position. Changing the order of that
  // struct without changing this line could swap counters and still compile.
  return TestRun{seq, meta.run, meta.reports, meta.cases_total, meta.failed, meta.errors, meta.skipped, meta.passed};
}

// Parses the text into a tree, fills the record through its schema and, on failure, adds the
// position in the text to the message. A partly filled record is dropped, never returned.
template <class Record>
std::expected<Record, std::string> read_record(std::string_view text) {
  auto dom = json_dom::parse(text);
  if (!dom) return std::unexpected(dom.error());
  // Value initialisation matters: fields that the text leaves out keep these defaults.
  Record out{};
  auto r = read_value(*dom, out);
  if (!r) {
    std::size_t at = r.error().at;
    // The stored offset is the end of the last element kept, so for surplus elements it has to be
    // moved on to the first one too many. Other failures already hold their final offset.
    if (r.error().message == "trailing characters") at = surplus_start(text, at);
    return std::unexpected(r.error().message + json_dom::position(text, at));
  }
  return out;
}

// Both the template and the schemas live in this source file, so a new record type needs a schema
// above, an instantiation here and one of to_json below.
template std::expected<HistoryMeta, std::string> read_record<HistoryMeta>(std::string_view);
template std::expected<HistoryCommit, std::string> read_record<HistoryCommit>(std::string_view);
template std::expected<HistoryFile, std::string> read_record<HistoryFile>(std::string_view);
template std::expected<BlameFile, std::string> read_record<BlameFile>(std::string_view);
template std::expected<TestsMeta, std::string> read_record<TestsMeta>(std::string_view);
template std::expected<TestRun, std::string> read_record<TestRun>(std::string_view);
template std::expected<TestCaseRecord, std::string> read_record<TestCaseRecord>(std::string_view);
template std::expected<LcovFileRecord, std::string> read_record<LcovFileRecord>(std::string_view);
template std::expected<ScipMeta, std::string> read_record<ScipMeta>(std::string_view);
template std::expected<ScipDocumentRecord, std::string> read_record<ScipDocumentRecord>(std::string_view);
template std::expected<ScipDefRow, std::string> read_record<ScipDefRow>(std::string_view);
template std::expected<ScipRefRow, std::string> read_record<ScipRefRow>(std::string_view);
template std::expected<ScipSymbolRecord, std::string> read_record<ScipSymbolRecord>(std::string_view);

// Gives other sources access to to_value, which is local to this file. Nested lists, optionals and
// records are converted by its overloads in the same call.
template <class Record>
Value to_json(const Record& record) {
  return to_value(record);
}

template Value to_json<HistoryMeta>(const HistoryMeta&);
template Value to_json<HistoryCommit>(const HistoryCommit&);
template Value to_json<HistoryFile>(const HistoryFile&);
template Value to_json<BlameFile>(const BlameFile&);
template Value to_json<TestsMeta>(const TestsMeta&);
template Value to_json<TestRun>(const TestRun&);
template Value to_json<TestCaseRecord>(const TestCaseRecord&);
template Value to_json<LcovFileRecord>(const LcovFileRecord&);
template Value to_json<ScipMeta>(const ScipMeta&);
template Value to_json<ScipDocumentRecord>(const ScipDocumentRecord&);
template Value to_json<ScipDefRow>(const ScipDefRow&);
template Value to_json<ScipRefRow>(const ScipRefRow&);
template Value to_json<ScipSymbolRecord>(const ScipSymbolRecord&);

}  // namespace vesk_code_domain::snapshots

