// GraphQL roots and fields Python servers declare with strawberry or
// graphene: root classes found by their decorator or base, member lines read
// by indentation with bracket and docstring continuation skipped.
#include <algorithm>
#include <array>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_digit;
using vesk_code_domain::clamp_line;

// Expects a line without indentation. The whole identifier is compared, so `class QueryBase:` is
// no root. The second part of the result is the text after the name, where the caller looks for
// the bases.
std::optional<std::pair<std::string_view, std::string_view>> class_root(std::string_view line) {
  if (!line.starts_with("class ")) return std::nullopt;
  const std::string_view rest = ws::trim_start(line.substr(6));
  std::size_t n = 0;
  while (n < rest.size() && (is_word(rest[n]) || rest[n] == '$')) ++n;
  const std::string_view run = rest.substr(0, n);
  if (run == "Query" || run == "Mutation" || run == "Subscription") return std::make_pair(run, rest.substr(n));
  return std::nullopt;
}

// Net bracket depth of one line, leaving out strings and anything after '#'. `f(a, [` gives 2 and
// `f(")"` gives 1. A result below zero means the line closes brackets opened earlier.
long bracket_balance(std::string_view t) {
  long d = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') ++d;
    else if (c == ')' || c == ']' || c == '}') --d;
    else if (c == '"' || c == '\'') {
      // Leaves i on the closing quote, or past the end when the string does not close on this
      // line, in which case the rest of the line is ignored.
      for (++i; i < t.size() && t[i] != c; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '#') {
      break;
    }
  }
  return d;
}

// Hits do not overlap: six quotes in a row hold two triple-quote delimiters, not four.
// member_lines depends on this for its odd or even test.
std::size_t count_of(std::string_view t, std::string_view n) {
  std::size_t k = 0;
  for (std::size_t p = t.find(n); p != std::string_view::npos; p = t.find(n, p + n.size())) ++k;
  return k;
}

// Expects a trimmed line. `async def users(self):` gives "users"; the opening parenthesis must
// follow the name on the same line.
std::optional<std::string_view> py_def_name(std::string_view t) {
  if (t.starts_with("async") && t.size() > 5 && (t[5] == ' ' || t[5] == '\t')) t = ws::trim_start(t.substr(6));
  if (!(t.starts_with("def") && t.size() > 3 && (t[3] == ' ' || t[3] == '\t'))) return std::nullopt;
  t = ws::trim_start(t.substr(4));
  std::size_t n = 0;
  while (n < t.size() && is_word(t[n])) ++n;
  if (n == 0 || is_digit(t[0])) return std::nullopt;
  const std::string_view rest = ws::trim_start(t.substr(n));
  if (!rest.starts_with('(')) return std::nullopt;
  return t.substr(0, n);
}

// Splits `name = value` and `name: Type = value`. `users: List[User] = strawberry.field(x)` gives
// "users" and "strawberry.field(x)". A bare annotation has no value and gives nothing, as does a
// comparison with `==`.
std::optional<std::pair<std::string_view, std::string_view>> py_assignment(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && is_word(t[n])) ++n;
  if (n == 0 || is_digit(t[0])) return std::nullopt;
  const std::string_view name = t.substr(0, n);
  std::size_t i = n;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= t.size()) return std::nullopt;
  if (t[i] == '=') {
    if (i + 1 < t.size() && t[i + 1] == '=') return std::nullopt;
    return std::make_pair(name, ws::trim_start(t.substr(i + 1)));
  }
  if (t[i] != ':') return std::nullopt;
  int depth = 0;
  for (std::size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == '=' && depth == 0) {
      if (j + 1 < t.size() && t[j + 1] == '=') return std::nullopt;
      return std::make_pair(name, ws::trim_start(t.substr(j + 1)));
    }
  }
  return std::nullopt;
}

// Returns what follows the callee, which is empty for a bare decorator. The boundary test refuses
// longer names such as `strawberry.fields` and further attribute access.
std::optional<std::string_view> strawberry_call(std::string_view t) {
  for (std::string_view callee : {"strawberry.field", "strawberry.mutation", "strawberry.subscription"}) {
    if (!t.starts_with(callee)) continue;
    if (t.size() > callee.size()) {
      const char b = t[callee.size()];
      if (is_word(b) || b == '$' || b == '.') continue;
    }
    return t.substr(callee.size());
  }
  return std::nullopt;
}

