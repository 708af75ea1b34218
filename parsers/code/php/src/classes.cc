// Class declarations: the CLASS and METHOD nodes, constructor injection and
// the routes declared by Route attributes on the class and its methods.
#include <fmt/format.h>

#include <array>
#include <set>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/utf8.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_php/parse.h"

namespace vesk_parser_php {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_core::CellPayload;

namespace {

// Matched against the end of the class name, case included: `UserService` qualifies,
// `ServiceLocator` does not.
constexpr std::array<std::string_view, 12> INJECTABLE_SUFFIXES = {
    "Controller", "Service", "Repository", "Handler", "Manager", "Provider",
    "Factory",    "Command", "Middleware", "Subscriber", "Listener", "Job"};
// Matched against the start of an attribute's short name, so longer names such as
// `AutoconfigureTag` qualify too.
constexpr std::array<std::string_view, 6> SERVICE_ATTRIBUTE_PREFIXES = {
    "AsController", "AsCommand", "AsEventListener", "AsMessageHandler", "Autoconfigure", "AsService"};
constexpr std::array<std::string_view, 17> BUILTIN_TYPES = {
    "string", "int",    "float", "bool", "array", "mixed", "void",  "callable", "iterable",
    "object", "self",   "static", "parent", "null", "never", "false", "true"};

// Decodes the next scalar of valid UTF-8 (the caller's text is validated).
char32_t next_scalar(std::string_view t, std::size_t& i) {
  // The lead byte gives the length and its own low bits, and each further byte adds six: C3 A9
  // becomes 3, then 3 * 64 + 41 = 233, U+00E9. The length is cut to what remains of the text, so
  // the loop cannot read past its end.
  const auto lead = static_cast<unsigned char>(t[i]);
  const std::size_t len = std::min(vesk_core::utf8::seq_len(lead), t.size() - i);
  char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Decides whether constructor parameters are taken as injected. The name is tried first, and the
// attributes are read only when it does not settle the matter.
bool injectable(std::string_view name, TSNode decl, std::string_view source) {
  for (std::string_view s : INJECTABLE_SUFFIXES)
    if (name.ends_with(s)) return true;
  for (const OwnAttribute& a : own_attributes(decl, source))
    for (std::string_view p : SERVICE_ATTRIBUTE_PREFIXES)
      if (a.name.starts_with(p)) return true;
  return false;
}

// The verb and path alone make the name the id is built from, so handlers in different classes
// that declare the same route share its id. The edge runs from the route to its handler.
void emit_route_strong(std::string_view verb, std::string_view full_path, NodeId handler, RepoId repo,
                       PhpParseState& st) {
  const std::string qname = fmt::format("{} {}", verb, full_path);
  const NodeId id = code_id(repo, nk::ROUTE, qname);
  st.nodes.push_back({id, repo, Confidence::Strong, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
  st.edges.push_back({id, handler, ec::HANDLED_BY, Confidence::Strong, {}});
  st.nav.record(id, qname, qname, nk::ROUTE);
}

// The quoted verbs of the first "[...]" after "methods:", upper-cased.
std::vector<std::string> attribute_verbs(std::string_view t) {
  // Works on the attribute's source text: `methods: ['get', "POST"]` gives GET and POST. An empty
  // result tells the caller that no verb was named, which it records as ANY.
  std::vector<std::string> out;
  const std::size_t m = t.find("methods:");
  if (m == std::string_view::npos) return out;
  const std::size_t open = t.find('[', m);
  if (open == std::string_view::npos) return out;
  const std::size_t close = t.find(']', open);
  if (close == std::string_view::npos) return out;
  const std::string_view list = t.substr(open + 1, close - open - 1);
  std::size_t i = 0;
  while (i < list.size()) {
    const char q = list[i];
    if (q != '\'' && q != '"') {
      ++i;
      continue;
    }
    // A string ends at the same kind of quote that opened it. A quote without a partner is stepped
    // over, so the scan always moves on.
    const std::size_t end = list.find(q, i + 1);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string verb(list.substr(i + 1, end - i - 1));
    for (char& c : verb)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!verb.empty()) out.push_back(std::move(verb));
    // Steps past the closing quote, which would otherwise be taken as the opening of another
    // string.
    i = end + 1;
  }
  return out;
}

// The class a class extends and the traits it uses, as INHERITS_FROM
// references by the name written: a trait's methods are the using class's
// own, as a parent's are, so a handler the class inherits is found there.
void heritage_refs(TSNode node, NodeId class_id, const FileCtx& fc, PhpParseState& st) {
  // The parent and the traits are gathered first so that one filter serves both; it drops children
  // that are not names, such as a trait list's block of rules.
  std::vector<TSNode> named;
  for (TSNode c : named_children(node))
    if (is(c, "base_clause"))
      for (TSNode n : named_children(c)) named.push_back(n);
  for (TSNode member : named_children(field(node, "body")))
    if (is(member, "use_declaration"))
      for (TSNode n : named_children(member)) named.push_back(n);
  for (TSNode n : named) {
    if (!is(n, "name") && !is(n, "qualified_name") && !is(n, "relative_name")) continue;
    const std::string_view base = trim(after_last_backslash(trim(text(n, fc.source))));
    if (base.empty()) continue;
    st.unresolved.push_back({class_id, fc.module, cq::Bare{std::string(base)}, ec::INHERITS_FROM, row32(n)});
  }
}

}  // namespace

// `?\App\Models\User` loses its mark and leading backslash, then its namespace, and returns
// `User`. What remains must be a single identifier, so `int|string` fails at the bar.
std::optional<std::string> class_type_name(std::string_view type_text) {
  std::string_view t = trim(type_text);
  while (!t.empty() && t.front() == '?') t.remove_prefix(1);
  while (!t.empty() && t.front() == '\\') t.remove_prefix(1);
  t = after_last_backslash(t);
  if (t.empty() || (t.front() >= '0' && t.front() <= '9')) return std::nullopt;
  // Has to come before the loop, since `next_scalar` relies on valid UTF-8.
  if (!vesk_core::json::is_valid_utf8(t)) return std::nullopt;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = next_scalar(t, i);
    namespace uc = vesk_code_domain::unicode_case;
    if (cp != U'_' && !uc::is_alphabetic(cp) && !uc::is_numeric(cp)) return std::nullopt;
  }
  // PHP reads its builtin type names without regard to case, so `String` must be refused like
  // `string`.
  for (std::string_view b : BUILTIN_TYPES)
    if (iequals(t, b)) return std::nullopt;
  return std::string(t);
}

// Pairs each attribute's short name with its whole node, from which callers read the arguments.
// The result follows source order, and a declaration without attributes gives an empty list.
std::vector<OwnAttribute> own_attributes(TSNode decl, std::string_view source) {
  std::vector<OwnAttribute> out;
  const TSNode attrs = field(decl, "attributes");
  if (!present(attrs)) return out;
  for (TSNode group : named_children(attrs)) {
    if (!is(group, "attribute_group")) continue;
    for (TSNode attr : named_children(group)) {
      if (!is(attr, "attribute")) continue;
      for (TSNode c : named_children(attr)) {
        if (is(c, "qualified_name") || is(c, "relative_name") || is(c, "name")) {
          // Only the first name is the attribute's own, so the search stops there.
          out.push_back({std::string(trim(after_last_backslash(text(c, source)))), attr});
          break;
        }
      }
    }
  }
  return out;
}

// Takes whichever quote comes first. A backslash is dropped and the character after it kept as it
// stands, so `'a\'b'` gives `a'b` and an escaped `n` is just the letter. An unclosed string gives
// nothing, whereas an empty one gives an empty value, which callers tell apart.
std::optional<std::string> extract_first_string(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] != '\'' && t[i] != '"') ++i;
  if (i >= t.size()) return std::nullopt;
  const char q = t[i++];
  std::string out;
  while (i < t.size() && t[i] != q) {
    if (t[i] == '\\' && i + 1 < t.size()) ++i;
    out += t[i++];
  }
  if (i >= t.size()) return std::nullopt;
  return out;
}

