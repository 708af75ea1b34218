// The non-HTTP receiver gate: this.cache.get(key) looks like a client call,
// but when the field's declared or injected type is not an HTTP client and
// the URL is unresolved, or a text without any "/" (this.configService
// .get('database.password') reads a setting), the candidate is dropped.
// The same call on a name an outside package binds (config.get('a.b') over
// node-config, Cookies.get('token'), _.get(obj, 'a.b')) is marked with the
// package: whether the package is the repository's own (a path alias, a
// workspace package) is known only to the build, which drops the call or
// takes the mark away.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "internal.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/core/diag.h"

namespace vesk_parser_typescript {

namespace {

constexpr std::array<std::string_view, 10> HTTP_CLIENT_TYPES = {
    "Ky", "Got", "Http", "Axios", "HttpClient", "KyInstance", "HttpService", "HttpHandler", "AxiosStatic",
    "AxiosInstance"};

// The packages whose exports send requests (axios.get, superagent.post,
// http.get, jQuery's $.post, rxjs's ajax.get), by package name.
constexpr std::array<std::string_view, 23> HTTP_CLIENT_PACKAGES = {
    "ky", "got", "http", "rxjs", "https", "axios", "jquery", "needle", "ofetch", "undici", "wretch", "request",
    "redaxios", "node:http", "node-fetch", "node:https", "superagent", "cross-fetch", "umi-request", "ky-universal",
    "request-promise", "isomorphic-fetch", "request-promise-native"};

bool npm_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// Whether an import text is written as an outside package's name, with or
// without a path inside it (lodash, js-cookie, @nestjs/config, rxjs/operators,
// node:http). Relative texts and the usual path aliases (@/, ~/, #x, $lib,
// names with capitals) are not: they name the repository's own modules.
bool package_shaped(std::string_view spec) {
  if (spec.starts_with("node:")) spec.remove_prefix(5);
  const bool scoped = spec.starts_with('@');
  if (scoped) spec.remove_prefix(1);
  std::size_t segments = 0;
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
  return segments >= (scoped ? 2u : 1u);
}

bool is_http_client_package(std::string_view spec) {
  const auto name = vesk_code_domain::library_name(spec, "typescript");
  return name && std::find(HTTP_CLIENT_PACKAGES.begin(), HTTP_CLIENT_PACKAGES.end(), *name) !=
                     HTTP_CLIENT_PACKAGES.end();
}

// The outside package binding each name of the file, read off its imports in
// one pass on first need: a name's package when every import binding it
// names the same one and none is an HTTP client library.
class OutsidePackages {
 public:
  explicit OutsidePackages(std::span<const vesk_code_domain::ImportStmt> imports) {
    namespace it = vesk_code_domain::import_target;
    for (const vesk_code_domain::ImportStmt& s : imports) {
      const std::string* name = nullptr;
      const std::string* spec = nullptr;
      if (const auto* m = std::get_if<it::Module>(&s.target); m && m->alias) {
        name = &*m->alias;
        spec = &m->path;
      } else if (const auto* sym = std::get_if<it::Symbol>(&s.target)) {
        name = sym->alias ? &*sym->alias : &sym->name;
        spec = &sym->module;
      }
      if (!name) continue;
      const bool outside = package_shaped(*spec) && !is_http_client_package(*spec);
      const auto [at, fresh] =
          by_name_.try_emplace(*name, outside ? std::optional<std::string_view>(*spec) : std::nullopt);
      // A name bound again: its package only while every binding agrees.
      if (!fresh && at->second != std::optional<std::string_view>(*spec)) at->second.reset();
    }
  }
  std::optional<std::string> of(std::string_view name) const {
    const auto at = by_name_.find(name);
    if (at == by_name_.end() || !at->second) return std::nullopt;
    return std::string(*at->second);
  }

 private:
  std::unordered_map<std::string_view, std::optional<std::string_view>> by_name_;  // views into the imports
};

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

}  // namespace

bool is_http_client_type(std::string_view type) {
  for (std::string_view t : HTTP_CLIENT_TYPES)
    if (t == type) return true;
  return (type.size() >= 10 && type.ends_with("HttpClient")) || (type.size() >= 11 && type.ends_with("HttpService"));
}

void gate_non_http_receivers(Acc& acc, const NameSet& inject_names) {
  std::unordered_map<OwnedName, std::string, OwnedNameHash> injected;
  for (const InjectFnCandidate& c : acc.injects) {
    if (!c.field_type || !inject_names.contains(c.callee)) continue;
    injected.insert_or_assign(OwnedName{c.owner, c.field_type->first}, c.field_type->second);
  }

  std::map<std::string, std::uint64_t> dropped_types;
  std::uint64_t dropped = 0;
  std::vector<EndpointCandidate> kept;
  kept.reserve(acc.endpoints.size());
  std::optional<OutsidePackages> packages;
  for (EndpointCandidate& e : acc.endpoints) {
    const bool keyless = e.path == "<unresolved>" || e.slashless;
    if (keyless && e.ident_receiver) {
      if (!packages) packages.emplace(acc.imports);
      e.receiver_package = packages->of(*e.ident_receiver);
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
