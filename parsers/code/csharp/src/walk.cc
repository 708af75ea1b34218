// The container walk: using directives, namespaces (block and file-scoped),
// type declarations with their bases, field types, injection, state variables
// and class route prefixes, and their members. Namespaces and nested types are
// walked with an explicit stack of frames, so the order is that of a recursive
// visit (a parent before its children, a nested type's route line before its
// enclosing type's) without recursion on nesting depth.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/parser_csharp/parse.h"

namespace vesk_parser_csharp {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace it = vesk_code_domain::import_target;
namespace uc = vesk_code_domain::unicode_case;
using vesk_code_domain::di_stats::DiShape;
using vesk_core::diag::diag_line;

namespace {

// Each kind here needs a case in type_kind as well. walk_file picks types by this list, and
// begin_type gives up on a kind that type_kind does not map, which loses the type and everything
// in it.
constexpr std::array<std::string_view, 6> TYPE_KINDS = {"class_declaration",     "struct_declaration",
                                                        "record_declaration",    "record_struct_declaration",
                                                        "interface_declaration", "enum_declaration"};

std::optional<vesk_core::NodeKindId> type_kind(std::string_view k) {
  if (k == "class_declaration" || k == "record_declaration" || k == "record_struct_declaration") return nk::CLASS;
  if (k == "struct_declaration") return nk::STRUCT;
  if (k == "interface_declaration") return nk::INTERFACE;
  if (k == "enum_declaration") return nk::ENUM;
  return std::nullopt;
}

bool is_type_kind(std::string_view k) {
  for (auto t : TYPE_KINDS)
    if (t == k) return true;
  return false;
}

std::string dots_to_colons(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

// The inverse of dots_to_colons: "A::B::C" is cut at each separator and becomes "A.B.C". The last
// piece, or a text without separators, is copied by the round that finds no further cut.
std::string colons_to_dots(std::string_view t) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t cut = t.find("::", at);
    out.append(t.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) return out;
    out += '.';
    at = cut + 2;
  }
}

// A name without a separator has nothing before it and gives the empty view, whereas
// last_colons_segment returns such a name whole.
std::string_view cut_before_last_colons(std::string_view t) {
  const std::size_t at = t.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : t.substr(0, at);
}

std::string_view last_colons_segment(std::string_view t) {
  const std::size_t at = t.rfind("::");
  return at == std::string_view::npos ? t : t.substr(at + 2);
}

void strip_prefixes(std::string_view& s, std::string_view p) {
  while (s.starts_with(p)) s.remove_prefix(p.size());
}

// Whether the text is a dotted name: identifiers joined by single dots.
bool dotted_name(std::string_view t) {
  if (t.empty()) return false;
  // True while a segment still needs its first character. A leading dot, two dots in a row or a
  // trailing dot leaves it set at the wrong moment, so ".A", "A..B" and "A." are all refused, as
  // is "A.1".
  bool first = true;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = uc::decode(t, i);
    if (!d.valid) return false;
    if (d.cp == U'.') {
      if (first) return false;
      first = true;
    } else if (first ? (d.cp == U'_' || uc::is_alphabetic(d.cp)) : (d.cp == U'_' || uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))) {
      first = false;
    } else {
      return false;
    }
    i += d.len;
  }
  return !first;
}

// Works on the directive's text, peeling keywords in the order the language writes them: "global
// using static System.Math;" shrinks step by step to "System.Math", which is stored as symbol Math
// of module System. A name without a dot is stored as a module.
void read_using(TSNode directive, std::string_view source, NodeId module, CsharpParseState& st) {
  std::string_view s = trim(text_of(directive, source));
  strip_prefixes(s, "global ");
  strip_prefixes(s, "using ");
  strip_prefixes(s, "static ");
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  s = trim(s);
  if (const std::size_t eq = s.find('='); eq != std::string_view::npos) {
    // An alias directive binds a local name only: `using Store = A.B.OrderStore;`
    // is kept as the file's alias of that name.
    const std::string_view alias = trim(s.substr(0, eq)), named = trim(s.substr(eq + 1));
    // The alias has to be a single identifier and its target a plain dotted name. An alias of a
    // generic or tuple type records no fact, and no alias directive reaches the imports below.
    if (dotted_name(alias) && alias.find('.') == std::string_view::npos && dotted_name(named))
      st.nav.record_fact(module, vesk_code_domain::nav_fact::TypeAlias{std::string(alias), std::string(named)});
    return;
  }
  vesk_code_domain::ImportTarget target;
  const std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) target = it::Module{std::string(s), std::nullopt};
  else if (s.substr(dot + 1) == "*") target = it::Module{dots_to_colons(s.substr(0, dot)), std::nullopt};
  else target = it::Symbol{dots_to_colons(s.substr(0, dot)), std::string(s.substr(dot + 1)), std::nullopt, 0};
  st.imports.push_back({st.module_qname, std::move(target), row32(directive)});
}

