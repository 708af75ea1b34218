// What one unit declares about its operation, read per framework: summary,
// operation id, responses with their types, and whether it is hidden.
#include <algorithm>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/openapi_annot.h"

namespace vesk_code_extractors::openapi_annot {

namespace {

using TK = AnnotTok::Kind;

// The index of the value token of the first `name` member at `depth` (any
// depth when `depth` is negative).
std::optional<std::size_t> member_value(const AnnotToks& toks, std::string_view name, int depth) {
  // Returns an index, not the token, so that a caller can read on from it, as nest_decorator()
  // does after a '['. The bound keeps i + 2 inside the list, so the result can be used without a
  // check.
  for (std::size_t i = 0; i + 2 < toks.size(); ++i) {
    if ((depth >= 0 && toks[i].depth != depth) || !toks[i].is_ident(name)) continue;
    if (toks[i + 1].is_punct(':') || toks[i + 1].is_punct('=')) return i + 2;
  }
  return std::nullopt;
}

// The value must be the bare word true at depth 0. A quoted "true" or a named constant leaves the
// operation visible.
bool member_is_true(const AnnotToks& toks, std::string_view name) {
  const auto v = member_value(toks, name, 0);
  return v && toks[*v].is_ident("true");
}

// Covers the positional form, as in @ApiOperation("List users"), where the text has no member
// name. The string must be the very first token.
std::optional<std::string> first_str_at0(const AnnotToks& toks) {
  if (!toks.empty() && toks[0].kind == TK::Str && toks[0].depth == 0 && !toks[0].text.empty()) return toks[0].text;
  return std::nullopt;
}

std::optional<std::string> first_nonempty_str(const AnnotToks& toks) {
  for (const auto& t : toks)
    if (t.kind == TK::Str && !t.text.empty()) return t.text;
  return std::nullopt;
}

// The first value found wins, so the order in which annotations are read decides between
// duplicates. An empty optional leaves the field open for a later one.
void set_once(std::optional<std::string>& field, std::optional<std::string> value) {
  if (!field && value) field = std::move(value);
}

// Gives the response type from the options object, hence depth 1. {type: Foo} yields Foo and
// {type: [Foo]} yields Foo[]; other shapes, such as a quoted name or an arrow function in
// parentheses, yield nothing.
std::optional<std::string> nest_decorator(const AnnotToks& toks) {
  const auto v = member_value(toks, "type", 1);
  if (!v) return std::nullopt;
  if (toks[*v].kind == TK::Ident) return toks[*v].text;
  if (toks[*v].is_punct('[') && *v + 1 < toks.size() && toks[*v + 1].kind == TK::Ident)
    return toks[*v + 1].text + "[]";
  return std::nullopt;
}

// The text inside "typeof( … )" of an argument text, trimmed; nothing when absent or blank.
std::optional<std::string> typeof_text(std::string_view args) {
  // Works on the raw text, not on tokens, so a type such as List<Foo> keeps its spelling. Just the
  // first occurrence of the word is tried.
  const auto at = args.find("typeof");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = at + 6;
  while (p < args.size() && (args[p] == ' ' || args[p] == '\t' || args[p] == '\n' || args[p] == '\r' || args[p] == '\f'))
    ++p;
  if (p >= args.size() || args[p] != '(') return std::nullopt;
  int depth = 0;
  std::size_t i = p;
  while (i < args.size()) {
    if (auto sk = skip_lexeme(args, i); sk.skipped) {
      i = sk.end;
      continue;
    }
    const char c = args[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        // p is the '(' and i its partner, so the slice leaves both out: typeof( Foo ) gives Foo
        // after the trimming below.
        std::string_view inner = args.substr(p + 1, i - p - 1);
        while (!inner.empty() && (inner.front() == ' ' || inner.front() == '\t' || inner.front() == '\n' ||
                                  inner.front() == '\r' || inner.front() == '\f'))
          inner.remove_prefix(1);
        while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\t' || inner.back() == '\n' ||
                                  inner.back() == '\r' || inner.back() == '\f'))
          inner.remove_suffix(1);
        if (inner.empty()) return std::nullopt;
        return std::string(inner);
      }
    }
    ++i;
  }
  return std::nullopt;
}

std::string_view ws_trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z alone; other bytes must match exactly, so the result does not depend on a locale.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Statuses keep the order of first appearance without duplicates, and each has at most one type.
// If 200 arrives bare, then with Foo, then with Bar, responses holds one 200 and response_types
// pairs it with Foo. Without a status the type is dropped as well.
void Decl::response(const std::optional<std::string>& status, const std::optional<std::string>& type) {
  if (!status) return;
  if (std::find(responses.begin(), responses.end(), *status) == responses.end()) responses.push_back(*status);
  if (!type || type->empty()) return;
  for (const auto& [s, t] : response_types)
    if (s == *status) return;
  response_types.emplace_back(*status, *type);
}

