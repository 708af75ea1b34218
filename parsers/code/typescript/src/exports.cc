// What a module hands out under another name or through another module (ES
// exports and re-exports, CommonJS `module.exports`), and the modules a file
// loads with `require`, recorded as the imports they stand for.
#include "internal.h"

#include <algorithm>

#include "vesk/code_domain/js_client_packages.h"

namespace vesk_parser_typescript {

namespace it = vesk_code_domain::import_target;
using vesk_code_domain::ExportStmt;
using vesk_code_domain::ImportStmt;

namespace {

// Longest chain of calls and member reads looked down for a require
// (`require('x').a.b().c`): the walk stays bounded on any text.
constexpr int MAX_CHAIN = 16;

// A name written as an identifier or a quoted string (`export { a as "b" }`).
std::string export_name(TSNode n, std::string_view source) {
  return is(n, "string") ? strip_string_quotes(text(n, source)) : std::string(text(n, source));
}

// The name and value of a declarator (`const a = v`) or an assignment
// (`a = v`); false for any other node.
bool name_and_value(TSNode n, TSNode& name, TSNode& value) {
  if (is(n, "variable_declarator")) {
    name = field(n, "name");
    value = field(n, "value");
    return true;
  }
  if (is(n, "assignment_expression")) {
    name = field(n, "left");
    value = field(n, "right");
    return true;
  }
  return false;
}

// The value under a chain of assignments (`exports = module.exports = f`),
// with each assigned place.
TSNode assigned_value(TSNode assignment, std::vector<TSNode>& places) {
  TSNode at = assignment;
  for (int i = 0; i < MAX_CHAIN && is(at, "assignment_expression"); ++i) {
    places.push_back(field(at, "left"));
    at = field(at, "right");
  }
  return at;
}

bool is_module_exports(TSNode n, std::string_view source) {
  return is(n, "member_expression") && is(field(n, "object"), "identifier") &&
         text(field(n, "object"), source) == "module" && text(field(n, "property"), source) == "exports";
}

// What an assigned place exports: the whole module (`module.exports`), one
// name (`exports.f`, `module.exports.f`), or nothing (plain `exports` only
// rebinds a local name).
struct ExportPlace {
  bool whole = false;
  std::string name;
};

std::optional<ExportPlace> export_place(TSNode place, std::string_view source) {
  if (is_module_exports(place, source)) return ExportPlace{true, {}};
  if (!is(place, "member_expression")) return std::nullopt;
  TSNode object = field(place, "object");
  TSNode property = field(place, "property");
  if (!is(property, "property_identifier")) return std::nullopt;
  const bool exports_object =
      (is(object, "identifier") && text(object, source) == "exports") || is_module_exports(object, source);
  if (!exports_object) return std::nullopt;
  return ExportPlace{false, std::string(text(property, source))};
}

// The places of a chain of assignments (`exports.a = module.exports.b = v`)
// that export from the module, and the value under the chain (`value`).
std::vector<ExportPlace> exporting_places(TSNode assignment, std::string_view source, TSNode& value) {
  std::vector<TSNode> places;
  value = assigned_value(assignment, places);
  std::vector<ExportPlace> targets;
  for (TSNode p : places)
    if (auto t = export_place(p, source)) targets.push_back(std::move(*t));
  return targets;
}

// The require a value reads one member of (`require('./a').f`): its specifier and the member.
std::optional<std::pair<std::string, std::string>> required_member(TSNode value, std::string_view source) {
  if (!is(value, "member_expression") || !is(field(value, "property"), "property_identifier")) return std::nullopt;
  auto spec = require_spec(field(value, "object"), source);
  if (!spec) return std::nullopt;
  return std::make_pair(std::move(*spec), std::string(text(field(value, "property"), source)));
}

}  // namespace

std::optional<std::string> require_spec(TSNode call, std::string_view source) {
  if (!is(call, "call_expression")) return std::nullopt;
  TSNode callee = field(call, "function");
  if (!is(callee, "identifier") || text(callee, source) != "require") return std::nullopt;
  TSNode args = field(call, "arguments");
  if (!present(args) || ts_node_named_child_count(args) != 1) return std::nullopt;
  auto spec = literal_string(ts_node_named_child(args, 0), source);
  if (!spec || spec->empty()) return std::nullopt;
  return spec;
}

bool require_declarator_imports(TSNode declarator, std::string_view source, std::string_view module_qname,
                                std::uint32_t line, std::vector<ImportStmt>& out) {
  TSNode name = field(declarator, "name");
  TSNode value = field(declarator, "value");
  auto add = [&](std::string spec, std::string imported, std::optional<std::string> alias) {
    out.push_back(ImportStmt{std::string(module_qname), it::Symbol{std::move(spec), std::move(imported),
                                                                   std::move(alias), 0},
                             line});
  };
  if (auto spec = require_spec(value, source)) {
    // The module's exports object: its default export when it has one (what
    // `module.exports = f` hands out), else the module.
    if (is(name, "identifier")) {
      add(*spec, "default", std::string(text(name, source)));
      return true;
    }
    if (!is(name, "object_pattern")) return false;
    for (TSNode p : named_children(name)) {
      if (is(p, "shorthand_property_identifier_pattern")) {
        add(*spec, std::string(text(p, source)), std::nullopt);
      } else if (is(p, "pair_pattern")) {
        TSNode key = field(p, "key");
        TSNode local = field(p, "value");
        if (is(local, "assignment_pattern")) local = field(local, "left");
        if ((is(key, "property_identifier") || is(key, "string")) && is(local, "identifier"))
          add(*spec, export_name(key, source), std::string(text(local, source)));
      }
    }
    return true;
  }
  // supertest's agent, made at once: `const agent = require('supertest')(app)`
  // sends requests as the package does.
  if (is(value, "call_expression") && is(name, "identifier"))
    if (auto spec = require_spec(field(value, "function"), source); spec && *spec == "supertest") {
      add(*spec, "default", std::string(text(name, source)));
      return true;
    }
  if (auto member = required_member(value, source); member && is(name, "identifier")) {
    add(std::move(member->first), std::move(member->second), std::string(text(name, source)));
    return true;
  }
  return false;
}

std::optional<std::string> required_under(TSNode value, std::string_view source) {
  TSNode at = value;
  for (int i = 0; i < MAX_CHAIN && present(at); ++i) {
    if (auto spec = require_spec(at, source)) return spec;
    if (is(at, "call_expression"))
      at = field(at, "function");
    else if (is(at, "member_expression"))
      at = field(at, "object");
    else
      break;
  }
  return std::nullopt;
}

void collect_require_declarations(TSNode declaration, std::string_view source, std::string_view module_qname,
                                  std::vector<ImportStmt>& out) {
  const std::uint32_t line = start_row(declaration);
  for (TSNode d : named_children(declaration)) {
    if (!is(d, "variable_declarator")) continue;
    if (require_declarator_imports(d, source, module_qname, line, out)) continue;
    // A value built on a required module (`require('express')()`,
    // `require('./a').make().b`) still loads it.
    if (auto spec = required_under(field(d, "value"), source))
      out.push_back(ImportStmt{std::string(module_qname), it::Module{std::move(*spec), std::nullopt}, line});
  }
}

void supertest_agent_imports(TSNode root, std::string_view source, std::string_view module_qname,
                             std::span<const ImportStmt> imports, std::vector<ImportStmt>& out,
                             std::vector<vesk_code_domain::nav_fact::AgentMember>& members) {
  const auto names_supertest = [](const ImportStmt& imp) {
    if (const auto* sym = std::get_if<it::Symbol>(&imp.target)) return sym->module == "supertest";
    return std::get<it::Module>(imp.target).path == "supertest";
  };
  if (std::none_of(imports.begin(), imports.end(), names_supertest)) return;
  const vesk_code_domain::js_clients::ImportedNames imported(imports);
  const auto supertest_name = [&](TSNode n) {
    if (!is(n, "identifier")) return false;
    const auto spec = imported.spec_of(text(n, source));
    return spec && *spec == "supertest";
  };
  // request(app) or request.agent(app), with one argument; for a member,
  // also require('supertest')(app).
  const auto makes_agent = [&](TSNode value, bool member) {
    if (!is(value, "call_expression") || named_children(field(value, "arguments")).size() != 1) return false;
    const TSNode fn = field(value, "function");
    if (supertest_name(fn)) return true;
    if (member && is(fn, "call_expression"))
      if (const auto spec = require_spec(fn, source); spec && *spec == "supertest") return true;
    return is(fn, "member_expression") && text(field(fn, "property"), source) == "agent" &&
           supertest_name(field(fn, "object"));
  };
  const auto keep = [&](vesk_code_domain::nav_fact::AgentMember m) {
    if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(std::move(m));
  };
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    append_named_children_reversed(n, stack);
    TSNode name{}, value{};
    if (!name_and_value(n, name, value)) continue;
    if (is(name, "member_expression")) {
      // `g.request = supertest.agent(app)`, `exports.agent = request(app)`,
      // `global.request = supertest(app)`: an agent kept under the member.
      const TSNode property = field(name, "property");
      if (!is(property, "property_identifier") || !makes_agent(value, true)) continue;
      const TSNode object = field(name, "object");
      const std::string_view holder = is(object, "identifier") ? text(object, source) : std::string_view{};
      keep({std::string(text(property, source)), holder == "global" || holder == "globalThis"});
      continue;
    }
    if (!is(name, "identifier") || !makes_agent(value, false)) continue;
    out.push_back(ImportStmt{std::string(module_qname),
                             it::Symbol{"supertest", "default", std::string(text(name, source)), 0}, start_row(n)});
    keep({std::string(text(name, source)), false});
  }
}

