// Protocol Buffers messages and enums: a small tokenizer and a brace-tracking
// statement reader (message fields, enum values, reserved entries). Services,
// rpcs, options and imports are not read here.
#include <fmt/format.h>

#include <map>
#include <span>

#include "vesk/code_extractors/contracts/schemas.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::schemas {

namespace {

using vesk_core::ascii::is_word_start;
using vesk_core::ascii::is_digit;

// Brings different spellings of a number to one form, so "0x10" and "16" both give "16". Text that
// doesn't parse is kept as written.
std::string proto_num_text(std::string_view text) {
  if (auto v = parse_proto_int(text)) return std::to_string(*v);
  return std::string(text);
}

// The entries of one reserved statement (the tokens after the keyword).
std::vector<std::string> proto_reserved(std::span<const ProtoTok> toks) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the last token so that the final entry, which has no comma after it, is
  // closed too. The tokens of `2, 9 to 11, "foo"` give "2", "9 to 11" and "foo"; a piece of
  // another shape is dropped.
  for (std::size_t i = 0; i <= toks.size(); ++i) {
    if (i < toks.size() && !toks[i].punct(',')) continue;
    const auto piece = toks.subspan(start, i - start);
    start = i + 1;
    if (piece.size() == 3 && piece[0].kind == ProtoTokKind::Num && piece[1].ident("to")) {
      if (piece[2].kind == ProtoTokKind::Num)
        out.push_back(fmt::format("{} to {}", proto_num_text(piece[0].text), proto_num_text(piece[2].text)));
      else if (piece[2].ident("max"))
        out.push_back(fmt::format("{} to max", proto_num_text(piece[0].text)));
    } else if (piece.size() == 1) {
      // A bare name and a quoted one give the same entry, since a string token holds its text
      // without the quotes.
      if (piece[0].kind == ProtoTokKind::Ident || piece[0].kind == ProtoTokKind::Str)
        out.emplace_back(piece[0].text);
      else if (piece[0].kind == ProtoTokKind::Num)
        out.push_back(proto_num_text(piece[0].text));
    }
  }
  return out;
}

// Reads a type name at `i` and returns it with the index of the token after it. A leading dot is
// its own token and is dropped; inner dots are part of the identifier, so ".a.B" gives "a.B".
std::optional<std::pair<std::string_view, std::size_t>> proto_named_type(std::span<const ProtoTok> t, std::size_t i) {
  if (i < t.size() && t[i].punct('.')) ++i;
  if (i < t.size() && t[i].kind == ProtoTokKind::Ident) return std::pair{t[i].text, i + 1};
  return std::nullopt;
}

bool has_dot(std::string_view s) { return s.find('.') != std::string_view::npos; }

