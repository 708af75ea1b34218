// The parse driver: entries, the top-level walk and the steps after it.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "http_client.h"
#include "internal.h"
#include "vesk/code_domain/js_client_packages.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/diag.h"
#include "vesk/grammars/syntax.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_typescript/parse.h"

namespace vesk_parser_typescript {

namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;

namespace {

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const std::string_view tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

std::string qualify(std::string_view prefix, std::string_view name) { return fmt::format("{}::{}", prefix, name); }

// Whether the text holds a router method call: ".get(", ".post(", ....
bool may_declare_routes(std::string_view source) {
  for (std::string_view m : {".get(", ".post(", ".put(", ".delete(", ".patch(", ".options(", ".head(", ".all("})
    if (source.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// JSX can only be read with the TSX grammar; the plain TypeScript grammar turns
// components into error nodes. ".ts" and Vue script blocks keep TypeScript,
// where "<T>x" is a type assertion rather than an element; every JavaScript
// file (.js, .jsx, and the ES and CommonJS modules .mjs and .cjs) may hold JSX.
bool reads_jsx(std::string_view path) {
  for (std::string_view ext : {".tsx", ".jsx", ".js", ".mjs", ".cjs"})
    if (ends_with_ascii_ci(path, ext)) return true;
  return false;
}

bool reads_typescript(std::string_view path) {
  for (std::string_view ext : {".ts", ".tsx", ".mts", ".cts"})
    if (ends_with_ascii_ci(path, ext)) return true;
  return false;
}

namespace {

// The FUNCTION node of the module named `name`, its cells those of
// `cells_of`: node, DEFINES edge, function table entry and navigation record.
NodeId declare_function(std::string_view name, TSNode cells_of, const FileCtx& ctx, Acc& acc) {
  const std::string qname = qualify(ctx.module_qname, name);
  const NodeId id = NodeId::from_parts("code", ctx.repo, nk::FUNCTION, qname);
  push_node(acc, id, ctx.repo, build_cells_from(cells_of, std::nullopt, ctx.source, ctx.path));
  push_edge(acc, ctx.module_id, id, ec::DEFINES);
  acc.functions.insert_or_assign(std::string(name), id);
  acc.nav.record(id, name, qname, nk::FUNCTION, ctx.module_id);
  return id;
}

// Levels of wrapping calls looked down for a function literal
// (`memo(forwardRef(() => ...))` is two).
constexpr int MAX_WRAPPERS = 8;

}  // namespace

bool is_function_literal(TSNode n) {
  return is(n, "arrow_function") || is(n, "function_expression") || is(n, "generator_function");
}

namespace {

// A call that wraps a function by name: `f(...)`, or `m.f(...)` on a module
// the file imports (`React.forwardRef`). A method of some other value
// (`list.map(...)`, `a.b.then(...)`) makes a value of its own, no function.
bool calls_a_wrapper(TSNode call, std::string_view source, const Acc& acc) {
  if (!is(call, "call_expression")) return false;
  TSNode callee = field(call, "function");
  if (is(callee, "identifier")) return true;
  if (!is(callee, "member_expression")) return false;
  TSNode object = field(callee, "object");
  return is(object, "identifier") && acc.import_names && acc.import_names->contains(std::string(text(object, source)));
}

}  // namespace

std::vector<TSNode> wrapped_functions(TSNode value, std::string_view source, const Acc& acc) {
  std::vector<TSNode> found;
  TSNode call = value;
  for (int level = 0; level < MAX_WRAPPERS && calls_a_wrapper(call, source, acc); ++level) {
    TSNode inner{};
    for (TSNode arg : named_children(field(call, "arguments"))) {
      if (is_function_literal(arg))
        found.push_back(arg);
      else if (!present(inner) && calls_a_wrapper(arg, source, acc))
        inner = arg;
    }
    if (!found.empty() || !present(inner)) break;
    call = inner;
  }
  return found;
}

void make_function(std::string_view name, TSNode cells_of, const FileCtx& ctx, Acc& acc) {
  const NodeId id = declare_function(name, cells_of, ctx, acc);
  record_callable(id, cells_of, ctx.source, acc);
  TSNode body = field(cells_of, "body");
  if (present(body)) collect_calls_in(body, ctx.source, id, std::nullopt, acc);
}

void make_wrapped_function(std::string_view name, TSNode value, std::span<const TSNode> literals,
                           const FileCtx& ctx, Acc& acc) {
  const NodeId id = declare_function(name, value, ctx, acc);
  record_callable(id, literals.front(), ctx.source, acc, false);
  for (TSNode fn : literals) {
    for (TSNode p : named_children(field(fn, "parameters"))) record_parameter_type(p, id, ctx.source, acc);
    if (TSNode body = field(fn, "body"); present(body)) collect_calls_in(body, ctx.source, id, std::nullopt, acc);
  }
  // The wrapping calls run as the module loads.
  collect_calls_in(value, ctx.source, ctx.module_id, std::nullopt, acc, literals);
}

namespace {

void visit_function_declaration(TSNode decl, const FileCtx& ctx, Acc& acc) {
  TSNode name = field(decl, "name");
  if (!present(name)) return;
  make_function(text(name, ctx.source), decl, ctx, acc);
}

// The declarators of a top-level declaration: a function value (or one a
// call wraps, or one a CommonJS chain also exports) is a function of the
// module under the declared name; the calls of any other value are the
// module's, as it runs them when it loads.
void visit_declarators(TSNode decl, const FileCtx& ctx, Acc& acc) {
  for (TSNode d : named_children(decl)) {
    if (!is(d, "variable_declarator")) continue;
    record_declared_type(d, decl, ctx.module_id, ctx.source, acc);
    TSNode value = field(d, "value");
    if (!present(value)) continue;
    TSNode name = field(d, "name");
    const bool named = is(name, "identifier");
    if (is_function_literal(value)) {
      if (named) make_function(text(name, ctx.source), value, ctx, acc);
      continue;
    }
    if (named && visit_exporting_declarator(d, ctx, acc)) continue;
    if (named) {
      if (const std::vector<TSNode> literals = wrapped_functions(value, ctx.source, acc); !literals.empty()) {
        make_wrapped_function(text(name, ctx.source), value, literals, ctx, acc);
        continue;
      }
    }
    // What a require stands for was read before the walk.
    if (acc.may_require && required_under(value, ctx.source)) continue;
    collect_calls_in(value, ctx.source, ctx.module_id, std::nullopt, acc);
  }
}

// Statements whose calls run when the module loads, besides expressions.
bool is_top_block_statement(std::string_view k) {
  static constexpr std::string_view kinds[] = {"if_statement",    "for_statement",      "for_in_statement",
                                               "while_statement", "do_statement",       "try_statement",
                                               "switch_statement", "statement_block",   "labeled_statement"};
  return std::find(std::begin(kinds), std::end(kinds), k) != std::end(kinds);
}

void visit_interface(TSNode decl, const FileCtx& ctx, Acc& acc) {
  TSNode name_node = field(decl, "name");
  if (!present(name_node)) return;
  const std::string_view name = text(name_node, ctx.source);
  const std::string qname = qualify(ctx.module_qname, name);
  const NodeId id = NodeId::from_parts("code", ctx.repo, nk::INTERFACE, qname);
  push_node(acc, id, ctx.repo, build_cells_from(decl, std::nullopt, ctx.source, ctx.path));
  push_edge(acc, ctx.module_id, id, ec::DEFINES);
  acc.nav.record(id, name, qname, nk::INTERFACE, ctx.module_id);
  // The methods the interface declares (`find(id: string): Repo;`): a call on
  // a receiver the code types by the interface binds to them.
  if (TSNode body = field(decl, "body"); present(body)) {
    for (TSNode m : named_children(body)) {
      if (!is(m, "method_signature")) continue;
      TSNode n = field(m, "name");
      if (!is(n, "property_identifier")) continue;
      const std::string_view method = text(n, ctx.source);
      const std::string mq = qualify(qname, method);
      const NodeId mid = NodeId::from_parts("code", ctx.repo, nk::METHOD, mq);
      if (acc.members.contains(OwnedName{id, std::string(method)})) continue;  // an overload: its first signature
      push_node(acc, mid, ctx.repo, build_cells_from(m, std::nullopt, ctx.source, ctx.path));
      push_edge(acc, id, mid, ec::DEFINES);
      acc.members.insert_or_assign(OwnedName{id, std::string(method)}, mid);
      acc.nav.record(mid, method, mq, nk::METHOD, id);
    }
  }
  for (TSNode clause : named_children(decl)) {
    if (!is(clause, "extends_type_clause")) continue;
    for (TSNode type : children_by_field(clause, "type")) {
      auto base = heritage_type_name(type, ctx.source);
      if (!base) continue;
      const bool listed = std::any_of(acc.unresolved.begin(), acc.unresolved.end(), [&](const auto& r) {
        const auto* bare = std::get_if<vesk_code_domain::call_qualifier::Bare>(&r.qualifier);
        return r.from == id && r.category == ec::INHERITS_FROM && bare && bare->name == *base;
      });
      if (listed) continue;
      acc.unresolved.push_back({id, ctx.module_id, vesk_code_domain::call_qualifier::Bare{*base}, ec::INHERITS_FROM,
                                start_row(type)});
    }
  }
}

}  // namespace

// Sets the TypeORM import flags from the file's top-level imports.
void prescan_imports(TSNode root, std::string_view source, Acc& acc) {
  bool nestjs = false;
  for (TSNode child : named_children(root)) {
    if (!is(child, "import_statement")) continue;
    TSNode src = field(child, "source");
    if (!present(src)) continue;
    const std::string spec = strip_string_quotes(text(src, source));
    if (spec == "typeorm" || spec.starts_with("typeorm/")) acc.typeorm.typeorm_import = true;
    if (spec == "@nestjs/typeorm") nestjs = true;
  }
  acc.typeorm.orm_import = acc.typeorm.typeorm_import || nestjs;
}

void print_post_walk_lines(const Acc& acc) {
  const auto& orm = acc.typeorm;
  const auto& c = acc.counters;
  using vesk_core::diag::diag_line;
  if (orm.entities != 0 || orm.repo_calls != 0)
    diag_line(fmt::format("[orm-typeorm] entities={} table_cells={} repo_calls={} file={}", orm.entities,
                          orm.table_cells, orm.repo_calls, acc.file));
  if (c.arrow_fields + c.function_fields + c.shadowed_fields != 0)
    diag_line(fmt::format("[ts-fields] function fields={} (arrow={} function={}) calls={} shadowed={} file={}",
                          c.arrow_fields + c.function_fields, c.arrow_fields, c.function_fields,
                          c.function_field_calls, c.shadowed_fields, acc.file));
  if (c.call_fields != 0)
    diag_line(fmt::format("[ts-state] call fields={} (signal={} other={}) calls={} file={}", c.call_fields,
                          c.signal_fields, c.call_fields > c.signal_fields ? c.call_fields - c.signal_fields : 0,
                          c.state_field_calls, acc.file));
  if (c.abstract_classes + c.abstract_methods != 0)
    diag_line(fmt::format("[ts-abstract] classes={} abstract_methods={} file={}", c.abstract_classes,
                          c.abstract_methods, acc.file));
}

void print_endpoint_arg_tally(const Acc& acc) {
  if (acc.endpoints.empty()) return;
  const NameSet imported = imported_names(acc.imports);
  std::uint64_t wrapper = 0, local = 0, fieldc = 0, method = 0, unresolved = 0;
  for (const EndpointCandidate& e : acc.endpoints) {
    if (e.ident_receiver && !imported.contains(*e.ident_receiver)) continue;
    if (e.path == "<unresolved>") {
      ++unresolved;
      continue;
    }
    switch (e.origin) {
      case PathOrigin::Wrapper: ++wrapper; break;
      case PathOrigin::Local: ++local; break;
      case PathOrigin::Field: ++fieldc; break;
      case PathOrigin::Method: ++method; break;
      case PathOrigin::None: break;
    }
  }
  if (wrapper + local + fieldc + method != 0)
    vesk_core::diag::diag_line(fmt::format("[ts-endpoint-args] wrapper={} local={} field={} method={} unresolved={} file={}",
                                           wrapper, local, fieldc, method, unresolved, acc.file));
}

void push_node(Acc& acc, NodeId id, RepoId repo, std::vector<Cell> cells) {
  acc.nodes.push_back(vesk_core::Node{id, repo, Confidence::Strong, std::move(cells)});
}

void push_edge(Acc& acc, NodeId from, NodeId to, vesk_core::EdgeCategoryId category) {
  acc.edges.push_back(vesk_core::Edge{from, to, category, Confidence::Strong, {}});
}

std::vector<Cell> build_cells_from(TSNode node, std::optional<TSNode> start, std::string_view source,
                                   std::string_view path) {
  const TSNode from = start ? *start : node;
  std::string code;
  const std::uint32_t s = ts_node_start_byte(from), e = ts_node_end_byte(node);
  if (s <= e && e <= source.size()) {
    const std::string_view bytes = source.substr(s, e - s);
    if (vesk_core::json::is_valid_utf8(bytes)) code.assign(bytes);
  }
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::CODE, CellPayload::text(std::move(code))});
  cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_span(from, node, path))});
  if (auto doc = vesk_doc::leading_doc(node, source)) cells.push_back(Cell{ck::DOC, CellPayload::text(std::move(*doc))});
  return cells;
}

