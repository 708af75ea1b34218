// Navigation links of one file: the gate, comment masking, the link context,
// router calls and the `location` forms, in a fixed order.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/nav_links.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::nav_links {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using nav_text::is_ident_byte;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

void add_unique(std::vector<std::string>& names, std::string name) {
  // Names are kept distinct because scan_calls searches the text once per name: a repeated name
  // would report its sites twice, and a site without a fixed path would then add to
  // dynamic_skipped twice.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// Every occurrence of `needle` in `text`, in order.
template <class F>
void each_occurrence(std::string_view text, std::string_view needle, F&& f) {
  // The search resumes one byte after the last hit, and a return inside f ends that one
  // occurrence, not the scan.
  for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) f(p);
}

bool ident_before(std::string_view text, std::size_t p) { return p > 0 && is_ident_byte(text[p - 1]); }

void blank(std::string& out, std::size_t from, std::size_t to) {
  // Blanked bytes become one space each and line feeds stay, so offsets and line numbers in the
  // masked text equal those of the source.
  for (std::size_t i = from; i < to && i < out.size(); ++i)
    if (out[i] != '\n') out[i] = ' ';
}

// Records the first argument of a call whose "(" ends just before `arg`.
void record_call(std::string_view text, std::size_t arg, std::size_t site, bool is_href, Emitter& em) {
  // When first_arg finds no end within its byte cap, the call is dropped without being counted. An
  // empty argument list still yields one dynamic target.
  if (auto a = first_arg(text, arg)) em.site(targets_at(*a), is_href, false, site);
}

// The path is the text that follows the origin: "/shop" is recorded, "${id}/x" counts as dynamic,
// and an empty text, "?a=1" or one starting with two slashes leaves no trace.
void origin_site(std::string_view path, std::size_t pos, Emitter& em) {
  if (path.empty()) return;
  if (path.starts_with('/') && (path == "/" || !path.starts_with("//"))) {
    em.site({path_target(path)}, false, true, pos);
  } else if (path.starts_with("${")) {
    em.site({Target::dynamic()}, false, true, pos);
  }
}

void scan_origin(std::string_view text, Emitter& em) {
  constexpr std::string_view NEEDLE = "location.origin";
  // A chain reaching back to the previous occurrence starts where that one's
  // did, so long dotted chains are walked once.
  std::size_t last_m = std::string_view::npos;
  std::size_t last_c = 0;
  each_occurrence(text, NEEDLE, [&](std::size_t m) {
    const std::size_t e = m + NEEDLE.size();
    if (e < text.size() && is_ident_byte(text[e])) return;
    std::size_t c = m;
    while (c > 0 && (text[c - 1] == '.' || is_ident_byte(text[c - 1]))) {
      if (c == last_m) {
        c = last_c;
        break;
      }
      --c;
    }
    // Both are stored before the tests below, so an occurrence that those tests reject still
    // spares the next one in its chain the walk back.
    last_m = m;
    last_c = c;
    const std::string_view after = uws::trim_start(text.substr(e));
    // Template form: the chain must directly follow the opening of a template's first hole. In
    // `${location.origin}/shop` the literal starts at 0, c is 3 and the "}" is at 18, so the body
    // runs from 19 up to the closing backtick at 24 and gives "/shop".
    if (c >= 3 && text.substr(c - 3, 3) == "`${") {
      if (!after.starts_with('}') || in_http_call(text, c - 3)) return;
      const std::size_t close = text.size() - after.size();  // the "}"
      const std::size_t lit = c - 3;
      const std::string_view window = nav_text::cut(text.substr(lit), 1024);
      const std::size_t end = skip_lit(window, 0);
      // skip_lit also returns the window's size for a literal that does not close in it, so the
      // last byte has to be checked as well.
      if (end < 2 || end > window.size() || window[end - 1] != '`') return;
      const std::size_t body = close + 1;
      const std::size_t body_end = lit + end - 1;
      if (body_end > body) origin_site(text.substr(body, body_end - body), m, em);
      return;
    }
    if (!after.starts_with('+') || in_http_call(text, c)) return;
    // Concatenation form: reading starts at c, the head of the dotted chain, so the first piece is
    // the origin itself and the loop begins at 1. With location.origin + "/a/" + id the path
    // becomes "/a/${...}".
    auto expr = read_expr(text, c);
    if (!expr) return;
    const auto pieces = split_top(*expr, '+');
    if (pieces.size() < 2) return;
    std::string path;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (auto lit = whole_literal(pieces[i])) {
        path.append(*lit);
      } else {
        path.append("${...}");
      }
    }
    origin_site(path, m, em);
  });
}

