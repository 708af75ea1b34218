// Receiver typing: the method a call on a typed receiver names.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"

namespace vesk_graph::calls {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;

namespace {

using vesk_core::ascii::is_js_word;

using vesk_core::ascii::is_json_space;

// The map is ordered by key, so the text is stable between runs, for example "py:1,ts:3". An empty
// map gives an empty text.
std::string ext_list(const std::map<std::string, std::uint64_t>& m) {
  std::string out;
  for (const auto& [ext, n] : m) {
    if (!out.empty()) out += ',';
    out += fmt::format("{}:{}", ext, n);
  }
  return out;
}

}  // namespace

// Returns the position just past the bracket that closes the one at start: for "(a(b))x" from 0 it
// is 6. Quoted text is skipped whole, so a bracket inside a string does not count, and a backslash
// there hides the byte after it. An unclosed string or bracket gives nothing.
std::optional<std::size_t> balanced_end(std::string_view text, std::size_t start, char open, char close) {
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) {
        if (text[j] == '\\') ++j;
        ++j;
      }
      if (j >= text.size()) return std::nullopt;
      i = j;
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth <= 1) return i + 1;
      --depth;
    }
  }
  return std::nullopt;
}

// Gives the last name of the class path in a "new" expression: "new a.b.Foo<T>(x)" gives "Foo".
// The expression must end with its argument list; a bare "new Foo" counts only inside brackets, as
// in "(new Foo)". The result is a view into text.
std::optional<std::string_view> constructed_type(std::string_view text) {
  namespace ws = vesk_code_domain::unicode_ws;
  // Nearly every receiver is a plain name: one that starts with a name byte
  // other than the 'n' of "new" is none (trimming blanks cannot move its
  // start, and it opens no bracket).
  if (!text.empty() && is_js_word(text.front()) && text.front() != 'n') return std::nullopt;
  text = ws::trim(text);
  if (text.empty()) return std::nullopt;
  bool wrapped = false;
  if (text.front() == '(') {
    if (text.size() == 1) return std::nullopt;
    // This only checks the outer bytes, not that they pair up. "(new A).b()" is stripped to "new
    // A).b(" and is then refused below, because a ')' follows the class name.
    if (text.back() == ')') {
      text = ws::trim(text.substr(1, text.size() - 2));
      wrapped = true;
    }
  }
  if (text.size() < 3 || !text.starts_with("new")) return std::nullopt;
  std::size_t i = 3;
  std::size_t after_new = i;
  while (i < text.size()) {
    std::size_t w = ws::ws_len_at(text, i);
    if (w == 0) break;
    i += w;
  }
  // At least one blank must follow "new", otherwise a name such as "newest" would pass as a
  // construction.
  if (i == after_new) return std::nullopt;
  // Class path.
  if (i < text.size() && text[i] == '\\') {
    ++i;
  } else if (text.substr(i).starts_with("::")) {
    i += 2;
  }
  std::string_view last;
  while (true) {
    std::size_t s = i;
    while (i < text.size() && is_js_word(text[i])) ++i;
    if (i == s) return std::nullopt;  // empty segment
    last = text.substr(s, i - s);
    if (text.substr(i).starts_with("::")) {
      i += 2;
    } else if (i < text.size() && (text[i] == '.' || text[i] == '\\')) {
      ++i;
    } else {
      break;
    }
  }
  while (i < text.size() && is_json_space(text[i])) ++i;
  // Nothing follows the class name, so there is no argument list. Only the enclosing brackets make
  // this a complete expression.
  if (i == text.size()) return wrapped ? std::optional<std::string_view>(last) : std::nullopt;
  if (text[i] == '<') {
    auto end = balanced_end(text, i, '<', '>');
    if (!end) return std::nullopt;
    i = *end;
    while (i < text.size()) {
      std::size_t w = ws::ws_len_at(text, i);
      if (w == 0) break;
      i += w;
    }
    // Type arguments must lead to an argument list, so "(new Foo<T>)" gives nothing although "(new
    // Foo)" is accepted.
    if (i == text.size() || text[i] != '(') return std::nullopt;
  }
  if (text[i] == '(') {
    auto end = balanced_end(text, i, '(', ')');
    // The argument list must close at the very end. In "new Foo().bar" the receiver is the member,
    // whose type is not Foo.
    if (end && *end == text.size()) return last;
    return std::nullopt;
  }
  return std::nullopt;
}

