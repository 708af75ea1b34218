// The typed reader of the overlay document: walks the TOML tree that the TOML
// parser built and fills the records under closed key sets, strict types and
// the positional form, producing the first error in document order.
#include <fmt/format.h>

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <span>

#include "config_internal.h"

namespace vesk_code_domain::vesk_config::detail {
namespace {

using R = std::optional<ReadError>;

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

struct FieldSpec {
  std::string_view key;
  Presence presence;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// A float as the reader's messages show it: plain decimal digits (no
// exponent), with ".0" when there is no fraction; "inf", "-inf", "NaN".
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out plainly.
  const std::string sci = fmt::format("{:e}", d);
  std::string digits;
  bool neg = false;
  std::size_t i = 0;
  if (i < sci.size() && sci[i] == '-') {
    neg = true;
    ++i;
  }
  for (; i < sci.size() && sci[i] != 'e'; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exp = 0;
  if (i < sci.size()) {
    const char* b = sci.data() + i + 1;
    if (*b == '+') ++b;
    std::from_chars(b, sci.data() + sci.size(), exp);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string found(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + quoted_form(n.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(n.as_floating_point()->get()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    default:  // tables, and date-times, which read as tables
      return "map";
  }
}

bool is_empty_value(const toml::node& n) {
  if (const auto* t = n.as_table()) return t->empty();
  if (const auto* a = n.as_array()) return a->empty();
  return false;
}

class Reader {
 public:
  Reader(std::string_view text, const std::vector<std::uint64_t>& line_starts) : text_(text), ls_(line_starts) {}

  std::uint64_t offset_of(const toml::source_position& p) const {
    if (p.line == 0 || ls_.empty()) return 0;
    const std::size_t li = std::min<std::size_t>(p.line - 1, ls_.size() - 1);
    std::uint64_t off = ls_[li];
    // Columns count characters; step over that many UTF-8 sequences.
    for (std::uint32_t col = 1; col < p.column && off < text_.size(); ++col) {
      const auto c = static_cast<unsigned char>(text_[off]);
      if (c == '\n') break;
      std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      off = std::min<std::uint64_t>(off + len, text_.size());
    }
    return off;
  }

  TextSpan span_of(const toml::node& n) const {
    const auto& src = n.source();
    const std::uint64_t s = offset_of(src.begin);
    return TextSpan{s, std::max(s, offset_of(src.end))};
  }

  ReadError at(const toml::node& n, std::string message) const {
    std::optional<std::uint64_t> off;
    if (n.source().begin.line != 0) off = offset_of(n.source().begin);
    return ReadError{std::move(message), off};
  }
  ReadError at_key(const toml::key& k, std::string message) const {
    std::optional<std::uint64_t> off;
    if (k.source().begin.line != 0) off = offset_of(k.source().begin);
    return ReadError{std::move(message), off};
  }
  ReadError invalid_type(const toml::node& n, std::string_view expected) const {
    return at(n, fmt::format("invalid type: {}, expected {}", found(n), expected));
  }

  // ---- scalar readers

  R string(const toml::node& n, std::string& out) const {
    const auto* s = n.as_string();
    if (!s) return invalid_type(n, "a string");
    out = s->get();
    return {};
  }
  R opt_string(const toml::node& n, std::optional<std::string>& out) const {
    std::string s;
    if (R e = string(n, s)) return e;
    out = std::move(s);
    return {};
  }
  R boolean(const toml::node& n, bool& out) const {
    const auto* b = n.as_boolean();
    if (!b) return invalid_type(n, "a boolean");
    out = b->get();
    return {};
  }
  R unsigned_int(const toml::node& n, std::uint64_t max, std::string_view type, std::uint64_t& out) const {
    const auto* i = n.as_integer();
    if (!i) return invalid_type(n, type);
    const std::int64_t v = i->get();
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return at(n, fmt::format("invalid value: integer `{}`, expected {}", v, type));
    out = static_cast<std::uint64_t>(v);
    return {};
  }
  R opt_u64(const toml::node& n, std::optional<std::uint64_t>& out) const {
    std::uint64_t v = 0;
    if (R e = unsigned_int(n, UINT64_MAX, "u64", v)) return e;
    out = v;
    return {};
  }
  R string_list(const toml::node& n, std::vector<std::string>& out) const {
    const auto* a = n.as_array();
    if (!a) return invalid_type(n, "a sequence");
    out.clear();
    out.reserve(a->size());
    for (const toml::node& e : *a) {
      std::string s;
      if (R err = string(e, s)) return err;
      out.push_back(std::move(s));
    }
    return {};
  }
  R spanned_string_list(const toml::node& n, std::vector<Spanned<std::string>>& out) const {
    const auto* a = n.as_array();
    if (!a) return invalid_type(n, "a sequence");
    out.clear();
    out.reserve(a->size());
    for (const toml::node& e : *a) {
      Spanned<std::string> s;
      if (R err = string(e, s.value)) return err;
      s.span = span_of(e);
      out.push_back(std::move(s));
    }
    return {};
  }
  R origin(const toml::node& n, Origin& out) const {
    static constexpr std::string_view kNames[] = {"llm", "human"};
    auto by_name = [&](std::string_view name, const toml::node& where) -> R {
      if (name == "llm") out = Origin::llm;
      else if (name == "human") out = Origin::human;
      else return at(where, fmt::format("unknown variant `{}`, expected {}", name, expected_list(kNames)));
      return {};
    };
    if (const auto* s = n.as_string()) return by_name(s->get(), n);
    if (const auto* t = n.as_table()) {
      if (t->size() != 1)
        return at(n, fmt::format("wanted exactly 1 element, found {} elements", t->size()));
      auto it = t->begin();
      const toml::key& k = it->first;
      const toml::node& v = it->second;
      if (R e = by_name(k.str(), n)) return e;
      if (!is_empty_value(v)) return invalid_type(v, "unit variant");
      return {};
    }
    return invalid_type(n, "enum Origin");
  }

  // ---- tables and the positional form

  // Reads a record: a table (keys visited in document order, closed key set,
  // missing required keys reported afterwards in declared order) or an array
  // read positionally. `field(i, value)` reads the value of key i.
  R record(const toml::node& n, std::string_view type, std::span<const FieldSpec> fields,
           const std::function<R(std::size_t, const toml::node&)>& field) const {
    std::vector<bool> present(fields.size(), false);
    if (const auto* t = n.as_table()) {
      std::vector<std::pair<const toml::key*, const toml::node*>> entries;
      entries.reserve(t->size());
      for (const auto& [k, v] : *t) entries.emplace_back(&k, &v);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
      });
      for (const auto& [k, v] : entries) {
        std::size_t idx = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (fields[i].key == k->str()) {
            idx = i;
            break;
          }
        if (idx == fields.size()) {
          std::vector<std::string_view> names;
          for (const auto& f : fields) names.push_back(f.key);
          return at_key(*k, fmt::format("unknown field `{}`, expected {}", k->str(), expected_list(names)));
        }
        if (R e = field(idx, *v)) return e;
        present[idx] = true;
      }
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].presence == Presence::Required && !present[i])
          return at(n, fmt::format("missing field `{}`", fields[i].key));
      return {};
    }
    if (const auto* a = n.as_array()) {
      const std::size_t count = std::min(a->size(), fields.size());
      for (std::size_t i = 0; i < count; ++i)
        if (R e = field(i, *a->get(i))) return e;
      for (std::size_t i = count; i < fields.size(); ++i)
        if (fields[i].presence == Presence::Required)
          return at(n, fmt::format("invalid length {}, expected struct {} with {} elements", i, type, fields.size()));
      return {};
    }
    return invalid_type(n, fmt::format("struct {}", type));
  }

