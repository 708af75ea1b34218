#pragma once
// Reading the TOML texts of the overlay loop (candidates, the overlay file,
// merged texts) the same way everywhere.
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/config_document.h"
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_engine::overlay {

// The text after a leading UTF-8 byte-order mark.
inline std::string_view without_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// The text (byte-order mark skipped) as a document; the error is the
// reader's description trimmed, each newline shown as "; ".
inline std::expected<vesk_code_domain::config_document::Document, std::string> parse_toml(std::string_view text) {
  auto parsed = vesk_code_domain::config_document::Document::parse(without_bom(text));
  if (parsed) return parsed;
  std::string flat;
  for (const char c : vesk_code_domain::unicode_ws::trim(parsed.error())) {
    if (c == '\n') {
      flat += "; ";
    } else {
      flat.push_back(c);
    }
  }
  return std::unexpected(std::move(flat));
}

// What a [[section]] stanza says, whatever its key order, spacing, quoting or
// comments: its keys in byte order, each with its value (strings decoded,
// arrays element by element, inline tables key by key, other scalars as
// written), without the keys that only spell out the value the reader gives
// them when left out (origin = "llm"). Two tables with equal contents are the
// same stanza written twice.
std::string stanza_content(const vesk_code_domain::config_document::Document& d,
                           vesk_code_domain::config_document::TableId table, std::string_view section);

// The 1-based line of a table's header, on the lines of `loaded`: the reader's
// load of the text the document was read from (no table added since); none
// for a table without a header of its own.
std::optional<std::uint32_t> header_line(const vesk_code_domain::config_document::Document& d,
                                         vesk_code_domain::config_document::TableId table,
                                         const vesk_code_domain::vesk_config::LoadedConfig& loaded);

// The 1-based lines of the [[section]] stanzas the reader kept: a table of
// the section on none of them is one it dropped.
std::set<std::uint32_t> kept_lines(const vesk_code_domain::vesk_config::LoadedConfig& loaded, std::string_view section);

}  // namespace vesk_engine::overlay
