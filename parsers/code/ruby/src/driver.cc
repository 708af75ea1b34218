// The parse entry: the MODULE node, the declaration walk (modules, classes,
// methods, require imports, call sites, field types), routes and summary
// lines.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_ruby/parse.h"

namespace vesk_parser_ruby {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;
using vesk_grammars::WalkStep;

std::uint32_t row32(TSNode n) { return ts_node_start_point(n).row; }

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

std::string_view strip_quotes(std::string_view t) {
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  return t;
}

using vesk_doc::entity_cells;

namespace {

void collect_require(TSNode call, const FileCtx& fc, RubyParseState& st) {
  const std::string_view method = text_of(field(call, "method"), fc.source);
  if (method != "require" && method != "require_relative") return;
  for (TSNode arg : named_children(field(call, "arguments")))
    if (is(arg, "string"))
      st.imports.push_back(
          {st.module_qname, it::Module{std::string(strip_quotes(text_of(arg, fc.source))), std::nullopt}, row32(call)});
}

// `writes`: the call is the target of an assignment (`self.name = v`), which
// calls the attribute's writer `name=`, never its reader.
void collect_call(TSNode call, const CallParts& parts, std::string_view source, NodeId from, bool ivars,
                  RubyParseState& st, bool writes = false) {
  std::string method(text_of(parts.method, source));
  if (method.empty()) return;
  if (writes) method += '=';
  const TSNode recv = parts.receiver;
  const std::string_view rt = vesk_grammars::receiver_text(recv, source);
  if (!present(recv)) st.calls.push_back({from, cq::Bare{method}, row32(call)});
  else if (rt == "self") st.calls.push_back({from, cq::SelfMethod{method}, row32(call)});
  else if (is(recv, "identifier") || is(recv, "constant"))
    st.calls.push_back({from, cq::Attribute{std::string(rt), method}, row32(call)});
  else if (is(recv, "instance_variable") && ivars)
    st.calls.push_back({from, cq::ComplexReceiver{std::string(rt.starts_with('@') ? rt.substr(1) : rt), method},
                        row32(call)});
}

std::optional<std::string> ruby_new_type(TSNode node, std::string_view source) {
  if (!is(node, "call") || text_of(field(node, "method"), source) != "new") return std::nullopt;
  const TSNode recv = field(node, "receiver");
  std::string_view t;
  if (is(recv, "constant")) t = text_of(recv, source);
  else if (is(recv, "scope_resolution")) t = text_of(field(recv, "name"), source);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// What one walk of a method body finds, each list in the order a walk on an
// explicit stack of named children meets it: the calls outside nested
// declarations (with, for each, whether a plain assignment writes to it), and
// (when asked) the assignments outside those and outside `class << self`
// blocks.
struct MethodWalk {
  std::vector<TSNode> calls;
  std::vector<bool> writes;
  std::vector<TSNode> assignments;
};

// Whether the call is written to: the left side of a plain assignment, or one
// target of a multiple one (`self.a, self.b = 1, 2`). An operator assignment
// (`self.n += 1`) reads the attribute first, so it stays a call of the reader.
bool assigned_to(TSNode call, TSNode parent) {
  if (is(parent, "left_assignment_list") || is(parent, "destructured_left_assignment")) return true;
  return is(parent, "assignment") && ts_node_eq(field(parent, "left"), call);
}

enum RubyBodyCode : std::uint8_t { RB_OTHER, RB_DECLARATION, RB_SINGLETON_CLASS, RB_CALL, RB_ASSIGNMENT };

// Whether `k` is the kind named by `lit`: a compare of a known length, which
// the compiler does in a load or two.
template <std::size_t N>
bool kind_is(std::string_view k, const char (&lit)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), lit, N - 1) == 0;
}

// Asked once for each of the grammar's few hundred symbols when a process
// first walks a method body (a one-file rebuild pays it whole): the length
// picks the one or two names worth comparing.
std::uint8_t ruby_body_code(std::string_view k) {
  switch (k.size()) {
    case 4: return kind_is(k, "call") ? RB_CALL : RB_OTHER;
    case 5: return kind_is(k, "class") ? RB_DECLARATION : RB_OTHER;
    case 6: return kind_is(k, "module") || kind_is(k, "method") ? RB_DECLARATION : RB_OTHER;
    case 10: return kind_is(k, "assignment") ? RB_ASSIGNMENT : RB_OTHER;
    case 15: return kind_is(k, "singleton_class") ? RB_SINGLETON_CLASS : RB_OTHER;
    case 16: return kind_is(k, "singleton_method") ? RB_DECLARATION : RB_OTHER;
    case 19: return kind_is(k, "operator_assignment") ? RB_ASSIGNMENT : RB_OTHER;
    default: return RB_OTHER;
  }
}

// The walk's step by kind alone: declarations skipped with their bodies;
// calls, assignments and `class << self` blocks entered and kept.
std::uint8_t ruby_body_step(std::uint8_t code) {
  switch (code) {
    case RB_DECLARATION: return static_cast<std::uint8_t>(WalkStep::Skip);
    case RB_SINGLETON_CLASS:
    case RB_CALL:
    case RB_ASSIGNMENT: return static_cast<std::uint8_t>(WalkStep::EnterKeep);
    default: return static_cast<std::uint8_t>(WalkStep::Enter);
  }
}

MethodWalk walk_method_body(TSNode body, bool with_assignments) {
  static thread_local vesk_grammars::SymbolCodes codes(&ruby_body_code);
  static thread_local std::vector<std::uint8_t> steps;
  static thread_local const TSLanguage* steps_of = nullptr;
  if (const TSLanguage* language = ts_node_language(body); language != steps_of) {
    const std::span<const std::uint8_t> table = codes.table(language);
    steps.assign(table.size(), 0);
    std::transform(table.begin(), table.end(), steps.begin(), ruby_body_step);
    steps_of = language;
  }
  MethodWalk out;
  // Kept nodes come in post-order: those inside a `class << self` block come
  // just before it, so its own keep drops the assignments kept inside it
  // (their starts are at or past its start; any kept before it end before
  // it starts).
  // The body itself counts: an endless method's (`def f(x) = g(x)`) is its
  // one expression, the call or assignment it may be.
  const auto body_step = static_cast<WalkStep>(ruby_body_step(codes(body)));
  vesk_grammars::walk_post_order_by(body, body_step == WalkStep::Skip ? WalkStep::Enter : body_step, steps,
                                    [&](TSNode n, TSNode parent) {
    switch (codes(n)) {
      case RB_CALL:
        out.calls.push_back(n);
        out.writes.push_back(assigned_to(n, parent));
        break;
      case RB_ASSIGNMENT:
        if (with_assignments) out.assignments.push_back(n);
        break;
      case RB_SINGLETON_CLASS: {
        const std::uint32_t start = ts_node_start_byte(n);
        while (!out.assignments.empty() && ts_node_start_byte(out.assignments.back()) >= start)
          out.assignments.pop_back();
        break;
      }
      default:
        break;
    }
  });
  std::reverse(out.calls.begin(), out.calls.end());
  std::reverse(out.writes.begin(), out.writes.end());
  std::reverse(out.assignments.begin(), out.assignments.end());
  return out;
}

void visit_method(TSNode node, const FileCtx& fc, const std::string& parent_qname, NodeId parent_id,
                  RubyParseState& st) {
  const TSNode name_node = field(node, "name");
  if (!present(name_node)) return;
  const std::string_view name = text_of(name_node, fc.source);
  const std::string qname = fmt::format("{}::{}", parent_qname, name);
  const auto parent_kind = st.nav.kinds.find(parent_id);
  const bool under_module = parent_kind != st.nav.kinds.end() && parent_kind->second == nk::MODULE;
  const vesk_core::NodeKindId k = under_module ? nk::FUNCTION : nk::METHOD;
  const NodeId id = code_id(fc.repo, k, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(node, fc.source, fc.path)});
  st.edges.push_back({parent_id, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, k, parent_id);
  const bool instance = is(node, "method");
  const TSNode body = field(node, "body");
  if (!present(body)) return;

  const bool in_class = parent_kind != st.nav.kinds.end() && parent_kind->second == nk::CLASS;
  const MethodWalk walked = walk_method_body(body, instance && in_class);
  std::vector<CallParts> parts;
  parts.reserve(walked.calls.size());
  for (std::size_t i = 0; i < walked.calls.size(); ++i) {
    const TSNode n = walked.calls[i];
    const CallParts& p = parts.emplace_back(call_parts(n));
    collect_call(n, p, fc.source, id, instance, st, walked.writes[i]);
    query_check(p, id, fc, st);
  }
  st.client_endpoints += http_client_pass(walked.calls, parts, id, fc, st, body);

  if (!instance || !in_class) return;
  std::map<std::string, std::string, std::less<>> param_types;
  for (TSNode p : named_children(field(node, "parameters"))) {
    if (!is(p, "optional_parameter") && !is(p, "keyword_parameter")) continue;
    const TSNode pn = field(p, "name"), pv = field(p, "value");
    if (present(pn) && present(pv))
      if (auto t = ruby_new_type(pv, fc.source)) param_types[std::string(text_of(pn, fc.source))] = *t;
  }
  for (const TSNode n : walked.assignments) {
    const bool assigns = is(n, "assignment") || text_of(field(n, "operator"), fc.source) == "||=";
    const TSNode left = assigns ? field(n, "left") : TSNode{}, right = assigns ? field(n, "right") : TSNode{};
    if (assigns && is(left, "instance_variable") && present(right)) {
      std::optional<std::string> type;
      if (is(right, "identifier")) {
        if (auto hit = param_types.find(text_of(right, fc.source)); hit != param_types.end()) type = hit->second;
      } else {
        type = ruby_new_type(right, fc.source);
      }
      if (type) {
        auto& fields = st.field_types[parent_id];
        const std::string key(text_of(left, fc.source));
        auto hit = fields.find(key);
        if (hit == fields.end()) fields.emplace(key, type);
        else if (hit->second && *hit->second != *type) hit->second.reset();
      }
    }
  }
}

// Modules and classes nested deeper than this get no node and their bodies
// are not visited: each declaration's CODE cell holds its whole text, so a
// hostile depth would otherwise cost time quadratic in the file's size.
constexpr std::size_t MAX_DECLARATION_DEPTH = 64;

struct BodyFrame {
  std::vector<TSNode> children;
  std::size_t next = 0;
  std::string parent_qname;
  NodeId parent_id;
};

// The statements of a class or module body, with what the grammar read inside
// error regions among them (an error beside the body, or within it).
std::vector<TSNode> body_items(TSNode declaration) {
  std::vector<TSNode> out;
  const TSNode body = field(declaration, "body");
  for (TSNode c : named_children(declaration)) {
    if (!ts_node_is_error(c) && !ts_node_eq(c, body)) continue;
    const std::vector<TSNode> inner = vesk_grammars::named_children_through_errors(c);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

// Modules and classes nest with their bodies on an explicit stack, so a
// hostile depth of nesting cannot exhaust the worker's stack.
void visit_body(TSNode root, const FileCtx& fc, RubyParseState& st) {
  std::vector<BodyFrame> stack;
  using vesk_grammars::named_children_through_errors;
  stack.push_back({named_children_through_errors(root), 0, st.module_qname, fc.module});
  while (!stack.empty()) {
    if (stack.back().next >= stack.back().children.size()) {
      stack.pop_back();
      continue;
    }
    const TSNode child = stack.back().children[stack.back().next++];
    const std::string parent_qname = stack.back().parent_qname;
    const NodeId parent_id = stack.back().parent_id;
    const std::string_view k = kind(child);
    if (k == "call") {
      collect_require(child, fc, st);
      collect_call(child, call_parts(child), fc.source, parent_id, false, st);
    } else if (k == "class" || k == "module") {
      const TSNode name_node = field(child, "name");
      if (!present(name_node) || stack.size() > MAX_DECLARATION_DEPTH) continue;
      const std::string_view name = text_of(name_node, fc.source);
      const std::string qname = fmt::format("{}::{}", parent_qname, name);
      const bool is_class = k == "class";
      const vesk_core::NodeKindId node_kind = is_class ? nk::CLASS : nk::PACKAGE;
      const NodeId id = code_id(fc.repo, node_kind, qname);
      st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(child, fc.source, fc.path)});
      st.edges.push_back({parent_id, id, is_class ? ec::DEFINES : ec::CONTAINS, Confidence::Strong, {}});
      st.nav.record(id, name, qname, node_kind, parent_id);
      if (is_class) model_check(child, name, id, fc, st);
      stack.push_back({body_items(child), 0, qname, id});
    } else if (k == "method" || k == "singleton_method") {
      visit_method(child, fc, parent_qname, parent_id, st);
    }
  }
}

}  // namespace

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_ruby();
  auto parsed = vesk_grammars::parse_source_repaired(source, language, &repair_misread_source);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  RubyParseState st;
  st.module_qname = std::string(module_qname);
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  const FileCtx fc{source, path, repo, module};
  // The file's constants first: a route or request may name one declared further down.
  scan_rb_paths(root, source, st);
  visit_body(root, fc, st);
  for (const auto& [cls, fields] : st.field_types)
    for (const auto& [name, type] : fields)
      if (type) st.nav.record_field_type(cls, name, *type);

  using vesk_core::diag::diag_line;
  if (path.ends_with("routes.rb")) {
    RailsCounters counters;
    walk_rails(root, fc, st, counters);
    if (counters.routes > 0)
      diag_line(fmt::format("[ruby-routes] composed {} rails routes under {} scopes in {}", counters.routes,
                            counters.scopes, path));
  } else {
    scan_verb_blocks(root, fc, st);
  }
  if (st.client_endpoints > 0) diag_line(fmt::format("[ruby-http-client] {} endpoints in {}", st.client_endpoints, path));
  if (st.models > 0) diag_line(fmt::format("[orm-ar] models={} table_cells={} in {}", st.models, st.table_cells, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "ruby"), source, "ruby", fp);
  return fp;
}

}  // namespace vesk_parser_ruby
