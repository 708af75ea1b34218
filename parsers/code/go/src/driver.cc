// The Go file parse: the MODULE node, the four passes over the top-level
// declarations, the declaration rules and the summary lines.
#include <fmt/format.h>

#include <memory>

#include "internal.h"
#include "vesk/core/diag.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_go/parse.h"

namespace vesk_parser_go {

namespace cq = vesk_code_domain::call_qualifier;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;

namespace {

using LocalTypes = std::unordered_map<std::string, NodeId>;

// Gives "c" for "a::b::c" and the whole name when there is no separator; the 2 skips the "::"
// itself.
std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

// Adds the node, its navigation record and the DEFINES edge from its parent together, so that the
// three agree on one id. The id is built from the repo, the kind and the qualified name, so the
// same name under another kind is a different node.
NodeId declare(GoFile& f, TSNode cells_of, vesk_core::NodeKindId kind, std::string_view name, const std::string& qname,
               NodeId parent) {
  const NodeId id = NodeId::from_parts("code", f.repo, kind, qname);
  push_node(f, id, entity_cells(cells_of, f.source, f.path));
  f.nav.record(id, name, qname, kind, parent);
  push_edge(f, parent, id, ec::DEFINES);
  return id;
}

// An alias gets no node of its own. It is kept as a fact on the module that pairs the alias name
// with the shape of its target.
void type_alias_rule(TSNode alias, GoFile& f) {
  TSNode name = field(alias, "name"), type = field(alias, "type");
  const std::string_view n = text(name, f.source);
  // Generic aliases and targets with syntax errors are dropped, as one plain name cannot stand for
  // the first and the shape of the second would come from broken text.
  if (n.empty() || present(field(alias, "type_parameters")) || !present(type) || has_error(type)) return;
  std::string shape = type_shape(type, f.source);
  // An alias whose shape is its own name would lead back to itself.
  if (shape.empty() || shape == n) return;
  f.nav.record_fact(f.module, vesk_code_domain::nav_fact::TypeAlias{std::string(n), std::move(shape)});
}

// Turns methods into METHOD nodes below the interface and embedded interfaces into references to
// be resolved later. The interface node has to be declared first, because its id is the parent of
// all of these.
void interface_members(TSNode iface, NodeId iface_id, const std::string& iface_qname, TSNode spec, GoFile& f) {
  std::vector<std::string> params;
  const bool generic = present(field(spec, "type_parameters"));
  if (generic) params = type_param_names(field(spec, "type_parameters"), f.source);
  for (TSNode m : named_children(iface)) {
    if (is(m, "method_elem")) {
      const std::string_view name = text(field(m, "name"), f.source);
      if (name.empty()) continue;
      const NodeId id = declare(f, m, nk::METHOD, name, fmt::format("{}::{}", iface_qname, name), iface_id);
      if (auto r = result_type(field(m, "result"), f.source, params)) f.nav.record_return_type(id, *r);
      TSNode parameters = field(m, "parameters");
      // The interface method gets a receiver slot as well, so its parameter fact lines up with
      // that of a concrete method recorded by method_rules.
      record_parameters_fact(parameters, id, true, f);
      // The types in a generic interface's signature may be its own type parameters, so no
      // signature is recorded for its methods.
      if (!generic && present(parameters))
        if (auto sig = go_signature(parameters, field(m, "result"), f.source)) f.nav.record_method_sig(id, *sig);
    } else if (is(m, "type_elem")) {
      // An element with several terms, such as `A | B`, is a union constraint and embeds nothing.
      if (named_count(m) != 1) continue;
      TSNode c = first_named(m);
      if (auto q = embedded_iface_qualifier(c, f.source))
        f.unresolved.push_back({iface_id, f.module, std::move(*q), ec::INHERITS_FROM, row(c)});
    }
  }
}

// Runs over all type declarations before the main loop. The map it fills lets struct_field_rules
// and method_rules find a type even when it is declared further down the file.
void type_rules(TSNode decl, GoFile& f, LocalTypes& local_types) {
  if (has_gorm_tag(decl, f.source)) f.gorm.has_gorm_tags = true;
  for (TSNode spec : named_children(decl)) {
    if (is(spec, "type_alias")) {
      type_alias_rule(spec, f);
      continue;
    }
    if (!is(spec, "type_spec")) continue;
    TSNode name_node = field(spec, "name"), type = field(spec, "type");
    if (!present(name_node) || !present(type)) continue;
    const std::string_view name = text(name_node, f.source);
    const bool iface = is(type, "interface_type");
    // Types such as `type ID int` get no node and no map entry, so method_rules attaches their
    // methods to the module.
    if (!iface && !is(type, "struct_type")) continue;
    const std::string qname = fmt::format("{}::{}", f.module_qname, name);
    const NodeId id = declare(f, spec, iface ? nk::INTERFACE : nk::STRUCT, name, qname, f.module);
    if (iface) interface_members(type, id, qname, spec, f);
    local_types.insert_or_assign(std::string(name), id);
  }
}

// Returns a null node when the struct has no field list.
TSNode field_list_of(TSNode struct_type) {
  for (TSNode c : named_children(struct_type))
    if (is(c, "field_declaration_list")) return c;
  return TSNode{};
}

void struct_field_rules(TSNode decl, GoFile& f, const LocalTypes& local_types) {
  for (TSNode spec : named_children(decl)) {
    if (!is(spec, "type_spec")) continue;
    TSNode type = field(spec, "type");
    if (!is(type, "struct_type")) continue;
    // The id comes from the map type_rules filled; a struct that got no node there is passed over.
    auto owner = local_types.find(std::string(text(field(spec, "name"), f.source)));
    if (owner == local_types.end()) continue;
    const NodeId s = owner->second;
    const std::vector<std::string> own_params = type_param_names(field(spec, "type_parameters"), f.source);
    for (TSNode fd : named_children(field_list_of(type))) {
      if (!is(fd, "field_declaration")) continue;
      TSNode t = field(fd, "type");
      if (!present(t)) continue;
      // Pointers and type arguments are peeled off, so a field of type `*Base[T]` is read as
      // `Base`.
      TSNode b = unwrap_pointer(t);
      if (is(b, "generic_type")) {
        b = field(b, "type");
        if (!present(b)) continue;
      }
      // A declaration like `a, b Store` carries two names; an empty list marks an embedded field,
      // and both halves of the loop body depend on that.
      std::vector<TSNode> names;
      for (TSNode n : children_by_field(fd, "name"))
        if (ts_node_is_named(n)) names.push_back(n);
      // Field types: a type of another package keeps the package it is
      // named through ("domain.Store"), so it is read by that import and
      // never taken for a type of the same short name elsewhere.
      // An embedded field is named by the type's own name.
      std::string type_name;
      // For an embedded `*domain.Store` the field is called Store, while the recorded type keeps
      // its package.
      std::string_view embedded_name;
      bool skip = false;
      if (is(b, "type_identifier")) {
        type_name = text(b, f.source);
        embedded_name = text(b, f.source);
      } else if (is(b, "qualified_type")) {
        const std::string pkg(text(field(b, "package"), f.source));
        // Depends on record_import having filled external_packages, which it has by now because
        // imports come first in a Go file.
        skip = f.external_packages.contains(pkg);
        if (auto q = struct_type_name(b, f.source)) type_name = std::move(*q);
        embedded_name = text(field(b, "name"), f.source);
      } else {
        // Slices, maps, channels, function types and the like have no single type name to record.
        skip = true;
      }
      if (!skip && !type_name.empty()) {
        if (names.empty())
          f.nav.record_field_type(s, embedded_name, type_name);
        else
          for (TSNode n : names) f.nav.record_field_type(s, text(n, f.source), type_name);
      }
      // Embedded fields.
      if (!names.empty()) continue;
      // An embedded type becomes an INHERITS_FROM reference. It stays unresolved here because the
      // target may be declared in another file of the package or in another package.
      std::optional<CallQualifier> q;
      if (is(b, "type_identifier")) {
        const std::string_view t2 = text(b, f.source);
        // `any` and the struct's own type parameters name no declared type, so they yield no
        // reference.
        if (!t2.empty() && t2 != "any" && std::find(own_params.begin(), own_params.end(), t2) == own_params.end())
          q = cq::Bare{std::string(t2)};
      } else if (is(b, "qualified_type")) {
        const std::string p(text(field(b, "package"), f.source));
        const std::string_view n = text(field(b, "name"), f.source);
        if (!p.empty() && !n.empty() && !f.external_packages.contains(p)) q = cq::Attribute{p, std::string(n)};
      }
      if (q) f.unresolved.push_back({s, f.module, std::move(*q), ec::INHERITS_FROM, row(fd)});
    }
  }
}

// Calls, routes and function literals of one body on behalf of `id`.
void walk_body(TSNode decl, TSNode body, NodeId id, std::string qname, std::optional<std::string> receiver_var,
               std::optional<std::string> receiver_type, GoFile& f) {
  // Calls and routes both act on nodes of the body met in source order: it
  // is walked once for both.
  std::vector<BodyNode> nodes;
  // The prefix scan may already have listed this body's nodes, keyed by the byte where the body
  // starts. The list is moved out and its entry erased, so it can be used once; without an entry
  // the body is walked here.
  if (auto listed = f.field_prefixes.nodes_by_body.find(ts_node_start_byte(body));
      listed != f.field_prefixes.nodes_by_body.end()) {
    nodes = std::move(listed->second);
    f.field_prefixes.nodes_by_body.erase(listed);
  } else {
    nodes = body_nodes(body, false);
  }
  CallWalk w{id, receiver_var, f, {}};
  w.function = decl;
  // The receiver and parameters enter the scopes before any call is collected, so that names in
  // the body can be matched to them.
  w.scopes.begin(receiver_var, field(decl, "parameters"), f.source);
  collect_calls_over(nodes, w);
  // f.receiver is shared state of the file and is set just while routes are collected. It needs
  // both a name and a type, so `func (T) F()` leaves it empty, and each use is followed by a reset
  // to keep it from leaking into the next body.
  const auto set_receiver = [&] {
    if (receiver_var && receiver_type) f.receiver = std::pair{*receiver_var, *receiver_type};
  };
  set_receiver();
  const FuncRoutes fn{std::move(qname), decl, body, id, nodes};
  RouteWalk routes = collect_routes_in(fn, f);
  f.receiver.reset();
  // Router callbacks are walked for routes as their calls are collected, so
  // that their locals are known and the handler literals inside them are
  // known before the literal walk reaches those.
  if (!routes.closures.empty())
    w.on_literal = [&](TSNode literal, const std::vector<BodyNode>& literal_nodes) {
      // The callback sees the literals of the walk, but only those the route pass listed as
      // closures, by start byte, are searched for routes.
      if (!routes.closures.contains(ts_node_start_byte(literal))) return;
      set_receiver();
      collect_routes_in_closure(fn, routes, literal, literal_nodes, f);
      f.receiver.reset();
    };
  // The literal walk uses the callback set above, which holds references to `fn` and `routes`.
  // Both therefore have to stay alive until this call returns.
  const ClosureCounts counts = collect_closure_calls(w);
  f.counters.literal_bodies += counts.bodies;
  f.counters.literal_calls += counts.calls;
}

// Names a method after its receiver type: `func (s *Store) Get()` in module m becomes
// "m::Store::Get". Without a readable receiver type there is no such name, and the method is
// skipped.
void method_rules(TSNode decl, GoFile& f, const LocalTypes& local_types) {
  TSNode name_node = field(decl, "name");
  TSNode receiver = field(decl, "receiver");
  if (!present(name_node) || !present(receiver)) return;
  const std::string_view name = text(name_node, f.source);
  const Receiver r = parse_receiver(receiver, f.source);
  if (!r.type) return;
  auto at = local_types.find(*r.type);
  // A receiver type that is missing from the map, for instance one declared in another file of the
  // package, leaves the module as parent. The qualified name still contains the type.
  const NodeId parent = at != local_types.end() ? at->second : f.module;
  const std::string qname = fmt::format("{}::{}::{}", f.module_qname, *r.type, name);
  const NodeId id = declare(f, decl, nk::METHOD, name, qname, parent);
  if (name == "TableName") table_name_rule(decl, *r.type, f);

  // A method has no type parameter list of its own here; the names come from the receiver, so
  // `func (l *List[T]) Add(v T)` yields T. They have to be in place before result_type and
  // record_params read them.
  f.type_params.clear();
  bool generic = false;
  for (TSNode p : named_children(receiver)) {
    TSNode t = unwrap_pointer(field(p, "type"));
    if (is(t, "generic_type"))
      for (TSNode a : named_children(field(t, "type_arguments"))) {
        // A type argument may be wrapped in a type_elem, in which case the name is its first
        // child.
        TSNode c = is(a, "type_elem") ? first_named(a) : a;
        if (is(c, "type_identifier")) f.type_params.emplace_back(text(c, f.source));
      }
    TSNode g = unwrap_pointer(field(p, "type"));
    // Peels parentheses and pointers layer by layer, so that a receiver written as `(*List[T])` is
    // still recognised as generic.
    for (;;) {
      if (is(g, "parenthesized_type") && present(first_type_child(g))) {
        g = unwrap_pointer(first_type_child(g));
        continue;
      }
      break;
    }
    if (is(g, "generic_type")) generic = true;
  }
  if (auto rt = result_type(field(decl, "result"), f.source, f.type_params)) f.nav.record_return_type(id, *rt);
  TSNode parameters = field(decl, "parameters");
  // The signature of a method on a generic type may mention type parameters, so it is left out, as
  // interface_members does for generic interfaces.
  if (!generic && present(parameters))
    if (auto sig = go_signature(parameters, field(decl, "result"), f.source)) f.nav.record_method_sig(id, *sig);
  record_params(parameters, id, f);
  record_parameters_fact(parameters, id, true, f);
  // Go allows a declaration without a body when the implementation lies outside Go; such a method
  // keeps its node but has no calls or routes.
  if (TSNode body = field(decl, "body"); present(body)) walk_body(decl, body, id, qname, r.name, r.type, f);
  // Cleared so that the names do not carry over to later declarations, where a real type could
  // have the same name.
  f.type_params.clear();
}

void function_rules(TSNode decl, GoFile& f) {
  TSNode name_node = field(decl, "name");
  if (!present(name_node)) return;
  const std::string_view name = text(name_node, f.source);
  const std::string qname = fmt::format("{}::{}", f.module_qname, name);
  const NodeId id = declare(f, decl, nk::FUNCTION, name, qname, f.module);
  // Assigning replaces whatever was there, and it has to happen before the result and the
  // parameters are read: in `func Map[T any](v T)` the local v then gets an empty type instead of
  // one called T.
  f.type_params = type_param_names(field(decl, "type_parameters"), f.source);
  if (auto rt = result_type(field(decl, "result"), f.source, f.type_params)) f.nav.record_return_type(id, *rt);
  record_params(field(decl, "parameters"), id, f);
  // A plain function has no receiver slot, so `func F(a int)` gets kinds "r" where a method would
  // get "sr".
  record_parameters_fact(field(decl, "parameters"), id, false, f);
  // Without a receiver, walk_body never sets f.receiver for this function.
  if (TSNode body = field(decl, "body"); present(body)) walk_body(decl, body, id, qname, std::nullopt, std::nullopt, f);
  f.type_params.clear();
}

// Each line appears only when its own counters or collections are non-empty, so a file with none
// of these prints nothing.
void print_summary(const GoFile& f) {
  using vesk_core::diag::diag_line;
  const Counters& c = f.counters;
  const std::string_view path = f.path;
  if (!f.literal_handlers.empty())
    diag_line(fmt::format("[go-routes] {} func-literal handlers -> {} HANDLED_BY refs in {}", f.literal_handlers.size(),
                          c.handled_by_refs, path));
  if (c.literal_bodies + c.route_literals_skipped != 0)
    diag_line(fmt::format("[go-calls] func-literal bodies={} calls={} route-literal bodies skipped={} in {}",
                          c.literal_bodies, c.literal_calls, c.route_literals_skipped, path));
  if (c.var_calls + c.var_literal_bodies != 0)
    diag_line(
        fmt::format("[go-calls] package-var initialisers calls={} literal bodies={} literal calls={} vars={} in {}",
                    c.var_calls, c.var_literal_bodies, c.var_literal_calls, c.vars, path));
  if (c.receiver_handlers != 0)
    diag_line(fmt::format("[go-routes] receiver-method handlers={} in {}", c.receiver_handlers, path));
  if (c.non_router_receivers != 0)
    diag_line(fmt::format("[go-routes] calls on values of a stated type that is no router skipped={} in {}",
                          c.non_router_receivers, path));
  if (c.registrations != 0 || c.args + c.assigns != 0)
    diag_line(
        fmt::format("[go-routes] registrations={} positioned={} forms(handle={} any={} match={} pattern={} "
                    "field={}) mounts(param={} field={} args={} assigns={}) in {} nodes={} paths={}",
                    c.registrations, c.positioned, c.handle, c.any, c.match, c.pattern, f.field_forms.size(), c.param,
                    c.field, c.args, c.assigns, path, f.route_nodes.size(), f.route_paths.size()));
  // The prefixes have no counter for this case, so those that hold a Param mount are counted here.
  std::uint64_t param_rooted = 0;
  for (const auto& [key, m] : f.field_prefixes.prefixes)
    if (std::holds_alternative<vesk_code_domain::mount::Param>(m)) ++param_rooted;
  if (c.foreign + param_rooted != 0)
    diag_line(fmt::format("[go-routes] mount owners foreign={} param_rooted={} in {}", c.foreign, param_rooted, path));
  if (!f.gorm.models.empty() || !f.gorm.tables.empty())
    diag_line(fmt::format("[orm-gorm] models={} table_cells={} tables={} in {}", f.gorm.models.size(),
                          f.gorm.table_cells, f.gorm.tables.size(), path));
}

}  // namespace

std::expected<FileParse, ParseError> parse_file_with_modules(std::string_view source, std::string_view path,
                                                             std::string_view module_qname, const GoModules& modules,
                                                             RepoId repo) {
  const TSLanguage* language = tree_sitter_go();
  // The repair callback is handed to the parser; if no tree comes back, the error goes to the
  // caller and no partial result is built.
  auto parsed = vesk_grammars::parse_source_repaired(source, language, &repair_misread_source);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Tree-sitter nodes point into their tree, so this owner has to outlive `root` and every node
  // taken from it below.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  GoFile f;
  f.source = source;
  f.path = path;
  f.module_qname = module_qname;
  f.repo = repo;
  f.modules = &modules;
  f.module = NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  {
    std::vector<vesk_core::Cell> cells;
    // The module node carries the text of the whole root, and its id is the parent for the file's
    // top-level declarations.
    cells.push_back({ck::CODE, vesk_core::CellPayload::text(std::string(text(root, source)))});
    cells.push_back({ck::POSITION, vesk_core::CellPayload::json(vesk_doc::position_json(root, path))});
    push_node(f, f.module, std::move(cells));
  }
  f.nav.record(f.module, last_segment(module_qname), module_qname, nk::MODULE);

  const std::vector<TSNode> top = vesk_grammars::named_children_through_errors(root);
  // For "app::store::db" the package directory is "app::store"; a name without a separator leaves
  // it unset.
  if (const std::size_t cut = module_qname.rfind("::"); cut != std::string_view::npos)
    f.package_dir = std::string(module_qname.substr(0, cut));
  // Package values and types are gathered over the whole file before the main loop, because Go
  // lets a declaration use one that stands further down.
  scan_package_values(top, f);
  LocalTypes local_types;
  for (TSNode n : top)
    if (is(n, "type_declaration")) type_rules(n, f, local_types);

  // Has to come before the main loop, as walk_body takes its ready-made node lists from this
  // result.
  f.field_prefixes = scan_field_prefixes(root, source, module_qname);

  // Goes through the declarations in source order. Since Go places imports first, the package
  // names record_import stores are ready for the struct fields, variables and bodies that follow.
  for (TSNode n : top) {
    const std::string_view k = kind(n);
    if (k == "var_declaration" || k == "const_declaration") {
      for (TSNode c : named_children(n)) {
        // Grouped variables in `var ( ... )` sit one level deeper in a list node, while constant
        // specs are handled as direct children whether grouped or not.
        if (is(c, "var_spec_list")) {
          for (TSNode s : named_children(c))
            if (is(s, "var_spec")) emit_state_var_spec(s, f);
        } else if (is(c, "var_spec") || is(c, "const_spec")) {
          emit_state_var_spec(c, f);
        }
      }
    } else if (k == "import_declaration") {
      for (TSNode c : named_children(n)) {
        if (is(c, "import_spec_list")) {
          for (TSNode s : named_children(c))
            if (is(s, "import_spec")) record_import(s, f);
        } else if (is(c, "import_spec")) {
          record_import(c, f);
        }
      }
    } else if (k == "type_declaration") {
      struct_field_rules(n, f, local_types);
    } else if (k == "method_declaration") {
      method_rules(n, f, local_types);
    } else if (k == "function_declaration") {
      function_rules(n, f);
    }
  }
  print_summary(f);

  FileParse out;
  out.first_error_row = vesk_grammars::first_error_row(root);
  out.nodes = std::move(f.nodes);
  out.edges = std::move(f.edges);
  out.imports = std::move(f.imports);
  out.calls = std::move(f.calls);
  out.unresolved = std::move(f.unresolved);
  out.nav = std::move(f.nav);
  // Works on the filled result, so the moves above have to be done first.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "go"), source, "go", out);
  return out;
}

}  // namespace vesk_parser_go
