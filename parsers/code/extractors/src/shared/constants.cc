// The constant table: admission, binding, merging, pinning and the readers
// that fold expressions and templates.
#include <algorithm>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::constants {
namespace {

namespace ws = vesk_code_domain::unicode_ws;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

using vesk_code_domain::path_text::equals_ascii_ci;

// Copies in one pass and does not search the replaced text again. The search text must not be
// empty, because pos would then stop advancing.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const auto at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::string_view last_piece(std::string_view key) {
  const auto dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

}  // namespace

// Counts nested braces, so "a${f({x})}b" gives open 1, content "f({x})" and after 10. When no
// closing brace is found, the result is still a placeholder, with empty content and after at the
// end, so callers must test unclosed before they use the content.
std::optional<Placeholder> next_placeholder(std::string_view t, std::size_t from, bool& unclosed) {
  unclosed = false;
  const auto open = t.find("${", from);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t j = open + 2; j < t.size(); ++j) {
    if (t[j] == '{') {
      ++depth;
    } else if (t[j] == '}') {
      if (depth == 0) return Placeholder{open, t.substr(open + 2, j - open - 2), j + 1};
      --depth;
    }
  }
  unclosed = true;
  return Placeholder{open, {}, t.size()};
}

bool is_secret_name(std::string_view name) { return vesk_code_domain::is_secret_name(name); }

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!is_alpha(first) && first != '_') return false;
  for (unsigned char c : name.substr(1))
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

// The first character must be a capital, so _NAME fails, while MAX_2 and a lone A pass.
bool screaming(std::string_view name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z') || !valid_name(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Brings the member syntax of several languages to one dotted key, the form under which the table
// is searched. For example $this?->name becomes $this?.name, then $this.name, then this.name and
// at last name. Nullopt means the text is not a plain path of names.
std::optional<std::string> normalise_expr(std::string_view expr) {
  std::string s(ws::trim(expr));
  replace_all(s, "::", ".");
  // Must run before the "?." step, which turns the "?." left over from "?->" into a single dot.
  replace_all(s, "->", ".");
  replace_all(s, "?.", ".");
  replace_all(s, "!.", ".");
  std::size_t lead = 0;
  while (lead < s.size() && (s[lead] == '@' || s[lead] == '$')) ++lead;
  // The sigils have to go before the receiver test below, or "$this." would not be recognised.
  s.erase(0, lead);
  if (s.size() >= 2 && s.ends_with("()")) s.resize(s.size() - 2);
  if (s.size() >= 5 && (s.starts_with("this.") || s.starts_with("self."))) {
    s.erase(0, 5);
  } else if (s.size() >= 7 && s.starts_with("static.")) {
    s.erase(0, 7);
  }
  // The pieces are views into s, so s must not change from here on.
  std::vector<std::string_view> pieces;
  std::string_view rest = s;
  while (true) {
    const auto dot = rest.find('.');
    pieces.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  // The last piece is exempt: process.env.HOST is refused as an environment read, while config.env
  // is kept as a name.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (equals_ascii_ci(pieces[i], "env") || equals_ascii_ci(pieces[i], "environ")) return std::nullopt;
  for (auto p : pieces)
    if (!valid_name(p)) return std::nullopt;
  return s;
}

// A dotted path passes in any letter case; a single name must be all capitals, so that a local
// variable such as id is not taken for a constant.
bool constant_shaped(std::string_view expr) {
  auto key = normalise_expr(expr);
  if (!key) return false;
  if (key->find('.') != std::string::npos) return true;
  return screaming(*key);
}

// Admits a single-line literal of 1 to 512 bytes without interpolation, and returns the text to
// store. That text can differ from the input, because a user and password in a URL are masked.
std::optional<std::string> accept_value(std::string_view v) {
  if (v.empty() || v.size() > 512) return std::nullopt;
  if (v.find("${") != std::string_view::npos || v.find("#{") != std::string_view::npos) return std::nullopt;
  if (v.find('\n') != std::string_view::npos || v.find('\r') != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] != '$') continue;
    const auto c = static_cast<unsigned char>(v[i + 1]);
    // A dollar sign is refused where it could start a variable or a command substitution; "$5"
    // stays a plain value.
    if (is_alpha(c) || c == '_' || c == '(' || c == '{') return std::nullopt;
  }
  const auto scheme = v.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t auth_start = scheme + 3;
    // The authority ends at the first slash, question mark or hash, so an @ in the path is not
    // mistaken for the end of the user part.
    auto auth_end = v.find_first_of("#/?", auth_start);
    if (auth_end == std::string_view::npos) auth_end = v.size();
    const std::string_view authority = v.substr(auth_start, auth_end - auth_start);
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos && at > 0 && authority.substr(0, at).find(':') != std::string_view::npos) {
      std::string out(v.substr(0, auth_start));
      out += "***";
      out += v.substr(auth_start + at);
      return out;
    }
  }
  return std::string(v);
}