void scan_location(std::string_view text, Emitter& em) {
  each_occurrence(text, "location.href", [&](std::size_t p) {
    // An identifier byte in front means a longer name such as mylocation.href. A dot is accepted,
    // so window.location.href counts.
    if (ident_before(text, p)) return;
    const std::size_t e = p + 13;
    const std::string_view after = uws::trim_start(text.substr(e));
    if (!after.starts_with('=') || after.starts_with("==")) return;
    // The trimmed view is a suffix of the text, so the difference in sizes is the offset of its
    // first byte, here the "=".
    const std::size_t eq = text.size() - after.size();
    if (auto v = read_expr(text, eq + 1)) em.site(targets_at(*v), true, false, p);
  });
  for (std::string_view needle : {std::string_view("location.assign("), std::string_view("location.replace(")}) {
    each_occurrence(text, needle, [&](std::size_t p) {
      if (ident_before(text, p)) return;
      record_call(text, p + needle.size(), p, true, em);
    });
  }
}

}  // namespace

// Returns a copy of the same length with comments blanked. Code mode knows line, block and markup
// comments and steps over literals; Markup mode looks for markup comments alone, since quotes and
// slashes there are ordinary text. An unclosed block or markup comment is blanked to the end.
std::string mask_comments(std::string_view text, MaskMode mode) {
  std::string out;
  bool found = false;
  auto ensure = [&] {
    if (!found) {
      out.assign(text);
      found = true;
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (mode == MaskMode::Code) {
      if (c == '"' || c == '\'' || c == '`') {
        i = skip_lit(text, i);
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        const std::size_t nl = text.find('\n', i);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        ensure();
        blank(out, i, end);
        i = end;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        // Searching from i + 2 keeps the opener's own star from being taken as the start of the
        // closer.
        const std::size_t close = text.find("*/", i + 2);
        const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
        ensure();
        blank(out, i, end);
        i = end;
        continue;
      }
    }
    if (c == '<' && text.substr(i, 4) == "<!--") {
      const std::size_t close = text.find("-->", i + 4);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 3;
      ensure();
      blank(out, i, end);
      i = end;
      continue;
    }
    ++i;
  }
  // The copy is made at the first comment, so a text without one comes back as it was, and so does
  // a text whose blanked copy is not valid UTF-8.
  if (!found || !vesk_core::json::is_valid_utf8(out)) return std::string(text);
  return out;
}

// Finds the variables a hook's result is assigned to by reading backwards from the call: in const
// nav = useNavigate( the "=" is dropped and the word before it, "nav", is kept. A destructured
// left side ends in "}" and gives no name.
std::vector<std::string> bindings_of(std::string_view text, std::string_view needle) {
  std::vector<std::string> names;
  each_occurrence(text, needle, [&](std::size_t p) {
    if (p > 0 && (is_ident_byte(text[p - 1]) || text[p - 1] == '.')) return;
    const std::string_view before = uws::trim_end(text.substr(0, p));
    if (!before.ends_with('=')) return;
    if (before.size() >= 2) {
      const char b = before[before.size() - 2];
      // The byte before the "=" tells an assignment from a comparison such as "==", "!=" or "<=".
      if (b == '<' || b == '=' || b == '!' || b == '>') return;
    }
    const std::string_view lhs = uws::trim_end(before.substr(0, before.size() - 1));
    std::size_t s = lhs.size();
    while (s > 0 && is_ident_byte(lhs[s - 1])) --s;
    if (s < lhs.size()) add_unique(names, std::string(lhs.substr(s)));
  });
  return names;
}

// Expects masked text, so that a package named just in a comment does not switch on its link
// forms.
Ctx Ctx::of(std::string_view masked) {
  Ctx ctx;
  ctx.jsx_links = true;
  ctx.vue_links = true;
  ctx.next_link = contains(masked, "next/link");
  ctx.next_navigation = contains(masked, "next/navigation");
  if (contains(masked, "next/router") || ctx.next_navigation || contains(masked, "vue-router")) {
    // The customary names are searched even where no binding is found, for example when the router
    // arrives as a parameter or a field.
    add_unique(ctx.router_names, "router");
    add_unique(ctx.router_names, "Router");
    for (auto& n : bindings_of(masked, "useRouter(")) add_unique(ctx.router_names, std::move(n));
  }
  if (contains(masked, "$router")) add_unique(ctx.router_names, "$router");
  if (contains(masked, "react-router")) {
    add_unique(ctx.router_names, "history");
    for (auto& n : bindings_of(masked, "useHistory(")) add_unique(ctx.router_names, std::move(n));
    ctx.navigate_names = bindings_of(masked, "useNavigate(");
  }
  return ctx;
}

// Tells whether pos is the start of a first argument to a request function, whose URL is fetched
// and not navigated to. The last word of the callee decides, so both fetch( and api.get( match.
bool in_http_call(std::string_view text, std::size_t pos) {
  static constexpr std::string_view WORDS[] = {"ky",     "get",     "put",       "post",       "head",
                                               "fetch",  "patch",   "axios",     "delete",     "request",
                                               "WebSocket", "sendBeacon", "EventSource"};
  const std::string_view before = uws::trim_end(text.substr(0, std::min(pos, text.size())));
  if (!before.ends_with('(')) return false;
  const std::string_view callee = uws::trim_end(before.substr(0, before.size() - 1));
  std::size_t s = callee.size();
  while (s > 0 && is_ident_byte(callee[s - 1])) --s;
  const std::string_view word = callee.substr(s);
  return std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS);
}

