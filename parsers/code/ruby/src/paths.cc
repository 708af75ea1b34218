// Paths routes and requests are built from: string literals and their
// interpolations ("#{base}/x") and `+`, with the constants the file fixes
// folded in (a constant it assigns once, BASE or Api::BASE, a local its method
// assigns once) and every other operand one substitution.
#include <fmt/format.h>

#include "state.h"

namespace vesk_parser_ruby {

namespace ptl = vesk_code_domain::path_template;

namespace {

// Names followed to their value at most this deep.
constexpr int MAX_FOLLOW = 4;
// Modules and classes nested deeper than this are not read for constants.
constexpr std::uint32_t MAX_DEPTH = 32;

// In Ruby these nodes start a fresh set of local variables, so a scan of one body stops at them.
// Blocks are not listed, because a block can read and assign the locals around it.
bool scope_node(TSNode n) {
  const std::string_view k = kind(n);
  return k == "method" || k == "singleton_method" || k == "class" || k == "module" || k == "singleton_class";
}

// Counts the writes to each local name and keeps a value only where the count ends at exactly 1.
// With `x = "/a"` once, x keeps its right-hand node; a second `x = "/b"` makes the count 2 and
// drops it. Names in `declared` stay whatever their count.
RbNames scan_body(TSNode body, std::string_view source) {
  RbNames out;
  std::map<std::string, int, std::less<>> given;
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    // The body being scanned may itself be one of the scope nodes; without the first test the scan
    // would end before reading anything.
    if (!ts_node_eq(n, body) && scope_node(n)) continue;
    const std::string_view k = kind(n);
    if (k == "assignment" || k == "operator_assignment") {
      const TSNode left = field(n, "left");
      if (is(left, "identifier")) {
        std::string name(text_of(left, source));
        // An `x += "/b"` builds on an earlier value, so it adds 2 and by itself rules the name
        // out.
        given[name] += k == "assignment" ? 1 : 2;
        if (k == "assignment") out.values.insert_or_assign(name, field(n, "right"));
        out.declared.insert(std::move(name));
      }
    } else if (k == "method_parameters" || k == "block_parameters" || k == "lambda_parameters") {
      for (TSNode p : named_children(n)) {
        const TSNode name = is(p, "identifier") ? p : field(p, "name");
        if (!is(name, "identifier")) continue;
        std::string v(text_of(name, source));
        // A parameter's value comes from the caller, so it starts past the limit of 1 even if the
        // body never assigns it.
        given[v] += 2;
        out.declared.insert(std::move(v));
      }
    }
    for (TSNode c : named_children(n)) stack.push_back(c);
  }
  for (auto it = out.values.begin(); it != out.values.end();)
    it = given.find(it->first)->second == 1 ? std::next(it) : out.values.erase(it);
  return out;
}

// The constants the file assigns once, by name and by their module path ("Api::BASE").
void scan_constants(TSNode node, const std::string& at, std::string_view source, RbPaths& paths,
                    std::map<std::string, int, std::less<>>& given, std::uint32_t depth) {
  if (depth > MAX_DEPTH) return;
  for (TSNode c : named_children(node)) {
    const std::string_view k = kind(c);
    if (k == "module" || k == "class") {
      const std::string name(text_of(field(c, "name"), source));
      const std::string inner = at.empty() ? name : fmt::format("{}::{}", at, name);
      // Only statements directly in the file, or directly in a module or class body, are looked
      // at; a constant set inside a conditional or a block is not collected.
      for (TSNode b : named_children(c))
        if (is(b, "body_statement")) scan_constants(b, inner, source, paths, given, depth + 1);
    } else if (k == "assignment" && is(field(c, "left"), "constant")) {
      const std::string name(text_of(field(c, "left"), source));
      // Inside `Api`, BASE is counted under both "BASE" and "Api::BASE". If `Web` sets a BASE too,
      // the bare key reaches 2 while each qualified key stays at 1, so only the qualified ones
      // survive scan_rb_paths.
      for (const std::string& key : {name, at.empty() ? std::string() : fmt::format("{}::{}", at, name)}) {
        if (key.empty()) continue;
        ++given[key];
        paths.constants.insert_or_assign(key, field(c, "right"));
      }
    }
  }
}

}  // namespace

// Reads one expression into a builder. read() splits it into operands, and local() and constant()
// call read() again on the value behind a name, one level deeper.
struct RbPathReader {
  RbPaths& paths;
  std::string_view source;
  // With the default null node no locals are known, and each identifier read becomes a hole.
  TSNode body{};
  const RbNames* locals = nullptr;

  std::string_view written(TSNode n) const { return text_of(n, source); }

