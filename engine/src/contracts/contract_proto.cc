// Protobuf wire rules: fields matched by number first and name second.
#include <limits>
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
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// 'pkg.Order' and 'Order' name one type; a missing type is the empty text.
bool same_type(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto suffix = [](std::string_view longer, std::string_view shorter) {
    return longer.size() > shorter.size() && longer.ends_with(shorter) &&
           longer[longer.size() - shorter.size() - 1] == '.';
  };
  return suffix(a, b) || suffix(b, a);
}

void same_slot(Diff& diff, const Field& p, const Field& c) {
  const std::string_view pt = p.type ? std::string_view(*p.type) : std::string_view();
  const std::string_view ctype = c.type ? std::string_view(*c.type) : std::string_view();
  if (!same_type(pt, ctype)) diff.push("fields", p.name, "type", pt, ctype, "proto_wire_type", true);
  if (p.repeated != c.repeated)
    diff.push("fields", p.name, "label", p.repeated ? "repeated" : "singular", c.repeated ? "repeated" : "singular",
              "proto_cardinality_changed", true);
  if (p.name != c.name) diff.push("fields", p.name, "name", p.name, c.name, "proto_renamed", false);
}

}  // namespace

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

Diff proto_rules(const Schema& producer, const Schema& consumer) {
  Diff diff;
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
    if (const auto it = ci.names.find(p.name); it != ci.names.end()) {
      const Field& c = *it->second;
      if (p.number && c.number) {
        if (*p.number != *c.number)
          diff.push("fields", p.name, "number", std::to_string(*p.number), std::to_string(*c.number),
                    "proto_number_changed", true);
      } else if (!matched) {
        same_slot(diff, p, c);
      }
      continue;
    }
    if (matched) continue;
    if (p.number && reserves(consumer.reserved, *p.number))
      diff.push("fields", p.name, "reserved", opt_view(p.type), "reserved", "proto_reserved_reused", true);
    else if (consumer.truncated)
      diff.truncated = true;
    else
      diff.push("fields", p.name, "producer_only", opt_view(p.type), std::nullopt, "proto_unknown_field", false);
  }

  for (const Field& c : cf) {
    if ((c.number && pi.numbers.contains(*c.number)) || pi.names.contains(c.name)) continue;
    if (c.number && reserves(producer.reserved, *c.number))
      diff.push("fields", c.name, "reserved", "reserved", opt_view(c.type), "proto_reserved_reused", true);
    else if (producer.truncated)
      diff.truncated = true;
    else
      diff.push("fields", c.name, "consumer_only", std::nullopt, opt_view(c.type), "proto_unknown_field", false);
  }
  return diff;
}

}  // namespace vesk_engine::contracts
