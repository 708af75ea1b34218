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
// mark away.
#include <fmt/format.h>

#include <algorithm>
#include <array>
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
  // The package an import binds the name to, the imports read on first need.
  std::optional<vesk_code_domain::js_clients::ImportedNames> imported;
  const auto spec_of = [&](std::string_view name) {
    if (!imported) imported.emplace(acc.imports);
    return imported->spec_of(name);
  };
  for (EndpointCandidate& e : acc.endpoints) {
    // A call's result is a client only as supertest's agent, a `request`
    // member only as Playwright's.
    if (e.called_receiver && e.ident_receiver && spec_of(*e.ident_receiver) != "supertest") continue;
    if (e.request_member && e.ident_receiver && spec_of(*e.ident_receiver) != "@playwright/test") continue;
    const bool keyless = e.path == "<unresolved>" || e.slashless;
    if (keyless && e.ident_receiver) {
      if (auto spec = spec_of(*e.ident_receiver); spec && !vesk_code_domain::js_clients::is_http_client_package(*spec))
        e.receiver_package = std::string(*spec);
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
