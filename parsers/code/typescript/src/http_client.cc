// HTTP client calls: fetch(url, opts) and verb methods (get, post, ...) on an
// identifier or a field of `this`, with the URL argument classified as a
// literal, a template, a wrapper-built path, or a value reached through a
// local constant, a same-class method or a read-only member.
#include "http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"

namespace vesk_parser_typescript {

namespace path_template = vesk_code_domain::path_template;

namespace {

constexpr std::array<std::string_view, 7> VERBS = {"get", "put", "post", "head", "patch", "delete", "options"};

bool is_verb(std::string_view name) {
  for (std::string_view v : VERBS)
    if (v == name) return true;
  return false;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Whether a literal URL argument can name a resource at all: not empty once
// trimmed, and no white space inside its path (before any "?" or "#"). A
// setting or message such as 'trust proxy fn' is no URL.
bool literal_may_be_url(std::string_view text) {
  namespace ws = vesk_code_domain::unicode_ws;
  const std::string_view t = ws::trim(text);
  return !t.empty() && !ws::contains_ws(t.substr(0, t.find_first_of("?#")));
}

// this.x: the class member rule.
PathArg classify_member(TSNode member, std::string_view source, UrlLookups& lookups,
                        const std::vector<TSNode>* up) {
  TSNode object = field(member, "object");
  TSNode property = field(member, "property");
  if (!is(object, "this") || !present(property)) return PathArg::unresolved();
  const auto owner = up ? this_class_above(*up) : this_class(member);
  if (!owner) return PathArg::unresolved();
  const std::string_view name = text(property, source);
  const auto body_members = named_children(owner->body);
  for (TSNode m : body_members) {
    if (!is(m, "public_field_definition") || !class_member_matches(m, name, owner->is_static, source)) continue;
    TSNode value = field(m, "value");
    if (has_token(m, "readonly") && present(value)) return indirect(classify_at(value, source, false, lookups), PathOrigin::Field);
    return PathArg::unresolved();
  }
  for (TSNode m : body_members) {
    if (!is(m, "method_definition") || !has_token(m, "get") || !class_member_matches(m, name, owner->is_static, source))
      continue;
    if (auto expr = sole_return(m)) return indirect(classify_at(*expr, source, false, lookups), PathOrigin::Field);
    return PathArg::unresolved();
  }
  return PathArg::unresolved();
}

PathArg classify_call(TSNode call, std::string_view source, bool allow, UrlLookups& lookups,
                      const std::vector<TSNode>* up) {
  if (auto built = builder_literal(call, source, up)) return std::move(*built);
  if (allow) {
    if (auto name = this_zero_arg_call(call, source)) {
      if (auto expr = same_class_method_return(call, *name, source, up))
        return indirect(classify_at(*expr, source, false, lookups), PathOrigin::Method);
    }
  }
  if (auto literal = last_string_literal(call, source, lookups)) {
    PathArg p;
    p.text = strip_string_quotes(*literal);
    p.confidence = Confidence::Weak;
    return p;
  }
  return PathArg::unresolved();
}

void push_endpoint(TSNode call, NodeId from, std::optional<NodeId> cls, std::string method, PathArg arg,
                   std::optional<std::string> ident_receiver, std::optional<std::string> field_receiver, Acc& acc) {
  namespace ep = vesk_code_domain::endpoint;
  ep::NormalisedPath normalised = ep::normalise_client_path(arg.text);
  EndpointCandidate c;
  c.cls = cls;
  c.method = std::move(method);
  c.path = ep::canonical_http_path(normalised.path);
  c.file = acc.file;
  c.ident_receiver = std::move(ident_receiver);
  c.field_receiver = std::move(field_receiver);
  if (normalised.changed || c.path != normalised.path) c.raw = arg.text;
  c.tmpl = std::move(arg.tmpl);
  if (c.tmpl) c.holes = std::move(arg.holes);
  c.wrapper = std::move(arg.wrapper);
  c.wrapper_field = std::move(arg.wrapper_field);
  c.from = from;
  const TSPoint at = ts_node_start_point(call);
  c.line = static_cast<std::uint64_t>(at.row) + 1;
  c.col = static_cast<std::uint64_t>(at.column) + 1;
  c.confidence = arg.confidence;
  c.origin = arg.origin;
  c.slashless = arg.text != UNRESOLVED && !PathArg::static_text_has_slash(arg.text);
  acc.endpoints.push_back(std::move(c));
}

}  // namespace

bool PathArg::static_text_has_slash(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, PLACEHOLDER.size(), PLACEHOLDER) == 0) {
      pos += PLACEHOLDER.size();
      continue;
    }
    if (text[pos] == '/') return true;
    ++pos;
  }
  return false;
}

