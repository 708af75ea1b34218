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

// The starting router is depth 0 and the climb stops once depth exceeds this, so up to nine links
// are followed; the router reached there then stands as the root.
constexpr std::size_t MAX_DEPTH = 8;       // mounts followed up from one router
constexpr std::size_t MAX_PREFIXES = 16;   // prefixes one router serves under
// Also caps the mounts handed back for other modules, where one mount can yield several entries.
constexpr std::size_t MAX_MOUNTS = 4096;   // mounts read from one file

// Kept in a list under the name of the router it mounts, so a lookup goes from a router up to
// whatever mounts it.
struct Mount {
  std::string mounter;  // the chain `.use(` is called on
  std::string prefix;   // the literal path, as written
};

// mounted router -> its mounts, in file order.
using Mounts = std::map<std::string, std::vector<Mount>, std::less<>>;

// `require('./users')`: the literal specifier.
std::optional<std::string_view> required_spec(std::string_view t) {
  if (!t.starts_with("require")) return std::nullopt;
  t = ws::trim_start(t.substr(7));
  // Needing both parentheses leaves at least two characters, so the size minus two below cannot
  // wrap around.
  if (!t.starts_with('(') || !t.ends_with(')')) return std::nullopt;
  t = ws::trim(t.substr(1, t.size() - 2));
  if (t.size() < 3 || !is_quote(t.front()) || t.back() != t.front()) return std::nullopt;
  t = t.substr(1, t.size() - 2);
  // An inner quote means more than one literal was caught: `require('a')('b')` passes the checks
  // above as `a')('b` and is turned down here. A `$` is refused because a template may build the
  // name at run time.
  if (t.empty() || t.size() > 256 || t.find_first_of("'\"`\n$") != std::string_view::npos) return std::nullopt;
  return t;
}

// `module.exports = router;`, `export default router;`: the file's router
// the other files mount.
std::vector<std::string> exported_names(std::string_view source, JsCode& code) {
  std::vector<std::string> out;
  for (std::string_view lead : {std::string_view("module.exports"), std::string_view("export default")}) {
    for (std::size_t at = source.find(lead); at != std::string_view::npos && out.size() < 8;
         at = source.find(lead, at + 1)) {
      // The lead must start a name of its own: `x.module.exports` or `mymodule.exports` is some
      // other object's property.
      if (!code.is_code(at) || (at > 0 && (is_handler_ident(source.substr(at - 1, 1)) || source[at - 1] == '.')))
        continue;
      std::string_view rest = ws::trim_start(source.substr(at + lead.size()));
      if (lead.front() == 'm') {
        if (!rest.starts_with('=') || rest.starts_with("==")) continue;
        rest = ws::trim_start(rest.substr(1));
      }
      std::size_t n = 0;
      while (n < rest.size() && n < 128 && is_handler_ident(rest.substr(0, n + 1))) ++n;
      if (n == 0) continue;
      std::string_view after = rest.substr(n);
      after = ws::trim(after.substr(0, after.find('\n')));
      // The name must be the whole value. In `module.exports = build(app);` the text left after
      // `build` is `(app);`, so nothing is recorded.
      if (!after.empty() && !after.starts_with(';') && !after.starts_with("//")) continue;
      out.emplace_back(rest.substr(0, n));
    }
  }
  return out;
}