// Finds `name="..."` among the call's own arguments. `args` must begin at the opening parenthesis
// and lie on line `start`. Following lines are joined until the brackets balance, up to 32 of
// them.
std::optional<std::string> call_name_kwarg(const std::vector<std::string_view>& lines, std::size_t start,
                                           std::string_view args) {
  if (!args.starts_with('(')) return std::nullopt;
  std::string joined(args);
  long balance = bracket_balance(args);
  for (std::size_t k = 1; balance >= 1 && k <= 32 && start + k < lines.size(); ++k) {
    joined += '\n';
    joined += lines[start + k];
    balance += bracket_balance(lines[start + k]);
  }
  const std::string_view t = joined;
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // Closing at depth 1 ends the call itself, so a `name=` later on the line is out of reach.
      if (depth == 1) return std::nullopt;
      --depth;
    } else if (c == '"' || c == '\'') {
      for (++i; i < t.size() && t[i] != c; ++i)
        if (t[i] == '\\') ++i;
    } else if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (depth == 1 && is_word(c) && (i == 0 || !(is_word(t[i - 1]) || t[i - 1] == '$'))) {
      // Only depth 1 gets here, so in `field(resolver=make(name="x"))` the inner keyword is
      // ignored.
      std::size_t e = i;
      while (e < t.size() && is_word(t[e])) ++e;
      if (t.substr(i, e - i) == "name") {
        std::size_t k = e;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k < t.size() && t[k] == '=' && !(k + 1 < t.size() && t[k + 1] == '=')) {
          ++k;
          while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
          const auto q = quoted_literal(t.substr(k));
          // A value that is not a plain word literal ends the search, and the caller falls back to
          // the Python name.
          if (!q || q->empty() || is_digit(q->front()) || !std::all_of(q->begin(), q->end(), is_word))
            return std::nullopt;
          return std::string(*q);
        }
      }
      // The loop's ++i then lands on the first byte after the word, so no word is examined from
      // its middle.
      i = e - 1;
    }
  }
  return std::nullopt;
}

// An explicit name is used as written. Otherwise the first piece is kept as it stands and later
// pieces are capitalised: `created_at` becomes "createdAt". An empty piece stands for a doubled
// underscore and leaves one behind, so `user__id` becomes "user_Id".
std::string schema_name(std::string_view name, const std::optional<std::string>& explicit_name, bool camel) {
  if (explicit_name) return *explicit_name;
  if (!camel) return std::string(name);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t u = name.find('_', start);
    const std::string_view piece = name.substr(start, u == std::string_view::npos ? std::string_view::npos : u - start);
    if (first) {
      out += piece;
      first = false;
    } else if (piece.empty()) {
      out += '_';
    } else {
      // The first character upper-cased, the rest lower-cased (full mappings).
      const auto d = uc::decode(piece, 0);
      out += uc::to_upper(piece.substr(0, d.len));
      out += uc::to_lower(piece.substr(d.len));
    }
    // Tested after the piece is handled, so the text behind the last underscore is still added.
    if (u == std::string_view::npos) break;
    start = u + 1;
  }
  return out;
}

bool graphene_type(std::string_view callee) {
  static constexpr std::array<std::string_view, 18> TYPES{"ID",      "Int",     "List",     "Date",      "Time",
                                                          "UUID",    "Field",   "Float",    "String",    "BigInt",
                                                          "Base64",  "NonNull", "Boolean",  "Decimal",   "Dynamic",
                                                          "DateTime", "JSONString", "Field"};
  const std::size_t dot = callee.rfind('.');
  const std::string_view qual = dot == std::string_view::npos ? std::string_view{} : callee.substr(0, dot);
  const std::string_view type = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
  // Field and the connection fields are accepted under any qualifier, since companion libraries
  // define their own, such as DjangoFilterConnectionField. The other types must be bare or
  // qualified by `graphene`, which refuses `models.String`.
  if (type == "Field" || (type.size() >= 15 && type.ends_with("ConnectionField"))) return true;
  if (!qual.empty() && qual != "graphene") return false;
  return std::find(TYPES.begin(), TYPES.end(), type) != TYPES.end();
}

