// Protobuf wire rules: fields matched by number first and name second.
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>

#include "contracts/contract_rules.h"
#include "vesk/core/ascii.h"

namespace vesk_engine::contracts {

namespace {


// First field of a number or name wins.
struct ProtoIndex {
  std::unordered_map<std::uint64_t, const Field*> numbers;
  std::unordered_map<std::string_view, const Field*> names;

  // Entries point into the given list, which must outlive the index. A field without a number can
  // be found by name only.
  explicit ProtoIndex(std::span<const Field> fields) {
    for (const Field& f : fields) {
      if (f.number) numbers.try_emplace(*f.number, &f);
      names.try_emplace(f.name, &f);
    }
  }
};

// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying. With v at 1844674407370955161 a final 5 lands exactly on the
    // 64-bit maximum, while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// 'pkg.Order' and 'Order' name one type; a missing type is the empty text.
bool same_type(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // The dot test keeps "MyOrder" apart from "Order". "a.Order" and "b.Order" also stay different,
  // since neither is a suffix of the other.
  const auto suffix = [](std::string_view longer, std::string_view shorter) {
    return longer.size() > shorter.size() && longer.ends_with(shorter) &&
           longer[longer.size() - shorter.size() - 1] == '.';
  };
  return suffix(a, b) || suffix(b, a);
}

// Compares two fields already taken to be the same one, by number or by name, and can push up to
// three changes under the producer's name.
void same_slot(Diff& diff, const Field& p, const Field& c) {
  const std::string_view pt = p.type ? std::string_view(*p.type) : std::string_view();
  const std::string_view ctype = c.type ? std::string_view(*c.type) : std::string_view();
  if (!same_type(pt, ctype)) diff.push("fields", p.name, "type", pt, ctype, "proto_wire_type", true);
  if (p.repeated != c.repeated)
    diff.push("fields", p.name, "label", p.repeated ? "repeated" : "singular", c.repeated ? "repeated" : "singular",
              "proto_cardinality_changed", true);
  // The binary wire format carries the number, so a new name alone is not breaking.
  if (p.name != c.name) diff.push("fields", p.name, "name", p.name, c.name, "proto_renamed", false);
}

}  // namespace

// Accepts "12", "4 to 9" and "40 to max", with both ends included. An entry that is not a number,
// such as a reserved name, reads as nullopt and matches nothing.
bool reserves(std::span<const std::string> entries, std::uint64_t number) {
  for (const std::string& e : entries) {
    const std::string_view entry = e;
    if (const auto to = entry.find(" to "); to != std::string_view::npos) {
      const auto lo = read_number(vesk_core::ascii::trim(entry.substr(0, to)));
      const std::string_view hi_text = vesk_core::ascii::trim(entry.substr(to + 4));
      const auto hi = hi_text == "max" ? std::optional(std::numeric_limits<std::uint64_t>::max()) : read_number(hi_text);
      if (lo && hi && *lo <= number && number <= *hi) return true;
    } else if (read_number(vesk_core::ascii::trim(entry)) == std::optional(number)) {
      return true;
    }
  }
  return false;
}

// Enum numbers can be negative but arrive here unsigned; the cast turns 18446744073709551615 back
// into "-1".
std::string enum_number_text(std::uint64_t number) { return std::to_string(static_cast<std::int64_t>(number)); }

bool reserves_enum(std::span<const std::string> entries, std::int64_t number) {
  const auto read = [](std::string_view text) -> std::optional<std::int64_t> {
    text = vesk_core::ascii::trim(text);
    const bool minus = text.starts_with('-');
    if (minus) text.remove_prefix(1);
    const auto v = read_number(text);
    // Limits the magnitude before the cast, so the negation cannot overflow. The lowest 64-bit
    // value is refused too, as its magnitude is one too large.
    if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return minus ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
  };
  for (const std::string& e : entries) {
    const std::string_view entry = e;
    if (const auto to = entry.find(" to "); to != std::string_view::npos) {
      const auto lo = read(entry.substr(0, to));
      const std::string_view hi_text = vesk_core::ascii::trim(entry.substr(to + 4));
      // Enum numbers are 32-bit in protobuf, so "max" ends there, unlike in reserves.
      const auto hi = hi_text == "max" ? std::optional<std::int64_t>(std::numeric_limits<std::int32_t>::max())
                                       : read(hi_text);
      if (lo && hi && *lo <= number && number <= *hi) return true;
    } else if (read(entry) == std::optional(number)) {
      return true;
    }
  }
  return false;
}

// Compares the whole text without trimming or removing quotes, so an entry matches only if it is
// the bare name.
bool reserves_name(std::span<const std::string> entries, std::string_view name) {
  return std::ranges::find(entries, name) != entries.end();
}

// Enum values of two live peers, matched by name first and number second: a
// value known by another number or another name breaks a reader (the wire
// carries the number, JSON the name); a value one side lacks does not, since
// an open enum keeps an unknown number.
void proto_enum_values(Diff& diff, const Schema& producer, const Schema& consumer) {
  const auto pv = producer.fields_of("values");
  const auto cv = consumer.fields_of("values");
  const ProtoIndex pi(pv), ci(cv);
  const auto number = [](const Field& f) { return f.number ? enum_number_text(*f.number) : std::string(); };
  for (const Field& p : pv) {
    if (const auto it = ci.names.find(p.name); it != ci.names.end()) {
      if (p.number != it->second->number)
        diff.push("values", p.name, "number", number(p), number(*it->second), "enum_value_number_changed", true);
    } else if (const auto n = p.number ? ci.numbers.find(*p.number) : ci.numbers.end(); n != ci.numbers.end()) {
      // Reached only when the consumer does not know the name: A = 1 against B = 1 gives one
      // rename, and the second pass then skips B by its number.
      diff.push("values", p.name, "name", p.name, n->second->name, "enum_value_renamed", true);
    } else if (consumer.truncated) {
      diff.leave_out();
    } else {
      diff.push("values", p.name, "producer_only", number(p), std::nullopt, "proto_unknown_enum_value", false);
    }
  }
  for (const Field& c : cv) {
    if (pi.names.contains(c.name) || (c.number && pi.numbers.contains(*c.number))) continue;
    if (producer.truncated)
      diff.leave_out();
    else
      diff.push("values", c.name, "consumer_only", std::nullopt, number(c), "proto_unknown_enum_value", false);
  }
}

namespace {

// A part stays unset when the section has no such field, while a field without a type gives an
// empty string; signature_of prints both alike.
struct RpcSide {
  std::optional<std::string> request, response;
};

// NAME.request and NAME.response fields gathered per rpc, in name order.
std::map<std::string, RpcSide, std::less<>> rpcs_of(const Schema& s) {
  std::map<std::string, RpcSide, std::less<>> out;
  for (const Field& f : s.fields_of("rpcs")) {
    // The last dot splits, so "Orders.Get.request" belongs to "Orders.Get"; a name without a dot
    // is skipped.
    const auto dot = f.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view side = std::string_view(f.name).substr(dot + 1);
    // Creates the entry even if the ending is neither request nor response, so the rpc still
    // counts as present.
    RpcSide& rpc = out[f.name.substr(0, dot)];
    if (side == "request") rpc.request = f.type.value_or("");
    if (side == "response") rpc.response = f.type.value_or("");
  }
  return out;
}

// "stream Order" gives "Order" and true, which lets type and streaming be judged apart. The view
// points into the argument, which must outlive the result.
std::pair<std::string_view, bool> unstream(const std::optional<std::string>& type) {
  std::string_view t = type ? std::string_view(*type) : std::string_view();
  if (t.starts_with("stream ")) return {t.substr(7), true};
  return {t, false};
}

std::string signature_of(const RpcSide& r) {
  return "(" + r.request.value_or("") + ") returns (" + r.response.value_or("") + ")";
}

}  // namespace

// Matches rpcs by their full name, so a renamed one appears as a removal, which breaks, and an
// addition, which does not.
Diff proto_service_rules(const Schema& old_side, const Schema& new_side) {
  Diff diff;
  // A side cut short hides whatever lies past its cut: the list of changes
  // cannot be whole, whatever the kept fields show.
  diff.truncated = old_side.truncated || new_side.truncated;
  const auto before = rpcs_of(old_side), after = rpcs_of(new_side);
  for (const auto& [name, o] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      if (new_side.truncated)
        diff.leave_out();
      else
        diff.push("rpcs", name, "producer_only", signature_of(o), std::nullopt, "rpc_removed", true);
      continue;
    }
    const RpcSide& n = it->second;
    const auto [oreq, oreq_stream] = unstream(o.request);
    const auto [nreq, nreq_stream] = unstream(n.request);
    const auto [ores, ores_stream] = unstream(o.response);
    const auto [nres, nres_stream] = unstream(n.response);
    const auto streaming = [](bool s) { return s ? "stream" : "unary"; };
    // An added package prefix passes same_type, and the stream word is already cut off, so "Order"
    // to "stream Order" gives only a streaming change.
    if (!same_type(oreq, nreq)) diff.push("rpcs", name, "request_type", oreq, nreq, "rpc_request_type_changed", true);
    if (oreq_stream != nreq_stream)
      diff.push("rpcs", name, "request_streaming", streaming(oreq_stream), streaming(nreq_stream),
                "rpc_client_streaming_changed", true);
    if (!same_type(ores, nres)) diff.push("rpcs", name, "response_type", ores, nres, "rpc_response_type_changed", true);
    if (ores_stream != nres_stream)
      diff.push("rpcs", name, "response_streaming", streaming(ores_stream), streaming(nres_stream),
                "rpc_server_streaming_changed", true);
  }
  for (const auto& [name, n] : after) {
    if (before.contains(name)) continue;
    if (old_side.truncated)
      diff.leave_out();
    else
      diff.push("rpcs", name, "consumer_only", std::nullopt, signature_of(n), "rpc_added", false);
  }
  return diff;
}

