// Import statements, exported constants and enums.
#include <fmt/format.h>

#include "internal.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_typescript {

namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::ImportStmt;
using vesk_core::Cell;
using vesk_core::CellPayload;

namespace {

// Number of UTF-8 characters (the text is valid UTF-8).
std::size_t char_count(std::string_view s) {
  // A byte of the form 10xxxxxx continues a character, so only the first byte of each character is
  // counted: "é" takes two bytes and counts as 1.
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Whether an exported constant's value is worth a node of its own.
bool const_worth_a_node(TSNode declarator, bool documented, std::string_view source, const Acc& acc) {
  // The tests below run in a fixed order: no value, function value, documented, then plain
  // literal. The first one that applies decides.
  TSNode value = field(declarator, "value");
  // With no value to judge, as in `declare const X: string`, only a doc comment earns the node.
  if (!present(value)) return documented;
  // A function, or a function wrapped in calls, is a FUNCTION node already.
  if (is_function_literal(value) || !wrapped_functions(value, source, acc).empty()) return false;
  // Placed after the function test, so a documented function does not get a second node, and
  // before the literal tests, so a documented `= 3` is kept.
  if (documented) return true;
  if (is(value, "true") || is(value, "false") || is(value, "number")) return false;
  // The length is taken without quotes and in characters: 31 are too few, 32 are enough. Only
  // these literal kinds are dropped; `null`, `-1` or a short template string falls through and
  // gets a node.
  if (is(value, "string") && char_count(strip_string_quotes(text(value, source))) < 32) return false;
  return true;
}

}  // namespace

// Turns one import statement into one ImportStmt per name it binds, or a single one without an
// alias when it binds none. The statement's shape decides: a `require` clause, a bare specifier,
// or a clause with default, namespace and named parts.
void collect_import(TSNode stmt, std::string_view source, std::string_view module_qname, Acc& acc) {
  TSNode src = field(stmt, "source");
  if (!present(src)) {
    // `import x = require('./a')` binds as `const x = require('./a')`.
    TSNode clause = first_named_child_of_kind(stmt, "import_require_clause");
    TSNode name = first_named_child_of_kind(clause, "identifier");
    TSNode required = field(clause, "source");
    if (present(name) && present(required))
      acc.imports.push_back(ImportStmt{std::string(module_qname),
                                       it::Symbol{strip_string_quotes(text(required, source)), "default",
                                                  std::string(text(name, source)), 0},
                                       start_row(stmt)});
    return;
  }
  const std::string spec = strip_string_quotes(text(src, source));
  const std::uint32_t line = start_row(stmt);
  // Every target gets the statement's start row, so a name on the fourth line of a long import
  // list still cites the line where the statement begins.
  auto add = [&](vesk_code_domain::ImportTarget target) {
    acc.imports.push_back(ImportStmt{std::string(module_qname), std::move(target), line});
  };
  TSNode clause = first_named_child_of_kind(stmt, "import_clause");
  if (!present(clause)) {
    // `import './setup'` loads the module without binding a name; the empty alias makes
    // note_imported_names pass over it.
    add(it::Module{spec, std::nullopt});
    return;
  }
  // One clause may hold several parts: `import A, { b as c } from 'x'` gives the symbol "default"
  // with alias A, then the symbol b with alias c.
  for (TSNode part : named_children(clause)) {
    const std::string_view k = kind(part);
    if (k == "identifier") {
      // The local name of a default import goes into the alias, since the name exported by the
      // other module is "default".
      add(it::Symbol{spec, "default", std::string(text(part, source)), 0});
    } else if (k == "namespace_import") {
      for (TSNode id : named_children(part))
        if (is(id, "identifier")) add(it::Module{spec, std::string(text(id, source))});
    } else if (k == "named_imports") {
      for (TSNode specifier : named_children(part)) {
        if (!is(specifier, "import_specifier")) continue;
        TSNode name = field(specifier, "name");
        if (!present(name)) continue;
        TSNode alias = field(specifier, "alias");
        // Without an `as`, the alias stays empty and the exported name is also the local one.
        add(it::Symbol{spec, std::string(text(name, source)),
                       present(alias) ? std::optional<std::string>(text(alias, source)) : std::nullopt, 0});
      }
    }
  }
}

void visit_exported_const(TSNode declaration, const FileCtx& ctx, Acc& acc) {
  // `export let` and `export var` reach this visitor too if the caller passes them, and leave no
  // node.
  if (!has_token(declaration, "const")) return;
  // The doc is read once for the whole declaration, so in a documented `export const A = 1, B = 2`
  // both constants count as documented and both carry the DOC cell.
  const std::optional<std::string> doc = vesk_doc::leading_doc(declaration, ctx.source);
  for (TSNode d : named_children(declaration)) {
    if (!is(d, "variable_declarator")) continue;
    TSNode name_node = field(d, "name");
    // A destructuring pattern has no single name to build a qualified name from, so it is skipped.
    if (!is(name_node, "identifier")) continue;
    if (!const_worth_a_node(d, doc.has_value(), ctx.source, acc)) continue;
    const std::string_view name = text(name_node, ctx.source);
    const std::string qname = fmt::format("{}::{}", ctx.module_qname, name);
    const NodeId id = NodeId::from_parts("code", ctx.repo, nk::STATE_VAR, qname);
    std::vector<Cell> cells;
    // The cell holds the declarator alone, `A = 1`, without the `export const` before it.
    cells.push_back(Cell{ck::CODE, CellPayload::text(std::string(text(d, ctx.source)))});
    cells.push_back(Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(d, ctx.path))});
    if (doc) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
    push_node(acc, id, ctx.repo, std::move(cells));
    push_edge(acc, ctx.module_id, id, ec::DEFINES);
    acc.nav.record(id, name, qname, nk::STATE_VAR, ctx.module_id);
  }
}