// Reads one statement of a message or oneof body, without its semicolon. What doesn't have the
// shape of a field or a reserved list leaves the message unchanged.
void read_statement(ProtoTypeDecl& m, std::span<const ProtoTok> p, const std::optional<std::string>& oneof) {
  if (p.empty()) return;
  if (p[0].ident("reserved")) {
    if (oneof) return;
    for (auto& entry : proto_reserved(p.subspan(1))) {
      // Entries past the limit go into the same digest as cut fields, so the order of the
      // statements affects its value.
      if (m.reserved.size() >= SCHEMA_MAX_FIELDS) {
        m.truncated = true;
        m.cut.add(entry);
        continue;
      }
      m.reserved.push_back(std::move(entry));
    }
    return;
  }
  std::optional<std::string> label;
  std::size_t at = 0;
  if (p[0].ident("repeated") || p[0].ident("optional") || p[0].ident("required")) {
    label = std::string(p[0].text);
    at = 1;
  }
  if (at >= p.size()) return;
  // Some of these statements look like fields: `option foo = 1` would otherwise be read as a field
  // "foo" of type "option".
  static constexpr std::string_view kNotTypes[] = {"enum",   "oneof",    "group",    "option",
                                                   "extend", "message", "reserved", "extensions"};
  if (p[at].kind == ProtoTokKind::Ident)
    for (auto k : kNotTypes)
      if (p[at].text == k) return;
  // Drops the dot of a fully qualified type, so ".pkg.T" is stored as "pkg.T".
  if (p[at].punct('.')) ++at;
  if (at >= p.size() || p[at].kind != ProtoTokKind::Ident) return;
  std::string type(p[at].text);
  ++at;
  // "map" is special only with "<" after it. The whole bracket is folded into one type text
  // without spaces: `map<string, .a.B>` becomes "map<string,a.B>", and reading goes on after the
  // ">".
  if (type == "map" && at < p.size() && p[at].punct('<')) {
    std::size_t i = at + 1;
    if (i < p.size() && p[i].punct('.')) ++i;
    if (i >= p.size() || p[i].kind != ProtoTokKind::Ident) return;
    const auto key = p[i].text;
    ++i;
    if (i >= p.size() || !p[i].punct(',')) return;
    auto value = proto_named_type(p, i + 1);
    if (!value) return;
    i = value->second;
    if (i >= p.size() || !p[i].punct('>')) return;
    type = fmt::format("map<{},{}>", key, value->first);
    at = i + 1;
  }
  // What remains must start with a name, "=" and a number; options after that are ignored. In
  // `repeated string tags = 4 [deprecated = true]` the name stands at index 2 and the number at 4.
  if (at + 2 >= p.size() || p[at].kind != ProtoTokKind::Ident || has_dot(p[at].text) || !p[at + 1].punct('=') ||
      p[at + 2].kind != ProtoTokKind::Num)
    return;
  // The number stays empty if its text doesn't parse; the field is kept and its JSON simply has no
  // "number".
  ProtoField f{parse_proto_int(p[at + 2].text), std::string(p[at].text), std::move(type), std::move(label), oneof};
  if (m.fields.size() < SCHEMA_MAX_FIELDS) {
    m.fields.push_back(std::move(f));
  } else {
    m.truncated = true;
    m.cut.add(proto_field_json(f));
  }
}

// An enum value's number or a reserved bound: an optional "-" then a number.
std::optional<std::int64_t> signed_number(std::span<const ProtoTok> p, std::size_t& at) {
  // The tokenizer gives the minus as a token of its own. `at` moves past what was read, so a
  // caller can tell whether anything follows the number.
  const bool minus = at < p.size() && p[at].punct('-');
  if (minus) ++at;
  if (at >= p.size() || p[at].kind != ProtoTokKind::Num) return std::nullopt;
  const auto v = parse_proto_int(p[at].text);
  ++at;
  // Capping the magnitude at INT64_MAX keeps both the cast and the negation below free of
  // overflow.
  if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return minus ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
}

// The entries of an enum's reserved statement: numbers and ranges may be
// negative ("-5 to -1"), "max" is the largest enum number.
std::vector<std::string> enum_reserved(std::span<const ProtoTok> toks) {
  // Pieces can't be told apart by their length as in a message, because a minus adds a token: "-5
  // to -1" has five. signed_number reads -5 and stops at index 2, "to" is skipped, and the upper
  // bound must end exactly at 5.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= toks.size(); ++i) {
    if (i < toks.size() && !toks[i].punct(',')) continue;
    const auto piece = toks.subspan(start, i - start);
    start = i + 1;
    if (piece.size() == 1 && (piece[0].kind == ProtoTokKind::Ident || piece[0].kind == ProtoTokKind::Str)) {
      out.emplace_back(piece[0].text);
      continue;
    }
    std::size_t at = 0;
    const auto lo = signed_number(piece, at);
    if (!lo) continue;
    if (at == piece.size()) {
      out.push_back(std::to_string(*lo));
    } else if (at + 1 < piece.size() && piece[at].ident("to")) {
      // The test above ensured that a token follows "to", so piece[at] stays in range after the
      // step.
      ++at;
      if (piece[at].ident("max") && at + 1 == piece.size()) {
        out.push_back(fmt::format("{} to max", *lo));
      } else if (const auto hi = signed_number(piece, at); hi && at == piece.size()) {
        out.push_back(fmt::format("{} to {}", *lo, *hi));
      }
    }
  }
  return out;
}