void playwright_request_imports(TSNode root, std::string_view source, std::string_view module_qname,
                                std::span<const ImportStmt> imports, std::vector<ImportStmt>& out) {
  constexpr std::string_view PW = "@playwright/test";
  // What a local name stands for: a fixture ("request", "page", "context",
  // "playwright"), the package's `request` namespace, or a request context.
  std::unordered_map<std::string, std::string> names;
  bool any = false;
  for (const ImportStmt& imp : imports) {
    if (const auto* sym = std::get_if<it::Symbol>(&imp.target); sym && sym->module == PW) {
      any = true;
      if (sym->name == "request") names[sym->alias.value_or(sym->name)] = "request";
    } else if (const auto* m = std::get_if<it::Module>(&imp.target); m && m->path == PW) {
      any = true;
    }
  }
  if (!any) return;
  const auto bind = [&](TSNode name, std::string what, TSNode at) {
    std::string local(text(name, source));
    names[local] = what;
    out.push_back(ImportStmt{std::string(module_qname), it::Symbol{std::string(PW), std::move(what), std::move(local), 0},
                             start_row(at)});
  };
  const auto stands_for = [&](TSNode n) -> std::string_view {
    if (!is(n, "identifier")) return {};
    const auto at = names.find(std::string(text(n, source)));
    return at == names.end() ? std::string_view{} : std::string_view(at->second);
  };
  // request.newContext(...) on the fixture or the package's namespace, or
  // playwright.request.newContext(...), awaited or not.
  const auto makes_context = [&](TSNode value) {
    if (is(value, "await_expression")) value = ts_node_named_child(value, 0);
    if (!is(value, "call_expression")) return false;
    const TSNode fn = field(value, "function");
    if (!is(fn, "member_expression") || text(field(fn, "property"), source) != "newContext") return false;
    const TSNode obj = field(fn, "object");
    if (stands_for(obj) == "request") return true;
    return is(obj, "member_expression") && text(field(obj, "property"), source) == "request" &&
           stands_for(field(obj, "object")) == "playwright";
  };
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    append_named_children_reversed(n, stack);
    // A test's fixtures, destructured from its function's first parameter:
    // `async ({ request, page }) => ...`, `({ request: api }) => ...`.
    if (is(n, "object_pattern") && (is(ts_node_parent(n), "formal_parameters") ||
                                    is(ts_node_parent(n), "required_parameter"))) {
      for (TSNode p : named_children(n)) {
        TSNode key{}, local{};
        if (is(p, "shorthand_property_identifier_pattern")) {
          key = local = p;
        } else if (is(p, "pair_pattern")) {
          key = field(p, "key");
          local = field(p, "value");
          if (is(local, "assignment_pattern")) local = field(local, "left");
        } else {
          continue;
        }
        const std::string_view fixture = text(key, source);
        if ((fixture == "request" || fixture == "page" || fixture == "context" || fixture == "playwright") &&
            (is(local, "identifier") || is(local, "shorthand_property_identifier_pattern")))
          bind(local, std::string(fixture), p);
      }
      continue;
    }
    TSNode name{}, value{};
    if (!name_and_value(n, name, value)) continue;
    if (is(name, "identifier") && makes_context(value)) bind(name, "APIRequestContext", n);
  }
}