namespace {

// The methods a `method` value can be: a string, a conditional choosing
// between strings (`c ? 'PUT' : 'POST'`, nested or parenthesised), or a
// constant the scope binds to one of those, each distinct method once in
// source order. Empty when any branch is something else: the code does not
// state the method.
std::vector<std::string> stated_methods(TSNode value, std::string_view source, ScopeCache* scopes) {
  constexpr std::size_t MAX_BRANCHES = 16;
  constexpr int MAX_NAMES = 4;
  std::vector<std::string> out;
  std::vector<TSNode> stack{value};
  int names = 0;
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "parenthesized_expression") && ts_node_named_child_count(n) == 1) {
      stack.push_back(ts_node_named_child(n, 0));
    } else if (is(n, "ternary_expression") && stack.size() < MAX_BRANCHES) {
      stack.push_back(field(n, "alternative"));
      stack.push_back(field(n, "consequence"));
    } else if (is(n, "string")) {
      std::string m = upper(strip_string_quotes(text(n, source)));
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
    } else if (auto bound = is(n, "identifier") && names++ < MAX_NAMES
                                ? local_const_value(n, source, ancestors(n), scopes)
                                : std::nullopt) {
      stack.push_back(*bound);
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> fetch_methods_from_opts(TSNode options, std::string_view source, ScopeCache* scopes,
                                                 const std::vector<TSNode>* up) {
  if (is(options, "identifier")) {
    const auto bound = up ? local_const_value(options, source, *up, scopes)
                          : local_const_value(options, source, ancestors(options), scopes);
    if (!bound || is(*bound, "identifier")) return {};
    options = *bound;
  }
  if (!is(options, "object")) return {};
  for (TSNode pair : named_children(options)) {
    if (!is(pair, "pair")) continue;
    TSNode key = field(pair, "key");
    if (!present(key)) return {};
    std::string_view key_text;
    if (is(key, "property_identifier")) {
      key_text = text(key, source);
    } else if (is(key, "string")) {
      const std::string_view t = text(key, source);
      if (t.size() < 2) continue;
      key_text = t.substr(1, t.size() - 2);
    } else {
      continue;
    }
    if (key_text != "method") continue;
    return stated_methods(field(pair, "value"), source, scopes);
  }
  return {};
}

namespace {

// Whether a value a name holds may stand in a URL: a short text without
// white space (a message or a paragraph is none).
bool url_part_text(std::string_view t) {
  return t.size() <= 512 && !vesk_code_domain::unicode_ws::contains_ws(t);
}

bool read_url_parts(TSNode node, std::string_view source, UrlLookups* lookups, int names, path_template::Builder& out);

// The ancestors of a part of the expression one read starts at: every part
// sits below that expression through operators, parentheses, templates and
// member accesses alone, none of which binds a name or holds a class, so a
// part's scope is the expression's own. Its ancestors are found once, on the
// first name looked up (finding them per part costs a long "+" chain as many
// walks down from the root as it has operands).
class PartAncestors {
 public:
  explicit PartAncestors(TSNode node) : node_(node) {}
  // Parent first, root last, as ancestors(part) gives them but for the
  // operators between the part and the expression.
  std::span<const TSNode> of(TSNode part) {
    if (!chain_) {
      chain_.emplace();
      chain_->push_back(node_);
      const std::vector<TSNode> up = ancestors(node_);
      chain_->insert(chain_->end(), up.begin(), up.end());
    }
    const std::span<const TSNode> all(*chain_);
    return ts_node_eq(part, node_) ? all.subspan(1) : all;
  }

 private:
  TSNode node_;
  std::optional<std::vector<TSNode>> chain_;
};

// The value an object literal gives its member `name` (a `name: value` pair,
// a quoted key, or the shorthand `{ name }`, whose node then stands for the
// name), looking through `as const` and parentheses; none when the object
// has no such member or a spread after the last one may replace it.
std::optional<TSNode> object_member(TSNode object, std::string_view name, std::string_view source) {
  for (int depth = 0; depth < 8 && (is(object, "as_expression") || is(object, "satisfies_expression") ||
                                    is(object, "parenthesized_expression"));
       ++depth)
    object = first_named_non_comment(object);
  if (!is(object, "object")) return std::nullopt;
  std::optional<TSNode> found;
  for (TSNode m : named_children(object)) {
    if (is(m, "pair")) {
      const TSNode key = field(m, "key");
      if ((is(key, "property_identifier") && text(key, source) == name) ||
          (is(key, "string") && strip_string_quotes(text(key, source)) == name))
        found = field(m, "value");
    } else if (is(m, "shorthand_property_identifier") && text(m, source) == name) {
      found = m;
    } else if (is(m, "spread_element")) {
      found.reset();
    }
  }
  return found;
}

// The value a class fixes for `this.name` where the expression `at` sits:
// the initialiser of the class's field of that name when the field is
// readonly or the class assigns `this.name` nowhere (`private baseUrl =
// '/api/brands'`); none else (a field the class sets later, an accessor, a
// name the class does not declare).
std::optional<TSNode> this_field_value(std::span<const TSNode> up, std::string_view name, std::string_view source) {
  const auto owner = this_class_above(up);
  if (!owner) return std::nullopt;
  std::optional<TSNode> value;
  for (TSNode m : named_children(owner->body)) {
    if (!is(m, "public_field_definition") || !class_member_matches(m, name, owner->is_static, source)) continue;
    if (!present(field(m, "value")) || value) return std::nullopt;
    value = field(m, "value");
    if (has_token(m, "readonly")) return value;
  }
  if (!value) return std::nullopt;
  // this.name = ... anywhere in the class, read with an explicit stack.
  std::vector<TSNode> stack{owner->body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const bool writes = is(n, "assignment_expression") || is(n, "augmented_assignment_expression");
    if (writes) {
      const TSNode left = field(n, "left");
      if (is(left, "member_expression") && is(field(left, "object"), "this") && text(field(left, "property"), source) == name)
        return std::nullopt;
    }
    append_named_children(n, stack);
  }
  return value;
}

// One part that is no literal: a name the scope binds to a constant whose
// value reads as URL parts (the file's `const baseUrl = '/api/brands'`, a
// function's own `const base`), those parts; anything else one substitution
// (its expression `inner` as written), keyed by its expression when it names
// an import no declaration of the file hides (API_ROOT, api.ROOT). A
// secret-like name is never read.
void name_part(TSNode expr, std::string_view inner, std::string_view source, UrlLookups* lookups, int names,
               PartAncestors& up, path_template::Builder& out) {
  constexpr int MAX_NAMES = 4;
  while (is(expr, "parenthesized_expression") && ts_node_named_child_count(expr) == 1)
    expr = ts_node_named_child(expr, 0);
  const bool member = is(expr, "member_expression") && is(field(expr, "property"), "property_identifier");
  const TSNode head = member ? field(expr, "object") : expr;
  bool bound = true;
  std::optional<TSNode> part;
  const std::string_view property = member ? text(field(expr, "property"), source) : std::string_view{};
  if (lookups && !(member && vesk_code_domain::is_secret_name(property))) {
    if (member && is(head, "this")) {
      // A field of the class the expression sits in (`${this.baseUrl}/${id}`).
      if (names < MAX_NAMES) part = this_field_value(up.of(expr), property, source);
    } else if ((is(head, "identifier") || is(head, "shorthand_property_identifier")) &&
               !vesk_code_domain::is_secret_name(text(head, source))) {
      // The constant itself, or the member of the object literal it holds
      // (`config.api` of `const config = { api: '/v2' }`).
      const auto value = local_const_value(head, source, up.of(head), &lookups->scopes, &bound);
      if (value && names < MAX_NAMES) part = member ? object_member(*value, property, source) : value;
    }
  }
  if (part) {
    path_template::Builder parts;
    if (read_url_parts(*part, source, lookups, names + 1, parts) && parts.view().literal &&
        url_part_text(parts.view().text)) {
      out.append(parts.view());
      return;
    }
  }
  const bool imported = !bound && lookups && lookups->imported && is(head, "identifier") &&
                        lookups->imported->contains(std::string(text(head, source)));
  out.hole(inner, imported ? text(expr, source) : std::string_view{});
}

// The parts of `node` left to right: a string's content, a template's
// fragments and substitutions, the operands of a "+" chain (on an explicit
// stack: a long chain nests as deep as it is long), and any other operand
// as name_part reads it. False for a chain with another operator.
bool read_url_parts(TSNode node, std::string_view source, UrlLookups* lookups, int names, path_template::Builder& out) {
  PartAncestors up(node);
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "binary_expression") {
      if (text(field(n, "operator"), source) != "+") return false;
      stack.push_back(field(n, "right"));
      stack.push_back(field(n, "left"));
    } else if (k == "parenthesized_expression" && ts_node_named_child_count(n) == 1 &&
               is(ts_node_named_child(n, 0), "binary_expression")) {
      stack.push_back(ts_node_named_child(n, 0));
    } else if (k == "string") {
      out.literal(strip_string_quotes(text(n, source)));
    } else if (k == "template_string") {
      out.literal("");
      for (TSNode part : named_children(n)) {
        if (is(part, "string_fragment")) {
          out.literal(text(part, source));
        } else if (is(part, "template_substitution")) {
          // "${expr}" as written: its inside is the substitution's expression.
          const std::string_view t = text(part, source);
          name_part(first_named_non_comment(part), t.size() >= 3 ? t.substr(2, t.size() - 3) : std::string_view{},
                    source, lookups, names, up, out);
        }
      }
    } else {
      name_part(n, text(n, source), source, lookups, names, up, out);
    }
  }
  return true;
}

