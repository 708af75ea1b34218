// Link tags: a tolerant tag reader over the masked text, and the dispatch of
// link components, router links and href attributes to the file's recorder.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/frontend/nav_links.h"

namespace vesk_code_extractors::nav_links {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using nav_text::is_tag_space;

// Bounds the work per "<": a tag that does not close within this many bytes is not read as one.
constexpr std::size_t TAG_WINDOW = 4096;

// The text excludes the quotes or braces around the value and is empty for Flag. It is a view into
// the scanned text, which must outlive it.
struct AttrVal {
  enum class Kind : std::uint8_t { Quoted, Braced, Bare, Flag };
  Kind kind = Kind::Flag;
  std::string_view text;
};

// For "Nav.Link" the name is the whole word and the component is "Link". The end is an offset into
// the scanned text, just past the ">".
struct LinkTag {
  std::string_view name;
  std::string_view component;
  std::vector<std::pair<std::string_view, AttrVal>> attrs;
  std::size_t end = 0;

  // Names match exactly, case and binding signs included, and the first of two equal attributes
  // wins. The pointer is valid while attrs is unchanged.
  const AttrVal* attr(std::string_view n) const {
    for (const auto& [k, v] : attrs)
      if (k == n) return &v;
    return nullptr;
  }
};

bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool name_byte(char c) {
  return nav_text::is_ascii_alpha(c) || nav_text::is_ascii_digit(c) || non_ascii(c) || c == '$' || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

bool attr_name_byte(char c) {
  if (nav_text::is_ascii_alpha(c) || nav_text::is_ascii_digit(c) || non_ascii(c)) return true;
  // These signs admit framework spellings such as "[routerLink]", ":to", "@click", "*ngIf" and
  // "#ref".
  constexpr std::string_view EXTRA = "$_#()*-.:@[]";
  return EXTRA.find(c) != std::string_view::npos;
}

// Just past the "}" balancing the "{" at `i`, within `window`; none when it does not close.
std::optional<std::size_t> balanced_brace(std::string_view window, std::size_t i) {
  // The caller passes the offset of a "{", so the depth is 1 before a "}" can be met and the
  // unsigned count does not wrap.
  std::size_t depth = 0;
  while (i < window.size()) {
    const char c = window[i];
    if (c == '"' || c == '\'' || c == '`') {
      // A brace inside a literal must not count. An unclosed literal can take i to the window's
      // end, which gives none.
      i = skip_lit(window, i);
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::nullopt;
}

// Reads a tag from the "<" at p, or gives none as soon as the bytes stop looking like one, which
// is how comparisons and generics in code are weeded out. The window is cut at its end but not its
// start, so offsets in it are offsets in the text.
std::optional<LinkTag> read_tag(std::string_view text, std::size_t p) {
  const std::size_t wend = nav_text::floor_boundary(text, std::min(text.size(), p + TAG_WINDOW));
  const std::string_view w = text.substr(0, wend);
  // A letter must follow directly, which turns away closing tags, fragments and "a < b".
  if (p + 1 >= w.size() || !nav_text::is_ascii_alpha(w[p + 1])) return std::nullopt;
  LinkTag tag;
  std::size_t i = p + 1;
  while (i < w.size() && name_byte(w[i])) ++i;
  tag.name = w.substr(p + 1, i - p - 1);
  const std::size_t dot = tag.name.rfind('.');
  tag.component = dot == std::string_view::npos ? tag.name : tag.name.substr(dot + 1);
  for (;;) {
    while (i < w.size() && is_tag_space(w[i])) ++i;
    if (i >= w.size()) return std::nullopt;
    const char c = w[i];
    if (c == '/' && i + 1 < w.size() && w[i + 1] == '>') {
      tag.end = i + 2;
      return tag;
    }
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    // A spread such as {...props} stands where an attribute would and has no name to record.
    if (c == '{') {
      auto past = balanced_brace(w, i);
      if (!past) return std::nullopt;
      i = *past;
      continue;
    }
    const std::size_t ns = i;
    while (i < w.size() && attr_name_byte(w[i])) ++i;
    // Besides rejecting stray bytes, this guarantees progress: without it the loop would stay at
    // the same offset forever.
    if (i == ns) return std::nullopt;
    const std::string_view name = w.substr(ns, i - ns);
    while (i < w.size() && is_tag_space(w[i])) ++i;
    if (i >= w.size() || w[i] != '=') {
      tag.attrs.emplace_back(name, AttrVal{AttrVal::Kind::Flag, {}});
      continue;
    }
    ++i;
    while (i < w.size() && is_tag_space(w[i])) ++i;
    if (i >= w.size()) return std::nullopt;
    if (w[i] == '"' || w[i] == '\'') {
      // Attribute values have no backslash escapes, so the next equal quote closes the value and
      // skip_lit would be wrong here.
      const std::size_t close = w.find(w[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      tag.attrs.emplace_back(name, AttrVal{AttrVal::Kind::Quoted, w.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else if (w[i] == '{') {
      auto past = balanced_brace(w, i);
      if (!past) return std::nullopt;
      // Both braces are cut off: for {x} at offset 4, past is 7 and the length is 7 - 4 - 2 = 1.
      tag.attrs.emplace_back(name, AttrVal{AttrVal::Kind::Braced, w.substr(i + 1, *past - i - 2)});
      i = *past;
    } else {
      const std::size_t vs = i;
      while (i < w.size() && !is_tag_space(w[i]) && w[i] != '>') ++i;
      tag.attrs.emplace_back(name, AttrVal{AttrVal::Kind::Bare, w.substr(vs, i - vs)});
    }
  }
}

// A quoted or bare value is the path itself, a braced one is an expression. A flag gives an empty
// list, for which Emitter::site records and counts nothing.
std::vector<Target> attr_targets(const AttrVal& v) {
  switch (v.kind) {
    case AttrVal::Kind::Quoted:
    case AttrVal::Kind::Bare:
      return {path_target(v.text)};
    case AttrVal::Kind::Braced:
      return targets_at(v.text);
    case AttrVal::Kind::Flag:
      break;
  }
  return {};
}

// A bound attribute holds an expression even between quotes: the value of :to="'/a'" is the
// literal '/a', not a path.
std::vector<Target> binding_targets(const AttrVal& v) {
  if (v.kind == AttrVal::Kind::Flag) return {};
  return targets_at(v.text);
}

void dispatch(std::string_view text, std::size_t p, const LinkTag& tag, const Ctx& ctx, Emitter& em) {
  bool handled = false;
  if (ctx.jsx_links && (tag.component == "Link" || tag.component == "NavLink" || tag.component == "Navigate")) {
    // A Navigate that is itself a route's element is dropped with its other attributes.
    if (tag.component == "Navigate" && inside_route_element(text.substr(0, p))) return;
    if (const AttrVal* to = tag.attr("to")) {
      em.site(attr_targets(*to), false, false, p);
    } else if (tag.component == "Link" && ctx.next_link) {
      if (const AttrVal* href = tag.attr("href")) {
        em.site(attr_targets(*href), false, false, p);
        // Stops the href reading below from recording the same target again under its "href:" key.
        // Without next/link, a Link's href is left to that reading.
        handled = true;
      }
    }
  }
  if (ctx.vue_links && (tag.name == "RouterLink" || tag.name == "router-link") && !tag.attrs.empty()) {
    if (const AttrVal* to = tag.attr("to")) {
      em.site(attr_targets(*to), false, false, p);
    } else if (const AttrVal* bound = tag.attr(":to")) {
      em.site(binding_targets(*bound), false, false, p);
    } else if (const AttrVal* vbound = tag.attr("v-bind:to")) {
      em.site(binding_targets(*vbound), false, false, p);
    }
  }
  // These two do not depend on ctx, so they also work for Angular files and templates, which use a
  // default context.
  if (const AttrVal* rl = tag.attr("routerLink")) em.site(attr_targets(*rl), false, false, p);
  if (const AttrVal* rlb = tag.attr("[routerLink]")) em.site(binding_targets(*rlb), false, false, p);
  if (handled) return;
  // The href of these two elements names a base address or a resource, not a page to go to.
  if (tag.name == "base" || tag.name == "link" || tag.attrs.empty()) return;
  if (const AttrVal* href = tag.attr("href")) {
    em.site(attr_targets(*href), true, false, p);
    return;
  }
  for (std::string_view name : {":href", "v-bind:href", "[href]"}) {
    if (const AttrVal* v = tag.attr(name)) {
      em.site(binding_targets(*v), true, false, p);
      return;
    }
  }
}

}  // namespace

// Walks backwards from a tag over spaces, "(" and wrapper tags to see whether "element=" or
// "element:" comes before it. After element={<Suspense> the first pass removes the wrapper and the
// second finds "element={". Four passes allow for three wrappers; another tag in between ends the
// walk with false.
bool inside_route_element(std::string_view prefix) {
  for (int pass = 0; pass < 4; ++pass) {
    for (;;) {
      const std::string_view t = uws::trim_end(prefix);
      if (!t.empty() && t.back() == '(') {
        prefix = t.substr(0, t.size() - 1);
        continue;
      }
      prefix = t;
      break;
    }
    if (prefix.ends_with("element={") || prefix.ends_with("element=") || prefix.ends_with("element:")) return true;
    if (prefix.empty() || prefix.back() != '>') return false;
    const std::size_t close = prefix.size() - 1;
    const std::size_t lt = prefix.rfind('<', close);
    if (lt == std::string_view::npos) return false;
    std::size_t e = lt + 1;
    while (e < close && !is_tag_space(prefix[e]) && prefix[e] != '/') ++e;
    std::string_view name = prefix.substr(lt + 1, e - lt - 1);
    if (name.starts_with("React.")) name.remove_prefix(6);
    if (!(name.empty() || name == "StrictMode" || name == "Suspense" || name == "Fragment")) return false;
    prefix = prefix.substr(0, lt);
  }
  return false;
}

void scan_tags(std::string_view text, const Ctx& ctx, Emitter& em) {
  std::size_t resume = 0;
  for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    // A "<" inside a tag already read, as in an attribute holding markup, is passed over; after a
    // rejected one the next "<" is tried.
    if (p < resume) continue;
    auto tag = read_tag(text, p);
    if (!tag) continue;
    dispatch(text, p, *tag, ctx, em);
    resume = tag->end;
  }
}

}  // namespace vesk_code_extractors::nav_links