void require_step(TSNode call, TSNode parent, std::string_view source, Acc& acc) {
  auto spec = require_spec(call, source);
  if (!spec) return;
  const std::size_t before = acc.imports.size();
  // `const m = require(..)` and `const f = require(..).f` in a body bind as
  // the file's imports do (the name is the body's own, but a file rarely
  // gives one name two meanings).
  const TSNode declarator = is(parent, "member_expression") ? ts_node_parent(parent) : parent;
  if (!is(declarator, "variable_declarator") ||
      !require_declarator_imports(declarator, source, acc.module_qname, start_row(call), acc.imports)) {
    // Read as a receiver (`require('./a').f()`), the call stands for the
    // module under its own text, the base call collection gives the call.
    // Called at once (`require('./a')(app)`), it stands for what the module
    // exports, as `const f = require('./a')` binds f.
    std::optional<std::string> alias;
    const bool called = is(parent, "call_expression") && ts_node_eq(field(parent, "function"), call);
    if ((is(parent, "member_expression") && ts_node_eq(field(parent, "object"), call)) || called)
      if (const std::string_view receiver = vesk_grammars::receiver_text(call, source); !receiver.empty())
        alias = std::string(receiver);
    if (called && alias)
      acc.imports.push_back(ImportStmt{acc.module_qname, it::Symbol{std::move(*spec), "default", std::move(alias), 0},
                                       start_row(call)});
    else
      acc.imports.push_back(ImportStmt{acc.module_qname, it::Module{std::move(*spec), std::move(alias)},
                                       start_row(call)});
  }
  if (acc.import_names) note_imported_names(std::span(acc.imports).subspan(before), *acc.import_names);
}

