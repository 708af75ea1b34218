#pragma once
// Reading an overlay candidate and merging it into `.vesk/overlay.toml`.
//
// A candidate is a TOML text written outside the program (by a person or a
// model) that proposes overlay stanzas, each under comment lines
// "# gap: <id>" naming the blind-spot rows it means to close. The scan checks
// which sections it holds, gives every stanza a stable handle (wrapper#2,
// constants.API_BASE), collects its gap links and has the configuration
// reader load it; any problem refuses the candidate as a whole, with every
// problem listed.
//
// The merge writes chosen stanzas into the overlay file's text without
// disturbing it: comments, blank lines, key order and quoting come out byte
// for byte (only a leading byte-order mark is dropped), and each new stanza
// lands beside its own kind with its comment block. It then proves the
// result: the merged text must load with the warnings of the old text and
// with each section grown by the stanzas added. Nothing here writes a file.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config_document.h"

namespace vesk_engine::overlay {

namespace doc = vesk_code_domain::config_document;

// The sections a candidate may carry, in the order messages list them.
inline constexpr std::string_view kSections[] = {"route_prefix", "wrapper", "edge", "constants", "entrypoints"};

// One stanza of a candidate. Two refs are the same stanza when section and
// index are equal.
struct StanzaRef {
  std::string_view section;  // one of kSections
  std::uint64_t index = 0;   // 1-based within its section in the candidate
  // The constant's name, or the entry-point pattern (none when the element is
  // not a string); none for the array-of-tables sections.
  std::optional<std::string> name;
  std::vector<std::string> gaps;  // linked gap ids, first-seen order, no repeats

  bool same(const StanzaRef& other) const { return section == other.section && index == other.index; }
  // "constants.{name}", else "{section}#{index}".
  std::string handle() const;
};

// A scan without errors.
struct Candidate {
  doc::Document document;
  std::vector<StanzaRef> stanzas;
};

struct Scanned {
  std::optional<doc::Document> document;  // none when the text is not TOML
  std::vector<StanzaRef> stanzas;         // in document order
  std::vector<std::string> errors;        // in the order found

  // The candidate, or every error joined with "; ".
  std::expected<Candidate, std::string> into_result() &&;
};

// Reads a candidate text (a leading byte-order mark skipped). Never fails:
// every problem is an entry of `errors`.
Scanned scan(std::string_view text);

// scan, then the marker line on standard error, then into_result.
std::expected<Candidate, std::string> report_candidate(std::optional<std::string_view> label, std::string_view text);

// "[overlay] candidate file={} stanzas={} (route_prefix={} wrapper={} edge={}
// constants={} entrypoints={}) gap_links={} errors={}".
std::string marker(std::optional<std::string_view> label, std::span<const StanzaRef> stanzas, std::size_t errors);

// The gap ids linked by a decoration's "# gap:" lines; problems are appended
// to `errors` under the stanza's handle.
std::vector<std::string> gap_links(std::optional<std::string_view> decor, const StanzaRef& stanza,
                                   std::vector<std::string>& errors);

// A configuration warning split into its line (when it names one) and the
// rest of its message.
std::pair<std::optional<std::uint64_t>, std::string> split_location(std::string_view warning);

// ---- merge

// Where a merged stanza landed, so that it can be taken out again.
struct Location {
  enum class Kind : std::uint8_t {
    Table,      // `section` and the table's 0-based `at` in that array of tables
    Constant,   // `name` of a key of [constants]
    Pattern,    // `name` (the pattern) at 0-based `at` of [entrypoints] qnames
    Unchanged,  // the stanza was already present
  };
  Kind kind = Kind::Unchanged;
  std::string section;
  std::string name;
  std::uint64_t at = 0;
};

struct Merged {
  std::string text;
  // One pair per candidate stanza taken, in candidate order, duplicates
  // included (with an unchanged location).
  std::vector<std::pair<StanzaRef, Location>> placed;
  std::uint64_t duplicates = 0;

  // The merged text without one placed stanza.
  std::expected<std::string, std::string> without(const StanzaRef& stanza) const;
};

// Merges the candidate's stanzas (all of them, or those of `selection`) into
// `base` (absent when there is no overlay file yet) and proves the result.
std::expected<Merged, std::string> merge(std::optional<std::string_view> base, const Candidate& candidate,
                                         std::optional<std::span<const StanzaRef>> selection = std::nullopt);

// `text` with the stanza at `location` taken out, its comment block with it.
std::expected<std::string, std::string> without(std::string_view text, const Location& location);

// The base document's table `name`, created at `next_free` (which then grows)
// when absent.
std::expected<doc::TableId, std::string> section_table(doc::Document& base, std::string_view name,
                                                       std::uint64_t& next_free);

// A decoration from its first line that is not blank.
std::string comment_block(std::optional<std::string_view> decor);

}  // namespace vesk_engine::overlay
