// Blocks of one HCL file: resources (named "infra:{kind}:{name}" so one
// resource declared in several files has one id), data sources, variables,
// outputs and module calls, and the edges between resources of the file.
#include <fmt/format.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/grammars/syntax.h"
#include "vesk/parser_terraform/parse.h"

namespace vesk_parser_terraform {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_grammars::named_children;

using vesk_grammars::is;
std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
// An index past the last named child, or a null parent, gives a zeroed TSNode that ts_node_is_null
// reports as null, so calls can be chained on a missing child.
TSNode named_child(TSNode n, std::uint32_t i) {
  return !ts_node_is_null(n) && i < ts_node_named_child_count(n) ? ts_node_named_child(n, i) : TSNode{};
}

// The casts to unsigned char are needed because std::isspace is undefined for negative values,
// which bytes of non-ASCII text can be where char is signed. The result is a view into the same
// text, empty if it was all blanks.
std::string_view trim(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

// The file path is not part of the id, so equal repository, kind and qualified name give the same
// id from whichever file they come. The kind is part of it, so a variable and a module with equal
// names stay apart.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

// The block type and its labels: identifiers and non-empty string labels.
std::vector<std::string> collect_labels(TSNode block, std::string_view source) {
  std::vector<std::string> labels;
  for (TSNode c : named_children(block)) {
    // Bare labels count as well as quoted ones, so resource aws_lb bare {} gives resource, aws_lb,
    // bare. The block's body is neither of the two node types, so nothing inside the braces turns
    // up as a label.
    if (is(c, "identifier")) {
      labels.emplace_back(text_of(c, source));
    } else if (is(c, "string_lit")) {
      // An empty string has no template_literal child and adds no label. A block such as resource
      // "aws_s3_bucket" "" {} therefore ends with two labels and fails the callers' check for
      // three.
      for (TSNode part : named_children(c))
        if (is(part, "template_literal")) {
          labels.emplace_back(text_of(part, source));
          break;
        }
    }
  }
  return labels;
}

// CODE, then POSITION as "path:start-end" with 1-based lines.
std::vector<Cell> entity_cells(TSNode node, std::string_view source, std::string_view path) {
  // Tree-sitter rows count from 0, hence the added 1; adding it as 1ull widens the 32-bit row
  // first, so the sum can't wrap.
  return {Cell{ck::CODE, CellPayload::text(std::string(text_of(node, source)))},
          Cell{ck::POSITION, CellPayload::text(fmt::format("{}:{}-{}", path, ts_node_start_point(node).row + 1ull,
                                                           ts_node_end_point(node).row + 1ull))}};
}

std::string resource_qname(std::string_view type, std::string_view name) {
  return vesk_code_domain::infra::qname(vesk_code_domain::infra::canonical_kind(type), name);
}

// The top-level blocks: those of the root and of its bodies.
std::vector<TSNode> top_blocks(TSNode root) {
  // Only bodies are descended into, never blocks, so a lifecycle block nested in a resource isn't
  // returned as an entity of its own.
  std::vector<TSNode> out;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::vector<TSNode> kids = named_children(n);
    // Pushing in reverse makes the first body come off the stack first, which keeps bodies in file
    // order.
    for (auto c = kids.rbegin(); c != kids.rend(); ++c) {
      if (is(*c, "body")) stack.push_back(*c);
    }
    for (TSNode c : kids)
      if (is(c, "block")) out.push_back(c);
  }
  return out;
}

// Maps each resource's address as expressions write it to its node id, for example
// aws_ecs_service.api to the id of infra:service:api. The id must be built exactly as visit_block
// builds it, or edges would point at nodes that don't exist. A repeated address overwrites its
// entry with an equal id.
std::map<std::string, NodeId> collect_resource_addresses(const std::vector<TSNode>& blocks, std::string_view source,
                                                         RepoId repo) {
  std::map<std::string, NodeId> map;
  for (TSNode block : blocks) {
    const auto labels = collect_labels(block, source);
    if (labels.size() >= 3 && labels[0] == "resource")
      map[labels[1] + "." + labels[2]] = code_id(repo, nk::INFRA_RESOURCE, resource_qname(labels[1], labels[2]));
  }
  return map;
}

// Every `root.attr` traversal under `value`, in document order. An explicit
// stack: values may nest arbitrarily deep.
std::vector<std::string> collect_ref_addresses(TSNode value, std::string_view source) {
  std::vector<std::string> out;
  std::vector<TSNode> stack{value};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "expression")) {
      // For aws_s3_bucket.b.id the first child is the variable aws_s3_bucket and the second the
      // access to b, giving aws_s3_bucket.b; later accesses such as id are ignored. By the same
      // rule data.aws_ami.base.id gives data.aws_ami, which can't match a resource address with
      // another root.
      const TSNode var = named_child(n, 0), get = named_child(n, 1);
      if (is(var, "variable_expr") && is(get, "get_attr")) {
        const std::string_view root = trim(text_of(var, source));
        const std::string_view attr = text_of(named_child(get, 0), source);
        if (!root.empty() && !attr.empty()) out.push_back(fmt::format("{}.{}", root, attr));
      }
    }
    const std::vector<TSNode> kids = named_children(n);
    // Children are pushed even after a match, so references inside lists, calls and string
    // templates are found too. Repeats are kept; visit_block drops them.
    for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back(*c);
  }
  return out;
}

struct TfState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  vesk_code_domain::CodeNav nav;
};

// Read-only context shared by all visits of one file. The text members are views and resources is
// a reference, so the source, path, module name and map must outlive it.
struct TfFile {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module;
  RepoId repo;
  const std::map<std::string, NodeId>& resources;
};

