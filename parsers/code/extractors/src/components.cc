// React, Vue and Angular declarations read line by line with fixed prefixes.
#include "vesk/code_extractors/components.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nav_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::components {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
namespace nk = vesk_core::node_kind;

// Works on single bytes, so the first byte of a non-ASCII character ends an identifier.
bool ident_char(char c) { return nav_text::is_ascii_alpha(c) || nav_text::is_ascii_digit(c) || c == '_' || c == '$'; }

// Lines split at line feeds, a carriage return before one dropped.
template <class F>
void each_line(std::string_view text, F&& f) {
  // The "<=" lets empty text, and text ending in a line feed, deliver one last empty line. The
  // loop leaves through the break once no line feed remains.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A carriage return goes only when a line feed follows it; one at the very end of the text
    // stays in the last line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// One declaration shape. Both fields hold views, so they must point to storage that lives as long
// as the form; the static tables here use string literals.
struct Form {
  std::string_view prefix;
  std::vector<std::string_view> any_of;  // the whole line contains one of these (empty: no condition)
};

// The name after the first form whose prefix the trimmed line starts with, when
// that form's condition holds.
// With `whole_ascii`, a name that a non-ASCII character cuts short is none.
std::optional<std::string> name_by_forms(std::string_view line, const std::vector<Form>& forms,
                                         bool whole_ascii = false) {
  // The prefix is tested on the trimmed line, the condition on the whole line, so "=>" or a type
  // annotation may stand anywhere in it.
  const std::string_view trimmed = uws::trim_start(line);
  for (const Form& f : forms) {
    if (!trimmed.starts_with(f.prefix)) continue;
    // A failed condition ends the search instead of trying later forms: the first matching prefix
    // decides. With hook_forms, "const useX = 1" therefore gives no name.
    if (!f.any_of.empty() &&
        std::none_of(f.any_of.begin(), f.any_of.end(), [&](std::string_view n) { return contains(line, n); }))
      return std::nullopt;
    const std::string_view rest = trimmed.substr(f.prefix.size());
    auto name = take_ident(rest);
    // For "const Café = () => 1" take_ident stops at "Caf" and the next byte is 0x80 or above, so
    // the name is refused rather than recorded truncated.
    if (name && whole_ascii && name->size() < rest.size() && static_cast<unsigned char>(rest[name->size()]) >= 0x80)
      return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// "useCart" passes; "use", "user" and "use_cart" fail because the fourth character must be an
// upper-case ASCII letter. The size test comes first so that n[3] exists.
bool is_hook_name(std::string_view n) { return n.size() >= 4 && n.starts_with("use") && nav_text::is_ascii_upper(n[3]); }

// Shared by the React and Vue extractors. The const forms need "=>" on the same line, which leaves
// out plain constants.
const std::vector<Form>& hook_forms() {
  static const std::vector<Form> forms = {
      {"export function ", {}}, {"function ", {}}, {"export const ", {"=>"}}, {"const ", {"=>"}}};
  return forms;
}

// Collects nodes and their navigation records for one module. It is filled by aggregate
// initialisation, so the field order must match the braces in both extractors, and module_qname
// must outlive it because it is a view.
struct Emit {
  ComponentNodes out;
  std::string_view module_qname;
  vesk_core::NodeId module;
  vesk_core::RepoId repo;

  // Appends a node and a navigation entry under the same id, so the two stay in step. Name "Cart"
  // in module "m" gets the qualified name "m::Cart". There is no duplicate check here; callers
  // pass names from sets or drop repeats themselves.
  void add(std::string_view name, vesk_core::NodeKindId kind) {
    std::string qname(module_qname);
    qname += "::";
    qname += name;
    const auto id = vesk_core::NodeId::from_parts("code", repo, kind, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, kind, module);
  }
};

}  // namespace

// Returns the leading run of identifier characters, or nothing when the first character is not
// one, so a returned name is never empty. Callers rely on that when they read front(). It does not
// skip blanks: " Foo" gives nothing.
std::optional<std::string> take_ident(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ident_char(text[n])) ++n;
  if (n == 0) return std::nullopt;
  return std::string(text.substr(0, n));
}

}  // namespace vesk_code_extractors::components

