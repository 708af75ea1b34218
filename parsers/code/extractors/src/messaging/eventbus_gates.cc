// Event receiver gates: whether an occurrence of a common method name such as
// `.emit(` or `publish(` goes to an event bus, read from the receiver and from
// per-file facts that are computed at most once per scan. Every backward or
// forward walk is bounded, so a file of many rejected sites stays linear.
#include <algorithm>
#include <array>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/eventbus.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::eventbus {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// How far a receiver's parenthesised call or a call's argument list is
// followed; hostile text of unmatched brackets cannot make a walk longer.
constexpr std::size_t kWalk = 2048;

// Compared by exact case, and a hit counts only when the whole quoted string equals one of these
// and stands where an import names its module.
constexpr std::array<std::string_view, 8> kEmitterLibs = {"events", "node:events", "eventemitter2", "eventemitter3",
                                                          "mitt",   "nanoevents",  "tiny-emitter",  "@nestjs/event-emitter"};
// Keep these entries in lower case: the finder folds the text's ASCII case but is built from these
// spellings. A mention anywhere in the file counts, with no need for quotes or an import.
constexpr std::array<std::string_view, 5> kBusGates = {"graphql-subscriptions", "pubsub-js", "@nestjs/cqrs", "wisper",
                                                       "asaskevich/eventbus"};
// Each name must be followed directly by `(` or `<` to count, so `EventEmitter2(` is not also
// taken as `EventEmitter`.
constexpr std::array<std::string_view, 7> kConstructors = {"EventEmitter", "EventEmitter2",    "EventTarget",
                                                           "Emitter",      "mitt",             "createNanoEvents",
                                                           "AsyncIOEventEmitter"};
// Receivers that name the class itself. They skip the suffix test in is_bus_receiver, which would
// otherwise accept `EventEmitter` for ending in "emitter".
constexpr std::array<std::string_view, 5> kClassNames = {"Emitter", "EventTarget", "EventEmitter", "EventEmitter2",
                                                         "AsyncIOEventEmitter"};
// Words that can stand before a call. Without them `return publish(e);` would read as a return
// type followed by a declared name.
constexpr std::array<std::string_view, 29> kExprKeywords = {
    "return", "await", "yield",  "new",   "throw", "else", "do",     "then",   "case",  "in",
    "not",    "and",   "or",     "if",    "elif",  "while", "for",   "print",  "echo",  "puts",
    "typeof", "unless", "until", "when",  "go",    "defer", "delete", "raise", "assert"};
