// Spring, Micronaut and JAX-RS annotations on Kotlin declarations.
#include "spring.h"

#include "paths.h"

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

// The node kinds that first_type_child accepts as a type, which lets it pass over names and
// modifiers that sit beside the type.
constexpr std::array<std::string_view, 5> TYPE_KINDS = {"user_type", "nullable_type", "function_type",
                                                        "parenthesized_type", "not_nullable_type"};

std::optional<TSNode> first_type_child(TSNode n) {
  for (TSNode c : named_children(n))
    if (std::find(TYPE_KINDS.begin(), TYPE_KINDS.end(), kind_of(c)) != TYPE_KINDS.end()) return c;
  return std::nullopt;
}

}  // namespace

// Keeps the last direct identifier, so `a.b.Item` gives `Item`. Identifiers inside type arguments
// are nested deeper and do not count: `Box<Item>` gives `Box`. A node without a direct identifier
// gives an empty string, which callers have to handle.
std::string simple_type_name(TSNode type, std::string_view source) {
  std::optional<TSNode> last;
  for (TSNode c : named_children(type))
    if (is(c, "identifier")) last = c;
  if (!last) return {};
  return std::string(vesk_code_domain::unicode_ws::trim(text_of(*last, source)));
}

// Reads only the declaration's own modifiers, so annotations on members or parameters are not
// included. `@Name(...)` appears as a constructor invocation and may carry arguments; a plain
// `@Name` is just a type and has none.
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
  // The triple quotes are tested first, because such a literal also starts and ends with a single
  // quote mark and would otherwise keep two at each end. `"""/a"""` has 8 characters, so two are
  // kept from offset 3, giving `/a`. The minimum of 6 stops the opening and closing quotes from
  // overlapping.
  if (t.size() >= 6 && t.starts_with("\"\"\"") && t.ends_with("\"\"\"")) return std::string(t.substr(3, t.size() - 6));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return std::string(t.substr(1, t.size() - 2));
  return std::string(t);
}

// Yields a single string even where the source lists several. A collection literal with no string
// directly inside gives nothing and does not fall through to the text search.
std::optional<std::string> string_value(TSNode expr, std::string_view source) {
  const std::string_view k = kind_of(expr);
  if (k == "string_literal" || k == "multiline_string_literal") return literal_content(expr, source);
  if (k == "collection_literal") {
    if (auto s = named_child_of_kind(expr, {"string_literal", "multiline_string_literal"}))
      return literal_content(*s, source);
    return std::nullopt;
  }
  // For other expressions the text between the first two quote marks is taken, so `arrayOf("/a",
  // "/b")` gives `/a`.
  const std::string_view t = text_of(expr, source);
  const std::size_t a = t.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = t.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(a + 1, b - a - 1));
}

// A readable named path argument wins over a positional one wherever it stands: `("/a", path =
// "/b")` gives `/b`. Otherwise the first positional argument that yields a string is used.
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
      // Other named arguments, such as `method`, must not be mistaken for a positional path.
      continue;
    }
    if (!positional_taken) {
      positional = string_value(parts.back(), source);
      positional_taken = positional.has_value();
    }
  }
  return positional;
}

// The argument needs both a name and a value node, so anything with fewer than two named children
// is passed over.
std::optional<TSNode> named_arg_value(TSNode args, std::string_view name, std::string_view source) {
  for (TSNode arg : named_children(args)) {
    if (!is(arg, "value_argument") || !has_anon_child(arg, "=")) continue;
    const std::vector<TSNode> parts = named_children(arg);
    if (parts.size() < 2 || text_of(parts.front(), source) != name) continue;
    return parts.back();
  }
  return std::nullopt;
}