// One statement of an enum body: a value (NAME = [-]N [options]) or a
// reserved statement; options are not read.
void read_enum_statement(ProtoTypeDecl& e, std::span<const ProtoTok> p) {
  // Tested before the keyword, so a value that is itself called "reserved" and has a number is
  // read as a value.
  if (p.size() >= 3 && p[0].kind == ProtoTokKind::Ident && !has_dot(p[0].text) && p[1].punct('=')) {
    std::size_t at = 2;
    const auto number = signed_number(p, at);
    if (!number) return;
    if (e.values.size() < SCHEMA_MAX_FIELDS) {
      e.values.push_back({std::string(p[0].text), *number});
    } else {
      // The value is left out of the list but still enters the digest as "NAME=number", so a
      // change to it stays visible.
      e.truncated = true;
      e.cut.add(fmt::format("{}={}", p[0].text, *number));
    }
    return;
  }
  if (!p.empty() && p[0].ident("reserved")) {
    for (auto& entry : enum_reserved(p.subspan(1))) {
      if (e.reserved.size() >= SCHEMA_MAX_FIELDS) {
        e.truncated = true;
        e.cut.add(entry);
        continue;
      }
      e.reserved.push_back(std::move(entry));
    }
  }
}

// One open brace. The parser keeps a stack of these to know whose statement it is reading.
struct ProtoFrame {
  enum class Kind : std::uint8_t { Type, Oneof, Other } kind;
  // Other frames hold 0 here without meaning declaration 0, so check `kind` before using it.
  std::size_t decl = 0;  // Type: the declaration; Oneof: the enclosing message
  std::string oneof;
};

}  // namespace

// The tokens are views into `s`, which must outlive them. Lines count from zero and comments leave
// no token. Unclosed strings and comments don't fail; the reader just goes on with what it has.
std::vector<ProtoTok> proto_tokens(std::string_view s) {
  std::vector<ProtoTok> out;
  std::uint32_t line = 0;
  std::size_t i = 0;
  auto newline = [&line] {
    if (line != UINT32_MAX) ++line;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      newline();
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const auto nl = s.find('\n', i);
      if (nl == std::string_view::npos) break;
      // Stops on the newline, not after it, so that the main loop counts the line.
      i = nl;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      // An unclosed block comment takes in the rest of the text. Its newlines are still counted,
      // which keeps later line numbers right.
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
      for (std::size_t j = i + 2; j < stop; ++j)
        if (s[j] == '\n') newline();
      i = stop;
    } else if (c == '"' || c == '\'') {
      const std::uint32_t at = line;
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') {
        // Steps over an escaped character so that an escaped quote doesn't close the string, but
        // not over a newline, which must stay for the line counter.
        if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') ++j;
        ++j;
      }
      // The text excludes the quotes and keeps escapes as written. A string also ends at the end
      // of its line, so one missing quote can't swallow the following declarations.
      out.push_back({ProtoTokKind::Str, s.substr(i + 1, std::min(j, s.size()) - (i + 1)), at});
      i = (j < s.size() && s[j] == c) ? j + 1 : j;
    } else if (c == '{' || c == '}' || c == ';') {
      out.push_back({c == '{' ? ProtoTokKind::LBrace : c == '}' ? ProtoTokKind::RBrace : ProtoTokKind::Semi,
                     s.substr(i, 1), line});
      ++i;
    } else if (is_word_start(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && (is_word_start(s[j]) || is_digit(s[j]) || s[j] == '.')) ++j;
      // Dots are taken into the identifier, so "a.b.C" is one token. Code that needs a simple name
      // must therefore reject dots itself.
      out.push_back({ProtoTokKind::Ident, s.substr(i, j - i), line});
      i = j;
    } else if (is_digit(c)) {
      // Letters are accepted so that "0x1F" stays whole. A dot is not: "1.5" becomes three tokens.
      std::size_t j = i + 1;
      while (j < s.size() && (is_word_start(s[j]) || is_digit(s[j])) && s[j] != '_') ++j;
      out.push_back({ProtoTokKind::Num, s.substr(i, j - i), line});
      i = j;
    } else {
      // Each remaining character becomes a token of its own, so the loop moves forward on
      // unexpected input too.
      out.push_back({ProtoTokKind::Punct, s.substr(i, 1), line});
      ++i;
    }
  }
  return out;
}