  // The scan of a body is stored under its start byte, so other readers of the same method reuse
  // it; `locals` saves this reader the second lookup.
  const RbNames* body_names() {
    if (locals || !present(body)) return locals;
    auto [it, fresh] = paths.bodies.try_emplace(ts_node_start_byte(body));
    if (fresh) it->second = scan_body(body, source);
    locals = &it->second;
    return locals;
  }

  // `key` finds the value and `expr` is the source text shown for it. A name that is unknown, or
  // reached at depth 4, becomes a hole, which also bounds constants that refer to each other.
  void constant(std::string_view key, std::string_view expr, ptl::Builder& out, int depth) {
    auto c = paths.constants.find(key);
    if (c == paths.constants.end() || depth >= MAX_FOLLOW) return out.hole(expr);
    const TSNode value = c->second;
    // The inner reader gets no body: a local of the method that uses the constant must not be
    // folded into the constant's own value.
    RbPathReader inner{paths, source};
    out.constant_read(key, expr, paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) {
      inner.read(value, b, depth + 1);
    }));
  }

  // The value is read by this same reader, since it belongs to the same method. Unknown names,
  // names written more than once and values that yield no template all end as a hole.
  void local(TSNode n, ptl::Builder& out, int depth) {
    const std::string_view name = written(n);
    if (const RbNames* l = body_names())
      if (auto v = l->values.find(name); v != l->values.end() && depth < MAX_FOLLOW) {
        const TSNode value = v->second;
        if (const auto* t = paths.values.get(ts_node_start_byte(value), [&](ptl::Builder& b) { read(value, b, depth + 1); }))
          return out.value_of(name, *t);
      }
    out.hole(name);
  }

  void string(TSNode n, ptl::Builder& out, int depth) {
    // An empty Ruby string has no content children, so this call is what tells the builder that a
    // literal was there.
    out.literal("");
    for (TSNode c : named_children(n)) {
      if (is(c, "string_content") || is(c, "escape_sequence")) {
        out.literal(written(c));
      } else if (is(c, "interpolation")) {
        // An interpolation is followed only if it holds exactly one expression; with none or
        // several, its whole text becomes the hole.
        const TSNode e = ts_node_named_child_count(c) == 1 ? ts_node_named_child(c, 0) : TSNode{};
        if (is(e, "identifier")) local(e, out, depth);
        else if (is(e, "constant") || is(e, "scope_resolution")) constant(written(e), written(e), out, depth);
        else out.hole(present(e) ? written(e) : written(c));
      }
    }
  }

  void read(TSNode n, ptl::Builder& out, int depth) {
    // Operands left to right on an explicit stack: a long chain nests as deep as it is long.
    std::vector<TSNode> stack{n};
    while (!stack.empty()) {
      const TSNode e = stack.back();
      stack.pop_back();
      const std::string_view k = kind(e);
      if (k == "string") {
        string(e, out, depth);
      } else if (k == "binary" && written(field(e, "operator")) == "+") {
        // The right side is pushed first so that the left is popped first: `a + "/b" + c` comes
        // out as a, "/b", c. Depth stays the same here, as only following a name raises it.
        stack.push_back(field(e, "right"));
        stack.push_back(field(e, "left"));
      } else if (k == "parenthesized_statements" && ts_node_named_child_count(e) == 1) {
        stack.push_back(ts_node_named_child(e, 0));
      } else if (k == "identifier") {
        local(e, out, depth);
      } else if (k == "constant" || k == "scope_resolution") {
        constant(written(e), written(e), out, depth);
      } else {
        out.hole(written(e));
      }
    }
  }
};

// Has to run before rb_path for the same file, or constants read as holes. Names are removed only
// after the whole tree is counted, because a second assignment may stand anywhere in it.
void scan_rb_paths(TSNode root, std::string_view source, RubyParseState& st) {
  std::map<std::string, int, std::less<>> given;
  scan_constants(root, "", source, st.paths, given, 0);
  for (const auto& [name, count] : given)
    if (count > 1) st.paths.constants.erase(name);
}

// Looks at the outer node alone. A binary expression counts whatever its operator is; read() later
// turns any operator other than `+` into a single hole.
bool rb_built(TSNode expr) {
  const std::string_view k = kind(expr);
  if (k == "string") {
    for (TSNode c : named_children(expr))
      if (is(c, "interpolation")) return true;
    return false;
  }
  return k == "binary" || k == "identifier" || k == "constant" || k == "scope_resolution";
}

// `body` is the method whose locals may be folded in. Callers without one pass a null node.
std::optional<ptl::PathTemplate> rb_path(TSNode expr, TSNode body, std::string_view source, RubyParseState& st) {
  if (!present(expr)) return std::nullopt;
  RbPathReader r{st.paths, source, body};
  ptl::Builder b;
  r.read(expr, b, 0);
  return b.take();
}

}  // namespace vesk_parser_ruby
