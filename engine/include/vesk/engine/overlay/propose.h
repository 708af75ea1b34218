#pragma once
// The work list of the overlay loop: the blind-spot rows an overlay stanza
// could close, each with a few lines of the source it points at, and a fixed
// guide saying which stanza closes which kind of row. Builds the repositories
// as they are; writes nothing (no overlay, no parse cache).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::overlay {

struct ProposeOptions {
  std::vector<std::string> categories;  // gap categories to list; empty means all but wrapped_sink
  std::string surface;                  // empty means "engine"
  std::uint64_t top_k = 20;             // rows per category, as the report cuts them
  std::uint64_t snippet_lines = 3;      // source lines on either side of a row's line
};

// JSON keys: file, start_line, lines.
struct Snippet {
  std::string file;  // the row's file as the row gives it
  std::uint64_t start_line = 0;
  std::vector<std::string> lines;

  void write(vesk_core::json::Writer& w) const;
};

struct ProposedGap {
  vesk_engine::gaps::GapRow row;
  std::optional<Snippet> snippet;
};

// JSON keys: rows (each the row's own keys, then snippet), counts, snippets,
// ambiguous_root, guide.
struct Proposal {
  std::vector<ProposedGap> rows;
  std::map<std::string, std::uint64_t> counts;  // chosen category -> report total
  std::uint64_t snippets = 0;
  std::uint64_t ambiguous_root = 0;
  std::string_view guide;

  std::string to_json() const;
};

// The fixed guide every proposal carries (1,111 bytes).
std::string_view guide_text();

// A line cut to its first 240 characters (Unicode scalar values).
std::string cap(std::string_view line);

// Reads the source lines around rows, each file at most once, only files that
// lie inside exactly one of the repository roots, at most 2 MiB, regular and
// reached without blocking.
class SnippetReader {
 public:
  SnippetReader(std::span<const std::string> roots, std::uint64_t lines_either_side);

  std::optional<Snippet> snippet(const vesk_engine::gaps::GapRow& row);
  std::uint64_t ambiguous() const { return ambiguous_; }

 private:
  struct Root {
    std::string path;
    std::optional<std::filesystem::path> canonical;
  };
  std::vector<Root> roots_;
  std::uint64_t either_side_;
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> cache_;
  std::uint64_t ambiguous_ = 0;

  const std::optional<std::vector<std::string>>& lines_of(const std::filesystem::path& joined,
                                                          const std::filesystem::path& canonical);
};

std::expected<Proposal, std::string> propose(std::span<const std::string> repo_paths, const ProposeOptions& options);

}  // namespace vesk_engine::overlay
