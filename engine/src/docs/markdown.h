#pragma once
// Markdown sections: a document split at its "# " and "## " headings, each
// section with a slug unique within the document, its line range and its text
// bounded to 64 KiB.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_engine::docs {

struct DocChunk {
  std::string slug;
  std::string text;  // never empty
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;  // last non-blank line, inclusive
  bool truncated = false;
  bool operator==(const DocChunk&) const = default;
};

struct BoundText {
  std::string text;
  bool truncated = false;
  bool operator==(const BoundText&) const = default;
};

// Longest section text kept whole.
inline constexpr std::size_t kSectionBound = 65536;

// Trimmed; above the bound, cut at the last line feed before it (or at the
// character boundary at or before it when there is none).
BoundText bound_section(std::string_view text);

// The slug of heading text: ASCII letters lower-cased, digits kept, every run
// of other characters one '-', no '-' at either end.
std::string heading_slug(std::string_view heading);

// The document's sections in order; empty for a document without non-blank text.
std::vector<DocChunk> chunk_markdown(std::string_view text);

}  // namespace vesk_engine::docs
