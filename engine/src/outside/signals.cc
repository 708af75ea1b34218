/*
 * Turns the JSON payloads of ATTN and FAIL cells into typed records. Each reader takes the first
 * cell of its type, pulls the members through Fields and looks at the ok flag once at the end, so
 * a single bad member discards the whole record. module_churn and symbol_blame read the same cell
 * type and are told apart by the source text; history_now relies on both. fail_entries judges each
 * array item separately, so one bad item does not cost the others.
 */
#include "outside/signals.h"

#include <algorithm>

#include "json_read.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

namespace {

namespace jr = json_read;
using jr::Value;

// Reads the fields of one record; any required field missing or mistyped
// leaves `ok` false.
struct Fields {
  // Held by reference, so the parsed value must outlive the Fields; each caller keeps it in a
  // local.
  const Value& object;
  bool ok = true;

  const Value* get(std::string_view key, bool required) {
    bool twice = false;
    const Value* v = jr::member(object, key, &twice);
    // A key that appears twice spoils the record even when the member is optional, since neither
    // value can be preferred.
    if (twice || (!v && required)) ok = false;
    return v;
  }
  // Returns a default value on failure so that the caller can read on. The result means nothing
  // until ok has been checked.
  template <class T, class Read>
  T req(std::string_view key, Read read) {
    const Value* v = get(key, true);
    if (!v) return T{};
    auto r = read(*v);
    if (!r) {
      ok = false;
      return T{};
    }
    return static_cast<T>(*r);
  }
  template <class T, class Read>
  std::optional<T> opt(std::string_view key, Read read) {
    const Value* v = get(key, false);
    // Absent and null are both fine for an optional member. A present value that the reader
    // refuses is not, and clears ok.
    if (!v || v->kind == Value::Kind::Null) return std::nullopt;
    auto r = read(*v);
    if (!r) ok = false;
    return r ? std::optional<T>(static_cast<T>(*r)) : std::nullopt;
  }
  std::string text(std::string_view key) {
    const Value* v = get(key, true);
    if (!v) return {};
    if (const std::string* s = jr::as_text(*v)) return *s;
    ok = false;
    return {};
  }
  std::optional<std::string> opt_text(std::string_view key) {
    const Value* v = get(key, false);
    if (!v || v->kind == Value::Kind::Null) return std::nullopt;
    if (const std::string* s = jr::as_text(*v)) return *s;
    ok = false;
    return std::nullopt;
  }
};

auto u32 = [](const Value& v) { return jr::as_u32(v); };
auto u64 = [](const Value& v) { return jr::as_u64(v); };
auto i64 = [](const Value& v) { return jr::as_i64(v); };

// The first cell of `type` parsed as one JSON value; none otherwise.
std::optional<Value> first_value(std::span<const vesk_core::Cell> cells, vesk_core::CellTypeId type) {
  for (const vesk_core::Cell& c : cells)
    if (c.kind == type) return jr::payload_value(c.payload);
  return std::nullopt;
}

std::optional<Value> attn_object(std::span<const vesk_core::Cell> cells) {
  auto v = first_value(cells, vesk_core::cell_type::ATTN);
  if (!v || v->kind != Value::Kind::Object) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ModuleChurn> module_churn(std::span<const vesk_core::Cell> cells) {
  auto v = attn_object(cells);
  if (!v) return std::nullopt;
  Fields f{*v};
  const std::string source = f.text("source");
  ModuleChurn out;
  out.commits = f.req<std::uint32_t>("commits", u32);
  out.lines_added = f.req<std::uint64_t>("lines_added", u64);
  out.lines_deleted = f.req<std::uint64_t>("lines_deleted", u64);
  out.first = f.req<std::int64_t>("first", i64);
  out.last = f.req<std::int64_t>("last", i64);
  out.window_commits = f.req<std::uint64_t>("window_commits", u64);
  // A "git-blame" record is turned away here even if it has all the numbers. When source itself is
  // missing, ok is already false.
  if (!f.ok || source != "git") return std::nullopt;
  return out;
}

std::optional<SymbolBlame> symbol_blame(std::span<const vesk_core::Cell> cells) {
  auto v = attn_object(cells);
  if (!v) return std::nullopt;
  Fields f{*v};
  const std::string source = f.text("source");
  SymbolBlame out;
  out.last = f.req<std::int64_t>("last", i64);
  out.span_changes = f.req<std::uint64_t>("span_changes", u64);
  if (!f.ok || source != "git-blame") return std::nullopt;
  return out;
}

// Unlike the two readers above, this one checks no source; the three counts alone decide.
std::optional<PairCounts> pair_counts(std::span<const vesk_core::Cell> cells) {
  auto v = attn_object(cells);
  if (!v) return std::nullopt;
  Fields f{*v};
  PairCounts out;
  out.cochanges = f.req<std::uint32_t>("cochanges", u32);
  out.ratio_permille = f.req<std::uint64_t>("ratio_permille", u64);
  out.window_commits = f.req<std::uint64_t>("window_commits", u64);
  if (!f.ok) return std::nullopt;
  return out;
}

// Scans the nodes of all repositories and keeps the largest last value: 100, 250 and 180 give 250.
// With no usable cell the result is empty rather than zero.
std::optional<std::int64_t> history_now(const vesk_graph::types::MergedGraph& graph) {
  std::optional<std::int64_t> now;
  for (const auto& r : graph.repos)
    for (const vesk_core::Node& n : r.nodes) {
      std::optional<std::int64_t> t;
      // The two readers demand different source texts, so at most one of them can accept a node's
      // cell.
      if (auto m = module_churn(n.cells)) t = m->last;
      else if (auto b = symbol_blame(n.cells)) t = b->last;
      if (t && (!now || *t > *now)) now = t;
    }
  return now;
}

std::vector<FailEntry> fail_entries(std::span<const vesk_core::Cell> cells) {
  std::vector<FailEntry> out;
  auto v = first_value(cells, vesk_core::cell_type::FAIL);
  if (!v || v->kind != Value::Kind::Array) return out;
  for (const Value& item : v->items) {
    if (item.kind != Value::Kind::Object) continue;
    // A fresh Fields per item keeps a failure from carrying over to the next one.
    Fields f{item};
    FailEntry e;
    e.id = f.text("id");
    const std::string role = f.text("role");
    e.test = f.text("test");
    e.source = f.text("source");
    e.status = f.text("status");
    e.run = f.opt_text("run");
    e.frame = f.opt<std::uint32_t>("frame", u32);
    e.via = f.opt_text("via");
    // An absent or null count becomes 1. An unreadable one also gives 1 here, but ok is then false
    // and the entry is dropped below.
    e.fails = f.opt<std::uint32_t>("fails", u32).value_or(1);
    e.window = f.opt<std::uint32_t>("window", u32).value_or(1);
    e.latest_seq = f.opt<std::uint32_t>("latest_seq", u32);
    e.last_failed_seq = f.opt<std::uint32_t>("last_failed_seq", u32);
    // Both known roles are kept and differ only in the implicated flag; an entry with any other
    // role is skipped.
    if (!f.ok || (role != "test" && role != "implicated")) continue;
    e.implicated = role == "implicated";
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vesk_engine::outside
