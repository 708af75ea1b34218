// Angular declarations: decorated classes and guards.
#include "vesk/code_extractors/frontend/angular.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arg_list_ends.h"
#include "components_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::angular {

namespace {

// The needle includes the opening parenthesis, so the argument list starts right after a match.
struct DecoratorRow {
  std::string_view needle;
  vesk_core::NodeKindId kind;
};

constexpr DecoratorRow DECORATOR_ROWS[] = {{"@Component(", vesk_core::node_kind::COMPONENT},
                                           {"@Injectable(", vesk_core::node_kind::SERVICE},
                                           {"@Directive(", vesk_core::node_kind::DIRECTIVE},
                                           {"@Pipe(", vesk_core::node_kind::PIPE}};

// The decorators, found in the scanners' shared pass: doc comments full of
// "@param" made each row's own search stop at every '@'.
const vesk_core::MultiFind& decorator_finder() {
  // Needles go in by row order, so flag r of present() belongs to DECORATOR_ROWS[r].
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles;
    for (const DecoratorRow& row : DECORATOR_ROWS) needles.push_back(row.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early decorator_finder_early([] { decorator_finder(); });

}  // namespace

// Expects a line without leading blanks. The modifiers are stripped in the order the language
// writes them, so export default abstract class Foo gives Foo.
std::optional<std::string> extract_class_name(std::string_view line) {
  while (line.starts_with("export ")) line.remove_prefix(7);
  while (line.starts_with("default ")) line.remove_prefix(8);
  while (line.starts_with("abstract ")) line.remove_prefix(9);
  if (!line.starts_with("class ") || line.size() <= 6) return std::nullopt;
  return components::take_ident(line.substr(6));
}

// Works in two passes: each decorator is paired with the class declared after its argument list,
// then undecorated classes are searched for guards. Both fill one list, which is sorted and
// cleared of duplicates before nodes are made.
ComponentNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                     vesk_core::RepoId repo) {
  namespace uws = vesk_code_domain::unicode_ws;
  std::vector<std::pair<std::string, vesk_core::NodeKindId>> found;
  // One object serves all rows, because it remembers a scan that found no end and can answer later
  // calls from it.
  ArgListEnds ends(text);
  const std::vector<bool> held = decorator_finder().present(text);
  for (std::size_t r = 0; r < std::size(DECORATOR_ROWS); ++r) {
    if (!held[r]) continue;
    const DecoratorRow& row = DECORATOR_ROWS[r];
    for (std::size_t at = text.find(row.needle); at != std::string_view::npos;) {
      const std::size_t args = at + row.needle.size();
      const std::size_t close = ends.end_from(args);
      // An argument list that never ends names no class; the search goes on just inside it, so
      // later decorators are still seen.
      if (close == std::string_view::npos) {
        at = text.find(row.needle, args);
        continue;
      }
      // Moved on before the lines are read, so every way out of the inner loop makes progress.
      // Starting at close also passes over decorator text inside the arguments.
      at = text.find(row.needle, close);
      // The first line read is the rest of the decorator's own line, so @Injectable() export class
      // A is found too.
      std::size_t start = close;
      while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = uws::trim_start(line);
        // Blank lines, comment lines and a leftover ')' may stand between a decorator and its
        // class.
        const bool skip = line.empty() || line.starts_with("//") || line.starts_with("/*") || line.starts_with(')') ||
                          line.starts_with('*');
        if (!skip) {
          if (auto name = extract_class_name(line)) {
            found.emplace_back(std::move(*name), row.kind);
            break;
          }
          // Another decorator may follow on the way to the class. Any other line means this one
          // decorates something else, and the search ends without a name.
          if (!line.starts_with('@')) break;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
    }
  }
  // Keeps a decorated class from being listed again as a guard: an AuthGuard under @Injectable(
  // stays a service only.
  std::set<std::string> recorded;
  for (const auto& [name, kind] : found) recorded.insert(name);
  // A guard is a class whose name ends in "Guard": a text without those bytes
  // has none, and its lines need not be read one by one.
  std::size_t start = text.find("Guard") == std::string_view::npos ? text.size() + 1 : 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto name = extract_class_name(uws::trim_start(line)); name && name->ends_with("Guard") && !recorded.contains(*name)) {
      recorded.insert(*name);
      found.emplace_back(std::move(*name), vesk_core::node_kind::GUARD);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Sorting gives an order that does not depend on the rows, and puts equal pairs side by side, as
  // std::unique needs. A class with two different decorators keeps both entries.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.value < b.second.value;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  ComponentNodes out;
  for (const auto& [name, kind] : found) {
    std::string qname(module_qname);
    qname += "::";
    qname += name;
    // The kind goes into the id, so those two entries become two separate nodes.
    const auto id = vesk_core::NodeId::from_parts("code", repo, kind, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, kind, module);
  }
  return out;
}

}  // namespace vesk_code_extractors::angular
