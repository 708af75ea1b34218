// Queue topic folding: the bounded hand scanners that read the topic a queue
// call site names. Every loop walks forward over a window of fixed size.
#include "vesk/code_extractors/messaging/queue_topic.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::queue_topic {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;
// The narrowest of the character classes here. It decides where a word begins and ends, so
// find_word, key_walk and scan_guarded all use it to refuse a match inside a longer name.
bool is_ident(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
// Adds `:` to the lambda path set, so a run such as `App::Orders.publish` is taken whole before
// symbol_from_run cuts it down to its last part.
bool is_symbol_path(unsigned char c) { return is_ident(c) || c == '$' || c == '.' || c == ':'; }
bool is_lambda_path(unsigned char c) { return is_ident(c) || c == '$' || c == '.'; }
bool is_expr_start(unsigned char c) { return is_alpha(c) || c == '$' || c == '@' || c == '_'; }
// Includes `-`, `>`, `?` and `!` so that member access such as `cfg->queue` or `cfg?.queue` stays
// one expression. Blanks are left out, so an expression such as `a + b` ends at `a`.
bool is_expr_char(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '!' || c == '$' || c == '-' || c == '.' || c == ':' || c == '>' ||
         c == '?' || c == '_';
}
using vesk_core::ascii::is_quote;
bool is_opener(unsigned char c) { return c == '(' || c == '[' || c == '{'; }
bool is_closer(unsigned char c) { return c == ')' || c == ']' || c == '}'; }
using vesk_core::ascii::is_html_space;

// Continuation bytes in UTF-8 have the bit pattern 10xxxxxx, so a byte outside that pattern starts
// a character. The end of the text counts as a boundary too.
bool is_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Strips quote and bracket leftovers from both ends. A closer that the text
// itself opened stays, so a placeholder such as `orders-{env}` keeps its brace.
std::string_view trim_noise(std::string_view t) {
  auto noise = [](char c) { return c == '"' || c == '\'' || c == ')' || c == ',' || c == ']' || c == '`' || c == '}'; };
  // Maps a closer to its opener and looks for that opener anywhere in what is left of the text.
  // Quotes and commas map to 0, so they are stripped from the back whatever the text holds.
  auto opened = [&](char c) {
    const char open = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : 0;
    return open != 0 && t.find(open) != std::string_view::npos;
  };
  while (!t.empty()) {
    // The front has no opener test, since a closer there cannot belong to a bracket the text
    // opened before it. For `orders"})` the back loses `)`, `}` and `"` in turn, and `orders`
    // remains.
    if (noise(t.front())) {
      t.remove_prefix(1);
    } else if (noise(t.back()) && !opened(t.back())) {
      t.remove_suffix(1);
    } else {
      break;
    }
  }
  return t;
}

// The argument is a set of characters, not a substring: a single `$`, `{` or `}` is enough.
bool has_placeholder(std::string_view t) { return t.find_first_of("${}") != std::string_view::npos; }

// Keeps empty pieces, so `a//b` split on `/` gives `a`, an empty piece and `b`. The result has at
// least one piece even for empty text, which is what lets fold_topic call back() on it.
std::vector<std::string_view> split_on(std::string_view t, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop runs one step past the last byte, so the piece after the final separator is pushed by
  // the same branch as the others.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || seps.find(t[i]) != std::string_view::npos) {
      out.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string_view last_nonempty(std::string_view t, std::string_view seps) {
  std::string_view last;
  for (auto p : split_on(t, seps))
    if (!p.empty()) last = p;
  return last;
}

// Word start: at the line start or after a non-identifier byte.
std::size_t find_word(std::string_view line, std::string_view kw) {
  // Only the left side is checked because callers pass keywords with a trailing blank, which
  // bounds the right side. Thus `class ` is not found in `subclass Foo`, and `module ` is not
  // found in `defmodule Foo`.
  for (std::size_t p = line.find(kw); p != std::string_view::npos; p = line.find(kw, p + 1))
    if (p == 0 || !is_ident(static_cast<unsigned char>(line[p - 1]))) return p;
  return std::string_view::npos;
}

// Skips an identifier-like expression (expression characters, `()` as its
// end) starting at i; returns its end, or npos when none starts there.
std::size_t expr_end(std::string_view t, std::size_t i) {
  if (i >= t.size() || !is_expr_start(static_cast<unsigned char>(t[i]))) return std::string_view::npos;
  std::size_t j = i;
  while (j < t.size()) {
    const auto c = static_cast<unsigned char>(t[j]);
    // An empty call ends the expression at once: `cfg.topic().name` yields the end of
    // `cfg.topic()`. A call with arguments stops before its `(`, and the callers then judge
    // whether what follows is acceptable.
    if (c == '(' && j + 1 < t.size() && t[j + 1] == ')') return j + 2;
    if (!is_expr_char(c)) break;
    ++j;
  }
  return j;
}

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && is_html_space(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// The key walk shared by keyed_literal and keyed_expr: calls `at_value`
// (text, value position, call mode) for each candidate occurrence until it
// returns a value.
template <typename T, typename Keys, typename F>
std::optional<T> key_walk(std::string_view text, const Keys& keys, F&& at_value) {
  // Matching is done on the lowered copy but values are read from the original text, so both must
  // have equal length: every offset found in one is used in the other.
  const std::string lower = vesk_code_domain::path_text::ascii_lower(text);
  // Keys are tried in list order over the whole text, so an earlier key wins even when a later key
  // occurs closer to the start.
  for (auto key0 : keys) {
    const std::string key = vesk_code_domain::path_text::ascii_lower(key0);
    // An empty key would match at every position and advance the search by zero bytes, so the loop
    // below could not move on.
    if (key.empty()) continue;
    for (std::size_t p = lower.find(key); p != std::string::npos; p = lower.find(key, p + key.size())) {
      const std::size_t e = p + key.size();
      // The key must stand as a whole word: `queue` is refused in both `myqueue` and `queueName`.
      if (p > 0 && is_ident(static_cast<unsigned char>(text[p - 1]))) continue;
      if (e < text.size() && is_ident(static_cast<unsigned char>(text[e]))) continue;
      std::size_t i = e;
      // Steps over the closing quote of a quoted key, as in `"queue": "orders"`.
      if (i < text.size() && is_quote(static_cast<unsigned char>(text[i]))) ++i;
      i = skip_blanks(text, i);
      if (i >= text.size()) continue;
      if (text[i] == ':') {
        // Accepts `:` and `:=` here, `=` and `=>` in the next branch. The two-byte forms are
        // consumed whole so that the value position does not land on the second byte of the
        // operator.
        i += (i + 1 < text.size() && text[i + 1] == '=') ? 2 : 1;
      } else if (text[i] == '=') {
        i += (i + 1 < text.size() && text[i + 1] == '>') ? 2 : 1;
      } else if (text[i] == '(' && p > 0 && text[p - 1] == '.') {
        i += 1;
      } else {
        continue;
      }
      i = skip_blanks(text, i);
      bool call = false;
      // Steps inside the wrapper, whose text is 11 bytes long, and records that in `call`, because
      // the value is then ended by the wrapper's own parenthesis.
      if (text.substr(i).starts_with("aws.String(")) {
        i = skip_blanks(text, i + 11);
        call = true;
      }
      // A candidate without a usable value does not end the walk; the next occurrence, and then
      // the next key, still get their turn.
      if (auto v = at_value(text, i, call)) return v;
    }
  }
  return std::nullopt;
}

// Keeps the last non-empty part, so `App::Orders.publish` gives `publish` and a trailing dot does
// no harm. An empty run ends as nullopt in accept_symbol.
std::optional<std::string> symbol_from_run(std::string_view run) { return accept_symbol(last_nonempty(run, ".:")); }

// Finds the function a lambda body calls first. Three shapes are read: an arrow inside the opened
// region, a region that is itself a brace block, and a block with an arrow that follows the
// closing parenthesis, as in `consume(x) { msg -> handle(msg) }`.
std::optional<std::string> lambda_callee(std::string_view text, std::size_t at, std::string_view needle) {
  auto region = opened_region(text, at, needle);
  if (!region) return std::nullopt;
  std::string_view rest;
  if (auto a = depth0_arrow(region->body)) {
    rest = region->body.substr(*a + 2);
  } else if (region->opener == '{') {
    rest = region->body;
  } else {
    // The region body is a view into `text`, so the distance between their data pointers is an
    // offset in `text`. It points just past the body, where the closing parenthesis has to be for
    // the trailing block shape.
    const std::size_t after = static_cast<std::size_t>(region->body.data() + region->body.size() - text.data());
    if (after >= text.size() || text[after] != ')') return std::nullopt;
    std::size_t i = after + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    const std::string_view body = region_body(text.substr(i + 1));
    auto a = depth0_arrow(body);
    if (!a) return std::nullopt;
    rest = body.substr(*a + 2);
  }
  rest = ws::trim(rest);
  // Enters a block body. For `msg => { return await svc.handle(msg) }` the brace goes here, the
  // two words go next, the path run is `svc.handle`, and the result is `handle`.
  if (rest.starts_with("{")) rest = ws::trim(rest.substr(1));
  // Requires a blank after the word, so a callee such as `returnItem(` is left whole.
  auto drop_word = [&](std::string_view w) {
    if (rest.size() > w.size() && rest.starts_with(w) && is_html_space(static_cast<unsigned char>(rest[w.size()])))
      rest = ws::trim(rest.substr(w.size()));
  };
  // The order matters: `return await f(x)` loses both words only when `return` is dropped first.
  drop_word("return");
  drop_word("await");
  std::size_t n = 0;
  while (n < rest.size() && is_lambda_path(static_cast<unsigned char>(rest[n]))) ++n;
  // The path must be followed by a parenthesis, so a lambda that merely yields a value, such as `x
  // => x.id`, names no callee.
  if (n == 0 || !ws::trim(rest.substr(n)).starts_with("(")) return std::nullopt;
  return symbol_from_run(rest.substr(0, n));
}

// Walks upwards from the match and returns the name on the nearest line that declares a module,
// class or struct. The cap of 200 lines bounds the work for each match.
std::optional<std::string> enclosing_symbol(std::string_view text, std::size_t pos) {
  // The part of the match's own line before it, then whole lines upwards.
  std::size_t end = std::min(pos, text.size());
  for (int n = 0; n < 200; ++n) {
    // The search starts one byte before `end`, because after the first round `end` sits on a line
    // feed and would otherwise find that same one again. The test for 0 keeps the subtraction from
    // wrapping.
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
    const std::string_view line = text.substr(ls, end - ls);
    for (std::string_view kw : {"defmodule ", "class ", "module ", "struct "}) {
      const std::size_t k = find_word(line, kw);
      if (k == std::string_view::npos) continue;
      // When the keyword is present but no acceptable name follows, the break gives up on this
      // line and the walk goes on with the line above.
      if (auto s = ident_at(line.substr(k + kw.size()))) return s;
      break;
    }
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  return std::nullopt;
}

// Names the object built or called in the first argument. For `OrderJob.new(id)` the part before
// the parenthesis is `OrderJob.new`; read from the right, `new` is refused by accept_symbol, so
// `OrderJob` is returned.
std::optional<std::string> arg_receiver(std::string_view text, std::size_t at, std::string_view needle) {
  auto region = opened_region(text, at, needle);
  if (!region) return std::nullopt;
  // split_args returns at least one piece even for an empty body, so front() has an element to
  // refer to.
  const std::string_view first = split_args(region->body).front();
  const std::size_t paren = first.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  auto parts = split_on(first.substr(0, paren), ".:");
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    if (auto s = accept_symbol(*it)) return s;
  }
  return std::nullopt;
}

using Literal = std::optional<std::pair<std::string, TopicForm>>;

// At most one of the two is set: read_by_rule reads an expression only while there is no literal,
// and a failed read leaves both empty.
struct Reading {
  Literal literal;
  std::optional<std::string> expr;
};

// `match` is where the needle begins and `at` is just past it. Rules about what stands before the
// call use `match`, the others use `at`. NoIdentity has no branch, so it leaves the reading empty.
Reading read_by_rule(std::string_view text, std::size_t match, std::size_t at, std::string_view needle,
                     const TopicRule& rule) {
  Reading r;
  auto region = [&] { return opened_region(text, at, needle); };
  auto sym = [](std::optional<std::string> s) -> Literal {
    if (!s) return std::nullopt;
    return std::make_pair(std::move(*s), TopicForm::Literal);
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, rule::ArgLiteral> || std::is_same_v<V, rule::ArgIndex> ||
                      std::is_same_v<V, rule::ArgIndexOr>) {
          auto reg = region();
          if (!reg) return;
          std::size_t i = 0;
          if constexpr (std::is_same_v<V, rule::ArgIndex>) i = v.i;
          // Moves to the second index only when the first argument is an empty quoted string. With
          // indices 0 and 1, `publish('', 'orders')` reads `orders`, while `publish('logs',
          // 'orders')` reads `logs`.
          if constexpr (std::is_same_v<V, rule::ArgIndexOr>) i = empty_literal_arg(reg->body, v.i) ? v.j : v.i;
          r.literal = arg_literal(reg->body, i);
          if (!r.literal) r.expr = arg_expr(reg->body, i);
        } else if constexpr (std::is_same_v<V, rule::Keyed>) {
          std::string_view part;
          // With no opened region, a keyed value may still follow on the same line without
          // brackets, so the rule falls back to that line instead of giving up.
          if (auto reg = region()) {
            part = reg->body;
          } else {
            // The rest of the line, bounded like every other window.
            part = text.substr(at);
            part = part.substr(0, std::min(part.find('\n'), part.size()));
            part = clip(part, kWindow);
          }
          r.literal = keyed_literal(part, v.keys);
          if (!r.literal) r.expr = keyed_expr(part, v.keys);
        } else if constexpr (std::is_same_v<V, rule::KeyedOrArg>) {
          auto reg = region();
          if (!reg) return;
          // A key with an identity-expression value wins over a quoted
          // argument elsewhere in the region (a message value is no topic).
          r.literal = keyed_literal(reg->body, v.keys);
          if (r.literal) return;
          r.expr = keyed_expr(reg->body, v.keys);
          if (r.expr) return;
          r.literal = arg_literal(reg->body, 0);
          if (!r.literal) r.expr = arg_expr(reg->body, 0);
        } else if constexpr (std::is_same_v<V, rule::Chain>) {
          const std::string_view chain = chain_region(text, at);
          r.literal = keyed_literal(chain, v.keys);
          if (!r.literal) r.expr = keyed_expr(chain, v.keys);
        } else if constexpr (std::is_same_v<V, rule::Receiver>) {
          // Walks back over the path that ends at the match. For `orderQueue.add(` with the needle
          // `.add(` the run is `orderQueue`. The floor limits the walk to kWindow bytes.
          std::size_t s = match;
          const std::size_t floor = match > kWindow ? match - kWindow : 0;
          while (s > floor && is_symbol_path(static_cast<unsigned char>(text[s - 1]))) --s;
          r.literal = sym(symbol_from_run(text.substr(s, match - s)));
        } else if constexpr (std::is_same_v<V, rule::ArgReceiver>) {
          r.literal = sym(arg_receiver(text, at, needle));
        } else if constexpr (std::is_same_v<V, rule::DeclaredSymbol>) {
          // Only the name is used here; declares_type uses the line itself.
          if (auto d = declared_line(text, at)) r.literal = sym(std::move(d->second));
        } else if constexpr (std::is_same_v<V, rule::EnclosingSymbol>) {
          r.literal = sym(enclosing_symbol(text, match));
        } else if constexpr (std::is_same_v<V, rule::LambdaCallee>) {
          r.literal = sym(lambda_callee(text, at, needle));
        }
      },
      rule);
  return r;
}

}  // namespace

