// tRPC routers, calls and link hosts read from TypeScript-family text. A
// small scanner marks strings and comments; routers are read once each (the
// lines inside a parsed router are skipped), nesting and mounting stop at 8
// levels.
#include "vesk/code_extractors/rpc/trpc.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_extractors/http/client_hosts.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::trpc {

namespace {

using vesk_core::NodeId;
namespace nk = vesk_core::node_kind;

// Bounds two recursions that give up differently: parse_router_body drops a nested router found at
// this depth, while router_prefixes falls back to the router's own key. The second bound is also
// what ends a cycle of routers that mount each other.
constexpr int MAX_DEPTH = 8;
// Mount graphs can multiply prefixes level by level; a router keeps at most
// this many so a hostile file stays cheap.
constexpr std::size_t MAX_PREFIXES = 1024;

using vesk_core::ascii::is_js_word_start;
using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_json_space;
using vesk_core::ascii::is_space;
using vesk_core::ascii::trim;

// One class byte per text byte: 0 code, 1 string, 2 comment.
struct Scan {
  // Same length as `text`, so one index addresses both. Quote characters and comment markers carry
  // the class of the span they delimit.
  std::vector<std::uint8_t> mask;
  // A view, not a copy: the scanned text has to outlive the Scan.
  std::string_view text;

  explicit Scan(std::string_view t) : mask(t.size(), 0), text(t) {
    std::size_t i = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"' || c == '\'') {
        std::size_t j = i + 1;
        while (j < t.size() && t[j] != c && t[j] != '\n') j += t[j] == '\\' ? 2 : 1;
        // A closing quote belongs to the string; without one the span stops before the newline.
        // The clamp is needed because an escape advances two bytes: for the three bytes `"a\` j
        // goes 1, 2, 4, and the end becomes 3.
        const std::size_t end = j < t.size() && t[j] == c ? j + 1 : std::min(j, t.size());
        std::fill(mask.begin() + static_cast<std::ptrdiff_t>(i), mask.begin() + static_cast<std::ptrdiff_t>(end), 1);
        i = std::max(end, i + 1);
      } else if (c == '`') {
        std::size_t j = i + 1;
        while (j < t.size() && t[j] != '`') j += t[j] == '\\' ? 2 : 1;
        // Newlines do not end a template literal, and `${...}` parts are masked with the rest of
        // it. An unterminated literal masks everything to the end of the text.
        const std::size_t end = std::min(j + 1, t.size());
        std::fill(mask.begin() + static_cast<std::ptrdiff_t>(i), mask.begin() + static_cast<std::ptrdiff_t>(end), 1);
        i = end;
      } else if (c == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*')) {
        std::size_t end;
        if (t[i + 1] == '/') {
          // The newline that ends a line comment stays code.
          end = t.find('\n', i);
          if (end == std::string_view::npos) end = t.size();
        } else {
          end = t.find("*/", i + 2);
          end = end == std::string_view::npos ? t.size() : end + 2;
        }
        std::fill(mask.begin() + static_cast<std::ptrdiff_t>(i), mask.begin() + static_cast<std::ptrdiff_t>(end), 2);
        i = end;
      } else {
        ++i;
      }
    }
  }
  // Out-of-range indexes answer false, so callers can probe without a bounds check of their own.
  bool code(std::size_t i) const { return i < mask.size() && mask[i] == 0; }
};

// Text with file offsets per byte.
struct Mapped {
  std::string text;
  // offsets[i] is the file position of text[i], and the two stay the same length. Dropping
  // comments and trimming shift positions, so a line number can only be recovered through this
  // table.
  std::vector<std::size_t> offsets;
};

Mapped text_mapped(const Scan& scan, std::size_t a, std::size_t b, const std::vector<std::size_t>& base) {
  Mapped m;
  for (std::size_t i = a; i < b; ++i) {
    if (scan.mask[i] == 2) continue;
    m.text += scan.text[i];
    m.offsets.push_back(base[i]);
  }
  return m;
}

// Cuts text and offsets by the same amounts to keep them aligned. `from` skips a prefix such as
// `key:` and may equal the text length, which gives an empty result.
Mapped trimmed(Mapped m, std::size_t from = 0) {
  std::size_t a = from, b = m.text.size();
  while (a < b && is_space(m.text[a])) ++a;
  while (b > a && is_space(m.text[b - 1])) --b;
  Mapped out{m.text.substr(a, b - a), std::vector<std::size_t>(m.offsets.begin() + static_cast<std::ptrdiff_t>(a),
                                                                m.offsets.begin() + static_cast<std::ptrdiff_t>(b))};
  return out;
}