// Takes only attributes directly in the block's body. Those of nested blocks are left out, so a
// resource named in lifecycle's ignore_changes creates no edge.
std::vector<TSNode> body_attributes(TSNode block) {
  std::vector<TSNode> out;
  for (TSNode body : named_children(block))
    if (is(body, "body"))
      for (TSNode a : named_children(body))
        if (is(a, "attribute")) out.push_back(a);
  return out;
}

// Records one entity in three places that must agree on its id: the node, the edge from the file's
// module to it, and the navigation entry under that module. The caller computes the id from the
// same kind and qualified name.
void add_node(TSNode block, const TfFile& f, vesk_core::NodeKindId kind, const std::string& qname,
              std::string_view name, vesk_core::EdgeCategoryId category, TfState& st, NodeId id) {
  st.nodes.push_back({id, f.repo, Confidence::Strong, entity_cells(block, f.source, f.path)});
  st.edges.push_back({f.module, id, category, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, f.module);
}

// Dispatches on the first label. Other block types, such as provider or locals, and blocks with
// too few labels match no branch and leave the state untouched.
void visit_block(TSNode block, const TfFile& f, TfState& st) {
  const auto labels = collect_labels(block, f.source);
  if (labels.empty()) return;
  const std::string& type = labels[0];
  if (type == "resource" && labels.size() >= 3) {
    const std::string address = labels[1] + "." + labels[2];
    const std::string qname = resource_qname(labels[1], labels[2]);
    const NodeId id = code_id(f.repo, nk::INFRA_RESOURCE, qname);
    add_node(block, f, nk::INFRA_RESOURCE, qname, address, ec::DEFINES, st, id);
    // Keyed by target and category together: a resource that mentions the same bucket in two
    // attributes and again in depends_on gets one INFRA_REFERENCES edge and one DEPENDS_ON edge.
    std::set<std::pair<NodeId, vesk_core::EdgeCategoryId>> seen;
    for (TSNode attr : body_attributes(block)) {
      const vesk_core::EdgeCategoryId category =
          text_of(named_child(attr, 0), f.source) == "depends_on" ? ec::DEPENDS_ON : ec::INFRA_REFERENCES;
      const TSNode value = named_child(attr, 1);
      if (ts_node_is_null(value)) continue;
      for (const std::string& ref : collect_ref_addresses(value, f.source)) {
        // A resource that reads its own attributes gets no edge to itself.
        if (ref == address) continue;
        const auto target = f.resources.find(ref);
        // Addresses not declared as resources in this file, such as var.region or a resource of
        // another file, are dropped here.
        if (target == f.resources.end()) continue;
        if (seen.emplace(target->second, category).second)
          st.edges.push_back({id, target->second, category, Confidence::Strong, {}});
      }
    }
  } else if (type == "data" && labels.size() >= 3) {
    const std::string address = fmt::format("data.{}.{}", labels[1], labels[2]);
    const std::string qname = fmt::format("{}::{}", f.module_qname, address);
    add_node(block, f, nk::STRUCT, qname, address, ec::DEFINES, st, code_id(f.repo, nk::STRUCT, qname));
  } else if ((type == "variable" || type == "output") && labels.size() >= 2) {
    const std::string address = fmt::format("{}.{}", type == "variable" ? "var" : "output", labels[1]);
    const std::string qname = fmt::format("{}::{}", f.module_qname, address);
    add_node(block, f, nk::FUNCTION, qname, address, ec::DEFINES, st, code_id(f.repo, nk::FUNCTION, qname));
  } else if (type == "module" && labels.size() >= 2) {
    const std::string qname = fmt::format("{}::{}", f.module_qname, labels[1]);
    add_node(block, f, nk::PACKAGE, qname, labels[1], ec::CONTAINS, st, code_id(f.repo, nk::PACKAGE, qname));
    for (TSNode attr : body_attributes(block)) {
      // A module block without a source still has its node but adds no import. The first source
      // attribute ends the search, so a block adds at most one.
      if (text_of(named_child(attr, 0), f.source) != "source") continue;
      // The expression's text still has its quotes, so "./modules/net" must be stripped to
      // ./modules/net before it becomes the import path. The import's line is the 0-based row
      // where the module block starts, not the row of this attribute, unlike the 1-based POSITION
      // cells.
      std::string_view value = text_of(named_child(attr, 1), f.source);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      // A module source may be a URL carrying credentials.
      st.imports.push_back({std::string(f.module_qname),
                            it::Module{vesk_code_domain::snapshots::redact_untrusted(value).text, std::nullopt},
                            ts_node_start_point(block).row});
      break;
    }
  }
}

}  // namespace

// Works in two passes over the top-level blocks: the first gathers resource addresses, the second
// builds nodes, edges and imports. A parse_source failure is returned unchanged, before any node
// is made.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_hcl());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Owns the syntax tree. Every TSNode below points into it, so it has to live until the last
  // block is visited.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  const std::vector<TSNode> blocks = top_blocks(root);
  // Must be complete before the first visit, so that a resource can refer to one declared further
  // down the file.
  const std::map<std::string, NodeId> resources = collect_resource_addresses(blocks, source, repo);
  TfState st;
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  st.nodes.push_back({module, repo, Confidence::Strong, entity_cells(root, source, path)});
  // The display name is the last segment of the qualified name: a::b gives b, and a name without a
  // separator is used whole.
  const std::size_t at = module_qname.rfind("::");
  st.nav.record(module, at == std::string_view::npos ? module_qname : module_qname.substr(at + 2), module_qname,
                nk::MODULE);
  const TfFile f{source, path, module_qname, module, repo, resources};
  for (TSNode block : blocks) visit_block(block, f, st);

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.nav = std::move(st.nav);
  return fp;
}

}  // namespace vesk_parser_terraform