std::string_view form_text(TopicForm form) {
  // Literal leaves the switch and shares the final return, which also gives the function a value
  // for an enumerator without a case.
  switch (form) {
    case TopicForm::Arn: return "arn";
    case TopicForm::Url: return "url";
    case TopicForm::Path: return "path";
    case TopicForm::Literal: break;
  }
  return "literal";
}

// Renders a rule as text, for example `Keyed(["queue", "topic"])`. The last branch is a plain
// else, so a new rule kind needs its own branch before it or it will print as LambdaCallee.
std::string rule_text(const TopicRule& rule) {
  auto keys = [](const KeyTexts& ks) {
    std::string out = "[";
    for (std::size_t i = 0; i < ks.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", ks[i]);
    return out + "]";
  };
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, rule::ArgLiteral>) return "ArgLiteral";
        else if constexpr (std::is_same_v<V, rule::ArgIndex>) return fmt::format("ArgIndex({})", v.i);
        else if constexpr (std::is_same_v<V, rule::ArgIndexOr>) return fmt::format("ArgIndexOr({}, {})", v.i, v.j);
        else if constexpr (std::is_same_v<V, rule::Keyed>) return "Keyed(" + keys(v.keys) + ")";
        else if constexpr (std::is_same_v<V, rule::KeyedOrArg>) return "KeyedOrArg(" + keys(v.keys) + ")";
        else if constexpr (std::is_same_v<V, rule::Chain>) return "Chain(" + keys(v.keys) + ")";
        else if constexpr (std::is_same_v<V, rule::NoIdentity>) return "NoIdentity";
        else if constexpr (std::is_same_v<V, rule::Receiver>) return "Receiver";
        else if constexpr (std::is_same_v<V, rule::ArgReceiver>) return "ArgReceiver";
        else if constexpr (std::is_same_v<V, rule::DeclaredSymbol>) return "DeclaredSymbol";
        else if constexpr (std::is_same_v<V, rule::EnclosingSymbol>) return "EnclosingSymbol";
        else return "LambdaCallee";
      },
      rule);
}

