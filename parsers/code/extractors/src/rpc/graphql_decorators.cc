// GraphQL roots and fields that TypeScript servers declare with NestJS or
// type-graphql decorators. Line scans with a short window after each
// decorator; the enclosing class of a root is found from one forward pass.
#include <algorithm>
#include <array>
#include <vector>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

// Order matters here: misplaced_needles treats index 7 and up as base-class needles and exempts
// them on class lines. A new decorator needle therefore belongs before "ObjectType):".
constexpr std::array<std::string_view, 9> DECORATOR_NEEDLES{
    "@Query(",          "@Mutation(",           "@Subscription(", "@Resolver(", "@ResolveField(",
    "@strawberry.type", "@strawberry.mutation", "ObjectType):",   "graphene.ObjectType"};
// Words that member_name can return for a line that declares no field. `if (x) {` would otherwise
// yield "if", and `constructor(private db: Db)` would yield "constructor".
constexpr std::array<std::string_view, 15> NOT_FIELDS{"if",     "get",    "set",     "for",      "async",
                                                      "while",  "await",  "public",  "static",   "return",
                                                      "private", "readonly", "function", "protected", "constructor"};

using vesk_code_domain::clamp_line;

// Only the needles the file holds (found in the scanners' shared pass) are
// counted one by one: most files hold none.
const vesk_core::MultiFind& decorator_needle_finder() {
  static const vesk_core::MultiFind finder(
      std::vector<std::string_view>(DECORATOR_NEEDLES.begin(), DECORATOR_NEEDLES.end()), false,
      vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early decorator_needle_finder_early([] { decorator_needle_finder(); });

std::uint64_t count_needles(std::string_view text) {
  const std::vector<bool> held = decorator_needle_finder().present(text);
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < DECORATOR_NEEDLES.size(); ++k) {
    if (!held[k]) continue;
    const std::string_view needle = DECORATOR_NEEDLES[k];
    // The search resumes past each hit, so hits of one needle do not overlap, but two needles can
    // count the same text: `class Query(graphene.ObjectType):` adds 2.
    for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) ++n;
  }
  return n;
}