// An HTTP client instance a value makes: `F.create(options)`, F a name the
// file's imports bind to an HTTP client package (axios.create({ baseURL:
// '/api/v1' })), with the base URL its options fix whole (a literal, or
// constants the file's scope binds to literals), if they do.
struct ClientInstance {
  std::string factory;
  std::optional<std::string> base;
};

std::optional<ClientInstance> client_instance(TSNode value, std::string_view source, Acc& acc) {
  value = bare_value(value);
  if (!is(value, "call_expression")) return std::nullopt;
  const TSNode callee = field(value, "function");
  if (!is(callee, "member_expression") || text(field(callee, "property"), source) != "create") return std::nullopt;
  const TSNode factory = field(callee, "object");
  if (!is(factory, "identifier")) return std::nullopt;
  ClientInstance out{std::string(text(factory, source)), std::nullopt};
  if (!acc.client_factories.contains(out.factory)) return std::nullopt;
  const TSNode options = first_named_non_comment(field(value, "arguments"));
  if (const auto base = present(options) ? object_member(options, "baseURL", source) : std::nullopt) {
    path_template::Builder parts;
    if (read_url_parts(*base, source, &acc.lookups, 0, parts) && parts.view().holes() == 0 &&
        !parts.view().text.empty() && url_part_text(parts.view().text))
      out.base = parts.view().text;
  }
  return out;
}

