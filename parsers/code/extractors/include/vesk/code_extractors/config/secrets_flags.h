#pragma once
// Secret-store keys and feature flags: the one summary line a file's secret
// and flag results condense into.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_extractors/config/config.h"
#include "vesk/code_extractors/shared/code_guard.h"

namespace vesk_code_extractors::secrets_flags {

// How a pattern row takes its key from the call's arguments.
struct ArgRule {
  enum class Kind : std::uint8_t { Positional = 0, Keyword = 1, KeywordOrFirst = 2, SecondOrFirst = 3, Chained = 4 };
  Kind kind = Kind::Positional;
  std::size_t index = 0;                        // Positional, Chained
  std::span<const std::string_view> keywords;   // Keyword, KeywordOrFirst
  std::string_view then_needle;                 // Chained: the call that must follow ("...(")
};

using Normaliser = std::optional<std::string> (*)(std::string_view key);

// One call pattern of a secret store or flag system.
struct ReadPattern {
  ArgRule rule;
  std::string_view needle;
  std::string_view label;
  std::span<const std::string_view> gates;  // lower case; one must occur in the lowered file
  std::span<const std::string_view> mount_keywords;
  Normaliser normaliser;
};

extern const std::span<const ReadPattern> SECRET_STORE_PATTERNS;
extern const std::span<const ReadPattern> FLAG_PATTERNS;

// (key, label, offset of the needle).
struct ReadHit {
  std::string key;
  std::string_view label;
  std::size_t offset = 0;
  bool operator==(const ReadHit&) const = default;
};

// Hits in table order, each row's in text order; the guard counts what it drops.
std::vector<ReadHit> scan(std::string_view text, std::span<const ReadPattern> table, code_guard::LazyGuard& guard);

// The raw argument texts of the bracketed list at the start of `from` and
// the span's length (both brackets included); none without a closing
// bracket within the first 2048 bytes.
std::optional<std::pair<std::vector<std::string_view>, std::size_t>> split_args(std::string_view from);

// The first literal assigned to one of the keywords ("k: 'v'", "k = \"v\"",
// "\"k\": 'v'", "K: aws.String(\"v\")").
std::optional<std::string> named_literal(std::string_view text, std::span<const std::string_view> keywords);

std::optional<std::string> vault_path(std::string_view key);
std::optional<std::string> plain(std::string_view key);
std::optional<std::string> aws_ref(std::string_view key);
std::optional<std::string> gcp_ref(std::string_view key);

// Secret-store reads: READS_CONFIG edges stay on the module.
config::ConfigNodes extract_secret_refs(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                        vesk_core::RepoId repo);
// Feature-flag evaluations, with one read site per accepted hit.
config::ConfigNodes extract_feature_flags(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo);

// "[secrets] refs={} providers={} flags={} flag_defs={} src={}" over the
// secret and flag keys the records' edges reach; none when there are none.
std::optional<std::string> marker(std::span<const std::reference_wrapper<const config::ConfigNodes>> records,
                                  std::string_view label);

}  // namespace vesk_code_extractors::secrets_flags