namespace vesk_code_extractors::react {

// Gathers names in two sets first and emits afterwards, so repeated declarations become one node
// and the output is sorted by name, components before hooks, whatever the order in the text.
ComponentNodes extract_react_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  using namespace components;
  static const std::vector<Form> component_forms = {
      {"export default function ", {}},
      {"export function ", {}},
      {"function ", {}},
      {"export const ", {"=>", "React.FC", ": FC"}},
      {"const ", {"=>", "React.FC", ": FC"}},
  };
  // Closing or self-closing tags anywhere in the text count as JSX. Without them no component is
  // recorded, but hooks still are, since a hook file often has no markup.
  const bool has_jsx = contains(text, "</") || contains(text, "/>");
  std::set<std::string> comps;
  std::set<std::string> hooks;
  each_line(text, [&](std::string_view line) {
    if (has_jsx) {
      // A name cut short by a non-ASCII character is no name at all.
      if (auto name = name_by_forms(line, component_forms, true); name && nav_text::is_ascii_upper(name->front()))
        comps.insert(*name);
    }
    // Runs for every line, apart from the component test. A name cannot land in both sets:
    // components start with an upper-case letter, hooks with "use".
    if (auto name = name_by_forms(line, hook_forms()); name && is_hook_name(*name)) hooks.insert(*name);
  });
  Emit e{{}, module_qname, module, repo};
  for (const auto& c : comps) e.add(c, vesk_core::node_kind::COMPONENT);
  for (const auto& h : hooks) e.add(h, vesk_core::node_kind::HOOK);
  // A member of a local variable is not moved implicitly on return; without std::move the whole
  // result would be copied.
  return std::move(e.out);
}

}  // namespace vesk_code_extractors::react

namespace vesk_code_extractors::vue {

// Takes components from two sources: the file name of a .vue file, and script constants built with
// defineComponent. The file's component is emitted first, then the others sorted by name, then
// composables.
ComponentNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                 vesk_core::NodeId module, vesk_core::RepoId repo) {
  using namespace components;
  // The call must stand on the same line as the constant. Unlike the React extractor, no
  // upper-case first letter is required.
  static const std::vector<Form> script_forms = {{"export const ", {"defineComponent("}},
                                                 {"const ", {"defineComponent("}}};
  Emit e{{}, module_qname, module, repo};
  std::optional<std::string> file_component;
  if (path.size() >= 4 && path.ends_with(".vue")) {
    std::string p(path);
    // Backslashes become slashes so that one rfind handles both path styles: "src\views\Home.vue"
    // yields "Home".
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string_view last = p;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    // A file called just ".vue" has no stem and gives no component, hence the strict "> 4".
    if (last.size() > 4 && last.ends_with(".vue")) file_component = std::string(last.substr(0, last.size() - 4));
  }
  if (file_component) e.add(*file_component, vesk_core::node_kind::COMPONENT);
  std::set<std::string> comps;
  std::set<std::string> composables;
  each_line(text, [&](std::string_view line) {
    if (auto name = name_by_forms(line, script_forms)) comps.insert(*name);
    if (auto name = name_by_forms(line, hook_forms()); name && is_hook_name(*name)) composables.insert(*name);
  });
  // The file's own component is one node, however the script spells it again.
  if (file_component) comps.erase(*file_component);
  for (const auto& c : comps) e.add(c, vesk_core::node_kind::COMPONENT);
  for (const auto& c : composables) e.add(c, vesk_core::node_kind::COMPOSABLE);
  return std::move(e.out);
}

}  // namespace vesk_code_extractors::vue