// Walks the producer's fields by number and by name, then picks up consumer fields that match
// neither way. Enum values are compared first when either side has them.
Diff proto_rules(const Schema& producer, const Schema& consumer) {
  Diff diff;
  // A side cut short hides whatever lies past its cut: the list of changes
  // cannot be whole, whatever the kept fields show.
  diff.truncated = producer.truncated || consumer.truncated;
  if (producer.sections.contains("values") || consumer.sections.contains("values"))
    proto_enum_values(diff, producer, consumer);
  const auto pf = producer.fields_of("fields");
  const auto cf = consumer.fields_of("fields");
  const ProtoIndex pi(pf), ci(cf);

  for (const Field& p : pf) {
    bool matched = false;
    if (p.number) {
      if (const auto it = ci.numbers.find(*p.number); it != ci.numbers.end()) {
        same_slot(diff, p, *it->second);
        matched = true;
      }
    }
    // Runs even after a number match, because the name may sit on another number. With producer id
    // = 1 and consumer name = 1, id = 2, the first lookup reports the rename and this one the move
    // from 1 to 2.
    if (const auto it = ci.names.find(p.name); it != ci.names.end()) {
      const Field& c = *it->second;
      if (p.number && c.number) {
        if (*p.number != *c.number)
          diff.push("fields", p.name, "number", std::to_string(*p.number), std::to_string(*c.number),
                    "proto_number_changed", true);
      } else if (!matched) {
        // When either number is absent the name is the only link; a field already compared through
        // its number is not compared again.
        same_slot(diff, p, c);
      }
      continue;
    }
    if (matched) continue;
    // Checked ahead of truncation: the kept entries already show the number as reserved, so a cut
    // does not weaken this finding.
    if (p.number && reserves(consumer.reserved, *p.number))
      diff.push("fields", p.name, "reserved", opt_view(p.type), "reserved", "proto_reserved_reused", true);
    else if (consumer.truncated)
      diff.leave_out();
    else
      diff.push("fields", p.name, "producer_only", opt_view(p.type), std::nullopt, "proto_unknown_field", false);
  }

  for (const Field& c : cf) {
    // A known number or a known name is enough to skip, so a renamed or renumbered field is not
    // reported again as new.
    if ((c.number && pi.numbers.contains(*c.number)) || pi.names.contains(c.name)) continue;
    if (c.number && reserves(producer.reserved, *c.number))
      diff.push("fields", c.name, "reserved", "reserved", opt_view(c.type), "proto_reserved_reused", true);
    else if (producer.truncated)
      diff.leave_out();
    else
      diff.push("fields", c.name, "consumer_only", std::nullopt, opt_view(c.type), "proto_unknown_field", false);
  }
  return diff;
}

}  // namespace vesk_engine::contracts
