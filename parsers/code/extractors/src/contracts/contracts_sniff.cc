/*
 * Decides from the raw text, without parsing it, whether a JSON file is a contract and of which
 * kind. The text must open as an object, and quoted marker names must then appear as keys near its
 * start or, in larger files, near its end. OpenAPI and AsyncAPI also need a second key, which may
 * stand anywhere in the text. The key test is shared with the Pact reader, which uses it to find
 * where the interactions begin.
 */
#include "vesk/code_extractors/contracts/contracts.h"
#include "contracts/leading_boms.h"

#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_extractors::contracts {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

constexpr std::size_t kWindow = 8192;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Starts at "{" once byte-order marks and white space are skipped.
bool opens_object(std::string_view text) {
  text = ws::trim_start(contract_text::skip_leading_boms(text));
  return !text.empty() && text.front() == '{';
}

}  // namespace

// Gives the offset of the first occurrence followed by optional white space and a colon. A match
// that is a value is passed over: in {"kind":"openapi"} the name is followed by a brace. Nesting
// depth is not considered.
std::optional<std::size_t> key_pos(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = hay.find(needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t p = at + needle.size();
    while (p < hay.size()) {
      const std::size_t w = ws::ws_len_at(hay, p);
      if (w == 0) break;
      p += w;
    }
    if (p < hay.size() && hay[p] == ':') return at;
    from = at + needle.size();
  }
}

std::optional<ContractKind> sniff_json_contract(std::string_view text) {
  if (!opens_object(text)) return std::nullopt;
  // Moves the cut back to the start of a UTF-8 character so that the window does not end in the
  // middle of one.
  std::size_t head_end = std::min(text.size(), kWindow);
  while (head_end > 0 && head_end < text.size() && is_continuation(text[head_end])) --head_end;
  const std::string_view head = text.substr(0, head_end);
  std::string_view tail;
  // The tail is read only above 16384 bytes, so the two windows do not overlap; otherwise it stays
  // empty and matches nothing.
  if (text.size() > 2 * kWindow) {
    std::size_t start = text.size() - kWindow;
    while (start > 0 && is_continuation(text[start])) --start;
    tail = text.substr(start);
  }
  auto counts = [&](std::string_view key) { return key_pos(head, key) || key_pos(tail, key); };
  if (counts("\"openapi\"") || counts("\"swagger\"")) {
    // Once the marker is seen, a missing paths key settles the answer as no contract, and the
    // other kinds are not tried.
    if (key_pos(text, "\"paths\"")) return ContractKind::OpenApi;
    return std::nullopt;
  }
  if (counts("\"asyncapi\"")) {
    if (key_pos(text, "\"channels\"")) return ContractKind::AsyncApi;
    return std::nullopt;
  }
  if (counts("\"interactions\"") && counts("\"consumer\"") && counts("\"provider\"")) return ContractKind::Pact;
  return std::nullopt;
}

}  // namespace vesk_code_extractors::contracts