// The path a call on an instance sends: the instance's base, then the
// path, joined by one "/" as the client joins them. A URL the call writes
// whole (a scheme, "//", or one led by a substitution that may hold one) or
// leaves unread keeps no base.
void prefix_base(std::string_view base, PathArg& path) {
  const auto whole = [](std::string_view t) {
    return t.find("://") != std::string_view::npos || t.starts_with("//") || t.starts_with("${");
  };
  if (path.text == UNRESOLVED || whole(path.text)) return;
  const auto join = [&](std::string_view rest) {
    std::string out(base);
    if (rest.empty()) return out;
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (!rest.starts_with('/') && !rest.starts_with('?') && !rest.starts_with('#')) out.push_back('/');
    out.append(rest);
    return out;
  };
  path.text = join(path.text);
  if (path.tmpl) path.tmpl = join(*path.tmpl);
}

PathArg as_path_arg(const path_template::PathTemplate& parts) {
  PathArg p;
  p.text = parts.text;
  if (parts.holes() > 0) {
    p.tmpl = parts.written;
    p.holes = parts.keys;
    p.confidence = Confidence::Medium;
  } else {
    p.confidence = Confidence::Strong;
  }
  return p;
}

}  // namespace

void record_url_constants(TSNode root, std::string_view source, Acc& acc) {
  if (!acc.module) return;
  // The file's top-level constants, and those it exports under which names.
  std::unordered_map<std::string, TSNode> constants;
  std::vector<std::pair<std::string, std::string>> exported;  // (exported name, local name)
  for (TSNode s : named_children(root)) {
    const bool exporting = is(s, "export_statement");
    const TSNode d = exporting ? field(s, "declaration") : s;
    if (!is(d, "lexical_declaration") || !is(field(d, "kind"), "const")) continue;
    for (TSNode decl : named_children(d)) {
      const TSNode name = field(decl, "name");
      if (!is(decl, "variable_declarator") || !is(name, "identifier") || !present(field(decl, "value"))) continue;
      const std::string n(text(name, source));
      constants.insert_or_assign(n, field(decl, "value"));
      if (exporting) exported.emplace_back(n, n);
    }
  }
  for (const auto& e : acc.exports)
    if (!e.source) exported.emplace_back(e.name, e.local);
  // A value the file fixes whole that reads as URL text, recorded under the
  // name an importer reads it by.
  std::unordered_set<std::string> recorded;
  std::vector<vesk_code_domain::NavFact> declared;
  const auto record = [&](const std::string& name, TSNode value) {
    if (recorded.contains(name)) return;
    // Fixed whole: no part left open (a name the file binds to a constant is
    // read as its value).
    path_template::Builder parts;
    if (!read_url_parts(value, source, &acc.lookups, 0, parts) || parts.view().holes() > 0 ||
        parts.view().text.empty() || !url_part_text(parts.view().text))
      return;
    recorded.insert(name);
    declared.emplace_back(vesk_code_domain::nav_fact::ValueLiteral{
        fmt::format("{}{}::{}", TS_VALUE_KEY, acc.module_qname, name),
        vesk_code_domain::snapshots::redact_untrusted(parts.view().text).text});
  };
  // The members of an exported object literal, each as "{name}.{member}"
  // (`export default { base: '/cfg' }` gives default.base): an importer
  // reads them as `cfg.base`.
  const auto record_members = [&](std::string_view name, TSNode object) {
    for (TSNode m : named_children(object)) {
      std::string member;
      if (is(m, "pair") && is(field(m, "key"), "property_identifier")) member = text(field(m, "key"), source);
      else if (is(m, "pair") && is(field(m, "key"), "string")) member = strip_string_quotes(text(field(m, "key"), source));
      else if (is(m, "shorthand_property_identifier")) member = text(m, source);
      else continue;
      if (member.empty() || member.find('.') != std::string::npos || vesk_code_domain::is_secret_name(member)) continue;
      // Only the member that wins (a later one of the same name, or a
      // spread after it, replaces it).
      const TSNode own = is(m, "pair") ? field(m, "value") : m;
      if (const auto value = object_member(object, member, source); value && ts_node_eq(*value, own))
        record(fmt::format("{}.{}", name, member), own);
    }
  };
  const auto object_of = [](TSNode value) {
    for (int depth = 0; depth < 8 && (is(value, "as_expression") || is(value, "satisfies_expression") ||
                                      is(value, "parenthesized_expression"));
         ++depth)
      value = first_named_non_comment(value);
    return is(value, "object") ? value : TSNode{};
  };
  for (const auto& [name, local] : exported) {
    const auto at = constants.find(local);
    if (at == constants.end() || vesk_code_domain::is_secret_name(local)) continue;
    if (const TSNode object = object_of(at->second); present(object)) record_members(name, object);
    else record(name, at->second);
  }
  // An object literal given as the module's whole value: `export default
  // {...}`, or CommonJS `module.exports = {...}`, whose members a
  // destructuring require also reads by their own names.
  for (TSNode s : named_children(root)) {
    if (is(s, "export_statement") && has_token(s, "default")) {
      if (const TSNode object = object_of(field(s, "value")); present(object)) record_members("default", object);
    } else if (is(s, "expression_statement")) {
      const TSNode assignment = first_named_non_comment(s);
      if (!is(assignment, "assignment_expression") || text(field(assignment, "left"), source) != "module.exports")
        continue;
      if (const TSNode object = object_of(field(assignment, "right")); present(object)) {
        record_members("default", object);
        for (TSNode m : named_children(object))
          if (is(m, "pair") && is(field(m, "key"), "property_identifier") &&
              !vesk_code_domain::is_secret_name(text(field(m, "key"), source)))
            record(std::string(text(field(m, "key"), source)), field(m, "value"));
      }
    }
  }
  acc.nav.record_facts(*acc.module, std::move(declared));
}