// The member lines of the class at line `cls`.
std::vector<std::size_t> member_lines(const std::vector<std::string_view>& lines, std::size_t cls) {
  // The first line of code in the body sets the member indentation. Deeper lines are not members,
  // but their brackets and docstrings are still followed, and a line indented no more than the
  // class ends the body.
  std::vector<std::size_t> members;
  const auto indent_of = [](std::string_view l) { return l.size() - ws::trim_start(l).size(); };
  const std::size_t class_indent = indent_of(lines[cls]);
  std::optional<std::size_t> body_indent;
  long depth = 0;
  std::optional<std::string_view> pending;
  // An odd number of triple quotes means the line leaves a string open. The result is the
  // delimiter that must be found before lines count again.
  auto update_delimiter = [&](std::string_view l) {
    if (count_of(l, "\"\"\"") % 2 == 1) pending = "\"\"\"";
    else if (count_of(l, "'''") % 2 == 1) pending = "'''";
  };
  for (std::size_t i = cls + 1; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    if (pending) {
      const std::size_t at = l.find(*pending);
      if (at == std::string_view::npos) continue;
      // The line that closes a string is never a member, but brackets after the delimiter still
      // count, as when a call goes on behind a multi-line argument.
      depth = std::max(0L, depth + bracket_balance(l.substr(at + pending->size())));
      pending.reset();
      continue;
    }
    // Lines inside open brackets skip the indentation test below; otherwise a `)` at the left
    // margin would end the class too early.
    if (depth > 0) {
      depth = std::max(0L, depth + bracket_balance(l));
      update_delimiter(l);
      continue;
    }
    const std::string_view t = ws::trim(l);
    // Blank and comment lines may have any indentation, so they must neither end the class nor set
    // the body's indentation.
    if (t.empty() || t.starts_with('#')) continue;
    const std::size_t ind = indent_of(l);
    if (ind <= class_indent) break;
    if (!body_indent) body_indent = ind;
    if (ind == *body_indent) members.push_back(i);
    depth = std::max(0L, bracket_balance(l));
    update_delimiter(l);
  }
  return members;
}

}  // namespace