// `X.use('/prefix', ..., Y)` with Y a plain name: the last argument is the
// router mounted (what comes between are middlewares).
Mounts read_mounts(std::string_view source, JsCode& code) {
  Mounts out;
  constexpr std::string_view NEEDLE = ".use(";
  std::size_t count = 0;
  for (std::size_t at = source.find(NEEDLE); at != std::string_view::npos && count < MAX_MOUNTS;
       at = source.find(NEEDLE, at + 1)) {
    if (!code.is_code(at)) continue;
    // The chain's first name is the mounter, so in `app.use('/a', x).use('/b', y)` both mounts
    // belong to `app`.
    const auto head = chain_head(source, code, at);
    if (!head) continue;
    const std::string_view rest = ws::trim_start(source.substr(at + NEEDLE.size()));
    // A call without a leading path, such as `app.use(router)`, is not read as a mount.
    if (rest.empty() || !is_quote(rest[0])) continue;
    const auto close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) continue;
    const std::string_view prefix = rest.substr(1, close - 1);
    if (prefix.empty() || prefix.size() > 256 || prefix[0] != '/' || prefix.find("${") != std::string_view::npos ||
        prefix.find('\n') != std::string_view::npos)
      continue;
    const auto list = trailing_args(rest.substr(close + 1));
    // An unclosed list may have been cut before its real last argument, which would name the wrong
    // router.
    if (!list || !list->closed) continue;
    std::optional<std::string_view> last;
    // Going backwards past empty pieces lets a trailing comma through: `('/api', users,)` still
    // yields `users`.
    for (auto it = list->args.rbegin(); it != list->args.rend() && !last; ++it)
      if (const auto t = ws::trim(*it); !t.empty()) last = t;
    if (!last) continue;
    std::string mounted;
    if (is_handler_ident(*last)) {
      mounted = std::string(*last);
    } else if (auto spec = required_spec(*last)) {
      // The leading quote keeps specifiers apart from plain names in the same map, since an
      // identifier cannot contain one: './users' is stored as `'./users`.
      mounted = "'" + std::string(*spec);  // a module, named by its specifier
    } else {
      continue;
    }
    // A router mounted on itself would only add a cycle of one.
    if (mounted == *head) continue;
    out[mounted].push_back({std::string(*head), std::string(prefix)});
    ++count;
  }
  return out;
}

}  // namespace