void visit_enum(TSNode declaration, const FileCtx& ctx, Acc& acc) {
  TSNode name_node = field(declaration, "name");
  if (!present(name_node)) return;
  const std::string name(text(name_node, ctx.source));
  const std::string qname = fmt::format("{}::{}", ctx.module_qname, name);
  NodeId enum_id;
  if (auto known = acc.enums.find(name); known != acc.enums.end()) {
    // Declaration merging: members of every declaration join the first one.
    enum_id = known->second;
  } else {
    // Only the first declaration supplies the enum's cells and its DEFINES edge; a later one of
    // the same name just adds members.
    enum_id = NodeId::from_parts("code", ctx.repo, nk::ENUM, qname);
    push_node(acc, enum_id, ctx.repo, build_cells_from(declaration, std::nullopt, ctx.source, ctx.path));
    push_edge(acc, ctx.module_id, enum_id, ec::DEFINES);
    acc.nav.record(enum_id, name, qname, nk::ENUM, ctx.module_id);
    acc.enums.emplace(name, enum_id);
  }
  for (TSNode member : named_children(field(declaration, "body"))) {
    // A plain member is its own name node, while one with a value wraps the name: in `enum E { A,
    // B = 2 }`, A is read directly and B through the "name" field.
    TSNode name_of = member;
    if (is(member, "enum_assignment")) {
      name_of = field(member, "name");
      if (!present(name_of)) continue;
    }
    std::string member_name;
    if (is(name_of, "string"))
      member_name = strip_string_quotes(text(name_of, ctx.source));
    else if (is(name_of, "property_identifier"))
      member_name = std::string(text(name_of, ctx.source));
    // The name is still empty for any kind of node not handled above, and such a member gets no
    // node.
    if (member_name.empty()) continue;
    NamePair key{name, member_name};
    // A member name seen before, in this declaration or a merged one, keeps its first node and
    // gets no second edge.
    if (acc.enum_members.contains(key)) continue;
    const std::string member_qname = fmt::format("{}::{}", qname, member_name);
    const NodeId id = NodeId::from_parts("code", ctx.repo, nk::ATTRIBUTE, member_qname);
    push_node(acc, id, ctx.repo, build_cells_from(member, std::nullopt, ctx.source, ctx.path));
    push_edge(acc, enum_id, id, ec::HAS_ATTRIBUTE);
    acc.nav.record(id, member_name, member_qname, nk::ATTRIBUTE, enum_id);
    // The key is moved here, so it must not be read after this line.
    acc.enum_members.emplace(std::move(key), id);
  }
}

void note_imported_names(std::span<const ImportStmt> imports, NameSet& out) {
  for (const ImportStmt& s : imports) {
    if (const auto* m = std::get_if<it::Module>(&s.target)) {
      if (m->alias) out.insert(*m->alias);
    } else if (const auto* sym = std::get_if<it::Symbol>(&s.target)) {
      // What counts is the name usable in this file: `{ b as c }` adds c, `{ b }` adds b.
      out.insert(sym->alias ? *sym->alias : sym->name);
    }
  }
}

NameSet imported_names(const std::vector<ImportStmt>& imports) {
  NameSet out;
  note_imported_names(imports, out);
  return out;
}

NameSet inject_import_bindings(const std::vector<ImportStmt>& imports) {
  NameSet out;
  // The match is on the exported name, not the local one: `{ inject as di }` yields "di", while `{
  // other as inject }` yields nothing.
  for (const ImportStmt& s : imports)
    if (const auto* sym = std::get_if<it::Symbol>(&s.target); sym && sym->name == "inject")
      out.insert(sym->alias ? *sym->alias : std::string("inject"));
  return out;
}

}  // namespace vesk_parser_typescript