// Picks the base from the prefix: "0x1F" is 31, "017" is 15, and a lone "0" stays decimal. A digit
// outside the base, as in "08", makes the whole text invalid rather than ending the number early.
std::optional<std::uint64_t> parse_proto_int(std::string_view text) {
  unsigned base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    // Tested before the multiplication, since afterwards an unsigned overflow would already have
    // wrapped and couldn't be seen.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// One pass over the tokens with a stack of open braces. `pending` gathers the current statement,
// and a semicolon hands it to the reader for the innermost message, oneof or enum. An outer type
// is stored before its nested ones, which extract_proto_messages needs to find parents.
std::pair<std::optional<std::string>, std::vector<ProtoTypeDecl>> parse_proto_types(std::string_view text) {
  const auto toks = proto_tokens(text);
  std::optional<std::string> package;
  std::vector<ProtoTypeDecl> decls;
  std::vector<ProtoFrame> frames;
  std::vector<ProtoTok> pending;
  using K = ProtoTokKind;
  // Needs a non-empty stack; both callers check that. Closing a type or oneof throws away an
  // unfinished statement, while closing any other brace keeps it, as it may have been an option
  // value in the middle of a field.
  auto pop = [&](std::uint32_t line) {
    const ProtoFrame top = std::move(frames.back());
    frames.pop_back();
    if (top.kind == ProtoFrame::Kind::Type) decls[top.decl].end_line = line;
    if (top.kind != ProtoFrame::Kind::Other) pending.clear();
  };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const ProtoTok& t = toks[i];
    // Asks for keyword, simple name and opening brace together, so the word "message" or "enum"
    // used elsewhere doesn't open a type.
    if ((t.ident("message") || t.ident("enum")) && i + 2 < toks.size() && toks[i + 1].kind == K::Ident &&
        !has_dot(toks[i + 1].text) && toks[i + 2].kind == K::LBrace) {
      ProtoTypeDecl d;
      d.name = std::string(toks[i + 1].text);
      if (!frames.empty() && frames.back().kind == ProtoFrame::Kind::Type) {
        // This reference into `decls` is finished with before the push below, which may move the
        // elements.
        const auto& outer = decls[frames.back().decl];
        d.full_name = outer.full_name + "." + d.name;
        d.parent = outer.full_name;
      } else {
        d.full_name = d.name;
      }
      d.start_line = d.end_line = t.line;
      d.is_enum = t.ident("enum");
      decls.push_back(std::move(d));
      // Stores the index rather than an address, because nested types will make the list grow.
      frames.push_back({ProtoFrame::Kind::Type, decls.size() - 1, {}});
      pending.clear();
      // Together with the loop's own step this continues just after the opening brace, which
      // already has its frame.
      i += 2;
      continue;
    }
    if (t.ident("package") && frames.empty() && i + 2 < toks.size() && toks[i + 1].kind == K::Ident &&
        toks[i + 2].kind == K::Semi) {
      // The first package statement counts; later ones are skipped.
      if (!package) package = std::string(toks[i + 1].text);
      i += 2;
      continue;
    }
    const bool in_message = !frames.empty() && (frames.back().kind == ProtoFrame::Kind::Type ||
                                                frames.back().kind == ProtoFrame::Kind::Oneof);
    if (in_message) {
      if (t.kind == K::LBrace) {
        // A brace inside a type that opens no new type: either a oneof, whose fields belong to the
        // enclosing message, or something whose content is skipped.
        ProtoFrame f{ProtoFrame::Kind::Other, 0, {}};
        if (frames.back().kind == ProtoFrame::Kind::Type && pending.size() == 2 && pending[0].ident("oneof") &&
            pending[1].kind == K::Ident && !has_dot(pending[1].text))
          f = {ProtoFrame::Kind::Oneof, frames.back().decl, std::string(pending[1].text)};
        // After one of these tokens the brace opens a value inside an unfinished statement. In
        // `string a = 1 [(x) = {y: 2}];` the last pending token is "=", so the statement is kept,
        // the braced part is skipped, and the field is read at the semicolon.
        const bool keep = !pending.empty() && (pending.back().punct(',') || pending.back().punct(':') ||
                                               pending.back().punct('=') || pending.back().punct('['));
        if (!keep) pending.clear();
        frames.push_back(std::move(f));
      } else if (t.kind == K::RBrace) {
        pop(t.line);
      } else if (t.kind == K::Semi) {
        const auto& top = frames.back();
        std::optional<std::string> oneof;
        if (top.kind == ProtoFrame::Kind::Oneof) oneof = top.oneof;
        // Oneof frames carry the index of their message, so one lookup serves both kinds of frame.
        if (decls[top.decl].is_enum)
          read_enum_statement(decls[top.decl], pending);
        else
          read_statement(decls[top.decl], pending, oneof);
        pending.clear();
      } else {
        pending.push_back(t);
      }
      continue;
    }
    // Outside messages and enums only the nesting is tracked, so that closing braces match the
    // right frames. A closing brace with nothing open is ignored.
    if (t.kind == K::LBrace) {
      frames.push_back({ProtoFrame::Kind::Other, 0, {}});
    } else if (t.kind == K::RBrace && !frames.empty()) {
      pop(t.line);
    }
  }
  // Types still open when the text ends have no closing brace to take a line from, so they end at
  // the last token.
  if (!toks.empty())
    for (const auto& f : frames)
      if (f.kind == ProtoFrame::Kind::Type) decls[f.decl].end_line = toks.back().line;
  return {std::move(package), std::move(decls)};
}

