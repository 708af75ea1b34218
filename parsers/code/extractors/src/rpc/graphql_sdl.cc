// GraphQL schema text: the root types and their fields, read line by line
// from schema files and from the string literals of code that hold SDL.
#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
using Region = std::pair<std::size_t, std::size_t>;

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;

using vesk_code_domain::clamp_line;

// Runs parallel to ROOT_HEADS: root_header() matches a head and returns the name at the same
// index, so both lists must keep one order.
constexpr std::array<std::string_view, 3> ROOTS{"Query", "Mutation", "Subscription"};
// "type " and each root's name: every line outside a root block is asked.
constexpr std::array<std::string_view, 3> ROOT_HEADS{"type Query", "type Mutation", "type Subscription"};

// The root type a header line opens ("type Query {", or with an implements
// clause before its brace), when it does.
std::optional<std::string_view> root_header(std::string_view t) {
  if (!t.starts_with("type ")) return std::nullopt;
  for (std::size_t r = 0; r < ROOTS.size(); ++r) {
    const std::string_view head = ROOT_HEADS[r];
    if (!t.starts_with(head)) continue;
    // What follows the head must start with a space, so "type QueryResult {" opens no root. The
    // brace has to stand on the header line itself.
    const std::string_view rest = t.substr(head.size());
    if (rest.starts_with(" {")) return ROOTS[r];
    if (rest.starts_with(" implements ") && rest.find('{') != std::string_view::npos) return ROOTS[r];
  }
  return std::nullopt;
}

// Count of '"""' markers on a line: an odd count opens or closes a description.
std::size_t triple_quotes(std::string_view t) {
  std::size_t n = 0;
  // Stepping by three keeps markers from overlapping: `"""one line"""` counts 2, which is even and
  // so leaves the description state alone.
  for (std::size_t p = t.find("\"\"\""); p != std::string_view::npos; p = t.find("\"\"\"", p + 3)) ++n;
  return n;
}

// Parentheses a field line leaves open, strings skipped.
long paren_balance(std::string_view t) {
  // The result may be negative, as for "): [User]", which gives -1; sdl_resolvers() adds it to the
  // running depth and clamps at 0.
  long depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"') {
      const std::size_t e = t.find('"', i + 1);
      // A string left open on this line ends the count, since the rest of the line belongs to the
      // string.
      if (e == std::string_view::npos) break;
      i = e;
    } else if (t[i] == '(') {
      ++depth;
    } else if (t[i] == ')') {
      --depth;
    }
  }
  return depth;
}