namespace {

bool script_file(std::string_view path) {
  return path.ends_with(".js") || path.ends_with(".jsx") || path.ends_with(".mjs") || path.ends_with(".cjs") ||
         path.ends_with(".vue");
}

// A parameter's kind: 'v' a rest parameter, 'd' one with a default or
// marked optional, 'r' any other; none for TypeScript's `this` parameter,
// which no call passes.
std::optional<char> parameter_kind(TSNode p, std::string_view source) {
  TSNode pattern = p;
  if (is(p, "required_parameter") || is(p, "optional_parameter")) {
    pattern = field(p, "pattern");
    if (is(pattern, "this") || (present(pattern) && text(pattern, source) == "this")) return std::nullopt;
    if (is(pattern, "rest_pattern")) return 'v';
    if (is(p, "optional_parameter") || present(field(p, "value"))) return 'd';
    return 'r';
  }
  if (is(p, "rest_pattern")) return 'v';
  if (is(p, "assignment_pattern")) return 'd';
  return 'r';
}

}  // namespace

void record_callable(NodeId id, TSNode callable, std::string_view source, Acc& acc, bool declares) {
  std::uint32_t count = 0;
  vesk_code_domain::nav_fact::Parameters declared;
  TSNode params = field(callable, "parameters");
  if (present(params)) {
    for (TSNode p : named_children(params)) {
      if (is(p, "comment")) continue;
      ++count;
      if (is(p, "required_parameter") || is(p, "optional_parameter")) record_parameter_type(p, id, source, acc);
      if (const auto kind = parameter_kind(p, source)) {
        declared.labels += "_:";
        declared.kinds += *kind;
      }
    }
  } else if (present(field(callable, "parameter"))) {
    count = 1;
    declared.labels = "_:";
    declared.kinds = "r";
  }
  std::uint32_t& slot = acc.param_counts[id];
  slot = std::max(slot, count);
  // JavaScript passes `undefined` for an argument left out and drops (or
  // leaves to `arguments`) one past the parameters: any count fits.
  if (!declares || script_file(acc.file) || (!present(params) && declared.kinds.empty())) return;
  acc.nav.record_fact(id, std::move(declared));
}