constexpr std::array<std::string_view, 6> kDeclKeywords = {"fn", "def", "fun", "defp", "func", "function"};
// Words that may precede a method name with no return type; `*` marks a generator method.
constexpr std::array<std::string_view, 13> kModifiers = {"*",       "async",   "static",   "public",   "export",
                                                         "private", "default", "override", "readonly", "abstract",
                                                         "protected", "get",   "set"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;

// What stands before the dot or `::`. `matched` is false when a closing parenthesis has no partner
// within kWalk; `name` can be empty, for example after `]`.
struct Receiver {
  std::string_view name;
  bool is_call = false;
  bool matched = true;
};

// Reads backward from p, the position of the separator, which is itself excluded. For
// `getBus()?.emit(` it skips `?`, walks from `)` back to its `(`, and returns the name `getBus`
// with is_call set.
Receiver read_receiver(std::string_view s, std::size_t p) {
  Receiver r;
  std::size_t i = std::min(p, s.size());
  while (i > 0 && (is_html_space(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '!' || s[i - 1] == '?')) --i;
  if (i > 0 && s[i - 1] == ')') {
    r.is_call = true;
    int depth = 0;
    std::size_t j = i;
    const std::size_t floor = i > kWalk ? i - kWalk : 0;
    bool found = false;
    while (j > floor) {
      --j;
      if (s[j] == ')') ++depth;
      else if (s[j] == '(' && --depth == 0) {
        found = true;
        break;
      }
    }
    // Without the opening parenthesis there is no telling where the name ends, so the receiver is
    // reported as unmatched rather than guessed.
    if (!found) {
      r.matched = false;
      return r;
    }
    i = j;
  }
  std::size_t b = i;
  while (b > 0 && is_js_word(static_cast<unsigned char>(s[b - 1]))) --b;
  r.name = s.substr(b, i - b);
  return r;
}

// q is the position of the opening quote. Accepts `from 'x'`, `import 'x'`, `require('x')` and
// `import('x')`, with white space allowed before the quote.
bool import_position(std::string_view s, std::size_t q) {
  std::string_view t = s.substr(0, q);
  while (!t.empty() && is_html_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.ends_with("require(") || t.ends_with("import(")) return true;
  for (std::string_view w : {"from", "import"})
    if (t.ends_with(w)) {
      const std::size_t at = t.size() - w.size();
      // The character before the word is checked so that an identifier merely ending in `from` or
      // `import` does not pass.
      if (at == 0 || !is_js_word(static_cast<unsigned char>(t[at - 1]))) return true;
    }
  return false;
}

// Requires the same quote on both sides, so a longer path such as `'events/sub'` does not match
// `events`. A true result also guarantees p > 0, which callers need before using p - 1.
bool quoted_at(std::string_view s, std::size_t p, std::size_t n, char q) {
  return p > 0 && s[p - 1] == q && p + n < s.size() && s[p + n] == q;
}

// The pieces are views into s and must not outlive it. Empty text gives one empty line, and a
// final newline gives a last empty line.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t e = std::min(s.find('\n', start), s.size());
    std::string_view l = s.substr(start, e - start);
    if (l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(l);
    if (e >= s.size()) break;
    start = e + 1;
  }
  return out;
}

std::string_view last_dot_part(std::string_view t) {
  const std::size_t d = t.rfind('.');
  return d == std::string_view::npos ? t : t.substr(d + 1);
}

}  // namespace

std::string_view label_text(Label label) {
  switch (label) {
    case Label::Receiver: return "receiver";
    case Label::Import: return "import";
    case Label::Bound: return "bound";
    case Label::Subclass: return "subclass";
    case Label::Microservices: return "microservices";
    case Label::None: break;
  }
  return "-";
}

// Sigils and leading underscores go first, then the lower-cased suffix decides: `$_eventBus`
// passes as `eventbus`. The plural endings count for plain names only, so `orderEvents` passes but
// `getEvents()` does not, as such a call may just return a list.
bool is_bus_receiver(std::string_view name, bool is_call) {
  while (!name.empty() && (name[0] == '$' || name[0] == '@' || name[0] == '_')) name.remove_prefix(1);
  if (name.empty()) return false;
  const std::string n = vesk_code_domain::path_text::ascii_lower(name);
  for (std::string_view end : {"bus", "pubsub", "emitter", "mediator", "publisher", "dispatcher"})
    if (n.ends_with(end)) return true;
  return !is_call && (n.ends_with("events") || n.ends_with("notifications"));
}

// The first call fixes the result and later calls ignore their argument, so one context must serve
// one source text. The same holds for the other cached facts below. The returned view points into
// the context.
std::string_view VerbCtx::lowered(std::string_view source) {
  if (!lower) lower = vesk_code_domain::path_text::ascii_lower(source);
  return *lower;
}

