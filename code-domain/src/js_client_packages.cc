/*
 * Tells whether an import spec names a known HTTP client or server package, whether a spec has the
 * form of an npm package name, and which spec a name in a file was imported from. Specs are first
 * cut to their package by `library_name`, then searched for in sorted lists. `ImportedNames` is
 * built once from a file's imports and then answers by local name.
 */
#include "vesk/code_domain/js_client_packages.h"

#include <algorithm>
#include <array>
#include <variant>

#include "vesk/code_domain/library_names.h"

namespace vesk_code_domain::js_clients {

namespace {

// By package name, ascending.
constexpr std::array<std::string_view, 23> HTTP_CLIENT_PACKAGES = {
    "axios",        "cross-fetch",      "got",        "http",    "https",         "isomorphic-fetch",
    "jquery",       "ky",               "ky-universal", "needle",  "node-fetch",    "node:http",
    "node:https",   "ofetch",           "redaxios",   "request", "request-promise", "request-promise-native",
    "rxjs",         "superagent",       "umi-request", "undici", "wretch"};

// By package name, ascending.
constexpr std::array<std::string_view, 22> HTTP_SERVER_PACKAGES = {
    "0http",          "@feathersjs/express", "@hono/zod-openapi", "@koa/router",   "@tinyhttp/app", "elysia",
    "express",        "express-promise-router", "fastify",        "h3",            "hono",          "hyper-express",
    "itty-router",    "koa-router",          "koa-tree-router",   "next-connect",  "polka",         "restana",
    "restify",        "router",              "ultimate-express",  "worktop"};

// The binary searches below need ascending order; an entry put in the wrong place stops the build
// instead of being missed at run time.
static_assert(std::ranges::is_sorted(HTTP_CLIENT_PACKAGES) && std::ranges::is_sorted(HTTP_SERVER_PACKAGES));

bool npm_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

// "axios/lib/core" is looked up as "axios", and a relative path has no name and gives false.
// "node:http" keeps its prefix when cut, so the list holds both spellings.
bool is_http_client_package(std::string_view spec) {
  const auto name = library_name(spec, "typescript");
  return name && std::binary_search(HTTP_CLIENT_PACKAGES.begin(), HTTP_CLIENT_PACKAGES.end(), *name);
}

bool is_http_server_package(std::string_view spec) {
  const auto name = library_name(spec, "typescript");
  return name && std::binary_search(HTTP_SERVER_PACKAGES.begin(), HTTP_SERVER_PACKAGES.end(), *name);
}

bool package_shaped(std::string_view spec) {
  if (spec.starts_with("node:")) spec.remove_prefix(5);
  const bool scoped = spec.starts_with('@');
  if (scoped) spec.remove_prefix(1);
  std::size_t segments = 0;
  // `<=` lets a trailing slash produce one last empty segment, so "axios/" is refused, as is an
  // empty spec.
  for (std::size_t start = 0; start <= spec.size();) {
    const std::size_t end = std::min(spec.find('/', start), spec.size());
    const std::string_view seg = spec.substr(start, end - start);
    if (seg.empty() || !std::all_of(seg.begin(), seg.end(), npm_name_byte)) return false;
    // A package name (and its scope) begins with a letter or a digit.
    if (segments < (scoped ? 2u : 1u) && !((seg[0] >= 'a' && seg[0] <= 'z') || (seg[0] >= '0' && seg[0] <= '9')))
      return false;
    ++segments;
    start = end + 1;
  }
  // A scope alone is not a package: "@koa" has one segment and fails, "@koa/router" has two and
  // passes.
  return segments >= (scoped ? 2u : 1u);
}

ImportedNames::ImportedNames(std::span<const ImportStmt> imports) {
  namespace it = import_target;
  for (const ImportStmt& s : imports) {
    const std::string* name = nullptr;
    const std::string* spec = nullptr;
    if (const auto* m = std::get_if<it::Module>(&s.target); m && m->alias) {
      name = &*m->alias;
      spec = &m->path;
    } else if (const auto* sym = std::get_if<it::Symbol>(&s.target)) {
      // An alias hides the original name, so only the alias is recorded; a module import without
      // an alias records nothing.
      name = sym->alias ? &*sym->alias : &sym->name;
      spec = &sym->module;
    }
    if (!name) continue;
    const auto [at, fresh] = by_name_.try_emplace(*name, std::string_view(*spec));
    // A name imported from two different specs is ambiguous: its entry stays but loses its spec,
    // and no later import can restore it.
    if (!fresh && at->second != std::optional<std::string_view>(*spec)) at->second.reset();
  }
}

// An unknown name and an ambiguous one both give none.
std::optional<std::string_view> ImportedNames::spec_of(std::string_view name) const {
  const auto at = by_name_.find(name);
  if (at == by_name_.end()) return std::nullopt;
  return at->second;
}

bool ImportedNames::http_client(std::string_view name) const {
  const auto spec = spec_of(name);
  return spec && is_http_client_package(*spec);
}

}  // namespace vesk_code_domain::js_clients
