// Spring, Micronaut and JAX-RS annotations on Kotlin declarations.
#include "spring.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_kotlin::spring {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace endpoint = vesk_code_domain::endpoint;
namespace jvm = vesk_code_domain::jvm;
namespace di = vesk_code_domain::di_stats;
using vesk_core::CellPayload;

namespace {

constexpr std::array<std::string_view, 5> TYPE_KINDS = {"user_type", "nullable_type", "function_type",
                                                        "parenthesized_type", "not_nullable_type"};

std::optional<TSNode> first_type_child(TSNode n) {
  for (TSNode c : named_children(n))
    if (std::find(TYPE_KINDS.begin(), TYPE_KINDS.end(), kind_of(c)) != TYPE_KINDS.end()) return c;
  return std::nullopt;
}

}  // namespace

std::string simple_type_name(TSNode type, std::string_view source) {
  std::optional<TSNode> last;
  for (TSNode c : named_children(type))
    if (is(c, "identifier")) last = c;
  if (!last) return {};
  return std::string(vesk_code_domain::unicode_ws::trim(text_of(*last, source)));
}

std::vector<AnnotationPart> own_annotation_parts(TSNode decl, std::string_view source) {
  std::vector<AnnotationPart> out;
  const auto mods = named_child_of_kind(decl, {"modifiers"});
  if (!mods) return out;
  for (TSNode a : named_children(*mods)) {
    if (!is(a, "annotation")) continue;
    for (TSNode c : named_children(a)) {
      if (is(c, "constructor_invocation")) {
        const auto t = named_child_of_kind(c, {"user_type"});
        if (!t) continue;
        out.push_back({named_child_of_kind(c, {"value_arguments"}), simple_type_name(*t, source), a});
      } else if (is(c, "user_type")) {
        out.push_back({std::nullopt, simple_type_name(c, source), a});
      }
    }
  }
  return out;
}

std::string literal_content(TSNode node, std::string_view source) {
  std::string_view t = text_of(node, source);
  if (t.size() >= 6 && t.starts_with("\"\"\"") && t.ends_with("\"\"\"")) return std::string(t.substr(3, t.size() - 6));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return std::string(t.substr(1, t.size() - 2));
  return std::string(t);
}

std::optional<std::string> string_value(TSNode expr, std::string_view source) {
  const std::string_view k = kind_of(expr);
  if (k == "string_literal" || k == "multiline_string_literal") return literal_content(expr, source);
  if (k == "collection_literal") {
    if (auto s = named_child_of_kind(expr, {"string_literal", "multiline_string_literal"}))
      return literal_content(*s, source);
    return std::nullopt;
  }
  const std::string_view t = text_of(expr, source);
  const std::size_t a = t.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = t.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(a + 1, b - a - 1));
}

std::optional<std::string> annotation_path_arg(TSNode args, std::string_view source) {
  std::optional<std::string> positional;
  bool positional_taken = false;
  for (TSNode arg : named_children(args)) {
    if (!is(arg, "value_argument")) continue;
    const std::vector<TSNode> parts = named_children(arg);
    if (parts.empty()) continue;
    if (has_anon_child(arg, "=")) {
      const std::string_view key = text_of(parts.front(), source);
      if (key == "uri" || key == "path" || key == "uris" || key == "value")
        if (auto v = string_value(parts.back(), source)) return v;
      continue;
    }
    if (!positional_taken) {
      positional = string_value(parts.back(), source);
      positional_taken = positional.has_value();
    }
  }
  return positional;
}

std::optional<TSNode> named_arg_value(TSNode args, std::string_view name, std::string_view source) {
  for (TSNode arg : named_children(args)) {
    if (!is(arg, "value_argument") || !has_anon_child(arg, "=")) continue;
    const std::vector<TSNode> parts = named_children(arg);
    if (parts.size() < 2 || text_of(parts.front(), source) != name) continue;
    return parts.back();
  }
  return std::nullopt;
}

