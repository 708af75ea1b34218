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

struct Fail {
  std::string message;
  std::size_t at;  // byte offset in the text read
};
using R = std::expected<void, Fail>;

std::unexpected<Fail> fail(std::string message, std::size_t at) { return std::unexpected(Fail{std::move(message), at}); }

std::unexpected<Fail> invalid_type(const Value& v, std::string_view wanted) {
  return fail(fmt::format("invalid type: {}, expected {}", json_dom::describe(v), wanted), v.end);
}

// Surplus array elements are reported where the first of them starts: the
// failure keeps the end of the last element kept, and read_record moves past
// the comma between them once it has the text.
std::unexpected<Fail> surplus(const Value& array, std::size_t kept) {
  return fail("trailing characters", kept == 0 ? 0 : array.items[kept - 1].end);
}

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

// Every reader is declared first: the list and optional readers call them
// for their elements.
template <class T>
R read_value(const Value& v, std::optional<T>& out);
template <class T>
R read_value(const Value& v, std::vector<T>& out);
template <class T, std::size_t N>
R read_value(const Value& v, std::array<T, N>& out);
R read_value(const Value& v, HistoryFile& out);
R read_value(const Value& v, TestRun& out);
R read_value(const Value& v, ScipDefRow& out);
R read_value(const Value& v, ScipRefRow& out);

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
  if (v.kind == Kind::Unsigned && v.u <= std::numeric_limits<Int>::max()) {
    out = static_cast<Int>(v.u);
    return {};
  }
  if (v.kind == Kind::Unsigned || v.kind == Kind::Negative)
    return fail(fmt::format("invalid value: {}, expected {}", json_dom::describe(v), wanted), v.end);
  return invalid_type(v, wanted);
}

