// Imports, package-level variables, and the cells and parameter records every
// declaration shares.
#include <fmt/format.h>

#include <algorithm>

#include "internal.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_go {

namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

void push_node(GoFile& f, NodeId id, std::vector<vesk_core::Cell> cells, vesk_core::Confidence confidence) {
  f.nodes.push_back(vesk_core::Node{id, f.repo, confidence, std::move(cells)});
}

void push_edge(GoFile& f, NodeId from, NodeId to, vesk_core::EdgeCategoryId category,
               vesk_core::Confidence confidence) {
  f.edges.push_back(vesk_core::Edge{from, to, category, confidence, {}});
}

// Records every named parameter as a local of `scope`, so later lookups in the body can find its
// type. The type stays empty when go_type_ref yields none or when it names one of f.type_params,
// so the caller has to fill f.type_params before this runs.
void record_params(TSNode parameters, NodeId scope, GoFile& f, BlockScopes* scopes) {
  for (TSNode p : named_children(parameters)) {
    std::string type;
    if (is(p, "parameter_declaration")) {
      TSNode t = field(p, "type");
      if (present(t)) {
        auto r = go_type_ref(t, f.source);
        if (r && std::find(f.type_params.begin(), f.type_params.end(), *r) == f.type_params.end()) type = *r;
      }
    } else if (!is(p, "variadic_parameter_declaration")) {
      // A variadic parameter passes this check with `type` still empty: inside the body `rest
      // ...Store` is a slice, not a Store.
      continue;
    }
    for (TSNode name : children_by_field(p, "name")) {
      // Anonymous tokens under the name field, such as separators, are not names.
      if (!ts_node_is_named(name)) continue;
      const std::string_view n = text(name, f.source);
      // With `scopes` given, the name is first declared at position 0 and recorded under what that
      // returns; otherwise it is recorded as written. A blank parameter cannot be referred to, so
      // it is left out.
      if (n != "_") f.nav.record_local_type(scope, scopes ? scopes->declare(n, 0) : std::string(n), type);
    }
  }
}

// Builds two strings in step, one "_:" label and one kind letter per parameter. For the method
// `func (s *T) F(a, b int, rest ...string)` the receiver gives "s", a and b give "rr" and rest
// gives "v", so labels is "_:_:_:_:" and kinds is "srrv".
void record_parameters_fact(TSNode parameters, NodeId id, bool method, GoFile& f) {
  // An absent list records no fact, while an empty `()` still records one, holding at most the
  // receiver slot.
  if (!present(parameters)) return;
  vesk_code_domain::nav_fact::Parameters out;
  if (method) {
    out.labels = "_:";
    out.kinds = "s";
  }
  for (TSNode p : named_children(parameters)) {
    const bool variadic = is(p, "variadic_parameter_declaration");
    if (!variadic && !is(p, "parameter_declaration")) continue;
    std::size_t names = 0;
    for (TSNode name : children_by_field(p, "name"))
      if (ts_node_is_named(name)) ++names;
    // In `func(int)` the parameter has no name but still takes one argument, hence at least one
    // slot for each declaration.
    for (std::size_t i = 0; i < std::max<std::size_t>(names, 1); ++i) {
      out.labels += "_:";
      out.kinds += variadic ? 'v' : 'r';
    }
  }
  f.nav.record_fact(id, std::move(out));
}

// ---- imports

std::vector<std::string> import_local_names(std::string_view path) {
  // Go takes a package's name from its package clause, not from the path, so this returns
  // candidates. "github.com/go-chi/chi/v5" gives "chi", "example.com/yaml.v3" gives "yaml.v3" and
  // "yaml", and "example.com/go-redis" gives "go-redis" and "redis".
  std::string_view last = path;
  std::string_view before;
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    last = path.substr(slash + 1);
    before = path.substr(0, slash);
  }
  // Accepts a 'v' followed by digits alone. A min_len of 2 demands at least one digit, and the
  // size test also guards the read of s[0].
  const auto is_version = [](std::string_view s, std::size_t min_len) {
    if (s.size() < min_len || s[0] != 'v') return false;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // A major-version element is not the package name, so the element before it is used. A path that
  // is just "v2" has nothing before it and stays as it is.
  if (last.size() > 1 && is_version(last, 2) && path.rfind('/') != std::string_view::npos) {
    const std::size_t prev = before.rfind('/');
    last = prev == std::string_view::npos ? before : before.substr(prev + 1);
  }
  // The full last element has to stay first: record_import takes names.front() when it needs a
  // single name.
  std::vector<std::string> out{std::string(last)};
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos && is_version(last.substr(dot + 1), 2))
    out.emplace_back(last.substr(0, dot));
  if (last.size() >= 3) {
    if (last.starts_with("go-")) out.emplace_back(last.substr(3));
    if (last.ends_with("-go")) out.emplace_back(last.substr(0, last.size() - 3));
  }
  return out;
}