  // A list of stanzas: an array (of tables or positional arrays), each element
  // kept with its span.
  template <class T, class Fn>
  R stanzas(const toml::node& n, std::vector<Spanned<T>>& out, Fn&& read_one) const {
    const auto* a = n.as_array();
    if (!a) return invalid_type(n, "a sequence");
    out.clear();
    out.reserve(a->size());
    for (const toml::node& e : *a) {
      Spanned<T> s;
      if (R err = read_one(e, s.value)) return err;
      s.span = span_of(e);
      out.push_back(std::move(s));
    }
    return {};
  }

  // ---- the records

  R walk(const toml::node& n, WalkConfig& w) const {
    static constexpr FieldSpec kFields[] = {{"skip", Presence::Defaulted}, {"tests", Presence::Defaulted}};
    return record(n, "WalkConfig", kFields, [&](std::size_t i, const toml::node& v) -> R {
      return string_list(v, i == 0 ? w.skip : w.tests);
    });
  }

  R project(const toml::node& n, ProjectDecl& p) const {
    static constexpr FieldSpec kFields[] = {{"path", Presence::Required}, {"label", Presence::Optional}};
    return record(n, "ProjectDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      return i == 0 ? string(v, p.path) : opt_string(v, p.label);
    });
  }

  R entrypoints(const toml::node& n, EntrypointsConfig& e) const {
    static constexpr FieldSpec kFields[] = {{"qnames", Presence::Defaulted}};
    return record(n, "EntrypointsConfig", kFields,
                  [&](std::size_t, const toml::node& v) -> R { return spanned_string_list(v, e.qnames); });
  }

