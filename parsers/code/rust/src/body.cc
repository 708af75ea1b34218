// Function bodies: the types of local bindings, call sites (also inside
// macro token trees), enum-variant uses and local use declarations.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "state.h"

namespace vesk_parser_rust {

namespace cq = vesk_code_domain::call_qualifier;
using vesk_grammars::WalkStep;

namespace {

// An empty string stands for "no known type" throughout the local type records, so a name that
// type_named rejects, such as a lower-case one or a standard container, ends up as that.
std::string wrapper_or_named(std::string_view seg, const std::optional<std::string>& self_type) {
  return type_named(seg, self_type).value_or("");
}

}  // namespace

// ---- local types

namespace {

// Each lower-case name a pattern binds (`x`, `Point { x, .. }`, `(a, b)`),
// leaving out its types, conditions and the field names a pattern matches.
template <class Bind>
void each_binding(TSNode pattern, std::string_view source, Bind&& bind) {
  if (!present(pattern)) return;
  // An explicit stack instead of recursion, so a deeply nested pattern costs heap and not call
  // stack. Children are popped last first, so names reach `bind` from right to left.
  std::vector<TSNode> stack{pattern};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "shorthand_field_identifier") {
      const std::string_view t = text_of(n, source);
      // The grammar gives a constant or unit variant in a pattern, such as `None` or `MAX`, the
      // same identifier kind as a new name; the case of the first letter is what tells them apart.
      if (starts_lowercase(t)) bind(t);
      continue;
    }
    // These hold paths, bounds or expressions, which refer to existing names and bind none, so
    // nothing below them is visited.
    if (k == "range_pattern" || k == "macro_invocation" || k == "scoped_identifier" || k == "closure_expression" ||
        k == "scoped_type_identifier")
      continue;
    const TSNode type = field(n, "type"), name = field(n, "name"), cond = field(n, "condition");
    // In `Point { x: px }` the name `x` is only matched and `px` binds, so the name is skipped. In
    // `Point { x }` the name is itself the binding and must stay.
    const bool keep_name = k == "field_pattern" && is(name, "shorthand_field_identifier");
    for (TSNode c : named_children(n)) {
      if (ts_node_eq(c, type) || ts_node_eq(c, cond) || (ts_node_eq(c, name) && !keep_name)) continue;
      stack.push_back(c);
    }
  }
}

}  // namespace

// Records the names with empty type text and does not declare their visibility; a caller that
// needs both uses bind_unknown, or declares the names itself first.
void record_unknown_bindings(TSNode pattern, std::string_view source, NodeId fn_id, RustParseState& st) {
  each_binding(pattern, source, [&](std::string_view t) { st.nav.record_local_type(fn_id, t, ""); });
}

namespace {

// The names a pattern binds, declared visible over [start, end): the same
// names record_unknown_bindings records.
void declare_bindings(TSNode pattern, std::string_view source, std::uint32_t start, std::uint32_t end,
                      RustParseState& st) {
  each_binding(pattern, source, [&](std::string_view t) { st.locals.declare(t, start, end); });
}

// The names a pattern binds, from one walk: each recorded as a local of no
// known type and declared visible over [start, end).
void bind_unknown(TSNode pattern, std::string_view source, NodeId fn_id, std::uint32_t start, std::uint32_t end,
                  RustParseState& st) {
  each_binding(pattern, source, [&](std::string_view t) {
    st.nav.record_local_type(fn_id, t, "");
    st.locals.declare(t, start, end);
  });
}

// A parameter's names, over its function or closure.
void declare_parameter(TSNode param, std::string_view source, RustParseState& st) {
  // Two steps up: from the parameter to its list, then to the function or closure whose byte range
  // the names cover. If either is absent nothing is declared.
  TSNode owner = ts_node_parent(param);
  if (present(owner)) owner = ts_node_parent(owner);
  if (!present(owner)) return;
  // Typed parameters wrap their pattern in a `parameter` node; any other node passed here is taken
  // as the pattern itself.
  const TSNode pattern = is(param, "parameter") ? field(param, "pattern") : param;
  declare_bindings(pattern, source, ts_node_start_byte(owner), ts_node_end_byte(owner), st);
}

}  // namespace

