// The non-HTTP receiver gate: this.cache.get(key) looks like a client call,
// but when the field's declared or injected type is not an HTTP client and
// the URL is unresolved, or a text without any "/" (this.configService
// .get('database.password') reads a setting), the candidate is dropped.
// The same call on a name an import binds to anything but an HTTP client
// library is marked with the import's text: an outside package
// (config.get('a.b') over node-config, Cookies.get('token'), _.get(obj,
// 'a.b')) or one of the repository's own modules (cache.get('tops', cb) on
// './cache'). Only the build knows which modules are the repository's and
// whether such a module sends requests, and it drops the call or takes the
// mark away. A field the class holds as a server router or app (this.router
// = express.Router(), app: FastifyInstance) registers routes: a verb call on
// it is never a request, whatever its path. So is a field a constructor function
// or its prototype's methods assign such a value (this.app = express() in
// `function App() {}`). A field the class holds as a Map, a Set or an object
// literal alone (this.values = new Map(), opts = { a: 1 }) sends no request
// either: this.values.get(t) reads what it holds.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>

#include "internal.h"
#include "vesk/code_domain/js_client_packages.h"
#include "vesk/core/diag.h"

namespace vesk_parser_typescript {

namespace {

constexpr std::array<std::string_view, 10> HTTP_CLIENT_TYPES = {
    "Ky", "Got", "Http", "Axios", "HttpClient", "KyInstance", "HttpService", "HttpHandler", "AxiosStatic",
    "AxiosInstance"};

std::optional<std::string_view> receiver_type(
    const Acc& acc, const std::unordered_map<OwnedName, std::string, OwnedNameHash>& injected, NodeId cls,
    const std::string& field_name) {
  const OwnedName key{cls, field_name};
  if (auto it = injected.find(key); it != injected.end()) return it->second;
  if (auto owner = acc.nav.field_types.find(cls); owner != acc.nav.field_types.end()) {
    if (auto it = owner->second.find(field_name); it != owner->second.end()) return it->second;
  }
  if (auto it = acc.member_types.find(key); it != acc.member_types.end()) return it->second;
  return std::nullopt;
}

using SpecOf = std::function<std::optional<std::string_view>(std::string_view)>;

bool server_spec(const std::optional<std::string_view>& spec) {
  return spec && vesk_code_domain::js_clients::is_http_server_package(*spec);
}

// Whether a value is one a server package makes: a call or `new` of a name
// an import binds to such a package or of a member of it (express(),
// express.Router(), Router(), new Hono(), await fastify()), or of what
// require('express') gives.
bool makes_server(TSNode value, std::string_view source, const SpecOf& spec_of) {
  value = bare_value(value);
  TSNode callee;
  if (is(value, "call_expression")) callee = field(value, "function");
  else if (is(value, "new_expression")) callee = field(value, "constructor");
  else return false;
  if (is(callee, "member_expression")) callee = field(callee, "object");
  if (is(callee, "identifier")) return server_spec(spec_of(text(callee, source)));
  if (!is(callee, "call_expression") || !is(field(callee, "function"), "identifier") ||
      text(field(callee, "function"), source) != "require")
    return false;
  const auto args = named_children(field(callee, "arguments"));
  return args.size() == 1 && is(args[0], "string") &&
         vesk_code_domain::js_clients::is_http_server_package(strip_string_quotes(text(args[0], source)));
}

// Whether a type annotation's leading name is imported from a server
// package (router: Router, app: express.Application, app: FastifyInstance).
bool server_type(TSNode annotation, std::string_view source, const SpecOf& spec_of) {
  if (!present(annotation)) return false;
  std::string_view t = text(annotation, source);
  if (t.starts_with(':')) t.remove_prefix(1);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  std::size_t n = 0;
  while (n < t.size() && (std::isalnum(static_cast<unsigned char>(t[n])) || t[n] == '_' || t[n] == '$')) ++n;
  return n > 0 && server_spec(spec_of(t.substr(0, n)));
}

// Whether `this.name = value` anywhere under `body` assigns what a server
// package makes, read with an explicit stack.
bool assigns_server(TSNode body, std::string_view name, std::string_view source, const SpecOf& spec_of) {
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "assignment_expression")) {
      const TSNode left = field(n, "left");
      if (is(left, "member_expression") && is(field(left, "object"), "this") &&
          text(field(left, "property"), source) == name && makes_server(field(n, "right"), source, spec_of))
        return true;
    }
    append_named_children(n, stack);
  }
  return false;
}