// The start offsets of the lines whose trimmed text equals the terminator.
std::vector<std::size_t> terminator_lines(std::string_view source, std::string_view term) {
  // Filled by one forward walk, so the offsets ascend; the binary search in gql_literal_regions()
  // relies on that.
  std::vector<std::size_t> out;
  std::size_t start = 0;
  while (start < source.size()) {
    const std::size_t nl = source.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? source.size() : nl;
    // Trimming lets an indented terminator match, while a line with any other text on it does not.
    if (ws::trim(source.substr(start, end - start)) == term) out.push_back(start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// One pass with a small state: outside a root block it looks only for headers, and inside one it
// takes the first name on each line as a field. Hits come out in line order, numbered from
// `first_line`, which stands for the first line of `text`.
std::vector<SdlHit> sdl_resolvers(std::string_view text, std::uint32_t first_line) {
  std::vector<SdlHit> hits;
  bool in_root = false;
  bool in_description = false;
  long open_args = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; start < text.size(); ++i) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::uint32_t ln = clamp_line(static_cast<std::size_t>(first_line) + i);
    // Outside a root block only the line's start and braces are read: its
    // trailing white space is left on.
    std::string_view t = in_root ? ws::trim(line) : ws::trim_start(line);
    if (in_root) {
      // A description or an argument list left open yields no field.
      const bool was_description = in_description;
      // An odd count of markers flips the state. The value from before the flip is kept so that
      // the line closing a description is skipped too.
      if (triple_quotes(t) % 2 == 1) in_description = !in_description;
      if (was_description || t.starts_with("\"\"\"")) continue;
      // Keeps arguments from being read as fields. "posts(" leaves 1 open, "first: Int" is
      // skipped, and "): [Post]" brings the depth back to 0, so the next line can be a field.
      // Descriptions are handled first, so their parentheses are not counted.
      if (open_args > 0) {
        open_args = std::max(0L, open_args + paren_balance(t));
        continue;
      }
      if (t.starts_with('#')) continue;
      if (t.starts_with('}')) {
        in_root = false;
        continue;
      }
      std::string name = sdl_field_name(t);
      // Blank lines, directives and quoted descriptions give an empty name; is_ident() drops names
      // that start with a digit.
      if (!name.empty() && is_ident(name)) hits.push_back(SdlHit{std::move(name), ln, false});
      open_args = std::max(0L, paren_balance(t));
      continue;
    }
    // "extend type Query {" is read like the plain header once its first seven bytes are gone.
    if (t.size() > 6 && t.starts_with("extend ")) t = ws::trim_start(t.substr(7));
    if (const auto root = root_header(t)) {
      // The root is reported as a hit of its own, with is_root set, ahead of its fields.
      hits.push_back(SdlHit{std::string(*root), ln, true});
      // A header whose braces close on its own line opens no block.
      const auto opens = std::count(t.begin(), t.end(), '{');
      const auto closes = std::count(t.begin(), t.end(), '}');
      // "type Query {" has 1 opening brace against 0 closing ones and enters the block; "type
      // Query { a: Int }" is even at 1 and 1, so the lines after it are not read as fields.
      in_root = opens > closes;
      // State left from an earlier block must not leak in, or the first fields of this one would
      // be skipped.
      in_description = false;
      open_args = 0;
    }
  }
  return hits;
}

// `at` is the byte after the bound name. The result is the offset where the value starts, not
// proof that a literal is there; the caller tests that with literal_body().
std::optional<std::size_t> binding_value(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_html_space(text[i])) ++i;
  if (i >= text.size()) return std::nullopt;
  // Refuses "==" and "=>", which are a comparison and an arrow, not an assignment.
  auto eq_ok = [&](std::size_t e) { return e + 1 >= text.size() || (text[e + 1] != '=' && text[e + 1] != '>'); };
  if (text[i] == '=') {
    if (!eq_ok(i)) return std::nullopt;
    return skip_block_comment(text, i + 1);
  }
  if (text[i] == ':') {
    if (i + 1 < text.size() && text[i + 1] == ':') return std::nullopt;
    const std::size_t p = skip_block_comment(text, i + 1);
    // An object property such as typeDefs: `...` has its literal right after the colon. Anything
    // else is tried as a type annotation, below.
    if (literal_body(text, p)) return p;
    for (std::size_t j = p; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '=') {
        if (!eq_ok(j)) return std::nullopt;
        return skip_block_comment(text, j + 1);
      }
      // For `typeDefs: string = "..."` the walk crosses the type up to the equals sign. A byte
      // outside this set, such as a newline, a parenthesis or a brace, means no plain annotation,
      // and the binding is given up.
      const bool type_byte = is_js_word(c) || std::string_view(" \t.<>[]|&?,").find(c) != std::string_view::npos;
      if (!type_byte) return std::nullopt;
    }
  }
  return std::nullopt;
}