namespace {

// Moves a top-level import statement's imports, read before the walk, into
// the accumulator; false for a statement that was not read then.
bool take_top_imports(TSNode stmt, const FileCtx& ctx, Acc& acc) {
  if (ctx.top_imports == nullptr) return false;
  auto& ranges = ctx.top_imports->ranges;
  const std::uint32_t start = ts_node_start_byte(stmt);
  const auto at = std::lower_bound(ranges.begin(), ranges.end(), start,
                                   [](const TopImports::Range& r, std::uint32_t s) { return r.start < s; });
  if (at == ranges.end() || at->start != start || at->id != stmt.id) return false;
  auto& imports = ctx.top_imports->imports;
  for (std::size_t i = at->begin; i < at->end; ++i) acc.imports.push_back(std::move(imports[i]));
  // Taken once: a second visit of the statement reads it afresh.
  at->id = nullptr;
  return true;
}

}  // namespace

void visit_top(TSNode node, const FileCtx& ctx, Acc& acc) {
  const std::string_view k = kind(node);
  if (k == "import_statement") {
    if (!take_top_imports(node, ctx, acc)) collect_import(node, ctx.source, ctx.module_qname, acc);
  } else if (k == "export_statement") {
    acc.exports_at_top = true;
    visit_export(node, ctx, acc);
    TSNode decl = field(node, "declaration");
    if (!present(decl)) return;
    if (is(decl, "lexical_declaration")) visit_exported_const(decl, ctx, acc);
    // A declaration is never itself an export statement: one level at most.
    if (!is(decl, "export_statement")) visit_top(decl, ctx, acc);
  } else if (k == "enum_declaration") {
    visit_enum(node, ctx, acc);
  } else if (k == "class_declaration" || k == "abstract_class_declaration") {
    visit_class(node, ctx, acc);
  } else if (k == "function_declaration") {
    visit_function_declaration(node, ctx, acc);
  } else if (k == "lexical_declaration" || k == "variable_declaration") {
    if (acc.may_require && !take_top_imports(node, ctx, acc))
      collect_require_declarations(node, ctx.source, ctx.module_qname, acc.imports);
    visit_declarators(node, ctx, acc);
  } else if (k == "interface_declaration") {
    visit_interface(node, ctx, acc);
  } else if (k == "expression_statement") {
    if (!visit_module_exports(node, ctx, acc)) collect_calls_in(node, ctx.source, ctx.module_id, std::nullopt, acc);
  } else if (is_top_block_statement(k)) {
    collect_calls_in(node, ctx.source, ctx.module_id, std::nullopt, acc);
  }
}

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  return parse_file_as(source, path, module_qname, repo, reads_jsx(path));
}