std::vector<endpoint::AnnotationPair> own_annotations(const std::vector<AnnotationPart>& parts,
                                                      std::string_view source) {
  std::vector<endpoint::AnnotationPair> out;
  for (const auto& p : parts) {
    std::optional<std::string> value;
    if (p.args) value = annotation_path_arg(*p.args, source);
    if (value) value = redact(*value);
    endpoint::AnnotationPair pair{p.name, std::move(value)};
    if (p.args)
      if (auto method = named_arg_value(*p.args, "method", source))
        pair.methods = endpoint::request_method_verbs(text_of(*method, source));
    out.push_back(std::move(pair));
  }
  return out;
}

bool requests_injection(TSNode decl, std::string_view source) {
  for (const auto& p : own_annotation_parts(decl, source))
    if (p.name == "Inject" || p.name == "Resource" || p.name == "Autowired") return true;
  return false;
}

std::optional<std::string> named_string_arg(TSNode args, std::string_view name, std::string_view source) {
  const std::optional<TSNode> value = named_arg_value(args, name, source);
  return value ? string_value(*value, source) : std::nullopt;
}

namespace {

std::optional<std::string> injectable_type(TSNode type, std::string_view source) {
  std::optional<TSNode> u;
  if (is(type, "user_type")) u = type;
  else if (is(type, "nullable_type")) u = named_child_of_kind(type, {"user_type"});
  if (!u) return std::nullopt;
  std::string n = simple_type_name(*u, source);
  if (n.empty() || jvm::is_non_injectable_type(n) || jvm::is_kotlin_value_type(n)) return std::nullopt;
  return n;
}

void push_inject(std::string name, NodeId owner, std::uint32_t line, di::DiShape shape, const KotlinFileContext& ctx,
                 KotlinParseState& st) {
  st.unresolved.push_back(
      {owner, ctx.module_id, vesk_code_domain::call_qualifier::Bare{std::move(name)}, ec::INJECTS, line});
  ++st.counts[counter::INJECTS];
  di::record(shape);
}

void inject_from_param(TSNode param, NodeId owner, const KotlinFileContext& ctx, KotlinParseState& st) {
  const auto t = first_type_child(param);
  if (!t) return;
  auto n = injectable_type(*t, ctx.source);
  if (!n) return;
  push_inject(std::move(*n), owner, row32(param), di::DiShape::KotlinCtor, ctx, st);
}

void emit_route(std::string_view verb, std::string_view path, NodeId owner, RepoId repo, KotlinParseState& st) {
  const std::string q = fmt::format("{} {}", verb, path);
  const NodeId id = code_id(repo, nk::ROUTE, q);
  if (st.route_keys.insert(q).second) {
    st.nodes.push_back({id, repo, Confidence::Strong, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
    st.nav.record(id, q, q, nk::ROUTE);
  }
  st.edges.push_back({id, owner, ec::HANDLED_BY, Confidence::Strong, {}});
  ++st.counts[counter::SPRING_ROUTES];
}

constexpr std::array<std::string_view, 8> STEREOTYPES = {"Service",       "Component",      "Controller",
                                                         "Repository",    "Configuration",  "HiltViewModel",
                                                         "RestController", "AndroidEntryPoint"};

}  // namespace

std::pair<std::string, bool> on_type(TSNode decl, std::string_view name, NodeId type_id, bool client,
                                     const KotlinFileContext& ctx, KotlinParseState& st) {
  const std::string_view source = ctx.source;
  const auto parts = own_annotation_parts(decl, source);
  const auto anns = own_annotations(parts, source);
  bool component = false;
  for (const auto& a : anns)
    if (std::find(STEREOTYPES.begin(), STEREOTYPES.end(), a.name) != STEREOTYPES.end()) component = true;
  if (component) ++st.counts[counter::STEREOTYPES];
  if (!client)
    for (const auto& r : endpoint::jvm_annotation_routes(anns, "")) emit_route(r.verb, r.path, type_id, ctx.repo, st);

  std::optional<std::string_view> flavor;
  for (const auto& a : anns)
    if (a.name == "Document") flavor = "nosql";
  if (!flavor)
    for (const auto& a : anns)
      if (a.name == "Entity") flavor = "sql";
  if (flavor) {
    const std::string q = jvm::data_entity_qname(*flavor, name);
    const NodeId id = code_id(ctx.repo, nk::DATA_ENTITY, q);
    st.nodes.push_back({id, ctx.repo, Confidence::Strong, {Cell{ck::CODE, CellPayload::text(std::string(name))}}});
    st.edges.push_back({type_id, id, ec::DEFINES, Confidence::Strong, {}});
    st.nav.record(id, name, q, nk::DATA_ENTITY, type_id);
    ++st.counts[counter::ENTITIES];
  }

  if (const auto specs = named_child_of_kind(decl, {"delegation_specifiers"})) {
    for (TSNode s : named_children(*specs)) {
      // A delegated interface is no base of the type's.
      const auto supertype = supertype_of(s, source);
      if (!supertype || supertype->form == Supertype::Delegated) continue;
      const auto repo_flavor = jvm::repository_flavor(simple_type_name(supertype->type, source));
      if (!repo_flavor) continue;
      const auto targs = named_child_of_kind(supertype->type, {"type_arguments"});
      if (!targs) continue;
      const auto proj = named_child_of_kind(*targs, {"type_projection"});
      if (!proj) continue;
      auto t = named_child_of_kind(*proj, {"user_type", "nullable_type"});
      if (t && is(*t, "nullable_type")) t = named_child_of_kind(*t, {"user_type"});
      if (!t) continue;
      const std::string e = simple_type_name(*t, source);
      if (e.empty()) continue;
      st.edges.push_back({type_id, code_id(ctx.repo, nk::DATA_ENTITY, jvm::data_entity_qname(*repo_flavor, e)),
                          ec::ACCESSES_DATA, Confidence::Medium, {}});
      ++st.counts[counter::REPOS];
    }
  }

  if (const auto ctor = named_child_of_kind(decl, {"primary_constructor"}))
    if (component || requests_injection(*ctor, source))
      if (const auto params = named_child_of_kind(*ctor, {"class_parameters"}))
        for (TSNode p : named_children(*params))
          if (is(p, "class_parameter")) inject_from_param(p, type_id, ctx, st);

  return {endpoint::jvm_route_prefix(anns), component};
}

void on_method(TSNode fn, NodeId method_id, std::string_view route_prefix, const KotlinFileContext& ctx,
               KotlinParseState& st) {
  const auto anns = own_annotations(own_annotation_parts(fn, ctx.source), ctx.source);
  const auto routes = endpoint::jvm_annotation_routes(anns, route_prefix);
  if (!route_prefix.empty()) st.counts[counter::COMPOSED] += routes.size();
  for (const auto& r : routes) emit_route(r.verb, r.path, method_id, ctx.repo, st);
}

void on_property(TSNode property, NodeId owner, const KotlinFileContext& ctx, KotlinParseState& st) {
  if (!requests_injection(property, ctx.source)) return;
  const auto v = named_child_of_kind(property, {"variable_declaration"});
  if (!v) return;
  const auto t = first_type_child(*v);
  if (!t) return;
  auto n = injectable_type(*t, ctx.source);
  if (!n) return;
  push_inject(std::move(*n), owner, row32(*v), di::DiShape::KotlinField, ctx, st);
}

void on_secondary_ctor(TSNode ctor, NodeId owner, bool is_component, const KotlinFileContext& ctx,
                       KotlinParseState& st) {
  if (!is_component && !requests_injection(ctor, ctx.source)) return;
  if (const auto params = named_child_of_kind(ctor, {"function_value_parameters"}))
    for (TSNode p : named_children(*params))
      if (is(p, "parameter")) inject_from_param(p, owner, ctx, st);
}

}  // namespace vesk_parser_kotlin::spring