  R constants(const toml::node& n, std::map<std::string, Spanned<std::string>, std::less<>>& out) const {
    const auto* t = n.as_table();
    if (!t) return invalid_type(n, "a map");
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [k, v] : *t) entries.emplace_back(&k, &v);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    out.clear();
    for (const auto& [k, v] : entries) {
      Spanned<std::string> s;
      if (R e = string(*v, s.value)) return e;
      s.span = span_of(*v);
      out.emplace(std::string(k->str()), std::move(s));
    }
    return {};
  }

  R route_prefix(const toml::node& n, RoutePrefixDecl& d) const {
    static constexpr FieldSpec kFields[] = {
        {"scope", Presence::Required}, {"prefix", Presence::Required}, {"origin", Presence::Defaulted}};
    return record(n, "RoutePrefixDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.scope);
        case 1: return string(v, d.prefix);
        default: return origin(v, d.origin);
      }
    });
  }

  R wrapper(const toml::node& n, WrapperDecl& d) const {
    static constexpr FieldSpec kFields[] = {
        {"call", Presence::Required},      {"receiver", Presence::Defaulted}, {"kind", Presence::Required},
        {"method", Presence::Optional},    {"method_arg", Presence::Optional}, {"path_arg", Presence::Optional},
        {"topic_arg", Presence::Optional}, {"broker", Presence::Optional},     {"flavor", Presence::Optional},
        {"name_arg", Presence::Optional},  {"languages", Presence::Defaulted}, {"origin", Presence::Defaulted}};
    return record(n, "WrapperDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.call);
        case 1: return boolean(v, d.receiver);
        case 2: return string(v, d.kind);
        case 3: return opt_string(v, d.method);
        case 4: return opt_u64(v, d.method_arg);
        case 5: return opt_u64(v, d.path_arg);
        case 6: return opt_u64(v, d.topic_arg);
        case 7: return opt_string(v, d.broker);
        case 8: return opt_string(v, d.flavor);
        case 9: return opt_u64(v, d.name_arg);
        case 10: return string_list(v, d.languages);
        default: return origin(v, d.origin);
      }
    });
  }

  R edge(const toml::node& n, EdgeDecl& d) const {
    static constexpr FieldSpec kFields[] = {{"from", Presence::Required},
                                            {"to", Presence::Required},
                                            {"category", Presence::Required},
                                            {"note", Presence::Optional},
                                            {"origin", Presence::Defaulted}};
    return record(n, "EdgeDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.from);
        case 1: return string(v, d.to);
        case 2: return string(v, d.category);
        case 3: return opt_string(v, d.note);
        default: return origin(v, d.origin);
      }
    });
  }

  R constraint(const toml::node& n, ConstraintDecl& d) const {
    static constexpr FieldSpec kFields[] = {
        {"id", Presence::Required},     {"kind", Presence::Required},       {"from", Presence::Optional},
        {"to", Presence::Optional},     {"categories", Presence::Defaulted}, {"scope", Presence::Optional},
        {"anchor", Presence::Optional}, {"text", Presence::Optional},       {"origin", Presence::Defaulted}};
    return record(n, "ConstraintDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.id);
        case 1: return string(v, d.kind);
        case 2: return opt_string(v, d.from);
        case 3: return opt_string(v, d.to);
        case 4: return string_list(v, d.categories);
        case 5: return opt_string(v, d.scope);
        case 6: return opt_string(v, d.anchor);
        case 7: return opt_string(v, d.text);
        default: return origin(v, d.origin);
      }
    });
  }

  R decision(const toml::node& n, DecisionDecl& d) const {
    static constexpr FieldSpec kFields[] = {{"id", Presence::Required},     {"anchor", Presence::Optional},
                                            {"scope", Presence::Optional},  {"title", Presence::Optional},
                                            {"status", Presence::Optional}, {"text", Presence::Optional}};
    return record(n, "DecisionDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.id);
        case 1: return opt_string(v, d.anchor);
        case 2: return opt_string(v, d.scope);
        case 3: return opt_string(v, d.title);
        case 4: return opt_string(v, d.status);
        default: return opt_string(v, d.text);
      }
    });
  }

  R note(const toml::node& n, NoteDecl& d) const {
    static constexpr FieldSpec kFields[] = {{"id", Presence::Optional},
                                            {"anchor", Presence::Required},
                                            {"text", Presence::Required},
                                            {"by", Presence::Optional}};
    return record(n, "NoteDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return opt_string(v, d.id);
        case 1: return string(v, d.anchor);
        case 2: return string(v, d.text);
        default: return opt_string(v, d.by);
      }
    });
  }

  R component(const toml::node& n, ComponentDecl& d) const {
    static constexpr FieldSpec kFields[] = {{"name", Presence::Required},
                                            {"paths", Presence::Required},
                                            {"anchor", Presence::Optional},
                                            {"text", Presence::Optional},
                                            {"origin", Presence::Defaulted}};
    return record(n, "ComponentDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.name);
        case 1: return string_list(v, d.paths);
        case 2: return opt_string(v, d.anchor);
        case 3: return opt_string(v, d.text);
        default: return origin(v, d.origin);
      }
    });
  }

  R layer(const toml::node& n, LayerDecl& d) const {
    static constexpr FieldSpec kFields[] = {
        {"name", Presence::Required}, {"components", Presence::Required}, {"strict", Presence::Defaulted}};
    return record(n, "LayerDecl", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: return string(v, d.name);
        case 1: return string_list(v, d.components);
        default: return boolean(v, d.strict);
      }
    });
  }

  R root(const toml::node& n, VeskConfig& c) const {
    static constexpr FieldSpec kFields[] = {
        {"version", Presence::Defaulted},      {"walk", Presence::Defaulted},     {"project", Presence::Defaulted},
        {"entrypoints", Presence::Defaulted},  {"constants", Presence::Defaulted}, {"route_prefix", Presence::Defaulted},
        {"wrapper", Presence::Defaulted},      {"edge", Presence::Defaulted},     {"constraint", Presence::Defaulted},
        {"decision", Presence::Defaulted},     {"note", Presence::Defaulted},     {"component", Presence::Defaulted},
        {"layer", Presence::Defaulted}};
    auto bind = [this](auto method) {
      return [this, method](const toml::node& e, auto& out) { return (this->*method)(e, out); };
    };
    return record(n, "VeskConfig", kFields, [&](std::size_t i, const toml::node& v) -> R {
      switch (i) {
        case 0: {
          std::uint64_t version = 0;
          if (R e = unsigned_int(v, UINT32_MAX, "u32", version)) return e;
          c.version = static_cast<std::uint32_t>(version);
          return {};
        }
        case 1: return walk(v, c.walk);
        case 2: return stanzas(v, c.project, bind(&Reader::project));
        case 3: return entrypoints(v, c.entrypoints);
        case 4: return constants(v, c.constants);
        case 5: return stanzas(v, c.route_prefix, bind(&Reader::route_prefix));
        case 6: return stanzas(v, c.wrapper, bind(&Reader::wrapper));
        case 7: return stanzas(v, c.edge, bind(&Reader::edge));
        case 8: return stanzas(v, c.constraint, bind(&Reader::constraint));
        case 9: return stanzas(v, c.decision, bind(&Reader::decision));
        case 10: return stanzas(v, c.note, bind(&Reader::note));
        case 11: return stanzas(v, c.component, bind(&Reader::component));
        default: return stanzas(v, c.layer, bind(&Reader::layer));
      }
    });
  }

 private:
  std::string_view text_;
  const std::vector<std::uint64_t>& ls_;
};

}  // namespace