// "router(" / "createTRPCRouter(" / "<ident>.router(" then "{": the brace offset.
std::optional<std::size_t> router_call_open(std::string_view t) {
  if (t.empty() || !is_js_word_start(t[0])) return std::nullopt;
  std::size_t n = 0;
  while (n < t.size() && is_js_word(t[n])) ++n;
  const std::string_view id = t.substr(0, n);
  std::size_t i = n;
  if (id == "router" || id == "createTRPCRouter") {
    if (i >= t.size() || t[i] != '(') return std::nullopt;
    ++i;
  } else {
    // Only a single identifier may stand before `.router(`, with no space between: `t.router({`
    // gives 9, the offset of the brace, while `a.b.router({` gives nothing.
    if (!t.substr(i).starts_with(".router(")) return std::nullopt;
    i += 8;
  }
  while (i < t.size() && is_space(t[i])) ++i;
  // The argument must be an object literal; a router built from a variable has no body to read
  // here.
  if (i < t.size() && t[i] == '{') return i;
  return std::nullopt;
}

// The closer that balances the opener at `open`, over code bytes only.
std::optional<std::size_t> closing(const Scan& scan, std::size_t open) {
  // The three bracket kinds share one counter. Brackets inside strings and comments are passed
  // over, so a `)` in a literal cannot end the span early. Running out of text gives no result,
  // which callers treat as "not a router".
  int depth = 0;
  for (std::size_t i = open; i < scan.text.size(); ++i) {
    if (!scan.code(i)) continue;
    const char c = scan.text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// One declared router, with paths relative to its own body. Prefixes are added later by
// router_prefixes, once all declarations of the file are known.
struct RouterDecl {
  std::string name;
  // The prefix used when no other router of the file mounts this one; empty for root-like names.
  std::string key;
  // Dotted path and the file offset of the entry's key.
  std::vector<std::pair<std::string, std::size_t>> procedures;
  // Dotted path and the identifier mounted there, matched by name against RouterDecl::name.
  std::vector<std::pair<std::string, std::string>> mounts;
};

// Derives the fallback prefix from the variable name: `userRouter` gives `user`, `PostRouter`
// gives `post`, and `appRouter` gives an empty key, so its procedures stay unprefixed.
std::string router_key(std::string_view name) {
  std::string_view s = name;
  if (s.ends_with("Router")) s.remove_suffix(6);
  if (s.empty() || s == "app" || s == "root" || s == "_app" || s == "router") return {};
  // The first character lower-cased (full Unicode mapping), the rest as is.
  std::size_t len = 1;
  // The lead byte tells how many UTF-8 bytes the first character takes, so a multi-byte letter
  // reaches to_lower whole. The clamp below covers a name that ends inside such a sequence.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c >= 0xF0) len = 4;
  else if (c >= 0xE0) len = 3;
  else if (c >= 0xC0) len = 2;
  len = std::min(len, s.size());
  return vesk_code_domain::unicode_case::to_lower(s.substr(0, len)) + std::string(s.substr(len));
}

// Splits the text between a router's braces into entries and sorts each into a nested router, a
// procedure, a mount or nothing. offsets[i] must be the file position of body[i]. Nested routers
// recurse into the same `decl` with a longer prefix, so their procedures end up flat: `post:
// router({ list: ... })` yields `post.list`.
void parse_router_body(std::string_view body, const std::vector<std::size_t>& offsets, const std::string& prefix,
                       RouterDecl& decl, int depth) {
  const Scan scan(body);
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  int count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!scan.code(i)) continue;
    const char c = body[i];
    // Only commas outside all brackets separate entries. The count is held at zero or above so
    // that a stray closer cannot push it negative and hide the commas after it.
    if (c == '(' || c == '[' || c == '{') ++count;
    else if (c == ')' || c == ']' || c == '}') count = std::max(0, count - 1);
    else if (c == ',' && count == 0) {
      entries.emplace_back(start, i);
      start = i + 1;
    }
  }
  // The last entry has no comma after it. With a trailing comma this adds a blank entry, which the
  // empty check below drops.
  entries.emplace_back(start, body.size());
  for (const auto& [a, b] : entries) {
    // Comments go before the key is read; otherwise one written above an entry would hide the key.
    const Mapped entry = trimmed(text_mapped(scan, a, b, offsets));
    const std::string_view t = entry.text;
    if (t.empty()) continue;
    std::string key;
    std::size_t value_from = 0;
    bool shorthand = false;
    if (t[0] == '"' || t[0] == '\'') {
      const std::size_t q = t.find(t[0], 1);
      if (q == std::string_view::npos) continue;
      key = std::string(t.substr(1, q - 1));
      std::size_t k = q + 1;
      while (k < t.size() && is_space(t[k])) ++k;
      if (k >= t.size() || t[k] != ':') continue;
      value_from = k + 1;
    } else if (is_js_word_start(t[0])) {
      std::size_t n = 0;
      while (n < t.size() && is_js_word(t[n])) ++n;
      key = std::string(t.substr(0, n));
      std::size_t k = n;
      while (k < t.size() && is_space(t[k])) ++k;
      // Nothing after the identifier means object shorthand: `{ post }` mounts the variable `post`
      // under the key `post`.
      if (k >= t.size()) {
        shorthand = true;
      } else if (t[k] == ':') {
        value_from = k + 1;
      } else {
        // Neither a `key: value` pair nor shorthand, for example a method `list() {}`.
        continue;
      }
    } else {
      continue;
    }
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    if (shorthand) {
      decl.mounts.emplace_back(path, key);
      continue;
    }
    const Mapped value = trimmed(entry, value_from);
    const std::string_view v = value.text;
    if (const auto brace = router_call_open(v)) {
      if (depth >= MAX_DEPTH) continue;
      // `v` has lost its comments and surrounding space, so positions in the outer scan no longer
      // fit and the value is scanned anew.
      const Scan vs(v);
      const auto close = closing(vs, *brace);
      if (!close) continue;
      // The same slice as the body passed below, so that offsets and text stay aligned one level
      // down.
      const std::vector<std::size_t> inner(value.offsets.begin() + static_cast<std::ptrdiff_t>(*brace + 1),
                                           value.offsets.begin() + static_cast<std::ptrdiff_t>(*close));
      parse_router_body(v.substr(*brace + 1, *close - *brace - 1), inner, path, decl, depth + 1);
      continue;
    }
    // A procedure is a chain with `.query(`, `.mutation(` or `.subscription(` outside brackets. In
    // `p.input(z.object({})).query(f)` the final call sits at count 0 and matches, while a
    // `.query(` inside a handler's body or an argument is ignored.
    const Scan vs(v);
    int vcount = 0;
    bool procedure = false;
    for (std::size_t i = 0; i < v.size() && !procedure; ++i) {
      if (!vs.code(i)) continue;
      const char c = v[i];
      if (c == '(' || c == '[' || c == '{') ++vcount;
      else if (c == ')' || c == ']' || c == '}') vcount = std::max(0, vcount - 1);
      else if (c == '.' && vcount == 0) {
        const std::string_view rest = v.substr(i);
        procedure = rest.starts_with(".query(") || rest.starts_with(".mutation(") || rest.starts_with(".subscription(");
      }
    }
    if (procedure) {
      // The first byte of the entry is its key, so the recorded line is that of the key even when
      // the chain's final call stands lines below. The entry is known to be non-empty here.
      decl.procedures.emplace_back(path, entry.offsets.front());
    } else if (is_js_word_start(v.empty() ? ' ' : v[0]) && std::all_of(v.begin(), v.end(), is_js_word)) {
      // A value that is one bare identifier is taken as a mount of that variable. Names that match
      // no router of the file are harmless, as router_prefixes looks mounts up by declared name.
      decl.mounts.emplace_back(path, std::string(v));
    }
  }
}

