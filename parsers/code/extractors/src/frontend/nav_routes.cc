// Route tables: route objects and JSX Route elements become route records,
// and route records become ROUTE nodes with their references.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/nav_routes.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::nav_routes {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using vesk_code_domain::CallQualifier;
using vesk_code_domain::UnresolvedRef;

// The limit value_of hands to nav_text::cut. Literals, elements and handlers are read from the cut
// text, while the children span comes straight from the key and keeps its full length.
constexpr std::size_t VALUE_CAP = 1024;
constexpr std::size_t PARENT_SEARCH_CAP = 256;
// Parameter constraints leave the route test's length bound, so a stored path
// is bounded on its own: nested routes cannot grow their paths without end.
constexpr std::size_t STORED_PATH_CAP = 2048;

// Both scans pass a composed path through here before they record it or let child routes build on
// it.
bool keeps_route_path(std::string_view path) { return path.size() <= STORED_PATH_CAP && is_route_path(path); }

// What one route object says before nesting is resolved: path, redirect and navigate are still as
// written, and children is the byte span of that key's value. start and end are the offsets of the
// object's own braces, so end is the closing brace itself and not the byte after it. No path means
// an index route.
struct Found {
  std::optional<std::pair<std::size_t, std::size_t>> children;
  std::optional<std::string> path;
  std::optional<std::string> handler;
  std::optional<std::string> redirect;
  std::optional<std::string> navigate;
  std::size_t start = 0;
  std::size_t end = 0;
};

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// With duplicate keys the first one wins. The pointer refers into o.keys, so it is good for as
// long as that vector is left alone.
const Key* first_key(const Obj& o, std::string_view name) {
  for (const Key& k : o.keys)
    if (k.name == name) return &k;
  return nullptr;
}

std::string_view value_of(std::string_view text, const Key& k) {
  // The end is held at or above value_start, so the length below cannot wrap around: a span of 10
  // to 8 gives end 10 and an empty value. A start past the text is also read as empty.
  const std::size_t end = std::max(k.value_start, std::min(k.value_end, text.size()));
  return nav_text::cut(text.substr(std::min(k.value_start, text.size()), end - k.value_start), VALUE_CAP);
}

// Trim, drop a "{" ... "}" pair, trim again.
std::string_view strip_value(std::string_view v) {
  v = uws::trim(v);
  // The second trim matters for spaced braces: `{ "/a" }` loses its braces, then its inner spaces,
  // and becomes `"/a"`, which a literal reader can take.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = uws::trim(v.substr(1, v.size() - 2));
  return v;
}

// Reads a route object's keys; none when the object is no route (uncounted) or
// its path is rejected (counted).
std::optional<Found> read_route_object(std::string_view text, const Obj& o, std::size_t& rejected) {
  // A path key alone also occurs in plain data, so one of these other keys has to stand beside it.
  // `{ path: "/tmp", size: 3 }` has none and is counted as rejected below.
  const bool has_route_key = std::any_of(o.keys.begin(), o.keys.end(), [](const Key& k) {
    return is_one_of(k.name, {"lazy", "index", "element", "children", "redirect", "component", "Component",
                              "redirectTo", "loadChildren", "loadComponent"});
  });
  Found f;
  f.start = o.start;
  f.end = o.end;
  if (const Key* path = first_key(o, "path")) {
    auto lit = literal(value_of(text, *path));
    // A path that is no literal, such as a variable, gives up without a count, unlike a literal
    // that fails the next test.
    if (!lit) return std::nullopt;
    // A path with "${" in it is known only at run time, so it cannot name a route.
    if (!has_route_key || lit->find("${") != std::string::npos) {
      ++rejected;
      return std::nullopt;
    }
    f.path = std::move(*lit);
  } else {
    const Key* index = first_key(o, "index");
    const bool renders = std::any_of(o.keys.begin(), o.keys.end(), [](const Key& k) {
      return is_one_of(k.name, {"element", "Component", "component", "lazy"});
    });
    // Without a path the object must say index: true and also name something to render. The value
    // span starts right after the colon, hence the trim before comparing.
    if (index == nullptr || uws::trim(value_of(text, *index)) != "true" || !renders) return std::nullopt;
  }
  if (const Key* ch = first_key(o, "children")) f.children = std::make_pair(ch->value_start, ch->value_end);
  // Keys are read in source order. The first key that yields a handler keeps it, while for
  // redirect and navigate a later readable value replaces an earlier one.
  for (const Key& k : o.keys) {
    const std::string_view v = value_of(text, k);
    if (k.name == "lazy" || k.name == "loadComponent") {
      if (!f.handler) f.handler = lazy_import_handler(v);
    } else if (k.name == "element") {
      JsxReading r = jsx_element(v);
      if (r.kind == JsxReading::Kind::Component && !f.handler) f.handler = std::move(r.text);
      if (r.kind == JsxReading::Kind::Navigate) f.navigate = std::move(r.text);
    } else if (k.name == "component" || k.name == "Component") {
      if (!f.handler) {
        // A plain name such as Home or pages.Home is tried first. The lazy reader gets a turn only
        // when that fails and the value contains an import call.
        f.handler = ident_path(v);
        if (!f.handler && v.find("import(") != std::string_view::npos) f.handler = lazy_import_handler(v);
      }
    } else if (k.name == "redirect" || k.name == "redirectTo") {
      if (auto lit = literal(v)) f.redirect = std::move(*lit);
    }
  }
  return f;
}