void record_import(TSNode spec, GoFile& f) {
  TSNode path_node = field(spec, "path");
  if (!present(path_node)) return;
  // No value here means a plain import; "." and "_" are kept as written, and the branches below
  // tell these cases apart.
  std::optional<std::string> alias;
  if (TSNode name = field(spec, "name"); present(name)) alias = std::string(text(name, f.source));
  std::string_view path = text(path_node, f.source);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);

  if (!path.empty()) {
    // An empty optional compares unequal to "_", so a plain import counts as well; a blank import
    // does not, as it gives the file no name to use.
    if ((path == "gorm.io/gorm" || path == "github.com/jinzhu/gorm") && alias != "_") f.gorm.imports_gorm = true;
    // Maps the name the file uses for the package to its container kind. Dot and blank imports
    // leave no package name to select through, so they add nothing.
    const auto container = [&](std::string_view default_name, DiContainer c) {
      const std::string local = alias ? *alias : std::string(default_name);
      if (local != "." && local != "_") f.di_containers.insert_or_assign(local, c);
    };
    if (path.starts_with("github.com/labstack/echo")) f.imports_echo = true;
    if (path == "github.com/go-chi/chi" || path.starts_with("github.com/go-chi/chi/")) f.imports_chi = true;
    // A dot import lets `Describe` stand alone, while other imports need a qualifier. The two are
    // kept apart because spec_name matches a bare identifier against the flag and a selector's
    // operand against the names.
    if ((path == "github.com/onsi/ginkgo" || path == "github.com/onsi/ginkgo/v2") && alias != "_") {
      if (alias == ".")
        f.ginkgo_dot = true;
      else
        f.ginkgo_names.insert(alias.value_or("ginkgo"));
    }
    if (path == "github.com/google/wire") container("wire", DiContainer::Wire);
    if (path == "go.uber.org/fx") container("fx", DiContainer::Fx);
    if (path == "go.uber.org/dig") container("dig", DiContainer::Dig);
  }

  // Three outcomes matter below: no value when the path maps to nothing in the module table, an
  // empty string, and a non-empty qualified name. Testing only for emptiness would merge the first
  // two.
  const auto mapped = f.modules ? f.modules->map_import(path, f.module_qname) : std::nullopt;
  const bool named_alias = alias && *alias != "." && *alias != "_";
  if (!mapped) {
    if (!alias)
      for (std::string& n : import_local_names(path)) f.external_packages.insert(std::move(n));
    else if (named_alias)
      f.external_packages.insert(*alias);
  } else {
    // Every candidate name points to the same mapped package, and a later import that uses the
    // same name replaces the earlier entry. Dot and blank imports register no name in either
    // branch.
    if (!alias)
      for (const std::string& n : import_local_names(path)) f.repo_packages.insert_or_assign(n, *mapped);
    else if (named_alias)
      f.repo_packages.insert_or_assign(*alias, *mapped);
  }

  vesk_code_domain::import_target::Module target;
  if (!mapped) {
    target.path = std::string(path);
    // Rewrites slashes as "::", so "a/b/c" becomes "a::b::c". The search resumes two characters
    // on, just past the separator that was put in.
    for (std::size_t at = target.path.find('/'); at != std::string::npos; at = target.path.find('/', at + 2))
      target.path.replace(at, 1, "::");
    target.alias = alias;
  } else if (!mapped->empty()) {
    target.path = *mapped;
    target.alias = alias;
  } else {
    // The mapped name is empty here, so target.path is not set and the alias has to identify the
    // import. Without a written alias the first candidate name takes that role.
    target.alias = alias;
    if (!alias) {
      const auto names = import_local_names(path);
      target.alias = names.empty() ? std::string(path) : names.front();
    }
  }
  // Under a go.mod, a path no module path covers names a package from
  // elsewhere, whatever its last element shares with a file here.
  const bool outside = !mapped && f.modules && !f.modules->empty();
  // Blank and dot imports are recorded too, although they added no package name above.
  f.imports.push_back({std::string(f.module_qname), std::move(target), row(spec), outside});
}

// ---- package variables