// The router's full prefixes, through the routers that mount it; bounded in
// depth and in count, and each (router, depth) answered once.
using PrefixMemo = std::map<std::pair<std::size_t, int>, std::vector<std::string>>;

const std::vector<std::string>& router_prefixes(const std::vector<RouterDecl>& decls, std::size_t n, int depth,
                                                PrefixMemo& memo) {
  // References into the memo stay valid while recursion adds entries, because std::map does not
  // move its elements.
  if (const auto hit = memo.find({n, depth}); hit != memo.end()) return hit->second;
  // Holds pointers to keys inside `decls`, which must not change while prefixes are being
  // resolved. A router mounted twice appears twice and gets a prefix from each mount.
  std::vector<std::pair<std::size_t, const std::string*>> parents;
  for (std::size_t i = 0; i < decls.size(); ++i) {
    if (i == n) continue;
    for (const auto& [key, target] : decls[i].mounts)
      if (target == decls[n].name) parents.emplace_back(i, &key);
  }
  std::vector<std::string> out;
  // The name-derived key serves only without a mount or at the depth limit; otherwise the mount
  // path replaces it. `userRouter` mounted by `appRouter` as `users` gets `users`, not `user`, so
  // `list` becomes `users.list`.
  if (parents.empty() || depth >= MAX_DEPTH) {
    out.push_back(decls[n].key);
  } else {
    // Different mount routes can spell the same prefix; duplicates are dropped while first-found
    // order is kept.
    std::unordered_set<std::string> seen;
    for (const auto& [i, key] : parents) {
      for (const auto& p : router_prefixes(decls, i, depth + 1, memo)) {
        std::string full = p.empty() ? *key : p + "." + *key;
        if (seen.insert(full).second) out.push_back(std::move(full));
        // Leaves the inner loop only; the same test after it stops the walk over the remaining
        // parents.
        if (out.size() >= MAX_PREFIXES) break;
      }
      if (out.size() >= MAX_PREFIXES) break;
    }
  }
  // Depth is part of the key because results near the limit are cut short and differ from those
  // computed higher up.
  return memo.emplace(std::make_pair(n, depth), std::move(out)).first->second;
}