// Two levels of absence: a null pointer means the tag lacks the attribute, while an empty optional
// means it is written without a value, as in `<Route index>`.
const std::optional<std::string>* first_attr(const Tag& tag, std::string_view name) {
  for (const auto& [n, v] : tag.attrs)
    if (n == name) return &v;
  return nullptr;
}

// Keeps longer names apart: in `<Routes>` the byte after "Route" is a letter, so it is no Route
// element. A byte of 0x80 or above counts as more of the name, and the end of the text counts as a
// word end.
bool is_route_word_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const auto u = static_cast<unsigned char>(text[at]);
  return u < 0x80 && !nav_text::is_ident_byte(text[at]);
}

// Exactly one dot with text on both sides gives a qualified name: "pages.Home" becomes "pages" and
// "Home". Names with no dot, two dots ("a.b.c") or a dot at either end stay whole as a bare name.
CallQualifier handler_qualifier(const std::string& handler) {
  const std::size_t dot = handler.find('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 != handler.size() && handler.find('.', dot + 1) == std::string::npos)
    return vesk_code_domain::call_qualifier::Attribute{handler.substr(0, dot), handler.substr(dot + 1)};
  return vesk_code_domain::call_qualifier::Bare{handler};
}

// Whether some "path" or "index" in the text could be an object key: the
// word, at most a closing quote, spaces and a colon. A route object needs one
// of the two keys (a rejected path among them), so a text without one holds
// no route object and counts no rejection (most files).
// "path", "index" and "<Route", found in the scanners' shared pass: most
// files hold no route table, and many no such word.
const vesk_core::MultiFind& route_word_finder() {
  // The order of the words is relied on: may_hold_route_key reads flags 0 and 1, and
  // extract_route_tables reads flag 2.
  static const vesk_core::MultiFind finder({"path", "index", "<Route"}, false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early route_word_finder_early([] { route_word_finder(); });

bool may_hold_route_key(std::string_view text, const std::vector<bool>& words) {
  for (std::string_view word : {std::string_view("path"), std::string_view("index")}) {
    if (!words[word == "path" ? 0 : 1]) continue;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      std::size_t i = at + word.size();
      // The opening quote is not checked and neither is the start of the word, so `xpath:` passes
      // too. A false yes costs one object scan, which compares whole key names; a false no would
      // lose routes.
      if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '`')) ++i;
      while (i < text.size() && nav_text::is_tag_space(text[i])) ++i;
      if (i < text.size() && text[i] == ':') return true;
    }
  }
  return false;
}

}  // namespace

