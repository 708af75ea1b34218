// The parse entry: set-up, the module walk in five passes (declarations,
// imports and calls in module-level blocks included), module constants, imports, summary lines,
// in-file call resolution and assembly.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "state.h"
#include "vesk/code_domain/arguments.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/grammars/syntax.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_python/parse.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

NodeId code_id(const PyParseState& st, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", st.repo, kind, qname);
}

Cell position_cell(TSNode node, const PyParseState& st) {
  std::string pos = "{\"file\":";
  vesk_core::json::quote_into(pos, st.path);
  pos += fmt::format(",\"start_line\":{},\"end_line\":{}}}", ts_node_start_point(node).row,
                     ts_node_end_point(node).row);
  return Cell{ck::POSITION, CellPayload::json(std::move(pos))};
}

std::vector<Cell> build_cells(TSNode node, const PyParseState& st) {
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::CODE, CellPayload::text(std::string(text(node, st.source)))});
  cells.push_back(position_cell(node, st));
  TSNode body = is(node, "module") ? node : field(node, "body");
  if (present(body) && ts_node_named_child_count(body) > 0) {
    TSNode first = ts_node_named_child(body, 0);
    if (is(first, "expression_statement") && ts_node_named_child_count(first) > 0) {
      TSNode s = ts_node_named_child(first, 0);
      if (is(s, "string"))
        cells.push_back(Cell{ck::DOC, CellPayload::text(std::string(strip_string_quotes(text(s, st.source))))});
    }
  }
  return cells;
}

void push_ref(PyParseState& st, NodeId from, std::string_view name, vesk_core::EdgeCategoryId category,
              std::uint32_t line) {
  st.refs.push_back({from, st.module, cq::Bare{std::string(name)}, category, line});
}