struct Lines {
  std::vector<std::size_t> newlines;
  explicit Lines(std::string_view t) {
    for (std::size_t i = t.find('\n'); i != std::string_view::npos; i = t.find('\n', i + 1)) newlines.push_back(i);
  }
  // Counts the newlines before `offset`, which is a zero-based line number. For `a\nb` offsets 0
  // and 1 give 0 and offset 2 gives 1: a newline belongs to the line it ends.
  std::uint32_t of(std::size_t offset) const {
    const auto n = static_cast<std::size_t>(std::lower_bound(newlines.begin(), newlines.end(), offset) -
                                            newlines.begin());
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  }
};

void add_node(TrpcNodes& out, std::unordered_set<NodeId>& made, vesk_core::NodeKindId kind, std::string_view prefix,
              const std::string& path, vesk_core::Confidence conf, NodeId module, vesk_core::RepoId repo,
              std::uint32_t line) {
  const std::string qname = fmt::format("{}{}", prefix, path);
  const NodeId id = NodeId::from_parts("code", repo, kind, qname);
  // A node is recorded once per qualified name, while the anchor below is added for each
  // occurrence. `made` must therefore be the same set for all calls that fill one `out`.
  if (made.insert(id).second) {
    out.nodes.push_back(vesk_core::Node{id, repo, conf, {}});
    out.nav.record(id, path, qname, kind, module);
  }
  out.anchors.push_back(anchor::Anchor{id, line});
}

// ---- calls ----

struct Dotted {
  std::vector<std::string_view> segments;
  // Just past the last accepted segment, or the start position if there was none. Trailing blanks
  // or a dangling dot are not consumed.
  std::size_t end;
};

Dotted dotted_segments(std::string_view t, std::size_t pos) {
  Dotted d{{}, pos};
  std::size_t i = pos;
  // Reads one segment more than the four that callers accept, so an overlong chain shows up as
  // five and is rejected instead of being cut to a shorter path.
  for (int n = 0; n < 5; ++n) {
    while (i < t.size() && is_json_space(t[i])) ++i;
    if (i >= t.size() || t[i] != '.') break;
    ++i;
    while (i < t.size() && is_json_space(t[i])) ++i;
    if (i >= t.size() || !is_js_word_start(t[i])) break;
    const std::size_t s = i;
    while (i < t.size() && is_js_word(t[i])) ++i;
    d.segments.push_back(t.substr(s, i - s));
    d.end = i;
  }
  return d;
}

// The dot test keeps a property such as `x.api` from passing as the start of a chain.
bool word_start(std::string_view t, std::size_t i) { return i == 0 || (!is_js_word(t[i - 1]) && t[i - 1] != '.'); }

struct CallSite {
  // The procedure path without root or hook: both `trpc.post.byId.useQuery(` and
  // `caller.post.byId(` give `post.byId`.
  std::string path;
  std::size_t offset;
  bool via_caller;
};

// Tests the first `upto` segments, which must not exceed the number present.
template <std::size_t N>
bool any_of_words(const std::vector<std::string_view>& segs, const std::array<std::string_view, N>& words,
                  std::size_t upto) {
  for (std::size_t i = 0; i < upto; ++i)
    if (std::find(words.begin(), words.end(), segs[i]) != words.end()) return true;
  return false;
}

std::string join(const std::vector<std::string_view>& segs, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += '.';
    s += segs[i];
  }
  return s;
}

// The last segment of a client call on `trpc`, `api` or `client`.
constexpr std::array<std::string_view, 7> HOOKS{"query",           "mutate",          "useQuery",
                                                "useMutation",     "useSubscription", "useSuspenseQuery",
                                                "useInfiniteQuery"};