// Depends on the order of the alternatives in TopicRule. read_by_rule can fill `expr` for
// ArgLiteral, ArgIndex, ArgIndexOr, Keyed, KeyedOrArg and Chain, so those six must hold indices 0
// to 5. Reordering the variant changes this answer without a compile error.
bool may_have_expr(const TopicRule& rule) { return rule.index() <= 5; }

// Cuts to at most `n` bytes and moves back to a character start, so the result can be up to a few
// bytes shorter. A two-byte character clipped at 1 gives an empty view.
std::string_view clip(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text;
  while (n > 0 && !is_boundary(text, n)) --n;
  return text.substr(0, n);
}

// Puts a backslash before each backslash and double quote and copies the other bytes unchanged. It
// adds no surrounding quotes.
std::string escape_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Reduces a raw name to its topic and the form it was written in. ARN, URL and `projects/` path
// are tried in that order; text that fits none of them is kept whole as a literal.
std::optional<std::pair<std::string, TopicForm>> fold_topic(std::string_view raw) {
  std::string_view t = ws::trim(raw);
  t = ws::trim(trim_noise(t));
  std::string_view out = t;
  TopicForm form = TopicForm::Literal;
  bool decided = false;
  if (t.size() >= 4 && t.starts_with("arn:")) {
    auto parts = split_on(t, ":");
    // An ARN has at least six colon-separated fields, with the resource last:
    // `arn:aws:sns:region:1:orders` gives `orders`. With fewer fields the text falls through and
    // is kept whole as a literal.
    if (parts.size() >= 6) {
      out = ws::trim(parts.back());
      // In the three structured forms a placeholder in the final part rejects the topic. A plain
      // literal is not tested, so `orders-{env}` is returned as it stands.
      if (has_placeholder(out)) return std::nullopt;
      form = TopicForm::Arn;
      decided = true;
    }
  }
  if (!decided) {
    std::string_view rest;
    bool url = false;
    if (t.size() >= 8 && t.starts_with("https://")) {
      rest = t.substr(8);
      url = true;
    } else if (t.size() >= 7 && t.starts_with("http://")) {
      rest = t.substr(7);
      url = true;
    }
    if (url) {
      // Drops the query and fragment before splitting, so a slash inside them cannot supply the
      // last segment.
      rest = rest.substr(0, std::min(rest.find_first_of("#?"), rest.size()));
      std::vector<std::string_view> segs;
      for (auto s : split_on(rest, "/"))
        if (!s.empty()) segs.push_back(s);
      // The first segment is the host, so at least one more is needed to have a name. After the
      // scheme, `host/1/orders?x=1` gives the segments `host`, `1` and `orders`, and the last one
      // is the topic.
      if (segs.size() < 2) return std::nullopt;
      out = ws::trim(segs.back());
      if (has_placeholder(out)) return std::nullopt;
      form = TopicForm::Url;
      decided = true;
    }
  }
  if (!decided && t.size() >= 9 && t.starts_with("projects/")) {
    auto parts = split_on(t.substr(9), "/");
    // `projects/p/topics/orders` leaves three parts after the prefix and gives `orders`. A
    // different part count or middle word keeps the whole text as a literal.
    if (parts.size() == 3 && (parts[1] == "topics" || parts[1] == "subscriptions")) {
      out = ws::trim(parts[2]);
      if (has_placeholder(out)) return std::nullopt;
      form = TopicForm::Path;
    }
  }
  // Applies to all forms, after the reduction, so kMaxName limits the final name and not the ARN
  // or URL around it.
  if (out.empty() || out.size() > kMaxName || out.find_first_of("\n\r") != std::string_view::npos)
    return std::nullopt;
  return std::make_pair(std::string(out), form);
}