// Also the form in which fields past the limit enter the digest, so a change to this text changes
// stored digests too. Number, label and oneof are left out when unset.
std::string proto_field_json(const ProtoField& f) {
  std::string out = "{\"name\":" + json_string(f.name) + ",\"type\":" + json_string(f.type);
  if (f.number) out += fmt::format(",\"number\":{}", *f.number);
  if (f.label) out += ",\"label\":" + json_string(*f.label);
  if (f.oneof) out += ",\"oneof\":" + json_string(*f.oneof);
  out += '}';
  return out;
}

SchemaNodes extract_proto_messages(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  SchemaNodes out;
  auto [package, decls] = parse_proto_types(text);
  namespace nk = vesk_core::node_kind;
  // Keyed by the name without the package, the same form that a declaration's `parent` holds.
  std::map<std::string, vesk_core::NodeId, std::less<>> ids;
  const std::string extra = package ? ",\"package\":\"" + vesk_core::json::escape(*package) + "\"" : std::string();
  for (const auto& d : decls) {
    // The first declaration of a name is kept; a repeated one gives no node, edge or count.
    if (ids.contains(d.full_name)) continue;
    // With package "shop", an Item nested in Order becomes "message:proto:shop.Order.Item".
    // Without a package that part is absent, dot included.
    const std::string qname = package ? fmt::format("message:proto:{}.{}", *package, d.full_name)
                                      : fmt::format("message:proto:{}", d.full_name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    ids.emplace(d.full_name, id);
    vesk_core::Node node{id, repo, vesk_core::Confidence::Strong, {}};
    node.cells.push_back(position_cell(path, d.start_line, d.end_line));
    node.cells.push_back(vesk_core::Cell{
        vesk_core::cell_type::ORIGIN,
        vesk_core::CellPayload::json(fmt::format("{{\"provenance\":\"contract\",\"source\":\"proto\",\"decl\":\"{}\"{}}}",
                                                 d.is_enum ? "enum" : "message", extra))});
    if (!d.is_enum) {
      std::vector<std::string> fields;
      fields.reserve(d.fields.size());
      for (const auto& f : d.fields) fields.push_back(proto_field_json(f));
      // The reserved entries travel with the fields, and one truncated flag and digest cover both
      // lists.
      node.cells.push_back(schema_fields_cell("proto", fields, d.reserved, d.truncated, "fields", &d.cut));
      ++out.field_cells;
      out.field_count += d.fields.size();
    } else {
      std::vector<std::string> values;
      values.reserve(d.values.size());
      for (const auto& v : d.values)
        values.push_back(fmt::format("{{\"name\":{},\"number\":{}}}", json_string(v.name), v.number));
      // Enums use the same cell under the section "values", but don't add to the field totals,
      // which count messages alone.
      node.cells.push_back(schema_fields_cell("proto", values, d.reserved, d.truncated, "values", &d.cut));
    }
    out.nodes.push_back(std::move(node));
    vesk_core::NodeId parent = module;
    if (d.parent) {
      // Outer types come first in the list, so the parent's id is already known. A top-level type
      // keeps the module as its navigation parent and gets no DEFINES edge here.
      if (auto it = ids.find(*d.parent); it != ids.end()) {
        out.edges.push_back(
            vesk_core::Edge{it->second, id, vesk_core::edge_category::DEFINES, vesk_core::Confidence::Strong, {}});
        parent = it->second;
      }
    }
    out.nav.record(id, d.name, qname, nk::MESSAGE_TYPE, parent);
    ++(d.is_enum ? out.enums : out.records);
  }
  return out;
}

}  // namespace vesk_code_extractors::schemas