// Each needle points to a literal in its own way, and the result is the ranges of the bodies,
// without quotes or heredoc markers.
std::vector<Region> gql_literal_regions(std::string_view s) {
  enum class Finder { Tag, Marker, Call, Binding, Heredoc, Magic };
  struct Row {
    std::string_view needle;
    Finder finder;
    std::string_view terminator;
  };
  // The finder's flags are matched to these rows by index. The terminator is used by the Heredoc
  // rows alone.
  static constexpr std::array<Row, 19> ROWS{{{"gql`", Finder::Tag, ""},
                                             {"graphql`", Finder::Tag, ""},
                                             {"/* GraphQL */", Finder::Marker, ""},
                                             {"gql(", Finder::Call, ""},
                                             {"graphql(", Finder::Call, ""},
                                             {"buildSchema(", Finder::Call, ""},
                                             {"MustParseSchema(", Finder::Call, ""},
                                             {"ParseSchema(", Finder::Call, ""},
                                             {"from_definition(", Finder::Call, ""},
                                             {"typeDefs", Finder::Binding, ""},
                                             {"type_defs", Finder::Binding, ""},
                                             {"<<~GRAPHQL", Finder::Heredoc, "GRAPHQL"},
                                             {"<<-GRAPHQL", Finder::Heredoc, "GRAPHQL"},
                                             {"<<GRAPHQL", Finder::Heredoc, "GRAPHQL"},
                                             {"<<~GQL", Finder::Heredoc, "GQL"},
                                             {"<<-GQL", Finder::Heredoc, "GQL"},
                                             {"<<GQL", Finder::Heredoc, "GQL"},
                                             {"#graphql", Finder::Magic, ""},
                                             {"# graphql", Finder::Magic, ""}}};
  std::vector<Region> out;
  // Filled on first need and shared by the three heredoc spellings of a terminator. An unset value
  // means not yet searched, unlike an empty list, which means no such line exists.
  std::optional<std::vector<std::size_t>> term_graphql, term_gql;
  auto skip_blanks = [&](std::size_t i) {
    while (i < s.size() && is_html_space(s[i])) ++i;
    return i;
  };
  auto push = [&](std::optional<Region> r) {
    if (r) out.push_back(*r);
  };
  // One pass finds which needles the text holds; only those are searched for.
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles;
    for (const auto& row : ROWS) needles.push_back(row.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  const std::vector<bool> held = finder.present(s);
  for (std::size_t k = 0; k < ROWS.size(); ++k) {
    if (!held[k]) continue;
    const auto& row = ROWS[k];
    const std::string_view n = row.needle;
    for (std::size_t p = s.find(n); p != std::string_view::npos; p = s.find(n, p + 1)) {
      const bool after_ident = p > 0 && is_js_word(s[p - 1]);
      const std::size_t end = p + n.size();
      const bool before_ident = end < s.size() && is_js_word(s[end]);
      switch (row.finder) {
        case Finder::Tag:
          // A longer name ending in the tag, or a member access such as x.gql, is not the tag
          // itself.
          if (after_ident || (p > 0 && s[p - 1] == '.')) break;
          // The needle ends with the backtick, so the literal opens on its last byte.
          push(literal_body(s, end - 1));
          break;
        case Finder::Marker:
          push(literal_body(s, skip_blanks(end)));
          break;
        case Finder::Call:
          // Also keeps "ParseSchema(" from matching a second time inside "MustParseSchema(".
          if (after_ident) break;
          push(literal_body(s, skip_blanks(end)));
          break;
        case Finder::Binding:
          if (after_ident || before_ident) break;
          if (const auto v = binding_value(s, end)) push(literal_body(s, *v));
          break;
        case Finder::Heredoc: {
          if (after_ident || before_ident) break;
          // A heredoc body starts on the line after its opener; the rest of the opener's line is
          // not part of it.
          const std::size_t nl = s.find('\n', end);
          if (nl == std::string_view::npos) break;
          auto& lines = row.terminator == "GRAPHQL" ? term_graphql : term_gql;
          if (!lines) lines = terminator_lines(s, row.terminator);
          // The first terminator line at or after the body's start closes it. The range stops
          // where that line begins, and with no such line nothing is recorded.
          const auto it = std::lower_bound(lines->begin(), lines->end(), nl + 1);
          if (it != lines->end()) out.emplace_back(nl + 1, *it);
          break;
        }
        case Finder::Magic: {
          // The comment must be the first thing in its literal, so the walk goes back over white
          // space to the opening quote. Only a backtick or three equal quotes are accepted there.
          std::size_t b = p;
          while (b > 0 && is_html_space(s[b - 1])) --b;
          if (b == 0) break;
          const char c = s[b - 1];
          if (c == '`') {
            push(literal_body(s, b - 1));
          } else if ((c == '"' || c == '\'') && b >= 3 && s[b - 2] == c && s[b - 3] == c) {
            push(literal_body(s, b - 3));
          }
          break;
        }
      }
    }
  }
  // One body can be found by two needles, as when a gql tag's text starts with #graphql. Sorting
  // makes such twins adjacent for unique(), and extract_graphql_resolver_nodes() needs ascending
  // starts to count lines.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {
// An empty text makes the finder above and holds no region.
const vesk_core::MultiFind::Early gql_literal_finder_early([] { gql_literal_regions({}); });
}  // namespace

GraphqlNodes resolver_nodes(const std::vector<std::pair<std::string, std::uint32_t>>& rows, vesk_core::NodeId module,
                            vesk_core::RepoId repo) {
  GraphqlNodes out;
  // The views point into the strings of `rows`, which stay unchanged through the loop.
  std::unordered_set<std::string_view> seen;
  for (const auto& [name, line] : rows) {
    // The first row of a name wins and later ones are dropped, so the order of `rows` decides
    // which line the anchor gets.
    if (!seen.insert(name).second) continue;
    const std::string qname = "graphql_resolver:" + name;
    // The module is not among the parts of the id; it goes only into the nav record.
    const auto id = vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::GRAPHQL_RESOLVER, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, vesk_core::node_kind::GRAPHQL_RESOLVER, module);
    out.anchors.push_back(anchor::Anchor{id, line});
  }
  return out;
}