bool is_file_local(TSNode decl, std::string_view source) {
  for (TSNode c : all_children(decl))
    if (is(c, "modifier") && text_of(c, source) == "file") return true;
  return false;
}

bool word_char(char32_t cp) { return cp == U'_' || uc::is_alphabetic(cp) || uc::is_numeric(cp); }

// Gives the type name under which a member is recorded, or nothing when the type has no single
// plain name. Both Order? and Shop.Order give "Order", while predefined types give none.
std::optional<std::string> field_type_name(TSNode type, std::string_view source) {
  // `List<T>? items` and `Sys.Coll.List<T> items` name a List of one parameter.
  TSNode last = type;
  // Nullable marks and qualifiers may wrap each other, so they are peeled in a loop, with a limit
  // of eight layers. The generic name found underneath keeps its arity: List<T>? gives "List<>".
  for (int i = 0; i < 8 && (is(last, "nullable_type") || is(last, "qualified_name")); ++i)
    last = field(last, is(last, "nullable_type") ? "type" : "name");
  if (is(last, "generic_name")) return generic_type_name(last, source);
  auto name = injectable_type_name(type, source);
  if (!name) return std::nullopt;
  // injectable_type_name does not check which characters it returns. Order[] comes back with its
  // brackets and is refused here, so an array is not recorded as if it were its element type.
  for (std::size_t i = 0; i < name->size();) {
    const auto d = uc::decode(*name, i);
    if (!d.valid || !word_char(d.cp)) return std::nullopt;
    i += d.len;
  }
  return name;
}

// Decides by the written name of a direct base alone, ignoring qualifier and type arguments, so
// IdentityDbContext<User> counts. A class that derives from a context through a base with another
// ending does not.
bool is_db_context(TSNode base_list, std::string_view source) {
  for (TSNode c : named_children(base_list)) {
    if (is(c, "argument_list")) continue;
    // With a primary constructor the base is written as a call, such as AppDbContext(options), and
    // its type sits one level deeper.
    TSNode t = is(c, "primary_constructor_base_type") ? field(c, "type") : c;
    if (!present(t)) continue;
    auto name = simple_type_name(text_of(t, source));
    if (name && name->size() >= 9 && name->ends_with("DbContext")) return true;
  }
  return false;
}

TSNode first_child_of_kind(TSNode n, std::string_view k, bool named_only) {
  for (TSNode c : named_only ? named_children(n) : all_children(n))
    if (is(c, k)) return c;
  return TSNode{};
}

constexpr std::array<std::string_view, 9> ELIGIBLE_SUFFIXES = {
    "Controller", "Service", "Repository", "Handler", "Manager", "Provider", "Factory", "Middleware", "Worker"};
constexpr std::array<std::string_view, 4> ELIGIBLE_MARKERS = {"[ApiController]", "[Controller]", "[Service",
                                                              "[Injectable"};

// Eligibility is a naming convention, not a lookup: OrderService qualifies by its suffix. Other
// types need a marker in the text before the first brace, which keeps attributes on members from
// counting. Two markers lack the closing bracket so that forms with arguments match as well.
bool injection_eligible(std::string_view name, std::string_view decl_text) {
  for (auto s : ELIGIBLE_SUFFIXES)
    if (name.ends_with(s)) return true;
  const std::string_view header = decl_text.substr(0, decl_text.find('{'));
  for (auto m : ELIGIBLE_MARKERS)
    if (header.find(m) != std::string_view::npos) return true;
  return false;
}