// Splits at commas outside quotes and brackets: `a, f(b, c), "x,y"` gives three pieces. Pieces are
// views into `text` and keep their surrounding blanks, so callers trim where it matters.
std::vector<std::string_view> split_args(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (quote) {
      if (c == '\\') {
        // A backslash as the last byte has nothing to escape; leaving the loop still pushes the
        // open piece below.
        if (i + 1 >= text.size()) break;
        ++i;
      } else if (c == static_cast<unsigned char>(quote)) {
        quote = 0;
      }
      continue;
    }
    if (is_quote(c)) quote = static_cast<char>(c);
    else if (is_opener(c)) ++depth;
    else if (is_closer(c)) --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Runs even for empty text or after a trailing comma, so the result has at least one piece,
  // possibly an empty one.
  out.push_back(text.substr(std::min(start, text.size())));
  return out;
}

std::string_view region_body(std::string_view text) {
  const std::size_t n = std::min(text.size(), kWindow);
  // Starts at 1 because the caller has already passed the opener. For `a, (b)) x` the inner pair
  // goes to 2 and back, and the next closer ends the body at `a, (b)`. Bracket kinds are counted
  // together, not matched.
  int depth = 1;
  char quote = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (quote) {
      if (c == '\\') ++i;
      else if (c == static_cast<unsigned char>(quote)) quote = 0;
      continue;
    }
    if (is_quote(c)) quote = static_cast<char>(c);
    else if (is_opener(c)) ++depth;
    else if (is_closer(c)) {
      if (depth == 1) return text.substr(0, i);
      --depth;
    }
  }
  // No closer was found inside the window, so the caller gets the bounded rest. Code such as
  // lambda_callee therefore has to check for the closer itself.
  return clip(text, kWindow);
}