// Finds calls on caller roots and on the fixed client names. `roots` must be sorted, since
// membership is a binary search. The root rule comes first: if `api` is itself a caller root, its
// last segment is the procedure and no hook is expected.
std::vector<CallSite> scan_client_calls(std::string_view t, const Scan& scan, const std::vector<std::string>& roots) {
  static constexpr std::array<std::string_view, 6> ROOT_STOP{"useUtils", "useContext", "useQueries", "createCaller",
                                                             "useSuspenseQueries", "createCallerFactory"};
  static constexpr std::array<std::string_view, 4> CLIENT_STOP{"useSuspenseQueries", "useContext", "useQueries",
                                                               "useUtils"};
  std::vector<CallSite> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!is_js_word_start(t[i]) || !scan.code(i) || !word_start(t, i)) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < t.size() && is_js_word(t[e])) ++e;
    const std::string_view id = t.substr(i, e - i);
    const bool root = std::binary_search(roots.begin(), roots.end(), id);
    if (root || id == "trpc" || id == "api" || id == "client") {
      const Dotted d = dotted_segments(t, e);
      std::size_t k = d.end;
      while (k < t.size() && is_json_space(t[k])) ++k;
      const bool call = k < t.size() && t[k] == '(';
      const auto& s = d.segments;
      if (root) {
        // Caller chains end in the procedure itself, so the whole chain is both checked against
        // the stop words and kept as the path.
        if (call && !s.empty() && s.size() <= 4 && !any_of_words(s, ROOT_STOP, s.size()))
          out.push_back(CallSite{join(s, s.size()), i, true});
      } else if (call && s.size() >= 2 && s.size() <= 4 &&
                 std::find(HOOKS.begin(), HOOKS.end(), s.back()) != HOOKS.end() &&
                 !any_of_words(s, CLIENT_STOP, s.size() - 1)) {
        // At least two segments are required so that a path remains once the hook is removed;
        // `trpc.useQuery(` alone gives no site.
        out.push_back(CallSite{join(s, s.size() - 1), i, false});
      }
      // Resumes after the chain but before its `(`, so calls nested in the arguments are still
      // found.
      e = std::max(e, d.end);
    }
    i = e;
  }
  return out;
}

struct Rhs {
  // Leading identifier first, then the dotted segments. In the results of bindings it holds at
  // least one element, which makes back() valid.
  std::vector<std::string_view> chain;
  bool is_call = false;
  // True for `f(a)(b)`, the form in which a factory's result is called on the spot.
  bool is_double_call = false;
};

bool eq_ok(std::string_view t, const Scan& scan, std::size_t eq) {
  if (!scan.code(eq)) return false;
  if (eq > 0 && std::string_view("=!<>+-*/%&|^?").find(t[eq - 1]) != std::string_view::npos) return false;
  if (eq + 1 < t.size() && (t[eq + 1] == '=' || t[eq + 1] == '>')) return false;
  return true;
}

