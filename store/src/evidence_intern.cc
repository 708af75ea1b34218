/*
 * Converts EVIDENCE cells on edges between JSON text and a short byte form whose texts are indexes
 * into a strings table. intern_evidence rewrites a cell only if its parsed record serializes back
 * to the same text, so expand_evidence can restore that text exactly; other cells stay as they
 * are. The byte form is a tag, varints for emitter, rule, file and line, then a basis byte.
 * Expansion needs the table that interning filled, and expand_file_evidence fetches it from the
 * container.
 */
#include "vesk/store/evidence_intern.h"

#include <fmt/format.h>

#include <limits>
#include <span>

#include "vesk/code_domain/code_span.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_store::code_section {
namespace {

using vesk_code_domain::put_varint;
using vesk_code_domain::take_varint;
using vesk_code_domain::evidence::Basis;
using vesk_code_domain::evidence::Evidence;
using vesk_code_domain::evidence::EvidenceRef;
using vesk_core::Cell;
using vesk_core::Edge;
using vesk_core::PayloadKind;

// The store's basis byte differs from the record's own order.
std::uint8_t basis_byte(Basis b) {
  // These numbers are part of the stored form and must stay the inverse of kBasisOfByte.
  switch (b) {
    case Basis::None: return 0;
    case Basis::Site: return 1;
    case Basis::FromNode: return 2;
    case Basis::ToNode: return 3;
    case Basis::File: return 4;
  }
  return 0;
}

// Indexed by the stored byte. read_interned refuses bytes above 4 before indexing, so that limit
// has to move with the table's length.
constexpr Basis kBasisOfByte[] = {Basis::None, Basis::Site, Basis::FromNode, Basis::ToNode, Basis::File};

// A decoding step's error text, or the restored record, its texts viewed in
// the strings table (they are written straight into the cell's JSON, so
// nothing is copied on the way).
std::expected<EvidenceRef, std::string> read_interned(std::string_view p, const StringTableView& table) {
  // Starts after the tag byte, which is_interned_evidence has already checked.
  std::size_t pos = 1;
  EvidenceRef ev;
  auto emitter = take_varint(p, pos, "emitter");
  if (!emitter) return std::unexpected(emitter.error());
  // The emitter is required, so its index is stored unshifted and 0 means the first table entry.
  auto emitter_text = decode_evidence(table, *emitter, "emitter");
  if (!emitter_text) return std::unexpected(emitter_text.error());
  ev.emitter = *emitter_text;

  // Rule and file are optional and stored plus one: 0 means absent, 1 means table entry 0.
  for (auto [field, slot] : {std::pair{std::string_view("rule"), &ev.rule}, std::pair{std::string_view("file"), &ev.file}}) {
    auto v = take_varint(p, pos, field);
    if (!v) return std::unexpected(v.error());
    if (*v != 0) {
      auto text = decode_evidence(table, *v - 1, field);
      if (!text) return std::unexpected(text.error());
      *slot = *text;
    }
  }
  auto line = take_varint(p, pos, "line");
  if (!line) return std::unexpected(line.error());
  if (*line != 0) {
    std::uint64_t l = *line - 1;
    if (l > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(fmt::format("line {} past u32", l));
    ev.line = static_cast<std::uint32_t>(l);
  }
  if (pos >= p.size()) return std::unexpected(fmt::format("truncated payload: no basis byte at byte {}", pos));
  auto b = static_cast<std::uint8_t>(p[pos]);
  if (b > 4) return std::unexpected(fmt::format("unknown basis byte {}", b));
  ++pos;
  // The record must fill the payload exactly, so leftover bytes are an error.
  if (pos < p.size()) return std::unexpected(fmt::format("{} trailing byte(s)", p.size() - pos));
  ev.basis = kBasisOfByte[b];
  return ev;
}

// Reads the exact form Evidence::to_json writes (keys in order, no spaces,
// only the writer's escapes); anything else gives none and the caller falls
// back to the full JSON reader. Callers still compare to_json() with the text.
class CanonicalReader {
 public:
  // Keeps just a view, so the text must outlive the reader. pos_ is not reset, so one object
  // serves one read().
  explicit CanonicalReader(std::string_view t) : t_(t) {}

  std::optional<Evidence> read() {
    Evidence ev;
    std::string basis;
    // Optional keys are tried in the writer's order. With "line" ahead of "file", the "file" test
    // has already passed, so the "basis" literal fails to match and the result is none.
    if (!lit(R"({"emitter":)") || !str(ev.emitter)) return std::nullopt;
    if (peek(R"(,"rule":)")) {
      // Creating the string before reading keeps an empty rule distinct from an absent one.
      ev.rule.emplace();
      if (!lit(R"(,"rule":)") || !str(*ev.rule)) return std::nullopt;
    }
    if (peek(R"(,"file":)")) {
      ev.file.emplace();
      if (!lit(R"(,"file":)") || !str(*ev.file)) return std::nullopt;
    }
    if (peek(R"(,"line":)")) {
      std::uint32_t line = 0;
      if (!lit(R"(,"line":)") || !number(line)) return std::nullopt;
      ev.line = line;
    }
    if (!lit(R"(,"basis":)") || !str(basis) || !lit("}") || pos_ != t_.size()) return std::nullopt;
    static constexpr std::pair<std::string_view, Basis> kBases[] = {
        {"site", Basis::Site}, {"from_node", Basis::FromNode}, {"to_node", Basis::ToNode},
        {"file", Basis::File}, {"none", Basis::None}};
    for (const auto& [text, b] : kBases) {
      if (basis == text) {
        ev.basis = b;
        return ev;
      }
    }
    return std::nullopt;
  }

 private:
  bool peek(std::string_view s) const { return t_.substr(pos_, s.size()) == s; }
  bool lit(std::string_view s) {
    if (!peek(s)) return false;
    pos_ += s.size();
    return true;
  }
  bool str(std::string& out) {
    if (!lit("\"")) return false;
    while (pos_ < t_.size()) {
      char c = t_[pos_++];
      if (c == '"') return true;
      // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= t_.size()) return false;
      switch (t_[pos_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;  // \u and the rest: left to the full reader
      }
    }
    return false;
  }
  bool number(std::uint32_t& out) {
    std::uint64_t v = 0;
    std::size_t start = pos_;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(t_[pos_++] - '0');
      // Checking after each digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit sum cannot wrap.
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    if (pos_ == start) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  std::string_view t_;
  std::size_t pos_ = 0;
};

// The record of an EVIDENCE cell whose JSON text is exactly what to_cell writes.
std::optional<Evidence> internable(const Cell& c) {
  // The full reader refuses text that is not UTF-8; so does this path.
  if (!vesk_core::json::is_valid_utf8(c.payload.data)) return std::nullopt;
  std::optional<Evidence> ev = CanonicalReader(c.payload.data).read();
  if (!ev) ev = Evidence::read(std::span<const Cell>(&c, 1));
  // This comparison is what makes interning lossless: JSON with extra spaces or reordered keys may
  // parse, but it writes back differently and is kept as text.
  if (!ev || ev->to_json() != c.payload.data) return std::nullopt;
  return ev;
}

StoreError edge_error(std::size_t i, const Edge& e, const std::string& text) {
  return StoreError::corrupt(
      fmt::format("interned EVIDENCE of edge {} ({} -> {}): {}", i, e.from.value, e.to.value, text));
}

}  // namespace

bool is_interned_evidence(const Cell& c) {
  // The empty test must come before data[0] is read.
  return c.kind == vesk_core::cell_type::EVIDENCE && c.payload.kind == PayloadKind::Bytes &&
         !c.payload.data.empty() && static_cast<std::uint8_t>(c.payload.data[0]) == kEvidenceTag;
}

std::expected<std::string_view, std::string> decode_evidence(const StringTableView& table, std::uint64_t index,
                                                             std::string_view field) {
  // Compared at 64 bits, before the cast to size_t could shorten the index.
  if (index >= table.size())
    return std::unexpected(
        fmt::format("{} index {} outside the {}-entry strings table", field, index, table.size()));
  return table.at(static_cast<std::size_t>(index));
}

EvidenceCounts intern_evidence(std::vector<Edge>& edges, StringTable& table) {
  Interner in(table);
  EvidenceCounts counts;
  std::string out;
  for (Edge& e : edges) {
    for (Cell& c : e.cells) {
      if (c.kind != vesk_core::cell_type::EVIDENCE) continue;
      // A cell already in byte form counts as kept, so a second run leaves it unchanged.
      if (c.payload.kind != PayloadKind::Json) {
        ++counts.kept;
        continue;
      }
      auto ev = internable(c);
      if (!ev) {
        ++counts.kept;
        continue;
      }
      out.clear();
      out.push_back(static_cast<char>(kEvidenceTag));
      put_varint(out, in.ix(ev->emitter));
      put_varint(out, ev->rule ? in.ix(*ev->rule) + 1 : 0);
      put_varint(out, ev->file ? in.ix(*ev->file) + 1 : 0);
      // Widened before adding one, or the largest 32-bit line would wrap to 0 and read as absent.
      put_varint(out, ev->line ? std::uint64_t{*ev->line} + 1 : 0);
      out.push_back(static_cast<char>(basis_byte(ev->basis)));
      c.payload = vesk_core::CellPayload::bytes(out);
      ++counts.interned;
    }
  }
  return counts;
}

std::expected<void, StoreError> expand_evidence(std::vector<Edge>& edges, const StringTableView& table) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (Cell& c : edges[i].cells) {
      if (!is_interned_evidence(c)) continue;
      auto ev = read_interned(c.payload.data, table);
      // Stops at the first bad cell; cells before it are already expanded, so the edges are then
      // in mixed form.
      if (!ev) return std::unexpected(edge_error(i, edges[i], ev.error()));
      c = Cell{vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(ev->to_json())};
    }
  }
  return {};
}

std::expected<void, StoreError> expand_file_evidence(const MmapContainer& file, std::vector<Edge>& edges) {
  auto table = file.section<StringTableView>("strings");
  if (!table) return std::unexpected(table.error());
  // The outer result reports a failed read, the inner one an absent section. Absence is an error
  // only if some cell is interned.
  if (*table) return expand_evidence(edges, **table);
  StringTableView none;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (const Cell& c : edges[i].cells) {
      if (!is_interned_evidence(c)) continue;
      std::size_t pos = 1;
      auto emitter = take_varint(c.payload.data, pos, "emitter");
      if (!emitter) return std::unexpected(edge_error(i, edges[i], emitter.error()));
      // Looking up in an empty table yields the usual out-of-range text. error() is read
      // unchecked, so this relies on the default view having no entries.
      return std::unexpected(edge_error(i, edges[i], decode_evidence(none, *emitter, "emitter").error()));
    }
  }
  return {};
}

}  // namespace vesk_store::code_section