// Whether the class holds its field `name` as a server router or app: the
// field is declared of a server package's type or initialised with what such
// a package makes, a constructor parameter declares it so, or the class
// assigns it such a value (this.router = express.Router()). Such a field's
// .get('/items/:id', h) registers a route: it sends no request.
bool server_field(TSNode body, std::string_view name, std::string_view source, const SpecOf& spec_of) {
  for (TSNode m : named_children(body)) {
    if (is(m, "public_field_definition") && text(field(m, "name"), source) == name) {
      if (server_type(field(m, "type"), source, spec_of) || makes_server(field(m, "value"), source, spec_of))
        return true;
    } else if (is(m, "method_definition") && text(field(m, "name"), source) == "constructor") {
      for (TSNode p : named_children(field(m, "parameters"))) {
        if ((is(p, "required_parameter") || is(p, "optional_parameter")) && text(field(p, "pattern"), source) == name &&
            server_type(field(p, "type"), source, spec_of))
          return true;
      }
    }
  }
  return assigns_server(body, name, source, spec_of);
}

// Whether a value is a container the language itself makes (new Map(), new
// Set(), new WeakMap(), new WeakSet(), new Array()) or an object literal:
// its .get() and .delete() read and change what it holds.
bool makes_container(TSNode value, std::string_view source) {
  value = bare_value(value);
  if (is(value, "object")) return true;
  if (!is(value, "new_expression")) return false;
  const TSNode ctor = field(value, "constructor");
  if (!is(ctor, "identifier")) return false;
  const std::string_view name = text(ctor, source);
  return name == "Map" || name == "Set" || name == "WeakMap" || name == "WeakSet" || name == "Array";
}

// Whether the class holds its field `name` as such a container alone: every
// value its declaration and its `this.name = …` assignments give it is one
// (at least one), read with an explicit stack. Such a field sends no request.
bool container_field(TSNode body, std::string_view name, std::string_view source) {
  bool any = false;
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    TSNode value{};
    if (is(n, "public_field_definition") && text(field(n, "name"), source) == name) {
      value = field(n, "value");
    } else if (is(n, "assignment_expression")) {
      const TSNode left = field(n, "left");
      if (is(left, "member_expression") && is(field(left, "object"), "this") &&
          text(field(left, "property"), source) == name)
        value = field(n, "right");
    }
    if (present(value)) {
      if (!makes_container(value, source)) return false;
      any = true;
    }
    append_named_children(n, stack);
  }
  return any;
}

// Whether the constructor function `owner` holds its field `name` as a
// server router or app: the function (`function App() {}`, `const App =
// function () {}`) or a method of its prototype (`App.prototype.init =
// function () {}`, `App.prototype = { init() {} }`) assigns it what a server
// package makes (this.app = express()).
bool prototype_server_field(TSNode root, std::string_view owner, std::string_view name, std::string_view source,
                            const SpecOf& spec_of) {
  const auto names_owner = [&](TSNode n) { return present(n) && text(n, source) == owner; };
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    TSNode body{};
    if ((is(n, "function_declaration") || is(n, "generator_function_declaration")) && names_owner(field(n, "name"))) {
      body = field(n, "body");
    } else if (is(n, "variable_declarator") && names_owner(field(n, "name")) && is_function_literal(field(n, "value"))) {
      body = field(n, "value");
    } else if (is(n, "assignment_expression")) {
      const TSNode left = field(n, "left");
      const auto on = is(left, "member_expression") ? prototype_of(field(left, "object"), source) : std::nullopt;
      const auto whole = prototype_of(left, source);
      if ((on && *on == owner) || (whole && *whole == owner)) body = field(n, "right");
    }
    if (present(body) && assigns_server(body, name, source, spec_of)) return true;
    append_named_children(n, stack);
  }
  return false;
}

