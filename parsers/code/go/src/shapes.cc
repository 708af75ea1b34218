// Type shapes (compact canonical texts of Go types) and the type references,
// signatures and receiver names built on them.
//
// The shape renderer is a small machine over an explicit task stack: a type
// nested ten thousand levels deep renders without deepening the C++ stack.
// Interface members are rendered into their own texts on a frame stack and
// sorted before they are joined.
#include <algorithm>
#include <array>

#include "internal.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_parser_go {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

// Text and Compact write to the top frame and Render is replaced by smaller tasks. The Open
// operations each push an empty frame, which CloseItem or CloseSorted later folds into the frame
// below, so opens and closes must pair up.
enum class Op : std::uint8_t { Render, Text, Compact, OpenList, OpenItem, CloseItem, CloseSorted };

// Render and Compact read `node`, Text reads `lit`. Since `lit` does not own its characters, a
// view of a temporary string would dangle by the time the task runs.
struct Task {
  Op op;
  TSNode node{};
  std::string_view lit{};  // static texts and views into the source
};

// `buf` is the text being written; `items` holds finished member texts until CloseSorted joins
// them.
struct Frame {
  std::string buf;
  std::vector<std::string> items;
};

class ShapeMachine {
 public:
  explicit ShapeMachine(std::string_view source) : source_(source) {}

