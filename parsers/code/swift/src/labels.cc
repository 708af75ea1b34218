// What a Swift call's binding needs beyond the base name: the argument labels
// a call is written with, the parameters each function or initialiser
// declares, and whether a declaration is private to its file.
#include "state.h"
#include "vesk/core/ascii.h"

namespace vesk_parser_swift {

namespace {

// The label a parameter is called with: its external name, else its own name.
std::string_view parameter_label(TSNode param, std::string_view source) {
  // Two names may stand before the colon: `by url: URL` is called with by, while `a: Int` has no
  // external name and is called with a. A written `_` comes back as it stands.
  if (const TSNode ext = field(param, "external_name"); present(ext)) return text_of(ext, source);
  return text_of(field(param, "name"), source);
}

// Looks at direct children only, so a token deeper inside a parameter's type is not found. Named
// nodes are passed over even when their kind has the same spelling.
bool has_anonymous(TSNode n, std::string_view kind) {
  const std::uint32_t count = ts_node_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(n, i);
    if (!ts_node_is_named(c) && ts_node_type(c) == kind) return true;
  }
  return false;
}

}  // namespace

// Reads the declaration's own modifiers and nothing around it. Privacy inherited from an enclosing
// type or extension has to come from the caller, as parameters_of takes it in `file_only`.
bool is_file_private(TSNode node, std::string_view source) {
  for (TSNode m : named_children(node)) {
    if (!is(m, "modifiers")) continue;
    for (TSNode v : named_children(m)) {
      if (!is(v, "visibility_modifier")) continue;
      // The whole modifier must match, so a text like `private(set)`, which limits writing alone,
      // does not make the declaration private.
      const std::string_view t = vesk_core::ascii::trim(text_of(v, source));
      if (t == "fileprivate" || t == "private") return true;
    }
  }
  return false;
}

// Types are filed under the inner name, the one the body uses: `by url: URL` records url as URL,
// not by.
void record_parameter_types(TSNode decl, std::string_view source, NodeId function, SwiftParseState& st) {
  const std::uint32_t count = ts_node_child_count(decl);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(decl, i);
    if (!is(c, "parameter")) continue;
    const TSNode name = field(c, "name");
    if (!is(name, "simple_identifier")) continue;
    // The type follows the colon (the grammar files it under "type" or,
    // in the build used, under "name" again).
    const std::uint32_t parts = ts_node_child_count(c);
    bool after_colon = false;
    for (std::uint32_t j = 0; j < parts; ++j) {
      const TSNode part = ts_node_child(c, j);
      if (!after_colon) {
        after_colon = !ts_node_is_named(part) && std::string_view(ts_node_type(part)) == ":";
        continue;
      }
      if (!ts_node_is_named(part) || is(part, "parameter_modifiers")) continue;
      // Only the first type node after the colon is tried. When it has no simple name, as with
      // `[String]`, nothing is recorded and the parameter stays untyped.
      if (auto t = simple_type_name(part, source)) st.nav.record_local_type(function, text_of(name, source), *t);
      break;
    }
  }
}

// `labels` and `kinds` grow in step, one label with its colon and one letter for each parameter:
// `by url: URL, _ n: Int = 1, tags: String...` gives "by:_:tags:" and "rdv".
vesk_code_domain::nav_fact::Parameters parameters_of(TSNode decl, std::string_view source, std::string_view path,
                                                     bool file_only) {
  vesk_code_domain::nav_fact::Parameters out;
  const std::uint32_t count = ts_node_child_count(decl);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(decl, i);
    if (is(c, "parameter")) {
      const std::string_view label = parameter_label(c, source);
      out.labels += label.empty() ? std::string_view("_") : label;
      out.labels += ':';
      out.kinds += has_anonymous(c, "...") ? 'v' : 'r';
    } else if (const char* f = ts_node_field_name_for_child(decl, i);
               f && std::string_view(f) == "default_value" && !out.kinds.empty() && out.kinds.back() == 'r') {
      // A default value is a sibling that follows its parameter, not a child of it, so it changes
      // the last letter written. Only 'r' changes, which keeps a variadic parameter 'v'.
      out.kinds.back() = 'd';
    }
  }
  out.file_only = file_only || is_file_private(decl, source);
  if (out.file_only) out.file = std::string(path);
  return out;
}

// A closure after the parentheses is marked with '{' to tell it from a written argument, so
// `get("/x") { }` gives "_:{:". A call with empty parentheses gives an empty string, not nullopt.
std::optional<std::string> call_labels(TSNode call, std::string_view source) {
  const TSNode suffix = first_named_child_of_kind(call, "call_suffix");
  if (!present(suffix)) return std::nullopt;
  std::string out;
  bool trailing_named = false;  // the next trailing closure carries the label just read
  std::string_view label;
  const std::uint32_t count = ts_node_child_count(suffix);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(suffix, i);
    if (is(c, "value_arguments")) {
      for (TSNode arg : named_children(c)) {
        if (!is(arg, "value_argument")) continue;
        const TSNode name = field(arg, "name");
        const std::string_view written = present(name) ? text_of(name, source) : std::string_view("_");
        out += written.empty() ? std::string_view("_") : vesk_core::ascii::trim(written);
        out += ':';
      }
    } else if (is(c, "lambda_literal")) {
      out += '{';
      if (trailing_named) out += label;
      out += ':';
      // The label belongs to one closure. Left set, it would be repeated on a later closure
      // written without one.
      trailing_named = false;
    } else if (const char* f = ts_node_field_name_for_child(suffix, i); f && std::string_view(f) == "name") {
      label = text_of(c, source);
      trailing_named = true;
    }
  }
  return out;
}

}  // namespace vesk_parser_swift