void scan_calls(std::string_view text, const Ctx& ctx, Emitter& em) {
  for (std::string_view needle : {std::string_view(".navigate("), std::string_view(".navigateByUrl(")})
    each_occurrence(text, needle, [&](std::size_t p) { record_call(text, p + needle.size(), p, false, em); });

  // A copy, because the two redirect functions are added for this scan while ctx stays const.
  std::vector<std::string> bare = ctx.navigate_names;
  if (ctx.next_navigation) {
    bare.emplace_back("redirect");
    bare.emplace_back("permanentRedirect");
  }
  for (const std::string& name : bare) {
    const std::string needle = name + "(";
    each_occurrence(text, needle, [&](std::size_t p) {
      if (p > 0 && (text[p - 1] == '.' || is_ident_byte(text[p - 1]))) return;
      // Skips the declaration of a function with that name, whose parameters are not a target.
      if (uws::trim_end(text.substr(0, p)).ends_with("function")) return;
      const std::size_t arg = p + needle.size();
      record_call(text, arg, arg, false, em);
    });
  }

  for (const std::string& r : ctx.router_names) {
    for (std::string_view method : {std::string_view(".push("), std::string_view(".replace(")}) {
      const std::string needle = r + std::string(method);
      each_occurrence(text, needle, [&](std::size_t p) {
        if (ident_before(text, p)) return;
        record_call(text, p + needle.size(), p, false, em);
      });
    }
  }
}

namespace {

// The gates, then "location.origin" last, found in the scanners' shared
// pass: most files hold none of them.
const vesk_core::MultiFind& nav_link_gate_finder() {
  static const vesk_core::MultiFind finder({"@angular/router", "routerLink", "react-router", "next/link", "next/router",
                                            "next/navigation", "vue-router", "$router", "<router-link", "<RouterLink",
                                            "location.origin"},
                                           false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early nav_link_gate_finder_early([] { nav_link_gate_finder(); });

}  // namespace

NavLinkOut extract_nav_links(std::string_view text, std::string_view language, vesk_core::NodeId module) {
  const std::vector<bool> held = nav_link_gate_finder().present(text);
  // The last entry stands for "location.origin" and is left out of the gate search. A file that
  // holds it alone gets scan_origin and none of the other scans.
  const bool gated = std::find(held.begin(), held.end() - 1, true) != held.end() - 1;
  const bool origin = held.back();
  if (!gated && !origin) return {};
  // The finder reads the raw text, so a gate word inside a comment still leads here; the scans
  // themselves see masked text.
  const std::string masked = mask_comments(text, MaskMode::Code);
  Emitter em(masked, module);
  if (gated) {
    const Ctx ctx = language == "angular" ? Ctx{} : Ctx::of(masked);
    scan_calls(masked, ctx, em);
    scan_tags(masked, ctx, em);
    scan_location(masked, em);
  }
  // Runs last because the first site to record a path decides its line and counters: a path that a
  // router call already gave is not counted again as an origin link.
  if (origin) scan_origin(masked, em);
  return std::move(em).finish();
}

NavLinkOut extract_template_links(std::string_view text, vesk_core::NodeId module) {
  const std::string masked = mask_comments(text, MaskMode::Markup);
  Emitter em(masked, module);
  // A template carries no imports to judge by, so the context keeps its defaults and neither the
  // location nor the origin scan is run.
  const Ctx ctx;
  scan_calls(masked, ctx, em);
  scan_tags(masked, ctx, em);
  NavLinkOut out = std::move(em).finish();
  out.template_links = out.refs.size();
  return out;
}

}  // namespace vesk_code_extractors::nav_links