  // What `out` already holds becomes the start of the bottom frame, so the rendered text is
  // appended to it: with "..." in `out`, rendering `[]int` leaves "...[]int".
  void run(std::vector<Task> initial, std::string& out) {
    frames_.clear();
    frames_.push_back(Frame{std::move(out), {}});
    // The last task pushed runs first, so a list in reading order has to be pushed backwards.
    for (auto it = initial.rbegin(); it != initial.rend(); ++it) stack_.push_back(*it);
    while (!stack_.empty()) {
      // Copied rather than referenced, because the pop ends the stored task and expand pushes onto
      // the same vector.
      const Task t = stack_.back();
      stack_.pop_back();
      switch (t.op) {
        case Op::Render:
          expand(t.node);
          break;
        case Op::Text:
          frames_.back().buf += t.lit;
          break;
        case Op::Compact:
          push_compact(t.node, source_, frames_.back().buf);
          break;
        case Op::OpenList:
        case Op::OpenItem:
          frames_.push_back(Frame{});
          break;
        case Op::CloseItem: {
          // The text is moved out before the pop destroys its frame. After the pop the top is the
          // frame that OpenList pushed.
          std::string done = std::move(frames_.back().buf);
          frames_.pop_back();
          frames_.back().items.push_back(std::move(done));
          break;
        }
        case Op::CloseSorted: {
          std::vector<std::string> items = std::move(frames_.back().items);
          frames_.pop_back();
          // Sorting makes the shape independent of source order: `interface{ Write(); Close() }`
          // and its reverse both give "interface{Close();Write()}".
          std::stable_sort(items.begin(), items.end());
          std::string& buf = frames_.back().buf;
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) buf.push_back(';');
            buf += items[i];
          }
          break;
        }
      }
    }
    out = std::move(frames_.front().buf);
  }

  // Appends the tasks of a parameter list's entries joined by ",".
  std::size_t list_tasks(TSNode list, std::vector<Task>& out) {
    // Counts the entries written, both to place commas and for result_tasks to decide on
    // parentheses. Names are dropped but each one repeats the type: `(a, b int, c string)` gives
    // "int,int,string". An unnamed parameter still counts once.
    std::size_t n = 0;
    for (TSNode child : named_children(list)) {
      TSNode type = field(child, "type");
      if (!present(type)) continue;
      const std::string_view k = kind(child);
      if (k == "variadic_parameter_declaration") {
        if (n++) out.push_back(text_task(","));
        out.push_back(text_task("..."));
        out.push_back(render(type));
      } else if (k == "parameter_declaration") {
        const std::size_t names = children_by_field(child, "name").size();
        for (std::size_t i = 0; i < std::max<std::size_t>(names, 1); ++i) {
          if (n++) out.push_back(text_task(","));
          out.push_back(render(type));
        }
      }
    }
    return n;
  }

  // The result entries: `always_wrap` parenthesises every count (signatures);
  // otherwise one entry is bare and none appends nothing (shapes).
  void result_tasks(TSNode result, bool always_wrap, std::vector<Task>& out) {
    // A lone `error` or `(err error)` is "error" in a shape and "(error)" in a signature. No
    // result is nothing in a shape and "()" in a signature.
    if (!present(result)) {
      if (always_wrap) out.push_back(text_task("()"));
      return;
    }
    if (!is(result, "parameter_list")) {
      if (always_wrap) out.push_back(text_task("("));
      out.push_back(render(result));
      if (always_wrap) out.push_back(text_task(")"));
      return;
    }
    // Gathered aside because the opening parenthesis depends on a count known only after the list
    // has been walked.
    std::vector<Task> entries;
    const std::size_t n = list_tasks(result, entries);
    const bool wrap = always_wrap || n >= 2;
    if (wrap) out.push_back(text_task("("));
    out.insert(out.end(), entries.begin(), entries.end());
    if (wrap) out.push_back(text_task(")"));
  }

  // Writes what follows "func" or a method name: `(a, b int) (string, error)` becomes
  // "(int,int)(string,error)".
  void tail_tasks(TSNode parameters, TSNode result, std::vector<Task>& out) {
    out.push_back(text_task("("));
    list_tasks(parameters, out);
    out.push_back(text_task(")"));
    result_tasks(result, false, out);
  }

  // Union terms keep their source order, so `~int | string` gives "~int|string". A node that is
  // not a type_elem is rendered as a plain type.
  void elem_tasks(TSNode node, std::vector<Task>& out) {
    if (!is(node, "type_elem")) {
      out.push_back(render(node));
      return;
    }
    std::size_t n = 0;
    for (TSNode c : named_children(node)) {
      if (is(c, "comment")) continue;
      if (n++) out.push_back(text_task("|"));
      out.push_back(render(c));
    }
  }

  static Task render(TSNode n) { return Task{Op::Render, n, {}}; }
  static Task text_task(std::string_view s) { return Task{Op::Text, TSNode{}, s}; }

 private:
  // `child` when present, else the whole node's compact text in its place.
  static Task child_or_whole(TSNode child, TSNode whole) {
    return present(child) ? render(child) : Task{Op::Compact, whole, {}};
  }

  // Splits one node into tasks in reading order and puts them on the stack. Nested types become
  // Render tasks instead of recursive calls, and this keeps the C++ stack flat.
  void expand(TSNode node) {
    std::vector<Task> t;
    const std::string_view k = kind(node);
    if (k == "map_type") {
      t = {text_task("map["), child_or_whole(field(node, "key"), node), text_task("]"),
           child_or_whole(field(node, "value"), node)};
    } else if (k == "slice_type") {
      t = {text_task("[]"), child_or_whole(field(node, "element"), node)};
    } else if (k == "array_type") {
      t.push_back(text_task("["));
      TSNode length = field(node, "length");
      // The package is dropped, as it is for qualified types below: `[cfg.Size]byte` gives
      // "[Size]byte".
      if (is(length, "selector_expression"))
        t.push_back(Task{Op::Compact, field(length, "field"), {}});
      else if (present(length))
        t.push_back(Task{Op::Compact, length, {}});
      t.push_back(text_task("]"));
      t.push_back(child_or_whole(field(node, "element"), node));
    } else if (k == "implicit_length_array_type") {
      t = {text_task("[...]"), child_or_whole(field(node, "element"), node)};
    } else if (k == "pointer_type") {
      t = {text_task("*"), child_or_whole(first_type_child(node), node)};
    } else if (k == "negated_type") {
      t = {text_task("~"), child_or_whole(first_type_child(node), node)};
    } else if (k == "parenthesized_type") {
      // Parentheses carry no meaning of their own here, so `(int)` and `int` share a shape.
      t = {child_or_whole(first_type_child(node), node)};
    } else if (k == "channel_type") {
      // The element is parenthesised so that it stays clear which channel an arrow belongs to:
      // `chan (<-chan int)` gives "chan(<-chan(int))" and `chan<- (chan int)` gives
      // "chan<-(chan(int))".
      t = {text_task(channel_direction(node)), text_task("("), child_or_whole(field(node, "value"), node),
           text_task(")")};
    } else if (k == "function_type") {
      t.push_back(text_task("func"));
      tail_tasks(field(node, "parameters"), field(node, "result"), t);
    } else if (k == "generic_type") {
      t.push_back(child_or_whole(field(node, "type"), node));
      t.push_back(text_task("["));
      std::size_t n = 0;
      for (TSNode arg : named_children(field(node, "type_arguments"))) {
        // A comment is a named child as well; without this test it would add a comma and its own
        // text to the arguments.
        if (is(arg, "comment")) continue;
        if (n++) t.push_back(text_task(","));
        elem_tasks(arg, t);
      }
      t.push_back(text_task("]"));
    } else if (k == "qualified_type") {
      TSNode name = field(node, "name");
      // Only the last part is kept, so `http.Request` gives "Request" and types of the same name
      // from two packages share a shape.
      t.push_back(present(name) ? text_task(text(name, source_)) : Task{Op::Compact, node, {}});
    } else if (k == "struct_type") {
      t.push_back(text_task("struct{"));
      std::size_t n = 0;
      // Fields keep their source order, unlike interface members, and their names belong to the
      // shape. `struct{ a, b int; http.Client }` gives "struct{a,b(int);Client}": an embedded
      // field has no name and so no parentheses.
      for (TSNode list : named_children(node)) {
        for (TSNode decl : named_children(list)) {
          TSNode type = field(decl, "type");
          if (!present(type)) continue;
          if (n++) t.push_back(text_task(";"));
          const std::vector<TSNode> names = children_by_field(decl, "name");
          std::size_t written = 0;
          for (TSNode name : names) {
            if (!ts_node_is_named(name)) continue;
            if (written++) t.push_back(text_task(","));
            t.push_back(text_task(text(name, source_)));
          }
          if (written) t.push_back(text_task("("));
          t.push_back(render(type));
          if (written) t.push_back(text_task(")"));
        }
      }
      t.push_back(text_task("}"));
    } else if (k == "interface_type") {
      // Collected separately because the opening text depends on whether there is any member at
      // all.
      std::vector<Task> members;
      std::size_t n = 0;
      for (TSNode m : named_children(node)) {
        if (is(m, "method_elem")) {
          ++n;
          members.push_back(Task{Op::OpenItem, {}, {}});
          members.push_back(text_task(text(field(m, "name"), source_)));
          tail_tasks(field(m, "parameters"), field(m, "result"), members);
          members.push_back(Task{Op::CloseItem, {}, {}});
        } else if (is(m, "type_elem")) {
          ++n;
          members.push_back(Task{Op::OpenItem, {}, {}});
          elem_tasks(m, members);
          members.push_back(Task{Op::CloseItem, {}, {}});
        }
      }
      if (n == 0) {
        // Gives `interface{}` the same text as the type name `any`.
        t.push_back(text_task("any"));
      } else {
        t.push_back(text_task("interface{"));
        // This frame collects the items that the members' CloseItem tasks hand down. It has to
        // open after "interface{" is written and close before "}", or those texts would land in
        // the wrong buffer.
        t.push_back(Task{Op::OpenList, {}, {}});
        t.insert(t.end(), members.begin(), members.end());
        t.push_back(Task{Op::CloseSorted, {}, {}});
        t.push_back(text_task("}"));
      }
    } else {
      // Plain type names end up here, as does any node kind without a branch above: the source
      // text without its whitespace.
      t.push_back(Task{Op::Compact, node, {}});
    }
    for (auto it = t.rbegin(); it != t.rend(); ++it) stack_.push_back(*it);
  }

  std::string_view source_;
  // Pending tasks, with the next one at the back. The loop in run ends when this is empty, so
  // nothing is left over for a later run.
  std::vector<Task> stack_;
  // The back frame receives text; the front one becomes the output of run.
  std::vector<Frame> frames_;
};

