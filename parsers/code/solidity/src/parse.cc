// Declarations of one Solidity file, the calls and emitted events of its
// functions, its imports and the NatSpec tags of its documented declarations.
#include <fmt/format.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"
#include "vesk/parser_solidity/parse.h"

namespace vesk_parser_solidity {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_grammars::field;
using vesk_grammars::named_children;

using vesk_grammars::present;
using vesk_grammars::is;
std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

// An "expression" with exactly one named child stands for that child.
TSNode unwrap(TSNode n) {
  while (is(n, "expression") && ts_node_named_child_count(n) == 1) n = ts_node_named_child(n, 0);
  return n;
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

struct NatspecCounts {
  std::uint64_t tags = 0, param = 0, ret = 0, notice = 0, dev = 0, other = 0, nodes = 0;
};

struct SolState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<std::string> interfaces;
  NatspecCounts natspec;
};

struct SolFile {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module;
  RepoId repo;
};

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

std::set<std::string, std::less<>> names_under(TSNode decl, std::string_view source,
                                               std::initializer_list<std::string_view> kinds) {
  std::set<std::string, std::less<>> out;
  for (TSNode c : named_children(decl))
    for (std::string_view k : kinds)
      if (is(c, k)) {
        const std::string_view name = text_of(field(c, "name"), source);
        if (!name.empty()) out.emplace(name);
      }
  return out;
}

// The DOC_TAGS cell of a declaration with NatSpec comments, with each param
// and return tag bound only to a name the declaration really has.
std::optional<Cell> natspec_cell(TSNode decl, std::string_view source, NatspecCounts& counts) {
  auto lines = vesk_doc::leading_doc_lines_where(decl, source, is_natspec_comment);
  if (!lines) return std::nullopt;
  std::vector<vesk_doc::DocTag> tags = vesk_doc::split_doc_tags(*lines, "notice");
  if (tags.empty()) return std::nullopt;
  const auto params = names_under(decl, source, {"event_parameter", "error_parameter", "parameter"});
  std::set<std::string, std::less<>> returns;
  for (TSNode c : named_children(decl))
    if (is(c, "return_type_definition")) returns.merge(names_under(c, source, {"parameter"}));
  vesk_core::json::Writer w;
  w.begin_object().field("style", "natspec").key("tags").begin_array();
  for (vesk_doc::DocTag& t : tags) {
    if (t.name && ((t.tag == "param" && !params.contains(*t.name)) || (t.tag == "return" && !returns.contains(*t.name))))
      t.unbind_name();
    w.begin_object().field("tag", t.tag);
    if (t.name) w.field("name", *t.name);
    w.field("text", t.text).end_object();
    if (t.tag == "param") ++counts.param;
    else if (t.tag == "return") ++counts.ret;
    else if (t.tag == "notice") ++counts.notice;
    else if (t.tag == "dev") ++counts.dev;
    else ++counts.other;
  }
  w.end_array().end_object();
  ++counts.nodes;
  counts.tags += tags.size();
  return Cell{ck::DOC_TAGS, CellPayload::json(w.take())};
}

std::vector<Cell> entity_cells(TSNode decl, const SolFile& f, SolState& st) {
  std::vector<Cell> cells = vesk_doc::entity_cells(decl, f.source, f.path);
  if (auto tags = natspec_cell(decl, f.source, st.natspec)) cells.push_back(std::move(*tags));
  return cells;
}

NodeId emit(TSNode decl, const SolFile& f, vesk_core::NodeKindId kind, const std::string& container_qname,
            NodeId container, std::string_view name, SolState& st) {
  const std::string qname = fmt::format("{}::{}", container_qname, name);
  const NodeId id = code_id(f.repo, kind, qname);
  st.nodes.push_back({id, f.repo, Confidence::Strong, entity_cells(decl, f, st)});
  st.edges.push_back({container, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, container);
  return id;
}

void visit_named(TSNode decl, const SolFile& f, vesk_core::NodeKindId kind, const std::string& container_qname,
                 NodeId container, SolState& st) {
  const std::string_view name = text_of(field(decl, "name"), f.source);
  if (name.empty()) return;
  emit(decl, f, kind, container_qname, container, name, st);
}

// Body walks: later siblings first, nested functions never entered.
template <class Visit>
void walk_body(TSNode body, Visit&& visit) {
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    visit(n);
    for (TSNode c : named_children(n))
      if (!is(c, "function_definition")) stack.push_back(c);
  }
}

void collect_calls(TSNode body, NodeId fn, const SolFile& f, SolState& st) {
  walk_body(body, [&](TSNode n) {
    if (!is(n, "call_expression")) return;
    const TSNode callee = unwrap(field(n, "function"));
    if (!present(callee)) return;
    if (is(callee, "member_expression")) {
      const std::string object(vesk_grammars::receiver_text(field(callee, "object"), f.source));
      std::string property(text_of(field(callee, "property"), f.source));
      if (object == "this" || object == "super") st.calls.push_back({fn, cq::SelfMethod{std::move(property)}, row32(n)});
      else st.calls.push_back({fn, cq::Attribute{object, std::move(property)}, row32(n)});
    } else if (is(callee, "identifier")) {
      st.calls.push_back({fn, cq::SelfMethod{std::string(text_of(callee, f.source))}, row32(n)});
    } else {
      st.calls.push_back({fn, cq::ComplexReceiver{std::string(vesk_grammars::receiver_text(callee, f.source)), ""}, row32(n)});
    }
  });
}

void collect_emits(TSNode body, NodeId fn, const std::string& contract_qname, const SolFile& f, SolState& st) {
  walk_body(body, [&](TSNode n) {
    if (!is(n, "emit_statement")) return;
    const std::string_view event = text_of(unwrap(field(n, "name")), f.source);
    if (event.empty()) return;
    st.edges.push_back({fn, code_id(f.repo, nk::EVENT_EMITTER, fmt::format("{}::{}", contract_qname, event)),
                        ec::EVENT_FLOWS, Confidence::Strong, {}});
  });
}

bool interface_style(std::string_view name) {
  if (name.size() < 2 || name[0] != 'I') return false;
  return vesk_code_domain::unicode_case::is_uppercase(vesk_code_domain::unicode_case::decode(name, 1).cp);
}

bool literal_value(TSNode value) {
  const TSNode v = unwrap(value);
  for (std::string_view k : {"true", "false", "string", "number_literal", "string_literal", "boolean_literal",
                             "hex_string_literal", "unicode_string_literal"})
    if (is(v, k)) return true;
  return false;
}

void visit_contract(TSNode decl, const SolFile& f, vesk_core::NodeKindId kind, SolState& st) {
  const std::string_view name = text_of(field(decl, "name"), f.source);
  if (name.empty()) return;
  const std::string qname = fmt::format("{}::{}", f.module_qname, name);
  const NodeId id = emit(decl, f, kind, std::string(f.module_qname), f.module, name, st);
  for (TSNode spec : named_children(decl)) {
    if (!is(spec, "inheritance_specifier")) continue;
    const TSNode ancestor = field(spec, "ancestor");
    if (!present(ancestor)) continue;
    std::string_view base;
    for (TSNode c : named_children(ancestor))
      if (is(c, "identifier")) base = text_of(c, f.source);
    if (base.empty()) {
      base = text_of(ancestor, f.source);
      if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(dot + 1);
    }
    if (base.empty()) continue;
    const bool implements = st.interfaces.contains(std::string(base)) || interface_style(base);
    st.refs.push_back({id, f.module, cq::Bare{std::string(base)}, implements ? ec::IMPLEMENTS : ec::INHERITS_FROM,
                       row32(ancestor)});
  }
  for (TSNode m : named_children(field(decl, "body"))) {
    if (is(m, "event_definition")) {
      visit_named(m, f, nk::EVENT_EMITTER, qname, id, st);
    } else if (is(m, "enum_declaration")) {
      visit_named(m, f, nk::ENUM, qname, id, st);
    } else if (is(m, "struct_declaration")) {
      visit_named(m, f, nk::STRUCT, qname, id, st);
    } else if (is(m, "function_definition")) {
      const std::string_view fname = text_of(field(m, "name"), f.source);
      if (fname.empty()) continue;
      const NodeId fn = emit(m, f, nk::METHOD, qname, id, fname, st);
      const TSNode body = field(m, "body");
      if (!present(body)) continue;
      collect_calls(body, fn, f, st);
      collect_emits(body, fn, qname, f, st);
    } else if (is(m, "state_variable_declaration")) {
      const std::string_view vname = text_of(field(m, "name"), f.source);
      if (vname.empty()) continue;
      if (literal_value(field(m, "value")) && !vesk_doc::leading_doc(m, f.source)) continue;
      emit(m, f, nk::STATE_VAR, qname, id, vname, st);
    }
  }
}

// The quoted source of an import: `import {A} from "./A.sol";` and
// `import * as L from './L.sol';` both name the file they read.
std::string import_path(TSNode directive, std::string_view source) {
  const TSNode src = field(directive, "source");
  std::string_view text = present(src) ? text_of(src, source) : std::string_view{};
  if (text.empty()) {
    text = trim(text_of(directive, source));
    if (text.starts_with("import ")) text.remove_prefix(7);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    text = trim(text);
  }
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

bool is_natspec_comment(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.size() < 3) return false;
  if (text.starts_with("///")) return true;
  return text.starts_with("/**") && !text.starts_with("/**/");
}

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_solidity());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  SolState st;
  walk_body(root, [&](TSNode n) {
    if (is(n, "interface_declaration")) {
      const std::string_view name = text_of(field(n, "name"), source);
      if (!name.empty()) st.interfaces.emplace(name);
    }
  });
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  const SolFile f{source, path, module_qname, module, repo};
  const std::string mq(module_qname);
  for (TSNode n : vesk_grammars::named_children_through_errors(root)) {
    if (is(n, "import_directive")) {
      std::string target = import_path(n, source);
      if (!target.empty()) st.imports.push_back({mq, it::Module{std::move(target), std::nullopt}, row32(n)});
    } else if (is(n, "enum_declaration")) {
      visit_named(n, f, nk::ENUM, mq, module, st);
    } else if (is(n, "struct_declaration")) {
      visit_named(n, f, nk::STRUCT, mq, module, st);
    } else if (is(n, "contract_declaration")) {
      visit_contract(n, f, nk::CLASS, st);
    } else if (is(n, "interface_declaration")) {
      visit_contract(n, f, nk::INTERFACE, st);
    } else if (is(n, "library_declaration")) {
      visit_contract(n, f, nk::PACKAGE, st);
    }
  }
  const NatspecCounts& c = st.natspec;
  if (c.tags > 0)
    vesk_core::diag::diag_line(fmt::format("[natspec] tags={} (param={} return={} notice={} dev={} other={}) nodes={} path={}",
                                           c.tags, c.param, c.ret, c.notice, c.dev, c.other, c.nodes, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.refs);
  fp.nav = std::move(st.nav);
  return fp;
}

}  // namespace vesk_parser_solidity