std::expected<FileParse, ParseError> parse_file_as(std::string_view source, std::string_view path,
                                                   std::string_view module_qname, RepoId repo, bool jsx) {
  auto parsed = jsx ? vesk_grammars::parse_source_repaired(source, tree_sitter_tsx(), &repair_jsx_text)
                    : vesk_grammars::parse_source(source, tree_sitter_typescript());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  vesk_grammars::TreePtr tree = std::move(*parsed);

  Acc acc;
  const NodeId module_id = NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  acc.repo = repo;
  acc.module = module_id;
  acc.module_qname = std::string(module_qname);
  acc.may_require = source.find("require") != std::string_view::npos;
  acc.may_route = !ends_with_ascii_ci(path, ".vue") && may_declare_routes(source);
  acc.test_file = vesk_code_domain::is_test_path(path).has_value();
  acc.file = std::string(path);

  const TSNode root = ts_tree_root_node(tree.get());
  push_node(acc, module_id, repo, build_cells_from(root, std::nullopt, source, path));
  acc.nav.record(module_id, last_segment(module_qname), module_qname, nk::MODULE);

  prescan_imports(root, source, acc);
  TopImports top_imports;
  {
    Acc imports_only;
    for (TSNode child : named_children(root)) {
      const std::size_t begin = imports_only.imports.size();
      if (is(child, "import_statement")) {
        collect_import(child, source, module_qname, imports_only);
      } else if (acc.may_require && (is(child, "lexical_declaration") || is(child, "variable_declaration"))) {
        // `const m = require('./a')` binds its names before the walk as an
        // import does (a declaration without one is listed all the same: the
        // walk then knows it holds none).
        collect_require_declarations(child, source, module_qname, imports_only.imports);
      } else {
        continue;
      }
      top_imports.ranges.push_back({ts_node_start_byte(child), child.id, begin, imports_only.imports.size()});
    }
    acc.import_names = imported_names(imports_only.imports);
    if (source.find("create(") != std::string_view::npos) {
      const vesk_code_domain::js_clients::ImportedNames names(imports_only.imports);
      for (const std::string& name : *acc.import_names)
        if (names.http_client(name)) acc.client_factories.insert(name);
    }
    note_react_imports(imports_only.imports, acc);
    top_imports.imports = std::move(imports_only.imports);
  }
  // supertest agents made later than the import send its requests.
  std::vector<vesk_code_domain::ImportStmt> agents;
  std::vector<vesk_code_domain::nav_fact::AgentMember> agent_members;
  supertest_agent_imports(root, source, module_qname, top_imports.imports, agents, agent_members);
  for (auto& m : agent_members) {
    acc.agent_members.insert(m.name);
    acc.nav.record_fact(module_id, std::move(m));
  }
  playwright_request_imports(root, source, module_qname, top_imports.imports, agents);
  if (!agents.empty()) note_imported_names(agents, *acc.import_names);
  acc.lookups.imported = &*acc.import_names;
  const FileCtx ctx{source, path, module_qname, module_id, repo, &top_imports};
  for (TSNode child : vesk_grammars::named_children_through_errors(root)) visit_top(child, ctx, acc);
  acc.imports.insert(acc.imports.end(), std::make_move_iterator(agents.begin()), std::make_move_iterator(agents.end()));
  print_post_walk_lines(acc);
  record_url_constants(root, source, acc);
  record_client_bases(root, source, acc);

  // The gate only drops endpoint candidates; inject bindings matter to it
  // only through inject calls.
  acc.tree_root = root;
  if (!acc.endpoints.empty())
    gate_non_http_receivers(acc, acc.injects.empty() ? NameSet{} : inject_import_bindings(acc.imports), source);
  acc.class_bodies.clear();
  acc.tree_root = TSNode{};
  print_endpoint_arg_tally(acc);

  // A file that imports, exports and requires nothing is a script: its
  // top-level names are global (a Vue component is always a module).
  if (!acc.exports_at_top && acc.imports.empty() && acc.exports.empty() && acc.commonjs_exports.empty() &&
      !ends_with_ascii_ci(path, ".vue"))
    acc.nav.record_fact(module_id, vesk_code_domain::nav_fact::Script{});
  const std::optional<std::uint32_t> error_row = vesk_grammars::first_error_row(root);
  std::vector<vesk_grammars::SeenCall> seen = vesk_grammars::seen_calls(root, source, "typescript");
  tree.reset();  // the tree is not needed to resolve calls: free it first
  FileParse out = resolve_intra_file(std::move(acc));
  out.first_error_row = error_row;
  vesk_grammars::keep_unread_calls(std::move(seen), source, "typescript", out);
  return out;
}