// Members are sought at depth 1 because Nest decorators take an object literal, whose braces add
// one level.
void read_nest(const Annot& a, Decl& decl) {
  const auto toks = tokens(a.args);
  if (a.name == "ApiResponse") {
    std::optional<std::string> status;
    if (auto v = member_value(toks, "status", 1)) status = status_of(toks[*v]);
    decl.response(status, nest_decorator(toks));
  } else if (a.name == "ApiOperation") {
    set_once(decl.summary, named_str(toks, "summary", 1));
    set_once(decl.operation_id, named_str(toks, "operationId", 1));
  } else if (auto code = nest_status_decorator(a.name)) {
    // Here the decorator's name fixes the status; a status member in its options is not consulted.
    decl.response(std::string(*code), nest_decorator(toks));
  } else if (a.name == "ApiExcludeEndpoint") {
    decl.hidden = true;
  }
}

namespace {
// Real code nests ApiResponse inside ApiResponses inside Operation; deeper
// chains are generated input and would cost a stack frame and a rescan each.
constexpr int kJavaNestLimit = 8;
// Declared ahead of java_annot(), which enters at level 0. Levels 0 to 7 expand their inner
// annotations; one at level 8 is still read but not expanded.
void java_annot_at(const Annot& a, std::string_view framework, Decl& decl, int level);
}  // namespace

void java_annot(const Annot& a, std::string_view framework, Decl& decl) { java_annot_at(a, framework, decl, 0); }

namespace {
// Reads one annotation and, for the two container kinds, recurses into its arguments. A framework
// other than "springdoc" is read with the older member names: code for responseCode, nickname for
// operationId.
void java_annot_at(const Annot& a, std::string_view framework, Decl& decl, int level) {
  const bool springdoc = framework == "springdoc";
  const auto toks = tokens(a.args);
  if (a.name == "Hidden" && springdoc) {
    decl.hidden = true;
  } else if (a.name == "Operation" && springdoc) {
    // Depth 0 keeps this to the annotation's own members; a summary inside a nested annotation
    // sits deeper and is not taken.
    set_once(decl.summary, named_str(toks, "summary", 0));
    set_once(decl.operation_id, named_str(toks, "operationId", 0));
    if (member_is_true(toks, "hidden")) decl.hidden = true;
    if (level < kJavaNestLimit)
      for (const auto& inner : annotations(a.args, false, true)) java_annot_at(inner, framework, decl, level + 1);
  } else if (a.name == "ApiOperation" && !springdoc) {
    // A named value is preferred, and the positional string is used when there is none.
    auto summary = named_str(toks, "value", 0);
    if (!summary) summary = first_str_at0(toks);
    set_once(decl.summary, std::move(summary));
    set_once(decl.operation_id, named_str(toks, "nickname", 0));
    if (member_is_true(toks, "hidden")) decl.hidden = true;
  } else if (a.name == "ApiResponses") {
    if (level < kJavaNestLimit)
      for (const auto& inner : annotations(a.args, false, true)) java_annot_at(inner, framework, decl, level + 1);
  } else if (a.name == "ApiResponse") {
    std::optional<std::string> status;
    if (auto v = member_value(toks, springdoc ? "responseCode" : "code", 0)) status = status_of(toks[*v]);
    std::optional<std::string> type;
    // In springdoc the class sits inside nested content and schema annotations, so implementation
    // is accepted at any depth (-1). The older response member stands directly among the
    // arguments.
    if (auto v = member_value(toks, springdoc ? "implementation" : "response", springdoc ? -1 : 0);
        v && toks[*v].kind == TK::Ident) {
      // Foo.class arrives as one Ident because dots are name bytes; dropping the suffix leaves
      // Foo.
      std::string_view t = toks[*v].text;
      while (t.ends_with(".class")) t.remove_suffix(6);
      type = std::string(t);
    }
    decl.response(status, type);
  }
}
}  // namespace

