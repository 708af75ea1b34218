// Outgoing HTTP calls of function and method bodies: verb-named methods on
// client objects, the generic `request` method and curl's URL option.
#include <fmt/format.h>

#include "routes.h"
#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"

namespace vesk_parser_php {

namespace ep = vesk_code_domain::endpoint;

namespace {

constexpr std::string_view PLACEHOLDER = "${\u2026}";

struct UrlText {
  std::string text;
  bool literal;
};

std::optional<UrlText> php_url_from_arg(TSNode expr, std::string_view source) {
  // Concatenations nest on their left side; walk that spine with a stack.
  if (is(expr, "string")) return UrlText{php_string_inner(expr, source), true};
  if (is(expr, "encapsed_string")) return UrlText{php_encapsed_template(expr, source), false};
  if (!is(expr, "binary_expression") || text(field(expr, "operator"), source) != ".") return std::nullopt;
  std::vector<TSNode> rights;
  TSNode left = expr;
  while (is(left, "binary_expression") && text(field(left, "operator"), source) == ".") {
    const TSNode r = field(left, "right");
    if (!present(r)) return std::nullopt;
    rights.push_back(r);
    left = field(left, "left");
    if (!present(left)) return std::nullopt;
  }
  auto piece = [&](TSNode n) -> std::optional<std::string> {
    if (is(n, "string")) return php_string_inner(n, source);
    if (is(n, "encapsed_string")) return php_encapsed_template(n, source);
    return std::nullopt;
  };
  std::optional<std::string> acc = piece(left);
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
    const std::optional<std::string> r = piece(*it);
    if (!acc && !r) {
      acc = std::nullopt;
      continue;
    }
    acc = acc.value_or(std::string(PLACEHOLDER)) + r.value_or(std::string(PLACEHOLDER));
  }
  if (!acc) return std::nullopt;
  return UrlText{*acc, false};
}

void push_php_endpoint(TSNode call, TSNode url_expr, std::string_view verb, const FileCtx& fc, NodeId caller,
                       PhpParseState& st) {
  const auto url = php_url_from_arg(url_expr, fc.source);
  if (!url) return;
  const auto path = ep::url_to_path(url->text);
  if (!path) return;
  const TSPoint at = ts_node_start_point(call);
  ep::ClientEndpoint ce{std::string(verb),
                                      vesk_code_domain::snapshots::redact_untrusted(*path).text,
                                      std::string(fc.path),
                                      at.row + 1ull,
                                      at.column + 1ull,
                                      url->literal ? Confidence::Strong : Confidence::Medium};
  ep::push_client_endpoint(fc.repo, ce, caller, st.nodes, st.edges, st.nav, st.client_endpoint_ids);
  ep::cite_call_site(st.edges.back(), "php", ce.line);
}

}  // namespace

std::optional<std::string_view> php_http_verb(std::string_view word) {
  if (word == "get") return "GET";
  if (word == "put") return "PUT";
  if (word == "post") return "POST";
  if (word == "head") return "HEAD";
  if (word == "patch") return "PATCH";
  if (word == "delete") return "DELETE";
  if (word == "options") return "OPTIONS";
  return std::nullopt;
}

std::string php_string_inner(TSNode str, std::string_view source) {
  std::string out;
  for (TSNode c : named_children(str)) out += text(c, source);
  if (!out.empty()) return out;
  std::string_view t = text(str, source);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string php_encapsed_template(TSNode str, std::string_view source) {
  std::string out;
  for (TSNode c : named_children(str))
    if (is(c, "string_content") || is(c, "escape_sequence")) out += text(c, source);
    else out += PLACEHOLDER;
  return out;
}

std::optional<std::string> php_literal_string(TSNode expr, std::string_view source) {
  if (is(expr, "string")) return php_string_inner(expr, source);
  if (!is(expr, "encapsed_string")) return std::nullopt;
  for (TSNode c : named_children(expr))
    if (!is(c, "string_content") && !is(c, "escape_sequence")) return std::nullopt;
  return php_encapsed_template(expr, source);
}

TSNode nth_arg(TSNode arguments, std::size_t n) {
  if (!present(arguments)) return arguments;
  const std::vector<TSNode> kids = named_children(arguments);
  return n < kids.size() ? kids[n] : TSNode{};
}

TSNode arg_expr(TSNode arg) {
  if (!present(arg) || !is(arg, "argument")) return arg;
  const TSNode name = field(arg, "name");
  for (TSNode c : named_children(arg))
    if (!present(name) || !ts_node_eq(c, name)) return c;
  return TSNode{};
}

void collect_client_endpoints_in(TSNode body, const DeclWalk& walked, const FileCtx& fc, NodeId caller,
                                 PhpParseState& st) {
  const LocalTypes& locals = walked.locals;
  std::optional<std::string> curl_verb;
  for (const TSNode n : walked.calls) {
    const std::string_view k = kind(n);
    if (k == "function_call_expression" && text(field(n, "function"), fc.source) == "curl_setopt") {
      const TSNode args = field(n, "arguments");
      const TSNode url = arg_expr(nth_arg(args, 2));
      if (trim(text(arg_expr(nth_arg(args, 1)), fc.source)).ends_with("CURLOPT_URL") && present(url)) {
        if (!curl_verb) {
          const std::string_view whole = text(body, fc.source);
          const std::size_t custom = whole.find("CURLOPT_CUSTOMREQUEST");
          if (custom != std::string_view::npos)
            if (auto s = extract_first_string(whole.substr(custom)))
              if (auto v = php_http_verb(ascii_lower(trim(*s)))) curl_verb = std::string(*v);
          if (!curl_verb) curl_verb = whole.find("CURLOPT_POST") != std::string_view::npos ? "POST" : "GET";
        }
        push_php_endpoint(n, url, *curl_verb, fc, caller, st);
      }
    } else if (k == "member_call_expression" || k == "nullsafe_member_call_expression") {
      const TSNode name_node = field(n, "name");
      std::string_view name = text(name_node, fc.source);
      if (name.size() > 4 && name.ends_with("Async")) name.remove_suffix(5);
      const TSNode args = field(n, "arguments");
      if (!present(name_node)) {
      } else if (name == "request") {
        const TSNode verb_node = arg_expr(nth_arg(args, 0));
        if (is(verb_node, "string")) {
          const std::string word = ascii_lower(trim(php_string_inner(verb_node, fc.source)));
          const TSNode url = arg_expr(nth_arg(args, 1));
          if (auto v = php_http_verb(word); v && present(url)) push_php_endpoint(n, url, *v, fc, caller, st);
        }
      } else if (auto v = php_http_verb(name)) {
        const TSNode object = field(n, "object");
        bool ok = present(object);
        if (ok && is(object, "variable_name")) {
          const auto hit = locals.find(text(object, fc.source));
          ok = hit != locals.end() && hit->second.find("Client") != std::string::npos;
        }
        const TSNode url = arg_expr(nth_arg(args, 0));
        if (ok && present(url)) push_php_endpoint(n, url, *v, fc, caller, st);
      }
    }
  }
}

}  // namespace vesk_parser_php