// Finds the bracketed text that belongs to a needle ending at `at`. If the needle includes its
// opener, the body starts right there; otherwise blanks, and for a dotted needle a type argument
// list, may come before the opener.
std::optional<Region> opened_region(std::string_view text, std::size_t at, std::string_view needle) {
  if (at > text.size()) return std::nullopt;
  if (!needle.empty() && is_opener(static_cast<unsigned char>(needle.back())))
    return Region{needle.back(), region_body(text.substr(at))};
  std::string_view t = ws::trim_start(text.substr(at));
  // Steps over type arguments, as in `bus.Send<List<Order>>(msg)`: the depth goes 1, 2, 1, 0, and
  // the scan for the opener resumes after the second `>`.
  if (t.starts_with("<") && needle.find('.') != std::string_view::npos) {
    const std::size_t n = std::min(t.size(), kWindow);
    int depth = 0;
    char quote = 0;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 0; i < n && close == std::string_view::npos; ++i) {
      const char c = t[i];
      if (quote) {
        if (c == '\\') ++i;
        else if (c == quote) quote = 0;
        continue;
      }
      if (is_quote(static_cast<unsigned char>(c))) quote = c;
      else if (c == '<') ++depth;
      else if (c == '>') {
        if (--depth == 0) close = i;
      } else if (std::string_view("\n\r();={}").find(c) != std::string_view::npos) {
        return std::nullopt;
      }
    }
    if (close == std::string_view::npos) return std::nullopt;
    t = ws::trim_start(t.substr(close + 1));
    if (t.empty()) return std::nullopt;
  }
  if (!t.empty() && is_opener(static_cast<unsigned char>(t.front()))) return Region{t.front(), region_body(t.substr(1))};
  return std::nullopt;
}