Scan scan_route_records(std::string_view text) {
  Scan scan;
  std::vector<Found> found;
  // Objects arrive ordered by start, so an enclosing route comes before the routes inside it. The
  // stack and the parent lookup below depend on that order.
  for (const Obj& o : scan_objects(text))
    if (auto f = read_route_object(text, o, scan.rejected)) found.push_back(std::move(*f));

  const nav_text::LineIndex lines(text);
  // Enclosing objects; only those with children and a path can be parents, so
  // they are kept apart, and the search for a parent looks a bounded way up.
  std::vector<std::size_t> stack;
  // A subsequence of the stack in the same order, which is why comparing the two tops is enough to
  // pop both together. Entries have children and a stored path in `full`.
  std::vector<std::size_t> parents;
  std::vector<std::optional<std::string>> full(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    // Drops routes that closed before this one opens; what stays on the stack encloses it.
    while (!stack.empty() && found[stack.back()].end < f.start) {
      if (!parents.empty() && parents.back() == stack.back()) parents.pop_back();
      stack.pop_back();
    }
    std::optional<std::size_t> parent;
    std::size_t looked = 0;
    // Walks from the innermost candidate outwards. Past PARENT_SEARCH_CAP candidates the route is
    // treated as top level, with an empty base.
    for (auto it = parents.rbegin(); it != parents.rend() && looked < PARENT_SEARCH_CAP; ++it, ++looked) {
      const Found& p = found[*it];
      // Being inside the parent object is not enough: the route must lie within the value of its
      // children key. A route-like object under some other key of the parent is not its child.
      if (p.children->first <= f.start && f.end < p.children->second) {
        parent = *it;
        break;
      }
    }
    // The dereference holds because an index enters `parents` only after its `full` entry is set.
    const std::string base = parent ? *full[*parent] : std::string();
    stack.push_back(i);
    // An index route has no path of its own and stands at its parent's path.
    std::string path = f.path ? compose(base, *f.path) : normalize(base);
    if (!keeps_route_path(path)) {
      // The rejected route stays on the stack but not in `parents`, so routes nested in it attach
      // to the next enclosing parent, if there is one.
      ++scan.rejected;
      continue;
    }
    // Counts routes whose path depends on the parent: relative, empty or index ones. A child path
    // that starts with "/" still gets its record but is not counted.
    if (parent && (!f.path || f.path->empty() || !f.path->starts_with('/'))) ++scan.children;
    std::optional<std::string> redirect;
    // The two kinds of redirect have different bases: a redirect key is resolved against the
    // parent's path, a Navigate element against the route's own full path. Navigate is used only
    // when the key gave no result.
    if (f.redirect) redirect = absolute_link(base, *f.redirect);
    if (!redirect && f.navigate) redirect = absolute_link(path, *f.navigate);
    const bool catchall = is_catchall(path);
    scan.records.push_back(RouteRecord{path, f.handler, std::move(redirect), lines.line(f.start), catchall});
    // The move comes last because the record above copies `path` and the catchall test reads it.
    full[i] = std::move(path);
    if (f.children) parents.push_back(i);
  }
  return scan;
}

// Follows Route tags in text order: an opening tag pushes the path its children build on, a
// closing tag pops it.
Scan scan_jsx_routes(std::string_view text) {
  Scan scan;
  const nav_text::LineIndex lines(text);
  std::vector<std::string> stack;
  std::size_t resume = 0;
  for (std::size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos + 1)) {
    // Skips "<" inside a tag already parsed, so `<Home />` in an element attribute, or a Route
    // written there, is not taken for a tag of its own.
    if (pos < resume) continue;
    const std::string_view after = text.substr(pos + 1);
    // "</Route" is 7 bytes long and "<Route" is 6, which gives the offsets of the byte after the
    // word here and below.
    if (after.starts_with("/Route") && is_route_word_end(text, pos + 7)) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (!after.starts_with("Route") || !is_route_word_end(text, pos + 6)) continue;
    // In `Array<Route>` the byte before "<" belongs to a name, so this is a type argument and not
    // an element.
    if (pos > 0) {
      const auto before = static_cast<unsigned char>(text[pos - 1]);
      if (before >= 0x80 || nav_text::is_ident_byte(text[pos - 1])) continue;
    }
    auto tag = parse_tag(text, pos);
    if (!tag) continue;
    resume = tag->end;
    // Kept optional because the child counts need to know whether there is an enclosing Route,
    // which the text alone would not tell.
    const std::optional<std::string> base = stack.empty() ? std::nullopt : std::optional(stack.back());
    const std::string base_text = base.value_or("");

    std::optional<std::string> path;
    if (const auto* p = first_attr(*tag, "path"); p != nullptr && p->has_value())
      path = literal(strip_value(**p));
    // True for a bare `index` and for `index={true}`, but not for `index={false}`.
    bool index = false;
    if (const auto* ix = first_attr(*tag, "index"))
      index = !ix->has_value() || strip_value(**ix) == "true";

    std::optional<std::string> full;
    // A readable path takes precedence over index, even when the composed path is then rejected.
    if (path) {
      std::string composed = compose(base_text, *path);
      if (!keeps_route_path(composed)) {
        ++scan.rejected;
      } else {
        if (base && (path->empty() || !path->starts_with('/'))) ++scan.children;
        full = std::move(composed);
      }
    } else if (index) {
      full = normalize(base_text);
      if (base) ++scan.children;
    }

    if (full) {
      std::optional<std::string> handler;
      std::optional<std::string> navigate;
      if (const auto* el = first_attr(*tag, "element"); el != nullptr && el->has_value()) {
        JsxReading r = jsx_element(strip_value(**el));
        if (r.kind == JsxReading::Kind::Component) handler = std::move(r.text);
        if (r.kind == JsxReading::Kind::Navigate) navigate = absolute_link(*full, r.text);
      }
      // The order is fixed here, whatever the attribute order: element, then Component, component
      // and lazy. A Navigate element leaves the handler open, so the later attributes are still
      // tried.
      if (!handler) {
        for (std::string_view name : {"Component", "component"}) {
          if (const auto* c = first_attr(*tag, name); c != nullptr && c->has_value()) {
            if (auto id = ident_path(strip_value(**c))) {
              handler = std::move(id);
              break;
            }
          }
        }
        if (!handler) {
          if (const auto* lz = first_attr(*tag, "lazy"); lz != nullptr && lz->has_value())
            handler = lazy_import_handler(strip_value(**lz));
        }
      }
      scan.records.push_back(RouteRecord{*full, std::move(handler), std::move(navigate), lines.line(pos),
                                         is_catchall(*full)});
    }
    // Pushes even when the element made no record, as with a layout Route without a path. Its
    // children then build on the outer path, and its closing tag has an entry of its own to pop.
    if (!tag->self_closing) stack.push_back(full ? *full : normalize(base_text));
  }
  return scan;
}

