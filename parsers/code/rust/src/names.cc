// Names read out of syntax: type names behind references and smart
// pointers, enum-variant paths, simple bindings, "self.field" aliases, and
// the flattening of use trees into import records.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_rust/parse.h"

namespace vesk_parser_rust {

namespace uc = vesk_code_domain::unicode_case;
namespace it = vesk_code_domain::import_target;
namespace cq = vesk_code_domain::call_qualifier;

namespace {

using vesk_core::ascii::is_space;

using vesk_core::ascii::trim;

// ASCII only, unlike type_named, which decodes the first character and accepts any Unicode
// uppercase letter.
bool ascii_upper_start(std::string_view t) { return !t.empty() && t.front() >= 'A' && t.front() <= 'Z'; }

}  // namespace

// A leading underscore counts as lowercase; empty text or a first character that does not decode
// gives false.
bool starts_lowercase(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '_') return true;
  const uc::Decoded d = uc::decode(text, 0);
  return d.valid && uc::is_lowercase(d.cp);
}

// Text inside angle brackets is dropped before the split, so a "::" within type arguments cannot
// be taken for the last separator: `a::Page<b::C>` becomes `a::Page` and gives `Page`. A turbofish
// such as `Foo::<T>` leaves `Foo::`, whose trailing colons must go first or the last segment would
// be empty.
std::string last_path_segment(std::string_view text) {
  std::string plain;
  // Unsigned, so a stray '>' at depth 0 has to leave it at 0; wrapping around would drop the rest
  // of the text.
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '<') ++depth;
    else if (c == '>') depth -= depth > 0 ? 1 : 0;
    else if (depth == 0) plain.push_back(c);
  }
  while (!plain.empty() && plain.back() == ':') plain.pop_back();
  const std::size_t at = plain.rfind("::");
  std::string_view last = at == std::string::npos ? std::string_view(plain) : std::string_view(plain).substr(at + 2);
  // `last` points into the local `plain`, so the result must be an owned copy.
  return std::string(trim(last));
}

// Uppercase is the only sign of a type used here, so `u32` or `str` gives none.
std::optional<std::string> type_named(std::string_view name, const std::optional<std::string>& self_type) {
  if (name.empty()) return std::nullopt;
  // Must come before the uppercase test, which "Self" would pass and be returned as a literal
  // name. The result is empty when the caller has no self type.
  if (name == "Self") return self_type;
  const uc::Decoded d = uc::decode(name, 0);
  if (!d.valid || !uc::is_uppercase(d.cp)) return std::nullopt;
  // Matched exactly: `Vec` gives none, while `VecDeque` is returned as a type name.
  static constexpr std::array<std::string_view, 9> kContainers = {
      "Vec", "Mutex", "Option", "Result", "RwLock", "HashMap", "HashSet", "RefCell", "BTreeMap"};
  for (std::string_view c : kContainers)
    if (name == c) return std::nullopt;
  return std::string(name);
}