// Lists each `name = chain` pair in text order, from declarations and plain assignments alike,
// without regard to scope. Names and chains are views into `t`.
std::vector<std::pair<std::string_view, Rhs>> bindings(std::string_view t, const Scan& scan) {
  std::vector<std::pair<std::string_view, Rhs>> out;
  std::size_t i = 0;
  auto ident_at = [&](std::size_t p) {
    std::size_t e = p;
    while (e < t.size() && is_js_word(t[e])) ++e;
    return e;
  };
  while (i < t.size()) {
    if (!is_js_word_start(t[i]) || !scan.code(i) || !word_start(t, i)) {
      ++i;
      continue;
    }
    std::size_t e = ident_at(i);
    std::string_view name = t.substr(i, e - i);
    std::size_t k = e;
    const bool decl = name == "const" || name == "let" || name == "var";
    if (decl) {
      while (k < t.size() && is_json_space(t[k])) ++k;
      // A destructuring pattern has no single name to bind; scanning goes on after the keyword.
      if (k >= t.size() || !is_js_word_start(t[k])) {
        i = e;
        continue;
      }
      const std::size_t ne = ident_at(k);
      name = t.substr(k, ne - k);
      k = ne;
    }
    while (k < t.size() && is_json_space(t[k])) ++k;
    std::optional<std::size_t> eq;
    // Steps over a type annotation on the same line, as in `const c: Caller = make(ctx)`. eq_ok
    // passes over the `=>` of a function type.
    if (k < t.size() && t[k] == ':' && decl) {
      for (std::size_t j = k + 1; j < t.size() && t[j] != '\n' && t[j] != ';'; ++j)
        if (t[j] == '=' && eq_ok(t, scan, j)) {
          eq = j;
          break;
        }
    } else if (k < t.size() && t[k] == '=' && eq_ok(t, scan, k)) {
      eq = k;
    }
    if (!eq) {
      i = decl ? k : e;
      if (i <= e) i = e;
      continue;
    }
    std::size_t r = *eq + 1;
    while (r < t.size() && is_json_space(t[r])) ++r;
    // The blank after the word is required, so an identifier like `awaitable` is left whole.
    if (t.substr(r).starts_with("await") && r + 5 < t.size() && is_json_space(t[r + 5])) {
      r += 5;
      while (r < t.size() && is_json_space(t[r])) ++r;
    }
    // Moves just past the `=` and not past the right-hand side, so that in `a = b = f()` the
    // binding of `b` is read too, as are those inside call arguments.
    i = *eq + 1;
    if (r >= t.size() || !is_js_word_start(t[r]) || !scan.code(r)) continue;
    const std::size_t re = ident_at(r);
    Rhs rhs;
    rhs.chain.push_back(t.substr(r, re - r));
    const Dotted d = dotted_segments(t, re);
    rhs.chain.insert(rhs.chain.end(), d.segments.begin(), d.segments.end());
    std::size_t a = d.end;
    while (a < t.size() && is_json_space(t[a])) ++a;
    if (a < t.size() && t[a] == '(') {
      rhs.is_call = true;
      // The second `(` is looked for after the balanced closer; an unclosed call stays a single
      // call.
      if (const auto close = closing(scan, a)) {
        std::size_t b = *close + 1;
        while (b < t.size() && is_json_space(t[b])) ++b;
        rhs.is_double_call = b < t.size() && t[b] == '(';
      }
    }
    out.emplace_back(name, std::move(rhs));
  }
  return out;
}

