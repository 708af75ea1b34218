// The parse entry: the MODULE node, the declared-type pre-pass, the top-level
// walk (types scoped to the module, functions, imports), the route scan and
// the debug lines.
#include <fmt/format.h>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_swift/parse.h"

namespace vesk_parser_swift {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;

// Turns one Swift source into a FileParse. parse_file first gathers the types declared at the top
// level, then walks the same nodes again and hands types, functions, imports and, in main.swift,
// loose statements to their handlers. These append to one shared SwiftParseState, which the route
// scan also extends before its contents are moved into the result. The syntax tree has to stay
// alive throughout, since the walks, the error row and the final check for unread calls all read
// its nodes.
TSNode first_named_child_of_kind(TSNode n, std::string_view kind) {
  if (!present(n)) return n;
  const std::uint32_t count = ts_node_named_child_count(n);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_named_child(n, i);
    if (kind == ts_node_type(c)) return c;
  }
  return TSNode{};
}

namespace {

// An empty value or 0 leaves the switch off, as it does for the one below.
bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}
bool swift_debug() {
  return vesk_core::diag::debug_switch("VESK_SWIFT_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

// A top-level type found by the pre-pass. The name is a view into the source text, so an entry
// must not outlive it.
struct Declared {
  std::string_view name;
  vesk_core::NodeKindId kind;
  bool file_private;
};

// Records one import. The module path comes from the identifier child; without one, the
// declaration's own text is used, minus a leading "import ", which is the seven characters cut
// off.
void import_statement(TSNode decl, std::string_view source, std::string_view module_qname, SwiftParseState& st) {
  std::string_view path;
  if (const TSNode id = first_named_child_of_kind(decl, "identifier"); present(id)) {
    path = trim(text_of(id, source));
  } else {
    path = trim(text_of(decl, source));
    if (path.starts_with("import ")) path = trim(path.substr(7));
  }
  // `@testable import X`: the attribute sits in the declaration's modifiers.
  bool testable = false;
  const std::uint32_t count = ts_node_named_child_count(decl);
  for (std::uint32_t i = 0; i < count && !testable; ++i) {
    const TSNode mods = ts_node_named_child(decl, i);
    if (!is(mods, "modifiers")) continue;
    const std::uint32_t n = ts_node_named_child_count(mods);
    for (std::uint32_t j = 0; j < n && !testable; ++j) {
      const TSNode attr = ts_node_named_child(mods, j);
      // The whole attribute has to match, so a declaration with other attributes is still recorded
      // as an ordinary import.
      testable = is(attr, "attribute") && trim(text_of(attr, source)) == "@testable";
    }
  }
  st.imports.push_back({std::string(module_qname), it::Module{std::string(path), std::nullopt}, row32(decl), false,
                        testable});
}

}  // namespace

// The grammar uses class_declaration for several kinds of type, so the kind is read from the
// keyword, which is an unnamed child. Actors count as classes, and so does a node with none of the
// listed keywords.
vesk_core::NodeKindId swift_type_kind(TSNode node) {
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(node, i);
    if (ts_node_is_named(c)) continue;
    const std::string_view k = ts_node_type(c);
    if (k == "enum") return nk::ENUM;
    if (k == "struct") return nk::STRUCT;
    if (k == "protocol") return nk::INTERFACE;
    if (k == "actor") return nk::CLASS;
  }
  return nk::CLASS;
}