// Returns the builder chain that follows a match, ending at a comma, a semicolon, an unmatched
// closer or a line feed that the chain does not cross. Separators inside brackets or quotes do not
// end it.
std::string_view chain_region(std::string_view text, std::size_t start) {
  if (start > text.size()) return {};
  const std::string_view rest = text.substr(start);
  const std::string_view w = rest.substr(0, std::min(rest.size(), kWindow));
  int depth = 0;
  char quote = 0;
  // Whether the chain goes on past the line feed at i.
  auto continues = [&](std::size_t i) {
    std::size_t b = i;
    while (b > 0 && is_html_space(static_cast<unsigned char>(w[b - 1]))) --b;
    // A dot at the end of the line joins it to the next one; a dot at the start of the next line
    // is looked for below.
    if (b > 0 && w[b - 1] == '.') return true;
    std::size_t j = i + 1;
    while (j < w.size()) {
      j = skip_blanks(w, j);
      if (j >= w.size()) return false;
      // Comment lines between two links of a chain are passed over, so a `.queue(...)` after a
      // `//` line is still reached.
      if (w.substr(j).starts_with("//")) {
        const std::size_t nl = w.find('\n', j);
        if (nl == std::string_view::npos) return false;
        j = nl + 1;
        continue;
      }
      return w[j] == '.';
    }
    return false;
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (is_quote(static_cast<unsigned char>(c))) { quote = c; continue; }
    if (c == '/' && i + 1 < w.size() && w[i + 1] == '/') {
      const std::size_t nl = w.find('\n', i);
      if (nl == std::string_view::npos) break;
      // Stops one byte before the line feed, so the loop's own increment lands on it and the
      // end-of-line test still runs after a trailing comment.
      i = nl - 1;
      continue;
    }
    if (is_opener(static_cast<unsigned char>(c))) ++depth;
    else if (is_closer(static_cast<unsigned char>(c))) {
      if (depth == 0) return w.substr(0, i);
      --depth;
    } else if (depth == 0 && (c == ',' || c == ';')) {
      return w.substr(0, i);
    } else if (depth == 0 && c == '\n' && !continues(i)) {
      return w.substr(0, i);
    }
  }
  if (rest.size() <= kWindow) return rest;
  return clip(rest, kWindow);
}