// The path argument's value when the path is built from constants or a
// template (`Paths.ITEMS + "/{id}"`, `Api.BASE`, "$BASE/items"); none for a
// plain literal (read as text) or no path argument.
std::optional<TSNode> built_path_value(TSNode args, std::string_view source) {
  // A string literal counts as built only when its text holds a dollar sign, the mark of a Kotlin
  // template.
  const auto built = [&](TSNode v) {
    const std::string_view k = kind_of(v);
    if (k == "string_literal" || k == "multiline_string_literal") return text_of(v, source).find('$') != std::string_view::npos;
    return k == "binary_expression" || k == "navigation_expression" || k == "identifier" ||
           k == "parenthesized_expression";
  };
  std::optional<TSNode> positional;
  for (TSNode arg : named_children(args)) {
    if (!is(arg, "value_argument")) continue;
    const std::vector<TSNode> parts = named_children(arg);
    if (parts.empty()) continue;
    if (has_anon_child(arg, "=")) {
      const std::string_view key = text_of(parts.front(), source);
      // The first path key settles the answer: if its value is plain, the result is none even when
      // a positional argument is built.
      if (key == "uri" || key == "path" || key == "uris" || key == "value")
        return built(parts.back()) ? std::optional(parts.back()) : std::nullopt;
      continue;
    }
    if (!positional) positional = parts.back();
  }
  if (positional && built(*positional)) return positional;
  return std::nullopt;
}

// Gives one pair per annotation part, in the same order. A built path is resolved first, because
// annotation_path_arg would see only the quoted fragment of an expression such as `BASE + "/x"`;
// it serves as the fallback when there is no built path or path_of cannot resolve it.
std::vector<endpoint::AnnotationPair> own_annotations(const std::vector<AnnotationPart>& parts,
                                                      std::string_view source, KotlinParseState& st) {
  std::vector<endpoint::AnnotationPair> out;
  for (const auto& p : parts) {
    std::optional<std::string> value;
    endpoint::PathHoleList holes;
    if (p.args) {
      if (auto built = built_path_value(*p.args, source))
        if (auto t = paths::path_of(*built, source, st, true)) {
          value = std::move(t->text);
          holes = {std::move(t->exprs), std::move(t->keys)};
        }
      if (!value) value = annotation_path_arg(*p.args, source);
    }
    // Redaction happens here, before the value can reach a route name or a type's prefix.
    if (value) value = redact(*value);
    endpoint::AnnotationPair pair{p.name, std::move(value)};
    pair.holes = std::move(holes);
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

// Unwraps one nullable level, so `Repo?` counts as `Repo`. Function and parenthesized types give
// nothing, as do names that the two jvm checks class as non-injectable or as plain Kotlin values.
std::optional<std::string> injectable_type(TSNode type, std::string_view source) {
  std::optional<TSNode> u;
  if (is(type, "user_type")) u = type;
  else if (is(type, "nullable_type")) u = named_child_of_kind(type, {"user_type"});
  if (!u) return std::nullopt;
  std::string n = simple_type_name(*u, source);
  if (n.empty() || jvm::is_non_injectable_type(n) || jvm::is_kotlin_value_type(n)) return std::nullopt;
  return n;
}

// Only the simple name of the injected type is known here, so the INJECTS relation is queued in
// `st.unresolved` with a bare qualifier instead of being written as an edge.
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

// Builds the node id from the identity, which takes the path holes into account, while navigation
// shows the readable name `q`. The node, its navigation record and its holes are stored only for
// the first occurrence of an identity.
void emit_route(std::string_view verb, std::string_view path, const endpoint::PathHoleList& path_holes, NodeId owner,
                RepoId repo, KotlinParseState& st) {
  const std::string q = fmt::format("{} {}", verb, path);
  auto holes = vesk_code_domain::path_template::route_holes(q, path_holes.exprs, path_holes.keys);
  // The identity has to be computed before `holes` is moved into the navigation record.
  const std::string identity = vesk_code_domain::path_template::route_identity(q, holes);
  const NodeId id = code_id(repo, nk::ROUTE, identity);
  if (st.route_keys.insert(identity).second) {
    st.nodes.push_back({id, repo, Confidence::Strong, {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(verb))}}});
    st.nav.record(id, q, q, nk::ROUTE);
    if (holes) st.nav.record_fact(id, std::move(*holes));
  }
  // The edge lies outside the duplicate check, so each handler of a shared route is linked. The
  // counter therefore counts handlers, not distinct routes.
  st.edges.push_back({id, owner, ec::HANDLED_BY, Confidence::Strong, {}});
  ++st.counts[counter::SPRING_ROUTES];
}

// Compared by simple name, whatever the package. One of these on a type makes its constructors
// count as injected without an annotation of their own.
constexpr std::array<std::string_view, 8> STEREOTYPES = {"Service",       "Component",      "Controller",
                                                         "Repository",    "Configuration",  "HiltViewModel",
                                                         "RestController", "AndroidEntryPoint"};

}  // namespace

