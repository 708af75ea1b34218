// The contract document tree and its YAML reader. The reader only moves
// forward over the lines (one in-place rewrite of a sequence item aside),
// drops what it does not support (aliases, block scalars, complex and merge
// keys) and stops descending at a fixed depth, so any text reads in linear
// time and bounded stack.
#include "vesk/code_extractors/contracts/contract_tree.h"

#include <charconv>
#include <cstdlib>

#include "vesk/core/ascii.h"
#include "vesk/core/json_dom.h"

namespace vesk_code_extractors::contracts {

namespace {

constexpr int MAX_BLOCK_DEPTH = 64;
constexpr int MAX_FLOW_DEPTH = 64;
// Caps how many further lines may be joined to a flow value whose brackets are still open.
constexpr std::size_t MAX_FLOW_LINES = 256;

// Byte length of the white-space character starting at `i` (0 when none).
std::size_t ws_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads past the end as 0, so a multi-byte character cut off at the end of the text matches
  // nothing. The caller must pass i inside s, because the first byte is read unchecked.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

// Byte length of a white-space character ending the text (0 when none).
std::size_t ws_back(std::string_view s) {
  if (s.empty()) return 0;
  // Requiring the match to be exactly len bytes long removes a multi-byte space whole and keeps
  // its last byte from being judged alone.
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
    if (s.size() >= len && ws_at(s, s.size() - len) == len) return len;
  return 0;
}

std::size_t leading_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t w = ws_at(s, i);
    if (w == 0) break;
    i += w;
  }
  return i;
}

std::string_view trim_end(std::string_view s) {
  while (std::size_t w = ws_back(s)) s.remove_suffix(w);
  return s;
}

using vesk_core::ascii::is_html_space;

bool opens_flow(std::string_view s) { return !s.empty() && (s[0] == '[' || s[0] == '{'); }

