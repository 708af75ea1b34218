// Consumer callbacks: the handler function handed to a subscribe call, read
// next to the consumer site, then bound to a method of the enclosing class or
// left as a reference for the repository-wide call resolution.
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::queues {

namespace ws = vesk_code_domain::unicode_ws;
namespace qt = queue_topic;
using vesk_code_domain::FileParse;

namespace {

// Reads the handler given to a queue consumer straight from source text and ties it to code.
// handlers_at finds the argument, key or run call that a CallbackRule points to, and handler_expr
// turns that text into a bare name, a member or a self member, looking through an inline function
// whose body is a single call. bind_consumer_callbacks then takes such handlers with their
// consumer nodes and adds a HANDLED_BY edge to a method of the enclosing class, or leaves an
// unresolved reference. The small parsers return views into the caller's text, so that text must
// outlive them.
bool word_byte(unsigned char c) { return std::isalnum(c) || c == '$' || c == '_'; }
using vesk_core::ascii::is_quote;

// The body after an opener when it ends at a closer within 2047 bytes, and
// what follows that closer.
std::optional<std::pair<std::string_view, std::string_view>> closed_body(std::string_view after_opener) {
  const std::string_view body = qt::region_body(after_opener);
  // A body as long as the input ran to the end without a closer; ruling that out also keeps the
  // index below in range.
  if (body.size() >= after_opener.size() || body.size() > 2047) return std::nullopt;
  const char c = after_opener[body.size()];
  if (c != ')' && c != ']' && c != '}') return std::nullopt;
  return std::make_pair(body, after_opener.substr(body.size() + 1));
}

// Matches w as a whole word at the start, so async fits "async (m)" but not "asyncHandler". A text
// that ends right after w also counts.
bool starts_word(std::string_view t, std::string_view w) {
  return t.starts_with(w) && (t.size() == w.size() || !word_byte(static_cast<unsigned char>(t[w.size()])));
}

// Splits the arguments, then rejoins a Python lambda whose parameter list was cut at its commas.
// For "q", lambda ch, m: f(m) the split gives three pieces, and the second and third come back as
// one view.
std::vector<std::string_view> call_args(std::string_view args) {
  const auto pieces = qt::split_args(args);
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    std::string_view t = ws::trim(p);
    // Looks past a keyword such as cb= to see the lambda behind it. A text that already starts
    // with lambda is left alone, because its '=' may belong to a parameter default.
    if (const std::size_t eq = t.find('='); !starts_word(t, "lambda") && eq != std::string_view::npos)
      t = ws::trim(t.substr(eq + 1));
    // No colon after the word means the parameters go on in the next piece.
    if (starts_word(t, "lambda") && t.substr(6).find(':') == std::string_view::npos) {
      std::size_t j = i;
      while (j + 1 < pieces.size()) {
        // Stops at the first piece with a colon, or at the last piece when none has one.
        ++j;
        if (pieces[j].find(':') != std::string_view::npos) break;
      }
      // The pieces are views into one buffer in source order, so a view from the first start to
      // the last end also takes in the commas between them.
      const char* b = pieces[i].data();
      const char* e = pieces[j].data() + pieces[j].size();
      out.emplace_back(b, static_cast<std::size_t>(e - b));
      i = j;
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Returns the value when the piece reads key=value or key: value, with the key bare or quoted and
// compared without regard to case. With the key callback, 'callback': onMsg gives onMsg.
std::optional<std::string_view> member_value(std::string_view piece, std::string_view key) {
  std::string_view t = ws::trim(piece);
  char quote = 0;
  if (!t.empty() && is_quote(t[0])) {
    quote = t[0];
    t.remove_prefix(1);
  }
  if (t.size() < key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != std::tolower(static_cast<unsigned char>(key[i])))
      return std::nullopt;
  t.remove_prefix(key.size());
  if (quote) {
    // A quoted key must close right after the name, and a bare one must not run on into a longer
    // word: queue does not match queue_name.
    if (t.empty() || t[0] != quote) return std::nullopt;
    t.remove_prefix(1);
  } else if (!t.empty() && word_byte(static_cast<unsigned char>(t[0]))) {
    return std::nullopt;
  }
  t = ws::trim_start(t);
  if (t.empty() || (t[0] != '=' && t[0] != ':')) return std::nullopt;
  // Two colons are a scope operator, while == and => are a comparison and an arrow function, so
  // none of them introduces a value.
  if (t[0] == ':' && t.size() > 1 && t[1] == ':') return std::nullopt;
  if (t[0] == '=' && t.size() > 1 && (t[1] == '=' || t[1] == '>')) return std::nullopt;
  const std::string_view v = ws::trim(t.substr(1));
  if (v.empty()) return std::nullopt;
  return v;
}

// Keys are tried in the order given, each over all pieces, so an earlier key wins even when a
// later one stands first in the text. Object literals are opened one level deep: { eachMessage:
// onMsg } yields onMsg.
std::optional<std::string_view> keyed_value(std::string_view args, const std::vector<std::string_view>& keys) {
  for (auto key : keys) {
    for (auto piece : call_args(args)) {
      if (auto v = member_value(piece, key)) return v;
      const std::string_view t = ws::trim(piece);
      if (t.starts_with("{")) {
        const std::string_view body = qt::region_body(t.substr(1));
        // The offset of one is the opening brace, so the closer sits at body.size() + 1 and must
        // lie inside the piece.
        if (body.size() + 1 < t.size() && body.size() <= 2047) {
          const char c = t[body.size() + 1];
          if (c == ')' || c == ']' || c == '}')
            for (auto inner : call_args(body))
              if (auto v = member_value(inner, key)) return v;
        }
      }
    }
  }
  return std::nullopt;
}

bool name_part(std::string_view p) {
  if (p.empty()) return false;
  const auto c = static_cast<unsigned char>(p[0]);
  if (!(std::isalpha(c) || c == '_' || c == '$')) return false;
  for (char ch : p)
    if (!word_byte(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Words that pass name_part but cannot be the name of a handler.
bool reserved(std::string_view w) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "nil",   "new",   "this",  "self",  "null",   "None",   "true",     "True",     "func",
      "super", "false", "False", "async", "await",  "return", "lambda",   "function", "undefined"};
  for (auto k : kWords)
    if (k == w) return true;
  return false;
}

// Accepts a plain name or exactly one dot between two names; a.b.c gives nothing. For
// this.onMsg.bind(this) the bind call is cut off first, which leaves a SelfMember with the name
// onMsg.
std::optional<HandlerExpr> reference(std::string_view text) {
  std::string_view t = ws::trim(text);
  if (const std::size_t b = t.rfind(".bind("); b != std::string_view::npos) {
    // The bind call is dropped just when nothing follows its closing bracket.
    if (auto cb = closed_body(t.substr(b + 6)); cb && cb->second.empty()) t = ws::trim_end(t.substr(0, b));
  }
  const std::size_t dot = t.find('.');
  if (dot == std::string_view::npos) {
    if (!name_part(t) || reserved(t)) return std::nullopt;
    return handler::Function{std::string(t)};
  }
  const std::string_view r = t.substr(0, dot), n = t.substr(dot + 1);
  if (n.find('.') != std::string_view::npos || !name_part(r) || !name_part(n) || reserved(n)) return std::nullopt;
  // Has to come before the reserved test on r, since this and self are on that list too.
  if (r == "this" || r == "self") return handler::SelfMember{std::string(n)};
  if (reserved(r)) return std::nullopt;
  return handler::Member{std::string(r), std::string(n)};
}

// Gives the callee when the body is one call and nothing else, so a handler that does more work is
// not taken for a mere forwarder. From "return await this.handle(m);" it returns this.handle.
std::optional<std::string_view> single_call(std::string_view body) {
  std::string_view t = ws::trim(body);
  // The order matters: return is stripped before await, as they stand in source.
  for (std::string_view w : {"return", "await"})
    if (t.starts_with(w) && t.size() > w.size() && !word_byte(static_cast<unsigned char>(t[w.size()])))
      t = ws::trim(t.substr(w.size()));
  std::size_t n = 0;
  while (n < t.size() && (word_byte(static_cast<unsigned char>(t[n])) || t[n] == '.')) ++n;
  // The bracket must touch the callee, so "new Job(x)" stops at the blank after new and is
  // refused.
  if (n == 0 || n >= t.size() || t[n] != '(') return std::nullopt;
  auto cb = closed_body(t.substr(n + 1));
  if (!cb) return std::nullopt;
  std::string_view rest = ws::trim(cb->second);
  while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  // Semicolons may trail the call; a second statement or a chained call makes the body more than
  // one call.
  if (!ws::trim(rest).empty()) return std::nullopt;
  return t.substr(0, n);
}

// Requires the braces to span the whole text, then applies the single call test to what they hold.
std::optional<std::string_view> block_call(std::string_view text) {
  const std::string_view t = ws::trim_start(text);
  if (!t.starts_with("{")) return std::nullopt;
  auto cb = closed_body(t.substr(1));
  if (!cb || !ws::trim(cb->second).empty()) return std::nullopt;
  return single_call(cb->first);
}

std::optional<std::string_view> after_params(std::string_view t) {
  if (!t.starts_with("(")) return std::nullopt;
  auto cb = closed_body(t.substr(1));
  if (!cb) return std::nullopt;
  return cb->second;
}

// Finds the callee inside a Python lambda, a JavaScript function, a Go func or an arrow function.
// The forms are tested in that order, because the arrow branch would otherwise read a leading
// keyword as a parameter name.
std::optional<std::string_view> inline_call(std::string_view text) {
  std::string_view t = ws::trim(text);
  // The lambda may sit behind a keyword, as in cb=lambda m: handle(m), hence the search within the
  // text and the check on the byte before it.
  if (const std::size_t l = t.find("lambda"); l != std::string_view::npos &&
                                              (l == 0 || !word_byte(static_cast<unsigned char>(t[l - 1]))) &&
                                              starts_word(t.substr(l), "lambda")) {
    const std::size_t colon = t.find(':', l);
    if (colon == std::string_view::npos) return std::nullopt;
    return single_call(t.substr(colon + 1));
  }
  if (starts_word(t, "async")) t = ws::trim(t.substr(5));
  if (starts_word(t, "function")) {
    t = t.substr(8);
    while (!t.empty() && (t[0] == '*' || ws::ws_len_at(t, 0) > 0)) t.remove_prefix(t[0] == '*' ? 1 : ws::ws_len_at(t, 0));
    // Skips the optional name of a function expression; the loop above has already passed a
    // generator's star and blanks.
    std::size_t n = 0;
    while (n < t.size() && word_byte(static_cast<unsigned char>(t[n]))) ++n;
    t = ws::trim_start(t.substr(n));
    auto rest = after_params(t);
    if (!rest) return std::nullopt;
    return block_call(*rest);
  }
  if (starts_word(t, "func")) {
    t = ws::trim_start(t.substr(4));
    auto rest = after_params(t);
    if (!rest) return std::nullopt;
    // The block must follow the parameters directly, so func(m *nats.Msg) { handle(m) } gives
    // handle, while a func with a result type gives nothing.
    return block_call(*rest);
  }
  std::string_view rest;
  if (t.starts_with("(")) {
    auto r = after_params(t);
    if (!r) return std::nullopt;
    rest = ws::trim_start(*r);
  } else {
    // An arrow function may have one bare parameter, as in m => handle(m).
    std::size_t n = 0;
    while (n < t.size() && word_byte(static_cast<unsigned char>(t[n]))) ++n;
    if (n == 0) return std::nullopt;
    rest = ws::trim_start(t.substr(n));
  }
  if (!rest.starts_with("=>")) return std::nullopt;
  rest = ws::trim_start(rest.substr(2));
  if (rest.starts_with("{")) return block_call(rest);
  return single_call(rest);
}

// The standard library has no hash for pairs. Multiplying the first half by 31 makes the direction
// of an edge count, and set equality still settles collisions.
struct HandlerHash {
  std::size_t operator()(const std::pair<vesk_core::NodeId, vesk_core::NodeId>& p) const {
    return std::hash<vesk_core::NodeId>{}(p.first) * 31 + std::hash<vesk_core::NodeId>{}(p.second);
  }
};

std::vector<std::string> import_names(const vesk_code_domain::ImportStmt& imp) {
  using namespace vesk_code_domain::import_target;
  std::vector<std::string> out;
  if (const auto* s = std::get_if<Symbol>(&imp.target)) {
    out.push_back(s->alias ? *s->alias : s->name);
    return out;
  }
  const auto& m = std::get<Module>(imp.target);
  if (m.alias) {
    out.push_back(*m.alias);
    return out;
  }
  std::string_view path = m.path;
  std::size_t i = 0;
  while (i < path.size() && std::string_view("/:.\\\"'").find(path[i]) != std::string_view::npos) ++i;
  std::size_t j = i;
  while (j < path.size() && std::string_view("/:.\\\"'").find(path[j]) == std::string_view::npos) ++j;
  if (j > i) out.emplace_back(path.substr(i, j - i));
  const std::size_t last = path.find_last_of("/:\\");
  std::string_view tail = last == std::string_view::npos ? path : path.substr(last + 1);
  // With no dot, find returns npos and the minimum keeps the whole tail.
  tail = tail.substr(0, std::min(tail.find('.'), tail.size()));
  out.emplace_back(tail);
  return out;
}

}  // namespace

// The flag is true when the reference came from inside an inline function: this.onMsg gives false,
// (m) => this.onMsg(m) gives the same member with true.
std::optional<std::pair<HandlerExpr, bool>> handler_expr(std::string_view text) {
  if (auto r = reference(text)) return std::make_pair(std::move(*r), false);
  if (auto call = inline_call(text))
    if (auto r = reference(*call)) return std::make_pair(std::move(*r), true);
  return std::nullopt;
}

// pos is the offset of the needle in the text. A site whose region or handler cannot be read adds
// nothing to the result.
std::vector<HandlerAt> handlers_at(std::string_view text, std::size_t pos, std::string_view needle,
                                   const CallbackRule& rule) {
  std::vector<HandlerAt> out;
  const std::size_t e = pos + needle.size();
  const std::uint32_t line = anchor::line_of(text, pos);
  if (const auto* a = std::get_if<callback_rule::ArgAt>(&rule)) {
    auto region = qt::opened_region(text, e, needle);
    if (!region) return out;
    const auto args = call_args(region->body);
    if (a->i < args.size())
      if (auto h = handler_expr(args[a->i])) out.push_back({line, std::move(h->first), h->second});
  } else if (const auto* k = std::get_if<callback_rule::KeyOrArgAt>(&rule)) {
    auto region = qt::opened_region(text, e, needle);
    if (!region) return out;
    // A named key beats the position, and if its value turns out unreadable the positional
    // argument is not tried.
    std::optional<std::string_view> chosen = keyed_value(region->body, k->keys);
    if (!chosen) {
      const auto args = call_args(region->body);
      if (k->i < args.size()) chosen = args[k->i];
    }
    if (chosen)
      if (auto h = handler_expr(*chosen)) out.push_back({line, std::move(h->first), h->second});
  } else if (const auto* r = std::get_if<callback_rule::RunKey>(&rule)) {
    // The handler is not in the subscribe call here but in a run call on the same receiver, so the
    // receiver is worked out first.
    const std::size_t dot = needle.rfind('.');
    if (dot == std::string_view::npos) return out;
    const std::size_t end = pos + dot;
    // Walks back past pos as well, because the needle may match just the tail of the receiver. For
    // this.consumer.subscribe the search text becomes "this.consumer.run(".
    std::size_t s = end;
    while (s > 0 && (word_byte(static_cast<unsigned char>(text[s - 1])) || text[s - 1] == '.')) --s;
    if (s == end) return out;
    const std::string target = fmt::format("{}.run(", text.substr(s, end - s));
    std::size_t seen = 0;
    // Searches the whole text, before and after the subscribe call, and looks at 32 matches at
    // most, skipped ones included.
    for (std::size_t q = text.find(target); q != std::string_view::npos && seen < 32;
         q = text.find(target, q + target.size())) {
      ++seen;
      // Skips a match that is the end of a longer receiver, such as "consumer.run(" inside
      // "this.consumer.run(".
      if (q > 0 && (word_byte(static_cast<unsigned char>(text[q - 1])) || text[q - 1] == '.')) continue;
      const std::string_view body = qt::region_body(text.substr(q + target.size()));
      const std::uint32_t run_line = anchor::line_of(text, q);
      // Keys are passed one at a time so that eachMessage and eachBatch can both yield a handler;
      // together, the first hit would hide the other.
      for (auto key : r->keys)
        if (auto v = keyed_value(body, {key}))
          if (auto h = handler_expr(*v)) out.push_back({run_line, std::move(h->first), h->second});
    }
  }
  return out;
}

// The inline figure overlaps direct and refs, so it is left out of the bound sum. The consumers
// figure counts distinct nodes while the others count callbacks, so bound can exceed it.
std::optional<std::string> CallbackStats::marker(std::string_view path) const {
  if (consumers == 0) return std::nullopt;
  return fmt::format("[queue-callbacks] consumers={} bound={} (direct={} refs={} inline={}) unbound={} path={}",
                     consumers, direct + refs, direct, refs, inline_fn, unbound, path);
}

CallbackStats bind_consumer_callbacks(FileParse& parse, vesk_core::NodeId module,
                                      const std::vector<ConsumerCallback>& callbacks) {
  CallbackStats stats;
  if (callbacks.empty()) return stats;
  namespace nk = vesk_core::node_kind;
  const std::array<vesk_core::NodeKindId, 2> kinds = {nk::METHOD, nk::FUNCTION};
  const anchor::SpanIndex index = anchor::build_span_index(parse.nodes, parse.nav, kinds);
  // Stays empty when the module node is not found or has no location, and the evidence then
  // carries no file.
  std::optional<std::string> file;
  for (const auto& n : parse.nodes)
    if (n.id == module) {
      if (auto loc = vesk_code_domain::evidence::locate(n.cells)) file = loc->file;
      break;
    }
  // Seeded with the edges already present, so a pair that is linked before this call does not get
  // a second edge.
  std::unordered_set<std::pair<vesk_core::NodeId, vesk_core::NodeId>, HandlerHash> pairs;
  for (const auto& e : parse.edges)
    if (e.category == vesk_core::edge_category::HANDLED_BY) pairs.insert({e.from, e.to});
  std::unordered_set<vesk_core::NodeId> consumers;

  // Finds a method by name in the class or struct around a line. Just the direct children are
  // searched, so an inherited method is not found, and of several with one name the first is
  // taken.
  auto own_method = [&](std::uint32_t line, std::string_view name) -> std::optional<vesk_core::NodeId> {
    auto owner = anchor::owner_of_line(index, line);
    if (!owner) return std::nullopt;
    vesk_core::NodeId cur = *owner;
    std::optional<vesk_core::NodeId> cls;
    // The limit of 8 steps also ends the climb should the parent links form a loop.
    for (int i = 0; i < 8; ++i) {
      auto p = parse.nav.parents.find(cur);
      if (p == parse.nav.parents.end()) return std::nullopt;
      cur = p->second;
      auto k = parse.nav.kinds.find(cur);
      if (k != parse.nav.kinds.end() && (k->second == nk::CLASS || k->second == nk::STRUCT)) {
        cls = cur;
        break;
      }
    }
    if (!cls) return std::nullopt;
    auto ch = parse.nav.children.find(*cls);
    if (ch == parse.nav.children.end()) return std::nullopt;
    for (const auto& c : ch->second) {
      auto k = parse.nav.kinds.find(c);
      auto n = parse.nav.names.find(c);
      if (k != parse.nav.kinds.end() && k->second == nk::METHOD && n != parse.nav.names.end() && n->second == name)
        return c;
    }
    return std::nullopt;
  };
  auto add_ref = [&](const ConsumerCallback& cb, vesk_code_domain::CallQualifier q) {
    bool known = false;
    // Avoids a second identical request for the same consumer; the counters below still go up, as
    // they count callbacks and not rows.
    for (const auto& r : parse.unresolved)
      if (r.from == cb.consumer && r.category == vesk_core::edge_category::HANDLED_BY && r.qualifier == q) {
        known = true;
        break;
      }
    if (!known)
      parse.unresolved.push_back({cb.consumer, module, std::move(q), vesk_core::edge_category::HANDLED_BY, cb.line});
    ++stats.refs;
    if (cb.inline_fn) ++stats.inline_fn;
  };
  auto bind = [&](const ConsumerCallback& cb, vesk_core::NodeId m, std::string_view rule) {
    // insert reports true just for a new pair, so repeated callbacks share one edge but are each
    // counted.
    if (pairs.insert({cb.consumer, m}).second) {
      auto ev = vesk_code_domain::evidence::Evidence::make("extractor:queue_callbacks").with_rule(std::string(rule));
      ev.file = file;
      ev.line = cb.line;
      ev.basis = vesk_code_domain::evidence::Basis::Site;
      parse.edges.push_back(vesk_core::Edge{cb.consumer, m, vesk_core::edge_category::HANDLED_BY,
                                            vesk_core::Confidence::Medium, {ev.to_cell()}});
    }
    ++stats.direct;
    if (cb.inline_fn) ++stats.inline_fn;
  };
  namespace cq = vesk_code_domain::call_qualifier;
  for (const auto& cb : callbacks) {
    consumers.insert(cb.consumer);
    if (const auto* f = std::get_if<handler::Function>(&cb.handler)) {
      // A bare name goes to the repository-wide resolution even if this file defines such a
      // function.
      add_ref(cb, cq::Bare{f->name});
    } else if (const auto* m = std::get_if<handler::Member>(&cb.handler)) {
      // A receiver that names an import means a member of that module. Without this check
      // handlers.onOrder could be bound to a method onOrder of the enclosing class.
      bool imported = false;
      for (const auto& imp : parse.imports) {
        for (const auto& n : import_names(imp))
          if (n == m->receiver) imported = true;
        if (imported) break;
      }
      if (imported) {
        add_ref(cb, cq::Attribute{m->receiver, m->name});
      } else if (auto own = own_method(cb.line, m->name)) {
        bind(cb, *own, "method_value");
      } else {
        add_ref(cb, cq::Attribute{m->receiver, m->name});
      }
    } else {
      const auto& s = std::get<handler::SelfMember>(cb.handler);
      // A self member has meaning just within its own class, so when the class lacks it no
      // reference is left and it is counted as unbound.
      if (auto own = own_method(cb.line, s.name)) bind(cb, *own, "self");
      else ++stats.unbound;
    }
  }
  stats.consumers = consumers.size();
  return stats;
}

}  // namespace vesk_code_extractors::queues