// Resolves in three passes which variables hold a caller: aliases of the factory, then makers
// built from them, then roots. Each pass reads all bindings, so a maker may be declared below its
// use. With `mk = createCallerFactory(appRouter)` and `c = mk(ctx)`, `mk` becomes a maker and `c`
// a root.
std::vector<std::string> caller_roots(std::string_view t, const Scan& scan) {
  std::vector<std::string> roots;
  if (t.find("createCaller") == std::string_view::npos) return roots;
  const auto binds = bindings(t, scan);
  std::unordered_set<std::string_view> aliases{"createCallerFactory"};
  // Only a reference counts, such as `f = t.createCallerFactory`; a call of the factory yields a
  // maker or a root.
  for (const auto& [name, rhs] : binds)
    if (!rhs.is_call && rhs.chain.back() == "createCallerFactory") aliases.insert(name);
  std::unordered_set<std::string_view> makers{"createCaller"};
  for (const auto& [name, rhs] : binds) {
    // Aliases and makers are bare variable names, so they match only a chain of one; `x.f(...)`
    // does not refer to alias `f`.
    const bool single = rhs.chain.size() == 1;
    if (rhs.is_call && !rhs.is_double_call &&
        (rhs.chain.back() == "createCallerFactory" || (single && aliases.contains(rhs.chain[0]))))
      makers.insert(name);
    else if (!rhs.is_call && rhs.chain.size() >= 2 && rhs.chain.back() == "createCaller")
      makers.insert(name);
  }
  for (const auto& [name, rhs] : binds) {
    if (!rhs.is_call) continue;
    const bool single = rhs.chain.size() == 1;
    if ((rhs.chain.size() >= 2 && rhs.chain.back() == "createCaller") ||
        (rhs.chain.back() == "createCallerFactory" && rhs.is_double_call) || (single && makers.contains(rhs.chain[0])) ||
        (single && aliases.contains(rhs.chain[0]) && rhs.is_double_call))
      roots.emplace_back(name);
  }
  // scan_client_calls searches this list by bisection.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace

namespace {

// The texts a router declaration starts from, and the client links whose
// options name a host: found in the scanners' shared pass, as most files
// hold none.
const vesk_core::MultiFind& trpc_router_finder() {
  static const vesk_core::MultiFind finder({"createTRPCRouter", "t.router(", "= router({", "initTRPC"}, false,
                                           vesk_core::MultiFind::Pass::shared);
  return finder;
}
constexpr std::array<std::string_view, 4> TRPC_LINKS{"httpBatchLink", "httpLink", "httpBatchStreamLink",
                                                     "unstable_httpBatchStreamLink"};
const vesk_core::MultiFind& trpc_link_finder() {
  static const vesk_core::MultiFind finder(std::vector<std::string_view>(TRPC_LINKS.begin(), TRPC_LINKS.end()), false,
                                           vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early trpc_gate_finders_early([] {
  trpc_router_finder();
  trpc_link_finder();
});

}  // namespace

// Works in two phases: all router declarations are collected first, then prefixes are resolved,
// because a router is often mounted by one declared further down.
TrpcNodes extract_trpc_procedure_nodes(std::string_view source, NodeId module, vesk_core::RepoId repo) {
  TrpcNodes out;
  if (!trpc_router_finder().any_present(source)) return out;
  const Scan scan(source);
  std::vector<RouterDecl> decls;
  std::vector<std::size_t> identity;
  std::size_t skip = 0;
  std::size_t ls = 0;
  while (ls < source.size()) {
    const std::size_t nl = source.find('\n', ls);
    const std::size_t le = nl == std::string_view::npos ? source.size() : nl;
    const std::size_t line_start = ls;
    // Advanced before the checks below, whose `continue` would otherwise repeat the same line
    // forever.
    ls = nl == std::string_view::npos ? source.size() : nl + 1;
    if (line_start < skip) continue;
    std::size_t first = line_start;
    while (first < le && is_space(source[first])) ++first;
    // Lines that begin inside a string or a comment declare nothing.
    if (first >= le || !scan.code(first)) continue;
    std::string_view t = trim(source.substr(first, le - first));
    if (t.starts_with("export ")) t = trim(t.substr(7));
    for (std::string_view kw : {"const ", "let ", "var "})
      if (t.starts_with(kw)) {
        t = trim(t.substr(kw.size()));
        break;
      }
    if (t.empty() || !is_js_word_start(t[0])) continue;
    std::size_t n = 0;
    while (n < t.size() && is_js_word(t[n])) ++n;
    const std::string_view name = t.substr(0, n);
    std::size_t k = n;
    while (k < t.size() && is_space(t[k])) ++k;
    if (k >= t.size()) continue;
    // In a typed declaration the `=` is sought after the annotation, on this line only.
    if (t[k] == ':') {
      k = t.find('=', k);
      if (k == std::string_view::npos) continue;
    } else if (t[k] != '=') {
      continue;
    }
    if (k + 1 < t.size() && (t[k + 1] == '=' || t[k + 1] == '>')) continue;
    // The right-hand side may run past the line; it is read from the file text.
    const std::size_t rhs_file = static_cast<std::size_t>(t.data() - source.data()) + k + 1;
    std::size_t r = rhs_file;
    while (r < source.size() && is_space(source[r])) ++r;
    const auto brace_rel = router_call_open(source.substr(r));
    if (!brace_rel) continue;
    const std::size_t brace = r + *brace_rel;
    const auto close = closing(scan, brace);
    if (!close) continue;
    RouterDecl decl{std::string(name), router_key(name), {}, {}};
    // Identity table, built once at the first router found, so files without a parsed router do
    // not pay for it.
    if (identity.size() < source.size()) {
      identity.resize(source.size());
      for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = i;
    }
    const std::vector<std::size_t> offsets(identity.begin() + static_cast<std::ptrdiff_t>(brace + 1),
                                           identity.begin() + static_cast<std::ptrdiff_t>(*close));
    // Starts with an empty prefix: the router's own prefixes are joined on when nodes are made.
    parse_router_body(source.substr(brace + 1, *close - brace - 1), offsets, "", decl, 0);
    decls.push_back(std::move(decl));
    // Steps back over comment or string bytes directly before the closer. Lines starting in that
    // stretch are rejected by the code test above instead of by `skip`.
    std::size_t last_code = *close;
    while (last_code > brace && !scan.code(last_code - 1)) --last_code;
    skip = last_code;
  }
  const Lines lines(source);
  std::unordered_set<NodeId> made;
  PrefixMemo memo;
  for (std::size_t n = 0; n < decls.size(); ++n) {
    // A router that only mounts others is not counted and makes no nodes itself; it still shapes
    // the prefixes of those it mounts.
    if (!decls[n].procedures.empty()) ++out.routers;
    if (decls[n].procedures.empty()) continue;
    // Makes one node for each pairing of prefix and procedure, so a router mounted at two paths
    // reports its procedures under both.
    for (const auto& prefix : router_prefixes(decls, n, 0, memo))
      for (const auto& [name, offset] : decls[n].procedures)
        add_node(out, made, nk::RPC_PROCEDURE, "rpc:", prefix.empty() ? name : prefix + "." + name,
                 vesk_core::Confidence::Strong, module, repo, lines.of(offset));
  }
  return out;
}

namespace {

// A call site needs a caller root (none without "createCaller"), or one of
// the client names with a hook as its last segment. The texts are found in
// the scanners' shared pass: most files hold no such pair.
const vesk_core::MultiFind& trpc_call_finder() {
  static const vesk_core::MultiFind finder = [] {
    // The order matters: extract_trpc_call_nodes reads index 0 as `createCaller`, 1 to 3 as the
    // client names and 4 onward as the hooks.
    std::vector<std::string_view> all{"createCaller", "trpc", "api", "client"};
    all.insert(all.end(), HOOKS.begin(), HOOKS.end());
    return vesk_core::MultiFind(all, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early trpc_call_finder_early([] { trpc_call_finder(); });

// Whether the text holds what a client call site is made of, strings and
// comments not told apart: a client name as a whole word the scan would start
// from (no identifier byte after it, neither one nor a '.' before it), then
// two to four dotted segments, a hook last, and a '('. Most files that hold a
// client name and a hook somewhere ("queryClient", "useQuery") hold no such
// call, and are passed over before their text is classified.
// Only the client names the file holds (`held`, from the call finder, in the
// order trpc, api, client) are searched for: a search for one it lacks reads
// the whole text and stops at every byte its first letter matches.
bool client_call_shape_held(std::string_view t, const std::array<bool, 3>& held) {
  static constexpr std::array<std::string_view, 3> NAMES{"trpc", "api", "client"};
  for (std::size_t k = 0; k < NAMES.size(); ++k) {
    if (!held[k]) continue;
    const std::string_view name = NAMES[k];
    for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if (!word_start(t, at) || (end < t.size() && is_js_word(t[end]))) continue;
      // Must accept whatever the client branch of scan_client_calls accepts, or calls would be
      // lost. It may accept more, as stop words, strings and comments are left to the full scan.
      const Dotted d = dotted_segments(t, end);
      std::size_t k = d.end;
      while (k < t.size() && is_json_space(t[k])) ++k;
      const auto& s = d.segments;
      if (k < t.size() && t[k] == '(' && s.size() >= 2 && s.size() <= 4 &&
          std::find(HOOKS.begin(), HOOKS.end(), s.back()) != HOOKS.end())
        return true;
    }
  }
  return false;
}

}  // namespace

TrpcNodes extract_trpc_call_nodes(std::string_view source, NodeId module, vesk_core::RepoId repo) {
  TrpcNodes out;
  const std::vector<bool> held = trpc_call_finder().present(source);
  const bool client_name = held[1] || held[2] || held[3];
  const bool hook = std::find(held.begin() + 4, held.end(), true) != held.end();
  // `createCaller` alone is enough to go on, since a caller variable can have any name.
  if (!held[0] && !(client_name && hook)) return out;
  // Without "createCaller" no caller roots exist: only client calls remain.
  if (!held[0] && !client_call_shape_held(source, {held[1], held[2], held[3]})) return out;
  const Scan scan(source);
  const auto roots = caller_roots(source, scan);
  const Lines lines(source);
  std::unordered_set<NodeId> made;
  for (const auto& site : scan_client_calls(source, scan, roots)) {
    // Counts call sites, not distinct procedures: two calls of one path add two here but share one
    // node.
    if (site.via_caller) ++out.callers;
    add_node(out, made, nk::RPC_CALL, "rpc_call:", site.path, vesk_core::Confidence::Medium, module, repo,
             lines.of(site.offset));
  }
  return out;
}

std::vector<std::pair<std::string, std::uint32_t>> trpc_client_hosts(std::string_view source) {
  if (!trpc_link_finder().any_present(source)) return {};
  static constexpr std::array<std::string_view, 1> KEYS{"url"};
  std::vector<client_hosts::Site> sites;
  // Each link name is searched separately, which groups the sites by link; the whole list then
  // goes to client_sites_in_order.
  for (const auto link : TRPC_LINKS) {
    auto found = client_hosts::client_option_urls(source, link, false, KEYS);
    sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return client_hosts::client_sites_in_order(source, std::move(sites));
}

bool is_trpc_client_line(std::string_view text) {
  // A cheap test ahead of the scan: with no caller roots, a call site has to start from one of
  // these three names.
  if (text.find("trpc") == std::string_view::npos && text.find("api") == std::string_view::npos &&
      text.find("client") == std::string_view::npos)
    return false;
  const Scan scan(text);
  // The text is judged alone with an empty root list, so `caller.post.byId()` does not count, and
  // a string or comment opened on an earlier line is unknown here.
  return !scan_client_calls(text, scan, {}).empty();
}

}  // namespace vesk_code_extractors::trpc