// Fails only when parse_source gives no tree. Syntax errors do not stop the parse: the row of the
// first one is reported in the result.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_swift());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Owns the memory behind every TSNode used below, so no node may be kept past the return.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  SwiftParseState st;
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  st.module = module;
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  const std::size_t at = module_qname.rfind("::");
  // The scope for types visible outside their file: App::Net::Client gives App::Net, and a name
  // without :: gives an empty scope.
  const std::string_view module_parent = at == std::string_view::npos ? std::string_view{} : module_qname.substr(0, at);

  const std::vector<TSNode> top = vesk_grammars::named_children_through_errors(root);
  std::vector<Declared> declared;
  for (TSNode n : top) {
    if (!is(n, "class_declaration") && !is(n, "protocol_declaration")) continue;
    // An extension declares no type of its own, so it must not serve as the source of a kind for
    // other extensions.
    if (is_extension(n)) continue;
    const TSNode name = field(n, "name");
    if (present(name)) declared.push_back({text_of(name, source), swift_type_kind(n), is_file_private(n, source)});
  }

  const SwiftCtx cx{source, path, repo};
  std::uint64_t types = 0, extensions = 0, file_private = 0;
  // A module's main.swift runs its top-level code: its calls are the module's.
  const std::size_t slash = path.find_last_of('/');
  // Compares the last path segment only: Sources/App/main.swift and a bare main.swift both match,
  // while Appmain.swift does not.
  const bool main_file = path.substr(slash == std::string_view::npos ? 0 : slash + 1) == "main.swift";
  for (TSNode n : top) {
    if (is(n, "class_declaration") || is(n, "protocol_declaration")) {
      const bool extension = is_extension(n);
      // These defaults hold for an extension of a type that this source does not declare at its
      // top level, such as one from another module.
      vesk_core::NodeKindId kind = nk::CLASS;
      bool flag = false;
      if (extension) {
        const std::string_view name = text_of(field(n, "name"), source);
        // An extension takes the kind and privacy of the type it extends, so both are visited with
        // the same scope and kind. The list was filled beforehand because an extension may stand
        // above its type.
        for (const Declared& d : declared)
          if (d.name == name) {
            kind = d.kind;
            flag = d.file_private;
            break;
          }
      } else {
        kind = swift_type_kind(n);
        flag = is_file_private(n, source);
      }
      // A file-private type is scoped to the module itself, which keeps equal private names in
      // sibling modules apart; other types go to the parent scope. The counters move only when
      // visit_type returns true.
      if (visit_type(n, cx, flag ? module_qname : module_parent, module, kind, st)) {
        ++types;
        extensions += extension;
        file_private += flag;
      }
    } else if (is(n, "function_declaration")) {
      const TSNode name_node = field(n, "name");
      // A declaration without a name cannot be given an id and is skipped.
      if (!present(name_node)) continue;
      const std::string_view name = text_of(name_node, source);
      // Unlike types, functions are scoped to the module itself: load in App::Net::Client becomes
      // App::Net::Client::load. Parameters are not part of the name, so overloads share one qname.
      const std::string qname = fmt::format("{}::{}", module_qname, name);
      const NodeId id = code_id(repo, nk::FUNCTION, qname);
      st.nodes.push_back({id, repo, Confidence::Strong, vesk_doc::entity_cells(n, source, path)});
      st.edges.push_back({module, id, ec::DEFINES, Confidence::Strong, {}});
      st.nav.record(id, name, qname, nk::FUNCTION, module);
      st.nav.record_fact(id, parameters_of(n, source, path, false));
      record_parameter_types(n, source, id, st);
      if (const TSNode body = field(n, "body"); present(body)) {
        collect_calls_in(body, source, id, st);
        collect_client_endpoints_in(body, cx, id, st);
      }
    } else if (is(n, "import_declaration")) {
      import_statement(n, source, module_qname, st);
    } else if (main_file && !is(n, "comment") && !is(n, "typealias_declaration")) {
      collect_calls_in(n, source, module, st);
    }
  }

  using vesk_core::diag::diag_line;
  if (types > 0 && qname_debug())
    diag_line(fmt::format("[qname] swift: {} top-level types scoped to {} ({} extensions, {} file-private kept) file={}",
                          types, module_parent, extensions, file_private, path));
  // Counts calls written on self, Self or super; a bare call adds to neither number.
  if (st.self_calls + st.super_calls > 0 && swift_debug())
    diag_line(fmt::format("[swift-calls] self={} super={} file={}", st.self_calls, st.super_calls, path));
  if (st.inits + st.deinits + st.subscripts + st.computed + st.fields + st.infix_calls > 0 && swift_debug())
    diag_line(fmt::format("[swift] members init={} deinit={} subscript={} computed={} fields={} infix_calls={} file={}",
                          st.inits, st.deinits, st.subscripts, st.computed, st.fields, st.infix_calls, path));

  // Has to come before the moves below, because it works on st.
  scan_swift_routes(source, repo, st);

  FileParse fp;
  // Recorded from the tree, so a caller can tell a partly broken source from a whole one even
  // though the parse succeeded.
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  fp.properties = std::move(st.property_ids);
  // Runs on fp after the moves, when st no longer holds the results, and while the tree behind
  // root is still alive.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "swift"), source, "swift", fp);
  return fp;
}

}  // namespace vesk_parser_swift
