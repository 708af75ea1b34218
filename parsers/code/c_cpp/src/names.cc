// Name helpers shared by the declaration and body walks: template-argument
// stripping, type names, declared names and the preprocessor branch rule.
#include <algorithm>
#include <array>

#include "state.h"

namespace vesk_parser_c_cpp {

// An empty prefix gives the bare name, with no leading "::"; "a::b" and "C" give "a::b::C".
std::string join(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  out += "::";
  out += name;
  return out;
}

// Copies only the characters at bracket depth zero, so "Map<K, List<V>>::at" becomes "Map::at".
// Text whose brackets do not balance comes back unchanged rather than cut short.
std::string strip_template_args(std::string_view t) {
  if (t.find('<') == std::string_view::npos) return std::string(t);
  const std::size_t op = t.find("operator");
  // Everything from "operator" on is kept as it stands, since the "<" in a name such as
  // "operator<" opens no argument list: "Box<T>::operator<" becomes "Box::operator<".
  if (op == 0) return std::string(t);
  const std::string_view head = op == std::string_view::npos ? t : t.substr(0, op);
  const std::string_view tail = op == std::string_view::npos ? std::string_view{} : t.substr(op);
  std::string out;
  std::size_t depth = 0;
  for (char c : head) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth == 0) return std::string(t);
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  if (depth > 0) return std::string(t);
  out += tail;
  return out;
}

// A template_type node already holds its plain name in a field; other names go through the text,
// which also handles arguments in a scope, as in "Outer<T>::Inner".
std::string type_name(TSNode name_node, std::string_view source) {
  if (is(name_node, "template_type")) return std::string(text(field(name_node, "name"), source));
  return strip_template_args(text(name_node, source));
}

namespace {

constexpr std::array<std::string_view, 28> BUILTIN_TYPES = {
    "int",      "void",     "bool",     "char",     "long",     "auto",     "short",    "float",    "double",    "signed",
    "size_t",   "int8_t",   "ssize_t",  "wchar_t",  "char8_t",  "int16_t",  "int32_t",  "int64_t",  "uint8_t",   "unsigned",
    "intptr_t", "char16_t", "char32_t", "uint16_t", "uint32_t", "uint64_t", "ptrdiff_t", "uintptr_t"};

}  // namespace

// Callers must tell three results apart: nullopt for a builtin or unnamed type, an empty string
// for a template parameter or a type form not handled here, and otherwise the name without its
// scope. "std::vector<int>" steps from the qualified name to the template to "vector".
std::optional<std::string> simple_type(TSNode type, std::string_view source, const Acc& acc) {
  // Qualified and templated names reduce to their last plain name; the loop
  // follows "name" fields instead of recursing on them.
  TSNode n = type;
  while (true) {
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "type_identifier" || k == "namespace_identifier") {
      const std::string_view t = trim_ws(text(n, source));
      if (std::find(BUILTIN_TYPES.begin(), BUILTIN_TYPES.end(), t) != BUILTIN_TYPES.end()) return std::nullopt;
      if (std::find(acc.template_params.begin(), acc.template_params.end(), t) != acc.template_params.end())
        return std::string();
      return std::string(t);
    }
    if (k == "primitive_type" || k == "sized_type_specifier" || k == "placeholder_type_specifier") return std::nullopt;
    if (k == "template_type" || k == "qualified_identifier" || k == "enum_specifier" || k == "class_specifier" ||
        k == "struct_specifier" || k == "union_specifier") {
      n = field(n, "name");
      if (!present(n)) return std::nullopt;
      continue;
    }
    return std::string();
  }
}

// Peels one declarator layer per turn: "*items[4]" goes from pointer to array to "items". Other
// forms, function declarators among them, give nullopt.
std::optional<std::string> declared_name(TSNode declarator, std::string_view source) {
  TSNode n = declarator;
  while (present(n)) {
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "field_identifier") return std::string(text(n, source));
    if (k == "init_declarator" || k == "array_declarator" || k == "pointer_declarator" ||
        k == "attributed_declarator") {
      const TSNode d = field(n, "declarator");
      n = present(d) ? d : first_named(n);
    } else if (k == "reference_declarator" || k == "parenthesized_declarator") {
      n = first_named(n);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Else and elif count too, because the grammar nests them inside the block they continue; a walk
// that skipped them would miss the later branches.
bool is_preproc_block(std::string_view k) {
  return k == "preproc_if" || k == "preproc_ifdef" || k == "preproc_else" || k == "preproc_elif" ||
         k == "preproc_elifdef";
}

std::optional<TSNode> live_branch(TSNode node, std::string_view source) {
  if (is(node, "preproc_if")) {
    const TSNode cond = field(node, "condition");
    // Only a literal "0" rules a branch out. Other conditions keep the whole node, alternatives
    // included, while "#if 0" without an alternative leaves nothing to walk.
    if (present(cond) && trim_ws(text(cond, source)) == "0") {
      const TSNode alt = field(node, "alternative");
      if (!present(alt)) return std::nullopt;
      return alt;
    }
  }
  return node;
}

}  // namespace vesk_parser_c_cpp