namespace {

// The bytes of one blank the TypeScript lexer skips at `at` (the extras'
// white space: ASCII and the Unicode spaces, the byte order mark, the zero
// widths), or 0.
std::size_t blank_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b < 0xc2) return 0;
  const auto next = [&](std::size_t i) -> unsigned {
    return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
  };
  if (b == 0xc2) return next(1) == 0xa0 ? 2 : 0;                // U+00A0
  if (b == 0xe1) return next(1) == 0x9a && next(2) == 0x80 ? 3 : 0;  // U+1680
  if (b == 0xe2 && next(1) == 0x80) {
    const unsigned c = next(2);
    // U+2000-U+200B, U+2028, U+2029, U+202F
    return (c >= 0x80 && c <= 0x8b) || c == 0xa8 || c == 0xa9 || c == 0xaf ? 3 : 0;
  }
  if (b == 0xe2 && next(1) == 0x81) return next(2) == 0x9f || next(2) == 0xa0 ? 3 : 0;  // U+205F, U+2060
  if (b == 0xe3) return next(1) == 0x80 && next(2) == 0x80 ? 3 : 0;                     // U+3000
  if (b == 0xef) return next(1) == 0xbb && next(2) == 0xbf ? 3 : 0;                     // U+FEFF
  return 0;
}

}  // namespace

