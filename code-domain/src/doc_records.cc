/*
 * Reads a document record from JSON text and converts source kinds to their spellings.
 * parse_doc_record checks the required fields in turn and returns the first problem as an error
 * string, so a caller gets either a complete record or a message. Unknown keys are ignored. Both
 * spelling tables and the parser share the numbering of DocSourceKind.
 */
#include "vesk/code_domain/doc_records.h"

#include <array>

#include "json_read.h"

namespace vesk_code_domain {

namespace {

// Position equals the DocSourceKind value, since the parser casts the matching index; reorder both
// tables and the enum together.
constexpr std::array<std::string_view, 4> kKindText{"File", "Confluence", "Notion", "Wiki"};
constexpr std::array<std::string_view, 4> kKindLower{"file", "confluence", "notion", "wiki"};

using json = nlohmann::json;

// Absent and null both succeed with an empty optional; only another type is an error.
std::expected<std::optional<std::string>, std::string> optional_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" is not a string");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

// The mask keeps the index within the four entries.
std::string_view doc_source_kind_text(DocSourceKind kind) { return kKindText[static_cast<std::size_t>(kind) & 3]; }

std::string_view doc_source_kind_lower(DocSourceKind kind) {
  return kKindLower[static_cast<std::size_t>(kind) & 3];
}

DocRecord DocRecord::from_file(std::string rel_path, std::string text) {
  return DocRecord{std::move(rel_path), std::move(text), DocProvenance{}};
}

std::expected<DocRecord, std::string> parse_doc_record(std::string_view json_text) {
  auto doc = json_read::parse_strict(json_text);
  if (!doc) return std::unexpected(std::string("not a JSON object without repeated keys"));
  if (!doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  DocRecord rec;
  auto rel = doc->find("rel_path");
  if (rel == doc->end() || !rel->is_string()) return std::unexpected(std::string("\"rel_path\" missing or not a string"));
  auto text = doc->find("text");
  if (text == doc->end() || !text->is_string()) return std::unexpected(std::string("\"text\" missing or not a string"));
  auto prov = doc->find("provenance");
  if (prov == doc->end() || !prov->is_object()) {
    return std::unexpected(std::string("\"provenance\" missing or not an object"));
  }
  auto kind = prov->find("kind");
  if (kind == prov->end() || !kind->is_string()) return std::unexpected(std::string("\"kind\" missing or not a string"));
  const auto& kind_text = kind->get_ref<const std::string&>();
  bool known = false;
  // The match is case-sensitive: "File" gives index 0, "file" is unknown.
  for (std::size_t i = 0; i < kKindText.size(); ++i) {
    if (kKindText[i] == kind_text) {
      rec.provenance.kind = static_cast<DocSourceKind>(i);
      known = true;
    }
  }
  if (!known) return std::unexpected("unknown kind \"" + kind_text + "\"");
  // Each key is paired with the field it fills, so one loop serves all three.
  for (auto [key, field] : {std::pair{"url", &rec.provenance.url}, std::pair{"container", &rec.provenance.container},
                            std::pair{"version", &rec.provenance.version}}) {
    auto v = optional_string(*prov, key);
    if (!v) return std::unexpected(std::move(v.error()));
    *field = std::move(*v);
  }
  rec.rel_path = rel->get<std::string>();
  rec.text = text->get<std::string>();
  return rec;
}

}  // namespace vesk_code_domain