GraphqlNodes extract_graphql_sdl_file_nodes(std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::vector<std::pair<std::string, std::uint32_t>> rows;
  // Lines count from 0. The hits are already in line order, so no sort is needed before
  // resolver_nodes() keeps the first of each name.
  for (auto& h : sdl_resolvers(source, 0)) rows.emplace_back(std::move(h.name), h.line);
  return resolver_nodes(rows, module, repo);
}

GraphqlNodes extract_graphql_resolver_nodes(std::string_view source, std::string_view lang,
                                            vesk_core::NodeId module, vesk_core::RepoId repo) {
  const DecoratorScan scan = decorator_scan(source, lang);
  std::vector<std::pair<std::string, std::uint32_t>> rows = scan.resolvers;
  // Rows from this index on come from SDL literals; the debug summary uses it to leave the
  // decorator rows out.
  const std::size_t decorator_rows = rows.size();
  const auto regions = gql_literal_regions(source);
  std::unordered_set<std::size_t> sdl_root_rows;
  // Region start lines from one walk over the text.
  std::size_t counted = 0, line = 0;
  for (const auto& [start, end] : regions) {
    // Checked before the subtraction and the iterator arithmetic below, which need start and end
    // in order and inside the text.
    if (end > source.size() || start > end) continue;
    // Adds only the newlines since the previous region's start, which works because the regions
    // are sorted. With three newlines before a body, its first line is 3 and a "type Query {" on
    // the next line is reported at 4.
    line += static_cast<std::size_t>(std::count(source.begin() + static_cast<std::ptrdiff_t>(counted),
                                                source.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    counted = start;
    for (auto& h : sdl_resolvers(source.substr(start, end - start), clamp_line(line))) {
      // Taken before the row is added, so rows.size() is the index the row is about to get.
      if (h.is_root) sdl_root_rows.insert(rows.size());
      rows.emplace_back(std::move(h.name), h.line);
    }
  }
  // Reporting only: nothing in this block changes `rows`. It runs before the sort below because
  // sdl_root_rows holds indexes into the unsorted list.
  if (graphql_debug()) {
    if (scan.needles != 0) {
      std::string roots;
      for (const auto& r : scan.roots) roots += (roots.empty() ? "" : ",") + r;
      vesk_core::diag::diag_line(fmt::format(
          "[graphql-decorators] lang={} import={} roots={} fields={} rejected lang={} import={} position={}", lang,
          scan.framework.value_or("none"), roots, scan.fields, scan.rejected_lang, scan.rejected_import,
          scan.rejected_position));
    }
    // Root headers outside every literal region.
    std::uint64_t unmarked = 0;
    for (const auto root : ROOTS) {
      // The doubled brace is fmt's escape for a single one, giving "type Query {".
      const std::string header = fmt::format("type {} {{", root);
      for (std::size_t p = source.find(header); p != std::string_view::npos; p = source.find(header, p + 1))
        if (std::none_of(regions.begin(), regions.end(), [&](const Region& r) { return r.first <= p && p < r.second; }))
          ++unmarked;
    }
    if (!regions.empty() || unmarked != 0) {
      std::string roots;
      std::uint64_t fields = 0;
      std::unordered_set<std::string_view> seen_roots;
      for (std::size_t i = decorator_rows; i < rows.size(); ++i) {
        // The name alone is not enough, since a field may itself be called "Query"; the recorded
        // index tells the two apart.
        const bool is_root = std::find(ROOTS.begin(), ROOTS.end(), rows[i].first) != ROOTS.end() &&
                             sdl_root_rows.contains(i);
        if (!is_root) {
          ++fields;
        } else if (seen_roots.insert(rows[i].first).second) {
          roots += (roots.empty() ? "" : ",") + rows[i].first;
        }
      }
      vesk_core::diag::diag_line(fmt::format("[graphql-sdl-code] literals={} roots={} fields={} unmarked_roots={}",
                                             regions.size(), roots, fields, unmarked));
    }
  }
  // Puts the earliest line of each name first, which is the one resolver_nodes() keeps. Being
  // stable, it leaves decorator rows ahead of SDL rows on the same line.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return resolver_nodes(rows, module, repo);
}

}  // namespace vesk_code_extractors::graphql
