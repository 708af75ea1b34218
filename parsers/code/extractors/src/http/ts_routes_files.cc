// Route files whose location is the route: Next.js API routes (pages and app
// routers) and SvelteKit "+server" endpoints.
#include <algorithm>
#include <array>

#include "ts_routes_internal.h"

namespace vesk_code_extractors::ts_routes {

namespace {

constexpr std::array<std::string_view, 7> HANDLER_EXPORT_METHODS = {"GET",   "POST",    "PUT", "DELETE",
                                                                    "PATCH", "OPTIONS", "HEAD"};
constexpr std::array<std::string_view, 2> SVELTEKIT_SERVER_FILES = {"+server.ts", "+server.js"};

std::string normalise_path(std::string_view path) {
  std::string n(path);
  std::replace(n.begin(), n.end(), '\\', '/');
  return n;
}

// The text after the first `marker`, up to its next occurrence if any.
std::optional<std::string_view> after_marker(std::string_view n, std::string_view marker) {
  const auto at = n.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = n.substr(at + marker.size());
  if (const auto next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
  return rest;
}

void add_exported_methods(std::string_view route, std::string_view source, JsCode& code, RouteTable& table) {
  for (const auto& [method, line] : nextjs_methods_from_source(source, code))
    add_method(table, route, method, "", line);
}

}  // namespace

std::string nextjs_params_to_colon(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out += text[i++];
      continue;
    }
    const auto close = text.find(']', i + 1);
    std::string_view name = text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    while (name.starts_with("...")) name.remove_prefix(3);
    while (name.starts_with("..")) name.remove_prefix(2);
    out += ':';
    out += name;
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  return out;
}

// Export forms are matched as plain text: an export written in a comment or a
// string counts like code here.
std::vector<std::pair<std::string, std::uint32_t>> nextjs_methods_from_source(std::string_view source, JsCode&) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (auto m : HANDLER_EXPORT_METHODS) {
    std::size_t best = std::string_view::npos;
    for (std::string_view form : {"export async function ", "export function ", "export const "}) {
      std::string needle(form);
      needle += m;
      best = std::min(best, source.find(needle));
    }
    if (best != std::string_view::npos) out.emplace_back(std::string(m), line_at(source, best));
  }
  if (out.empty()) {
    if (const auto at = source.find("export default"); at != std::string_view::npos)
      out.emplace_back("any", line_at(source, at));
  }
  return out;
}

void scan_nextjs_api_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table) {
  const std::string n = normalise_path(path);
  std::string route;
  if (auto rest = after_marker(n, "pages/api/")) {
    std::string_view r = *rest;
    bool matched = false;
    for (std::string_view ext : {".tsx", ".ts", ".jsx", ".js"}) {
      if (r.ends_with(ext)) {
        r.remove_suffix(ext.size());
        matched = true;
        break;
      }
    }
    if (!matched) return;
    if (r.ends_with("/index")) r.remove_suffix(6);
    route = "/api/" + nextjs_params_to_colon(r);
  } else if (auto rest = after_marker(n, "app/api/")) {
    std::string_view r = *rest;
    bool matched = false;
    for (std::string_view ending : {"/route.ts", "/route.tsx", "/route.js", "/route.jsx"}) {
      if (r.ends_with(ending)) {
        r.remove_suffix(ending.size());
        matched = true;
        break;
      }
    }
    if (!matched) return;
    route = "/api/" + nextjs_params_to_colon(r);
  } else {
    return;
  }
  add_exported_methods(route, source, code, table);
}

void scan_sveltekit_server_file(std::string_view path, std::string_view source, JsCode& code, RouteTable& table) {
  const std::string n = normalise_path(path);
  const std::string_view nv = n;
  std::size_t ending_at = std::string_view::npos;
  for (auto ending : SVELTEKIT_SERVER_FILES)
    if (nv.ends_with(ending)) ending_at = nv.size() - ending.size();
  if (ending_at == std::string_view::npos) return;
  std::size_t start;
  if (const auto a = nv.find("src/routes/"); a != std::string_view::npos) {
    start = a + 11;
  } else if (const auto b = nv.find("routes/"); b != std::string_view::npos) {
    start = b + 7;
  } else {
    return;
  }
  if (start > ending_at) return;
  std::string_view dir = nv.substr(start, ending_at - start);
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::string p = nextjs_params_to_colon(dir);
  const std::string route = p.empty() ? std::string("/") : "/" + p;
  add_exported_methods(route, source, code, table);
}

}  // namespace vesk_code_extractors::ts_routes