namespace {

// The bus imports and the queue brokers' signals, all lower case, found in
// any ASCII case by the scanners' shared pass instead of in a lowered copy of
// the whole file.
const vesk_core::MultiFind& bus_gate_finder() {
  // Built on the first call and kept for the life of the program, so the per-file checks do not
  // rebuild it.
  static const vesk_core::MultiFind finder(std::vector<std::string_view>(kBusGates.begin(), kBusGates.end()),
                                           /*ascii_fold=*/true, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind& broker_signal_finder() {
  static const vesk_core::MultiFind finder(queues::broker_signals(), /*ascii_fold=*/true,
                                           vesk_core::MultiFind::Pass::shared);
  return finder;
}
// Running the lambda calls both accessors, which constructs both static finders.
const vesk_core::MultiFind::Early eventbus_gate_finders_early([] {
  bus_gate_finder();
  broker_signal_finder();
});

}  // namespace

// A negative answer is cached as well, so a file without any of the names is searched once however
// many call sites ask.
bool VerbCtx::has_import_gate(std::string_view source) {
  if (!import_gate) import_gate = bus_gate_finder().any_present(source);
  return *import_gate;
}

bool VerbCtx::has_broker(std::string_view source) {
  if (!broker) broker = broker_signal_finder().any_present(source);
  return *broker;
}

bool VerbCtx::has_emitter_lib(std::string_view s) {
  if (emitter_lib) return *emitter_lib;
  // Stored first so that falling through both searches leaves a cached "no"; each hit below
  // overwrites it.
  emitter_lib = false;
  for (auto lib : kEmitterLibs)
    for (char q : {'\'', '"'})
      for (std::size_t p = s.find(lib); p != std::string_view::npos; p = s.find(lib, p + 1))
        if (quoted_at(s, p, lib.size(), q) && import_position(s, p - 1)) return *(emitter_lib = true);
  // Python imports carry no quotes, so they are matched at the start of a line. `from pyee.asyncio
  // import X` passes because the dot ends the word, while `from pyeex` does not.
  for (auto line : lines_of(s)) {
    const std::string_view l = ws::trim_start(line);
    for (std::string_view w : {"from pyee", "import pyee"})
      if (l.starts_with(w) && (l.size() == w.size() || !is_js_word(static_cast<unsigned char>(l[w.size()]))))
        return *(emitter_lib = true);
  }
  return false;
}

// Looks for `extends Base` first, then for Python's `class X(Base)`. Bases other than EventTarget
// also need an emitter library import, because their names alone are too common to prove anything.
bool VerbCtx::is_subclass(std::string_view s) {
  if (subclass) return *subclass;
  bool base_seen = false;
  for (std::size_t p = s.find("extends"); p != std::string_view::npos; p = s.find("extends", p + 7)) {
    if (p > 0 && is_js_word(static_cast<unsigned char>(s[p - 1]))) continue;
    if (p + 7 >= s.size() || !is_html_space(static_cast<unsigned char>(s[p + 7]))) continue;
    // Takes the dotted name and keeps its last part: `extends events.EventEmitter<T>` stops at `<`
    // and yields `EventEmitter`.
    const std::string_view rest = ws::trim_start(s.substr(p + 7));
    std::size_t n = 0;
    while (n < rest.size() && (is_js_word(static_cast<unsigned char>(rest[n])) || rest[n] == '.')) ++n;
    const std::string_view base = last_dot_part(rest.substr(0, n));
    // EventTarget is a platform global that needs no import, so it settles the answer alone.
    if (base == "EventTarget") return *(subclass = true);
    if (base == "Emitter" || base == "EventEmitter" || base == "EventEmitter2") base_seen = true;
  }
  for (auto line : lines_of(s)) {
    const std::string_view l = ws::trim_start(line);
    if (!l.starts_with("class ")) continue;
    const std::size_t open = l.find('(');
    if (open == std::string_view::npos) continue;
    const std::size_t close = l.find(')', open + 1);
    if (close == std::string_view::npos) continue;
    // Splits the bases at commas, so `class Hub(Base, pyee.EventEmitter):` is tested as `Base` and
    // then `EventEmitter`. The header must close on the line where it opens.
    std::string_view bases = l.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    while (start <= bases.size()) {
      const std::size_t e = std::min(bases.find(',', start), bases.size());
      const std::string_view b = last_dot_part(ws::trim(bases.substr(start, e - start)));
      if (b == "AsyncIOEventEmitter" || b == "EventEmitter") return *(subclass = has_emitter_lib(s));
      if (e >= bases.size()) break;
      start = e + 1;
    }
  }
  subclass = base_seen && has_emitter_lib(s);
  return *subclass;
}

// The quoted package name is enough here; unlike has_emitter_lib, its place in an import is not
// checked.
bool VerbCtx::is_microservices(std::string_view s) {
  if (microservices) return *microservices;
  constexpr std::string_view kNest = "@nestjs/microservices";
  for (char q : {'\'', '"'})
    for (std::size_t p = s.find(kNest); p != std::string_view::npos; p = s.find(kNest, p + 1))
      if (quoted_at(s, p, kNest.size(), q)) return *(microservices = true);
  microservices = false;
  return false;
}

// Collects names assigned from an emitter constructor by finding each constructor and reading
// backward. In `hub: Emitter<Events> = new events.EventEmitter()` it passes `events.`, `new` and
// `=`, then the annotation, and records `hub`.
const std::vector<EmitterBinding>& VerbCtx::emitter_bindings(std::string_view s) {
  if (bindings) return *bindings;
  bindings.emplace();
  for (auto ctor : kConstructors) {
    for (std::size_t p = s.find(ctor); p != std::string_view::npos; p = s.find(ctor, p + ctor.size())) {
      if (p > 0 && is_js_word(static_cast<unsigned char>(s[p - 1]))) continue;
      const std::size_t e = p + ctor.size();
      if (e >= s.size() || (s[e] != '<' && s[e] != '(')) continue;
      std::size_t i = p;
      // Qualifiers such as `events.EventEmitter(`, a bounded number of them.
      for (int q = 0; q < 16 && i > 0 && s[i - 1] == '.'; ++q) {
        std::size_t b = i - 1;
        while (b > 0 && is_js_word(static_cast<unsigned char>(s[b - 1]))) --b;
        // No word before the dot, as in `).EventEmitter(`: i stays just after the dot, so the test
        // for `=` below rejects the site.
        if (b == i - 1) break;
        i = b;
      }
      while (i > 0 && is_html_space(static_cast<unsigned char>(s[i - 1]))) --i;
      bool is_new = false;
      if (i >= 3 && s.substr(i - 3, 3) == "new") {
        // Drops words that merely end in "new", and a `new` at the very start of the text, which
        // has nothing before it to assign to.
        if (i == 3 || is_js_word(static_cast<unsigned char>(s[i - 4]))) continue;
        i -= 3;
        is_new = true;
        while (i > 0 && is_html_space(static_cast<unsigned char>(s[i - 1]))) --i;
      }
      if (i == 0 || s[i - 1] != '=') continue;
      const std::size_t eq = i - 1;
      // Leaves out comparisons and compound assignments such as `==` and `+=`. A colon is absent
      // from the set, so `hub := EventEmitter(` still binds `hub`.
      if (eq > 0 && std::string_view("!%&*+-/<=>?^|").find(s[eq - 1]) != std::string_view::npos) continue;
      // Walk back from the '=' for the assigned name, past a type annotation.
      std::size_t name_end = eq;
      int level = 0;
      // Going backward, `>` opens a level and `<` closes it, so a colon inside generic arguments
      // is not taken for the annotation's. If no colon turns up before a delimiter, name_end stays
      // at the `=`.
      for (std::size_t j = eq, steps = 0; j > 0 && steps < kWalk; --j, ++steps) {
        const char c = s[j - 1];
        if (c == '>') { ++level; continue; }
        if (c == '<' && level > 0) { --level; continue; }
        if (level != 0) continue;
        if (c == ':') { name_end = j - 1; break; }
        if (std::string_view("\n\"'(),;=`{}<").find(c) != std::string_view::npos) break;
      }
      std::size_t k = name_end;
      while (k > 0 && (s[k - 1] == '\t' || s[k - 1] == ' ' || s[k - 1] == '!' || s[k - 1] == '?')) --k;
      std::size_t b = k;
      while (b > 0 && is_js_word(static_cast<unsigned char>(s[b - 1]))) --b;
      if (b == k) continue;
      // The flag needs `new` as well as the name EventTarget. It later lets the binding pass
      // without a library import.
      EmitterBinding bind{std::string(s.substr(b, k - b)), ctor == "EventTarget" && is_new};
      if (std::find(bindings->begin(), bindings->end(), bind) == bindings->end()) bindings->push_back(std::move(bind));
    }
  }
  return *bindings;
}

// Tells a declaration of the name from a call to it, using the text before the name on its line
// and what follows the closing parenthesis. The needle is taken to include its opening
// parenthesis, hence a starting depth of 1.
bool is_declaration(std::string_view s, std::size_t start, std::string_view needle) {
  std::size_t b = start;
  while (b > 0 && is_js_word(static_cast<unsigned char>(s[b - 1]))) --b;
  // The line's start, looked for within a bounded stretch: only the last
  // stretch of a very long line is read as the prefix.
  const std::size_t floor = b > kWalk ? b - kWalk : 0;
  const std::size_t nl = s.substr(floor, b - floor).rfind('\n');
  std::size_t ls = nl == std::string_view::npos ? floor : floor + nl + 1;
  while (ls < b && (static_cast<unsigned char>(s[ls]) & 0xC0) == 0x80) ++ls;
  const std::string_view prefix = ws::trim(s.substr(ls, b - ls));
  const auto words = ws::split_ws(prefix);
  const std::string_view last = words.empty() ? std::string_view{} : words.back();
  if (!last.empty() && in(kDeclKeywords, last)) return true;
  // Go methods have a receiver between keyword and name, as in `func (b *Bus) Publish(`, so the
  // last word is not `func` and the prefix ends in `)`.
  if (prefix.size() >= 5 && (prefix.starts_with("func ") || prefix.starts_with("func(")) && prefix.ends_with(')'))
    return true;
  std::size_t i = start + needle.size();
  int depth = 1;
  if (i < s.size() && s[i] == '(') {
    depth = 2;
    ++i;
  } else if (i < s.size() && s[i] == ')') {
    depth = 0;
    ++i;
  }
  const std::size_t limit = std::min(s.size(), i + kWalk);
  while (depth > 0 && i < limit) {
    if (s[i] == '(') ++depth;
    else if (s[i] == ')') --depth;
    ++i;
  }
  // The parameter list did not close within the limit, so nothing after it can be judged and the
  // site counts as a call.
  if (depth > 0) return false;
  const std::string_view rest1 = ws::trim_start(s.substr(i));
  // Steps over return types and clauses after the parameters: in `void publish(Event e) throws
  // IOException {` rest2 begins at the brace.
  std::size_t k = 0;
  while (k < rest1.size() &&
         (is_js_word(static_cast<unsigned char>(rest1[k])) || is_html_space(static_cast<unsigned char>(rest1[k])) ||
          rest1[k] == ',' || rest1[k] == '.'))
    ++k;
  const std::string_view rest2 = rest1.substr(k);
  // A type-like word before the name plus a body, `;` or `=>` after it makes a declaration. `void
  // publish(e);` qualifies; `x = publish(e);` does not, since `=` cannot start a type.
  if (!last.empty()) {
    const auto f = static_cast<unsigned char>(last.front());
    const auto l = static_cast<unsigned char>(last.back());
    const bool starts = std::isalpha(f) || f == '_' || f == '$';
    const bool ends = std::isalnum(l) || std::string_view("_$&*>?]").find(static_cast<char>(l)) != std::string_view::npos;
    if (starts && ends && !in(kExprKeywords, last) &&
        (rest2.starts_with(";") || rest2.starts_with("{") || rest2.starts_with("=>")))
      return true;
  }
  // True for an empty prefix too, so a bare `publish(e) {` or `publish(e): void` is a method while
  // `publish(e);` stays a call. It tests rest1, since the colon or brace must come straight after
  // the parameters.
  const bool modifiers_only = std::all_of(words.begin(), words.end(), [](std::string_view w) { return in(kModifiers, w); });
  return modifiers_only && (rest1.starts_with(":") || rest1.starts_with("{"));
}

// Tests run from the site outward: argument, receiver or declaration, then the file's imports.
// Accepted verdicts carry Counter::NoBus as well, so the counter distinguishes cases only among
// rejections.
GateVerdict gate_bus_or_import(VerbCtx& ctx, std::string_view s, std::size_t start, std::string_view needle) {
  const std::size_t end = start + needle.size();
  // Comes before the receiver test, so `bus.publish(new OrderPlaced(id))` is rejected here despite
  // its receiver. The min keeps substr within range.
  if (ws::trim_start(s.substr(std::min(end, s.size()))).starts_with("new ")) return {false, Label::None, Counter::TypeSite};
  std::optional<std::size_t> recv;
  if (needle.starts_with(".")) {
    recv = start;
  } else {
    // Backs up to the start of the whole identifier, as the needle may match only its tail. For
    // `Bus::publish(` the position is that of the first colon, so the receiver reads as `Bus`.
    std::size_t b = start;
    while (b > 0 && is_js_word(static_cast<unsigned char>(s[b - 1]))) --b;
    if (b > 0 && s[b - 1] == '.') recv = b - 1;
    else if (b > 1 && s[b - 1] == ':' && s[b - 2] == ':') recv = b - 2;
  }
  if (recv) {
    const Receiver r = read_receiver(s, *recv);
    if (r.matched && is_bus_receiver(r.name, r.is_call)) return {true, Label::Receiver, Counter::NoBus};
  } else if (is_declaration(s, start, needle)) {
    return {false, Label::None, Counter::Decl};
  }
  // Reached by receivers with unremarkable or unmatched names and by bare calls that are not
  // declarations; one bus library name in the file admits them.
  if (ctx.has_import_gate(s)) return {true, Label::Import, Counter::NoBus};
  return {false, Label::None, Counter::NoBus};
}

// Stricter than gate_bus_or_import: a dot and a readable receiver name are required. The name is
// tried before the file-wide facts, which cost a scan on first use.
GateVerdict gate_emitter_context(VerbCtx& ctx, std::string_view s, std::size_t start, std::string_view needle) {
  const GateVerdict reject{false, Label::None, Counter::NoBus};
  std::size_t recv = start;
  if (!needle.starts_with(".")) {
    if (start == 0 || s[start - 1] != '.') return reject;
    recv = start - 1;
  }
  const Receiver r = read_receiver(s, recv);
  if (!r.matched || r.name.empty()) return reject;
  bool bus_tested = false;
  // Last resort, for `.emit(` alone. It reads bus_tested by reference, so that must be set before
  // the call; class-name receivers leave it false and are rejected.
  auto microservices = [&]() -> GateVerdict {
    if (needle == ".emit(" && bus_tested && ctx.is_microservices(s)) return {true, Label::Microservices, Counter::NoBus};
    return reject;
  };
  const bool class_name = std::isupper(static_cast<unsigned char>(r.name[0])) && in(kClassNames, r.name);
  if (class_name) {
    if (r.is_call) return reject;
  } else {
    bus_tested = true;
    if (is_bus_receiver(r.name, r.is_call)) return {true, Label::Receiver, Counter::NoBus};
    // A call's result has no variable name to look up among the bindings, so only the
    // microservices test remains.
    if (r.is_call) return microservices();
  }
  if (r.name == "this" || r.name == "self") {
    if (ctx.is_subclass(s)) return {true, Label::Subclass, Counter::NoBus};
    return microservices();
  }
  // A name may be bound more than once, so all its bindings are combined. With `const hub =
  // mitt()`, `hub.emit(` passes only if an emitter library is imported; one `new EventTarget()`
  // binding is enough without it.
  bool any = false, target = false;
  for (const auto& b : ctx.emitter_bindings(s))
    if (b.name == r.name) {
      any = true;
      target = target || b.event_target;
    }
  if (target) return {true, Label::Bound, Counter::NoBus};
  if (any && ctx.has_emitter_lib(s)) return {true, Label::Bound, Counter::NoBus};
  return microservices();
}

}  // namespace vesk_code_extractors::eventbus