// Rewrites `table` and `refs` in place, so the file's routes must already be in them. Mounts are
// read first, then each router's prefixes are worked out, then routes move to their full paths,
// and last the handler references follow. With no mounts, both stay as they were and only the
// exported names are filled in.
FileMounts apply_router_mounts(std::string_view source, JsCode& code, RouteTable& table, HandlerRefs& refs) {
  FileMounts file;
  const bool may_export = source.find("module.exports") != std::string_view::npos ||
                          source.find("export default") != std::string_view::npos;
  if (may_export) file.exported = exported_names(source, code);
  if (source.find(".use(") == std::string_view::npos) return file;
  const Mounts mounts = read_mounts(source, code);
  if (mounts.empty()) return file;

  // The (root, prefix) pairs a router serves under: the root is a router of
  // the file no mount of the file reaches (its own root with ""), the prefix
  // what the mounts from there add.
  using Placed = std::set<std::pair<std::string, std::string>>;
  // Finished results by router, so one that mounts many others is climbed once.
  std::map<std::string, Placed, std::less<>> memo;
  // Routers on the current climb. With `a` mounted on `b` and `b` on `a`, meeting a name again
  // ends the recursion.
  std::set<std::string, std::less<>> climbing;
  std::function<Placed(std::string_view, std::size_t)> placed = [&](std::string_view router,
                                                                    std::size_t depth) -> Placed {
    if (auto m = memo.find(router); m != memo.end()) return m->second;
    const auto ms = mounts.find(router);
    // These cases are not stored in `memo`, as the depth and the cycle belong to this climb and
    // not to the router.
    if (ms == mounts.end() || depth > MAX_DEPTH || climbing.contains(router)) return {{std::string(router), ""}};
    climbing.emplace(router);
    Placed out;
    // Prefixes build up from the root down. Given `app.use('/api', v1)` and `v1.use('/users',
    // users)`, the climb from `users` reaches `app` with "", then `v1` gets '/api', and `users`
    // gets '/api' joined with '/users', both under root `app`. A router mounted twice gets a pair
    // for each distinct result, up to the cap.
    for (const Mount& m : ms->second)
      for (const auto& [root, above] : placed(m.mounter, depth + 1))
        if (out.size() < MAX_PREFIXES) out.emplace(root, above.empty() ? m.prefix : ep::join_path(above, m.prefix));
    climbing.erase(climbing.find(router));
    return memo.emplace(std::string(router), std::move(out)).first->second;
  };

  // A mount of a router another module makes: its prefixes from the file's
  // roots, for the build to follow to that module.
  std::set<std::string, std::less<>> local;
  // A name counts as local if it has a route in the table or mounts something itself; a mounted
  // name that does neither is passed on as another module's router.
  for (const auto& [key, entry] : table)
    for (const auto& [line, router] : entry.routers) local.insert(router);
  for (const auto& [mounted, list] : mounts)
    for (const Mount& m : list) local.insert(m.mounter);
  for (const auto& [mounted, list] : mounts) {
    if (local.contains(mounted)) continue;
    for (const Mount& m : list)
      for (const auto& [root, above] : placed(m.mounter, 0))
        if (file.mounts.size() < MAX_MOUNTS)
          file.mounts.push_back({root, mounted, above.empty() ? m.prefix : ep::join_path(above, m.prefix)});
  }

  // Each route's declarations move to the paths their router serves them at.
  RouteTable moved;
  // Original (path, method) -> line -> new paths. It outlives the entries erased below, because
  // the references are still keyed by the old path.
  std::map<std::pair<std::string, std::string>, std::map<std::uint32_t, std::vector<std::string>>> paths_at;
  for (auto it = table.begin(); it != table.end();) {
    auto& [key, entry] = *it;
    // line -> (root, path) its route moves to
    std::map<std::uint32_t, std::vector<std::pair<std::string, std::string>>> at_line;
    // Only lines whose router is mounted get a destination. One key can hold lines of several
    // routers, so an entry may move in part.
    for (const auto& [line, router] : entry.routers) {
      if (!mounts.contains(router)) continue;
      for (const auto& [root, p] : placed(router, 0))
        at_line[line].emplace_back(root, ep::canonical_http_path(ep::join_path(p, key.first)));
    }
    if (at_line.empty()) {
      ++it;
      continue;
    }
    // What remains at the old path: the lines with no destination.
    RouteEntry kept;
    kept.handler = entry.handler;
    kept.stated = entry.stated;
    kept.params = entry.params;
    for (std::uint32_t line : entry.lines) {
      const auto to = at_line.find(line);
      if (to == at_line.end()) {
        kept.lines.push_back(line);
        continue;
      }
      for (const auto& [root, path] : to->second) {
        // Several declarations can land on the same path and method; their lines gather in one
        // entry, which keeps the first handler that is not empty.
        RouteEntry& dest = moved[{path, key.second}];
        if (dest.handler.empty()) dest.handler = entry.handler;
        dest.lines.push_back(line);
        // The root replaces the router's own name, since the path now includes every prefix below
        // that root.
        dest.routers.emplace_back(line, root);
        for (const auto& p : entry.path_at)
          if (p.first == line) dest.path_at.push_back(p);
      }
    }
    for (const auto& r : entry.routers)
      if (!at_line.contains(r.first)) kept.routers.push_back(r);
    for (const auto& p : entry.path_at)
      if (!at_line.contains(p.first)) kept.path_at.push_back(p);
    // Must come before the erase, which destroys the element that `key` and `entry` refer to.
    auto& paths = paths_at[key];
    for (const auto& [line, list] : at_line)
      for (const auto& [root, path] : list) paths[line].push_back(path);
    if (kept.lines.empty()) {
      it = table.erase(it);
    } else {
      entry = std::move(kept);
      ++it;
    }
  }
  // Merged only after the loop, because adding to `table` during it could bring a moved route up
  // again and prefix it twice. The target may already hold a route declared at the full path, so
  // the lists are appended and its handler is kept if it has one.
  for (auto& [key, entry] : moved) {
    RouteEntry& dest = table[key];
    if (dest.handler.empty()) dest.handler = entry.handler;
    dest.lines.insert(dest.lines.end(), entry.lines.begin(), entry.lines.end());
    dest.routers.insert(dest.routers.end(), entry.routers.begin(), entry.routers.end());
    dest.path_at.insert(dest.path_at.end(), entry.path_at.begin(), entry.path_at.end());
  }

  // A handler reference follows its declaration's line.
  HandlerRefs out;
  for (const auto& [key, line] : refs) {
    const auto& [path, method, handler] = key;
    // Stays null unless this very line moved; the same path and method on another line may have
    // stayed behind.
    const std::vector<std::string>* to = nullptr;
    if (const auto moves = paths_at.find({path, method}); moves != paths_at.end())
      if (const auto l = moves->second.find(line); l != moves->second.end()) to = &l->second;
    if (!to) {
      out.try_emplace(key, line);
      continue;
    }
    // One reference becomes one for each new path. Where two land on the same key, as when two
    // roots give the same path, the first one stays.
    for (const std::string& p : *to) out.try_emplace({p, method, handler}, line);
  }
  refs = std::move(out);
  return file;
}

}  // namespace vesk_code_extractors::ts_routes