// Several records may share a path: the first creates the node, and later ones can still add
// references to it that differ in target or category.
NavRouteOut emit_nav_routes(const std::vector<RouteRecord>& records, vesk_core::NodeId module,
                            vesk_core::RepoId repo) {
  NavRouteOut out;
  std::set<std::string> paths;
  // The category is part of the key, so a handler and a redirect with the same text on one route
  // both survive. Of equal references the first stays, with its line.
  std::set<std::tuple<std::uint64_t, std::string, std::uint32_t>> refs;
  for (const RouteRecord& r : records) {
    const std::string qname = "page:" + r.path;
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ROUTE, qname);
    if (paths.insert(r.path).second) {
      vesk_core::Node node{id, repo, vesk_core::Confidence::Medium, {}};
      node.cells.push_back(vesk_core::Cell{vesk_core::cell_type::ROUTE_METHOD, vesk_core::CellPayload::text("GET")});
      node.cells.push_back(
          vesk_core::Cell{vesk_core::cell_type::ORIGIN, vesk_core::CellPayload::json(R"({"provenance":"nav_route"})")});
      out.nodes.push_back(std::move(node));
      out.nav.record(id, r.path, qname, vesk_core::node_kind::ROUTE);
      ++out.marked;
      if (r.catchall) ++out.catchall;
    }
    if (r.handler && refs.emplace(id.value, *r.handler, vesk_core::edge_category::HANDLED_BY.value).second) {
      out.refs.push_back(UnresolvedRef{id, module, handler_qualifier(*r.handler), vesk_core::edge_category::HANDLED_BY,
                                       r.line});
      ++out.bound;
    }
    if (r.redirect && refs.emplace(id.value, *r.redirect, vesk_core::edge_category::NAVIGATES_TO.value).second) {
      out.refs.push_back(UnresolvedRef{id, module, vesk_code_domain::call_qualifier::Bare{*r.redirect},
                                       vesk_core::edge_category::NAVIGATES_TO, r.line});
      ++out.redirects;
    }
  }
  return out;
}

NavRouteOut extract_route_tables(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo) {
  Scan scan;
  const std::vector<bool> words = route_word_finder().present(text);
  // Object routes go first, and emit_nav_routes keeps the first of equal references, so for a
  // route found in both forms the line comes from the object.
  if (may_hold_route_key(text, words)) scan = scan_route_records(text);
  if (words[2]) {
    Scan el = scan_jsx_routes(text);
    scan.records.insert(scan.records.end(), std::make_move_iterator(el.records.begin()),
                        std::make_move_iterator(el.records.end()));
    scan.children += el.children;
    scan.rejected += el.rejected;
  }
  NavRouteOut out = emit_nav_routes(scan.records, module, repo);
  // These two counts exist only in the scan, since emit_nav_routes sees the records alone.
  out.children = scan.children;
  out.rejected = scan.rejected;
  return out;
}

}  // namespace vesk_code_extractors::nav_routes
