// Avro schema resolution over the type texts of two record declarations.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "contracts/contract_rules.h"

namespace vesk_engine::contracts {

namespace {

// Parses Avro type texts into trees, judges whether a writer's type can be read as a reader's, and
// lists the field differences between two records. avro_rules pairs fields by name and, where
// their texts differ, parses both and maps the verdict of avro_resolve to a rule and a breaking
// flag. Parsing recurses through unions, arrays and maps; at the depth limit the remaining text is
// kept whole as a name, which bounds the recursion.
AvroTy parse_at(std::string_view t, unsigned depth) {
  AvroTy out;
  if (depth >= AvroTy::MAX_DEPTH) {
    out.name = std::string(t);
    return out;
  }
  // Unions are tried first, because one made of an array and a map also starts with `array<` and
  // ends with `>` and would be taken for a single array.
  const auto pieces = split_top(t);
  if (pieces.size() > 1) {
    out.kind = AvroTy::Kind::Union;
    out.inner.reserve(pieces.size());
    for (std::string_view p : pieces) out.inner.push_back(parse_at(p, depth + 1));
    return out;
  }
  if (t.size() >= 7 && t.starts_with("array<") && t.ends_with('>')) {
    out.kind = AvroTy::Kind::Array;
    out.inner.push_back(parse_at(t.substr(6, t.size() - 7), depth + 1));
    return out;
  }
  if (t.size() >= 5 && t.starts_with("map<") && t.ends_with('>')) {
    out.kind = AvroTy::Kind::Map;
    out.inner.push_back(parse_at(t.substr(4, t.size() - 5), depth + 1));
    return out;
  }
  // `int(date)` gives the name `int` and the logical part `date`: open is 3, so 4 characters are
  // taken from position 4.
  if (const auto open = t.find('('); t.ends_with(')') && open != std::string_view::npos && open + 1 < t.size()) {
    out.name = std::string(t.substr(0, open));
    out.logical = std::string(t.substr(open + 1, t.size() - open - 2));
    return out;
  }
  out.name = std::string(t);
  return out;
}

// Direction matters: a written int can be read as long, but not the reverse. Only string and bytes
// convert both ways.
bool promotes(std::string_view w, std::string_view r) {
  if (w == "int") return r == "long" || r == "float" || r == "double";
  if (w == "long") return r == "float" || r == "double";
  if (w == "float") return r == "double";
  if (w == "string") return r == "bytes";
  if (w == "bytes") return r == "string";
  return false;
}

bool is_primitive(std::string_view n) {
  static constexpr std::array<std::string_view, 8> names = {"int",   "long",  "float",   "double",
                                                            "string", "bytes", "boolean", "null"};
  return std::ranges::find(names, n) != names.end();
}

// Used for unions: one branch may match exactly although the two whole types differ, so Identical
// is lowered to Resolves.
Resolution as_resolves(Resolution r) { return r == Resolution::Identical ? Resolution::Resolves : r; }


}  // namespace

AvroTy AvroTy::parse(std::string_view text) { return parse_at(text, 0); }

// The std::max and std::min calls need the Resolution values ordered from best to worst, with
// Identical lowest and Incompatible highest.
Resolution avro_resolve(const AvroTy& w, const AvroTy& r) {
  using K = AvroTy::Kind;
  if (w == r) return Resolution::Identical;
  // Written data may hold any branch, so the worst branch decides. Splitting the writer before the
  // reader lets each branch seek its own match: from {null, int} to {null, long}, null resolves
  // and int promotes, which makes the result Promotion.
  if (w.kind == K::Union) {
    // Without this check an empty union would keep the starting value Identical and pass as
    // readable.
    if (w.inner.empty()) return Resolution::Incompatible;
    Resolution worst = Resolution::Identical;
    for (const AvroTy& b : w.inner) worst = std::max(worst, avro_resolve(b, r));
    return as_resolves(worst);
  }
  // The reader needs just one branch that accepts the written type, so the best one decides.
  if (r.kind == K::Union) {
    if (r.inner.empty()) return Resolution::Incompatible;
    Resolution best = Resolution::Incompatible;
    for (const AvroTy& b : r.inner) best = std::min(best, avro_resolve(w, b));
    return as_resolves(best);
  }
  if (r.kind == K::Array || r.kind == K::Map) {
    if (w.kind != r.kind || w.inner.empty() || r.inner.empty()) return Resolution::Incompatible;
    return avro_resolve(w.inner.front(), r.inner.front());
  }
  if (w.kind != K::Named) return Resolution::Incompatible;
  // From here on only names are compared, so a difference in the logical part alone does not make
  // two types incompatible.
  if (w.name == r.name) return Resolution::Resolves;
  if (promotes(w.name, r.name)) return Resolution::Promotion;
  // Keeps primitives away from the last-segment comparison below, which is meant for named types
  // that differ in their qualifier.
  if (is_primitive(w.name) || is_primitive(r.name)) return Resolution::Incompatible;
  return last_segment(w.name) == last_segment(r.name) ? Resolution::Resolves : Resolution::Incompatible;
}

Diff avro_rules(const Schema& writer, const Schema& reader) {
  Diff diff;
  // A side cut short hides whatever lies past its cut: the list of changes
  // cannot be whole, whatever the kept fields show.
  diff.truncated = writer.truncated || reader.truncated;
  const auto wf = writer.fields_of("fields");
  const auto rf = reader.fields_of("fields");
  // Keys and pointers refer into the reader's fields, so rf must stay alive while the map is used.
  // If a name repeats, the last field with it is the one compared.
  std::unordered_map<std::string_view, const Field*> readers;
  for (const Field& f : rf) readers[f.name] = &f;
  std::unordered_set<std::string_view> writer_names;
  for (const Field& f : wf) writer_names.insert(f.name);

  for (const Field& w : wf) {
    const auto it = readers.find(w.name);
    if (it == readers.end()) {
      // A field not found in a cut reader may lie past the cut, so it is not reported as
      // producer-only.
      if (reader.truncated)
        diff.leave_out();
      else
        diff.push("fields", w.name, "producer_only", opt_view(w.type), std::nullopt, "avro_writer_field_ignored", false);
      continue;
    }
    const Field& r = *it->second;
    if (!w.type || !r.type) {
      diff.push("fields", w.name, "unknown", opt_view(w.type), opt_view(r.type), "avro_no_schema", false);
      continue;
    }
    if (*w.type == *r.type) continue;
    // These defaults stand for the Incompatible case; the other verdicts replace both values.
    std::string_view rule = "avro_type_changed";
    bool breaking = true;
    switch (avro_resolve(AvroTy::parse(*w.type), AvroTy::parse(*r.type))) {
      case Resolution::Identical:
      case Resolution::Resolves: rule = "avro_type_resolves", breaking = false; break;
      case Resolution::Promotion: rule = "avro_promotion", breaking = false; break;
      case Resolution::Incompatible: break;
    }
    diff.push("fields", w.name, "type", opt_view(w.type), opt_view(r.type), rule, breaking);
  }
  for (const Field& r : rf) {
    if (writer_names.contains(r.name)) continue;
    if (writer.truncated) {
      diff.leave_out();
      continue;
    }
    // Data from this writer holds no value for the field, so the reader depends on a default, and
    // lacking one is breaking.
    if (r.has_default)
      diff.push("fields", r.name, "consumer_only", std::nullopt, opt_view(r.type), "avro_reader_field_default", false);
    else
      diff.push("fields", r.name, "consumer_only", std::nullopt, opt_view(r.type), "avro_reader_field_no_default", true);
  }
  return diff;
}

}  // namespace vesk_engine::contracts
