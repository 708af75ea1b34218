// Node helpers, names and the string-literal readers.
#include <algorithm>
#include <array>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"

namespace vesk_parser_python {

namespace ws = vesk_code_domain::unicode_ws;

std::string_view last_dotted(std::string_view t) {
  const std::size_t dot = t.rfind('.');
  return dot == std::string_view::npos ? t : t.substr(dot + 1);
}

bool is_dunder(std::string_view name) { return name.size() >= 2 && name.starts_with("__") && name.ends_with("__"); }

bool is_type_noise(std::string_view name) {
  static constexpr std::array<std::string_view, 37> NOISE = {
      "str",       "int",       "set",           "Any",           "Set",          "bool",       "None",
      "list",      "dict",      "List",          "Dict",          "Type",         "Self",       "bytes",
      "float",     "tuple",     "Union",         "Tuple",         "Final",        "object",     "Mapping",
      "Literal",   "Optional",  "Callable",      "Iterable",      "Iterator",     "Sequence",   "ClassVar",
      "frozenset", "Generator", "Awaitable",     "Coroutine",     "AsyncIterable", "AsyncIterator",
      "AsyncGenerator", "MutableMapping", "MutableSequence"};
  return std::find(NOISE.begin(), NOISE.end(), name) != NOISE.end();
}

std::string_view strip_string_quotes(std::string_view t) {
  while (!t.empty() && std::string_view("rRbBuUfF").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  if (t.size() > 5 && ((t.starts_with("\"\"\"") && t.ends_with("\"\"\"")) ||
                       (t.starts_with("'''") && t.ends_with("'''"))))
    return t.substr(3, t.size() - 6);
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  return t;
}

std::optional<std::string_view> first_string_literal(std::string_view t) {
  const std::size_t open = t.find_first_of("'\"");
  if (open == std::string_view::npos) return std::nullopt;
  const char q = t[open];
  // The value may not pass 256 bytes, so the scan never looks further.
  const std::size_t limit = std::min(t.size(), open + 1 + 258);
  for (std::size_t i = open + 1; i < limit; ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == q) {
      const std::string_view value = t.substr(open + 1, i - open - 1);
      if (value.empty() || value.size() > 256) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> plain_string_literal(TSNode n, std::string_view source) {
  if (!is(n, "string")) return std::nullopt;
  for (TSNode c : named_children(n))
    if (is(c, "interpolation")) return std::nullopt;
  const std::string_view v = ws::trim(strip_string_quotes(text(n, source)));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

TSNode keyword_value(TSNode call, std::string_view name, std::string_view source) {
  const TSNode args = field(call, "arguments");
  if (!present(args)) return TSNode{};
  for (TSNode a : named_children(args))
    if (is(a, "keyword_argument") && text(field(a, "name"), source) == name) return field(a, "value");
  return TSNode{};
}

std::optional<std::string> keyword_string_arg(TSNode call, std::string_view name, std::string_view source) {
  const TSNode value = keyword_value(call, name, source);
  if (!is(value, "string")) return std::nullopt;
  return std::string(strip_string_quotes(text(value, source)));
}

}  // namespace vesk_parser_python