// What each local name imported from another module names there: (the
// import's text, the exported name; "*" for a namespace import).
using ImportedAs = std::unordered_map<std::string_view, std::pair<std::string_view, std::string_view>>;

ImportedAs imported_as(const std::vector<vesk_code_domain::ImportStmt>& imports) {
  namespace it = vesk_code_domain::import_target;
  ImportedAs out;
  for (const auto& s : imports) {
    if (const auto* sym = std::get_if<it::Symbol>(&s.target); sym && sym->name != "*") {
      out.try_emplace(sym->alias ? *sym->alias : sym->name, sym->module, sym->name);
    } else if (const auto* m = std::get_if<it::Module>(&s.target); m && m->alias && !m->alias->empty()) {
      out.try_emplace(*m->alias, m->path, "*");
    }
  }
  return out;
}

// The declaration each open substitution may take its value from, by the
// expression the parser noted for it: a name imported by name (API_ROOT over
// import { API_ROOT }, a renamed one, a default import), a member of a
// namespace import (api.ROOT over import * as api), or a member of an object
// imported by name or as the default (cfg.base over import cfg, keyed
// "default.base"), else none.
std::vector<std::string> hole_keys(const std::vector<std::string>& noted, const ImportedAs& imported) {
  std::vector<std::string> out;
  out.reserve(noted.size());
  for (std::string_view expr : noted) {
    const std::size_t dot = expr.find('.');
    const std::string_view member = dot == std::string_view::npos ? std::string_view{} : expr.substr(dot + 1);
    std::string key;
    if (const auto at = imported.find(expr.substr(0, dot)); at != imported.end()) {
      const auto& [spec, name] = at->second;
      const bool one_member = !member.empty() && member.find('.') == std::string_view::npos;
      if (name != "*" && member.empty()) key = fmt::format("ts-import:{}#{}", spec, name);
      else if (name == "*" && one_member) key = fmt::format("ts-import:{}#{}", spec, member);
      else if (one_member) key = fmt::format("ts-import:{}#{}.{}", spec, name, member);
    }
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace

bool is_http_client_type(std::string_view type) {
  for (std::string_view t : HTTP_CLIENT_TYPES)
    if (t == type) return true;
  return (type.size() >= 10 && type.ends_with("HttpClient")) || (type.size() >= 11 && type.ends_with("HttpService"));
}

void gate_non_http_receivers(Acc& acc, const NameSet& inject_names, std::string_view source) {
  std::unordered_map<OwnedName, std::string, OwnedNameHash> injected;
  for (const InjectFnCandidate& c : acc.injects) {
    if (!c.field_type || !inject_names.contains(c.callee)) continue;
    injected.insert_or_assign(OwnedName{c.owner, c.field_type->first}, c.field_type->second);
  }

  std::map<std::string, std::uint64_t> dropped_types;
  std::uint64_t dropped = 0;
  std::vector<EndpointCandidate> kept;
  kept.reserve(acc.endpoints.size());
  // The package an import binds the name to, the imports read on first need.
  std::optional<vesk_code_domain::js_clients::ImportedNames> imported;
  const SpecOf spec_of = [&](std::string_view name) {
    if (!imported) imported.emplace(acc.imports);
    return imported->spec_of(name);
  };
  // (class, field) -> whether the class holds the field as a server router.
  std::unordered_map<OwnedName, bool, OwnedNameHash> routers;
  // "Owner.field" -> the same for a constructor function's field.
  std::unordered_map<std::string, bool> prototype_routers;
  std::uint64_t dropped_routers = 0;
  // (class, field) -> whether the class holds the field as a container alone.
  std::unordered_map<OwnedName, bool, OwnedNameHash> containers;
  std::uint64_t dropped_containers = 0;
  std::optional<ImportedAs> import_names;
  for (EndpointCandidate& e : acc.endpoints) {
    if (e.tmpl) {
      if (!import_names) import_names.emplace(imported_as(acc.imports));
      e.holes = hole_keys(e.holes, *import_names);
    }
    // A call's result is a client only as supertest's agent, a `request`
    // member only as Playwright's.
    if (e.called_receiver && e.ident_receiver && spec_of(*e.ident_receiver) != "supertest") continue;
    if (e.request_member && e.ident_receiver && spec_of(*e.ident_receiver) != "@playwright/test") {
      // Another `request` member: a test agent a module may keep there.
      e.request_member = false;
      e.agent_member = "request";
      e.agent_base = std::move(e.ident_receiver);
      e.ident_receiver.reset();
    }
    if (e.agent_member) {
      // Judged by the build, from the module the name's import names (a
      // global's from all of them); a request with no path it could pair by
      // is none.
      if (e.path == "<unresolved>" || e.slashless) continue;
      if (e.agent_base) {
        const auto spec = spec_of(*e.agent_base);
        if (!spec) continue;
        e.agent_of = std::string(*spec);
        e.agent_base.reset();
      }
      kept.push_back(std::move(e));
      continue;
    }
    if (e.cls && e.field_receiver) {
      const auto body = acc.class_bodies.find(*e.cls);
      if (body != acc.class_bodies.end()) {
        auto [at, fresh] = routers.try_emplace(OwnedName{*e.cls, *e.field_receiver}, false);
        if (fresh) at->second = server_field(body->second, *e.field_receiver, source, spec_of);
        if (at->second) {
          ++dropped_routers;
          continue;
        }
        auto [held, first] = containers.try_emplace(OwnedName{*e.cls, *e.field_receiver}, false);
        if (first) held->second = container_field(body->second, *e.field_receiver, source);
        if (held->second) {
          ++dropped_containers;
          continue;
        }
      }
    } else if (e.this_owner && e.field_receiver && present(acc.tree_root)) {
      auto [at, fresh] = prototype_routers.try_emplace(*e.this_owner + "." + *e.field_receiver, false);
      if (fresh) at->second = prototype_server_field(acc.tree_root, *e.this_owner, *e.field_receiver, source, spec_of);
      if (at->second) {
        ++dropped_routers;
        continue;
      }
    }
    const bool keyless = e.path == "<unresolved>" || e.slashless;
    if (e.ident_receiver && (keyless || (!e.called_receiver && !e.request_member))) {
      if (auto spec = spec_of(*e.ident_receiver); spec && !vesk_code_domain::js_clients::is_http_client_package(*spec)) {
        (keyless ? e.receiver_package : e.receiver_module) = std::string(*spec);
        if (!keyless) {
          if (!import_names) import_names.emplace(imported_as(acc.imports));
          if (const auto at = import_names->find(*e.ident_receiver); at != import_names->end() && at->second.second != "*")
            e.receiver_export = std::string(at->second.second);
        }
      }
    }
    if (e.cls && e.field_receiver && keyless) {
      auto type = receiver_type(acc, injected, *e.cls, *e.field_receiver);
      if (type && !is_http_client_type(*type)) {
        ++dropped;
        ++dropped_types[std::string(*type)];
        continue;
      }
    }
    kept.push_back(std::move(e));
  }
  acc.endpoints = std::move(kept);

  if (dropped_routers != 0)
    vesk_core::diag::diag_line(
        fmt::format("[ts-endpoint-gate] dropped server router receivers={} file={}", dropped_routers, acc.file));
  if (dropped_containers != 0)
    vesk_core::diag::diag_line(
        fmt::format("[ts-endpoint-gate] dropped container receivers={} file={}", dropped_containers, acc.file));
  if (dropped == 0) return;
  std::string types;
  for (const auto& [type, count] : dropped_types) {
    if (!types.empty()) types.push_back(',');
    types.append(fmt::format("{}:{}", type, count));
  }
  vesk_core::diag::diag_line(
      fmt::format("[ts-endpoint-gate] dropped non-HTTP receivers={} (types={}) file={}", dropped, types, acc.file));
}

}  // namespace vesk_parser_typescript