void record_field_types(TSNode member, std::string_view source, NodeId owner, CsharpParseState& st) {
  if (is(member, "property_declaration")) {
    TSNode type = field(member, "type"), name = field(member, "name");
    if (!present(type) || !present(name)) return;
    if (auto t = field_type_name(type, source)) st.nav.record_field_type(owner, text_of(name, source), *t);
  } else if (is(member, "field_declaration")) {
    for (TSNode vd : named_children(member)) {
      if (!is(vd, "variable_declaration")) continue;
      TSNode type = field(vd, "type");
      if (!present(type)) continue;
      auto t = field_type_name(type, source);
      if (!t) continue;
      // One type serves all declarators of the field, so "Store a, b;" records both a and b with
      // the type Store.
      for (TSNode d : named_children(vd)) {
        TSNode name = field(d, "name");
        if (is(d, "variable_declarator") && present(name)) st.nav.record_field_type(owner, text_of(name, source), *t);
      }
    }
  }
}

constexpr std::array<std::string_view, 8> PLAIN_LITERALS = {
    "integer_literal",   "real_literal",   "boolean_literal",        "null_literal",
    "character_literal", "string_literal", "raw_string_literal", "verbatim_string_literal"};

// Gives constants and static readonly fields a node of their own below the type. A declarator with
// a plain literal is left out unless the field has a doc comment: an undocumented "const int Max =
// 5;" gives none, while a value built by a call does.
void state_variables(TSNode member, const FileCtx& fc, std::string_view type_qname, NodeId type_id,
                     CsharpParseState& st) {
  const std::string_view t = text_of(member, fc.source);
  const bool qualifies = t.find("const") != std::string_view::npos ||
                         (t.find("static") != std::string_view::npos && t.find("readonly") != std::string_view::npos);
  if (!qualifies) return;
  // The doc comment belongs to the whole field declaration, so it counts for every variable
  // declared in it.
  const bool documented = vesk_doc::leading_doc(member, fc.source).has_value();
  for (TSNode vd : named_children(member)) {
    if (!is(vd, "variable_declaration")) continue;
    for (TSNode d : named_children(vd)) {
      TSNode name = field(d, "name");
      if (!is(d, "variable_declarator") || !present(name)) continue;
      if (!documented) {
        bool plain = false;
        for (TSNode c : named_children(d))
          for (auto lit : PLAIN_LITERALS) plain = plain || is(c, lit);
        if (plain) continue;
      }
      const std::string_view var = text_of(name, fc.source);
      const std::string qname = fmt::format("{}::{}", type_qname, var);
      const NodeId id = code_id(fc.repo, nk::STATE_VAR, qname);
      // The cells come from the whole field declaration, so variables declared together share the
      // same text and differ in id and qualified name.
      st.nodes.push_back({id, fc.repo, Confidence::Strong, vesk_doc::entity_cells(member, fc.source, fc.path)});
      push_edge(st, type_id, id, ec::DEFINES);
      st.nav.record(id, var, qname, nk::STATE_VAR, type_id);
    }
  }
}

// The class route prefix: the first non-empty Route argument, its controller
// token replaced; emits the class's ANY route.
std::string class_route_prefix(TSNode decl, std::string_view type_name, NodeId type_id, const FileCtx& fc,
                               CsharpParseState& st,
                               std::optional<vesk_code_domain::path_template::PathTemplate>& built) {
  namespace ptl = vesk_code_domain::path_template;
  for (const auto& a : own_attribute_nodes(decl, fc.source)) {
    if (a.name != "Route") continue;
    std::optional<std::string> arg = a.arg;
    // A prefix built from constants ([Route(ApiRoutes.Base + "/[controller]")]).
    if (!arg)
      if (auto value = attr_built_arg(a.node))
        if ((built = cs_path(*value, type_name, TSNode{}, fc.source, st, true))) arg = built->text;
    if (!arg || arg->empty()) continue;
    std::string prefix = replace_route_token(redact(*arg), "controller", controller_value(type_name));
    if (!prefix.empty()) {
      // The class's own route has no action, so an empty one is substituted for it. This goes into
      // a separate string: the returned prefix has only its controller token replaced and is what
      // the members' routes are composed with.
      const std::string tokens = substitute_route_tokens(prefix, type_name, "");
      const std::string path = tokens.starts_with(ptl::HOLE) ? tokens : vesk_code_domain::endpoint::abs_path(tokens);
      const NodeId route = emit_route_node("ANY", path, decl, fc, st, built ? &*built : nullptr);
      push_edge(st, route, type_id, ec::HANDLED_BY);
    }
    // The first usable Route attribute ends the search, so a class with several of them gets one
    // prefix and one ANY route.
    return prefix;
  }
  return {};
}