const vesk_core::MultiFind& graphql_module_finder() {
  static const vesk_core::MultiFind finder({"@nestjs/graphql", "type-graphql"}, false,
                                           vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early graphql_module_finder_early([] { graphql_module_finder(); });

// Tries the text behind each quote, closing quotes included, and returns the first module name
// found in text order. The byte after the name must be a quote or a slash, so "type-graphql/dist"
// counts while "type-graphql-extra" does not.
std::optional<std::string_view> ts_framework(std::string_view text) {
  // Only a quoted module name counts; a file naming neither module anywhere
  // (as the scanners' shared pass tells) has no quote to look behind.
  const std::vector<bool> named = graphql_module_finder().present(text);
  if (!named[0] && !named[1]) return std::nullopt;
  for (std::size_t i = text.find_first_of("\"'"); i != std::string_view::npos; i = text.find_first_of("\"'", i + 1)) {
    const std::string_view rest = text.substr(i + 1);
    for (std::string_view name : {"@nestjs/graphql", "type-graphql"}) {
      // The strict size test keeps rest[name.size()] inside the text when the file ends right
      // after the name.
      if (rest.size() > name.size() && rest.starts_with(name)) {
        const char b = rest[name.size()];
        if (b == '"' || b == '\'' || b == '/') return name;
      }
    }
  }
  return std::nullopt;
}

// The views point into `text`, which must outlive them, and an index is a 0-based line number. A
// final newline adds no empty last line, and '\r' is dropped only before '\n': "a\r\nb\n" gives
// "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Each modifier is stripped at most once and in this order, so `export default abstract class A`
// passes and `abstract export class A` does not.
bool class_line(std::string_view line) {
  std::string_view t = ws::trim_start(line);
  for (std::string_view kw : {"export ", "default ", "abstract "})
    if (t.starts_with(kw)) t = ws::trim_start(t.substr(kw.size()));
  return t.starts_with("class ");
}

// Takes the last word before the first parenthesis, so modifiers fall away: `public async
// users(id: string)` gives "users". Without a parenthesis the whole line is searched, and the
// caller has to reject what is not a name.
std::string_view member_name(std::string_view t) {
  std::string_view head = ws::trim(t.substr(0, std::min(t.find('('), t.size())));
  const auto words = ws::split_ws(head);
  if (words.empty()) return {};
  std::string_view name = words.back();
  while (name.starts_with('*')) name.remove_prefix(1);
  while (name.ends_with('?')) name.remove_suffix(1);
  return name;
}

}  // namespace

void python_schema_scan(std::string_view text, DecoratorScan& out, const std::vector<std::string_view>& lines);
void csharp_schema_scan(std::string_view text, DecoratorScan& out, const std::vector<std::string_view>& lines);

// Counts needle hits that do not start at the line's first non-blank byte. In `  @Query(() =>
// User)` both the indent and the hit are at 2, so nothing is added; in `// @Query(` the hit is at
// 3 against an indent of 0, which adds 1.
std::uint64_t misplaced_needles(const std::vector<std::string_view>& lines) {
  std::uint64_t n = 0;
  for (const auto line : lines) {
    const std::size_t indent = line.size() - ws::trim_start(line).size();
    const bool is_class = ws::trim_start(line).starts_with("class ");
    for (std::size_t k = 0; k < DECORATOR_NEEDLES.size(); ++k) {
      // On a class line the two base-class needles stand in the base list by nature, so their
      // position says nothing there.
      if (is_class && k >= 7) continue;
      for (std::size_t p = line.find(DECORATOR_NEEDLES[k]); p != std::string_view::npos; p = line.find(DECORATOR_NEEDLES[k], p + DECORATOR_NEEDLES[k].size()))
        if (p != indent) ++n;
    }
  }
  return n;
}

// When a file is turned down for its language or its imports, the whole needle count is copied
// into the matching rejected counter. That is why the needles are counted before any of those
// tests.
DecoratorScan decorator_scan(std::string_view text, std::string_view language) {
  DecoratorScan out;
  if (language == "csharp") {
    // C# counts its own root-needle sites, and admits a file only by a
    // `using` of HotChocolate: a text never naming it is not split into lines.
    const bool may_admit = text.find("HotChocolate") != std::string_view::npos;
    csharp_schema_scan(text, out, may_admit ? lines_of(text) : std::vector<std::string_view>{});
    return out;
  }
  const bool ts = language == "typescript" || language == "vue" || language == "react" || language == "angular";
  out.needles = count_needles(text);
  if (language == "python") {
    // The Python schema libraries are known by an import naming them: a file
    // that never names either is rejected without being split into lines.
    if (text.find("strawberry") == std::string_view::npos && text.find("graphene") == std::string_view::npos) {
      out.rejected_import = out.needles;
      return out;
    }
    python_schema_scan(text, out, lines_of(text));
    return out;
  }
  if (!ts) {
    out.rejected_lang = out.needles;
    return out;
  }
  const auto framework = ts_framework(text);
  if (!framework) {
    out.rejected_import = out.needles;
    return out;
  }
  out.framework = std::string(*framework);
  const auto lines = lines_of(text);
  out.rejected_position = misplaced_needles(lines);

  std::vector<std::pair<std::string, std::uint32_t>> roots, fields;
  // A root is placed on the nearest class line above its decorator, or on the decorator's own line
  // when no class came before. Only the first decorator of each root is recorded.
  std::optional<std::size_t> last_class;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (class_line(lines[i])) last_class = i;
    const std::string_view t = ws::trim_start(lines[i]);
    for (std::string_view root : {"Query", "Mutation", "Subscription"}) {
      if (!t.starts_with("@" + std::string(root) + "(")) continue;
      if (std::none_of(out.roots.begin(), out.roots.end(), [&](const std::string& r) { return r == root; })) {
        out.roots.emplace_back(root);
        roots.emplace_back(std::string(root), clamp_line(last_class.value_or(i)));
      }
    }
  }
  // Roots and fields are gathered in separate passes, because a root is recorded once while each
  // decorator may give a field.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = ws::trim(lines[i]);
    if (!(t.starts_with("@Query(") || t.starts_with("@Mutation(") || t.starts_with("@Subscription(") ||
          t.starts_with("@ResolveField(")))
      continue;
    for (std::size_t j = i + 1; j < i + 4 && j < lines.size(); ++j) {
      const std::string_view m = ws::trim(lines[j]);
      if (m.empty() || m.starts_with('@')) continue;
      const std::string_view name = member_name(m);
      if (name.empty() || std::find(NOT_FIELDS.begin(), NOT_FIELDS.end(), name) != NOT_FIELDS.end() ||
          !is_ident(name))
        continue;
      fields.emplace_back(std::string(name), clamp_line(j));
      break;
    }
  }
  out.fields = fields.size();
  out.resolvers = std::move(roots);
  out.resolvers.insert(out.resolvers.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  // Roots were put in first and the sort is stable, so a root stays ahead of a field that shares
  // its line.
  std::stable_sort(out.resolvers.begin(), out.resolvers.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace vesk_code_extractors::graphql