namespace vesk_code_extractors::angular {

namespace {

// Ties a decorator to the node kind of the class below it. The needle includes the opening
// parenthesis, which is why decorator_end starts inside the argument list.
struct DecoratorRow {
  std::string_view needle;
  vesk_core::NodeKindId kind;
};

// Offset just past the ")" closing an argument list that opens before `from`, or npos.
std::size_t decorator_end(std::string_view text, std::size_t from) {
  // Starts at 1 for the parenthesis the needle consumed. All three bracket kinds share the
  // counter: in "{a: [1]})" it runs 2, 3, 2, 1, 0, and the final ")" ends the list.
  long depth = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      // Brackets inside string and template literals must not count, and a backslash hides the
      // character after it. An unterminated literal runs to the end of the text, and the function
      // then returns npos.
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
      // Depth zero counts as the end only on ")".
      if (depth == 0 && c == ')') return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Expects a line already trimmed on the left. Modifiers are stripped in the fixed order export,
// default, abstract, so "export default abstract class Foo {" gives "Foo".
std::optional<std::string> extract_class_name(std::string_view line) {
  while (line.starts_with("export ")) line.remove_prefix(7);
  while (line.starts_with("default ")) line.remove_prefix(8);
  while (line.starts_with("abstract ")) line.remove_prefix(9);
  if (!line.starts_with("class ") || line.size() <= 6) return std::nullopt;
  return components::take_ident(line.substr(6));
}

// Works in two passes over the text: decorators with the class that follows them, then undecorated
// classes whose names end in "Guard". The pairs are sorted and made unique before any node is
// built.
ComponentNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                     vesk_core::RepoId repo) {
  namespace uws = vesk_code_domain::unicode_ws;
  static constexpr DecoratorRow ROWS[] = {{"@Component(", vesk_core::node_kind::COMPONENT},
                                          {"@Injectable(", vesk_core::node_kind::SERVICE},
                                          {"@Directive(", vesk_core::node_kind::DIRECTIVE},
                                          {"@Pipe(", vesk_core::node_kind::PIPE}};
  std::vector<std::pair<std::string, vesk_core::NodeKindId>> found;
  for (const DecoratorRow& row : ROWS) {
    // The loop header has no step; both paths in the body must move "at" forward or the loop would
    // not end.
    for (std::size_t at = text.find(row.needle); at != std::string_view::npos;) {
      const std::size_t args = at + row.needle.size();
      const std::size_t close = decorator_end(text, args);
      // When the argument list never closes, the search resumes right after this needle, so later
      // decorators are still looked at.
      if (close == std::string_view::npos) {
        at = text.find(row.needle, args);
        continue;
      }
      // Resuming past the closing parenthesis keeps decorator text inside the arguments, such as
      // in a template string, from matching.
      at = text.find(row.needle, close);
      // Starts directly after ")", so the rest of the decorator's own line is the first candidate
      // and "@Pipe({name: 'x'}) export class XPipe" is found.
      std::size_t start = close;
      while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = uws::trim_start(line);
        // Blank lines, comment lines and leftover closing parentheses may stand between a
        // decorator and its class.
        const bool skip = line.empty() || line.starts_with("//") || line.starts_with("/*") || line.starts_with(')') ||
                          line.starts_with('*');
        if (!skip) {
          if (auto name = extract_class_name(line)) {
            found.emplace_back(std::move(*name), row.kind);
            break;
          }
          // Another decorator line keeps the search going, which allows stacked decorators. Any
          // other line ends it, so the decorator is not pinned on an unrelated class further down.
          if (!line.starts_with('@')) break;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
    }
  }
  // Names from the first pass. An "AuthGuard" under "@Injectable()" is already a service here and
  // is not added again as a guard.
  std::set<std::string> recorded;
  for (const auto& [name, kind] : found) recorded.insert(name);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto name = extract_class_name(uws::trim_start(line)); name && name->ends_with("Guard") && !recorded.contains(*name)) {
      // The insert must come before the next line, which moves the string out of name.
      recorded.insert(*name);
      found.emplace_back(std::move(*name), vesk_core::node_kind::GUARD);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // std::unique removes neighbours only, so equal pairs must be adjacent. Sorting on name and then
  // kind also makes the output independent of the order of ROWS.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.value < b.second.value;
  });
  // Equality covers name and kind together: a class found under two different decorators keeps one
  // node for each kind.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  ComponentNodes out;
  for (const auto& [name, kind] : found) {
    std::string qname(module_qname);
    qname += "::";
    qname += name;
    const auto id = vesk_core::NodeId::from_parts("code", repo, kind, qname);
    out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, kind, module);
  }
  return out;
}

}  // namespace vesk_code_extractors::angular