void record_parameter(TSNode param, std::string_view source, NodeId fn_id, const std::optional<std::string>& self_type,
                      RustParseState& st) {
  // Declared before the early returns below, so the names count as in scope even when no type can
  // be recorded for them.
  declare_parameter(param, source, st);
  const TSNode pattern = field(param, "pattern");
  if (!present(pattern)) return;
  const auto name = binding_ident(pattern, source);
  if (!name) {
    // For `(a, b): (A, B)` the written type belongs to the whole tuple and not to one name, so
    // each name is recorded without a type.
    record_unknown_bindings(pattern, source, fn_id, st);
    return;
  }
  const TSNode type = field(param, "type");
  const auto t = present(type) ? rust_type_name(type, source, self_type) : std::nullopt;
  st.nav.record_local_type(fn_id, *name, t.value_or(""));
}

namespace {

// Gives the same empty string for a function with no locals, a name never recorded and a name
// recorded without a type; callers cannot tell these apart.
std::string recorded_local(std::string_view name, NodeId fn_id, const RustParseState& st) {
  const auto scope = st.nav.local_types.find(fn_id);
  if (scope == st.nav.local_types.end()) return {};
  const auto hit = scope->second.find(std::string(name));
  return hit == scope->second.end() ? std::string{} : hit->second;
}

// The type text of an initialiser. Wrapper constructors (`Arc::new(x)`) are
// looked through one level per loop turn.
std::string init_type(TSNode value, std::string_view source, NodeId fn_id, const std::optional<std::string>& self_type,
                      const RustParseState& st) {
  TSNode v = value;
  while (present(v)) {
    const std::string_view k = kind(v);
    // Locals are kept per function and filled in source order, so `let b = a;` gets a type only if
    // `a` was recorded before this point of the walk.
    if (k == "identifier") return recorded_local(text_of(v, source), fn_id, st);
    // A borrow is typed as the value behind it: `&repo` gives what `repo` gives.
    if (k == "reference_expression") {
      v = field(v, "value");
      continue;
    }
    if (k == "field_expression") return self_field_alias(v, source).value_or("");
    if (k == "scoped_identifier") {
      if (auto vp = variant_path(v, source)) return wrapper_or_named(vp->first, self_type);
      return {};
    }
    if (k == "struct_expression") {
      const TSNode name = field(v, "name");
      if (auto vp = variant_path(name, source)) return wrapper_or_named(vp->first, self_type);
      return wrapper_or_named(last_path_segment(text_of(name, source)), self_type);
    }
    if (k != "call_expression") return {};
    TSNode fn = field(v, "function");
    // A turbofish call such as `Repo::new::<T>()` wraps its callee in a generic_function node; the
    // checks below need the callee inside it.
    if (is(fn, "generic_function")) fn = field(fn, "function");
    if (is(fn, "field_expression")) {
      // Only `clone` is known to give back the type of its receiver. Any other method may return
      // something else, so the local stays without a type.
      if (text_of(field(fn, "field"), source) != "clone") return {};
      return self_field_alias(field(fn, "value"), source).value_or("");
    }
    if (!is(fn, "scoped_identifier")) return {};
    if (auto vp = variant_path(fn, source)) return wrapper_or_named(vp->first, self_type);
    const std::string_view ctor = text_of(field(fn, "name"), source);
    const TSNode path = field(fn, "path");
    // Only these three names are taken to return the type they are called on. `Repo::open()` could
    // as well return a Result, so it gives no type.
    if ((ctor != "new" && ctor != "from" && ctor != "default") || !present(path)) return {};
    const std::string seg = last_path_segment(text_of(path, source));
    // For `Arc::new(Repo::new())` the first turn sees `Arc` and moves on to the argument; the
    // second sees `Repo::new()` and returns `Repo`.
    if (seg == "Rc" || seg == "Arc" || seg == "Box" || seg == "Cow") {
      const TSNode args = field(v, "arguments");
      if (!present(args)) return {};
      // With an empty argument list this is a null node, which ends the loop and gives the empty
      // type.
      v = ts_node_named_child(args, 0);
      continue;
    }
    // `Self::new()` also comes through here, and type_named turns `Self` into the self type.
    return wrapper_or_named(seg, self_type);
  }
  return {};
}

}  // namespace