// Follows references and single-value wrappers down to one name: `&Arc<Foo>` goes from the
// reference to the Arc, then to `Foo`.
std::optional<std::string> rust_type_name(TSNode type, std::string_view source,
                                          const std::optional<std::string>& self_type) {
  // Wrappers nest; each step goes one level down, so a loop suffices.
  TSNode node = type;
  while (present(node)) {
    const std::string_view k = kind(node);
    if (k == "generic_type") {
      const TSNode head_node = field(node, "type");
      if (!present(head_node)) return std::nullopt;
      const std::string head = last_path_segment(text_of(head_node, source));
      // Only these four are looked through. Any other generic is judged by its own head, so
      // `Page<User>` gives `Page` and `Vec<User>` gives none, not `User`.
      if (head != "Rc" && head != "Arc" && head != "Box" && head != "Cow") return type_named(head, self_type);
      // Stays a null node if no argument qualifies, which ends the loop and returns none.
      TSNode inner{};
      // Skipping lifetimes makes `Cow<'a, Foo>` continue with `Foo`.
      for (TSNode a : named_children(field(node, "type_arguments")))
        if (!is(a, "type_binding") && !is(a, "lifetime")) {
          inner = a;
          break;
        }
      node = inner;
    } else if (k == "reference_type") {
      node = field(node, "type");
    } else if (k == "type_identifier") {
      return type_named(text_of(node, source), self_type);
    } else if (k == "scoped_type_identifier") {
      const TSNode name = field(node, "name");
      if (!present(name)) return std::nullopt;
      return type_named(text_of(name, source), self_type);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Judged by case alone: `crate::Shape::Circle` gives {Shape, Circle} and `std::mem::swap` gives
// none, but an associated constant such as `Limits::MAX` passes too.
std::optional<std::pair<std::string, std::string>> variant_path(TSNode node, std::string_view source) {
  if (!is(node, "scoped_identifier") && !is(node, "scoped_type_identifier")) return std::nullopt;
  const TSNode name = field(node, "name"), path = field(node, "path");
  const std::string_view name_text = text_of(name, source);
  if (!present(path) || !ascii_upper_start(name_text)) return std::nullopt;
  std::string seg = last_path_segment(text_of(path, source));
  if (!ascii_upper_start(seg)) return std::nullopt;
  return std::pair{std::move(seg), std::string(name_text)};
}

// Adds at most one reference per type and variant pair for a given `seen` set, carrying the row of
// the first occurrence. The module check precedes the insert, so a pair is marked seen only when
// it is recorded.
void push_variant_ref(TSNode node, std::string_view source, NodeId from, VariantSeen& seen, RustParseState& st) {
  auto vp = variant_path(node, source);
  if (!vp || !st.module_id) return;
  if (!seen.insert(*vp).second) return;
  st.unresolved.push_back({from, *st.module_id, cq::Attribute{vp->first, vp->second},
                           vesk_core::edge_category::USES, row32(node)});
}

// Accepts `x`, `mut x` and `ref x`; a destructuring pattern names no single variable and gives
// none.
std::optional<std::string> binding_ident(TSNode pattern, std::string_view source) {
  if (is(pattern, "identifier")) return std::string(text_of(pattern, source));
  if (is(pattern, "mut_pattern") || is(pattern, "ref_pattern")) {
    // The first named child other than the `mut` marker decides the result.
    for (TSNode c : named_children(pattern)) {
      if (is(c, "mutable_specifier")) continue;
      if (is(c, "identifier")) return std::string(text_of(c, source));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One level only: `self.db` gives "self.db", while in `self.db.pool` the value is itself a field
// expression, so the result is none.
std::optional<std::string> self_field_alias(TSNode node, std::string_view source) {
  if (!is(node, "field_expression")) return std::nullopt;
  const TSNode value = field(node, "value"), fld = field(node, "field");
  if (!is(value, "self") || !present(fld)) return std::nullopt;
  return fmt::format("self.{}", text_of(fld, source));
}

// ---- use trees

namespace {

// Whitespace is removed so a path split over lines or written `a :: b` reads as `a::b`; leading
// "::" is dropped as well.
std::string use_path_text(TSNode node, std::string_view source) {
  std::string out;
  for (char c : text_of(node, source))
    if (!is_space(c)) out.push_back(c);
  // Advances only past two matched characters, so it cannot exceed the length and make compare or
  // substr throw.
  std::size_t lead = 0;
  while (out.compare(lead, 2, "::") == 0) lead += 2;
  return out.substr(lead);
}

std::string join_use_path(std::string_view prefix, std::string_view segment) {
  if (segment.empty()) return std::string(prefix);
  if (prefix.empty()) return std::string(segment);
  return fmt::format("{}::{}", prefix, segment);
}

// Splits at the last "::": `a::b::C` becomes symbol `C` of module `a::b`, and a path with no
// separator is a module.
void push_use(const std::string& full, std::optional<std::string> alias, std::uint32_t line,
              std::string_view from_module, RustParseState& st) {
  if (full.empty()) return;
  const std::size_t at = full.rfind("::");
  vesk_code_domain::ImportTarget target;
  if (at == std::string::npos) {
    target = it::Module{full, std::move(alias)};
  } else {
    std::string head = full.substr(0, at), last = full.substr(at + 2);
    // `use a::{self as b}` arrives as `a::self` and means module `a` under the alias `b`, not a
    // symbol called self.
    if (last == "self") target = it::Module{std::move(head), std::move(alias)};
    else target = it::Symbol{std::move(head), std::move(last), std::move(alias), 0};
  }
  st.imports.push_back({std::string(from_module), std::move(target), line});
}

}  // namespace

// Each stack entry carries the path gathered above its node. `use a::{b, c::{self, D}}` yields
// symbol `b` of `a`, module `a::c`, then symbol `D` of `a::c`. Node kinds not handled below add
// nothing.
void walk_use_tree(TSNode root, std::string_view source, std::string_view from_module, RustParseState& st) {
  // (node, prefix) pairs; lists push their children last first so records
  // come out in source order.
  std::vector<std::pair<TSNode, std::string>> stack;
  stack.emplace_back(root, std::string{});
  while (!stack.empty()) {
    // Moved out before the pop, since the pushes below may reallocate the stack and would
    // invalidate a reference into it.
    auto [node, prefix] = std::move(stack.back());
    stack.pop_back();
    const std::string_view k = kind(node);
    if (k == "identifier" || k == "scoped_identifier" || k == "self" || k == "crate" || k == "super") {
      push_use(join_use_path(prefix, use_path_text(node, source)), std::nullopt, row32(node), from_module, st);
    } else if (k == "use_list") {
      const auto kids = named_children(node);
      for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.emplace_back(*c, prefix);
    } else if (k == "scoped_use_list") {
      const TSNode path = field(node, "path"), list = field(node, "list");
      if (present(list)) stack.emplace_back(list, join_use_path(prefix, present(path) ? use_path_text(path, source) : ""));
    } else if (k == "use_as_clause") {
      const TSNode path = field(node, "path"), alias = field(node, "alias");
      if (!present(path) || !present(alias)) continue;
      push_use(join_use_path(prefix, use_path_text(path, source)), std::string(text_of(alias, source)), row32(node),
               from_module, st);
    } else if (k == "use_wildcard") {
      // The node text includes the path and the star: `b::*` is cut to `b::` and then to `b`. A
      // bare `*` inside a list becomes empty, leaving just the prefix as the module.
      std::string t = use_path_text(node, source);
      while (!t.empty() && t.back() == '*') t.pop_back();
      while (t.ends_with("::")) t.resize(t.size() - 2);
      std::string full = join_use_path(prefix, t);
      // A star with neither path nor prefix names no module, so it is not recorded.
      if (!full.empty())
        st.imports.push_back({std::string(from_module), it::Symbol{std::move(full), "*", std::nullopt, 0}, row32(node)});
    }
  }
}

}  // namespace vesk_parser_rust