void visit_export(TSNode stmt, const FileCtx& ctx, Acc& acc) {
  const std::uint32_t line = start_row(stmt);
  auto add = [&](std::string name, std::string local, std::optional<std::string> source) {
    acc.exports.push_back(ExportStmt{std::string(ctx.module_qname), std::move(name), std::move(local),
                                     std::move(source), line});
  };
  TSNode decl = field(stmt, "declaration");
  if (present(decl)) {
    // `export default function f() {}`: the declaration is visited as any other.
    if (has_token(stmt, "default"))
      if (TSNode name = field(decl, "name"); present(name)) add("default", std::string(text(name, ctx.source)), std::nullopt);
    return;
  }
  TSNode src = field(stmt, "source");
  std::optional<std::string> source;
  if (present(src)) source = strip_string_quotes(text(src, ctx.source));
  if (TSNode clause = first_named_child_of_kind(stmt, "export_clause"); present(clause)) {
    for (TSNode spec : named_children(clause)) {
      if (!is(spec, "export_specifier")) continue;
      TSNode name = field(spec, "name");
      if (!present(name)) continue;
      TSNode alias = field(spec, "alias");
      std::string local = export_name(name, ctx.source);
      add(present(alias) ? export_name(alias, ctx.source) : local, local, source);
    }
    return;
  }
  if (TSNode ns = first_named_child_of_kind(stmt, "namespace_export"); present(ns)) {
    if (source)
      if (TSNode n = first_named_non_comment(ns); present(n)) add(export_name(n, ctx.source), "*", source);
    return;
  }
  if (source) {
    add("*", "*", source);
    return;
  }
  // `export default <expression>` and `export = <expression>`.
  TSNode value = field(stmt, "value");
  if (!present(value) && has_token(stmt, "=")) value = first_named_non_comment(stmt);
  if (is(value, "identifier")) {
    add("default", std::string(text(value, ctx.source)), std::nullopt);
  } else if (is_function_literal(value)) {
    TSNode own = field(value, "name");
    if (present(own)) {
      make_function(text(own, ctx.source), value, ctx, acc);
      add("default", std::string(text(own, ctx.source)), std::nullopt);
    } else {
      make_function("default", value, ctx, acc);
    }
  } else if (const std::vector<TSNode> literals = wrapped_functions(value, ctx.source, acc); !literals.empty()) {
    // `export default observer(function Page() {})`: the wrapped function,
    // under its own name when it has one.
    TSNode own = field(literals.front(), "name");
    if (present(own)) {
      make_wrapped_function(text(own, ctx.source), value, literals, ctx, acc);
      add("default", std::string(text(own, ctx.source)), std::nullopt);
    } else {
      make_wrapped_function("default", value, literals, ctx, acc);
    }
  } else if (present(value)) {
    // Any other value (an options object, a call) runs as the module loads.
    collect_calls_in(value, ctx.source, ctx.module_id, std::nullopt, acc);
  }
}

bool visit_exporting_declarator(TSNode declarator, const FileCtx& ctx, Acc& acc) {
  TSNode assignment = field(declarator, "value");
  if (!is(assignment, "assignment_expression")) return false;
  TSNode value{};
  const std::vector<ExportPlace> targets = exporting_places(assignment, ctx.source, value);
  if (targets.empty() || !present(value)) return false;
  const std::string local(text(field(declarator, "name"), ctx.source));
  const std::uint32_t line = start_row(declarator);
  for (const ExportPlace& t : targets) {
    std::string name = t.whole ? "default" : t.name;
    acc.commonjs_exports.insert_or_assign(name, local);
    // A function exported under its own name is a member of the module already.
    if (name != local) acc.exports.push_back(ExportStmt{std::string(ctx.module_qname), std::move(name), local,
                                                        std::nullopt, line});
  }
  if (is_function_literal(value))
    make_function(local, value, ctx, acc);
  else
    collect_calls_in(value, ctx.source, ctx.module_id, std::nullopt, acc);
  return true;
}

