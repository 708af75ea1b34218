// Rails routes files (verbs, root, resources, namespace and scope prefixes,
// controller#action handlers) and verb-block routes of other Ruby files.
#include <fmt/format.h>

#include <deque>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/utf8.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_ruby/parse.h"

namespace vesk_parser_ruby {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
using vesk_core::CellPayload;
using vesk_code_domain::unicode_ws::trim;

namespace {

std::string_view trim_colons_spaces(std::string_view t) {
  while (!t.empty() && (t.front() == ':' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ':' || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

std::string_view scope_literal(TSNode n, std::string_view source) {
  if (is(n, "simple_symbol")) {
    std::string_view t = text_of(n, source);
    while (!t.empty() && t.front() == ':') t.remove_prefix(1);
    return trim(t);
  }
  if (is(n, "string")) return strip_quotes(text_of(n, source));
  return {};
}

void emit_rails_route(std::string_view verb, std::string_view path,
                      const std::optional<std::pair<std::string, std::string>>& handler, const FileCtx& fc,
                      std::uint32_t line, RubyParseState& st) {
  const std::string clean = vesk_code_domain::snapshots::redact_untrusted(ep::abs_path(path)).text;
  const std::string qname = fmt::format("{} {}", verb, clean);
  const NodeId id = code_id(fc.repo, nk::ROUTE, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Medium, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  if (handler) st.unresolved.push_back({id, fc.module, cq::Attribute{handler->first, handler->second}, ec::HANDLED_BY, line});
}

std::optional<std::string_view> rails_verb(std::string_view m) {
  if (m == "get") return "GET";
  if (m == "post") return "POST";
  if (m == "put") return "PUT";
  if (m == "patch") return "PATCH";
  if (m == "delete") return "DELETE";
  if (m == "match") return "ANY";
  return std::nullopt;
}

void try_emit_rails_route(TSNode call, const FileCtx& fc, const std::string& prefix, RubyParseState& st) {
  const std::string_view method = text_of(field(call, "method"), fc.source);
  const TSNode args_node = field(call, "arguments");
  if (!present(args_node)) return;
  const std::vector<TSNode> args = named_children(args_node);
  const TSNode first = args.empty() ? TSNode{} : args.front();
  if (method == "root") {
    std::optional<std::pair<std::string, std::string>> handler;
    if (is(first, "string")) handler = parse_handler(strip_quotes(text_of(first, fc.source)));
    emit_rails_route("GET", ep::join_path(prefix, "/"), handler, fc, row32(call), st);
    return;
  }
  if (method == "resources" || method == "resource") {
    std::string_view name = text_of(first, fc.source);
    while (!name.empty() && name.front() == ':') name.remove_prefix(1);
    name = trim(name);
    if (!name.empty()) emit_rails_route("ANY", ep::join_path(prefix, fmt::format("/{}", name)), std::nullopt, fc, row32(call), st);
    return;
  }
  const auto verb = rails_verb(method);
  if (!verb) return;
  std::string_view path;
  std::optional<std::string_view> handler_text;
  if (is(first, "pair")) {
    const TSNode key = field(first, "key"), value = field(first, "value");
    if (!is(key, "string")) return;
    path = strip_quotes(text_of(key, fc.source));
    if (is(value, "string")) handler_text = strip_quotes(text_of(value, fc.source));
  } else if (is(first, "string")) {
    path = strip_quotes(text_of(first, fc.source));
    for (TSNode a : args) {
      if (!is(a, "pair") || trim_colons_spaces(text_of(field(a, "key"), fc.source)) != "to" ||
          !is(field(a, "value"), "string"))
        continue;
      handler_text = strip_quotes(text_of(field(a, "value"), fc.source));
      break;
    }
  } else {
    return;
  }
  if (path.empty()) return;
  std::optional<std::pair<std::string, std::string>> handler;
  if (handler_text) handler = parse_handler(*handler_text);
  emit_rails_route(*verb, ep::join_path(prefix, path), handler, fc, row32(call), st);
}

}  // namespace

std::string camelize_segment(std::string_view text) {
  std::string out;
  bool piece_start = true;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '_') {
      piece_start = true;
      ++i;
      continue;
    }
    const std::size_t len = std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(text[i])), text.size() - i);
    if (piece_start) {
      const auto lead = static_cast<unsigned char>(text[i]);
      char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      vesk_code_domain::unicode_case::append_upper(out, cp);
      piece_start = false;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_handler(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view controller = trim(text.substr(0, hash)), action = trim(text.substr(hash + 1));
  if (controller.empty() || action.empty()) return std::nullopt;
  std::string cls;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = controller.find('/', from);
    if (!cls.empty() || from > 0) cls += "::";
    cls += camelize_segment(controller.substr(from, slash == std::string_view::npos ? slash : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  cls += "Controller";
  return std::pair{vesk_code_domain::snapshots::redact_untrusted(cls).text,
                   vesk_code_domain::snapshots::redact_untrusted(action).text};
}

void walk_rails(TSNode root, const FileCtx& fc, RubyParseState& st, RailsCounters& counters) {
  // Pre-order in source order: children are pushed last-first.
  // Prefixes live once in `prefixes` (a deque: references stay valid); the
  // stack holds their indices.
  std::deque<std::string> prefixes{std::string{}};
  std::vector<std::pair<TSNode, std::size_t>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    const auto [node, prefix_index] = stack.back();
    stack.pop_back();
    const std::string& prefix = prefixes[prefix_index];
    if (is(node, "call")) {
      const std::string_view method = text_of(field(node, "method"), fc.source);
      if (method == "namespace" || method == "scope") {
        std::optional<std::string_view> positional, path_segment;
        for (TSNode a : named_children(field(node, "arguments"))) {
          if (!positional && (is(a, "simple_symbol") || is(a, "string"))) positional = scope_literal(a, fc.source);
          if (is(a, "pair") && trim_colons_spaces(text_of(field(a, "key"), fc.source)) == "path")
            path_segment = scope_literal(field(a, "value"), fc.source);
        }
        std::string_view segment = trim(path_segment.value_or(positional.value_or(std::string_view{})));
        while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
        while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
        std::size_t inner = prefix_index;
        if (!segment.empty()) {
          ++counters.scopes;
          prefixes.push_back(ep::join_path(prefix, segment));
          inner = prefixes.size() - 1;
        }
        for (TSNode c : named_children(node))
          if (is(c, "block") || is(c, "do_block")) {
            stack.emplace_back(c, inner);
            break;
          }
        continue;
      }
      const std::size_t before = st.nodes.size();
      try_emit_rails_route(node, fc, prefix, st);
      if (!prefix.empty()) counters.routes += st.nodes.size() - before;
    }
    const std::vector<TSNode> kids = named_children(node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, prefix_index);
  }
}

void scan_verb_blocks(TSNode root, const FileCtx& fc, RubyParseState& st) {
  static constexpr std::pair<std::string_view, std::string_view> VERBS[] = {
      {"get", "GET"},         {"post", "POST"},   {"put", "PUT"},   {"patch", "PATCH"},    {"delete", "DELETE"},
      {"head", "HEAD"},       {"options", "OPTIONS"}, {"link", "LINK"}, {"unlink", "UNLINK"}};
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call") && !present(field(n, "receiver"))) {
      const std::string_view method = text_of(field(n, "method"), fc.source);
      std::optional<std::string_view> verb;
      for (const auto& [word, v] : VERBS)
        if (word == method) verb = v;
      const std::vector<TSNode> args = named_children(field(n, "arguments"));
      if (verb && !args.empty() && is(args.front(), "string")) {
        const std::string_view path = strip_quotes(text_of(args.front(), fc.source));
        const std::vector<TSNode> kids = named_children(n);
        const bool has_block = present(field(n, "block")) ||
                               (!kids.empty() && (is(kids.back(), "block") || is(kids.back(), "do_block")));
        if (!path.empty() && path.front() == '/' && has_block)
          emit_rails_route(*verb, path, std::nullopt, fc, row32(n), st);
      }
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
}

}  // namespace vesk_parser_ruby
