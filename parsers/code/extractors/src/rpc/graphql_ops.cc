// GraphQL operations a client sends: hook and client call sites judged by
// their first argument and the file's imports, named gql documents, and
// requests built with the machinebox Go client.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/code_extractors/rpc/trpc.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;
using vesk_code_domain::clamp_line;

// The machinebox GraphQL client's published import path, with its quotes.
constexpr std::string_view MACHINEBOX_IMPORT = "\"github.com/machinebox/graphql\"";

// The values index the rejected[] counters in extract_graphql_operation_nodes, whose debug line
// prints them as hook, client and request. Reordering them would mislabel those counts.
enum class SiteKind { Hook, Client, Request };
struct Needle {
  std::string_view text;
  SiteKind kind;
};
// Pass 1 tries the needles in this order and stops at the first accepted one on a line. Each text
// ends in '(' because arg_shape starts right after it, and because that last byte is cut off when
// the needle serves as a fallback name.
constexpr std::array<Needle, 8> NEEDLES{{{"useQuery(", SiteKind::Hook},
                                         {"useMutation(", SiteKind::Hook},
                                         {"useSubscription(", SiteKind::Hook},
                                         {"useLazyQuery(", SiteKind::Hook},
                                         {"client.query(", SiteKind::Client},
                                         {"client.mutate(", SiteKind::Client},
                                         {"client.subscribe(", SiteKind::Client},
                                         {"request(", SiteKind::Request}}};

enum class ArgShape { OperationObject, Object, Identifier, StringLiteral, Array, NoArgument, Other };