namespace {

// Every name of one var or const spec carries the spec's text. Past a few
// names the copies are cut, so that a spec of n names costs at most a few
// times its own size rather than n times (at least 64 bytes each, ending on a
// whole character).
void bound_shared_code(std::vector<vesk_core::Cell>& cells, std::size_t names) {
  constexpr std::size_t FULL_COPIES = 8, MIN_KEPT = 64;
  // Up to eight names each keep the full text.
  if (names <= FULL_COPIES) return;
  for (vesk_core::Cell& c : cells) {
    if (c.kind != ck::CODE) continue;
    std::string& code = c.payload.data;
    // For 16 names and 1000 bytes each copy keeps 1000 * 8 / 16 = 500 bytes, 8000 in total. For
    // 100 names and 200 bytes the quotient is 16, so the minimum of 64 applies.
    std::size_t keep = std::max(MIN_KEPT, code.size() * FULL_COPIES / names);
    // Text within the bound stays whole. Past this check `keep` is a valid index into the text,
    // which the loop below needs when it steps back over UTF-8 continuation bytes.
    if (keep >= code.size()) return;
    while (keep > 0 && (static_cast<unsigned char>(code[keep]) & 0xC0) == 0x80) --keep;
    code.resize(keep);
  }
}

// The Ginkgo containers and specs that run when the suite runs; the pending
// ones (P and X prefixed) are left out, as they never run.
constexpr std::string_view SPEC_CONTAINERS[] = {"Describe",  "Context",  "When",  "It",  "Specify",
                                                 "DescribeTable",  "DescribeTableSubtree",
                                                 "FDescribe", "FContext", "FWhen", "FIt", "FSpecify",
                                                 "FDescribeTable", "FDescribeTableSubtree"};
constexpr std::size_t MAX_SPEC_NAME = 200;

// The name of the test a top-level `var _ = Describe("text", func() {...})`
// of a test file registers: the container and its text ("Describe text"; the
// argument as written when it is no literal; FDescribe's as Describe's, so a
// focus leaves the test as it was), or none when the value is no Ginkgo
// container. The container word keeps a spec's name apart from the name of
// the type it describes.
std::optional<std::string> spec_name(TSNode value, const GoFile& f) {
  // Without a usable Ginkgo import no call can be a spec. This relies on record_import having run,
  // which holds because Go places imports before other declarations.
  if (!f.ginkgo_dot && f.ginkgo_names.empty()) return std::nullopt;
  if (!f.path.ends_with("_test.go") || !is(value, "call_expression")) return std::nullopt;
  TSNode fn = field(value, "function");
  std::string_view container;
  if (is(fn, "identifier") && f.ginkgo_dot) {
    container = text(fn, f.source);
  } else if (is(fn, "selector_expression") && is(field(fn, "operand"), "identifier") &&
             f.ginkgo_names.contains(text(field(fn, "operand"), f.source))) {
    container = text(field(fn, "field"), f.source);
  } else {
    return std::nullopt;
  }
  if (std::find(std::begin(SPEC_CONTAINERS), std::end(SPEC_CONTAINERS), container) == std::end(SPEC_CONTAINERS))
    return std::nullopt;
  TSNode first = first_type_child(field(value, "arguments"));
  if (!present(first)) return std::nullopt;
  const std::string_view raw = string_literal_text(first, f.source).value_or(text(first, f.source));
  // Redaction runs on the whole text, before the length cut, so it does not have to work on a
  // fragment.
  std::string name = vesk_code_domain::snapshots::redact_untrusted(raw).text;
  // Newlines, tabs and other control characters become spaces, which keeps a name from a raw
  // string literal on one line.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  // The limit counts bytes, and the cut moves back to the start of a UTF-8 character, so a name
  // may end up slightly shorter than 200.
  if (name.size() > MAX_SPEC_NAME) {
    std::size_t cut = MAX_SPEC_NAME;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  // Among the listed containers just the focused forms start with 'F', so dropping that letter
  // turns FDescribe into Describe and harms no other name.
  if (container.starts_with('F')) container.remove_prefix(1);
  return name.empty() ? std::string(container) : fmt::format("{} {}", container, name);
}

// A Ginkgo container at the top of a test file is a test, as a Test function
// is: one FUNCTION named by its text, the caller of every call its closures
// make (two containers of one text in a file are one test).
void emit_spec(TSNode spec, TSNode value, const std::string& name, GoFile& f) {
  const std::string qname = fmt::format("{}::{}", f.module_qname, name);
  const NodeId id = NodeId::from_parts("code", f.repo, nk::FUNCTION, qname);
  // A second container with the same text has the same id: the node, its record and its edge are
  // added once, but the calls below are still collected for it.
  if (!f.nav.kinds.contains(id)) {
    push_node(f, id, entity_cells(spec, f.source, f.path));
    f.nav.record(id, name, qname, nk::FUNCTION, f.module);
    push_edge(f, f.module, id, ec::DEFINES);
  }
  CallWalk w{id, std::nullopt, f, {}};
  w.function = value;
  const std::size_t before = f.calls.size();
  collect_calls_at(value, w);
  // Taken before the closures are walked, so calls made directly in the value and calls inside
  // function literals are counted apart.
  const std::uint64_t direct = f.calls.size() - before;
  const ClosureCounts lit = collect_closure_calls(w);
  f.counters.var_calls += direct;
  f.counters.var_literal_bodies += lit.bodies;
  f.counters.var_literal_calls += lit.calls;
  if (direct + lit.bodies != 0) ++f.counters.vars;
}

}  // namespace

// Records variable types first, then decides whether the spec deserves nodes, and last adds one
// node per name with the calls of its initialiser. A spec that gets no node has still had its
// types recorded.
void emit_state_var_spec(TSNode spec, GoFile& f) {
  std::vector<std::string_view> names;
  // The names are the leading identifiers; the first child of another kind, such as the type or
  // the value list, ends the run.
  for (TSNode c : named_children(spec)) {
    if (!is(c, "identifier")) break;
    names.push_back(text(c, f.source));
  }
  if (names.empty()) return;
  const bool is_var = is(spec, "var_spec");
  TSNode value = field(spec, "value");
  const std::vector<TSNode> values = named_children(value);
  if (is_var) {
    TSNode type = field(spec, "type");
    std::vector<std::string> types(names.size());
    if (present(type)) {
      const std::string t = go_type_ref(type, f.source).value_or(std::string());
      for (auto& s : types) s = t;
    } else {
      // Values pair with names when the counts match. In `var a, b = f()` one value serves two
      // names, so the type found for the call goes to a and b is recorded with an empty type.
      // Without values all types stay empty.
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 0 && (values.size() == 1 || values.size() == names.size()))
          types[i] = go_value_type(values[0], f.source, std::nullopt, f);
        else if (i > 0 && values.size() == names.size())
          types[i] = go_value_type(values[i], f.source, std::nullopt, f);
      }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] != "_") f.nav.record_local_type(f.module, names[i], types[i]);
  }
  // A doc comment is enough to earn a node. Without one, `var n int` and `var n = 10` get none,
  // while `var a, b = 1, 2` does, since the literal test applies to a single value.
  if (!vesk_doc::leading_doc(spec, f.source)) {
    if (!present(value)) return;
    if (values.size() == 1) {
      static constexpr std::string_view PLAIN[] = {"nil",
                                                   "true",
                                                   "false",
                                                   "iota",
                                                   "int_literal",
                                                   "float_literal",
                                                   "imaginary_literal",
                                                   "rune_literal",
                                                   "raw_string_literal",
                                                   "interpreted_string_literal"};
      const std::string_view k = kind(values[0]);
      for (std::string_view p : PLAIN)
        if (k == p) return;
    }
  }
  // Built once and copied for each name below, hence the bound on the code text.
  std::vector<vesk_core::Cell> cells = entity_cells(spec, f.source, f.path);
  bound_shared_code(cells, names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A blank variable that registers a spec becomes a FUNCTION node instead of a STATE_VAR. Other
    // blank variables fall through and are treated like named ones.
    if (is_var && names[i] == "_" && i < values.size())
      if (auto spec_test = spec_name(values[i], f)) {
        emit_spec(spec, values[i], *spec_test, f);
        continue;
      }
    const std::string qname = fmt::format("{}::{}", f.module_qname, names[i]);
    const NodeId id = NodeId::from_parts("code", f.repo, nk::STATE_VAR, qname);
    push_node(f, id, cells);
    f.nav.record(id, names[i], qname, nk::STATE_VAR, f.module);
    push_edge(f, f.module, id, ec::DEFINES);
    // Constants and names without a value of their own have no calls to collect. In `var a, b =
    // f()` the call to f is credited to a alone.
    if (!is_var || i >= values.size()) continue;
    CallWalk w{id, std::nullopt, f, {}};
    w.function = values[i];
    const std::size_t before = f.calls.size();
    collect_calls_at(values[i], w);
    const std::uint64_t direct = f.calls.size() - before;
    const ClosureCounts lit = collect_closure_calls(w);
    f.counters.var_calls += direct;
    f.counters.var_literal_bodies += lit.bodies;
    f.counters.var_literal_calls += lit.calls;
    if (direct + lit.bodies != 0) ++f.counters.vars;
  }
}

}  // namespace vesk_parser_go