void record_client_bases(TSNode root, std::string_view source, Acc& acc) {
  if (!acc.module || acc.client_factories.empty()) return;
  std::unordered_map<std::string, TSNode> constants;
  std::vector<std::pair<std::string, TSNode>> made;             // (exported name, value)
  std::vector<std::pair<std::string, std::string>> exported;  // (exported name, local name)
  for (TSNode s : named_children(root)) {
    const bool exporting = is(s, "export_statement");
    if (exporting && has_token(s, "default") && present(field(s, "value"))) made.emplace_back("default", field(s, "value"));
    if (is(s, "expression_statement")) {
      // `module.exports = axios.create(...)`.
      const TSNode assignment = first_named_non_comment(s);
      if (is(assignment, "assignment_expression") && text(field(assignment, "left"), source) == "module.exports")
        made.emplace_back("default", field(assignment, "right"));
      continue;
    }
    const TSNode d = exporting ? field(s, "declaration") : s;
    if (!is(d, "lexical_declaration") || !is(field(d, "kind"), "const")) continue;
    for (TSNode decl : named_children(d)) {
      const TSNode name = field(decl, "name");
      if (!is(decl, "variable_declarator") || !is(name, "identifier") || !present(field(decl, "value"))) continue;
      std::string n(text(name, source));
      constants.insert_or_assign(n, field(decl, "value"));
      if (exporting) exported.emplace_back(n, n);
    }
  }
  for (const auto& e : acc.exports)
    if (!e.source) exported.emplace_back(e.name, e.local);
  for (const auto& [name, local] : exported)
    if (const auto at = constants.find(local); at != constants.end()) made.emplace_back(name, at->second);
  std::unordered_set<std::string> recorded;
  for (const auto& [name, value] : made) {
    if (recorded.contains(name)) continue;
    const auto instance = client_instance(value, source, acc);
    if (!instance || !instance->base) continue;
    recorded.insert(name);
    acc.nav.record_fact(*acc.module, vesk_code_domain::nav_fact::ValueLiteral{
                                         fmt::format("{}{}", vesk_code_domain::endpoint::CLIENT_BASE_FACT, name),
                                         vesk_code_domain::snapshots::redact_untrusted(*instance->base).text});
  }
}

PathArg classify_template(TSNode node, std::string_view source, UrlLookups* lookups) {
  path_template::Builder parts;
  read_url_parts(node, source, lookups, 0, parts);
  return as_path_arg(parts.view());
}

PathArg classify_concatenation(TSNode node, std::string_view source, UrlLookups* lookups) {
  path_template::Builder parts;
  if (!read_url_parts(node, source, lookups, 0, parts) || !parts.view().literal) return PathArg::unresolved();
  return as_path_arg(parts.view());
}