// Judges the first argument by its opening bytes, across line breaks, without parsing it.
// `useQuery({ query: GET_USER })` gives OperationObject, while `useQuery({ queryKey: ["u"] })`
// gives Object, since the key is read as a whole word.
ArgShape arg_shape(std::string_view s, std::size_t from) {
  // Bounds the look-ahead. When only blanks are found before this limit or the end of the source,
  // the shape is Other.
  const std::size_t end = std::min(s.size(), from + 512);
  std::size_t i = from;
  while (i < end && is_html_space(s[i])) ++i;
  if (i >= end) return ArgShape::Other;
  const char c = s[i];
  if (c == '{') {
    ++i;
    while (i < end && is_html_space(s[i])) ++i;
    const std::size_t k = i;
    while (i < end && is_js_word(s[i])) ++i;
    const std::string_view key = s.substr(k, i - k);
    while (i < end && is_html_space(s[i])) ++i;
    const bool op_key = key == "query" || key == "mutation" || key == "subscription" || key == "document";
    // Accepts a key with a value (`query: Q`) as well as the shorthand forms `{ query }` and `{
    // query, variables }`.
    if (op_key && i < end && (s[i] == ',' || s[i] == '}' || s[i] == ':')) return ArgShape::OperationObject;
    return ArgShape::Object;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$') return ArgShape::Identifier;
  if (c == '"' || c == '\'' || c == '`') return ArgShape::StringLiteral;
  if (c == '[') return ArgShape::Array;
  if (c == ')') return ArgShape::NoArgument;
  return ArgShape::Other;
}

// Steps over what GraphQL ignores between tokens: blanks, commas and '#' comments. The newline
// that ends a comment is consumed on the next round, and the result never exceeds `end` if `i` did
// not.
std::size_t skip_ignored(std::string_view t, std::size_t i, std::size_t end) {
  while (i < end) {
    if (is_html_space(t[i]) || t[i] == ',') {
      ++i;
    } else if (t[i] == '#') {
      while (i < end && t[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return i;
}

// Expects an opening bracket at `from` and returns the index of the closer that brings the depth
// back to zero. The three bracket kinds share one depth count. Text that ends inside a bracket or
// a string gives nothing.
std::optional<std::size_t> gql_close(std::string_view t, std::size_t end, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < end; ++i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // Reached when `from` is not on an opening bracket and a closer comes first.
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i;
    } else if (c == '"') {
      // A block string needs no case of its own: `"""text"""` is read as an empty string, then
      // "text", then another empty string. A backslash skips two bytes, so an escaped quote does
      // not end the string; that step can pass `end`, which the next test catches.
      ++i;
      while (i < end && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      if (i >= end) return std::nullopt;
    } else if (c == '#') {
      while (i < end && t[i] != '\n') ++i;
    }
  }
  return std::nullopt;
}

// Moves past an argument list and any run of directives with their own arguments. On `(id: 1)
// @include(if: $x) {` the first round takes `(id: 1)` and the directive name, the second takes
// `(if: $x)`, and the result points at `{`. With neither present, `i` comes back unchanged.
std::optional<std::size_t> gql_skip_args_and_directives(std::string_view t, std::size_t end, std::size_t i) {
  for (;;) {
    if (i < end && t[i] == '(') {
      const auto c = gql_close(t, end, i);
      if (!c) return std::nullopt;
      i = skip_ignored(t, *c + 1, end);
    }
    if (i < end && t[i] == '@') {
      ++i;
      if (i >= end || !((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') || t[i] == '_'))
        return std::nullopt;
      while (i < end && (is_js_word(t[i]) && t[i] != '$')) ++i;
      i = skip_ignored(t, i, end);
      continue;
    }
    return i;
  }
}

// Returns `i` itself when no word starts there, which callers use as the test for "no word". '$'
// is excluded, so a variable such as `$id` is not read as a name.
std::size_t read_word(std::string_view t, std::size_t i, std::size_t end) {
  if (i >= end || !((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') || t[i] == '_')) return i;
  while (i < end && is_js_word(t[i]) && t[i] != '$') ++i;
  return i;
}

// The first root field of an anonymous or unnamed operation.
std::optional<std::string> root_field(std::string_view q) {
  // Walks an optional keyword, an optional name, variables and directives up to the opening brace,
  // then reads the selection. `query ($id: ID!) { user(id: $id) { name } }` skips the
  // parenthesised part and gives "user"; the short form `{ me }` gives "me".
  const std::size_t end = q.size();
  std::size_t i = skip_ignored(q, 0, end);
  const std::size_t w = read_word(q, i, end);
  const std::string_view kw = q.substr(i, w - i);
  if (kw == "query" || kw == "mutation" || kw == "subscription") {
    i = skip_ignored(q, w, end);
    i = skip_ignored(q, read_word(q, i, end), end);
    const auto past = gql_skip_args_and_directives(q, end, i);
    if (!past) return std::nullopt;
    i = *past;
  }
  // Other definitions, such as a leading `fragment`, stop here because their keyword was not
  // consumed.
  if (i >= end || q[i] != '{') return std::nullopt;
  i = skip_ignored(q, i + 1, end);
  for (;;) {
    std::size_t e = read_word(q, i, end);
    // A fragment spread starts with dots, not with a word, so a selection that opens with one
    // gives no field.
    if (e == i) return std::nullopt;
    std::string_view field = q.substr(i, e - i);
    i = skip_ignored(q, e, end);
    // The word before a colon is an alias; the field is the word after it. `{ me: viewer { id } }`
    // gives "viewer".
    if (i < end && q[i] == ':') {
      i = skip_ignored(q, i + 1, end);
      e = read_word(q, i, end);
      if (e == i) return std::nullopt;
      field = q.substr(i, e - i);
      i = skip_ignored(q, e, end);
    }
    // Introspection fields say nothing about the operation, so their arguments, directives and
    // sub-selection are skipped and the next field is tried: `{ __typename user }` gives "user".
    if (!field.starts_with("__")) return std::string(field);
    const auto past = gql_skip_args_and_directives(q, end, i);
    if (!past) return std::nullopt;
    i = *past;
    if (i < end && q[i] == '{') {
      const auto c = gql_close(q, end, i);
      if (!c) return std::nullopt;
      i = skip_ignored(q, *c + 1, end);
    }
  }
}

// Neither preceded nor followed by an identifier byte, somewhere in the text.
bool free_word(std::string_view s, std::string_view w) {
  for (std::size_t p = s.find(w); p != std::string_view::npos; p = s.find(w, p + 1)) {
    const std::size_t e = p + w.size();
    if ((p == 0 || !is_js_word(s[p - 1])) && (e >= s.size() || !is_js_word(s[e]))) return true;
  }
  return false;
}

// `new` (not glued to an identifier) before the type and its qualifier chain.
bool after_new_qualified(std::string_view s, std::size_t p) {
  // Walks back over the qualifiers one segment at a time. For `new A.B.GraphQLRequest`, b moves
  // from the type name to B and then to A, after which a blank and `new` must come before it.
  std::size_t b = p;
  while (b >= 2 && s[b - 1] == '.' && is_js_word(s[b - 2])) {
    b -= 1;
    while (b > 0 && is_js_word(s[b - 1])) --b;
  }
  std::size_t k = b;
  while (k > 0 && is_html_space(s[k - 1])) --k;
  // k == b means there is no blank between the keyword and the type, so there is no separate `new`
  // to find.
  if (k == b || k < 3 || s.substr(k - 3, 3) != "new") return false;
  // Turns down a longer word that merely ends in "new", such as `renew`.
  return k == 3 || !is_js_word(s[k - 4]);
}

// True when the first non-blank byte of the line holding `p` is '/' or '*', which covers line
// comments and the starred inner lines of block comments.
bool comment_line_start(std::string_view s, std::size_t p) {
  // rfind includes its start position, hence p - 1; at p == 0 that would wrap around and search
  // the whole text.
  const std::size_t nl = p == 0 ? std::string_view::npos : s.rfind('\n', p - 1);
  std::size_t first = nl == std::string_view::npos ? 0 : nl + 1;
  while (first < p && is_html_space(s[first])) ++first;
  return first < p && (s[first] == '/' || s[first] == '*');
}

// The matching closer of the bracket at `open`, over ( [ { alike, stepping
// over C# comments and literals.
std::optional<std::size_t> cs_match(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size();) {
    const auto [opaque, next] = cs_skip_opaque(s, s.size(), i);
    if (opaque) {
      // The max guarantees at least one byte of progress, whatever end the skipper reports.
      i = std::max(next, i + 1);
      continue;
    }
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return i;
    ++i;
  }
  return std::nullopt;
}

// A literal's text when the next non-is_html_space byte after it is one of `closers`.
std::optional<std::string> literal_value(std::string_view s, std::size_t at, std::string_view closers) {
  // Interpolated literals are refused because their text is not the final value. The closer test
  // refuses a literal that is just part of an expression: in `"a" + rest` the next byte is '+', so
  // nothing is returned.
  const CsLiteral lit = cs_literal(s, s.size(), at);
  if (!lit.read || lit.interpolated) return std::nullopt;
  std::size_t k = lit.end;
  while (k < s.size() && is_html_space(s[k])) ++k;
  if (k >= s.size() || closers.find(s[k]) == std::string_view::npos) return std::nullopt;
  return lit.text;
}

// The query text of `new GraphQLRequest(...) { Query = ... }` after the type name.
std::optional<std::string> dotnet_query(std::string_view s, std::size_t i) {
  // The constructor argument gives a provisional text, which a `Query =` member in the initializer
  // then replaces. Without such a member the constructor's text is returned.
  std::optional<std::string> text;
  while (i < s.size() && is_html_space(s[i])) ++i;
  if (i < s.size() && s[i] == '(') {
    std::size_t j = i + 1;
    while (j < s.size() && is_html_space(s[j])) ++j;
    // Allows for the named argument form `query: "..."`. The colon is required, so j stays put for
    // an identifier that merely begins with "query".
    if (s.substr(j).starts_with("query")) {
      std::size_t k = j + 5;
      while (k < s.size() && is_html_space(s[k])) ++k;
      if (k < s.size() && s[k] == ':') {
        j = k + 1;
        while (j < s.size() && is_html_space(s[j])) ++j;
      }
    }
    text = literal_value(s, j, ",)");
    const auto close = cs_match(s, i);
    // An unclosed argument list leaves no reliable place to look for the initializer, so even a
    // literal already read is dropped.
    if (!close) return std::nullopt;
    i = *close + 1;
    while (i < s.size() && is_html_space(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '{') {
    const auto close = cs_match(s, i);
    if (!close) return text;
    int depth = 0;
    // True where a member name may start: at the beginning of the initializer and after a comma at
    // depth 0. It keeps a `Query` inside a nested value or an expression from being taken for the
    // member.
    bool member = true;
    for (std::size_t k = i + 1; k < *close;) {
      const auto [opaque, next] = cs_skip_opaque(s, *close, k);
      if (opaque) {
        // A comment, which starts with '/', may stand before a member name and leaves the flag
        // alone; a literal ends the chance.
        if (s[k] != '/') member = false;
        k = std::max(next, k + 1);
        continue;
      }
      const char c = s[k];
      if (is_html_space(c)) {
        ++k;
      } else if (c == '(' || c == '[' || c == '{') {
        ++depth, member = false, ++k;
      } else if (c == ')' || c == ']' || c == '}') {
        depth = std::max(0, depth - 1), member = false, ++k;
      } else if (c == ',') {
        member = depth == 0, ++k;
      } else if (depth == 0 && member && is_js_word(c)) {
        std::size_t e = k;
        while (e < *close && is_js_word(s[e])) ++e;
        std::size_t q = e;
        while (q < *close && is_html_space(s[q])) ++q;
        // The second '=' is tested so that a comparison `Query == x` is not read as an assignment.
        if (s.substr(k, e - k) == "Query" && q < *close && s[q] == '=' && !(q + 1 < *close && s[q + 1] == '=')) {
          ++q;
          while (q < *close && is_html_space(s[q])) ++q;
          // Returns even when the value is no plain literal: the initializer overrides the
          // constructor, so the constructor's text would be the wrong query.
          return literal_value(s, q, ",}");
        }
        member = false;
        k = e;
      } else {
        member = false;
        ++k;
      }
    }
  }
  return text;
}

// The call-site needles, then the texts the later passes start from, found in
// the scanners' shared pass.
const vesk_core::MultiFind& graphql_op_finder() {
  // The order is a contract with extract_graphql_operation_nodes, which reads flags 0 to
  // NEEDLES.size() - 1 as the call-site needles and the next three as the gql tag, the Go import
  // and the .NET client.
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> all;
    for (const Needle& n : NEEDLES) all.push_back(n.text);
    all.insert(all.end(), {"gql`", MACHINEBOX_IMPORT, "GraphQL.Client"});
    return vesk_core::MultiFind(all, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early graphql_op_finder_early([] { graphql_op_finder(); });

}  // namespace

// The environment is read once per process, so later changes have no effect. An unset or empty
// variable and the value "0" all mean off.
bool graphql_debug() {
  static const bool on = [] {
    const char* v = std::getenv("VESK_GRAPHQL_DEBUG");
    if (v == nullptr) return false;
    const std::string_view t(v);
    return !t.empty() && t != "0";
  }();
  return on;
}

// The keyword must open the trimmed body and be followed by a space. `query($id: ID!) {...}` and
// the short form `{ me }` therefore give no name here, and the client-request pass falls back to
// root_field for them.
std::optional<std::string> extract_operation_from_body(std::string_view body) {
  const std::string_view t = ws::trim(body);
  for (std::string_view kw : {"query ", "mutation ", "subscription "}) {
    if (!t.starts_with(kw)) continue;
    std::string name = sdl_field_name(t.substr(kw.size()));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Names are collected in three passes and emitted as call sites, then tagged documents, then
// client requests. A name is emitted once, so this order decides which line and confidence it
// keeps.
GraphqlNodes extract_graphql_operation_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                             vesk_core::RepoId repo) {
  GraphqlNodes out;
  std::unordered_set<std::string> seen;
  code_guard::LazyGuard guard(path, source);
  // The line table is made when a document needs a line: most files hold none.
  std::vector<std::size_t> newlines;
  bool newlines_made = false;
  auto line_of = [&](std::size_t offset) {
    if (!newlines_made) {
      for (std::size_t i = source.find('\n'); i != std::string_view::npos; i = source.find('\n', i + 1))
        newlines.push_back(i);
      newlines_made = true;
    }
    return clamp_line(static_cast<std::size_t>(std::lower_bound(newlines.begin(), newlines.end(), offset) -
                                            newlines.begin()));
  };
  auto emit = [&](const std::string& name, std::uint32_t line, vesk_core::Confidence conf) {
    // The first emission of a name wins. A name taken from a call site stays Medium even if a
    // tagged document with the same name would have been Strong.
    if (!seen.insert(name).second) return;
    const std::string qname = "graphql_op:" + name;
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::GRAPHQL_OPERATION, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, conf, {}});
    out.nav.record(id, name, qname, vesk_core::node_kind::GRAPHQL_OPERATION, module);
    out.anchors.push_back(anchor::Anchor{id, line});
  };

  // Pass 1: client call sites, at most one per line.
  std::optional<GqlContext> ctx;
  // The outer optional tells whether the search has run, the inner one whether it found a name, so
  // a file without a named document is not searched again at each site.
  std::optional<std::optional<std::string>> tag_name;  // the file's first tagged document name, computed once
  std::vector<std::pair<std::string, std::uint32_t>> sites;
  std::uint64_t rejected[3] = {0, 0, 0};
  // A line can hold a needle only if the file does: most files hold none, and
  // one search of the whole text per needle is cheaper than one per line.
  // Lines are searched only for the needles the file holds.
  const std::vector<bool> file_holds = graphql_op_finder().present(source);
  std::array<bool, NEEDLES.size()> held{};
  for (std::size_t k = 0; k < NEEDLES.size(); ++k) held[k] = file_holds[k];
  const bool holds_gql_tag = file_holds[NEEDLES.size()], holds_machinebox = file_holds[NEEDLES.size() + 1],
             holds_dotnet_client = file_holds[NEEDLES.size() + 2];
  const bool any_needle = std::find(held.begin(), held.end(), true) != held.end();
  auto line_holds = [&](std::size_t k, std::string_view t) { return held[k] && t.find(NEEDLES[k].text) != t.npos; };
  // With no needle in the file, starting at the end skips the line loop altogether.
  std::size_t start = any_needle ? 0 : source.size();
  for (std::size_t ln = 0; start < source.size(); ++ln) {
    const std::size_t nl = source.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? source.size() : nl;
    const std::size_t line_start = start;
    const std::string_view line = source.substr(start, end - start);
    start = nl == std::string_view::npos ? source.size() : nl + 1;
    // A needle starts and ends with bytes no trim takes, so the line holds it
    // where its trimmed text does: only a line holding one is trimmed.
    bool any_here = false;
    for (std::size_t k = 0; k < NEEDLES.size() && !any_here; ++k) any_here = line_holds(k, line);
    if (!any_here) continue;
    const std::string_view trimmed = ws::trim(line);
    // tRPC clients have hooks with the same names. Such lines are left out before any judging and
    // are not counted as rejected.
    if (trpc::is_trpc_client_line(trimmed)) continue;
    // The import context is worked out at the first candidate line and reused for the rest of the
    // file.
    if (!ctx) ctx = gql_context(source);
    bool kept = false;
    for (std::size_t k = 0; k < NEEDLES.size(); ++k) {
      const Needle& n = NEEDLES[k];
      if (!line_holds(k, line)) continue;
      bool accepted = false;
      for (std::size_t p = line.find(n.text); p != std::string_view::npos && !accepted; p = line.find(n.text, p + 1)) {
        // The guard and arg_shape work on offsets into the whole source, not the line, so an
        // argument that starts on the next line is still seen.
        const std::size_t at = line_start + p;
        if (!guard.is_code(at)) continue;
        const ArgShape shape = arg_shape(source, at + n.text.size());
        switch (n.kind) {
          case SiteKind::Hook:
            // TanStack Query also exports useQuery and useMutation, so a file that has it and no
            // GraphQL client is refused. An object without an operation key is refused whatever
            // the imports.
            accepted = (shape == ArgShape::OperationObject || shape == ArgShape::Identifier) &&
                       !(ctx->tanstack && !ctx->client);
            break;
          case SiteKind::Client:
            // An object with an operation key is evidence enough by itself. A bare identifier, as
            // in `client.query(q)`, fits many other libraries, so it needs a GraphQL client or a
            // gql tag in the file.
            accepted = shape == ArgShape::OperationObject ||
                       (shape == ArgShape::Identifier && (ctx->client || ctx->gql_tag));
            break;
          case SiteKind::Request:
            // The argument's shape is not used here; the import decides. The byte test refuses
            // `myrequest(` but lets `client.request(` through.
            accepted = (at == 0 || !is_js_word(source[at - 1])) && ctx->graphql_request;
            break;
        }
      }
      if (!accepted) {
        // Counted once per needle and line, however many of its occurrences on that line were
        // turned down.
        ++rejected[static_cast<int>(n.kind)];
        continue;
      }
      if (!tag_name) {
        tag_name.emplace();
        // Tags are tried in list order, not text order, and the first one present in the file
        // settles the matter even if its document has no name.
        for (std::string_view tag : {"gql`", "gql(`", "gql(\"", "graphql(`", "graphql(\""}) {
          const std::size_t t = source.find(tag);
          if (t == std::string_view::npos) continue;
          *tag_name = extract_operation_from_body(source.substr(t + tag.size()));
          break;
        }
      }
      // Sites in a file share the name of that one document, so emit keeps just the first of them.
      // Without a name the needle minus its '(' is used: "useQuery(" becomes "useQuery".
      sites.emplace_back(*tag_name ? **tag_name : std::string(n.text.substr(0, n.text.size() - 1)), clamp_line(ln));
      kept = true;
      break;
    }
    (void)kept;
  }
  if (ctx && graphql_debug()) {
    std::string labels;
    for (const auto l : ctx->label()) labels += (labels.empty() ? "" : "+") + std::string(l);
    vesk_core::diag::diag_line(fmt::format("[graphql-ops] kept={} rejected={} hook={} client={} request={} context={}",
                                           sites.size(), rejected[0] + rejected[1] + rejected[2], rejected[0],
                                           rejected[1], rejected[2], labels.empty() ? "none" : labels));
  }
  for (const auto& [name, line] : sites) emit(name, line, vesk_core::Confidence::Medium);

  // Pass 2: named documents.
  std::vector<std::pair<std::string, std::size_t>> documents;
  for (std::size_t p = holds_gql_tag ? source.find("gql`") : std::string_view::npos; p != std::string_view::npos;
       p = source.find("gql`", p + 4)) {
    if (!guard.is_code(p)) continue;
    // The text handed over runs to the end of the source, because the operation keyword is looked
    // for only at its start. Unnamed documents are dropped.
    if (auto name = extract_operation_from_body(source.substr(p + 4))) documents.emplace_back(std::move(*name), p);
  }

  // Pass 3: requests of the machinebox Go client.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> requests;
  std::vector<std::string> aliases;
  for (std::size_t p = holds_machinebox ? source.find(MACHINEBOX_IMPORT) : std::string_view::npos;
       p != std::string_view::npos;
       p = source.find(MACHINEBOX_IMPORT, p + 1)) {
    const std::size_t nl = p == 0 ? std::string_view::npos : source.rfind('\n', p - 1);
    const std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
    // What stands between the line start and the quoted path decides the alias. It handles `import
    // gql "..."` as well as a bare `gql "..."` line inside an import group.
    std::string_view before = ws::trim(source.substr(ls, p - ls));
    if (before == "import") before = {};
    else if (before.starts_with("import") && before.size() > 6 && is_html_space(before[6])) before = ws::trim(before.substr(6));
    std::string alias;
    // Without an alias the package name applies. A dot import puts NewRequest in scope
    // unqualified, hence the empty alias, while `_` makes no name usable, so the import is
    // skipped. A commented-out import fails is_ident on its slashes.
    if (before.empty()) alias = "graphql";
    else if (before == ".") alias = "";
    else if (before == "_" || !is_ident(before)) continue;
    else alias = std::string(before);
    if (std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) aliases.push_back(std::move(alias));
  }
  for (const auto& alias : aliases) {
    const std::string call = alias.empty() ? "NewRequest(" : alias + ".NewRequest(";
    for (std::size_t p = source.find(call); p != std::string_view::npos; p = source.find(call, p + 1)) {
      // Refuses a longer identifier or a member chain, such as `mygraphql.NewRequest(`, and for a
      // dot import any `other.NewRequest(`.
      if (p > 0 && (source[p - 1] == '.' || is_js_word(source[p - 1]))) continue;
      const std::size_t nl = p == 0 ? std::string_view::npos : source.rfind('\n', p - 1);
      std::size_t first = nl == std::string_view::npos ? 0 : nl + 1;
      while (first < p && is_html_space(source[first])) ++first;
      if (first < p && (source[first] == '/' || source[first] == '*')) continue;
      if (!guard.is_code(p)) continue;
      std::size_t i = p + call.size();
      while (i < source.size() && is_html_space(source[i])) ++i;
      std::optional<std::string> query;
      std::size_t after = std::string_view::npos;
      if (i < source.size() && source[i] == '`') {
        const std::size_t close = source.find('`', i + 1);
        if (close != std::string_view::npos) {
          query = std::string(source.substr(i + 1, close - i - 1));
          after = close + 1;
        }
      } else if (i < source.size() && source[i] == '"') {
        if (auto s = escaped_string(source, i + 1)) {
          query = std::move(s->first);
          after = s->second;
        }
      }
      if (query) {
        while (after < source.size() && is_html_space(source[after])) ++after;
        // Only a literal that makes up the whole argument is the query. In `"query A " + rest` the
        // next byte is '+', so the text is discarded.
        if (after >= source.size() || (source[after] != ',' && source[after] != ')')) query.reset();
      }
      // A request whose query cannot be read is still stored, so that it shows up in the unread
      // count.
      requests.emplace_back(p, std::move(query));
    }
  }
  // Taken before the .NET requests join the same vector, to report the two clients separately.
  const std::size_t machinebox = requests.size();
  std::size_t graphql_client = 0;
  if (holds_dotnet_client && free_word(source, "GraphQL.Client")) {
    for (std::string_view type : {"GraphQLRequest", "GraphQLHttpRequest"}) {
      for (std::size_t p = source.find(type); p != std::string_view::npos; p = source.find(type, p + type.size())) {
        const std::size_t te = p + type.size();
        // Both ends must be free of identifier bytes, so `GraphQLRequestOptions` is not taken for
        // the request type.
        if ((p > 0 && is_js_word(source[p - 1])) || (te < source.size() && is_js_word(source[te]))) continue;
        if (!after_new_qualified(source, p) || comment_line_start(source, p) || !guard.is_code(p)) continue;
        requests.emplace_back(p, dotnet_query(source, te));
        ++graphql_client;
      }
    }
  }
  // Requests were added alias by alias and type by type. Sorting by offset makes the earliest use
  // of a name the one that emit keeps.
  std::stable_sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::size_t>> named;
  std::uint64_t by_name = 0, by_root_field = 0, unread = 0;
  for (const auto& [offset, query] : requests) {
    if (!query) {
      ++unread;
    } else if (auto name = extract_operation_from_body(*query)) {
      named.emplace_back(std::move(*name), offset);
      ++by_name;
    } else if (auto field = root_field(*query)) {
      named.emplace_back(std::move(*field), offset);
      ++by_root_field;
    } else {
      ++unread;
    }
  }
  // Comes after the last is_code call, so the report covers all three passes.
  guard.report("graphql_op");
  if (!requests.empty() && graphql_debug())
    vesk_core::diag::diag_line(fmt::format(
        "[graphql-ops] client-request machinebox={} graphql-client={} named={} root_field={} unread={}",
        machinebox, graphql_client, by_name, by_root_field, unread));

  // Tagged documents go before client requests, so a name found in both keeps Strong confidence
  // and the document's line.
  for (const auto& [name, offset] : documents) emit(name, line_of(offset), vesk_core::Confidence::Strong);
  for (const auto& [name, offset] : named) emit(name, line_of(offset), vesk_core::Confidence::Medium);
  return out;
}

}  // namespace vesk_code_extractors::graphql