// Records what a type's annotations and supertypes declare, then returns the facts its members
// need: on_method takes the route prefix with its holes, and on_secondary_ctor takes the component
// flag.
TypeFacts on_type(TSNode decl, std::string_view name, NodeId type_id, bool client, const KotlinFileContext& ctx,
                  KotlinParseState& st) {
  const std::string_view source = ctx.source;
  const auto parts = own_annotation_parts(decl, source);
  const auto anns = own_annotations(parts, source, st);
  bool component = false;
  for (const auto& a : anns)
    if (std::find(STEREOTYPES.begin(), STEREOTYPES.end(), a.name) != STEREOTYPES.end()) component = true;
  if (component) ++st.counts[counter::STEREOTYPES];
  // A client type emits no routes of its own here, but its prefix is still returned at the end.
  if (!client)
    for (const auto& r : endpoint::jvm_annotation_routes(anns, ""))
      emit_route(r.verb, r.path, r.holes, type_id, ctx.repo, st);

  // Two separate passes make Document win over Entity whatever their order on the type.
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

  // Links a repository type to the entity named in its supertype's type arguments: with `Item` as
  // the argument, the edge points at the data entity `Item`. A supertype without type arguments
  // gives no edge.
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
      // A nullable argument is unwrapped so that `Item?` and `Item` lead to the same entity.
      if (t && is(*t, "nullable_type")) t = named_child_of_kind(*t, {"user_type"});
      if (!t) continue;
      const std::string e = simple_type_name(*t, source);
      if (e.empty()) continue;
      // The target id comes from the same qualified-name function as the entity node above, so the
      // edge can be written before that entity has been met, provided flavor and name agree.
      st.edges.push_back({type_id, code_id(ctx.repo, nk::DATA_ENTITY, jvm::data_entity_qname(*repo_flavor, e)),
                          ec::ACCESSES_DATA, Confidence::Medium, {}});
      ++st.counts[counter::REPOS];
    }
  }

  // Without a stereotype or an injection annotation on the constructor, its parameters are
  // ordinary values and add no INJECTS entries.
  if (const auto ctor = named_child_of_kind(decl, {"primary_constructor"}))
    if (component || requests_injection(*ctor, source))
      if (const auto params = named_child_of_kind(*ctor, {"class_parameters"}))
        for (TSNode p : named_children(*params))
          if (is(p, "class_parameter")) inject_from_param(p, type_id, ctx, st);

  // The pointer refers into `anns`, so its value and holes are copied into the result before that
  // vector goes away. A type without a prefix returns an empty string.
  const endpoint::AnnotationPair* prefix = endpoint::jvm_route_prefix_pair(anns);
  return {prefix ? *prefix->value : std::string(), prefix ? prefix->holes : endpoint::PathHoleList{}, component};
}

// The prefix and its holes are expected from the on_type result of the enclosing type. An empty
// prefix still yields routes, but they are not counted as composed.
void on_method(TSNode fn, NodeId method_id, std::string_view route_prefix, const endpoint::PathHoleList& prefix_holes,
               const KotlinFileContext& ctx, KotlinParseState& st) {
  const auto anns = own_annotations(own_annotation_parts(fn, ctx.source), ctx.source, st);
  const auto routes = endpoint::jvm_annotation_routes(anns, route_prefix, prefix_holes);
  if (!route_prefix.empty()) st.counts[counter::COMPOSED] += routes.size();
  for (const auto& r : routes) emit_route(r.verb, r.path, r.holes, method_id, ctx.repo, st);
}

// The type must be written out on the property; one inferred from an initializer leaves no type
// node, so nothing is recorded.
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

// Applies the same condition as the primary constructor, but the parameters sit under different
// node kinds here. The component flag must come from on_type for the enclosing type, since this
// constructor's own annotations do not show it.
void on_secondary_ctor(TSNode ctor, NodeId owner, bool is_component, const KotlinFileContext& ctx,
                       KotlinParseState& st) {
  if (!is_component && !requests_injection(ctor, ctx.source)) return;
  if (const auto params = named_child_of_kind(ctor, {"function_value_parameters"}))
    for (TSNode p : named_children(*params))
      if (is(p, "parameter")) inject_from_param(p, owner, ctx, st);
}

}  // namespace vesk_parser_kotlin::spring