namespace {

// What the body walk does at a node of each kind.
enum RustBodyCode : std::uint8_t {
  BODY_OTHER,
  BODY_FUNCTION,  // a nested function: not entered
  BODY_ITEM,      // another nested item: no local types below it
  BODY_CALL,
  BODY_STOP,       // a path or use declaration: the call step looks no deeper
  BODY_CALL_STEP,  // struct patterns and expressions, macro invocations
  BODY_PARAMETER,
  BODY_PATTERN,  // match arms, let conditions, for loops
  BODY_LET,
  BODY_CLOSURE_PARAMETERS,
  // Kinds nothing the walk acts on can sit below (macro token trees, string
  // literals, comments): not entered unless an error region lies inside.
  BODY_OPAQUE,
};

// Must depend on the kind name alone, since SymbolCodes is given this function without any node.
// Each kind gets one code, so the walk's branches on the code exclude one another.
std::uint8_t rust_body_code(std::string_view k) {
  if (k == "function_item") return BODY_FUNCTION;
  // Function types and signatures are listed because they can hold `parameter` nodes of their own,
  // which would otherwise be recorded as locals of the function being walked.
  if (k == "mod_item" || k == "impl_item" || k == "trait_item" || k == "function_type" ||
      k == "function_signature_item")
    return BODY_ITEM;
  if (k == "call_expression") return BODY_CALL;
  if (k == "scoped_identifier" || k == "scoped_type_identifier" || k == "use_declaration") return BODY_STOP;
  if (k == "struct_pattern" || k == "struct_expression" || k == "macro_invocation") return BODY_CALL_STEP;
  if (k == "parameter") return BODY_PARAMETER;
  if (k == "match_arm" || k == "let_condition" || k == "for_expression") return BODY_PATTERN;
  if (k == "let_declaration") return BODY_LET;
  if (k == "closure_parameters") return BODY_CLOSURE_PARAMETERS;
  // The calls inside a macro's token tree are not lost: the enclosing macro_invocation is kept for
  // the call step, and TokenScan reads the tree from there.
  if (k == "token_tree" || k == "string_literal" || k == "raw_string_literal" || k == "line_comment" ||
      k == "block_comment")
    return BODY_OPAQUE;
  return BODY_OTHER;
}

}  // namespace