// The size is written out, so adding a name means raising it. A size that is too large would leave
// empty entries, which then match an empty name.
constexpr std::array<std::string_view, 22> PREDECLARED = {
    "any",     "bool",  "byte",   "comparable", "complex64", "complex128", "error", "float32",
    "float64", "int",   "int8",   "int16",      "int32",     "int64",      "rune",  "string",
    "uint",    "uint8", "uint16", "uint32",     "uint64",    "uintptr"};

// `new` is left out on purpose of use: go_value_type handles it before asking this list, since its
// argument names the type.
constexpr std::array<std::string_view, 17> UNTYPED_BUILTINS = {"append", "cap",   "clear",   "close", "complex", "copy",
                                                               "delete", "imag",  "len",     "make",  "max",     "min",
                                                               "panic",  "print", "println", "real",  "recover"};

bool excluded(std::string_view t, const std::vector<std::string>& exclude) {
  return std::find(exclude.begin(), exclude.end(), t) != exclude.end();
}

}  // namespace

// Whitespace is skipped by its full byte width, so multi-byte spaces go as a whole, and all other
// bytes are copied unchanged. An array length `N + 1` becomes "N+1".
void push_compact(TSNode node, std::string_view source, std::string& out) {
  const std::string_view t = text(node, source);
  std::size_t i = 0;
  while (i < t.size()) {
    if (const std::size_t w = ws::ws_len_at(t, i)) {
      i += w;
      continue;
    }
    out.push_back(t[i++]);
  }
}

