/*
 * Guesses from the first bytes of a text whether it is a JSON Schema document, without parsing it.
 * After byte-order marks and white space the text must open with a brace. Then a "$schema" key
 * whose string value contains the standard's host is enough; failing that, a "type" of "object"
 * and a "properties" key must both occur, at any nesting depth. any_key finds the keys and passes
 * each value's position to a test.
 */
#include "vesk/code_extractors/contracts/schemas.h"
#include "contracts/leading_boms.h"

#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_extractors::schemas {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

constexpr std::size_t kWindow = 8192;
// The host of the standard's published meta-schema identifiers.
constexpr std::string_view kStandardHost = "json-schema.org";

std::size_t skip_ws(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    const std::size_t w = ws::ws_len_at(s, p);
    if (w == 0) break;
    p += w;
  }
  return p;
}

// Position after `key` + optional white space + ":" + optional white space,
// for the first occurrence at or after `from` where that holds.
template <class F>
bool any_key(std::string_view win, std::string_view key, F&& after_colon) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = win.find(key, from);
    if (at == std::string_view::npos) return false;
    // A hit without a colon, such as the value in {"a": "type"}, must not end the search, so it
    // resumes one byte on.
    from = at + 1;
    std::size_t p = skip_ws(win, at + key.size());
    if (p >= win.size() || win[p] != ':') continue;
    p = skip_ws(win, p + 1);
    if (after_colon(p)) return true;
  }
}

}  // namespace

bool sniff_json_schema(std::string_view text) {
  text = contract_text::skip_leading_boms(text);
  const std::string_view body = ws::trim_start(text);
  if (body.empty() || body.front() != '{') return false;
  // The cut backs up over UTF-8 continuation bytes so that no character is split.
  std::size_t end = std::min(text.size(), kWindow);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  const std::string_view win = text.substr(0, end);

  const bool schema = any_key(win, "\"$schema\"", [&](std::size_t p) {
    if (p >= win.size() || win[p] != '"') return false;
    const std::string_view rest = win.substr(p + 1);
    const std::string_view value = rest.substr(0, rest.find('"'));
    return value.find(kStandardHost) != std::string_view::npos;
  });
  if (schema) return true;
  const bool object = any_key(win, "\"type\"", [&](std::size_t p) { return win.substr(p).starts_with("\"object\""); });
  if (!object) return false;
  return any_key(win, "\"properties\"", [](std::size_t) { return true; });
}

}  // namespace vesk_code_extractors::schemas