PathArg classify_at(TSNode node, std::string_view source, bool allow, UrlLookups& lookups,
                    const std::vector<TSNode>* up) {
  const std::string_view k = kind(node);
  if (k == "string") {
    PathArg p;
    p.text = strip_string_quotes(text(node, source));
    p.confidence = Confidence::Strong;
    return p;
  }
  if (k == "template_string") return classify_template(node, source, &lookups);
  if (k == "binary_expression") return classify_concatenation(node, source, &lookups);
  if (k == "call_expression") return classify_call(node, source, allow, lookups, up);
  if (!allow) return PathArg::unresolved();
  if (k == "identifier") {
    auto value = up ? local_const_value(node, source, *up, &lookups.scopes) : local_const_value(node, source, ancestors(node), &lookups.scopes);
    // A constant holding another name (`const url = baseUrl`) reads that
    // name by its own scope, as a template's part is read.
    if (value && is(*value, "identifier")) {
      path_template::Builder parts;
      const bool fixed =
          read_url_parts(*value, source, &lookups, 0, parts) && parts.view().holes() == 0 && !parts.view().text.empty();
      return indirect(fixed ? as_path_arg(parts.view()) : PathArg::unresolved(), PathOrigin::Local);
    }
    if (value)
      return indirect(classify_at(*value, source, false, lookups), PathOrigin::Local);
    return PathArg::unresolved();
  }
  if (k == "member_expression") return classify_member(node, source, lookups, up);
  return PathArg::unresolved();
}

std::optional<PathArg> builder_literal(TSNode call, std::string_view source, const std::vector<TSNode>* up) {
  TSNode args = field(call, "arguments");
  if (!is(args, "arguments")) return std::nullopt;
  TSNode only{};
  int count = 0;
  for (TSNode a : named_children(args)) {
    if (is(a, "comment")) continue;
    only = a;
    ++count;
  }
  if (count != 1 || !(is(only, "template_string") || is(only, "string"))) return std::nullopt;
  TSNode callee = call_callee(call);
  std::string wrapper;
  if (is(callee, "identifier")) {
    wrapper = std::string(text(callee, source));
  } else if (is(callee, "member_expression") && present(field(callee, "property"))) {
    wrapper = std::string(text(field(callee, "property"), source));
  } else {
    return std::nullopt;
  }
  PathArg p;
  if (is(only, "string")) {
    p.text = strip_string_quotes(text(only, source));
  } else {
    p = classify_template(only, source);
    if (!PathArg::static_text_has_slash(p.text)) return PathArg::unresolved();
  }
  p.wrapper = std::move(wrapper);
  if (is(callee, "member_expression")) {
    TSNode inner = field(callee, "object");
    if (is(inner, "member_expression") && is(field(inner, "object"), "this") &&
        is_plain_member_name(field(inner, "property")) && (up ? this_class_above(*up) : this_class(call)))
      p.wrapper_field = std::string(text(field(inner, "property"), source));
  }
  p.confidence = Confidence::Weak;
  p.origin = PathOrigin::Wrapper;
  return p;
}

PathArg indirect(PathArg arg, PathOrigin origin) {
  if (arg.text == UNRESOLVED) return PathArg::unresolved(origin);
  if ((origin == PathOrigin::Method && arg.wrapper) || PathArg::static_text_has_slash(arg.text)) {
    arg.origin = origin;
    return arg;
  }
  return PathArg::unresolved(origin);
}

std::optional<std::string> this_zero_arg_call(TSNode call, std::string_view source) {
  TSNode callee = call_callee(call);
  if (!is(callee, "member_expression") || !is(field(callee, "object"), "this")) return std::nullopt;
  TSNode args = field(call, "arguments");
  if (!is(args, "arguments") || has_named_non_comment(args)) return std::nullopt;
  TSNode property = field(callee, "property");
  if (!present(property)) return std::nullopt;
  return std::string(text(property, source));
}

std::optional<TSNode> same_class_method_return(TSNode call, std::string_view name, std::string_view source,
                                               const std::vector<TSNode>* up) {
  const auto owner = up ? this_class_above(*up) : this_class(call);
  if (!owner) return std::nullopt;
  for (TSNode m : named_children(owner->body)) {
    if (!is(m, "method_definition") || text(field(m, "name"), source) != name) continue;
    if (has_token(m, "get") || has_token(m, "set") || has_token(m, "static") != owner->is_static) continue;
    if (has_named_non_comment(field(m, "parameters"))) return std::nullopt;
    return sole_return(m);
  }
  return std::nullopt;
}

std::optional<TSNode> sole_return(TSNode method) {
  TSNode body = field(method, "body");
  TSNode only{};
  int count = 0;
  for (TSNode s : named_children(body)) {
    if (is(s, "comment")) continue;
    only = s;
    ++count;
  }
  if (count != 1 || !is(only, "return_statement")) return std::nullopt;
  TSNode expr = first_named_non_comment(only);
  if (!present(expr)) return std::nullopt;
  return expr;
}

std::optional<std::string> find_first_string_literal(TSNode node, std::string_view source) {
  if (!present(node)) return std::nullopt;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "string")) return std::string(text(n, source));
    append_named_children(n, stack);
  }
  return std::nullopt;
}