// Appends to `out` and keeps what is there; type_list relies on this for its "..." prefix.
void push_type_shape(TSNode node, std::string_view source, std::string& out) {
  ShapeMachine m(source);
  m.run({ShapeMachine::render(node)}, out);
}

std::string type_shape(TSNode node, std::string_view source) {
  std::string out;
  push_type_shape(node, source, out);
  return out;
}

// Starts from elem_tasks because expand has no branch for type_elem: rendering the node directly
// would copy its source text and keep package names that the other shapes drop.
std::string type_elem_shape(TSNode node, std::string_view source) {
  ShapeMachine m(source);
  std::vector<Task> tasks;
  m.elem_tasks(node, tasks);
  std::string out;
  m.run(std::move(tasks), out);
  return out;
}

// Appends as well, so a caller can put a name into `out` first.
void push_func_tail(TSNode parameters, TSNode result, std::string_view source, std::string& out) {
  ShapeMachine m(source);
  std::vector<Task> tasks;
  m.tail_tasks(parameters, result, tasks);
  m.run(std::move(tasks), out);
}

// Follows the same rules as list_tasks but gives separate strings, so a change to one has to be
// made in the other. `(a, b int, rest ...string)` gives "int", "int" and "...string".
std::vector<std::string> type_list(TSNode parameter_list, std::string_view source) {
  std::vector<std::string> out;
  for (TSNode child : named_children(parameter_list)) {
    TSNode type = field(child, "type");
    if (!present(type)) continue;
    if (is(child, "variadic_parameter_declaration")) {
      std::string s = "...";
      push_type_shape(type, source, s);
      out.push_back(std::move(s));
    } else if (is(child, "parameter_declaration")) {
      const std::string s = type_shape(type, source);
      const std::size_t names = children_by_field(child, "name").size();
      for (std::size_t i = 0; i < std::max<std::size_t>(names, 1); ++i) out.push_back(s);
    }
  }
  return out;
}

// No result gives an empty list, and a bare result type gives a list of one.
std::vector<std::string> result_list(TSNode result, std::string_view source) {
  if (!present(result)) return {};
  if (is(result, "parameter_list")) return type_list(result, source);
  return {type_shape(result, source)};
}

// Compares the positions of the two tokens: in `<-chan int` the arrow comes first, in `chan<- int`
// it comes second, and without an arrow the answer is "chan". The returned views point to
// literals, so they can be used as task texts.
std::string_view channel_direction(TSNode channel_type) {
  int arrow = -1, chan = -1;
  const std::uint32_t count = ts_node_child_count(channel_type);
  for (std::uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(channel_type, i);
    // Looking at direct, unnamed children alone keeps an arrow inside the element type from
    // counting.
    if (ts_node_is_named(c)) continue;
    const std::string_view k = ts_node_type(c);
    if (k == "<-" && arrow < 0) arrow = static_cast<int>(i);
    if (k == "chan" && chan < 0) chan = static_cast<int>(i);
  }
  if (arrow < 0 || chan < 0) return "chan";
  return arrow < chan ? "<-chan" : "chan<-";
}

// Strips every level, so `**T` gives T. A pointer node without a named child is returned as it is,
// so callers must still check the kind.
TSNode unwrap_pointer(TSNode node) {
  while (is(node, "pointer_type")) {
    TSNode inner = first_named(node);
    if (!present(inner)) break;
    node = inner;
  }
  return node;
}

