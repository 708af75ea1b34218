// The parse entry: set-up, the MODULE node, the walk of the top level and of
// braced namespace bodies, use clauses and their imports, debug lines and
// assembly.
#include <fmt/format.h>

#include <limits>
#include <memory>

#include "routes.h"
#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_php/parse.h"

namespace vesk_parser_php {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

namespace {

// Class is what a plain `use` means. The kind matters later because use_imports drops constants
// and tests only classes for shadowing.
enum class UseKind : std::uint8_t { Class = 0, Function = 1, Const = 2 };

// One imported name. The path keeps its backslashes but has no leading one, and the alias is set
// only where `as` is written.
struct UseClause {
  std::string path;
  std::optional<std::string> alias;
  UseKind kind = UseKind::Class;
};

// "App::Http::Kernel" gives "Kernel", and a name without "::" comes back whole. The result views
// the argument, so it must not outlive it.
std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

// Turns "App\Models" into "App::Models", the form used in qualified names. Each backslash adds one
// character, so the reserve covers eight of them without growing; it is no limit.
std::string backslash_to_colons(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  for (char c : t) {
    if (c == '\\') out += "::";
    else out += c;
  }
  return out;
}

std::string_view strip_leading_backslashes(std::string_view t) {
  while (!t.empty() && t.front() == '\\') t.remove_prefix(1);
  return t;
}

// A keyword on the clause itself wins over that of the statement. In `use App\{function f, C}` f
// is a function, while C inherits Class.
UseKind kind_of_type_field(TSNode owner, std::string_view source, UseKind inherited) {
  const std::string_view t = text(field(owner, "type"), source);
  if (t == "function") return UseKind::Function;
  if (t == "const") return UseKind::Const;
  return inherited;
}

// Builds one import path: prefix "App\Models" and clause "User" give "App\Models\User". Clauses
// outside a group come with an empty prefix. Without a usable name the result is nullopt and the
// caller skips the clause.
std::optional<UseClause> use_clause(TSNode clause, std::string_view source, std::string_view prefix,
                                    UseKind inherited) {
  UseClause out;
  out.kind = kind_of_type_field(clause, source, inherited);
  const TSNode alias = field(clause, "alias");
  std::optional<std::string_view> name;
  for (TSNode c : named_children(clause)) {
    // The alias can be a name node too, so it is excluded by identity and can't be mistaken for
    // the imported name.
    if ((is(c, "name") || is(c, "qualified_name")) && !(present(alias) && ts_node_eq(c, alias))) {
      name = strip_leading_backslashes(trim(text(c, source)));
      break;
    }
  }
  if (!name) return std::nullopt;
  out.path = prefix.empty() ? std::string(*name) : fmt::format("{}\\{}", prefix, *name);
  if (out.path.empty()) return std::nullopt;
  if (present(alias)) out.alias = std::string(trim(text(alias, source)));
  return out;
}

std::vector<UseClause> use_clauses(TSNode decl, std::string_view source) {
  std::vector<UseClause> out;
  // A statement with a syntax error gives no clauses at all, since half-read names would become
  // wrong imports.
  if (ts_node_has_error(decl)) return out;
  const UseKind inherited = kind_of_type_field(decl, source, UseKind::Class);
  std::string_view prefix;
  // The group's shared prefix is looked up before the clauses, because use_clause needs it for
  // each member of the group.
  for (TSNode c : named_children(decl))
    if (is(c, "namespace_name")) {
      prefix = strip_leading_backslashes(trim(text(c, source)));
      break;
    }
  for (TSNode c : named_children(decl)) {
    if (is(c, "namespace_use_group")) {
      for (TSNode g : named_children(c))
        if (is(g, "namespace_use_clause"))
          if (auto u = use_clause(g, source, prefix, inherited)) out.push_back(std::move(*u));
    } else if (is(c, "namespace_use_clause")) {
      if (auto u = use_clause(c, source, {}, inherited)) out.push_back(std::move(*u));
    }
  }
  return out;
}

// Turns clauses into import records, at most one per clause. Constants and shadowed classes are
// left out, and visit_children relies on this when it counts the shadowed ones.
std::vector<vesk_code_domain::ImportStmt> use_imports(const std::vector<UseClause>& clauses,
                                                      std::string_view module_qname,
                                                      const std::vector<OwnType>& own_types, std::uint32_t line) {
  std::vector<vesk_code_domain::ImportStmt> out;
  for (const UseClause& u : clauses) {
    if (u.kind == UseKind::Const) continue;
    const std::size_t at = u.path.rfind('\\');
    const std::string module = at == std::string::npos ? std::string{} : backslash_to_colons(u.path.substr(0, at));
    const std::string name = at == std::string::npos ? u.path : u.path.substr(at + 1);
    if (u.kind == UseKind::Class) {
      // In a file that declares App\Http\User, `use App\Models\User` is skipped: the name is
      // equal, but the namespace "App::Models" is not "App::Http". Importing the very type the
      // file declares is kept. Both sides of the comparison are in the colon form.
      bool shadowed = false;
      for (const OwnType& t : own_types)
        if (iequals(t.name, name) && !iequals(t.ns, module)) shadowed = true;
      if (shadowed) continue;
    }
    // A path without a backslash is imported as a whole module. Otherwise it is split at the last
    // one: "App\Models\User" becomes symbol "User" of module "App::Models".
    if (at == std::string::npos)
      out.push_back({std::string(module_qname), it::Module{u.path, u.alias}, line});
    else
      out.push_back({std::string(module_qname), it::Symbol{module, name, u.alias, 0}, line});
  }
  return out;
}

// Nodes that declare no type are ignored, so callers may pass any child without testing it first.
void push_declared_type(TSNode n, std::string_view source, const std::string& ns, std::vector<OwnType>& out) {
  const std::string_view k = kind(n);
  if (k != "class_declaration" && k != "trait_declaration" && k != "interface_declaration" &&
      k != "enum_declaration")
    return;
  const TSNode name = field(n, "name");
  if (present(name)) out.push_back({std::string(trim(text(name, source))), ns});
}

// Lists the types declared directly at the top level or in a braced namespace body, each with its
// namespace in colon form. Types nested deeper, such as inside an `if`, are not listed.
std::vector<OwnType> own_types_of(TSNode root, std::string_view source) {
  std::vector<OwnType> out;
  std::string current;
  for (TSNode c : named_children(root)) {
    if (!is(c, "namespace_definition")) {
      push_declared_type(c, source, current, out);
      continue;
    }
    std::string ns = backslash_to_colons(strip_leading_backslashes(trim(text(field(c, "name"), source))));
    const TSNode body = field(c, "body");
    // A namespace without braces covers the siblings that follow it, up to the next such
    // statement, so it is remembered in `current`. A braced one applies to its own body only.
    if (!present(body)) {
      current = std::move(ns);
      continue;
    }
    for (TSNode b : named_children(body)) push_declared_type(b, source, ns, out);
  }
  return out;
}

// A named interface or enum: its node, DEFINES edge and navigation record.
bool emit_simple_type(TSNode n, const FileCtx& fc, std::string_view container_qname, NodeId container_id,
                      vesk_core::NodeKindId kind_id, PhpParseState& st) {
  const TSNode name_node = field(n, "name");
  if (!present(name_node)) return false;
  const std::string_view name = text(name_node, fc.source);
  // The container name is empty when the module name has a single segment; the type then keeps its
  // bare name instead of starting with "::".
  const std::string qname = container_qname.empty() ? std::string(name) : fmt::format("{}::{}", container_qname, name);
  const NodeId id = code_id(fc.repo, kind_id, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(n, fc.source, fc.path)});
  st.edges.push_back({container_id, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind_id, container_id);
  return true;
}

// One level of the walk and the place reached in it. Functions take scope_qname as prefix and
// types take container_qname. In a file with module "app::helpers", function f becomes
// "app::helpers::f" but class C becomes "app::C"; inside a braced namespace both prefixes are the
// namespace.
struct Frame {
  std::vector<TSNode> children;
  std::size_t next = 0;
  bool at_program = false;
  std::string scope_qname;
  std::string container_qname;
  NodeId container_id;
};

// Walks the top level and braced namespace bodies in source order. Pending
// bodies sit on an explicit stack, so hostile nesting cannot exhaust it.
void visit_children(TSNode root, const FileCtx& fc, std::string_view module_parent, PhpParseState& st) {
  std::vector<Frame> stack;
  stack.push_back({vesk_grammars::named_children_through_errors(root), 0, true, st.module_qname, std::string(module_parent), fc.module});
  while (!stack.empty()) {
    if (stack.back().next >= stack.back().children.size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the child is handled, so once a pushed namespace body is
    // finished, this level resumes at the next sibling.
    const TSNode child = stack.back().children[stack.back().next++];
    // This reference points into the stack, and a push can move its elements. Pushing a namespace
    // body must therefore stay the last step that uses `f` in a round.
    const Frame& f = stack.back();
    // At the top level the two names differ, because the container lacks the last segment of the
    // module name. Types found there are counted for the debug line.
    const bool in_namespace = f.scope_qname == f.container_qname;
    const std::string_view k = kind(child);
    if (k == "namespace_definition") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node)) continue;
      const std::string qname = backslash_to_colons(text(name_node, fc.source));
      const NodeId id = code_id(fc.repo, nk::PACKAGE, qname);
      st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(child, fc.source, fc.path)});
      st.edges.push_back({f.container_id, id, ec::CONTAINS, Confidence::Strong, {}});
      st.nav.record(id, last_segment(qname), qname, nk::PACKAGE, f.container_id);
      const TSNode body = field(child, "body");
      // A namespace without braces has no body to push. The declarations after it are its siblings
      // and are read in the current level.
      if (present(body)) stack.push_back({vesk_grammars::named_children_through_errors(body), 0, false, qname, qname, id});
    } else if (k == "class_declaration" || k == "trait_declaration") {
      // visit_class stands first in the condition so that it runs for every class or trait; the
      // second half only decides whether to count it.
      if (visit_class(child, fc, f.container_qname, f.container_id, st) && !in_namespace) ++st.scoped_types;
    } else if (k == "interface_declaration" || k == "enum_declaration") {
      if (emit_simple_type(child, fc, f.container_qname, f.container_id,
                           k == "interface_declaration" ? nk::INTERFACE : nk::ENUM, st) &&
          !in_namespace)
        ++st.scoped_types;
    } else if (k == "function_definition") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node)) continue;
      const std::string_view name = text(name_node, fc.source);
      const std::string qname = fmt::format("{}::{}", f.scope_qname, name);
      const NodeId id = code_id(fc.repo, nk::FUNCTION, qname);
      const NodeId container = f.container_id;
      st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(child, fc.source, fc.path)});
      st.edges.push_back({container, id, ec::DEFINES, Confidence::Strong, {}});
      st.nav.record(id, name, qname, nk::FUNCTION, container);
      const TSNode body = field(child, "body");
      // One walk of the declaration serves both collectors below. They run only when there is a
      // body.
      const DeclWalk walked = walk_decl(child, body, fc.source);
      if (present(body)) {
        collect_calls_in(walked, fc, id, st);
        collect_client_endpoints_in(body, walked, fc, id, st);
      }
    } else if (k == "namespace_use_declaration") {
      if (!f.at_program) ++st.braced_uses;
      const std::vector<UseClause> clauses = use_clauses(child, fc.source);
      // Imports are bound to the file's module even inside a braced namespace, which is why such
      // statements are counted above.
      auto imports = use_imports(clauses, st.module_qname, st.own_types, row32(child));
      std::uint64_t non_const = 0;
      for (const UseClause& u : clauses) non_const += u.kind != UseKind::Const;
      // Four non-constant clauses that give three imports mean one was shadowed. The size has to
      // be read before the loop below moves the imports away.
      if (non_const > imports.size()) st.shadowed_uses += non_const - imports.size();
      for (auto& i : imports) st.imports.push_back(std::move(i));
    }
  }
}

}  // namespace