// Finds the class around scope and asks for the field there; a scope outside any class gives
// nothing. classes may be null, in which case the class is looked up directly.
std::optional<std::string_view> field_type(const RepoGraph& graph, NodeId scope, std::string_view name,
                                           EnclosingClass* classes) {
  auto c = classes ? classes->of(graph.nav, scope) : enclosing_class_or_struct(graph.nav, scope);
  if (!c) return std::nullopt;
  return declared_field_type(graph, *c, name);
}

// The returned view points into the graph's own table, so it must not be used after that entry
// changes.
std::optional<std::string_view> declared_field_type(const RepoGraph& graph, NodeId cls, std::string_view name) {
  auto f = graph.nav.field_types.find(cls);
  if (f == graph.nav.field_types.end()) return std::nullopt;
  auto it = f->second.find(std::string(name));
  if (it == f->second.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Looks at the locals of this one scope and does not walk outwards. The type may come back empty,
// which differs from no result: the local exists but its type is not known.
std::optional<std::string_view> local_type(const RepoGraph& graph, NodeId scope, std::string_view name) {
  auto l = graph.nav.local_types.find(scope);
  if (l == graph.nav.local_types.end()) return std::nullopt;
  auto it = l->second.find(std::string(name));
  if (it == l->second.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Methods of the type itself win over interface methods of the same name.
std::optional<NodeId> type_method(const RepoGraph& graph, NodeId type, std::string_view name) {
  if (auto m = member_of(graph.symbols.type_methods, type, name)) return m;
  return member_of(graph.symbols.interface_methods, type, name);
}

namespace {

// Step 3 of receiver typing: a name looked up as a local, then as a field.
std::optional<std::string_view> typed_name(const RepoGraph& graph, NodeId from, std::string_view name,
                                           EnclosingClass* classes) {
  auto local = local_type(graph, from, name);
  if (!local) return field_type(graph, from, name, classes);
  // A local without a known type still hides a field of the same name, so the field is not
  // consulted.
  if (local->empty()) return std::nullopt;
  // A local typed as "self.repo" stands for the field repo, so its type is read from the enclosing
  // class.
  if (local->size() >= 5 && local->starts_with("self.")) return field_type(graph, from, local->substr(5), classes);
  return local;
}

}  // namespace

// A byte that ends a plain receiver name: a call, a blank, a member step or
// an index. Tested byte by byte: a set search per byte costs a library call
// each, for every receiver of every call site.
static bool receiver_stop(char c) {
  switch (c) {
    case '(':
    case ')':
    case ' ':
    case '!':
    case '.':
    case '?':
    case '[':
    case ']':
    case '\t':
    case '\n':
      return true;
    default:
      return false;
  }
}

// Returns the type as text, not a node. "this.repo" and "self.repo" skip the locals and go
// straight to the field, while a plain "repo" tries the local first. "this.a.b" and "f()" give
// nothing because the rest holds a stop byte.
std::optional<std::string_view> receiver_type(const RepoGraph& graph, const CallSite& site, EnclosingClass* classes) {
  if (const auto* c = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    std::string_view rest = c->receiver;
    bool prefixed = false;
    if (rest.size() >= 5 && (rest.starts_with("this.") || rest.starts_with("self."))) {
      rest.remove_prefix(5);
      prefixed = true;
    }
    if (rest.empty() || std::any_of(rest.begin(), rest.end(), receiver_stop)) return std::nullopt;
    if (prefixed) return field_type(graph, site.from, rest, classes);
    return typed_name(graph, site.from, rest, classes);
  }
  if (const auto* a = std::get_if<cq::Attribute>(&site.qualifier)) return typed_name(graph, site.from, a->base, classes);
  return std::nullopt;
}

// Describes the receiver as far as it is known, without resolving it to a node. stated is set when
// the type came from a local or field declaration. It gives no result only for sites that have no
// receiver.
std::optional<NamedReceiver> named_receiver(const RepoGraph& graph, const CallSite& site) {
  NamedReceiver out;
  if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier)) {
    out.method = attr->name;
  } else if (const auto* complex = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    out.method = complex->name;
    out.expression = complex->receiver;
    out.is_expression = true;
  } else {
    return std::nullopt;
  }
  if (const std::optional<std::string_view> stated = receiver_type(graph, site, nullptr)) {
    out.type = *stated;
    out.stated = true;
  } else if (const auto* attr = std::get_if<cq::Attribute>(&site.qualifier);
             attr && !local_type(graph, site.from, attr->base)) {
    out.type = attr->base;
  }
  return out;
}

namespace {

// What the receiver of a site from a node under `home_module` types to: the
// part of receiver typing that does not depend on the method called.
ReceiverTypes::Typed type_receiver(const RepoGraph& graph, const CallSite& site, std::string_view receiver,
                                   const cq::Attribute* attr, NodeId home_module, GlobalNames* globals,
                                   EnclosingClass* classes, TypeReach reach) {
  const bool anywhere = reach == TypeReach::Repository;
  const auto& sym = graph.symbols;
  ReceiverTypes::Typed out;
  if (auto t = constructed_type(receiver)) {
    // Set even if the class is not found below, so that the caller counts the site as unbound and
    // does not treat it as an untyped receiver.
    out.constructed = true;
    // The first table that knows the name decides. An imported name that does not lead to a type
    // leaves the result empty and does not fall back to the module's own members.
    if (auto x = member_of(sym.import_bindings, home_module, *t)) {
      auto y = heritage_through_module(graph, *x, *t);
      if (y) {
        auto k = kind_of(graph.nav, *y);
        if (k && is_type_kind(*k)) out.type = y;
      }
    } else if (auto x2 = member_of(sym.module_members, home_module, *t)) {
      auto k = kind_of(graph.nav, *x2);
      if (k && is_type_kind(*k)) out.type = x2;
    } else if (anywhere) {
      out.type = globals ? globals->type(*t) : unique_global_type(graph, *t);
    } else if (reach == TypeReach::Ambient && globals) {
      if (auto a = globals->ambient(*t)) {
        auto k = kind_of(graph.nav, *a);
        if (k && is_type_kind(*k)) out.type = a;
      }
    }
    return out;
  }
  auto t = receiver_type(graph, site, classes);
  if (!t) return out;
  // Here, unlike the constructed case, each lookup runs when the one before it found nothing:
  // imports, then module members, then the wider reach.
  out.type = member_of(sym.import_bindings, home_module, *t);
  if (!out.type) out.type = member_of(sym.module_members, home_module, *t);
  if (!out.type && anywhere) out.type = globals ? globals->function(*t) : unique_global_function(graph, *t);
  if (!out.type && reach == TypeReach::Ambient && globals) out.type = globals->ambient(*t);
  // The caller lets a receiver typed through a local pass without asking the gate.
  if (out.type && attr) out.local = local_type(graph, site.from, attr->base).has_value();
  return out;
}

}  // namespace

// Holds the receivers of one from and home pair, and a new pair empties it. complex is part of the
// key because local is set for attributes alone. The reach is not part of the key, so one instance
// must serve a single reach. The pointer refers to a stored entry that a later keep may overwrite.
const ReceiverTypes::Typed* ReceiverTypes::find(NodeId from, NodeId home, bool complex, std::string_view receiver) {
  if (from_ != from || home_ != home) {
    from_ = from;
    home_ = home;
    used_ = 0;
    return nullptr;
  }
  for (std::size_t i = 0; i < used_; ++i) {
    const Entry& e = entries_[i];
    if (e.receiver.size() == receiver.size() && e.complex == complex && e.receiver == receiver) return &e.typed;
  }
  return nullptr;
}

void ReceiverTypes::keep(bool complex, std::string_view receiver, const Typed& typed) {
  // When the table is full, further receivers are not stored and are typed again at each site; the
  // results stay the same.
  if (used_ == entries_.size()) return;
  entries_[used_++] = Entry{receiver, complex, typed};
}

// Types the receiver, through kept if given, then looks up the method on that type. Constructed
// receivers are counted and returned at once; declared ones may still be refused by the gate.
std::optional<NodeId> resolve_via_receiver_type(const RepoGraph& graph, const CallSite& site, NodeId home_module,
                                                BareFieldGate& gate, ConstructedReceivers& constructed,
                                                GlobalNames* globals, EnclosingClass* classes, ReceiverTypes* kept,
                                                TypeReach reach) {
  std::string_view receiver, method;
  const auto* attr = std::get_if<cq::Attribute>(&site.qualifier);
  if (attr) {
    receiver = attr->base;
    method = attr->name;
  } else if (const auto* c = std::get_if<cq::ComplexReceiver>(&site.qualifier)) {
    receiver = c->receiver;
    method = c->name;
  } else {
    return std::nullopt;
  }
  if (method.empty()) return std::nullopt;

  ReceiverTypes::Typed fresh;
  // find must run before keep, since it is find that switches the table to this from and home
  // pair.
  const ReceiverTypes::Typed* typed = kept ? kept->find(site.from, home_module, !attr, receiver) : nullptr;
  if (!typed) {
    fresh = type_receiver(graph, site, receiver, attr, home_module, globals, classes, reach);
    if (kept) kept->keep(!attr, receiver, fresh);
    typed = &fresh;
  }

  // A constructed receiver states its class on the spot, so the gate is not asked. Each such site
  // counts as bound or unbound, and under "?" if its file extension is not known.
  if (typed->constructed) {
    std::optional<NodeId> result;
    if (typed->type) result = type_method(graph, *typed->type, method);
    std::string e = gate.ext(graph.nodes, site.from).value_or("?");
    if (result)
      ++constructed.bound;
    else
      ++constructed.unbound;
    ++constructed.by_ext[e];
    return result;
  }

  if (!typed->type) return std::nullopt;
  auto m = type_method(graph, *typed->type, method);
  if (!m) return std::nullopt;
  // Asked last, after the method was found, so the gate's skipped counter holds only calls that
  // would otherwise have bound.
  if (attr && !typed->local && !gate.admits(graph, site.from)) return std::nullopt;
  vesk_code_domain::recv_stats::record();
  return m;
}

// Remembers the answer for the last node, a missing extension included, so a run of sites from one
// node is read once.
std::optional<std::string> BareFieldGate::ext(std::span<const vesk_core::Node> nodes, NodeId node) {
  if (ext_node != node) {
    ext_node = node;
    ext_kept = read_ext(nodes, node);
  }
  return ext_kept;
}

// The index is built on the first request and reused, so later calls must pass the same node list
// in the same order.
std::optional<std::string> BareFieldGate::read_ext(std::span<const vesk_core::Node> nodes, NodeId node) {
  if (!node_index) {
    // One flat table sized once: a build asks this for a few sites but
    // indexes every node.
    node_index.emplace();
    node_index->reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) (*node_index)[nodes[i].id] = i;
  }
  auto it = node_index->find(node);
  if (it == node_index->end() || it->second >= nodes.size()) return std::nullopt;
  auto file = position_file(nodes[it->second].cells);
  if (!file) return std::nullopt;
  std::string_view name = *file;
  // The directories are cut off first, so a dot in one of them is not taken for an extension:
  // "a.b/Makefile" has none, and "src/App.Vue" gives "vue".
  if (std::size_t s = name.rfind('/'); s != std::string_view::npos) name.remove_prefix(s + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string out(name.substr(dot + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decides whether a bare receiver may be typed through a field. In the JavaScript family and
// Python this holds only inside the constructor: a "ts" node named "load" is refused and counted
// in skipped. Other extensions, and files without one, are admitted.
bool BareFieldGate::admits(const RepoGraph& graph, NodeId node) {
  auto e = ext(graph.nodes, node);
  if (!e) return true;
  std::string_view ctor;
  static constexpr std::string_view JS[] = {"ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "vue"};
  for (std::string_view x : JS)
    if (*e == x) ctor = "constructor";
  if (*e == "py" || *e == "pyi") ctor = "__init__";
  if (ctor.empty()) return true;
  auto n = graph.nav.names.find(node);
  if (n != graph.nav.names.end() && n->second == ctor) return true;
  ++skipped[*e];
  return false;
}

// Builds the report line, or nothing if no site was skipped. With one skip in "py" and three in
// "ts" it ends in "4 (ext=py:1,ts:3)".
std::optional<std::string> BareFieldGate::marker() const {
  std::uint64_t sum = 0;
  for (const auto& [e, n] : skipped) sum += n;
  if (sum == 0) return std::nullopt;
  return fmt::format("[recv] bare field receivers skipped outside constructor: {} (ext={})", sum, ext_list(skipped));
}

// The extension counts cover bound and unbound sites together, so they add up to the sum of both.
std::optional<std::string> ConstructedReceivers::marker() const {
  if (bound + unbound == 0) return std::nullopt;
  return fmt::format("[recv] constructed receivers: bound={} unbound={} (ext={})", bound, unbound, ext_list(by_ext));
}

}  // namespace vesk_graph::calls