namespace {

std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

void read_import(TSNode stmt, std::optional<NodeId> scope, PyParseState& st) {
  const std::uint32_t line = start_row(stmt);
  for (TSNode c : named_children(stmt)) {
    if (is(c, "dotted_name")) {
      st.imports.push_back({std::string(st.module_qname), it::Module{std::string(text(c, st.source)), std::nullopt}, line,
                            false, false, scope});
    } else if (is(c, "aliased_import")) {
      TSNode name = field(c, "name"), alias = field(c, "alias");
      if (!present(name) || !present(alias)) continue;
      st.imports.push_back({std::string(st.module_qname),
                            it::Module{std::string(text(name, st.source)), std::string(text(alias, st.source))}, line,
                            false, false, scope});
    }
  }
}

void read_from_import(TSNode stmt, std::optional<NodeId> scope, PyParseState& st) {
  const std::uint32_t line = start_row(stmt);
  TSNode mod = field(stmt, "module_name");
  std::string module;
  std::uint32_t level = 0;
  if (is(mod, "dotted_name")) {
    module = text(mod, st.source);
  } else if (is(mod, "relative_import")) {
    std::string_view t = text(mod, st.source);
    while (!t.empty() && t.front() == '.') {
      ++level;
      t.remove_prefix(1);
    }
    module = t;
  }
  bool skipped = false;
  for (TSNode c : named_children(stmt)) {
    if (!skipped && present(mod) && ts_node_eq(c, mod)) {
      skipped = true;
      continue;
    }
    std::optional<it::Symbol> sym;
    if (is(c, "dotted_name")) {
      sym = it::Symbol{module, std::string(text(c, st.source)), std::nullopt, level};
    } else if (is(c, "aliased_import")) {
      TSNode name = field(c, "name"), alias = field(c, "alias");
      if (!present(name)) continue;
      std::optional<std::string> a;
      if (present(alias)) a = std::string(text(alias, st.source));
      sym = it::Symbol{module, std::string(text(name, st.source)), std::move(a), level};
    } else if (is(c, "wildcard_import")) {
      // `from m import *`: every public name of m, bound by the graph build.
      sym = it::Symbol{module, "*", std::nullopt, level};
    }
    if (sym) st.imports.push_back({std::string(st.module_qname), std::move(*sym), line, false, false, scope});
  }
}

// At least one ASCII upper-case letter and no ASCII lower-case one.
bool is_constant_name(std::string_view name) {
  bool upper = false;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  return upper;
}

void module_constants(TSNode stmt, PyParseState& st) {
  for (TSNode a : named_children(stmt)) {
    if (!is(a, "assignment")) continue;
    TSNode left = field(a, "left");
    if (!is(left, "identifier") || !present(field(a, "right"))) continue;
    const std::string_view name = text(left, st.source);
    // A router is a value of the module too: another module imports it to mount it.
    if (name.empty() || (!is_constant_name(name) && !st.fastapi_routers.contains(std::string(name)))) continue;
    const std::string qname = fmt::format("{}::{}", st.module_qname, name);
    const NodeId id = code_id(st, nk::STATE_VAR, qname);
    st.nodes.push_back({id, st.repo, Confidence::Strong, build_cells(stmt, st)});
    st.nav.record(id, name, qname, nk::STATE_VAR, st.module);
    st.edges.push_back({st.module, id, ec::DEFINES, Confidence::Strong, {}});
  }
}

// A module-level statement, whether it stands inside the block of a compound
// statement rather than directly in the module, and whether that block runs
// only for type checkers (the body of `if TYPE_CHECKING:`).
struct ModuleStatement {
  TSNode node;
  bool in_block = false;
  bool type_only = false;
};

bool is_compound(std::string_view k) {
  return k == "if_statement" || k == "try_statement" || k == "with_statement" || k == "for_statement" ||
         k == "while_statement";
}

bool is_clause(std::string_view k) {
  return k == "elif_clause" || k == "else_clause" || k == "except_clause" || k == "except_group_clause" ||
         k == "finally_clause";
}

// `if TYPE_CHECKING:` or `if typing.TYPE_CHECKING:`: its body runs for type
// checkers only, never when the module loads.
bool is_type_checking_guard(TSNode if_statement, std::string_view source) {
  const std::string_view cond = text(field(if_statement, "condition"), source);
  return cond == "TYPE_CHECKING" || cond.ends_with(".TYPE_CHECKING");
}

// The module's statements in source order, each compound statement followed
// by the statements of its blocks: both branches of an `if`, every clause of
// a `try`, a `with` body, a loop's body and its `else`, nested ones
// flattened (on an explicit stack). Code there runs when the module loads,
// so what it defines, imports and calls is the module's (a compatibility
// module defines most of its functions under an `if` or a `try`, and
// imports its fallbacks in a `try`).
std::vector<ModuleStatement> module_level_statements(TSNode root, std::string_view source) {
  std::vector<ModuleStatement> out;
  struct Pending {
    TSNode node;
    bool type_only;
  };
  std::vector<Pending> stack, parts;
  for (TSNode top : vesk_grammars::named_children_through_errors(root)) {
    out.push_back({top, false, false});
    if (!is_compound(kind(top))) continue;
    stack.push_back({top, false});
    while (!stack.empty()) {
      const auto [n, type_only] = stack.back();
      stack.pop_back();
      const std::string_view k = kind(n);
      if (k == "block") {
        const std::size_t from = stack.size();
        for (TSNode c : named_children(n)) stack.push_back({c, type_only});
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
      } else if (is_compound(k) || is_clause(k)) {
        // Only their blocks and clauses: conditions, targets and context
        // managers are expressions. The body of a TYPE_CHECKING guard is
        // for type checkers; its `else` runs.
        TSNode guarded = k == "if_statement" && is_type_checking_guard(n, source) ? field(n, "consequence") : TSNode{};
        parts.clear();
        for (TSNode c : named_children(n))
          if (is(c, "block") || is_clause(kind(c)))
            parts.push_back({c, type_only || (present(guarded) && ts_node_eq(c, guarded))});
        stack.insert(stack.end(), parts.rbegin(), parts.rend());
      } else {
        out.push_back({n, true, type_only});
      }
    }
  }
  return out;
}

// The names the module's imports give typing's overload decorator and the
// typing modules (typing, typing_extensions) themselves.
void scan_typing_names(std::span<const ModuleStatement> statements, PyParseState& st) {
  auto typing = [](std::string_view m) { return m == "typing" || m == "typing_extensions"; };
  for (const ModuleStatement& s : statements) {
    if (is(s.node, "import_from_statement")) {
      if (!typing(text(field(s.node, "module_name"), st.source))) continue;
      for (TSNode c : children_by_field(s.node, "name")) {
        if (is(c, "dotted_name") && text(c, st.source) == "overload") {
          st.overload_names.emplace("overload");
        } else if (is(c, "aliased_import") && text(field(c, "name"), st.source) == "overload") {
          st.overload_names.emplace(text(field(c, "alias"), st.source));
        }
      }
      for (TSNode c : named_children(s.node))
        if (is(c, "wildcard_import")) st.overload_names.emplace("overload");
    } else if (is(s.node, "import_statement")) {
      for (TSNode c : named_children(s.node)) {
        if (is(c, "dotted_name") && typing(text(c, st.source))) {
          st.typing_modules.emplace(text(c, st.source));
        } else if (is(c, "aliased_import") && typing(text(field(c, "name"), st.source))) {
          st.typing_modules.emplace(text(field(c, "alias"), st.source));
        }
      }
    }
  }
}

// A class or function definition, decorated or not, as the module declares
// it. `implemented`: the module's functions that are no overload stub.
void declare(TSNode child, std::string_view k, const std::unordered_set<std::string_view>& implemented,
             PyParseState& st) {
  if (k == "class_definition") {
    visit_class(child, st);
  } else if (k == "function_definition") {
    visit_function(child, st.module_qname, std::nullopt, {}, st);
  } else if (k == "decorated_definition") {
    auto [decorators, def] = split_decorated(child);
    if (!def) return;
    if (is(*def, "class_definition")) {
      visit_class(*def, st, decorators);
    } else if (is(*def, "function_definition")) {
      if (is_overload_stub(decorators, st)) {
        const std::string_view name = text(field(*def, "name"), st.source);
        if (implemented.contains(name)) {
          overload_stub_refs(*def, code_id(st, nk::FUNCTION, fmt::format("{}::{}", st.module_qname, name)), st);
          return;
        }
      }
      visit_function(*def, st.module_qname, std::nullopt, decorators, st);
    }
  }
}

// One module-level statement. A block's statements count as the module's,
// but routes are read only where the module declares them outright, and a
// type checkers' block adds declarations and names for annotations only: its
// imports never run, and an import edge would make cycles the module avoids.
void dispatch(const ModuleStatement& s, const std::unordered_set<std::string_view>& implemented, PyParseState& st) {
  const TSNode child = s.node;
  const std::string_view k = kind(child);
  const bool runs = !s.type_only, routes = !s.in_block;
  // A type checkers' import binds its names for the module's annotations only.
  auto scope = [&]() -> std::optional<NodeId> {
    if (runs) return std::nullopt;
    std::string qname(st.module_qname);
    qname.append(vesk_code_domain::TYPE_CHECKING_SCOPE);
    return code_id(st, nk::MODULE, qname);
  };
  if (k == "assignment") {
    if (routes) scan_django_routes(child, st);
  } else if (k == "class_definition" || k == "function_definition" || k == "decorated_definition") {
    declare(child, k, implemented, st);
  } else if (k == "import_statement") {
    read_import(child, scope(), st);
  } else if (k == "expression_statement") {
    if (runs) collect_calls_in(child, st.module, std::nullopt, st);
    if (routes) scan_django_routes(child, st);
    module_constants(child, st);
  } else if (k == "import_from_statement") {
    read_from_import(child, scope(), st);
  }
}

// Enclosing functions a bare call's name is looked up through (deeper
// definitions get no node).
constexpr std::uint32_t MAX_SCOPE_LEVELS = 64;

// Where a bare call's name leads, from the innermost scope out: a lambda's
// or comprehension's own name around the call, then, in the calling
// function and each enclosing one, a function defined there or else a
// local or parameter it binds. A class body is no scope of its methods, so
// the walk ends at one. A decorator's call (no byte of its own) reads no
// locals of the function it decorates.
struct BareScope {
  bool local = false;            // a local's or parameter's value
  std::optional<NodeId> nested;  // a function an enclosing body defines
};

BareScope bare_scope(const std::string& name, const UnresolvedCall& c, const PyParseState& st) {
  if (c.at && st.expression_locals.declares(name, *c.at)) return BareScope{true, std::nullopt};
  if (st.nested_functions.empty() && st.function_locals.empty()) return {};
  NodeId scope = c.from;
  for (std::uint32_t level = 0; level <= MAX_SCOPE_LEVELS; ++level) {
    if (auto f = st.nested_functions.find({scope, name}); f != st.nested_functions.end())
      return BareScope{false, f->second};
    if (c.at)
      if (auto l = st.function_locals.find(scope); l != st.function_locals.end() && l->second.contains(name))
        return BareScope{true, std::nullopt};
    const auto parent = st.nav.parents.find(scope);
    if (parent == st.nav.parents.end()) break;
    const auto k = st.nav.kinds.find(parent->second);
    if (k == st.nav.kinds.end() || (k->second != nk::FUNCTION && k->second != nk::METHOD)) break;
    scope = parent->second;
  }
  return {};
}

// Bare calls to nested and top-level functions, self and super calls to
// methods of the file's classes; everything else is left as a call site.
// `local`: set for a bare call of a local's or parameter's value, which
// binds nothing.
std::optional<NodeId> in_file_target(const UnresolvedCall& c, const PyParseState& st, bool& local) {
  if (const auto* b = std::get_if<cq::Bare>(&c.qualifier)) {
    const BareScope found = bare_scope(b->name, c, st);
    if (found.local) {
      local = true;
      return std::nullopt;
    }
    if (!st.local_imports.empty())
      if (auto l = st.local_imports.find(c.from); l != st.local_imports.end() && l->second.contains(b->name))
        return std::nullopt;
    if (found.nested) return found.nested;
    if (auto f = st.functions_by_name.find(b->name); f != st.functions_by_name.end()) return f->second;
    return std::nullopt;
  }
  if (!c.owner_class) return std::nullopt;
  if (const auto* s = std::get_if<cq::SelfMethod>(&c.qualifier)) {
    if (auto m = st.methods_by_class.find({*c.owner_class, s->name}); m != st.methods_by_class.end())
      return m->second;
    return std::nullopt;
  }
  if (const auto* s = std::get_if<cq::SuperMethod>(&c.qualifier)) {
    auto bases = st.class_bases.find(*c.owner_class);
    if (bases == st.class_bases.end()) return std::nullopt;
    // The bases in header order, while each is a class of this file. A base
    // found elsewhere (imported, dotted, or the name the class itself takes,
    // which the header reads before the class is bound) may define the
    // method first: the repository graph binds the call then.
    for (const std::string& base : bases->second) {
      auto cls = st.classes_by_name.find(base);
      if (cls == st.classes_by_name.end() || cls->second == *c.owner_class) return std::nullopt;
      if (auto m = st.methods_by_class.find({cls->second, s->name}); m != st.methods_by_class.end())
        return m->second;
    }
  }
  return std::nullopt;
}

}  // namespace

