#pragma once
// Suspected edges: pairings the build did not make but that its own cross
// edges suggest. Patterns (source kind, channel category, target kind) seen on
// two or more cross edges are learned; every source without an edge of that
// category is matched by channel words against the pattern's targets and
// scored by token match, code-neighbourhood overlap, co-change and whether the
// target is itself unpaired. Each row carries a paste-ready [[edge]] stanza.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/answers/locate.h"
#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::suspected {

// A channel token: a lower-case word, or a wildcard (no text) for a placeholder segment.
using Tok = std::optional<std::string>;

struct SuspectedStats {
  std::uint64_t triples = 0;
  std::uint64_t orphans = 0;
  std::uint64_t candidates = 0;
  std::uint64_t kept = 0;
  std::map<std::string, std::uint64_t, std::less<>> by;  // category name -> rows

  // "[suspected] triples={} orphans={} candidates={} kept={} by={}" (no newline).
  std::string display() const;
};

std::vector<Tok> tokens(std::string_view text);

struct SplitChannel {
  std::optional<std::string> method;
  std::vector<Tok> tokens;
};
SplitChannel split_channel(std::string_view channel, bool http);

// Matched trailing words per mille of the larger word count (of the orphan's
// alone when it starts with a wildcard); none when the orphan has no word.
std::optional<std::uint32_t> token_score(const std::vector<Tok>& orphan, const std::vector<Tok>& target);

// A basic TOML string's body: backslash, quote and control characters escaped.
std::string toml_escape(std::string_view text);

// "0.87" for 875 per mille.
std::string per_mille_text(std::uint32_t v);

std::vector<vesk_engine::gaps::GapRow> compute(const vesk_graph::types::MergedGraph& graph,
                                               const vesk_engine::answers::Locator& locator,
                                               vesk_engine::gaps::Ids& ids, SuspectedStats& stats);

}  // namespace vesk_engine::suspected
