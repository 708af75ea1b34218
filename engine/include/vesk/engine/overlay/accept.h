#pragma once
// The only writer of a repository's `.vesk/overlay.toml`: candidate stanzas
// merged in with the file's comments and layout kept, rotted rules taken out
// by gap id, the result proved to load with the expected stanza counts, the
// change shown as a unified diff, and the file replaced atomically. Every
// refusal leaves the file as it was.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_engine::overlay {

struct AcceptOptions {
  std::vector<std::string> only;    // candidate stanza handles to merge; empty means all
  std::vector<std::string> remove;  // gap ids of orphaned_rule / redundant_rule rows to delete
  std::string surface;              // ends the marker line; empty means "engine"
  bool dry_run = false;             // compute everything, write nothing
};

// JSON keys: added, removed, duplicates, file, dry_run, written, diff.
struct AcceptSummary {
  std::map<std::string, std::uint64_t> added;  // section -> stanzas placed, sections with any
  std::uint64_t removed = 0;                   // tables, inline tables and qnames strings deleted
  std::uint64_t duplicates = 0;                // candidate stanzas already present
  std::string file;                            // the repository path joined with ".vesk/overlay.toml"
  bool dry_run = false;
  bool written = false;
  std::string diff;

  std::string to_json() const;
};

std::expected<AcceptSummary, std::string> accept(std::string_view repo, std::optional<std::string_view> candidate,
                                                 const AcceptOptions& options);
// The same with a candidate the caller has scanned already (report_candidate).
struct Candidate;
std::expected<AcceptSummary, std::string> accept(std::string_view repo, const Candidate& candidate,
                                                 const AcceptOptions& options);

}  // namespace vesk_engine::overlay