// The Python branch of the decorator scan.
void python_schema_scan(std::string_view text, DecoratorScan& out, const std::vector<std::string_view>& lines) {
  // The first import line whose module begins with either library decides, and the file is then
  // read for that library alone. `from strawberry.types import Info` counts; `import os,
  // strawberry` does not, because only the first module is looked at.
  std::optional<std::string_view> framework;
  for (const auto line : lines) {
    std::string_view t = ws::trim_start(line);
    if (t.starts_with("import ")) t = ws::trim_start(t.substr(7));
    else if (t.starts_with("from ")) t = ws::trim_start(t.substr(5));
    else continue;
    for (std::string_view fw : {"strawberry", "graphene"}) {
      if (t.starts_with(fw) && (t.size() == fw.size() || !(is_word(t[fw.size()]) || t[fw.size()] == '$'))) {
        framework = fw;
        break;
      }
    }
    if (framework) break;
  }
  if (!framework) {
    out.rejected_import = out.needles;
    return;
  }
  out.framework = std::string(*framework);
  out.rejected_position = misplaced_needles(lines);
  const bool strawberry = *framework == "strawberry";

  std::vector<std::pair<std::string_view, std::size_t>> sites;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = ws::trim(lines[i]);
    if (strawberry) {
      if (!t.starts_with("@strawberry.type")) continue;
      // Index 16 is the byte right after "@strawberry.type", so a longer decorator name is
      // refused.
      if (t.size() > 16 && std::string_view(" (#\t").find(t[16]) == std::string_view::npos) continue;
      // The class may follow within four lines. Blank lines and other decorators are passed over,
      // and the first other line decides, root class or not.
      for (std::size_t j = i + 1; j <= i + 4 && j < lines.size(); ++j) {
        const std::string_view m = ws::trim(lines[j]);
        if ((m.empty() || m.starts_with('@'))) {
          if (j == i + 4) break;
          continue;
        }
        if (const auto r = class_root(m)) sites.emplace_back(r->first, j);
        break;
      }
    } else if (const auto r = class_root(t)) {
      const std::string_view rest = ws::trim_start(r->second);
      if (!rest.starts_with('(')) continue;
      // Cuts out the text between the parentheses: for `(ObjectType):` the closer is at 11, so 10
      // bytes are taken from index 1. Without a closer on this line the rest of the line is used.
      const std::string_view bases = rest.substr(1, rest.find(')') == std::string_view::npos ? std::string_view::npos
                                                                                              : rest.find(')') - 1);
      for (std::size_t p = bases.find("ObjectType"); p != std::string_view::npos; p = bases.find("ObjectType", p + 1)) {
        const bool before = p > 0 && (is_word(bases[p - 1]) || bases[p - 1] == '$');
        const std::size_t e = p + 10;
        const bool after = e < bases.size() && (is_word(bases[e]) || bases[e] == '$');
        // `graphene.ObjectType` passes because a dot is no word byte, while `MyObjectType` is
        // refused.
        if (!before && !after) {
          sites.emplace_back(r->first, i);
          break;
        }
      }
    }
  }
  std::vector<std::pair<std::string, std::uint32_t>> roots, fields;
  for (const auto& [root, line] : sites) {
    // A root is recorded at its first class only, but class_lines below is built from all sites,
    // so fields of a second class with the same name are still read.
    if (std::find(out.roots.begin(), out.roots.end(), root) != out.roots.end()) continue;
    out.roots.emplace_back(root);
    roots.emplace_back(std::string(root), clamp_line(line));
  }
  bool camel = true;
  for (const auto line : lines) {
    // Blanks are removed so that `auto_camel_case = False` matches too. One hit anywhere turns
    // camel casing off for the whole file, and both libraries' spellings are accepted.
    std::string squeezed;
    for (const char c : line)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') squeezed += c;
    if (squeezed.find("auto_camel_case=False") != std::string::npos ||
        squeezed.find("auto_camelcase=False") != std::string::npos) {
      camel = false;
      break;
    }
  }
  std::vector<std::size_t> class_lines;
  for (const auto& s : sites) class_lines.push_back(s.second);
  std::sort(class_lines.begin(), class_lines.end());
  // Two matching decorators above one class give the same line twice; without this its fields
  // would be listed twice.
  class_lines.erase(std::unique(class_lines.begin(), class_lines.end()), class_lines.end());
  for (const std::size_t cls : class_lines) {
    const auto members = member_lines(lines, cls);
    if (strawberry) {
      for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t m = members[k];
        const std::string_view t = ws::trim(lines[m]);
        if (t.starts_with('@')) {
          const auto rest = strawberry_call(t.substr(1));
          if (!rest || !(rest->empty() || std::string_view(" (#\t").find(rest->front()) != std::string_view::npos))
            continue;
          // Moves past stacked decorators to the method they belong to. Continuation lines of a
          // multi-line decorator are not in `members`, so they do not get in the way.
          std::size_t d = k + 1;
          while (d < members.size() && ws::trim(lines[members[d]]).starts_with('@')) ++d;
          if (d >= members.size()) continue;
          const auto def = py_def_name(ws::trim(lines[members[d]]));
          if (!def) continue;
          // The name argument is read from the decorator's line m, but the field is placed on the
          // line of the `def`.
          fields.emplace_back(schema_name(*def, call_name_kwarg(lines, m, *rest), camel), clamp_line(members[d]));
        } else if (const auto a = py_assignment(t)) {
          // Handles fields assigned in the class body, as in `users: List[User] =
          // strawberry.field(resolver=get_users)`. A plain annotated attribute such as `id: int`
          // is not recorded.
          const auto rest = strawberry_call(a->second);
          if (!rest) continue;
          const std::string_view args = ws::trim_start(*rest);
          if (!args.starts_with('(')) continue;
          fields.emplace_back(schema_name(a->first, call_name_kwarg(lines, m, args), camel), clamp_line(m));
        }
      }
    } else {
      // Maps the part after "resolve_" to its line: `def resolve_users(` gives "users". These are
      // Python names, compared before any camel casing or explicit name is applied.
      std::vector<std::pair<std::string_view, std::size_t>> resolvers;
      for (const std::size_t m : members)
        if (const auto def = py_def_name(ws::trim(lines[m])); def && def->starts_with("resolve_"))
          resolvers.emplace_back(def->substr(8), m);
      for (const std::size_t m : members) {
        const auto a = py_assignment(ws::trim(lines[m]));
        if (!a) continue;
        const std::string_view v = a->second;
        std::size_t n = 0;
        while (n < v.size() && (is_word(v[n]) || v[n] == '.')) ++n;
        const std::string_view callee = v.substr(0, n);
        bool ok = !callee.empty();
        // Each dotted segment must be a non-empty name that does not start with a digit. The `<=`
        // gives a trailing dot one more round: for "graphene." s reaches 9, the segment is empty
        // and the callee is refused.
        for (std::size_t s = 0; ok && s <= callee.size();) {
          const std::size_t dot = std::min(callee.find('.', s), callee.size());
          const std::string_view seg = callee.substr(s, dot - s);
          ok = !seg.empty() && !is_digit(seg[0]);
          s = dot + 1;
        }
        if (!ok) continue;
        const std::string_view args = ws::trim_start(v.substr(n));
        if (!args.starts_with('(') || !graphene_type(callee)) continue;
        // A field points at its resolver method when the class has one, and otherwise at its own
        // assignment.
        std::size_t line = m;
        for (const auto& [rname, rline] : resolvers)
          if (rname == a->first) {
            line = rline;
            break;
          }
        fields.emplace_back(schema_name(a->first, call_name_kwarg(lines, m, args), camel), clamp_line(line));
      }
    }
  }
  // Resolver lines can put fields out of source order, and several classes add to the same list,
  // so it is sorted by line here.
  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  out.fields = fields.size();
  out.resolvers = std::move(roots);
  out.resolvers.insert(out.resolvers.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
  // The second sort merges the roots in; being stable, it keeps a root ahead of a field on the
  // same line.
  std::stable_sort(out.resolvers.begin(), out.resolvers.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  (void)text;
}

}  // namespace vesk_code_extractors::graphql