// Counts the Route attributes that yielded a path, not the routes: one attribute with GET and POST
// emits two routes and adds one.
std::uint64_t check_route_attrs(TSNode decl, const FileCtx& fc, NodeId handler, std::string_view prefix,
                                PhpParseState& st) {
  namespace ep = vesk_code_domain::endpoint;
  std::uint64_t count = 0;
  for (const OwnAttribute& a : own_attributes(decl, fc.source)) {
    if (a.name != "Route") continue;
    const std::string_view attr_text = text(a.node, fc.source);
    const auto literal = extract_first_string(attr_text);
    if (!literal) continue;
    // An empty path stands for the prefix itself, so nothing is joined to it.
    const std::string raw = literal->empty() ? ep::abs_path(prefix) : ep::abs_path(ep::join_path(prefix, *literal));
    // Redaction comes before the route is named, so its id, its names and its edges all rest on
    // the redacted path.
    const std::string full = vesk_code_domain::snapshots::redact_untrusted(raw).text;
    const std::vector<std::string> verbs = attribute_verbs(attr_text);
    if (verbs.empty()) emit_route_strong("ANY", full, handler, fc.repo, st);
    for (const std::string& v : verbs) emit_route_strong(v, full, handler, fc.repo, st);
    ++count;
  }
  return count;
}

