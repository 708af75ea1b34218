// Router mounts of one file: `app.use('/api', router)` serves router's routes
// under /api.
#include <functional>
#include <map>
#include <set>

#include "ts_routes_internal.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::ts_routes {

namespace ws = vesk_code_domain::unicode_ws;
namespace ep = vesk_code_domain::endpoint;

namespace {

using vesk_core::ascii::is_quote;

constexpr std::size_t MAX_DEPTH = 8;       // mounts followed up from one router
constexpr std::size_t MAX_PREFIXES = 16;   // prefixes one router serves under
constexpr std::size_t MAX_MOUNTS = 4096;   // mounts read from one file

struct Mount {
  std::string mounter;  // the chain `.use(` is called on
  std::string prefix;   // the literal path, as written
};

// mounted router -> its mounts, in file order.
using Mounts = std::map<std::string, std::vector<Mount>, std::less<>>;

// `X.use('/prefix', ..., Y)` with Y a plain name: the last argument is the
// router mounted (what comes between are middlewares).
Mounts read_mounts(std::string_view source, JsCode& code) {
  Mounts out;
  constexpr std::string_view NEEDLE = ".use(";
  std::size_t count = 0;
  for (std::size_t at = source.find(NEEDLE); at != std::string_view::npos && count < MAX_MOUNTS;
       at = source.find(NEEDLE, at + 1)) {
    if (!code.is_code(at)) continue;
    const auto head = chain_head(source, code, at);
    if (!head) continue;
    const std::string_view rest = ws::trim_start(source.substr(at + NEEDLE.size()));
    if (rest.empty() || !is_quote(rest[0])) continue;
    const auto close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) continue;
    const std::string_view prefix = rest.substr(1, close - 1);
    if (prefix.empty() || prefix.size() > 256 || prefix[0] != '/' || prefix.find("${") != std::string_view::npos ||
        prefix.find('\n') != std::string_view::npos)
      continue;
    const auto list = trailing_args(rest.substr(close + 1));
    if (!list || !list->closed) continue;
    std::optional<std::string_view> last;
    for (auto it = list->args.rbegin(); it != list->args.rend() && !last; ++it)
      if (const auto t = ws::trim(*it); !t.empty()) last = t;
    if (!last || !is_handler_ident(*last) || *last == *head) continue;
    out[std::string(*last)].push_back({std::string(*head), std::string(prefix)});
    ++count;
  }
  return out;
}

}  // namespace

void apply_router_mounts(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs) {
  bool any_router = false;
  for (const auto& [key, entry] : table) any_router = any_router || !entry.routers.empty();
  if (!any_router || source.find(".use(") == std::string_view::npos) return;
  const Mounts mounts = read_mounts(source, code);
  if (mounts.empty()) return;

  // The prefixes a router serves under: its mounts' prefixes below the
  // prefixes of the routers it is mounted on; none when no mount reaches it.
  std::map<std::string, std::set<std::string>, std::less<>> memo;
  std::set<std::string, std::less<>> climbing;
  std::function<std::set<std::string>(std::string_view, std::size_t)> prefixes =
      [&](std::string_view router, std::size_t depth) -> std::set<std::string> {
    if (auto m = memo.find(router); m != memo.end()) return m->second;
    const auto ms = mounts.find(router);
    if (ms == mounts.end() || depth > MAX_DEPTH || climbing.contains(router)) return {};
    climbing.emplace(router);
    std::set<std::string> out;
    for (const Mount& m : ms->second) {
      std::set<std::string> above = prefixes(m.mounter, depth + 1);
      if (above.empty()) above.insert("");
      for (const std::string& a : above)
        if (out.size() < MAX_PREFIXES) out.insert(a.empty() ? m.prefix : ep::join_path(a, m.prefix));
    }
    climbing.erase(climbing.find(router));
    return memo.emplace(std::string(router), std::move(out)).first->second;
  };

  // Each route's declarations move to the paths their router serves them at.
  RouteTable moved;
  std::map<std::pair<std::string, std::string>, std::map<std::uint32_t, std::vector<std::string>>> paths_at;
  for (auto it = table.begin(); it != table.end();) {
    auto& [key, entry] = *it;
    std::map<std::uint32_t, std::vector<std::string>> at_line;  // line -> the paths its route moves to
    for (const auto& [line, router] : entry.routers) {
      const std::set<std::string> above = prefixes(router, 0);
      for (const std::string& p : above) at_line[line].push_back(ep::canonical_http_path(ep::join_path(p, key.first)));
    }
    if (at_line.empty()) {
      ++it;
      continue;
    }
    RouteEntry kept;
    kept.handler = entry.handler;
    for (std::uint32_t line : entry.lines) {
      const auto to = at_line.find(line);
      if (to == at_line.end()) {
        kept.lines.push_back(line);
        continue;
      }
      for (const std::string& path : to->second) {
        RouteEntry& dest = moved[{path, key.second}];
        if (dest.handler.empty()) dest.handler = entry.handler;
        dest.lines.push_back(line);
      }
    }
    for (const auto& r : entry.routers)
      if (!at_line.contains(r.first)) kept.routers.push_back(r);
    paths_at.emplace(key, std::move(at_line));
    if (kept.lines.empty()) {
      it = table.erase(it);
    } else {
      entry = std::move(kept);
      ++it;
    }
  }
  for (auto& [key, entry] : moved) {
    RouteEntry& dest = table[key];
    if (dest.handler.empty()) dest.handler = entry.handler;
    dest.lines.insert(dest.lines.end(), entry.lines.begin(), entry.lines.end());
  }

  // A handler reference follows its declaration's line.
  HandlerRefs out;
  for (const auto& [key, line] : refs) {
    const auto& [path, method, handler] = key;
    const std::vector<std::string>* to = nullptr;
    if (const auto moves = paths_at.find({path, method}); moves != paths_at.end())
      if (const auto l = moves->second.find(line); l != moves->second.end()) to = &l->second;
    if (!to) {
      out.try_emplace(key, line);
      continue;
    }
    for (const std::string& p : *to) out.try_emplace({p, method, handler}, line);
  }
  refs = std::move(out);
}

}  // namespace vesk_code_extractors::ts_routes
