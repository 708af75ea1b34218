#pragma once
// Where the name of a node is written. An empty answer over a node is a FACT
// only when nothing the build could not read may use the node: a name written
// in a template, a configuration file, a string or any form no parser reads
// as a call is such a use, whatever its language. The MentionIndex reads each
// repository's files once (every text the repository walk admits, whether or
// not a parser reads it; documents left out) and keeps, per name of a node an
// answer may ask about, the lines that write it as a whole word and that are
// neither a declaration of that name (a node of that name placed there) nor a
// site the build read (an edge into a node of that name, or an unbound call
// of that name, placed there).
//
// It is read from disk when first asked, never in the build, and views no
// text of the graph: the holder drops it when the graph changes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::mentions {

// A line that writes a name.
struct Mention {
  std::size_t repo = 0;    // index of its repository in the merged graph
  std::string file;        // relative to the repository's root
  std::uint32_t line = 0;  // 0-based
  bool operator==(const Mention&) const = default;
};

class MentionIndex {
 public:
  // `roots`: each repository's root on disk, by repository id (a repository
  // with none, or whose root is no directory, is one whose sources are gone).
  MentionIndex(const vesk_graph::types::MergedGraph& graph, const std::map<vesk_core::RepoId, std::string>& roots);

  // The lines writing `name` that are no declaration and no read site, in
  // repository, file (walk order) and line order.
  std::vector<Mention> of(std::string_view name) const;
  // How many there are, and the first.
  std::size_t count(std::string_view name) const;
  std::optional<Mention> first(std::string_view name) const;

  // The text of a line, cut to `cap` bytes at a character boundary ("..."
  // marks the cut), read again from disk; none when it no longer reads.
  std::optional<std::string> line_text(const Mention& m, std::size_t cap) const;
  // The same for several lines, in their order, each file read once.
  std::vector<std::optional<std::string>> line_texts(std::span<const Mention> ms, std::size_t cap) const;

  // The labels of the repositories whose sources are not on disk (their
  // names were searched nowhere), in repository order.
  const std::vector<std::string>& missing() const { return missing_; }
  // How many files were searched.
  std::size_t files() const { return files_.size(); }

 private:
  struct File {
    std::uint32_t repo = 0;
    std::string rel;
  };
  struct Posting {
    std::uint32_t file = 0;
    std::uint32_t line = 0;
  };
  std::vector<std::string> roots_;  // per repository: its root ("" when gone)
  std::vector<File> files_;
  std::unordered_map<std::string, std::vector<Posting>> postings_;
  std::vector<std::string> missing_;
};

}  // namespace vesk_engine::mentions