// Namespaces and types nested deeper than this inside one another get no node
// and are not walked: every declaration's CODE cell holds its whole text and
// finding its doc comment costs its depth, so unbounded nesting would make a
// hostile file quadratic in time and memory.
constexpr std::uint32_t MAX_NESTING = 64;

// One container being walked: the compilation unit, a namespace, or a type body.
struct Frame {
  // Chooses how walk_file treats the items: as members of a type, or as declarations of a
  // namespace or compilation unit. Each of the two uses its own group of the fields below.
  bool is_type = false;
  std::vector<TSNode> items;
  // Index of the item to handle next. It keeps the place in this container while frames pushed
  // above it are walked to their end.
  std::size_t next = 0;
  // containers of declarations
  std::string scope;
  // Differs from scope in the compilation unit, where scope starts as the module's enclosing path
  // while this stays empty. A namespace is therefore not qualified by the directory, but a type
  // outside any namespace is.
  std::string ns_qname;  // qualified name of the enclosing namespace ("" outside any)
  // The node the items hang from: the module, a namespace or a type.
  NodeId parent;
  bool top = false;
  bool file_scoped_seen = false;
  std::uint64_t top_count = 0, kept = 0;
  // type bodies
  std::string qname;
  std::string type_name;
  std::string prefix;
  std::optional<vesk_code_domain::path_template::PathTemplate> prefix_built;  // a prefix built from constants
  bool is_interface = false;
  bool eligible = false;
  std::uint64_t routes = 0;
  std::uint32_t depth = 0;  // 0 for the compilation unit
};

// Steps of a type declaration up to its members; the frame for its body, or
// nothing when the declaration gives no node.
std::optional<Frame> begin_type(TSNode decl, const FileCtx& fc, std::string_view scope, NodeId parent,
                                bool& emitted, CsharpParseState& st) {
  // Set only once the node has been pushed, so the caller's counters cover just the types that
  // really have one.
  emitted = false;
  TSNode name_node = field(decl, "name");
  const auto tk = type_kind(kind(decl));
  if (!present(name_node) || !tk) return std::nullopt;
  const std::string name(text_of(name_node, fc.source));
  // With scope "Shop::Orders" the type Cart becomes "Shop::Orders::Cart". An empty scope must not
  // leave a leading separator.
  const std::string qname = scope.empty() ? name : fmt::format("{}::{}", scope, name);
  const NodeId id = code_id(fc.repo, *tk, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, vesk_doc::entity_cells(decl, fc.source, fc.path)});
  push_edge(st, parent, id, ec::DEFINES);
  st.nav.record(id, name, qname, *tk, parent);
  emitted = true;
  if (TSNode params = first_child_of_kind(decl, "type_parameter_list", true); present(params)) {
    std::uint32_t count = 0;
    for (TSNode p : named_children(params)) count += is(p, "type_parameter");
    if (count) st.nav.record_fact(id, vesk_code_domain::nav_fact::TypeParameters{count});
  }

  TSNode bases = first_child_of_kind(decl, "base_list", false);
  for (TSNode c : named_children(bases)) {
    if (is(c, "argument_list")) continue;
    TSNode t = is(c, "primary_constructor_base_type") ? field(c, "type") : c;
    if (!present(t)) continue;
    std::string_view b = text_of(t, fc.source);
    // The type arguments are cut off before the qualifier, since they can hold dots themselves:
    // Lib.IStore<Shop.Order> becomes Lib.IStore and then IStore. The other order would pick Order.
    b = trim(b.substr(0, b.find('<')));
    b = trim(last_after(b, '.'));
    if (b.empty()) continue;
    const bool iface = b.size() >= 2 && b[0] == 'I' && b[1] >= 'A' && b[1] <= 'Z';
    st.unresolved.push_back({id, fc.module, vesk_code_domain::call_qualifier::Bare{std::string(b)},
                             iface ? ec::IMPLEMENTS : ec::INHERITS_FROM, row32(t)});
  }
  if (is(decl, "class_declaration") && present(bases) && is_db_context(bases, fc.source))
    emit_efcore_entities(decl, fc, id, st);

  const bool eligible = injection_eligible(name, text_of(decl, fc.source));
  TSNode params = first_child_of_kind(decl, "parameter_list", true);
  if (present(params)) {
    for (TSNode p : named_children(params)) {
      TSNode pt = field(p, "type"), pn = field(p, "name");
      if (!is(p, "parameter") || !present(pt) || !present(pn)) continue;
      // Primary constructor parameters can be used throughout the type's body, so they are
      // recorded like fields, whether or not the type is eligible for injection.
      if (auto t = field_type_name(pt, fc.source)) st.nav.record_field_type(id, text_of(pn, fc.source), *t);
    }
    if (eligible) emit_param_injects(params, fc.source, id, fc.module, DiShape::CsharpPrimaryCtor, false, st);
  }

  Frame f;
  f.is_type = true;
  f.qname = qname;
  f.type_name = name;
  f.parent = id;
  // Must come before any member is visited, because each member's MethodCtx takes the prefix from
  // this frame. It also emits the class's own route.
  f.prefix = class_route_prefix(decl, name, id, fc, st, f.prefix_built);
  f.is_interface = is(decl, "interface_declaration");
  f.eligible = eligible;
  TSNode body = field(decl, "body");
  // A type without a body, such as "record Point(int X);", keeps an empty item list. Its frame is
  // still pushed and finished on the next round.
  if (present(body)) f.items = vesk_grammars::named_children_through_errors(body);
  return f;
}

