// The configuration key model: flavors, name rules, value cleaning and the
// payload rule.
#include <fmt/format.h>

#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::config {

namespace {

namespace uc = vesk_code_domain::unicode_case;

// Values longer than this many characters are cut and marked redacted.
constexpr std::size_t kValueCap = 200;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

// Accepts 1 to 128 bytes of ASCII letters, digits and underscores, not starting with a digit:
// "_A1" passes, "1A" and "A-B" fail.
bool env_name_ok(std::string_view n) {
  if (n.empty() || n.size() > 128) return false;
  if (!is_alpha(n[0]) && n[0] != '_') return false;
  for (char c : n)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

// Names of two or three characters need a separator, since short plain words are weak evidence of
// a flag: "a-b" passes, "abc" fails, "beta" passes.
bool flag_name_ok(std::string_view n) {
  if (n.size() < 2 || n.size() > 64) return false;
  if (!is_alpha(n[0]) && !is_digit(n[0])) return false;
  bool separator = false;
  for (char c : n) {
    const bool sep = c == '-' || c == '.' || c == '_';
    if (!is_alpha(c) && !is_digit(c) && !sep) return false;
    separator = separator || sep;
  }
  return n.size() > 3 || separator;
}

// Checks each part between colons, matching the paths join_setting builds. "A:B:0" passes; ":A",
// "A::B" and "A:" fail on an empty part.
bool setting_name_ok(std::string_view n) {
  if (n.empty() || n.size() > 128) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = n.find(':', start);
    const std::string_view seg = n.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (seg.empty()) return false;
    for (char c : seg)
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

bool is_unicode_ws(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Secret names may be paths and may hold non-ASCII letters, so this rule lists what is refused
// instead of what is allowed. A name ending in "/" is refused because it has no last part.
bool secret_name_ok(const ConfigDef& d) {
  if (d.source.empty() || d.name.empty() || d.name.back() == '/') return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < d.name.size();) {
    const auto ch = uc::decode(d.name, i);
    i += ch.len;
    // Counts decoded characters rather than bytes: 200 pass, the 201st refuses the name.
    if (++chars > kValueCap) return false;
    const char32_t cp = ch.cp;
    // Undecodable bytes count towards the length but skip the character tests, as they have no
    // code point to test.
    if (!ch.valid) continue;
    if (is_unicode_ws(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    switch (cp) {
      // Refusing these keeps out unexpanded text such as "${env}/db", which is a pattern and not a
      // name.
      case '"': case '$': case '%': case '\'': case '\\': case '`': case '{': case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Says that a value exists without giving it. The doubled braces are fmt escapes for single ones,
// so source "dotenv" gives {"source":"dotenv","redacted":true}.
std::string withheld(std::string_view source) {
  return fmt::format(R"({{"source":"{}","redacted":true}})", escape_json(source));
}

// A setting whose value is a key or a connection string is never stored.
bool setting_withheld(const ConfigDef& d) {
  // Tests the name first and the value last. The value is dereferenced below, so callers must make
  // sure it is present; config_payload does so before calling.
  if (vesk_code_domain::is_secret_name(d.name)) return true;
  const std::string_view name = d.name;
  const std::string_view first = name.substr(0, name.find(':'));
  // Everything under this section is withheld whatever the rest of the path says, for example
  // "ConnectionStrings:Main".
  if (lower_ascii(first) == "connectionstrings") return true;
  const std::size_t last_colon = name.rfind(':');
  // Looks at the last path part alone: "Jwt:SigningKey" becomes "signingkey", which ends in "key".
  const std::string last = lower_ascii(last_colon == std::string_view::npos ? name : name.substr(last_colon + 1));
  if (last.ends_with("key") || last.find("connectionstring") != std::string::npos) return true;
  // Upper-casing lets one spelling of each marker match "Password=" and "password=" alike.
  const std::string value = upper_ascii(*d.value);
  for (std::string_view marker : {"PASSWORD=", "PWD=", "ACCOUNTKEY=", "SHAREDACCESSKEY=", "SECRET="})
    if (value.find(marker) != std::string::npos) return true;
  return false;
}

// The value with URL credentials masked, other secret-looking spans
// replaced and the length capped.
ConfigPayload masked_value(std::string value, std::string_view source) {
  bool redacted = false;
  if (const std::size_t scheme = value.find("://"); scheme != std::string::npos) {
    const std::size_t auth = scheme + 3;
    const std::size_t auth_end = std::min(value.find_first_of("/?#", auth), value.size());
    const std::string_view authority = std::string_view(value).substr(auth, auth_end - auth);
    // Takes the last "@", so a password that itself contains one is masked in full.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) {
      // The authority view refers to the old string and must not be used after this assignment.
      value = fmt::format("{}***{}", value.substr(0, auth), value.substr(auth + at));
      redacted = true;
    }
  }
  // Runs before the length cut, so a span is judged in full and not by its first part.
  auto scrubbed = vesk_code_domain::snapshots::redact_untrusted(value);
  if (scrubbed.count != 0) {
    value = std::move(scrubbed.text);
    redacted = true;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < value.size(); i += uc::decode(value, i).len) {
    // True on reaching the 201st character, where i is the offset of its first byte. The cut
    // therefore falls between characters, and a value of exactly 200 stays whole.
    if (chars++ == kValueCap) {
      value.resize(i);
      redacted = true;
      break;
    }
  }
  // Escaping comes after the cut; the other way round, the cut could split an escape sequence and
  // break the JSON.
  return {fmt::format(R"({{"value":"{}","source":"{}","redacted":{}}})", escape_json(value), source, redacted),
          redacted};
}

}  // namespace

std::string_view Flavor::text() const {
  switch (v_) {
    case Env: return "env";
    case Secret: return "secret";
    case Flag: return "flag";
    case Setting: return "setting";
  }
  return "env";
}

// A secret's name is joined with its source, so equal names from two sources stay apart. Other
// flavors use the name alone: "PORT" becomes "config:env:PORT" wherever it was found.
std::string Flavor::qname(const ConfigDef& def) const {
  if (v_ == Secret) return fmt::format("config:{}:{}/{}", text(), def.source, def.name);
  return fmt::format("config:{}:{}", text(), def.name);
}

// Dispatches to the name rule of each flavor. The secret rule receives the whole definition
// because it also requires a source.
bool Flavor::accepts(const ConfigDef& def) const {
  switch (v_) {
    case Env: return env_name_ok(def.name);
    case Secret: return secret_name_ok(def);
    case Flag: return flag_name_ok(def.name);
    case Setting: return setting_name_ok(def.name);
  }
  return false;
}

// A quoted value keeps its inner text, so "a #b" in quotes stays complete. Unquoted text is cut at
// " #": 8080 # port gives 8080, while a#b is untouched because no blank comes before the hash.
std::optional<std::string> clean_value(std::string_view raw) {
  std::string_view v = vesk_code_domain::unicode_ws::trim(raw);
  // The size test stops a lone quote character from counting as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  } else if (const std::size_t hash = v.find(" #"); hash != std::string_view::npos) {
    v = v.substr(0, hash);
  }
  v = vesk_code_domain::unicode_ws::trim(v);
  // Blank text and an empty pair of quotes both mean that there is no value.
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::string escape_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      // Backslashes must be escaped like quotes, or one at the end of a value would escape the
      // closing quote of the JSON string.
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Raw control characters are not allowed in JSON strings; each becomes one space, so line
      // breaks are lost.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Decides what may be stored, strictest rule first. No result means that the node gets no payload
// from here.
std::optional<ConfigPayload> config_payload(const ConfigDef& def, Side side) {
  // Comes before the side and value tests, so secrets and flags are marked as withheld even for
  // reads and without a value.
  if (def.flavor == Flavor::Secret || def.flavor == Flavor::Flag) return ConfigPayload{withheld(def.source), true};
  // The steps below dereference def.value, so this check has to stay above them.
  if (side == Side::Read || !def.value) return std::nullopt;
  if (def.flavor == Flavor::Env && vesk_code_domain::is_secret_name(def.name))
    return ConfigPayload{withheld(def.source), true};
  if (def.flavor == Flavor::Setting && setting_withheld(def)) return ConfigPayload{withheld(def.source), true};
  // Reached by names that raised no concern; the value itself is still masked and capped.
  return masked_value(*def.value, def.source);
}

}  // namespace vesk_code_extractors::config