// One walk feeds three consumers: local types and visible names go to `st`, call expressions go to
// `calls` in source order, and the nodes for collect_calls_in are appended to `call_walk`. It has
// to run before collect_calls_in, which reads both that list and the declared names.
void collect_local_types(TSNode fn, TSNode body, std::string_view source, NodeId fn_id,
                         const std::optional<std::string>& self_type, RustParseState& st,
                         std::vector<TSNode>& calls, std::vector<TSNode>& call_walk) {
  // One table per thread, so parse_file calls running at the same time do not share it.
  static thread_local vesk_grammars::SymbolCodes codes(&rust_body_code);
  // Parameters come before the body so that an initialiser such as `let r = repo;` finds the type
  // recorded for the parameter `repo`.
  for (TSNode p : named_children(field(fn, "parameters")))
    if (is(p, "parameter")) record_parameter(p, source, fn_id, self_type, st);
  // One cursor walk; the step meets the nodes in source order. The calls are
  // listed below nested items other than functions too (a constant of an
  // impl block inside the body): local types are off below the outermost
  // such item. The call step does not look inside paths and use
  // declarations: what it acts on below the outermost one is not kept.
  TSNode nonlocal_at{}, stopped_at{};
  // Only the entries added by this walk are reversed at the end; those already in the list keep
  // their place.
  const std::size_t mark = call_walk.size();
  auto step = [&](TSNode n, TSNode parent) {
    const bool root = ts_node_is_null(parent);
    const std::uint8_t code = codes(n);
    if (root) {
      // The body block itself: nothing to record.
    } else if (code == BODY_FUNCTION) {
      // Returns before the call is listed below, so neither the calls nor the names of a nested
      // `fn` are credited to the outer function.
      return WalkStep::Skip;
    } else if (code == BODY_OPAQUE && !ts_node_has_error(n)) {
      return WalkStep::Skip;
    }
    WalkStep out = WalkStep::Enter;
    // Only the outermost item is remembered. EnterKeep makes `keep` see it again after its
    // children, which is where the mark is cleared; with a plain Enter, local types would stay off
    // for the rest of the body.
    if (!root && code == BODY_ITEM && ts_node_is_null(nonlocal_at)) {
      nonlocal_at = n;
      out = WalkStep::EnterKeep;
    }
    if (code == BODY_CALL) calls.push_back(n);
    // In `a::b::c` the path node contains another for `a::b`. The outer one sets the mark and is
    // kept; the inner one meets the mark and is not, so one path gives one entry.
    if (ts_node_is_null(stopped_at)) {
      if (code == BODY_STOP) {
        stopped_at = n;
        out = WalkStep::EnterKeep;
      } else if (code == BODY_CALL || code == BODY_CALL_STEP) {
        out = WalkStep::EnterKeep;
      }
    }
    // Has to follow the call handling above: calls below a nested item are still listed, only its
    // names are ignored.
    if (!ts_node_is_null(nonlocal_at)) return out;
    if (code == BODY_PARAMETER) {
      // These are the typed parameters of closures. The function's own were recorded before the
      // walk, and nested functions are not entered.
      record_parameter(n, source, fn_id, self_type, st);
    } else if (code == BODY_PATTERN) {
      if (const TSNode pat = field(n, "pattern"); present(pat)) {
        // An arm's or loop's names are its own; an `if let`'s the `if`'s.
        const TSNode over = is(n, "let_condition") ? ts_node_parent(n) : n;
        if (present(over)) bind_unknown(pat, source, fn_id, ts_node_start_byte(over), ts_node_end_byte(over), st);
        else record_unknown_bindings(pat, source, fn_id, st);
      }
    } else if (code == BODY_LET) {
      // The declared range starts at the end of the `let`, so in `let run = run();` the call on
      // the right is not taken for the new local, while a later `run()` in the block is.
      const TSNode pat = field(n, "pattern");
      // A `let`'s names are seen after it, to the end of its block.
      if (const TSNode block = ts_node_parent(n); present(pat) && present(block))
        declare_bindings(pat, source, ts_node_end_byte(n), ts_node_end_byte(block), st);
      if (present(pat)) {
        if (auto name = binding_ident(pat, source)) {
          std::string t;
          // A written type decides alone: if no name can be taken from it, the local has no known
          // type and the initialiser is not consulted.
          if (const TSNode type = field(n, "type"); present(type))
            t = rust_type_name(type, source, self_type).value_or("");
          else if (const TSNode value = field(n, "value"); present(value))
            t = init_type(value, source, fn_id, self_type, st);
          // Recorded after the initialiser was typed, so `let repo = Arc::new(repo);` still reads
          // the type of the earlier `repo`.
          st.nav.record_local_type(fn_id, *name, t);
        } else {
          record_unknown_bindings(pat, source, fn_id, st);
        }
      }
    } else if (code == BODY_CLOSURE_PARAMETERS) {
      // A closure's parameters are its own, over the whole closure.
      const TSNode closure = ts_node_parent(n);
      for (TSNode c : named_children(n)) {
        // The walk meets typed parameters as nodes of their own and records them there, with their
        // types; handling them here too would record them again as unknown.
        if (is(c, "parameter")) continue;
        if (present(closure)) bind_unknown(c, source, fn_id, ts_node_start_byte(closure), ts_node_end_byte(closure), st);
        else record_unknown_bindings(c, source, fn_id, st);
      }
    }
    return out;
  };
  auto keep = [&](TSNode n, TSNode) {
    // The nested item served only as a mark, so it is cleared and not handed to the call step. A
    // path or use declaration clears its mark below but is kept.
    if (ts_node_eq(n, nonlocal_at)) {
      nonlocal_at = TSNode{};
      return;
    }
    if (ts_node_eq(n, stopped_at)) stopped_at = TSNode{};
    call_walk.push_back(n);
  };
  vesk_grammars::walk_post_order(body, step, keep);
  // Reversing the post-order puts each node before what it contains, with siblings from last to
  // first: `f(g(), h())` is kept as g, h, f and read as f, h, g.
  std::reverse(call_walk.begin() + static_cast<std::ptrdiff_t>(mark), call_walk.end());
}

// ---- calls