// Returns the offset of the first `->` or `=>` outside brackets and quotes. For `(a, b) -> g(a)`
// it is 7; an arrow inside a nested call is ignored.
std::optional<std::size_t> depth0_arrow(std::string_view body) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (is_quote(static_cast<unsigned char>(c))) quote = c;
    else if (is_opener(static_cast<unsigned char>(c))) ++depth;
    else if (is_closer(static_cast<unsigned char>(c))) --depth;
    else if (depth == 0 && (c == '-' || c == '=') && i + 1 < body.size() && body[i + 1] == '>') return i;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, TopicForm>> read_literal(std::string_view text, std::size_t p) {
  if (p >= text.size()) return std::nullopt;
  // Skips a single string prefix, as in `f"orders"` or `@"orders"`. It must be followed directly
  // by a quote, otherwise the letter is the start of a name.
  if (std::string_view("$@BFRUbfru").find(text[p]) != std::string_view::npos && p + 1 < text.size() &&
      (text[p + 1] == '\'' || text[p + 1] == '"'))
    ++p;
  const char c = text[p];
  if (is_quote(static_cast<unsigned char>(c))) {
    for (std::size_t i = p + 1; i < text.size(); ++i) {
      // The byte after a backslash cannot close the string. Escapes are skipped, not decoded, so
      // fold_topic receives the text as written.
      if (text[i] == '\\') { ++i; continue; }
      if (text[i] == c) return fold_topic(text.substr(p + 1, i - p - 1));
    }
    return std::nullopt;
  }
  // Reads a symbol such as `:orders`. A colon with no name character after it gives nullopt.
  if (c == ':') {
    std::size_t i = p + 1;
    while (i < text.size() && (is_ident(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '.')) ++i;
    if (i == p + 1) return std::nullopt;
    return fold_topic(text.substr(p + 1, i - p - 1));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, TopicForm>> arg_literal(std::string_view args, std::size_t i) {
  const auto pieces = split_args(args);
  if (i >= pieces.size()) return std::nullopt;
  const std::string_view piece = pieces[i];
  // The first quote may stand anywhere in the argument, so `new Topic("orders")` reads `orders`.
  // Only that first string is tried; if it does not fold, the argument has no literal.
  for (std::size_t k = 0; k < piece.size(); ++k)
    if (is_quote(static_cast<unsigned char>(piece[k]))) return read_literal(piece, k);
  return std::nullopt;
}

bool empty_literal_arg(std::string_view args, std::size_t i) {
  const auto pieces = split_args(args);
  if (i >= pieces.size()) return false;
  const std::string_view t = ws::trim(pieces[i]);
  return t == "''" || t == "\"\"" || t == "``";
}

std::optional<std::string> arg_expr(std::string_view args, std::size_t i) {
  const auto pieces = split_args(args);
  if (i >= pieces.size()) return std::nullopt;
  const std::string_view t = ws::trim(pieces[i]);
  if (t.empty() || t.size() > kMaxName) return std::nullopt;
  // The expression must cover the whole argument: `cfg.topic()` passes, `a + b` does not. A npos
  // result differs from the size as well, so it is refused by the same test.
  if (expr_end(t, 0) != t.size()) return std::nullopt;
  return std::string(t);
}

namespace {

template <class Keys>
std::optional<std::pair<std::string, TopicForm>> keyed_literal_in(std::string_view text, const Keys& keys) {
  // Ignores the call flag, because a quoted value is ended by its own quote whether or not it is
  // wrapped.
  return key_walk<std::pair<std::string, TopicForm>>(
      text, keys, [](std::string_view t, std::size_t i, bool) { return read_literal(t, i); });
}

template <class Keys>
std::optional<std::string> keyed_expr_in(std::string_view text, const Keys& keys) {
  auto walked = key_walk<std::string>(text, keys, [](std::string_view t, std::size_t i, bool call) {
    // A named empty optional gives each return of the lambda the same type, which its deduced
    // return type requires.
    std::optional<std::string> none;
    const std::size_t e = expr_end(t, i);
    if (e == std::string_view::npos || e - i > kMaxName) return none;
    const std::size_t k = skip_blanks(t, e);
    if (k < t.size()) {
      const char c = t[k];
      // The value must be complete. Inside the `aws.String(` wrapper only `)` may follow;
      // elsewhere a closer, comma or semicolon may. `queue: a + b` is refused because `+` follows
      // `a`. The end of the text is accepted too.
      if (call ? c != ')' : std::string_view("),;}]").find(c) == std::string_view::npos) return none;
    }
    return std::optional<std::string>(std::string(t.substr(i, e - i)));
  });
  // An explicit value for one of the keys wins over a shorthand mention of another.
  if (walked) return walked;
  // Shorthand property: `{ queue, handler }` names the key itself.
  for (auto key0 : keys) {
    const std::string lower = vesk_code_domain::path_text::ascii_lower(text);
    const std::string key = vesk_code_domain::path_text::ascii_lower(key0);
    if (key.empty()) continue;
    for (std::size_t p = lower.find(key); p != std::string::npos; p = lower.find(key, p + key.size())) {
      const std::size_t e = p + key.size();
      if (p == 0 || is_ident(static_cast<unsigned char>(text[p - 1]))) continue;
      if (e < text.size() && is_ident(static_cast<unsigned char>(text[e]))) continue;
      std::size_t b = p;
      while (b > 0 && is_html_space(static_cast<unsigned char>(text[b - 1]))) --b;
      // A shorthand name stands between `{` or `,` on the left and `}` or `,` on the right, which
      // rules out keys that are part of a larger expression.
      if (b == 0 || (text[b - 1] != ',' && text[b - 1] != '{')) continue;
      const std::size_t a = skip_blanks(text, e);
      if (a >= text.size() || (text[a] != '}' && text[a] != ',')) continue;
      // The innermost bracket open before the key must be a brace.
      std::vector<char> stack;
      char quote = 0;
      // Rebuilds the open brackets from the start of the text up to the key. In `send({ queue,
      // handler })` the top is `{` and the key counts; in `send(a, queue, b)` it is `(` and the
      // key is a plain argument.
      for (std::size_t i = 0; i < p; ++i) {
        const char c = text[i];
        if (quote) {
          if (c == '\\') ++i;
          else if (c == quote) quote = 0;
          continue;
        }
        if (is_quote(static_cast<unsigned char>(c))) quote = c;
        else if (is_opener(static_cast<unsigned char>(c))) stack.push_back(c);
        else if (is_closer(static_cast<unsigned char>(c)) && !stack.empty()) stack.pop_back();
      }
      // Returns the spelling found in the source, not the lowered key, since the match ignored
      // case.
      if (!stack.empty() && stack.back() == '{') return std::string(text.substr(p, key.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

// Both key list types forward to one template, so a change to the lookup belongs in
// keyed_literal_in or keyed_expr_in and reaches both overloads.
std::optional<std::pair<std::string, TopicForm>> keyed_literal(std::string_view text,
                                                               const std::vector<std::string_view>& keys) {
  return keyed_literal_in(text, keys);
}
std::optional<std::pair<std::string, TopicForm>> keyed_literal(std::string_view text, const KeyTexts& keys) {
  return keyed_literal_in(text, keys);
}
std::optional<std::string> keyed_expr(std::string_view text, const std::vector<std::string_view>& keys) {
  return keyed_expr_in(text, keys);
}
std::optional<std::string> keyed_expr(std::string_view text, const KeyTexts& keys) { return keyed_expr_in(text, keys); }

// Decides whether a name can stand for a topic. Refusing the listed words lets a caller such as
// arg_receiver move on from `new` or `self` to the part before it.
std::optional<std::string> accept_symbol(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kWords = {"do",   "new",   "end",   "let",   "var",   "self",
                                                              "this", "await", "yield", "async", "const", "return"};
  if (name.empty()) return std::nullopt;
  // The comparison ignores ASCII case, so `New` is refused like `new`.
  const std::string lower = vesk_code_domain::path_text::ascii_lower(name);
  if (std::find(kWords.begin(), kWords.end(), lower) != kWords.end()) return std::nullopt;
  const auto c = static_cast<unsigned char>(name.front());
  if (!is_alpha(c) && c != '_' && c != '$') return std::nullopt;
  // Reuses the trimming and length limit of fold_topic; the form is dropped because callers label
  // symbols as literals themselves.
  if (auto f = fold_topic(name)) return std::move(f->first);
  return std::nullopt;
}

// Reads the path at the start of the text and keeps its last part: ` App.Orders do` gives
// `Orders`.
std::optional<std::string> ident_at(std::string_view text) {
  const std::string_view t = ws::trim_start(text);
  std::size_t n = 0;
  while (n < t.size() && is_symbol_path(static_cast<unsigned char>(t[n]))) ++n;
  return symbol_from_run(t.substr(0, n));
}

// Finds the declaration below a match, as for an annotation above a function. It returns the line
// together with the declared name; the line is a view into `text`.
std::optional<std::pair<std::string_view, std::string>> declared_line(std::string_view text, std::size_t at) {
  // Starts on the line after the one holding `at`, so the match's own line is not considered.
  std::size_t nl = text.find('\n', std::min(at, text.size()));
  if (nl == std::string_view::npos) return std::nullopt;
  int seen = 0;
  std::size_t ls = nl + 1;
  while (ls <= text.size() && seen < 5) {
    const std::size_t le = std::min(text.find('\n', ls), text.size());
    std::string_view line = text.substr(ls, le - ls);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines do not use up the limit of five, so spacing between an annotation and its
    // function costs nothing.
    if (!ws::trim(line).empty()) {
      ++seen;
      for (std::string_view kw : {"def ", "fn ", "func ", "function ", "class ", "void ", "public ", "fun "}) {
        const std::size_t k = find_word(line, kw);
        if (k == std::string_view::npos) continue;
        const std::string_view rest = line.substr(k + kw.size());
        std::optional<std::string> s;
        // Takes the path directly before the first parenthesis, which skips a return type: `public
        // String handle(Msg m)` gives `handle`. Without a usable name there, as in `class
        // OrderJob`, the first path after the keyword is used.
        if (const std::size_t paren = rest.find('('); paren != std::string_view::npos) {
          std::size_t b = paren;
          while (b > 0 && is_symbol_path(static_cast<unsigned char>(rest[b - 1]))) --b;
          s = symbol_from_run(rest.substr(b, paren - b));
        }
        if (!s) s = ident_at(rest);
        if (s) return std::make_pair(line, std::move(*s));
        // Only the first listed keyword found on a line is tried; if it gives no name, the search
        // moves to the next line.
        break;
      }
    }
    if (le >= text.size()) break;
    ls = le + 1;
  }
  return std::nullopt;
}

bool declares_type(std::string_view text, std::size_t at) {
  auto d = declared_line(text, at);
  if (!d) return false;
  // Looks only before the first parenthesis, so a keyword in the parameter list does not count.
  // `public record Order(int id)` leaves `public record Order` and is a type.
  const std::string_view head = d->first.substr(0, std::min(d->first.find('('), d->first.size()));
  for (std::string_view kw : {"class ", "struct ", "interface ", "record ", "enum ", "object ", "trait "})
    if (find_word(head, kw) != std::string_view::npos) return true;
  return false;
}

std::vector<TopicHit> scan_guarded(std::string_view text, std::string_view needle, const TopicRule& rule,
                                   code_guard::LazyGuard& guard) {
  std::vector<TopicHit> out;
  // An empty needle would match everywhere and never advance the search below.
  if (needle.empty()) return out;
  // A Receiver needle that begins with a name character must stand as a whole word. A needle
  // beginning with punctuation, such as `.add`, is exempt, since a name is expected right before
  // it.
  const bool receiver = std::holds_alternative<rule::Receiver>(rule) && is_ident(static_cast<unsigned char>(needle[0]));
  for (std::size_t p = text.find(needle); p != std::string_view::npos && out.size() < kMaxHits;
       p = text.find(needle, p + needle.size())) {
    const std::size_t e = p + needle.size();
    if (receiver && ((p > 0 && is_ident(static_cast<unsigned char>(text[p - 1]))) ||
                     (e < text.size() && is_ident(static_cast<unsigned char>(text[e])))))
      continue;
    // Occurrences that the guard does not count as code are dropped before any reading is done,
    // and they do not use up kMaxHits.
    if (!guard.is_code(p)) continue;
    TopicHit hit;
    hit.pos = p;
    Reading r = read_by_rule(text, p, e, needle, rule);
    if (r.literal) {
      hit.topic = std::move(r.literal->first);
      hit.form = r.literal->second;
    } else {
      hit.expr = std::move(r.expr);
    }
    // The hit is recorded even when neither a topic nor an expression was read, so callers must
    // expect both to be unset.
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace vesk_code_extractors::queue_topic