// The first value of a name stays in bound, and later different values gather in alternates in
// order of arrival, without repeats. Binding 1, 2, 1 leaves 1 bound and one alternate, 2. Nothing
// is screened here, so callers must pass values that were already admitted.
void ConstTable::bind(std::string_view name, std::string_view value) {
  auto it = bound.find(name);
  if (it == bound.end()) {
    bound.emplace(std::string(name), std::string(value));
    return;
  }
  if (it->second == value) return;
  auto alt = alternates.find(name);
  if (alt == alternates.end()) alt = alternates.emplace(std::string(name), std::vector<std::string>{}).first;
  if (std::find(alt->second.begin(), alt->second.end(), value) == alt->second.end())
    alt->second.emplace_back(value);
}

void ConstTable::insert(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return;
  auto admitted = accept_value(value);
  if (!admitted) return;
  bind(name, *admitted);
}

// Values go through bind because insert or pin has screened them. The result depends on the order
// of merging: on a clash this table's value stays bound and the other's becomes an alternate. Pins
// of the other table are not carried over.
void ConstTable::merge_from(ConstTable&& other) {
  file_count += other.file_count;
  for (const auto& [name, value] : other.bound) bind(name, value);
  for (const auto& [name, values] : other.alternates)
    for (const auto& value : values) bind(name, value);
}

// Replaces the bound value and drops the alternates, so the strict readers see one value. False
// means a secret name or a refused value, and the table is then unchanged. A later bind cannot
// displace the pinned value but can add alternates again.
bool ConstTable::pin(std::string_view name, std::string_view value) {
  if (is_secret_name(name)) return false;
  auto admitted = accept_value(value);
  if (!admitted) return false;
  auto it = bound.find(name);
  if (it == bound.end()) {
    bound.emplace(std::string(name), std::move(*admitted));
  } else {
    it->second = std::move(*admitted);
  }
  if (auto alt = alternates.find(name); alt != alternates.end()) alternates.erase(alt);
  pinned.emplace(name);
  return true;
}

std::optional<std::string> ConstTable::get(std::string_view name) const {
  auto it = bound.find(name);
  if (it == bound.end()) return std::nullopt;
  return it->second;
}

bool ConstTable::is_pinned(std::string_view name) const { return pinned.find(name) != pinned.end(); }

// A name with alternates appears several times; the bound values come first, so the first entry
// for a name is the one get returns.
std::vector<std::pair<std::string, std::string>> ConstTable::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(bound.size());
  for (const auto& [name, value] : bound) out.emplace_back(name, value);
  for (const auto& [name, values] : alternates)
    for (const auto& value : values) out.emplace_back(name, value);
  return out;
}

// Counts surplus values, not names: a name with three different values adds 2. Pinned names are
// left out because the pin has settled their value.
std::uint64_t ConstTable::conflicts() const {
  std::uint64_t n = 0;
  for (const auto& [name, values] : alternates)
    if (!is_pinned(name)) n += values.size();
  return n;
}

// Looks up the full key alone, without the fallback to the last piece that resolve_expr has. The
// bound value comes first.
std::vector<std::string> ConstTable::candidates(std::string_view expr) const {
  std::vector<std::string> out;
  auto key = normalise_expr(expr);
  if (!key) return out;
  if (auto it = bound.find(*key); it != bound.end()) out.push_back(it->second);
  if (auto alt = alternates.find(*key); alt != alternates.end())
    out.insert(out.end(), alt->second.begin(), alt->second.end());
  return out;
}