// Runs when a frame is popped, after everything nested in it, which is why a nested type's line
// precedes that of its enclosing type. Types without routes and ordinary namespaces print nothing.
void finish_frame(const Frame& f, const FileCtx& fc) {
  if (f.is_type) {
    if (f.routes > 0)
      diag_line(fmt::format("[csharp-routes] composed {} action routes under '{}' in {}", f.routes,
                            f.prefix.empty() ? std::string("/") : vesk_code_domain::endpoint::abs_path(f.prefix),
                            fc.path));
  } else if (f.top && f.top_count > 0 && qname_debug()) {
    diag_line(fmt::format("[qname] csharp: {} top-level types scoped to {} ({}, {} file-local kept) file={}",
                          f.top_count, f.scope, f.file_scoped_seen ? "file-scoped namespace" : "directory", f.kept,
                          fc.path));
  }
}

}  // namespace

// Handles one item per round, always from the innermost frame. An item that opens a container
// pushes a frame, and the rest of the outer items wait until that frame is used up, which gives
// the order of a recursive visit.
void walk_file(TSNode root, const FileCtx& fc, CsharpParseState& st) {
  std::vector<Frame> frames;
  std::optional<RouteGroups> top_groups;
  {
    Frame top;
    top.items = vesk_grammars::named_children_through_errors(root);
    // Types outside any namespace take the module's name without its last segment as their scope,
    // so "app::web::Startup" scopes them to "app::web".
    top.scope = std::string(cut_before_last_colons(st.module_qname));
    top.parent = fc.module;
    top.top = true;
    frames.push_back(std::move(top));
  }
  while (!frames.empty()) {
    if (frames.back().next >= frames.back().items.size()) {
      finish_frame(frames.back(), fc);
      frames.pop_back();
      continue;
    }
    // The frame is addressed by index because a push_back can move the vector's contents. A
    // reference taken from it must not be used after a push.
    const std::size_t at = frames.size() - 1;
    // The index advances before the item is handled, so each continue below moves on to the next
    // item instead of repeating this one.
    const TSNode child = frames[at].items[frames[at].next++];
    const std::string_view k = kind(child);
    const std::uint32_t depth = frames[at].depth;
    const bool nests = k == "namespace_declaration" || k == "file_scoped_namespace_declaration" || is_type_kind(k);
    // The compilation unit has depth 0 and each container adds one, so 64 levels get nodes and a
    // container inside the 64th is skipped. Other members at that level are still visited.
    if (nests && depth >= MAX_NESTING) continue;

    if (frames[at].is_type) {
      Frame& tf = frames[at];
      if (is_type_kind(k)) {
        bool emitted = false;
        const std::string scope = tf.qname;
        const NodeId parent = tf.parent;
        if (auto nf = begin_type(child, fc, scope, parent, emitted, st)) {
          nf->depth = depth + 1;
          frames.push_back(std::move(*nf));
        }
      } else if (k == "field_declaration") {
        record_field_types(child, fc.source, tf.parent, st);
        state_variables(child, fc, tf.qname, tf.parent, st);
      } else if (k == "property_declaration") {
        // A property of an interface is only a contract without storage, so its type is not
        // recorded as a field type.
        if (!tf.is_interface) record_field_types(child, fc.source, tf.parent, st);
        const MethodCtx mc{tf.qname, tf.parent, tf.prefix, tf.prefix_built ? &*tf.prefix_built : nullptr, tf.type_name,
                           tf.is_interface};
        visit_property_accessors(child, fc, mc, st);
      } else if (k == "method_declaration" || k == "constructor_declaration") {
        // The context holds views and a pointer into this frame. It is valid only while no frame
        // is pushed, so it is built afresh for each member.
        const MethodCtx mc{tf.qname, tf.parent, tf.prefix, tf.prefix_built ? &*tf.prefix_built : nullptr, tf.type_name,
                           tf.is_interface};
        tf.routes += visit_method(child, fc, mc, st);
        TSNode params = field(child, "parameters");
        // The injected types are attached to the type itself, not to the constructor, in the same
        // way as those of a primary constructor.
        if (k == "constructor_declaration" && tf.eligible && present(params))
          emit_param_injects(params, fc.source, tf.parent, fc.module, DiShape::CsharpCtor, false, st);
      }
      continue;
    }

    Frame& cf = frames[at];
    if (k == "using_directive") {
      // Counts the directives written inside a namespace. They are recorded for the module like
      // the ones at the top of the file.
      if (!cf.top) ++st.block_usings;
      read_using(child, fc.source, fc.module, st);
    } else if (k == "global_statement") {
      // The top-level statements are one function: a group variable of one
      // statement serves the Map calls of the others.
      if (!top_groups) {
        std::vector<TSNode> statements;
        for (TSNode c : named_children(root))
          if (is(c, "global_statement")) statements.push_back(c);
        top_groups = route_groups(statements, fc.source);
      }
      st.minimal_api += scan_minimal_api_routes(child, *top_groups, fc, fc.module, st);
    } else if (is_type_kind(k)) {
      const bool local = is_file_local(child, fc.source);
      // A file-local type is visible in its own file only, and several files may each declare one
      // of the same name. Scoping it to the module instead of the namespace keeps their nodes
      // apart.
      const std::string scope = local ? st.module_qname : cf.scope;
      const bool top = cf.top;
      const NodeId parent = cf.parent;
      bool emitted = false;
      auto nf = begin_type(child, fc, scope, parent, emitted, st);
      if (emitted) {
        Frame& again = frames[at];
        if (!top && local) ++st.file_local_in_blocks;
        else if (top && local) ++again.kept;
        else if (top) ++again.top_count;
      }
      if (nf) {
        nf->depth = depth + 1;
        frames.push_back(std::move(*nf));
      }
    } else if (k == "namespace_declaration" || k == "file_scoped_namespace_declaration") {
      TSNode name = field(child, "name");
      if (!present(name)) continue;
      // A block namespace nested in another is qualified under it, as the
      // dotted form "namespace A.B" is; otherwise types of different outer
      // namespaces would merge into one node.
      const std::string own = dots_to_colons(text_of(name, fc.source));
      // Inside namespace A, "namespace B.C" first becomes "B::C" and then "A::B::C"; its short
      // name in the navigation record is "C".
      const std::string qname = cf.ns_qname.empty() ? own : fmt::format("{}::{}", cf.ns_qname, own);
      const NodeId id = code_id(fc.repo, nk::PACKAGE, qname);
      st.nodes.push_back({id, fc.repo, Confidence::Strong, vesk_doc::entity_cells(child, fc.source, fc.path)});
      push_edge(st, cf.parent, id, ec::CONTAINS);
      st.nav.record(id, last_colons_segment(qname), qname, nk::PACKAGE, cf.parent);
      // The namespaces a file declares are those its usings (and the
      // repository's) may bind to.
      st.nav.record_fact(fc.module, vesk_code_domain::nav_fact::Package{colons_to_dots(qname)});
      Frame nf;
      nf.scope = qname;
      nf.ns_qname = qname;
      nf.parent = id;
      nf.depth = depth + 1;
      if (k == "file_scoped_namespace_declaration") {
        nf.items = named_children(child);
        // The declarations that follow the namespace line may be children of its node or siblings
        // after it. The new frame walks the children, while changing this frame's scope qualifies
        // the siblings, which still hang from the module.
        if (cf.top) {
          cf.scope = qname;
          cf.ns_qname = qname;
          cf.file_scoped_seen = true;
        }
      } else {
        TSNode body = field(child, "body");
        // A block namespace without a body has its node by now but gives nothing to walk, so no
        // frame is pushed.
        if (!present(body)) continue;
        nf.items = vesk_grammars::named_children_through_errors(body);
      }
      frames.push_back(std::move(nf));
    }
  }
}