namespace {

// Token trees nested this deep or deeper are not looked at.
constexpr unsigned MAX_TOKEN_TREE_DEPTH = 32;

// Macros whose second argument is a pattern. Without this distinction `Some(x)` in `matches!(v,
// Some(x))` would be read as a call.
bool pattern_macro(std::string_view name) {
  return name == "matches" || name == "assert_matches" || name == "debug_assert_matches";
}

// Inside a token tree nothing has been parsed as an expression, so `if (a)` has the same shape as
// a call; this check keeps a keyword that arrives as an identifier from becoming one.
bool is_keyword(std::string_view t) {
  static constexpr std::array<std::string_view, 35> kKeywords = {
      "as",   "async", "await", "break", "const",  "continue", "dyn",  "else",   "enum",  "extern", "false", "fn",
      "for",  "if",    "impl",  "in",    "let",    "loop",     "match", "mod",   "move",  "mut",    "pub",   "ref",
      "return", "static", "struct", "trait", "true", "type", "unsafe", "use", "where", "while", "yield"};
  return std::find(kKeywords.begin(), kKeywords.end(), t) != kKeywords.end();
}

bool is_token_tree(TSNode n) { return is(n, "token_tree"); }
bool opens_with(TSNode tree, std::string_view delim) {
  return is_token_tree(tree) && ts_node_child_count(tree) > 0 && kind(ts_node_child(tree, 0)) == delim;
}

// Finds calls in macro arguments, which the grammar leaves as flat tokens and nested trees, by
// matching token sequences. It holds a reference to the parse state and a view of the source, so
// it must not outlive either. Every call it adds belongs to `fn_id`.
struct TokenScan {
  std::string_view source;
  NodeId fn_id;
  RustParseState& st;

  void add_call(vesk_code_domain::CallQualifier q, TSNode at) { st.calls.push_back({fn_id, std::move(q), row32(at)}); }

  // Empty past MAX_RECEIVER_BYTES of source, like a receiver node's text.
  std::string receiver_text(const std::vector<TSNode>& toks, std::size_t from, std::size_t to) const {
    // The limit is measured over the source span, gaps included, although the text built below
    // leaves out the gaps between tokens. `from` must not lie after `to`.
    if (ts_node_end_byte(toks[to]) - ts_node_start_byte(toks[from]) > vesk_grammars::MAX_RECEIVER_BYTES) return {};
    std::string out;
    for (std::size_t i = from; i <= to; ++i) out += text_of(toks[i], source);
    return out;
  }

  // Tells whether token kind `l` belongs to the same receiver as the token `r` on its right. In `x
  // = a.b(1).c()` the receiver of `c` grows leftwards from `(1)` over `b`, `.` and `a`, then stops
  // at `=`, giving `a.b(1)`.
  static bool chain_left(std::string_view l, std::string_view r) {
    if (l == "!" && r == "token_tree") return true;
    if (l == "." || l == "?" || l == "::") return true;
    const bool l_atom = l == "self" || l == "super" || l == "crate" || l == "identifier" || l == "token_tree" ||
                        l == "metavariable" || l == "primitive_type" || l.ends_with("_literal");
    return l_atom && (r == "token_tree" || r == "::" || r == "!" || r == "." || r == "?");
  }