void read_import_statement(TSNode stmt, std::optional<NodeId> scope, PyParseState& st) {
  if (is(stmt, "import_statement")) read_import(stmt, scope, st);
  else if (is(stmt, "import_from_statement")) read_from_import(stmt, scope, st);
}

void read_scoped_imports(const BodyNodes& walked, NodeId scope, PyParseState& st) {
  for (TSNode stmt : walked.imports) {
    const std::size_t first = st.imports.size();
    read_import_statement(stmt, scope, st);
    for (std::size_t i = first; i < st.imports.size(); ++i) {
      std::string local;
      if (const auto* m = std::get_if<it::Module>(&st.imports[i].target))
        local = m->alias ? *m->alias : m->path.substr(0, m->path.find('.'));
      else if (const auto* s = std::get_if<it::Symbol>(&st.imports[i].target))
        local = s->alias ? *s->alias : s->name;
      if (!local.empty() && local != "*") st.local_imports[scope].insert(std::move(local));
    }
  }
}

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_python();
  auto parsed = vesk_grammars::parse_source_repaired(source, language, &repair_misread_source);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const vesk_grammars::TreePtr tree = std::move(*parsed);

  PyParseState st;
  st.source = source;
  st.path = path;
  st.module_qname = module_qname;
  st.repo = repo;
  st.module = code_id(st, nk::MODULE, module_qname);

  const TSNode root = ts_tree_root_node(tree.get());
  st.nodes.push_back({st.module, repo, Confidence::Strong, build_cells(root, st)});
  st.nav.record(st.module, last_segment(module_qname), module_qname, nk::MODULE);

  // These passes see the whole module before anything is visited, as does
  // the router prefix scan once its constants are read.
  scan_django_import(root, st);
  prescan_models(root, st);
  const std::vector<ModuleStatement> statements = module_level_statements(root, source);
  for (const ModuleStatement& s : statements) {
    const TSNode child = s.node;
    TSNode cls = child;
    if (is(child, "decorated_definition")) {
      auto def = split_decorated(child).second;
      if (!def) continue;
      cls = *def;
    }
    if (is(cls, "class_definition")) {
      TSNode name = field(cls, "name");
      if (present(name)) st.module_classes.emplace(text(name, source));
    }
  }
  scan_typing_names(statements, st);
  {
    std::vector<TSNode> nodes;
    nodes.reserve(statements.size());
    for (const ModuleStatement& s : statements)
      if (!s.type_only) nodes.push_back(s.node);
    scan_py_paths(nodes, st);
  }
  // After the module's constants, which a router's prefix may name.
  scan_router_prefixes(root, st);
  std::unordered_set<std::string_view> implemented;
  if (!st.overload_names.empty() || !st.typing_modules.empty()) {
    std::vector<TSNode> nodes;
    nodes.reserve(statements.size());
    for (const ModuleStatement& s : statements) nodes.push_back(s.node);
    implemented = implemented_functions(nodes, st);
  }
  {
    std::vector<TSNode> outright;  // where routes are read: the statements outside blocks
    for (const ModuleStatement& s : statements)
      if (!s.in_block) outright.push_back(s.node);
    scan_django_lists(outright, st);
  }
  for (const ModuleStatement& s : statements) dispatch(s, implemented, st);

  using vesk_core::diag::diag_line;
  if (st.routes_composed != 0)
    diag_line(fmt::format("[py-routes] composed {} routes under {} router prefixes in {}", st.routes_composed,
                          st.router_prefixes.size(), path));
  if (st.django_queries != 0 || st.django_models != 0)
    diag_line(fmt::format("[orm-django] models={} implicit={} queries={} in {}", st.django_models,
                          st.django_implicit_tables, st.django_queries, path));

  std::vector<vesk_grammars::SeenCall> seen = vesk_grammars::seen_calls(root, source, "python");
  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  for (const UnresolvedCall& c : st.calls) {
    // A function of the file binds only a call its parameters can take.
    bool local = false;
    const std::optional<NodeId> target = in_file_target(c, st, local);
    if (local)
      fp.calls.push_back({c.from, c.qualifier, c.line, c.labels, true});
    else if (target && vesk_code_domain::fits_declared(st.nav, *target, c.labels))
      st.edges.push_back(vesk_code_domain::evidence::intra_file_call("python", c.from, *target, c.line));
    else
      fp.calls.push_back({c.from, c.qualifier, c.line, c.labels});
  }
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.unresolved = std::move(st.refs);
  fp.nav = std::move(st.nav);
  fp.properties = std::move(st.property_ids);
  vesk_grammars::keep_unread_calls(std::move(seen), source, "python", fp);
  return fp;
}

}  // namespace vesk_parser_python