std::optional<std::string> last_string_literal(TSNode node, std::string_view source, UrlLookups& lookups) {
  if (!present(node)) return std::nullopt;
  if (!lookups.strings_built) {
    lookups.strings_built = true;
    TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(node.tree));
    for (bool more = true; more;) {
      const TSNode n = ts_tree_cursor_current_node(&cursor);
      if (is(n, "string")) lookups.string_spans.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
      // Literals hold no literals: no need to enter one.
      if (!is(n, "string") && ts_tree_cursor_goto_first_child(&cursor)) continue;
      while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
        if (!ts_tree_cursor_goto_parent(&cursor)) {
          more = false;
          break;
        }
      }
    }
    ts_tree_cursor_delete(&cursor);
    std::sort(lookups.string_spans.begin(), lookups.string_spans.end());
  }
  const std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  // The last literal starting before `end`, if it lies inside the node.
  auto it = std::lower_bound(lookups.string_spans.begin(), lookups.string_spans.end(), std::make_pair(end, std::uint32_t{0}));
  while (it != lookups.string_spans.begin()) {
    --it;
    if (it->first < start) break;
    if (it->second <= end) {
      // Read like text(): out of range or not UTF-8 is the empty text.
      if (it->second > source.size() || it->first > it->second) return std::string();
      const std::string_view bytes = source.substr(it->first, it->second - it->first);
      return std::string(vesk_core::json::is_valid_utf8(bytes) ? bytes : std::string_view{});
    }
  }
  return std::nullopt;
}

// The member a receiver `name.member` names (helper.agent, g.request), for
// a plain name.
static std::optional<std::string> agent_member_of(TSNode object, std::string_view source) {
  if (!is(object, "member_expression") || !is(field(object, "object"), "identifier")) return std::nullopt;
  const TSNode property = field(object, "property");
  if (!is(property, "property_identifier")) return std::nullopt;
  return std::string(text(property, source));
}

// Whether `call` makes a supertest agent: name(app) or name.agent(app), with
// the name in `head` (an import must bind it to supertest), or
// require('supertest')(app).
// The constructor function whose `this` the innermost of `up` (a node's
// ancestors, parent first) reads: the nearest enclosing function that binds
// `this` (an arrow function binds none), when it is a function declaration,
// a function a declaration names (`const App = function () {}`), or one the
// code assigns to a member of a prototype (`App.prototype.routes = function
// () {}`, a method of the object `App.prototype = {...}` gives); none else.
static std::optional<std::string> this_owner(std::span<const TSNode> up, std::string_view source) {
  const auto at = [&](std::size_t i) { return i < up.size() ? up[i] : TSNode{}; };
  for (std::size_t i = 0; i < up.size(); ++i) {
    const TSNode n = up[i];
    const std::string_view k = kind(n);
    if (k == "arrow_function") continue;
    if (k == "function_declaration" || k == "generator_function_declaration") {
      const TSNode name = field(n, "name");
      return present(name) ? std::optional<std::string>(text(name, source)) : std::nullopt;
    }
    const bool expression = k == "function_expression" || k == "generator_function";
    if (!expression && k != "method_definition") {
      if (k == "class_body" || k == "class_declaration" || k == "class" || k == "program") return std::nullopt;
      continue;
    }
    const TSNode parent = at(i + 1);
    if (expression && is(parent, "variable_declarator") && is(field(parent, "name"), "identifier"))
      return std::string(text(field(parent, "name"), source));
    if (expression && is(parent, "assignment_expression") && ts_node_eq(field(parent, "right"), n)) {
      const TSNode left = field(parent, "left");
      if (!is(left, "member_expression")) return std::nullopt;
      return prototype_of(field(left, "object"), source);
    }
    // A method or a function member of the object given to X.prototype.
    const TSNode object = expression && is(parent, "pair") ? at(i + 2) : parent;
    const TSNode assignment = expression && is(parent, "pair") ? at(i + 3) : at(i + 2);
    if (is(object, "object") && is(assignment, "assignment_expression") &&
        ts_node_eq(field(assignment, "right"), object))
      return prototype_of(field(assignment, "left"), source);
    return std::nullopt;
  }
  return std::nullopt;
}

static bool supertest_agent(TSNode call, std::string_view source, std::optional<std::string>& head) {
  const TSNode fn = field(call, "function");
  if (is(fn, "identifier")) {
    head = std::string(text(fn, source));
    return true;
  }
  if (is(fn, "member_expression") && is(field(fn, "object"), "identifier") &&
      text(field(fn, "property"), source) == "agent") {
    head = std::string(text(field(fn, "object"), source));
    return true;
  }
  if (!is(fn, "call_expression")) return false;
  const TSNode req = field(fn, "function");
  if (!is(req, "identifier") || text(req, source) != "require") return false;
  const auto args = named_children(field(fn, "arguments"));
  return args.size() == 1 && is(args[0], "string") && strip_string_quotes(text(args[0], source)) == "supertest";
}

