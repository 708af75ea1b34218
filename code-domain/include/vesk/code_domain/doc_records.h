#pragma once
// Documentation records: a document's path, text and provenance, as the walk
// finds repository documents and as one line of the documentation snapshot
// manifest (.vesk/docs-snapshot/manifest.jsonl) holds them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_code_domain {

enum class DocSourceKind : std::uint8_t { File = 0, Confluence = 1, Notion = 2, Wiki = 3 };

// "File", "Confluence", "Notion", "Wiki" (the manifest's spelling).
std::string_view doc_source_kind_text(DocSourceKind kind);
// "file", "confluence", "notion", "wiki" (graph and evidence spelling).
std::string_view doc_source_kind_lower(DocSourceKind kind);

struct DocProvenance {
  DocSourceKind kind = DocSourceKind::File;
  std::optional<std::string> url;
  std::optional<std::string> container;
  std::optional<std::string> version;
  bool operator==(const DocProvenance&) const = default;
};

struct DocRecord {
  std::string rel_path;
  std::string text;
  DocProvenance provenance;
  bool operator==(const DocRecord&) const = default;

  // A repository documentation file: provenance kind File, nothing else.
  static DocRecord from_file(std::string rel_path, std::string text);
};

// Reads one manifest line. Keys in any order, unknown keys skipped; a
// repeated key, a missing required key, a wrong type or an unknown kind make
// the record unreadable (the error says why).
std::expected<DocRecord, std::string> parse_doc_record(std::string_view json_text);

}  // namespace vesk_code_domain