  // Returns the number of calls found in the tree and the trees nested in it. Recursion follows
  // the nesting, so the depth limit is also what bounds the call stack.
  std::uint64_t scan(TSNode tree, bool pattern_mode, unsigned depth) {
    if (depth >= MAX_TOKEN_TREE_DEPTH) return 0;
    std::vector<TSNode> toks;
    const std::uint32_t n = ts_node_child_count(tree);
    toks.reserve(n);
    // Takes unnamed children as well, since the matching below depends on punctuation such as `.`,
    // `::` and `!`.
    for (std::uint32_t i = 0; i < n; ++i) toks.push_back(ts_node_child(tree, i));
    // For `matches!(f(x), Some(y) if g(y))`: `f(x)` is read in Before, the comma switches to In
    // and `Some(y)` is skipped, `if` switches to After and `g(y)` is read, so the count is 2.
    enum class Mode { Before, In, After } mode = pattern_mode ? Mode::Before : Mode::After;
    std::uint64_t count = 0;
    std::size_t i = 0;
    while (i < toks.size()) {
      const TSNode tok = toks[i];
      const std::string_view k = kind(tok);
      if (mode == Mode::In) {
        if (k == "," || k == "if") mode = Mode::After;
        else {
          ++i;
          continue;
        }
      } else if (mode == Mode::Before && k == ",") {
        mode = Mode::In;
        ++i;
        continue;
      }
      // #[...] and #![...]
      if (k == "#") {
        // Skips the whole attribute; otherwise `cfg(test)` in `#[cfg(test)]` would be read as a
        // call.
        std::size_t j = i + 1;
        if (j < toks.size() && kind(toks[j]) == "!") ++j;
        if (j < toks.size() && opens_with(toks[j], "[")) {
          i = j + 1;
          continue;
        }
      }
      // .name(...)
      if (k == "." && i + 2 < toks.size() && kind(toks[i + 1]) == "identifier" && opens_with(toks[i + 2], "(")) {
        const std::string name(text_of(toks[i + 1], source));
        if (i == 0) {
          add_call(cq::ComplexReceiver{"", name}, toks[i + 1]);
        } else {
          const std::size_t p = i - 1;
          const std::string_view pk = kind(toks[p]);
          const std::string_view before = p > 0 ? kind(toks[p - 1]) : std::string_view{};
          const std::string_view ptext = text_of(toks[p], source);
          // Only a lone `self` or identifier is a simple receiver. In `self.repo.get(1)` the token
          // before `repo` is a dot, so the text is gathered leftwards and the receiver becomes
          // `self.repo`.
          if (before == "::" || before == "." || (pk != "self" && pk != "identifier")) {
            std::size_t start = p;
            while (start > 0 && chain_left(kind(toks[start - 1]), kind(toks[start]))) --start;
            add_call(cq::ComplexReceiver{receiver_text(toks, start, p), name}, toks[i + 1]);
          } else if (pk == "self") {
            add_call(cq::SelfMethod{name}, toks[i + 1]);
          } else if (starts_lowercase(ptext)) {
            add_call(cq::ComplexReceiver{std::string(ptext), name}, toks[i + 1]);
          } else {
            add_call(cq::Attribute{std::string(ptext), name}, toks[i + 1]);
          }
        }
        ++count;
        count += scan(toks[i + 2], false, depth + 1);
        // Steps past the arguments, which were just scanned. A following `.next(` still finds that
        // tree as the token before its dot, so chains go on.
        i += 3;
        continue;
      }
      // a::b::c followed by "!" tree or "(" tree
      const bool path_start_kind =
          k == "self" || k == "super" || k == "crate" || k == "identifier" || k == "primitive_type";
      const std::string_view prev = i > 0 ? kind(toks[i - 1]) : std::string_view{};
      // A name after `::` or `.` is the middle of something already begun, not the start of a
      // path. It gives no call here, but a tree after it is still scanned further down.
      if (path_start_kind && prev != "::" && prev != ".") {
        std::vector<std::string_view> segs{text_of(tok, source)};
        std::size_t j = i + 1;
        while (j + 1 < toks.size() && kind(toks[j]) == "::" && kind(toks[j + 1]) == "identifier") {
          segs.push_back(text_of(toks[j + 1], source));
          j += 2;
        }
        // A nested macro is counted as an invocation, not as a call, and its own name decides
        // whether its tree is read in pattern mode.
        if (j + 1 < toks.size() && kind(toks[j]) == "!" && is_token_tree(toks[j + 1])) {
          ++st.macro_invocations;
          count += scan(toks[j + 1], pattern_macro(segs.back()), depth + 1);
          i = j + 2;
          continue;
        }
        if (j < toks.size() && opens_with(toks[j], "(")) {
          // Compares the previous token by text as well as by kind, in case the keyword arrives as
          // an identifier. `struct P(u8)`, `let Some(x)` and `fn f(a)` declare or match and call
          // nothing.
          const std::string_view before = i > 0 ? text_of(toks[i - 1], source) : std::string_view{};
          const bool declaration = prev == "struct" || prev == "let" || prev == "fn" || before == "struct" ||
                                   before == "let" || before == "fn";
          if (!declaration) {
            if (segs.size() == 1) {
              if (k == "identifier" && !is_keyword(segs[0])) {
                add_call(cq::Bare{std::string(segs[0])}, tok);
                ++count;
              }
            } else {
              std::string base(segs[0]);
              // For `a::b::c(1)` the base becomes `a::b` and the name `c`; all segments but the
              // last are joined.
              for (std::size_t s = 1; s + 1 < segs.size(); ++s) base += fmt::format("::{}", segs[s]);
              add_call(cq::Attribute{std::move(base), std::string(segs.back())}, tok);
              ++count;
            }
          }
          // The parentheses are scanned even when no call was added, since `if (ready())` still
          // holds one.
          count += scan(toks[j], false, depth + 1);
          i = j + 1;
          continue;
        }
        i = j;
        continue;
      }
      if (is_token_tree(tok)) count += scan(tok, false, depth + 1);
      ++i;
    }
    return count;
  }
};

std::string macro_name(TSNode inv, std::string_view source) {
  const std::string_view t = text_of(field(inv, "macro"), source);
  // `std::matches` is cut after its last `::` to `matches`, so pattern_macro recognises the macro
  // by path as well as by bare name.
  const std::size_t at = t.rfind("::");
  return std::string(at == std::string_view::npos ? t : t.substr(at + 2));
}

void record_call(TSNode call, std::string_view source, NodeId fn_id, RustParseState& st) {
  const TSNode fn = field(call, "function");
  // An enum variant built with arguments is not a call. Its path is an entry of its own in the
  // call walk and is handed to push_variant_ref there.
  if (!present(fn) || variant_path(fn, source)) return;
  vesk_code_domain::CallQualifier q;
  const std::string_view k = kind(fn);
  bool local = false;
  if (k == "identifier") {
    const std::string_view name = text_of(fn, source);
    // A parameter or `let` of the name in scope holds the value called.
    local = !st.locals.empty() && st.locals.declares(name, ts_node_start_byte(fn));
    q = cq::Bare{std::string(name)};
  } else if (k == "scoped_identifier") {
    q = cq::Attribute{std::string(text_of(field(fn, "path"), source)), std::string(text_of(field(fn, "name"), source))};
  } else if (k == "field_expression") {
    const TSNode value = field(fn, "value");
    const std::string_view vt = present(value) ? vesk_grammars::receiver_text(value, source) : std::string_view{};
    std::string name(text_of(field(fn, "field"), source));
    // `self.get()` becomes a SelfMethod, `Repo.get()` an Attribute by its upper-case start, and
    // the rest, such as `repo.get()` or `a.b.get()`, a ComplexReceiver. TokenScan applies the same
    // split inside macros.
    if (vt == "self") q = cq::SelfMethod{std::move(name)};
    else if (is(value, "identifier") && !starts_lowercase(vt)) q = cq::Attribute{std::string(vt), std::move(name)};
    else q = cq::ComplexReceiver{std::string(vt), std::move(name)};
  } else {
    // The callee is itself some other expression, as in `make()(x)`: its text is kept as the
    // receiver and the name stays empty.
    q = cq::ComplexReceiver{std::string(vesk_grammars::receiver_text(fn, source)), ""};
  }
  st.calls.push_back({fn_id, std::move(q), row32(call), std::nullopt, local});
}

}  // namespace