void try_detect_endpoint(TSNode call, TSNode callee, std::string_view source, NodeId from, std::optional<NodeId> cls,
                         Acc& acc, const AncestorsFn* call_ancestors) {
  // The arguments are looked up only for a call that may be a request: most
  // calls are not.
  TSNode args{};
  // One request per method the call may send.
  std::vector<std::string> methods;
  std::optional<std::string> ident_receiver, field_receiver, agent_member, agent_of, agent_base;
  // The base URL of a client instance the file's scope makes the receiver.
  std::optional<std::string> instance_base;
  bool called = false, member = false;
  const bool fetch = is(callee, "identifier") && text(callee, source) == "fetch";
  if (fetch) {
    args = field(call, "arguments");
  } else if (is(callee, "member_expression")) {
    const std::string_view verb = text(field(callee, "property"), source);
    if (!is_verb(verb)) return;
    TSNode object = field(callee, "object");
    if (is(object, "identifier")) {
      ident_receiver = std::string(text(object, source));
      // A receiver no import binds never becomes an endpoint nor is counted:
      // skip the classification (Map.get(key) and the like are frequent).
      // In a test it may be an agent another file made a global.
      // An instance of a client package the scope holds (`const api =
      // axios.create({ baseURL })`): the package's request, under the base.
      std::optional<ClientInstance> instance;
      if (acc.import_names && !acc.import_names->contains(*ident_receiver) && !acc.client_factories.empty()) {
        std::vector<TSNode> up{callee, call};
        const std::vector<TSNode> above = call_ancestors ? (*call_ancestors)() : ancestors(call);
        up.insert(up.end(), above.begin(), above.end());
        if (const auto value = local_const_value(object, source, up, &acc.lookups.scopes))
          instance = client_instance(*value, source, acc);
      }
      if (instance) {
        ident_receiver = std::move(instance->factory);
        instance_base = std::move(instance->base);
      } else if (acc.import_names && !acc.import_names->contains(*ident_receiver)) {
        args = field(call, "arguments");
        if (!acc.test_file) {
          if (present(args) && ts_node_named_child_count(args) > 0) ++acc.unbound_receiver_calls;
          return;
        }
        agent_member = std::move(ident_receiver);
        ident_receiver.reset();
        agent_of = "";
      }
    } else if (std::optional<std::string> kept = agent_member_of(object, source); kept && acc.agent_members.contains(*kept)) {
      // A member this file keeps a supertest agent under (g.request.get('/x')
      // after g.request = supertest.agent(app) in a hook).
    } else if (is(object, "member_expression") && is(field(object, "object"), "this") &&
               present(field(object, "property"))) {
      field_receiver = std::string(text(field(object, "property"), source));
    } else if (is(object, "member_expression") && text(field(object, "property"), source) == "request" &&
               is(field(object, "object"), "identifier") && acc.import_names &&
               acc.import_names->contains(std::string(text(field(object, "object"), source)))) {
      // A Playwright page's request: page.request.get('/x').
      ident_receiver = std::string(text(field(object, "object"), source));
      member = true;
    } else if (is(object, "call_expression") && supertest_agent(object, source, ident_receiver)) {
      // A test's request through supertest: request(app).get('/x'), or
      // require('supertest')(app).get('/x').
      called = true;
    } else if (auto member_name = agent_member_of(object, source)) {
      // A member of an imported name (helper.agent.get('/x')) or a global
      // (global.request.get('/x')): a request when the module the import
      // names keeps an agent there, or some module makes the global one.
      const std::string_view base = text(field(object, "object"), source);
      if (base == "global" || base == "globalThis") {
        agent_of = "";
      } else if (acc.import_names && acc.import_names->contains(std::string(base))) {
        agent_base = std::string(base);
      } else {
        return;
      }
      agent_member = std::move(member_name);
    } else {
      return;
    }
    methods.push_back(upper(verb));
    args = field(call, "arguments");
  } else {
    return;
  }
  const auto list = named_children(args);
  if (list.empty()) return;
  // The argument's ancestors: its argument list, the call, then the call's own.
  std::vector<TSNode> up{args, call};
  const std::vector<TSNode> above = call_ancestors ? (*call_ancestors)() : ancestors(call);
  up.insert(up.end(), above.begin(), above.end());
  if (fetch) {
    if (list.size() > 1) methods = fetch_methods_from_opts(list[1], source, &acc.lookups.scopes, &up);
    if (methods.empty()) methods.emplace_back("GET");
  }
  PathArg path = classify_at(list[0], source, true, acc.lookups, &up);
  const bool literal = is(list[0], "string") || is(list[0], "template_string");
  if (literal && !literal_may_be_url(path.text)) return;
  if (instance_base) prefix_base(*instance_base, path);
  const std::optional<std::string> owner = field_receiver && !cls ? this_owner(up, source) : std::nullopt;
  for (std::string& method : methods) {
    push_endpoint(call, from, cls, std::move(method), path, ident_receiver, field_receiver, acc);
    acc.endpoints.back().this_owner = owner;
    if (called) acc.endpoints.back().called_receiver = true;
    if (member) acc.endpoints.back().request_member = true;
    if (agent_member) {
      acc.endpoints.back().agent_member = agent_member;
      acc.endpoints.back().agent_of = agent_of;
      acc.endpoints.back().agent_base = agent_base;
    }
  }
}

}  // namespace vesk_parser_typescript