// Attribute arguments have lost their outer parentheses, so named and positional ones are both at
// depth 0.
void read_csharp(const Annot& a, Decl& decl) {
  const auto toks = tokens(a.args);
  if (a.name == "SwaggerOperation") {
    auto summary = named_str(toks, "Summary", 0);
    if (!summary) summary = first_str_at0(toks);
    set_once(decl.summary, std::move(summary));
    set_once(decl.operation_id, named_str(toks, "OperationId", 0));
  } else if (a.name == "ApiExplorerSettings") {
    if (member_is_true(toks, "IgnoreApi")) decl.hidden = true;
  } else if (a.name == "SwaggerResponse" || a.name == "ProducesResponseType") {
    std::optional<std::string> status;
    // Takes the first outer token that reads as a status, wherever it stands: in (typeof(Foo),
    // StatusCodes.Status404NotFound) the word typeof gives nothing and the constant gives 404. Foo
    // is at depth 1 and is not tried.
    for (const auto& t : toks)
      if (t.depth == 0)
        if ((status = status_of(t))) break;
    // A typeof argument takes precedence; the generic form, as in ProducesResponseType<Foo>(200),
    // is the fallback.
    std::optional<std::string> type = typeof_text(a.args);
    if (!type) {
      const auto g = ws_trim(a.generic);
      if (!g.empty()) type = std::string(g);
    }
    if (a.name == "ProducesResponseType" && !status && type) {
      // 200 is assumed just when a type stands alone. (typeof(Foo)) passes, and so does a generic
      // with no arguments; in (typeof(Foo), code) the comma clears the flag, so an unreadable
      // status is not reported as 200.
      bool only_typeof = true;
      for (const auto& t : toks)
        if (t.depth == 0 && !t.is_ident("typeof") && !t.is_punct('(') && !t.is_punct(')')) only_typeof = false;
      if (only_typeof) status = "200";
    }
    decl.response(status, type);
  }
}

void read_swag(const Annot& a, Decl& decl) {
  if (iequals_ascii(a.name, "id")) {
    const auto v = ws_trim(a.args);
    // An operation id is a single word, so text after the first whitespace is dropped.
    std::size_t w = 0;
    while (w < v.size() && v[w] != ' ' && v[w] != '\t' && v[w] != '\n' && v[w] != '\r' && v[w] != '\f' && v[w] != '\v')
      ++w;
    if (w > 0) set_once(decl.operation_id, comment_text(v.substr(0, w)));
  } else if (iequals_ascii(a.name, "summary")) {
    const auto v = ws_trim(a.args);
    if (!v.empty()) set_once(decl.summary, comment_text(v));
  } else if (iequals_ascii(a.name, "success") || iequals_ascii(a.name, "failure") ||
             iequals_ascii(a.name, "response")) {
    const auto toks = tokens(a.args);
    std::vector<std::string> statuses;
    std::size_t i = 0;
    // Collects the leading status list and stops at the first token that is neither a word nor a
    // comma, normally the '{'. "200,201 {object} Foo" gives two statuses with i left on the brace;
    // words that are no status are passed over.
    for (; i < toks.size(); ++i) {
      const auto& t = toks[i];
      if (t.depth != 0 || (t.kind != TK::Ident && !t.is_punct(','))) break;
      if (t.kind != TK::Ident) continue;
      if (t.text == "default")
        statuses.push_back("default");
      else if (auto s = status_of(t))
        statuses.push_back(std::move(*s));
    }
    std::optional<std::string> type;
    // Needs the exact sequence '{', word, '}', word. {array} model.Foo becomes model.Foo[], while
    // {object} model.Foo stays model.Foo. If the shape differs, the statuses are still recorded,
    // without a type.
    if (i < toks.size() && i + 3 < toks.size() && toks[i].is_punct('{') && toks[i + 1].kind == TK::Ident &&
        toks[i + 2].is_punct('}') && toks[i + 3].kind == TK::Ident)
      type = toks[i + 1].text == "array" ? toks[i + 3].text + "[]" : toks[i + 3].text;
    for (const auto& s : statuses) decl.response(s, type);
  }
}

void read_rswag(const Annot& a, Decl& decl) {
  const auto toks = tokens(a.args);
  static constexpr std::string_view kRswagVerbs[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};
  for (auto v : kRswagVerbs)
    if (a.name == v) {
      // The string after the verb is the summary, as in get 'List users' do.
      set_once(decl.summary, first_nonempty_str(toks));
      return;
    }
  if (a.name == "response") {
    // Just the first word or string is tried. In response '200', 'ok' do that is 200; if it is no
    // status, nothing is recorded and the description is not mistaken for one.
    for (const auto& t : toks)
      if (t.kind != TK::Punct) {
        decl.response(status_of(t), std::nullopt);
        break;
      }
  } else if (a.name == "operationId") {
    set_once(decl.operation_id, first_nonempty_str(toks));
  }
}

}  // namespace vesk_code_extractors::openapi_annot