void collect_calls_in(const std::vector<TSNode>& call_walk, std::string_view source, NodeId fn_id,
                      std::string_view fn_qname, RustParseState& st) {
  // Created anew for each function, so what push_variant_ref notes in it does not carry over to
  // the next one.
  VariantSeen seen;
  TokenScan scanner{source, fn_id, st};
  for (const TSNode n : call_walk) {
    const std::string_view k = kind(n);
    if (k == "scoped_identifier") {
      push_variant_ref(n, source, fn_id, seen, st);
      continue;
    }
    if (k == "use_declaration") {
      // A `use` inside a body is walked under the function's qualified name, while visit_items
      // walks one at module level under the module's.
      if (const TSNode arg = field(n, "argument"); present(arg)) walk_use_tree(arg, source, fn_qname, st);
      continue;
    }
    if (k == "struct_pattern") push_variant_ref(field(n, "type"), source, fn_id, seen, st);
    else if (k == "struct_expression") push_variant_ref(field(n, "name"), source, fn_id, seen, st);
    else if (k == "call_expression") record_call(n, source, fn_id, st);
    else if (k == "macro_invocation") {
      TSNode tree{};
      for (TSNode c : named_children(n))
        if (is(c, "token_tree")) {
          tree = c;
          break;
        }
      if (present(tree)) {
        ++st.macro_invocations;
        // Nested macros are counted inside the scan, so only the outermost invocation is added
        // here.
        st.macro_call_sites += scanner.scan(tree, pattern_macro(macro_name(n, source)), 0);
      }
    }
  }
}

}  // namespace vesk_parser_rust