// Finds the declared name behind pointers, parentheses and type arguments: `*(pkg.List[int])`
// gives "pkg.List". Predeclared names and composite types such as slices, maps and functions give
// nothing.
std::optional<std::string> go_type_ref(TSNode node, std::string_view source) {
  TSNode t = unwrap_pointer(node);
  while (is(t, "parenthesized_type")) {
    TSNode inner = first_named(t);
    if (!present(inner)) return std::nullopt;
    // Pointers and parentheses can alternate, as in `*(*(T))`, so pointers are stripped again
    // after each pair.
    t = unwrap_pointer(inner);
  }
  if (is(t, "generic_type")) {
    t = field(t, "type");
    if (!present(t)) return std::nullopt;
  }
  if (is(t, "qualified_type")) {
    TSNode pkg = field(t, "package"), name = field(t, "name");
    if (!present(pkg) || !present(name)) return std::nullopt;
    return qualified_name(text(pkg, source), text(name, source));
  }
  if (is(t, "type_identifier")) {
    const std::string_view s = text(t, source);
    if (s.empty() || is_predeclared_type(s)) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

// Meant for a type in argument position, as in `new(T)`, where a name arrives as an identifier or
// selector expression. Other nodes go to go_type_ref. Names in `exclude` give nothing, so with T
// listed there `new(T)` has no reference.
std::optional<std::string> type_expr_ref(TSNode expr, std::string_view source,
                                         const std::vector<std::string>& exclude) {
  if (is(expr, "selector_expression")) {
    TSNode operand = field(expr, "operand"), f = field(expr, "field");
    if (!is(operand, "identifier") || !present(f)) return std::nullopt;
    return std::string(text(operand, source)) + "." + std::string(text(f, source));
  }
  if (is(expr, "identifier")) {
    const std::string_view s = text(expr, source);
    if (s.empty() || is_predeclared_type(s) || excluded(s, exclude)) return std::nullopt;
    return std::string(s);
  }
  auto r = go_type_ref(expr, source);
  if (r && excluded(*r, exclude)) return std::nullopt;
  return r;
}

// Differs from go_type_ref in two ways: predeclared names are kept, so `*int` gives "int", and
// parentheses are not looked through, so `(T)` gives nothing.
std::optional<std::string> struct_type_name(TSNode node, std::string_view source) {
  for (;;) {
    if (is(node, "pointer_type")) {
      node = first_named(node);
      if (!present(node)) return std::nullopt;
      continue;
    }
    if (is(node, "generic_type")) {
      node = field(node, "type");
      if (!present(node)) return std::nullopt;
      continue;
    }
    break;
  }
  if (is(node, "qualified_type")) {
    TSNode pkg = field(node, "package"), name = field(node, "name");
    if (!present(pkg) || !present(name)) return std::nullopt;
    return qualified_name(text(pkg, source), text(name, source));
  }
  if (is(node, "type_identifier")) {
    const std::string_view s = text(node, source);
    if (s.empty()) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

// Returns a text for each kind of node and drops the package: `*pkg.List[int]` gives "List". Kinds
// without a branch, such as a slice, come back as their source text.
std::string extract_type_name(TSNode node, std::string_view source) {
  for (;;) {
    const std::string_view t = text(node, source);
    if (is(node, "qualified_type")) {
      TSNode name = field(node, "name");
      if (present(name)) return std::string(text(name, source));
      // Fallback for a node without a name child: what follows the last dot, or the whole text if
      // there is no dot.
      const std::size_t dot = t.rfind('.');
      return std::string(dot == std::string_view::npos ? t : t.substr(dot + 1));
    }
    if (is(node, "pointer_type")) {
      TSNode inner = first_named(node);
      if (present(inner)) {
        node = inner;
        continue;
      }
      std::string_view s = t;
      while (s.starts_with('*')) s.remove_prefix(1);
      return std::string(s);
    }
    if (is(node, "generic_type")) {
      TSNode inner = field(node, "type");
      if (present(inner)) {
        node = inner;
        continue;
      }
      // Without a "[" the search gives npos, and substr then returns the whole text.
      return std::string(t.substr(0, t.find('[')));
    }
    return std::string(t);
  }
}

// Reads the first parameter declaration and ignores the rest. `(s *Store[K])` gives name "s" and
// type "Store"; `(T)` leaves the name unset, and an empty list leaves both unset.
Receiver parse_receiver(TSNode receiver_list, std::string_view source) {
  for (TSNode c : named_children(receiver_list)) {
    if (!is(c, "parameter_declaration")) continue;
    Receiver r;
    TSNode name = field(c, "name"), type = field(c, "type");
    if (present(name)) r.name = std::string(text(name, source));
    if (present(type)) r.type = extract_type_name(type, source);
    return r;
  }
  return {};
}

// Constraints are dropped and grouped names are split: `[K, V any]` gives "K" and "V".
std::vector<std::string> type_param_names(TSNode list, std::string_view source) {
  std::vector<std::string> out;
  for (TSNode decl : named_children(list)) {
    if (!is(decl, "type_parameter_declaration")) continue;
    for (TSNode name : children_by_field(decl, "name"))
      if (ts_node_is_named(name)) out.emplace_back(text(name, source));
  }
  return out;
}

// Refusing an empty half prevents texts like "pkg." or ".T" that would look like real names.
std::optional<std::string> qualified_name(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return std::nullopt;
  std::string out(a);
  out.push_back('.');
  out += b;
  return out;
}

bool is_predeclared_type(std::string_view name) {
  return std::find(PREDECLARED.begin(), PREDECLARED.end(), name) != PREDECLARED.end();
}

bool is_untyped_builtin(std::string_view name) {
  return std::find(UNTYPED_BUILTINS.begin(), UNTYPED_BUILTINS.end(), name) != UNTYPED_BUILTINS.end();
}

// Looks at the first result alone: `(*User, error)` gives "User", while `(int, *User)` gives
// nothing because a predeclared type has no reference and the second result is not tried.
std::optional<std::string> result_type(TSNode result, std::string_view source,
                                       const std::vector<std::string>& exclude) {
  if (!present(result)) return std::nullopt;
  std::optional<std::string> r;
  if (is(result, "parameter_list")) {
    TSNode first{};
    for (TSNode c : named_children(result))
      if (is(c, "parameter_declaration")) {
        first = c;
        break;
      }
    TSNode type = field(first, "type");
    if (!present(type)) return std::nullopt;
    r = go_type_ref(type, source);
  } else {
    r = go_type_ref(result, source);
  }
  if (r && excluded(*r, exclude)) return std::nullopt;
  return r;
}

// Results are parenthesised whatever their count, so the two halves stay distinct: `(a, b int)
// error` gives "(int,int)(error)", and without a result it gives "(int,int)()".
std::optional<std::string> go_signature(TSNode parameters, TSNode result, std::string_view source) {
  // A tree with parse errors could yield a partial text that passes for a different, valid
  // signature.
  if (has_error(parameters) || has_error(result)) return std::nullopt;
  ShapeMachine m(source);
  std::vector<Task> tasks{ShapeMachine::text_task("(")};
  m.list_tasks(parameters, tasks);
  tasks.push_back(ShapeMachine::text_task(")"));
  m.result_tasks(result, true, tasks);
  std::string out;
  m.run(std::move(tasks), out);
  return out;
}

// Type arguments are dropped: `io.Reader` gives an Attribute of "io" and "Reader", and `Set[int]`
// gives a Bare "Set".
std::optional<CallQualifier> embedded_iface_qualifier(TSNode type, std::string_view source) {
  namespace cq = vesk_code_domain::call_qualifier;
  if (is(type, "generic_type")) {
    type = field(type, "type");
    if (!present(type)) return std::nullopt;
  }
  if (is(type, "type_identifier")) {
    const std::string_view t = text(type, source);
    // Embedding `any` adds no methods, so there is nothing to refer to.
    if (t.empty() || t == "any") return std::nullopt;
    return cq::Bare{std::string(t)};
  }
  if (is(type, "qualified_type")) {
    const std::string_view p = text(field(type, "package"), source), n = text(field(type, "name"), source);
    if (p.empty() || n.empty()) return std::nullopt;
    return cq::Attribute{std::string(p), std::string(n)};
  }
  return std::nullopt;
}

}  // namespace vesk_parser_go