bool visit_module_exports(TSNode stmt, const FileCtx& ctx, Acc& acc) {
  TSNode expr = first_named_non_comment(stmt);
  if (!is(expr, "assignment_expression")) return false;
  TSNode value{};
  const std::vector<ExportPlace> targets = exporting_places(expr, ctx.source, value);
  if (targets.empty() || !present(value)) return false;
  const std::uint32_t line = start_row(stmt);
  auto add = [&](std::string name, std::string local, std::optional<std::string> source) {
    if (!source) acc.commonjs_exports.insert_or_assign(name, local);
    acc.exports.push_back(ExportStmt{std::string(ctx.module_qname), std::move(name), std::move(local),
                                     std::move(source), line});
  };
  // One value under several places: the first names it, the others export that name.
  std::string first = targets.front().whole ? "default" : targets.front().name;
  auto name_others = [&](const std::string& local) {
    for (std::size_t i = 1; i < targets.size(); ++i)
      if (std::string n = targets[i].whole ? "default" : targets[i].name; n != local) add(n, local, std::nullopt);
  };
  // A function valued member of the exports object is a function of the
  // module under that name; one of that name declared already keeps it.
  auto function_member = [&](const std::string& name, TSNode fn) {
    acc.commonjs_exports.insert_or_assign(name, name);
    if (acc.functions.contains(name)) {
      collect_calls_in(fn, ctx.source, ctx.module_id, std::nullopt, acc);
      return;
    }
    make_function(name, fn, ctx, acc);
  };

  if (auto spec = require_spec(value, ctx.source)) {
    // `module.exports = require('./impl')`: this module is that one.
    for (const ExportPlace& t : targets) {
      if (t.whole) {
        add("*", "*", *spec);
        add("default", "default", *spec);
      } else {
        add(t.name, "*", *spec);
      }
    }
    return true;
  }
  if (auto member = required_member(value, ctx.source)) {
    for (const ExportPlace& t : targets) add(t.whole ? "default" : t.name, member->second, member->first);
    return true;
  }
  if (is(value, "identifier")) {
    for (const ExportPlace& t : targets) add(t.whole ? "default" : t.name, std::string(text(value, ctx.source)), std::nullopt);
    return true;
  }
  if (is_function_literal(value)) {
    // `module.exports = function createApp() {}` keeps its own name.
    std::string name = first;
    bool named = false;
    if (targets.front().whole)
      if (TSNode own = field(value, "name"); present(own)) {
        name = std::string(text(own, ctx.source));
        named = true;
      }
    function_member(name, value);
    if (named) add("default", name, std::nullopt);
    name_others(name);
    return true;
  }
  if (is(value, "object") && targets.size() == 1 && targets.front().whole) {
    for (TSNode p : named_children(value)) {
      if (is(p, "shorthand_property_identifier")) {
        std::string n(text(p, ctx.source));
        add(n, n, std::nullopt);
      } else if (is(p, "method_definition")) {
        TSNode key = field(p, "name");
        if (is(key, "property_identifier")) function_member(std::string(text(key, ctx.source)), p);
      } else if (is(p, "pair")) {
        TSNode key = field(p, "key");
        TSNode v = field(p, "value");
        if (!(is(key, "property_identifier") || is(key, "string"))) {
          collect_calls_in(p, ctx.source, ctx.module_id, std::nullopt, acc);
          continue;
        }
        std::string n = export_name(key, ctx.source);
        if (is(v, "identifier")) {
          add(n, std::string(text(v, ctx.source)), std::nullopt);
        } else if (is_function_literal(v)) {
          function_member(n, v);
        } else if (auto spec = require_spec(v, ctx.source)) {
          add(n, "*", std::move(*spec));
        } else {
          collect_calls_in(v, ctx.source, ctx.module_id, std::nullopt, acc);
        }
      } else if (is(p, "spread_element")) {
        TSNode v = first_named_non_comment(p);
        if (auto spec = require_spec(v, ctx.source)) {
          add("*", "*", std::move(*spec));
        } else {
          collect_calls_in(p, ctx.source, ctx.module_id, std::nullopt, acc);
        }
      }
    }
    return true;
  }
  return false;
}

}  // namespace vesk_parser_typescript