// Returns an error only when parse_source fails. A tree that contains syntax errors is still
// walked, and its first error row is reported in the result. The steps build on each other through
// `st`, so their order matters.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_php();
  auto parsed = vesk_grammars::parse_source(source, language);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Syntax nodes point into this tree, so it has to live until the last use of `root`, at the end
  // of the function.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  PhpParseState st;
  st.module_qname = std::string(module_qname);
  eloquent_prescan(root, source, st);
  // Needed before the walk: `use` clauses usually stand above the classes of a file, and
  // use_imports must already know those classes to detect shadowing.
  st.own_types = own_types_of(root, source);
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  // The module's CODE cell holds the text of the whole root node. The module id is made first
  // because the walk hangs top-level declarations on it.
  st.nodes.push_back({module,
                      repo,
                      Confidence::Strong,
                      {Cell{ck::CODE, CellPayload::text(std::string(text(root, source)))},
                       Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(root, path))}}});
  st.nav.record(module, last_segment(module_qname), module_qname, nk::MODULE);

  const std::size_t stem_at = module_qname.rfind("::");
  // Drops the last segment: "app::User" gives "app", and a name without "::" gives an empty
  // parent.
  const std::string_view module_parent =
      stem_at == std::string_view::npos ? std::string_view{} : module_qname.substr(0, stem_at);
  const FileCtx fc{source, path, repo, module};
  // The file's constants first: a route or request may name one declared further down.
  scan_php_paths(root, source, st);
  visit_children(root, fc, module_parent, st);

  using vesk_core::diag::diag_line;
  // The counters are filled by visit_children, so these lines can only come after it.
  if (st.scoped_types > 0 && qname_debug())
    diag_line(fmt::format("[qname] php: {} top-level types scoped to {} (file stem dropped) file={}", st.scoped_types,
                          module_parent, path));
  if (st.braced_uses > 0 && php_debug())
    diag_line(fmt::format("[php-use] {} braced-namespace uses bound to the file module {} file={}", st.braced_uses,
                          module_qname, path));
  if (st.shadowed_uses > 0 && php_debug())
    diag_line(fmt::format("[php-use] {} use clauses shadowed by the file's own type name skipped file={}",
                          st.shadowed_uses, path));

  scan_laravel_routes(fc, st);
  scan_slim_routes(fc, st);
  if (!st.client_endpoint_ids.empty())
    diag_line(fmt::format("[php-http-client] {} endpoints in {}", st.client_endpoint_ids.size(), path));
  if (st.models + st.queries > 0)
    diag_line(fmt::format("[orm-eloquent] models={} table_cells={} queries={} in {}", st.models, st.table_cells,
                          st.queries, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  // From here on the moved members of `st` are spent. Scans that add to them have to run above
  // this point.
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  // Comes last because it works on the filled result, with the calls seen in the tree at hand to
  // set against it.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "php"), source, "php", fp);
  return fp;
}

}  // namespace vesk_parser_php
