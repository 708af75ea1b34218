// JSON Schema / OpenAPI / AsyncAPI field rules: producer against consumer,
// and the evolution of one section from a revision to the working tree. Both
// walks share the field maps, the reference handling and the missing set: a
// field under an object already reported as one-sided is not reported again.
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/contract_rules.h"

namespace vesk_engine::contracts {

// The last entry turns on json_type_change for shared fields. A field the producer lacks is
// breaking, an extra produced one is not.
const FieldRules MESSAGE_FIELD_RULES{std::nullopt, RuleOf{"producer_extra_field", false},
                                     RuleOf{"consumer_field_not_produced", true}, true};
// The empty second entry makes json_section pass over optional producer-only fields, so only
// required ones the consumer leaves out are reported. Types are not compared, though differing
// references still are.
const FieldRules REQUEST_FIELD_RULES{"missing_required_field", std::nullopt, RuleOf{"undeclared_request_field", false},
                                     false};
const FieldRules RESPONSE_FIELD_RULES{std::nullopt, std::nullopt, RuleOf{"consumer_expects_undeclared_field", true},
                                      false};

// After the two type rules come removed, added, added as required, now required and now optional.
// Demanding a field breaks, because existing callers may not send it; dropping a field or a demand
// does not.
const EvolveRules REQUEST_RULES{"request_type_changed",
                                "request_type_widened",
                                {"request_field_removed", false},
                                {"request_field_added", false},
                                {"new_required_request_field", true},
                                {"new_required_request_field", true},
                                {"request_field_now_optional", false},
                                EvolveRules::Direction::Request};
// The breaking flags run opposite to the request table: a reader loses something when a field goes
// or becomes optional, not when one is added.
const EvolveRules RESPONSE_RULES{"response_type_changed",
                                 "response_type_narrowed",
                                 {"response_field_removed", true},
                                 {"response_field_added", false},
                                 {"response_field_added", false},
                                 {"response_field_now_required", false},
                                 {"response_field_now_optional", true},
                                 EvolveRules::Direction::Response};
// Both type rules carry the same name because the Payload branch of evolve_section reads only the
// first and has no compatible outcome.
const EvolveRules PAYLOAD_RULES{"payload_type_changed",
                                "payload_type_changed",
                                {"payload_field_removed", true},
                                {"payload_field_added", false},
                                {"payload_field_added", false},
                                {"payload_field_now_required", false},
                                {"payload_field_now_optional", true},
                                EvolveRules::Direction::Payload};

namespace {

using Type = std::optional<std::string>;
using OptView = std::optional<std::string_view>;


// Name -> field; a later field of a name replaces the earlier one.
using FieldMap = std::unordered_map<std::string_view, const Field*>;

// Keys are views of the field names and values point at the fields, so the list must outlive the
// map.
FieldMap field_map(std::span<const Field> fields) {
  FieldMap m;
  for (const Field& f : fields) m[f.name] = &f;
  return m;
}

Type type_in(const FieldMap& m, std::string_view name) {
  const auto it = m.find(name);
  return it == m.end() ? Type{} : it->second->type;
}

// The parts of `name` before a "." or "[" after its first character, shortest first.
template <class Pred>
std::optional<std::string_view> first_prefix(std::string_view name, Pred&& pred) {
  // Starting at 1 keeps out the empty prefix, and the whole name is not tried. For "a.b[0].c" the
  // candidates are "a", "a.b" and "a.b[0]", so the outermost match wins.
  for (std::size_t i = 1; i < name.size(); ++i)
    if ((name[i] == '.' || name[i] == '[') && pred(name.substr(0, i))) return name.substr(0, i);
  return std::nullopt;
}

// The state of one section walk.
struct Walk {
  Diff& diff;
  std::string_view section;
  FieldMap left, right;  // producer / old, consumer / new
  std::unordered_set<std::string_view> left_refs, right_refs;
  // The first set grows as fields are reported on one side; the transparent comparator lets it be
  // searched by string_view without building a string.
  std::set<std::string, std::less<>> missing, reported;