FileParse parse_without_code(std::string_view source, std::string_view path, std::string_view module_qname,
                             RepoId repo) {
  Acc acc;
  const NodeId module_id = NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  acc.repo = repo;
  acc.module = module_id;
  acc.module_qname = std::string(module_qname);
  acc.test_file = vesk_code_domain::is_test_path(path).has_value();
  acc.file = std::string(path);
  // The MODULE node spans what a parse's root would: from the first byte
  // that is no blank to the end of the text.
  std::size_t start = 0;
  while (start < source.size()) {
    const std::size_t n = blank_at(source, start);
    if (n == 0) break;
    start += n;
  }
  const auto rows = [&](std::string_view t) { return static_cast<std::uint32_t>(std::count(t.begin(), t.end(), '\n')); };
  const std::uint32_t start_row = rows(source.substr(0, start));
  const std::uint32_t end_row = start_row + rows(source.substr(start));
  std::string code;
  if (vesk_core::json::is_valid_utf8(source.substr(start))) code.assign(source.substr(start));
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::CODE, CellPayload::text(std::move(code))});
  cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_rows(path, start_row, end_row))});
  push_node(acc, module_id, repo, std::move(cells));
  acc.nav.record(module_id, last_segment(module_qname), module_qname, nk::MODULE);
  return resolve_intra_file(std::move(acc));
}

}  // namespace vesk_parser_typescript