// The loosest reader: it ignores alternates and falls back from the full key to its last piece, so
// Config.QUEUE finds a plain QUEUE.
std::optional<std::string> ConstTable::resolve_expr(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key) return std::nullopt;
  if (auto it = bound.find(*key); it != bound.end()) return it->second;
  if (auto it = bound.find(last_piece(*key)); it != bound.end()) return it->second;
  return std::nullopt;
}

// Refuses a key with competing values and does not fall back to the last piece.
std::optional<std::string> ConstTable::resolve_expr_strict(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key || alternates.find(*key) != alternates.end()) return std::nullopt;
  return get(*key);
}

// Sits between the other two readers. It falls back to the last piece as resolve_expr does, but
// just when that piece is all capitals and has a single value. An undotted name must be all
// capitals to be looked up at all.
std::optional<std::string> ConstTable::resolve_identity(std::string_view expr) const {
  auto key = normalise_expr(expr);
  if (!key) return std::nullopt;
  const bool dotted = key->find('.') != std::string::npos;
  if (!dotted && !screaming(*key)) return std::nullopt;
  if (alternates.find(*key) != alternates.end()) return std::nullopt;
  if (auto it = bound.find(*key); it != bound.end()) return it->second;
  if (!dotted) return std::nullopt;
  const std::string_view last = last_piece(*key);
  if (!screaming(last) || alternates.find(last) != alternates.end()) return std::nullopt;
  return get(last);
}

// Lists the pinned keys that fold_interpolations would use for the same template, each once, in
// order of first use. The two must choose keys alike: loosely for a placeholder at the very start,
// strictly for later ones.
std::vector<std::string> ConstTable::pinned_keys_in(std::string_view tmpl) const {
  std::vector<std::string> out;
  if (pinned.empty()) return out;
  std::size_t from = 0;
  bool unclosed = false;
  while (auto ph = next_placeholder(tmpl, from, unclosed)) {
    if (unclosed) break;
    from = ph->after;
    std::optional<std::string> name;
    if (ph->open == 0) {
      auto key = normalise_expr(ph->content);
      if (!key) continue;
      if (bound.find(*key) != bound.end()) {
        name = *key;
      } else if (bound.find(last_piece(*key)) != bound.end()) {
        name = std::string(last_piece(*key));
      }
    } else {
      if (!constant_shaped(ph->content)) continue;
      auto key = normalise_expr(ph->content);
      if (!key || alternates.find(*key) != alternates.end() || bound.find(*key) == bound.end()) continue;
      name = std::move(key);
    }
    if (name && is_pinned(*name) && std::find(out.begin(), out.end(), *name) == out.end())
      out.push_back(std::move(*name));
  }
  return out;
}

// With BASE bound to "/api", the template "${BASE}/u/${id}" becomes "/api/u/${…}". Nullopt means
// that no placeholder could be replaced, even if the template had some.
std::optional<std::string> fold_interpolations(std::string_view tmpl, const ConstTable& table) {
  std::string out;
  bool folded = false;
  std::size_t pos = 0;
  bool unclosed = false;
  while (true) {
    auto ph = next_placeholder(tmpl, pos, unclosed);
    if (!ph) {
      out += tmpl.substr(pos);
      break;
    }
    out += tmpl.substr(pos, ph->open - pos);
    if (unclosed) {
      // An unclosed placeholder has no usable content, so the rest of the template is copied as
      // written.
      out += tmpl.substr(ph->open);
      break;
    }
    // The leading placeholder is resolved loosely; further on, the expression must look like a
    // constant and have one value.
    const bool leading = out.empty() && ph->open == pos;
    std::optional<std::string> value;
    if (leading) {
      value = table.resolve_expr(ph->content);
    } else if (constant_shaped(ph->content)) {
      value = table.resolve_expr_strict(ph->content);
    }
    if (value) {
      out += *value;
      folded = true;
    } else {
      // Unresolved expressions all get the same marker, an ellipsis in UTF-8, so templates that
      // differ just in such an expression fold to the same text.
      out += "${\xE2\x80\xA6}";
    }
    pos = ph->after;
  }
  if (!folded) return std::nullopt;
  return out;
}

}  // namespace vesk_code_extractors::constants