  Walk(Diff& d, std::string_view s, SectionSide l, SectionSide r)
      : diff(d), section(s), left(field_map(l.fields)), right(field_map(r.fields)) {
    for (const Field& f : l.fields)
      if (is_ref(f.type)) left_refs.insert(f.name);
    for (const Field& f : r.fields)
      if (is_ref(f.type)) right_refs.insert(f.name);
  }

  bool is_ref_name(std::string_view n) const { return left_refs.contains(n) || right_refs.contains(n); }
  // Sees only parents already inserted, so a parent has to come before its children in the field
  // list for them to be suppressed.
  bool under_missing(std::string_view n) const {
    return first_prefix(n, [&](std::string_view p) { return missing.contains(p); }).has_value();
  }
  std::optional<std::string_view> ref_prefix(std::string_view n) const {
    return first_prefix(n, [&](std::string_view p) { return is_ref_name(p); });
  }

  void record(std::string_view field, std::string_view change, OptView l, OptView r, std::string_view rule,
              bool breaking) {
    diff.push(section, field, change, l, r, rule, breaking);
  }
  // One "unresolved_ref" change per path.
  void report_ref(std::string_view path) {
    if (!reported.emplace(path).second) return;
    const Type l = type_in(left, path), r = type_in(right, path);
    record(path, "unknown", opt_view(l), opt_view(r), "unresolved_ref", false);
  }
  // Whole-section "$ref": true when it differs (recorded; nothing else is compared).
  bool section_ref_differs() {
    const auto l = left.find("$ref"), r = right.find("$ref");
    if (l == left.end() && r == right.end()) return false;
    const Type lt = l == left.end() ? Type{} : l->second->type;
    const Type rt = r == right.end() ? Type{} : r->second->type;
    // The same reference on both sides lets the walk go on to the other fields; a one-sided or
    // different one ends the section.
    if (l != left.end() && r != right.end() && lt == rt) return false;
    record("$ref", "unknown", opt_view(lt), opt_view(rt), "unresolved_ref", false);
    return true;
  }
  // A prefix reference covering the field: reported when the two sides differ there.
  bool covered_by_ref(std::string_view name) {
    // With left "order" as "#/Order" and right "order" as "object", "order.id" is skipped and
    // "order" is reported once. If both sides hold the same reference, the fields below it are
    // skipped without a report.
    const auto prefix = ref_prefix(name);
    if (!prefix) return false;
    if (type_in(left, *prefix) != type_in(right, *prefix)) report_ref(*prefix);
    return true;
  }
};

}  // namespace

bool is_ref(const std::optional<std::string>& type) {
  if (!type) return false;
  const std::string_view t = *type;
  return t.find('#') != std::string_view::npos || t.find('/') != std::string_view::npos || t.ends_with(".yaml") ||
         t.ends_with(".yml") || t.ends_with(".json");
}

// Splits only at bars outside brackets: "a|b(c|d)|e" gives "a", "b(c|d)" and "e". The parts are
// views into the input, and empty input gives one empty part.
std::vector<std::string_view> split_top(std::string_view type) {
  std::vector<std::string_view> out;
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (c == '(' || c == '<') {
      ++depth;
    } else if (c == ')' || c == '>') {
      // A stray closing bracket leaves the depth at 0; the unsigned counter would otherwise wrap
      // around.
      if (depth > 0) --depth;
    } else if (c == '|' && depth == 0) {
      out.push_back(type.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(type.substr(start));
  return out;
}

// Asks whether values written as a are accepted by a reader of b, so argument order matters.
// Widened means every alternative of a is accepted though the texts differ, which includes a
// reordering such as "string|null" to "null|string".
TypeChange json_type_change(std::string_view a, std::string_view b) {
  if (a == b || b == "any") return TypeChange::None;
  if (a == "any") return TypeChange::Untyped;
  struct Alt {
    std::string_view base;
    std::optional<std::string_view> format;
  };
  // "string(date)" gives base "string" and format "date": the bracket is at 6 and the size is 12,
  // so the format has 12 - 6 - 2 = 4 characters.
  const auto read = [](std::string_view alt) {
    const auto open = alt.find('(');
    if (alt.ends_with(')') && open != std::string_view::npos)
      return Alt{alt.substr(0, open), alt.substr(open + 1, alt.size() - open - 2)};
    return Alt{alt, std::nullopt};
  };
  std::vector<Alt> bs;
  for (std::string_view y : split_top(b)) bs.push_back(read(y));
  for (std::string_view xs : split_top(a)) {
    const Alt x = read(xs);
    bool accepted = false;
    for (const Alt& y : bs) {
      // The integer rule works one way: "integer|string(date)" fits "number|string", but in the
      // other direction "number" finds no match and the result is Changed.
      const bool bases = x.base == y.base || (x.base == "integer" && y.base == "number");
      // A reader without a format accepts any format, one with a format only the same, so plain
      // "string" does not fit "string(date)".
      if (bases && (!y.format || y.format == x.format)) {
        accepted = true;
        break;
      }
    }
    if (!accepted) return TypeChange::Changed;
  }
  return TypeChange::Widened;
}

void json_section(Diff& diff, std::string_view section, SectionSide producer, SectionSide consumer,
                  const FieldRules& rules) {
  // A side cut short hides whatever lies past its cut: the list of changes
  // cannot be whole, whatever the kept fields show.
  if (producer.truncated || consumer.truncated) diff.truncated = true;
  Walk w(diff, section, producer, consumer);
  if (w.section_ref_differs()) return;

  // Consumer pass: shared fields compared, consumer-only fields reported.
  for (const Field& c : consumer.fields) {
    // Must precede the lookup, or a field expanded on one side only would be reported as missing
    // below a reference.
    if (w.covered_by_ref(c.name)) continue;
    if (const auto f = w.left.find(c.name); f != w.left.end()) {
      const Type& p = f->second->type;
      const Type& q = c.type;
      if (p == q) continue;
      if (is_ref(p) || is_ref(q)) {
        w.report_ref(c.name);
      } else if (rules.compare_types) {
        // The producer writes and the consumer reads, hence this argument order. A missing type
        // counts as "any", which a consumer may have freely but a producer gets "untyped" for.
        switch (json_type_change(p.value_or("any"), q.value_or("any"))) {
          case TypeChange::None: break;
          case TypeChange::Untyped: w.record(c.name, "unknown", opt_view(p), opt_view(q), "untyped", false); break;
          case TypeChange::Changed: w.record(c.name, "type", opt_view(p), opt_view(q), "type_changed", true); break;
          case TypeChange::Widened: w.record(c.name, "type", opt_view(p), opt_view(q), "type_widened", false); break;
        }
      }
      continue;
    }
    if (w.under_missing(c.name)) continue;
    // The field may lie past the producer's cut, so its absence proves nothing and no change is
    // recorded.
    if (producer.truncated) {
      diff.leave_out();
      continue;
    }
    w.missing.insert(c.name);
    w.record(c.name, "consumer_only", std::nullopt, opt_view(c.type), rules.consumer_only.rule,
             rules.consumer_only.breaking);
  }

  // Producer pass: producer-only fields, by the table.
  for (const Field& f : producer.fields) {
    if (w.right.contains(f.name)) continue;
    // The reference is itself a field of one side and is dealt with where that field is walked;
    // here the fields below it are just skipped.
    if (w.ref_prefix(f.name) || w.under_missing(f.name)) continue;
    std::optional<RuleOf> rule;
    if (rules.missing_required && f.required) {
      // A nested requirement holds only if the consumer has the enclosing object: a missing
      // "address.city" counts when "address" is present and is ignored otherwise.
      if (const auto dot = f.name.rfind('.'); dot != std::string::npos) {
        if (!w.right.contains(std::string_view(f.name).substr(0, dot))) continue;
      }
      rule = RuleOf{*rules.missing_required, true};
    } else {
      rule = rules.producer_only;
    }
    if (!rule) continue;
    if (consumer.truncated) {
      diff.leave_out();
      continue;
    }
    w.missing.insert(f.name);
    w.record(f.name, "producer_only", opt_view(f.type), std::nullopt, rule->rule, rule->breaking);
  }
}

void evolve_section(Diff& diff, std::string_view section, SectionSide old_side, SectionSide new_side,
                    const EvolveRules& rules) {
  // A side cut short hides whatever lies past its cut: the list of changes
  // cannot be whole, whatever the kept fields show.
  if (old_side.truncated || new_side.truncated) diff.truncated = true;
  Walk w(diff, section, old_side, new_side);
  if (w.section_ref_differs()) return;
  using Dir = EvolveRules::Direction;

  // Old pass: kept fields compared, removed fields reported.
  for (const Field& o : old_side.fields) {
    if (w.covered_by_ref(o.name)) continue;
    if (const auto it = w.right.find(o.name); it != w.right.end()) {
      const Field& n = *it->second;
      const Type& a = o.type;
      const Type& b = n.type;
      if (a != b) {
        if (is_ref(a) || is_ref(b)) {
          w.report_ref(o.name);
        } else if (rules.direction == Dir::Payload) {
          // Payloads are judged without a direction, so any other difference in type text is
          // breaking, even "integer" to "number".
          if (a.value_or("any") == "any" || b.value_or("any") == "any")
            w.record(o.name, "unknown", opt_view(a), opt_view(b), "untyped", false);
          else
            w.record(o.name, "type", opt_view(a), opt_view(b), rules.changed_rule, true);
        } else {
          const std::string as = a.value_or("any"), bs = b.value_or("any");
          // A request flows from old callers to the new schema, a response from the new schema to
          // old readers, so the arguments swap. "integer" to "number" is Widened for a request but
          // Changed for a response. None, as when a request type becomes "any", ends under
          // compatible_rule.
          const TypeChange verdict = rules.direction == Dir::Request ? json_type_change(as, bs) : json_type_change(bs, as);
          if (verdict == TypeChange::Changed)
            w.record(o.name, "type", opt_view(a), opt_view(b), rules.changed_rule, true);
          else if (verdict == TypeChange::Untyped)
            w.record(o.name, "unknown", opt_view(a), opt_view(b), "untyped", false);
          else
            w.record(o.name, "type", opt_view(a), opt_view(b), rules.compatible_rule, false);
        }
      }
      // Independent of the type result: one field can yield both a type change and a required
      // change, and a differing reference does not stop this check.
      if (o.required != n.required) {
        const RuleOf& r = n.required ? rules.now_required : rules.now_optional;
        w.record(o.name, "required", o.required ? "required" : "optional", n.required ? "required" : "optional",
                 r.rule, r.breaking);
      }
      continue;
    }
    if (w.under_missing(o.name)) continue;
    if (new_side.truncated) {
      diff.leave_out();
      continue;
    }
    w.missing.insert(o.name);
    w.record(o.name, "producer_only", opt_view(o.type), std::nullopt, rules.removed.rule, rules.removed.breaking);
  }

  // New pass: added fields.
  for (const Field& n : new_side.fields) {
    if (w.left.contains(n.name)) continue;
    if (w.ref_prefix(n.name) || w.under_missing(n.name)) continue;
    if (old_side.truncated) {
      diff.leave_out();
      continue;
    }
    w.missing.insert(n.name);
    // An added object stands for its contents: a required field below it, listed later, is stopped
    // by under_missing and does not get here.
    const RuleOf& r = n.required ? rules.added_required : rules.added;
    w.record(n.name, "consumer_only", std::nullopt, opt_view(n.type), r.rule, r.breaking);
  }
}

}  // namespace vesk_engine::contracts