// Reduces a written type to its bare identifier, or nothing if what remains is not one:
// Data.AppDbContext<User> gives AppDbContext, while Order[] gives none because of its brackets.
// Type arguments go first, so dots within them do not matter.
std::optional<std::string> simple_type_name(std::string_view text) {
  std::string_view t = trim(text.substr(0, text.find('<')));
  while (!t.empty() && t.back() == '?') t.remove_suffix(1);
  const std::size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  t = trim(t);
  if (t.empty()) return std::nullopt;
  bool first = true;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = uc::decode(t, i);
    if (!d.valid) return std::nullopt;
    const bool ok = first ? (d.cp == U'_' || uc::is_alphabetic(d.cp)) : word_char(d.cp);
    if (!ok) return std::nullopt;
    first = false;
    i += d.len;
  }
  return std::string(t);
}

namespace {
// Compared after the qualifier is gone, so System.Guid is caught by "Guid". The list holds both
// the keywords and the library names of the same basic types.
constexpr std::array<std::string_view, 31> NOT_INJECTABLE = {
    "int",    "uint",   "long",  "ulong", "short", "ushort", "byte",   "sbyte",   "bool",    "char",    "float",
    "double", "decimal", "string", "object", "void", "Char",   "Byte",   "Guid",    "Int32",   "Int64",   "UInt32",
    "UInt64", "String", "Double", "Single", "Object", "Boolean", "Decimal", "DateTime", "TimeSpan"};
}  // namespace