namespace vesk_parser_vue {

std::string_view script_block(std::string_view source) {
  const std::size_t open = source.find("<script");
  if (open == std::string_view::npos) return source;
  const std::size_t gt = source.find('>', open);
  if (gt == std::string_view::npos) return source;
  const std::size_t close = source.find("</script>", gt + 1);
  if (close == std::string_view::npos) return source;
  return source.substr(gt + 1, close - gt - 1);
}

bool script_reads_jsx(std::string_view source) {
  const std::size_t open = source.find("<script");
  if (open == std::string_view::npos) return false;
  const std::size_t gt = source.find('>', open);
  if (gt == std::string_view::npos) return false;
  const std::string_view tag = source.substr(open + 7, gt - open - 7);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (std::size_t at = tag.find("lang"); at != std::string_view::npos; at = tag.find("lang", at + 4)) {
    // The attribute itself, not the tail of another name (`xml:lang`, `data-lang`).
    if (at == 0 || !blank(tag[at - 1])) continue;
    std::size_t i = at + 4;
    while (i < tag.size() && blank(tag[i])) ++i;
    if (i == tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && blank(tag[i])) ++i;
    const char quote = i < tag.size() && (tag[i] == '"' || tag[i] == '\'') ? tag[i] : '\0';
    if (quote) ++i;
    std::size_t end = i;
    while (end < tag.size() && (quote ? tag[end] != quote : !blank(tag[end]) && tag[end] != '/')) ++end;
    std::string value(tag.substr(i, end - i));
    for (char& c : value)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "tsx" || value == "jsx";
  }
  return false;
}

std::string script_text(std::string_view source) {
  const std::string_view script = script_block(source);
  if (script.data() == source.data()) return std::string(source);
  // Everything before the block turns to spaces but its line breaks, so
  // every row, column and byte the parse reports is the file's own; what
  // follows the block is left out, as before.
  const auto before = static_cast<std::size_t>(script.data() - source.data());
  std::string text(before, ' ');
  for (std::size_t i = 0; i < before; ++i)
    if (source[i] == '\n') text[i] = '\n';
  text.append(script);
  return text;
}

bool opens_script(std::string_view source) {
  const std::size_t open = source.find("<script");
  return open != std::string_view::npos && source.find('>', open) != std::string_view::npos;
}

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo) {
  // A block written in TSX or JSX is read with the grammar that knows JSX.
  if (script_block(source).data() != source.data())
    return vesk_parser_typescript::parse_file_as(script_text(source), path, module_qname, repo,
                                                 script_reads_jsx(source));
  // A template alone holds no code: read as TypeScript it is error recovery
  // over every byte, many times what the template's own readers cost.
  if (!opens_script(source)) return vesk_parser_typescript::parse_without_code(source, path, module_qname, repo);
  auto parsed = vesk_parser_typescript::parse_file(source, path, module_qname, repo);
  // Without a script block the file holds no code: what the grammar makes of
  // its template is no syntax error of the file.
  if (parsed) parsed->first_error_row.reset();
  return parsed;
}

}  // namespace vesk_parser_vue

namespace vesk_parser_angular {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo) {
  return vesk_parser_typescript::parse_file(source, path, module_qname, repo);
}

}  // namespace vesk_parser_angular

namespace vesk_parser_react {

std::expected<vesk_code_domain::FileParse, vesk_code_domain::ParseError> parse_file(
    std::string_view source, std::string_view path, std::string_view module_qname, vesk_core::RepoId repo) {
  return vesk_parser_typescript::parse_file(source, path, module_qname, repo);
}

}  // namespace vesk_parser_react