// Bracket balance of flow text fed piece by piece.
struct Balance {
  // All three fields survive between calls to feed, so a quoted string may run over several lines
  // without its brackets being counted.
  long depth = 0;
  char quote = 0;
  bool escaped = false;
  void feed(std::string_view s) {
    for (char c : s) {
      if (quote != 0) {
        if (escaped) escaped = false;
        else if (quote == '"' && c == '\\') escaped = true;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = c;
      else if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') --depth;
    }
  }
};

using vesk_core::ascii::is_hex;
using vesk_core::ascii::is_digit;

// Accepts one sign followed by decimal, 0x or 0o digits. A bare prefix such as 0x fails because
// the remaining digits are empty.
bool is_integer(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  auto all = [](std::string_view s, auto pred) {
    if (s.empty()) return false;
    for (char c : s)
      if (!pred(c)) return false;
    return true;
  };
  if (t.starts_with("0x")) return all(t.substr(2), is_hex);
  if (t.starts_with("0o")) return all(t.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  return all(t, is_digit);
}

// The character filter runs first because strtod would also accept words such as inf and nan.
// Requiring it to use up the whole text then rejects 2024-01-01 and 1.2.3, while 1e5 passes.
bool is_number(std::string_view t) {
  bool digit = false;
  for (char c : t) {
    if (is_digit(c)) digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  if (!digit) return false;
  std::string s(t);
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

}  // namespace

YNode YNode::scalar(std::string text, std::string_view kind) {
  YNode n;
  n.text = std::move(text);
  n.kind = kind;
  return n;
}

// Linear search in which the first of duplicate keys wins. The pointer refers into the map and is
// invalid once the map changes; nodes that aren't maps give null.
const YNode* YNode::get(std::string_view key) const {
  if (type != Type::Map) return nullptr;
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

std::string_view trim_space(std::string_view s) {
  s.remove_prefix(leading_ws(s));
  return trim_end(s);
}

// A # starts a comment only after a space or tab, so a#b stays whole. Quotes are not considered,
// which is why inline_value calls this for plain scalars alone.
std::string_view strip_comment(std::string_view text) {
  std::size_t cut = text.find(" #");
  if (cut == std::string_view::npos) cut = text.find("\t#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  return trim_end(text);
}

std::string_view strip_props(std::string_view text) {
  text.remove_prefix(leading_ws(text));
  // Two rounds cover an anchor and a tag in either order: &a !!str text becomes text.
  for (int round = 0; round < 2; ++round) {
    if (text.empty() || (text[0] != '&' && text[0] != '!')) break;
    std::size_t i = 0;
    while (i < text.size() && ws_at(text, i) == 0) ++i;
    text.remove_prefix(i);
    text.remove_prefix(leading_ws(text));
  }
  return text;
}

std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view text) {
  text = trim_space(text);
  // Lines starting with a dash are refused, which keeps sequence items from being taken for keys.
  if (text.empty() || text[0] == '-') return std::nullopt;
  if (text[0] == '"' || text[0] == '\'') {
    std::size_t close = text.find(text[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = text.substr(close + 1);
    after.remove_prefix(leading_ws(after));
    if (after.empty() || after[0] != ':') return std::nullopt;
    return std::pair{text.substr(1, close - 1), trim_space(after.substr(1))};
  }
  if (std::size_t c = text.find(": "); c != std::string_view::npos)
    return std::pair{trim_space(text.substr(0, c)), trim_space(text.substr(c + 2))};
  if (text.back() == ':') return std::pair{trim_space(text.substr(0, text.size() - 1)), std::string_view{}};
  return std::nullopt;
}

std::string_view unquote(std::string_view text) {
  text = trim_space(text);
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0])
    return text.substr(1, text.size() - 2);
  return text;
}

std::string_view value_of(std::string_view line) {
  std::size_t c = line.find(':');
  if (c == std::string_view::npos) return {};
  std::string_view rest = line.substr(c + 1);
  if (std::size_t h = rest.find(" #"); h != std::string_view::npos) rest = rest.substr(0, h);
  return unquote(rest);
}

// Separates a line that is no sequence item (nullopt) from an item with nothing after the dash (an
// empty view). The dash must stand alone or be followed by a space or tab, so -5 and --- are no
// items.
std::optional<std::string_view> list_rest(std::string_view t) {
  if (t == "-") return std::string_view{};
  if (t.size() >= 2 && t[0] == '-' && (t[1] == ' ' || t[1] == '\t')) {
    std::string_view r = t.substr(1);
    r.remove_prefix(leading_ws(r));
    return r;
  }
  return std::nullopt;
}

// Keeps the text as written and derives just its kind: 0x1F stays 0x1F with kind integer. Integers
// are tested before numbers because plain digits would pass both tests.
YNode plain_scalar(std::string_view text) {
  std::string_view t = trim_space(text);
  if (t.empty()) return YNode::null();
  std::string_view kind = "string";
  if (t == "~" || t == "null" || t == "Null" || t == "NULL") kind = "null";
  else if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") kind = "boolean";
  else if (t == ".inf" || t == ".nan" || t == ".NaN" || t == "-.inf" || t == "+.inf") kind = "number";
  else if (is_integer(t)) kind = "integer";
  else if (is_number(t)) kind = "number";
  return YNode::scalar(std::string(t), kind);
}

// Reads a quoted string with pos on the opening quote. On success pos ends up just past the
// closing quote; on failure it is left alone and nullopt is returned.
std::optional<YNode> flow_quoted(std::string_view text, std::size_t& pos) {
  const char q = text[pos];
  std::string out;
  std::size_t i = pos + 1;
  while (i < text.size()) {
    char c = text[i];
    if (q == '"') {
      if (c == '"') break;
      if (c == '\\' && i + 1 < text.size()) {
        char e = text[i + 1];
        if (e == '"' || e == '/' || e == '\\') out.push_back(e);
        else if (e == 'n') out.push_back('\n');
        else if (e == 't') out.push_back('\t');
        else {
          out.push_back('\\');
          out.push_back(e);
        }
        i += 2;
        continue;
      }
      if (c == '\\') return std::nullopt;
    } else if (c == '\'') {
      // Inside single quotes a doubled quote stands for one, so 'it''s' reads as it's.
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      break;
    }
    out.push_back(c);
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  pos = i + 1;
  return YNode::scalar(std::move(out), "string");
}

// Reads one flow value recursively and moves pos past it. A failure anywhere inside makes the
// whole value nullopt, so no half-read collection gets out.
std::optional<YNode> flow_value(std::string_view text, std::size_t& pos, int depth) {
  while (pos < text.size() && is_html_space(text[pos])) ++pos;
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  if (c == '"' || c == '\'') return flow_quoted(text, pos);
  if (c == '[' || c == '{') {
    if (depth > MAX_FLOW_DEPTH) return std::nullopt;
    const char closer = c == '[' ? ']' : '}';
    YNode out;
    out.type = c == '[' ? YNode::Type::List : YNode::Type::Map;
    ++pos;
    while (true) {
      while (pos < text.size() && (is_html_space(text[pos]) || text[pos] == ',')) ++pos;
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == closer) {
        ++pos;
        return out;
      }
      const std::size_t before = pos;
      if (c == '[') {
        auto item = flow_value(text, pos, depth + 1);
        if (!item) return std::nullopt;
        out.list.push_back(std::move(*item));
      } else {
        std::string key;
        if (text[pos] == '"' || text[pos] == '\'') {
          auto k = flow_quoted(text, pos);
          if (!k) return std::nullopt;
          key = std::move(k->text);
        } else {
          std::size_t e = pos;
          while (e < text.size()) {
            char k = text[e];
            if (k == ',' || k == ']' || k == '}') break;
            // A colon ends an unquoted key only before white space, a comma, a closing bracket or
            // the end. Thus {a: b} maps a to b, while {a:b} has the single key a:b and a default
            // value.
            if (k == ':' && (e + 1 == text.size() || is_html_space(text[e + 1]) || text[e + 1] == ',' ||
                             text[e + 1] == ']' || text[e + 1] == '}'))
              break;
            ++e;
          }
          key = plain_scalar(text.substr(pos, e - pos)).text;
          pos = e;
        }
        while (pos < text.size() && is_html_space(text[pos])) ++pos;
        YNode value;
        if (pos < text.size() && text[pos] == ':') {
          ++pos;
          auto v = flow_value(text, pos, depth + 1);
          if (!v) return std::nullopt;
          value = std::move(*v);
        }
        out.map.emplace_back(std::move(key), std::move(value));
      }
      // Guards against an endless loop on a wrong closer. In [1} the item read at } is empty and
      // leaves pos in place, so the text is rejected here.
      if (pos == before) return std::nullopt;
    }
  }
  std::size_t e = pos;
  while (e < text.size() && text[e] != ',' && text[e] != ']' && text[e] != '}') ++e;
  YNode s = plain_scalar(text.substr(pos, e - pos));
  pos = e;
  return s;
}

// Reads a value held in one piece of text. Null means that the value is empty, whereas nullopt
// means that it is unsupported or malformed and the caller should drop it. Text after a closing
// quote or bracket is ignored.
std::optional<YNode> inline_value(std::string_view text) {
  std::string_view r = strip_props(text);
  if (r.empty()) return YNode::null();
  std::size_t pos = 0;
  switch (r[0]) {
    case '"':
    case '\'': return flow_quoted(r, pos);
    case '#': return YNode::null();
    case '*':
    case '>':
    case '|': return std::nullopt;
    case '[':
    case '{': return flow_value(r, pos, 0);
    default: return plain_scalar(strip_comment(r));
  }
}

// Cuts the text into trimmed lines with their indentation, leaving out blank lines, comments,
// directives and document markers. The lines are views, so text must outlive them. Indentation is
// counted in bytes, with a tab as one.
std::vector<YLine> yaml_document(std::string_view text) {
  std::vector<YLine> out;
  std::size_t start = 0;
  // The end is marked by start passing the size by one, so a last line without a newline is still
  // read.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    const std::size_t lead = leading_ws(raw);
    std::string_view t = trim_end(raw.substr(lead));
    if (t.empty() || t[0] == '#') continue;
    if (lead == 0 && (t == "---" || t == "..." || t.starts_with("--- ") || t[0] == '%')) continue;
    out.push_back(YLine{t, static_cast<std::int64_t>(lead)});
  }
  return out;
}

// Reads the node whose lines are indented deeper than parent, and leaves pos at the first line it
// didn't consume. The first line decides between list, map and scalar, and its indentation m then
// becomes the level of the whole collection.
YNode YamlScan::block(std::int64_t parent, int depth) {
  if (pos >= lines.size() || lines[pos].indent <= parent) return YNode::null();
  auto skip_deeper = [&](std::int64_t than) {
    while (pos < lines.size() && lines[pos].indent > than) ++pos;
  };
  if (depth > MAX_BLOCK_DEPTH) {
    // The subtree that is too deep must still be consumed, otherwise the callers would read its
    // lines as their own.
    skip_deeper(parent);
    return YNode::null();
  }
  const std::string_view t = lines[pos].text;
  const std::int64_t m = lines[pos].indent;
  if (list_rest(t)) return list(m, depth);
  if (!opens_flow(t) && split_key(t)) {
    YNode out;
    out.type = YNode::Type::Map;
    while (pos < lines.size()) {
      // Copied because list may overwrite entries of lines while the value is being read.
      const YLine line = lines[pos];
      if (line.indent < m) break;
      ++pos;
      // Deeper lines that no value has claimed are skipped, so a badly indented line can't become
      // a key of this map.
      if (line.indent > m) continue;
      auto kv = split_key(line.text);
      if (!kv || opens_flow(line.text) || kv->first.empty() || kv->first[0] == '?' || kv->first == "<<") {
        // A dropped entry takes its nested lines with it, so the children of a merge or complex
        // key don't leak into this map.
        skip_deeper(m);
        continue;
      }
      if (auto v = value(kv->second, m, depth, true)) out.map.emplace_back(std::string(kv->first), std::move(*v));
    }
    return out;
  }
  // A plain or quoted scalar spread over several lines is joined with single spaces and read as
  // one value; if it can't be read, the result is null.
  std::string joined;
  while (pos < lines.size() && lines[pos].indent > parent) {
    if (!joined.empty()) joined.push_back(' ');
    joined += lines[pos].text;
    ++pos;
  }
  auto v = inline_value(joined);
  return v ? std::move(*v) : YNode::null();
}

YNode YamlScan::list(std::int64_t m, int depth) {
  YNode out;
  out.type = YNode::Type::List;
  while (pos < lines.size()) {
    const YLine line = lines[pos];
    if (line.indent < m) break;
    if (line.indent > m) {
      ++pos;
      continue;
    }
    auto rest = list_rest(line.text);
    // A line at the same level without a dash ends the list. This returns control to the enclosing
    // map when the list sits at the same indentation as its key.
    if (!rest) break;
    std::string_view r = strip_props(*rest);
    if (r.empty() || r[0] == '#') {
      ++pos;
      out.list.push_back(block(m, depth + 1));
    } else if (list_rest(r) || (!opens_flow(r) && split_key(r))) {
      // Rewrites the item as if its dash were indentation and lets block read it again. For "-
      // name: x" at indent 2 the line becomes "name: x" at indent 4, so a following key at indent
      // 4 joins the same map. The new indent exceeds m, so block is sure to consume the line.
      lines[pos] = YLine{r, m + static_cast<std::int64_t>(line.text.size() - r.size())};
      out.list.push_back(block(m, depth + 1));
    } else {
      ++pos;
      if (auto v = value(r, m, depth, false)) out.list.push_back(std::move(*v));
    }
  }
  return out;
}

// Reads what follows a key or a dash, taking later lines when needed. The mapping flag is true for
// keys: YAML lets a key's list stand at the key's own indentation, but after a dash such a line is
// the next item.
std::optional<YNode> YamlScan::value(std::string_view text, std::int64_t m, int depth, bool mapping) {
  auto skip_deeper = [&] {
    while (pos < lines.size() && lines[pos].indent > m) ++pos;
  };
  std::string_view r = strip_props(text);
  if (!r.empty() && r[0] != '#') {
    if (opens_flow(r)) {
      Balance bal;
      bal.feed(r);
      if (bal.depth > 0) {
        std::string buf(r);
        std::size_t appended = 0;
        while (bal.depth > 0 && appended < MAX_FLOW_LINES && pos < lines.size()) {
          const YLine& next = lines[pos];
          // Continuation lines must be deeper than m, except that a closing bracket may stand at m
          // itself.
          if (!(next.indent > m || (next.indent == m && (next.text[0] == ']' || next.text[0] == '}')))) break;
          buf.push_back(' ');
          // Feeds the same joining space that buf receives, so a backslash at a line's end escapes
          // that space in both places and the bracket count stays in step.
          bal.feed(" ");
          buf += next.text;
          bal.feed(next.text);
          ++pos;
          ++appended;
        }
        skip_deeper();
        return inline_value(buf);
      }
    }
    auto v = inline_value(r);
    // Leftover deeper lines belong to this value. For a block scalar the value is dropped, and
    // this skip stops its body from being read as keys.
    skip_deeper();
    return v;
  }
  if (mapping && pos < lines.size() && lines[pos].indent == m && list_rest(lines[pos].text)) return list(m, depth + 1);
  return block(m, depth + 1);
}

YNode read_yaml(std::string_view text) {
  // A parent level of -1 makes lines at indent 0 count as nested, so the whole document forms one
  // block.
  YamlScan scan{yaml_document(text), 0};
  return scan.block(-1, 0);
}

// Converts parsed JSON into the same tree the YAML reader builds, using an explicit stack so that
// conversion depth doesn't use the call stack. Text that doesn't parse gives nullopt.
std::optional<YNode> read_json(std::string_view text) {
  using vesk_core::json_dom::Value;
  auto parsed = vesk_core::json_dom::parse(text);
  if (!parsed) return std::nullopt;
  YNode root;
  // Children are sized before they are visited, so the pointers stay valid.
  std::vector<std::pair<const Value*, YNode*>> stack{{&*parsed, &root}};
  while (!stack.empty()) {
    auto [v, n] = stack.back();
    stack.pop_back();
    switch (v->kind) {
      case Value::Kind::Null: *n = YNode::null(); break;
      case Value::Kind::Bool: *n = YNode::scalar(v->boolean ? "true" : "false", "boolean"); break;
      case Value::Kind::String: *n = YNode::scalar(v->text, "string"); break;
      case Value::Kind::Unsigned: *n = YNode::scalar(std::to_string(v->u), "integer"); break;
      case Value::Kind::Negative:
      case Value::Kind::Float: {
        if (v->kind == Value::Kind::Negative) {
          // The magnitude fits 64 unsigned bits; an integer only when it fits a signed one.
          std::uint64_t mag = 0;
          std::from_chars(v->text.data() + 1, v->text.data() + v->text.size(), mag);
          // The lowest signed value has a magnitude of INT64_MAX + 1, hence the extra one. A
          // larger magnitude falls through and is stored as a number.
          if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            *n = YNode::scalar("-" + std::to_string(mag), "integer");
            break;
          }
        }
        const double d = std::strtod(v->text.c_str(), nullptr);
        char buf[1100];
        // Fixed notation removes exponents, so 1e3 becomes 1000. A value near 1e308 needs over 300
        // digits, which the buffer has room for.
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        *n = YNode::scalar(std::string(buf, res.ptr), "number");
        break;
      }
      case Value::Kind::Array:
        n->type = YNode::Type::List;
        n->list.resize(v->items.size());
        for (std::size_t i = v->items.size(); i-- > 0;) stack.emplace_back(&v->items[i], &n->list[i]);
        break;
      case Value::Kind::Object:
        n->type = YNode::Type::Map;
        n->map.resize(v->members.size());
        for (std::size_t i = v->members.size(); i-- > 0;) {
          n->map[i].first = v->members[i].first;
          stack.emplace_back(&v->members[i].second, &n->map[i].second);
        }
        break;
    }
  }
  return root;
}

}  // namespace vesk_code_extractors::contracts