// Returns false, with nothing recorded, when the class has no name. Otherwise it records the class
// first, since its methods, routes and references all point back to its id.
bool visit_class(TSNode node, const FileCtx& fc, std::string_view container_qname, NodeId container_id,
                 PhpParseState& st) {
  const TSNode name_node = field(node, "name");
  if (!present(name_node)) return false;
  const std::string_view name = text(name_node, fc.source);
  const std::string qname = container_qname.empty() ? std::string(name) : fmt::format("{}::{}", container_qname, name);
  const NodeId class_id = code_id(fc.repo, nk::CLASS, qname);
  st.nodes.push_back({class_id, fc.repo, Confidence::Strong, entity_cells(node, fc.source, fc.path)});
  st.edges.push_back({container_id, class_id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(class_id, name, qname, nk::CLASS, container_id);
  if (st.model_starts.contains(ts_node_start_byte(node))) emit_model_entity(node, name, class_id, fc, st);

  // The first Route attribute with a string literal sets the prefix. It must be known before the
  // members are visited, as their paths are joined to it.
  std::string prefix;
  for (const OwnAttribute& a : own_attributes(node, fc.source)) {
    if (a.name != "Route") continue;
    if (auto s = extract_first_string(text(a.node, fc.source))) {
      prefix = std::move(*s);
      break;
    }
  }
  const bool is_injectable = injectable(name, node, fc.source);
  heritage_refs(node, class_id, fc, st);

  std::uint64_t route_count = 0;
  // Filled at the first method with a body and reused for the rest, so a class without one never
  // pays for the lookup.
  std::optional<LocalTypes> properties;
  for (TSNode member : named_children(field(node, "body"))) {
    if (!is(member, "method_declaration")) continue;
    const TSNode mname_node = field(member, "name");
    const std::string_view mname = text(mname_node, fc.source);
    if (present(mname_node)) {
      const std::string mq = fmt::format("{}::{}", qname, mname);
      const NodeId mid = code_id(fc.repo, nk::METHOD, mq);
      st.nodes.push_back({mid, fc.repo, Confidence::Strong, entity_cells(member, fc.source, fc.path)});
      st.edges.push_back({class_id, mid, ec::DEFINES, Confidence::Strong, {}});
      st.nav.record(mid, mname, mq, nk::METHOD, class_id);
      const TSNode body = field(member, "body");
      // The walk starts at the whole method, not its body, so that typed parameters give locals
      // their classes; the body only limits which calls are kept.
      const DeclWalk walked = walk_decl(member, body, fc.source);
      // An abstract or interface method has no body but still gets its node, and its routes below.
      if (present(body)) {
        collect_calls_in(walked, fc, mid, st);
        if (!properties) properties = property_types(node, fc.source);
        collect_client_endpoints_in(body, walked, fc, mid, st, &*properties);
      }
      route_count += check_route_attrs(member, fc, mid, prefix, st);
    }
    // PHP method names ignore case, so `__Construct` is a constructor too.
    if (!is_injectable || !present(mname_node) || !iequals(mname, "__construct")) continue;
    std::set<std::string, std::less<>> seen;
    for (TSNode p : named_children(field(member, "parameters"))) {
      if (!is(p, "simple_parameter") && !is(p, "property_promotion_parameter")) continue;
      const TSNode type = field(p, "type");
      if (!present(type)) continue;
      auto short_name = class_type_name(text(type, fc.source));
      // Each short name is recorded once: `Mailer $a, ?Mailer $b, int $n` gives one INJECTS
      // reference, to Mailer.
      if (!short_name || !seen.insert(*short_name).second) continue;
      st.unresolved.push_back({class_id, fc.module, cq::Bare{*short_name}, ec::INJECTS, row32(type)});
      vesk_code_domain::di_stats::record(vesk_code_domain::di_stats::DiShape::PhpCtor);
    }
  }
  // The prefix is left empty because the class's own path is that prefix; passing it would turn
  // `/api` into `/api/api`. The count is ignored, as the line below reports method routes only.
  check_route_attrs(node, fc, class_id, {}, st);
  if (route_count > 0 && !prefix.empty())
    vesk_core::diag::diag_line(fmt::format("[php-routes] composed {} attribute routes under '{}' in {}", route_count,
                                           vesk_code_domain::snapshots::redact_untrusted(prefix).text, fc.path));
  return true;
}

}  // namespace vesk_parser_php