std::optional<ReadError> prescan_nesting(std::string_view t) {
  // An estimate from above of the table / array depth the parser would build:
  // the parts of the current table header, plus, for each open bracket, one
  // level and the dotted parts of the key it is the value of, plus the dotted
  // parts of the key being read.
  std::size_t depth = 0;        // open brackets and braces
  std::size_t header = 0;       // levels opened by the current table header
  std::size_t open_levels = 0;  // sum of the levels of the open brackets
  std::size_t dots = 0;         // dots of the current run of dotted key parts
  std::size_t key_dots = 0;     // dots of the key whose value comes next
  std::vector<std::size_t> opened;
  bool line_start = true;
  const std::size_t n = t.size();
  std::size_t i = 0;
  auto too_deep = [&](std::size_t at) -> std::optional<ReadError> {
    if (depth > kMaxNesting)
      return ReadError{fmt::format("values nested deeper than {} levels", kMaxNesting), at};
    if (header + open_levels + dots > kMaxTableDepth)
      return ReadError{fmt::format("tables nested deeper than {} levels", kMaxTableDepth), at};
    return std::nullopt;
  };
  // Skips a string starting at t[i] (a quote); false when it is unterminated.
  auto skip_string = [&]() -> bool {
    const char q = t[i];
    const bool multi = i + 2 < n && t[i + 1] == q && t[i + 2] == q;
    if (multi) {
      i += 3;
      while (i < n) {
        if (q == '"' && t[i] == '\\') {
          i += 2;
          continue;
        }
        if (t[i] == q && i + 2 < n && t[i + 1] == q && t[i + 2] == q) {
          i += 3;
          while (i < n && t[i] == q) ++i;  // up to two quotes may close the content
          return true;
        }
        ++i;
      }
      return false;
    }
    ++i;
    while (i < n && t[i] != '\n') {
      if (q == '"' && t[i] == '\\') {
        i += 2;
        continue;
      }
      if (t[i] == q) {
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  };
  while (i < n) {
    const char c = t[i];
    if (c == '\n') {
      dots = key_dots = 0;
      line_start = true;
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < n && t[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (!skip_string()) return std::nullopt;  // the parser reports it
      line_start = false;
      continue;
    }
    if (c == '[' && depth == 0 && line_start) {
      // A table header: its parts stay open until the next header.
      const std::size_t at = i;
      ++i;
      std::size_t extra = 0;
      if (i < n && t[i] == '[') {
        ++i;
        extra = 1;
      }
      header = open_levels = dots = 0;
      while (i < n && t[i] != ']' && t[i] != '\n') {
        if (t[i] == '"' || t[i] == '\'') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        if (t[i] == '.') {
          ++dots;
          if (auto e = too_deep(at)) return e;
        }
        ++i;
      }
      header = dots + 1 + extra;
      dots = key_dots = 0;
      if (auto e = too_deep(at)) return e;
      line_start = false;
      continue;
    }
    if (c == '[' || c == '{') {
      const std::size_t levels = key_dots + 1;
      opened.push_back(levels);
      open_levels += levels;
      ++depth;
      dots = key_dots = 0;
      if (auto e = too_deep(i)) return e;
    } else if (c == ']' || c == '}') {
      if (!opened.empty()) {
        open_levels -= opened.back();
        opened.pop_back();
      }
      if (depth > 0) --depth;
      dots = key_dots = 0;
    } else if (c == '=') {
      key_dots = dots;
      dots = 0;
    } else if (c == '.') {
      ++dots;
      if (auto e = too_deep(i)) return e;
    } else if (c == ',') {
      dots = key_dots = 0;
    } else if (!(c == ' ' || c == '\t' || c == '_' || c == '-' || (c >= '0' && c <= '9') ||
                 (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      dots = 0;
    }
    if (c != ' ' && c != '\t') line_start = false;
    ++i;
  }
  return std::nullopt;
}

std::uint32_t line_for(const std::vector<std::uint64_t>& ls, std::uint64_t offset) {
  const std::size_t count = static_cast<std::size_t>(std::upper_bound(ls.begin(), ls.end(), offset) - ls.begin());
  const std::uint64_t line = std::max<std::uint64_t>(count, 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
}

std::expected<VeskConfig, ReadError> read_document(std::string_view text, const std::vector<std::uint64_t>& line_starts) {
  Reader reader(text, line_starts);
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::optional<std::uint64_t> off;
    if (e.source().begin.line != 0) off = reader.offset_of(e.source().begin);
    return std::unexpected(ReadError{std::string(e.description()), off});
  }
  VeskConfig config;
  if (R e = reader.root(root, config)) return std::unexpected(std::move(*e));
  return config;
}

}  // namespace vesk_code_domain::vesk_config::detail

namespace vesk_code_domain::vesk_config {

std::optional<std::string_view> default_value_toml(std::string_view section, std::string_view key) {
  // The keys the reader fills in when a stanza leaves them out (the records'
  // own initial values), with those values.
  static constexpr struct {
    std::string_view section, key, toml;
  } kDefaults[] = {
      {"route_prefix", "origin", "\"llm\""}, {"wrapper", "receiver", "false"}, {"wrapper", "languages", "[]"},
      {"wrapper", "origin", "\"llm\""},      {"edge", "origin", "\"llm\""},      {"constraint", "categories", "[]"},
      {"constraint", "origin", "\"llm\""},   {"component", "origin", "\"llm\""}, {"layer", "strict", "false"},
  };
  for (const auto& d : kDefaults)
    if (d.section == section && d.key == key) return d.toml;
  return std::nullopt;
}

}  // namespace vesk_code_domain::vesk_config