R read_value(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
R read_value(const Value& v, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }

R read_value(const Value& v, std::int64_t& out) {
  if (v.kind == Kind::Unsigned) {
    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(fmt::format("invalid value: {}, expected i64", json_dom::describe(v)), v.end);
    out = static_cast<std::int64_t>(v.u);
    return {};
  }
  if (v.kind == Kind::Negative) {
    const char* b = v.text.data();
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
    T t{};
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
    if (i == v.items.size()) return fail(fmt::format("invalid length {}, expected {}", i, wanted), v.end);
    if (auto r = read_value(v.items[i], out[i]); !r) return r;
  }
  if (v.items.size() > N) return surplus(v, N);
  return {};
}

// ---- records

enum class Presence : std::uint8_t {
  Required,         // a missing key or array element fails
  Optional,         // a missing key or null is absent; the array form must hold it
  OptionalDefault,  // absent when its key or its trailing array element is missing, or null
  Default,          // the default when its key or trailing array element is missing; null fails
};

template <class Rec>
struct Field {
  std::string_view key;
  Presence presence;
  R (*read)(const Value&, Rec&);
};

template <class Rec, auto Member>
R member(const Value& v, Rec& r) {
  return read_value(v, r.*Member);
}

std::string expected_keys(std::span<const std::string_view> keys) {
  if (keys.size() == 1) return fmt::format("`{}`", keys[0]);
  if (keys.size() == 2) return fmt::format("`{}` or `{}`", keys[0], keys[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", keys[i]);
  return out;
}

template <class Rec, std::size_t N>
R read_struct(const Value& v, std::string_view name, const std::array<Field<Rec>, N>& fields, Rec& out) {
  if (v.kind == Kind::Object) {
    std::array<bool, N> seen{};
    for (std::size_t m = 0; m < v.members.size(); ++m) {
      const auto& [key, value] = v.members[m];
      std::size_t f = 0;
      while (f < N && fields[f].key != key) ++f;
      if (f == N) {
        std::array<std::string_view, N> keys;
        for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
        return fail(fmt::format("unknown field `{}`, expected {}", key, expected_keys(keys)), v.key_ends[m]);
      }
      if (seen[f]) return fail(fmt::format("duplicate field `{}`", key), v.key_ends[m]);
      seen[f] = true;
      if (auto r = fields[f].read(value, out); !r) return r;
    }
    for (std::size_t f = 0; f < N; ++f)
      if (!seen[f] && fields[f].presence == Presence::Required)
        return fail(fmt::format("missing field `{}`", fields[f].key), v.end);
    return {};
  }
  if (v.kind == Kind::Array) {
    for (std::size_t f = 0; f < N; ++f) {
      if (f >= v.items.size()) {
        const Presence p = fields[f].presence;
        if (p == Presence::OptionalDefault || p == Presence::Default) continue;
        return fail(fmt::format("invalid length {}, expected struct {} with {} elements", f, name, N), v.end);
      }
      if (auto r = fields[f].read(v.items[f], out); !r) return r;
    }
    if (v.items.size() > N) return surplus(v, N);
    return {};
  }
  return invalid_type(v, fmt::format("struct {}", name));
}

constexpr auto Req = Presence::Required;
constexpr auto Opt = Presence::Optional;
constexpr auto OptDef = Presence::OptionalDefault;
constexpr auto Def = Presence::Default;

#define VESK_FIELD(Rec, key, presence) Field<Rec>{#key, presence, &member<Rec, &Rec::key>}

R read_value(const Value& v, HistoryFile& out) {
  static constexpr std::array<Field<HistoryFile>, 4> kFields = {
      VESK_FIELD(HistoryFile, p, Req), VESK_FIELD(HistoryFile, a, Opt), VESK_FIELD(HistoryFile, d, Opt),
      VESK_FIELD(HistoryFile, from, OptDef)};
  return read_struct(v, "HistoryFile", kFields, out);
}

R read_value(const Value& v, HistoryCommit& out) {
  static constexpr std::array<Field<HistoryCommit>, 3> kFields = {
      VESK_FIELD(HistoryCommit, c, Req), VESK_FIELD(HistoryCommit, t, Req), VESK_FIELD(HistoryCommit, files, Req)};
  return read_struct(v, "HistoryCommit", kFields, out);
}

R read_value(const Value& v, BlameFile& out) {
  static constexpr std::array<Field<BlameFile>, 2> kFields = {VESK_FIELD(BlameFile, p, Req),
                                                              VESK_FIELD(BlameFile, runs, Req)};
  return read_struct(v, "BlameFile", kFields, out);
}

R read_value(const Value& v, HistoryMeta& out) {
  static constexpr std::array<Field<HistoryMeta>, 9> kFields = {
      VESK_FIELD(HistoryMeta, version, Req),     VESK_FIELD(HistoryMeta, generator, Req),
      VESK_FIELD(HistoryMeta, head, Req),        VESK_FIELD(HistoryMeta, commits, Req),
      VESK_FIELD(HistoryMeta, max_commits, Req), VESK_FIELD(HistoryMeta, since, OptDef),
      VESK_FIELD(HistoryMeta, relative_to, Req), VESK_FIELD(HistoryMeta, blame_files, Req),
      VESK_FIELD(HistoryMeta, data_hash, Req)};
  return read_struct(v, "HistoryMeta", kFields, out);
}

R read_value(const Value& v, TestRun& out) {
  static constexpr std::array<Field<TestRun>, 8> kFields = {
      VESK_FIELD(TestRun, seq, Req),         VESK_FIELD(TestRun, run, OptDef),   VESK_FIELD(TestRun, reports, Req),
      VESK_FIELD(TestRun, cases_total, Req), VESK_FIELD(TestRun, failed, Req),   VESK_FIELD(TestRun, errors, Req),
      VESK_FIELD(TestRun, skipped, Req),     VESK_FIELD(TestRun, passed, Req)};
  return read_struct(v, "TestRun", kFields, out);
}

R read_value(const Value& v, TestsMeta& out) {
  static constexpr std::array<Field<TestsMeta>, 12> kFields = {
      VESK_FIELD(TestsMeta, version, Req),   VESK_FIELD(TestsMeta, window, Def),
      VESK_FIELD(TestsMeta, run, OptDef),    VESK_FIELD(TestsMeta, reports, Req),
      VESK_FIELD(TestsMeta, cases_total, Req), VESK_FIELD(TestsMeta, failed, Req),
      VESK_FIELD(TestsMeta, errors, Req),    VESK_FIELD(TestsMeta, skipped, Req),
      VESK_FIELD(TestsMeta, passed, Req),    VESK_FIELD(TestsMeta, lcov_files, Req),
      VESK_FIELD(TestsMeta, runs, Def),      VESK_FIELD(TestsMeta, data_hash, Req)};
  return read_struct(v, "TestsMeta", kFields, out);
}

R read_value(const Value& v, TestCaseRecord& out) {
  static constexpr std::array<Field<TestCaseRecord>, 12> kFields = {
      VESK_FIELD(TestCaseRecord, seq, Def),         VESK_FIELD(TestCaseRecord, source, Req),
      VESK_FIELD(TestCaseRecord, report, Req),      VESK_FIELD(TestCaseRecord, suite, OptDef),
      VESK_FIELD(TestCaseRecord, classname, OptDef), VESK_FIELD(TestCaseRecord, name, Req),
      VESK_FIELD(TestCaseRecord, file, OptDef),     VESK_FIELD(TestCaseRecord, line, OptDef),
      VESK_FIELD(TestCaseRecord, status, Req),      VESK_FIELD(TestCaseRecord, message, OptDef),
      VESK_FIELD(TestCaseRecord, trace, OptDef),    VESK_FIELD(TestCaseRecord, redacted, Def)};
  return read_struct(v, "TestCaseRecord", kFields, out);
}

R read_value(const Value& v, LcovFileRecord& out) {
  static constexpr std::array<Field<LcovFileRecord>, 3> kFields = {
      VESK_FIELD(LcovFileRecord, sf, Req), VESK_FIELD(LcovFileRecord, rel, OptDef),
      VESK_FIELD(LcovFileRecord, lines, Req)};
  return read_struct(v, "LcovFileRecord", kFields, out);
}

R read_value(const Value& v, ScipMeta& out) {
  static constexpr std::array<Field<ScipMeta>, 9> kFields = {
      VESK_FIELD(ScipMeta, version, Req),      VESK_FIELD(ScipMeta, generator, Req),
      VESK_FIELD(ScipMeta, tool, Req),         VESK_FIELD(ScipMeta, tool_version, Req),
      VESK_FIELD(ScipMeta, project_root, Req), VESK_FIELD(ScipMeta, documents, Req),
      VESK_FIELD(ScipMeta, symbols, Req),      VESK_FIELD(ScipMeta, skipped_documents, Req),
      VESK_FIELD(ScipMeta, data_hash, Req)};
  return read_struct(v, "ScipMeta", kFields, out);
}

R read_value(const Value& v, ScipDefRow& out) {
  static constexpr std::array<Field<ScipDefRow>, 3> kFields = {
      VESK_FIELD(ScipDefRow, s, Req), VESK_FIELD(ScipDefRow, line, Req), VESK_FIELD(ScipDefRow, name, Req)};
  return read_struct(v, "ScipDefRow", kFields, out);
}

R read_value(const Value& v, ScipRefRow& out) {
  static constexpr std::array<Field<ScipRefRow>, 5> kFields = {
      VESK_FIELD(ScipRefRow, s, Req), VESK_FIELD(ScipRefRow, line, Req), VESK_FIELD(ScipRefRow, call, Def),
      VESK_FIELD(ScipRefRow, write, Def), VESK_FIELD(ScipRefRow, import, Def)};
  return read_struct(v, "ScipRefRow", kFields, out);
}

R read_value(const Value& v, ScipDocumentRecord& out) {
  static constexpr std::array<Field<ScipDocumentRecord>, 5> kFields = {
      VESK_FIELD(ScipDocumentRecord, path, Req), VESK_FIELD(ScipDocumentRecord, language, Req),
      VESK_FIELD(ScipDocumentRecord, source_hash, Req), VESK_FIELD(ScipDocumentRecord, defs, Req),
      VESK_FIELD(ScipDocumentRecord, refs, Req)};
  return read_struct(v, "ScipDocumentRecord", kFields, out);
}

R read_value(const Value& v, ScipSymbolRecord& out) {
  static constexpr std::array<Field<ScipSymbolRecord>, 3> kFields = {
      VESK_FIELD(ScipSymbolRecord, id, Req), VESK_FIELD(ScipSymbolRecord, symbol, Req),
      VESK_FIELD(ScipSymbolRecord, implements, Def)};
  return read_struct(v, "ScipSymbolRecord", kFields, out);
}

#undef VESK_FIELD

// ---- writing

Value text_value(std::string_view s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::string(s);
  return v;
}
Value null_value() { return Value{}; }
Value bool_value(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
Value uint_value(std::uint64_t n) {
  Value v;
  v.kind = Kind::Unsigned;
  v.u = n;
  v.text = std::to_string(n);
  return v;
}
Value int_value(std::int64_t n) {
  if (n >= 0) return uint_value(static_cast<std::uint64_t>(n));
  Value v;
  v.kind = Kind::Negative;
  v.text = std::to_string(n);
  return v;
}
Value opt_text_value(const std::optional<std::string>& s) { return s ? text_value(*s) : null_value(); }

template <class T, class F>
Value array_value(const std::vector<T>& items, F each) {
  Value v;
  v.kind = Kind::Array;
  v.items.reserve(items.size());
  for (const T& item : items) v.items.push_back(each(item));
  return v;
}

template <class T, std::size_t N>
Value tuple_value(const std::array<T, N>& t) {
  Value v;
  v.kind = Kind::Array;
  for (const T& n : t) v.items.push_back(int_value(static_cast<std::int64_t>(n)));
  return v;
}

// An object built member by member in declaration order.
struct Obj {
  Value v;
  Obj() { v.kind = Kind::Object; }
  Obj& put(std::string_view key, Value value) {
    v.members.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  template <class T>
  Obj& put_if(std::string_view key, const std::optional<T>& value) {
    if (value) {
      if constexpr (std::is_same_v<T, std::string>) put(key, text_value(*value));
      else put(key, uint_value(*value));
    }
    return *this;
  }
};

Value texts_value(const std::vector<std::string>& texts) {
  return array_value(texts, [](const std::string& s) { return text_value(s); });
}

Value run_value(const TestRun& r) {
  return Obj()
      .put("seq", uint_value(r.seq))
      .put("run", opt_text_value(r.run))
      .put("reports", texts_value(r.reports))
      .put("cases_total", uint_value(r.cases_total))
      .put("failed", uint_value(r.failed))
      .put("errors", uint_value(r.errors))
      .put("skipped", uint_value(r.skipped))
      .put("passed", uint_value(r.passed))
      .v;
}

Value file_value(const HistoryFile& f) {
  return Obj()
      .put("p", text_value(f.p))
      .put("a", f.a ? uint_value(*f.a) : null_value())
      .put("d", f.d ? uint_value(*f.d) : null_value())
      .put_if("from", f.from)
      .v;
}

}  // namespace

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
  return TestRun{seq, meta.run, meta.reports, meta.cases_total, meta.failed, meta.errors, meta.skipped, meta.passed};
}

template <class Record>
std::expected<Record, std::string> read_record(std::string_view text) {
  auto dom = json_dom::parse(text);
  if (!dom) return std::unexpected(dom.error());
  Record out{};
  auto r = read_value(*dom, out);
  if (!r) {
    std::size_t at = r.error().at;
    if (r.error().message == "trailing characters") at = surplus_start(text, at);
    return std::unexpected(r.error().message + json_dom::position(text, at));
  }
  return out;
}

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

template <>
Value to_json(const HistoryMeta& m) {
  return Obj()
      .put("version", uint_value(m.version))
      .put("generator", text_value(m.generator))
      .put("head", text_value(m.head))
      .put("commits", uint_value(m.commits))
      .put("max_commits", uint_value(m.max_commits))
      .put("since", opt_text_value(m.since))
      .put("relative_to", text_value(m.relative_to))
      .put("blame_files", uint_value(m.blame_files))
      .put("data_hash", text_value(m.data_hash))
      .v;
}

template <>
Value to_json(const HistoryFile& f) {
  return file_value(f);
}

template <>
Value to_json(const HistoryCommit& c) {
  return Obj().put("c", text_value(c.c)).put("t", int_value(c.t)).put("files", array_value(c.files, file_value)).v;
}

template <>
Value to_json(const BlameFile& b) {
  return Obj()
      .put("p", text_value(b.p))
      .put("runs", array_value(b.runs, [](const BlameRun& r) { return tuple_value(r); }))
      .v;
}

template <>
Value to_json(const TestRun& r) {
  return run_value(r);
}

template <>
Value to_json(const TestsMeta& m) {
  return Obj()
      .put("version", uint_value(m.version))
      .put("window", uint_value(m.window))
      .put("run", opt_text_value(m.run))
      .put("reports", texts_value(m.reports))
      .put("cases_total", uint_value(m.cases_total))
      .put("failed", uint_value(m.failed))
      .put("errors", uint_value(m.errors))
      .put("skipped", uint_value(m.skipped))
      .put("passed", uint_value(m.passed))
      .put("lcov_files", uint_value(m.lcov_files))
      .put("runs", array_value(m.runs, run_value))
      .put("data_hash", text_value(m.data_hash))
      .v;
}

template <>
Value to_json(const TestCaseRecord& c) {
  Obj o;
  o.put("seq", uint_value(c.seq)).put("source", text_value(c.source)).put("report", text_value(c.report));
  o.put_if("suite", c.suite).put_if("classname", c.classname).put("name", text_value(c.name));
  o.put_if("file", c.file).put_if("line", c.line).put("status", text_value(c.status));
  o.put_if("message", c.message).put_if("trace", c.trace);
  if (c.redacted) o.put("redacted", bool_value(true));
  return std::move(o.v);
}

template <>
Value to_json(const LcovFileRecord& l) {
  return Obj()
      .put("sf", text_value(l.sf))
      .put_if("rel", l.rel)
      .put("lines", array_value(l.lines, [](const LcovLine& p) { return tuple_value(p); }))
      .v;
}

template <>
Value to_json(const ScipMeta& m) {
  return Obj()
      .put("version", uint_value(m.version))
      .put("generator", text_value(m.generator))
      .put("tool", text_value(m.tool))
      .put("tool_version", text_value(m.tool_version))
      .put("project_root", text_value(m.project_root))
      .put("documents", uint_value(m.documents))
      .put("symbols", uint_value(m.symbols))
      .put("skipped_documents", uint_value(m.skipped_documents))
      .put("data_hash", text_value(m.data_hash))
      .v;
}

template <>
Value to_json(const ScipDocumentRecord& d) {
  auto def = [](const ScipDefRow& r) {
    return Obj().put("s", uint_value(r.s)).put("line", uint_value(r.line)).put("name", text_value(r.name)).v;
  };
  auto ref = [](const ScipRefRow& r) {
    Obj o;
    o.put("s", uint_value(r.s)).put("line", uint_value(r.line));
    if (r.call) o.put("call", bool_value(true));
    if (r.write) o.put("write", bool_value(true));
    if (r.import) o.put("import", bool_value(true));
    return std::move(o.v);
  };
  return Obj()
      .put("path", text_value(d.path))
      .put("language", text_value(d.language))
      .put("source_hash", text_value(d.source_hash))
      .put("defs", array_value(d.defs, def))
      .put("refs", array_value(d.refs, ref))
      .v;
}

template <>
Value to_json(const ScipSymbolRecord& s) {
  Obj o;
  o.put("id", uint_value(s.id)).put("symbol", text_value(s.symbol));
  if (!s.implements.empty())
    o.put("implements", array_value(s.implements, [](std::uint32_t n) { return uint_value(n); }));
  return std::move(o.v);
}

}  // namespace vesk_code_domain::snapshots