// Names the type that a parameter asks for, without qualifier, type arguments or nullable mark:
// Shop.IRepo<Order>? gives IRepo. Simple values such as string or Guid give nothing, since they
// are not services.
std::optional<std::string> injectable_type_name(TSNode type, std::string_view source) {
  if (is(type, "predefined_type")) return std::nullopt;
  std::string_view t = text_of(type, source);
  t = trim(t.substr(0, t.find('<')));
  t = trim(last_after(t, '.'));
  while (!t.empty() && t.back() == '?') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  for (auto n : NOT_INJECTABLE)
    if (n == t) return std::nullopt;
  return std::string(t);
}

void emit_param_injects(TSNode list, std::string_view source, NodeId owner, NodeId module, DiShape shape,
                        bool require_service_attribute, CsharpParseState& st) {
  for (TSNode p : named_children(list)) {
    if (!is(p, "parameter")) continue;
    // Set by callers whose parameters may also be ordinary input; then only a parameter marked as
    // coming from the services counts.
    if (require_service_attribute) {
      bool marked = false;
      for (const auto& a : own_attribute_nodes(p, source))
        marked = marked || a.name == "FromServices" || a.name == "FromKeyedServices";
      if (!marked) continue;
    }
    TSNode type = field(p, "type");
    if (!present(type)) continue;
    auto name = injectable_type_name(type, source);
    if (!name) continue;
    // Only the name is known here, so the injection is queued as an unresolved reference from the
    // owner. The statistic is counted after it, so skipped parameters do not show up there.
    st.unresolved.push_back(
        {owner, module, vesk_code_domain::call_qualifier::Bare{std::move(*name)}, ec::INJECTS, row32(type)});
    vesk_code_domain::di_stats::record(shape);
  }
}

}  // namespace vesk_parser_csharp
