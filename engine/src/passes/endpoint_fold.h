#pragma once
// Client endpoint folding: every client ENDPOINT node of one repository gets
// the best literal path the repository allows (constants folded into its
// template, a wrapper's builder prefix or a Dart base put in front), the host
// its call names, a new name and id when the path changed (its incoming edges
// follow it), and the "external" mark when it calls a public host outside the
// repository's configuration.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "passes/prefix_context.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/core/ids.h"

namespace vesk_engine::passes {

// What folding decided for one endpoint node.
struct Plan {
  std::string label;  // "{method} {path}"
  std::string qname;  // endpoint_qname(method, path)
  std::string json;   // the rewritten ENDPOINT_HIT payload
  std::optional<std::string> prefix;
  vesk_core::NodeId id;  // the old id when the path did not change
  bool path_changed = false;
  bool host_captured = false;
  bool via_base = false;
  std::optional<vesk_core::Confidence> confidence;
  bool operator==(const Plan&) const = default;
};

struct FoldStats {
  std::uint64_t folded = 0;
  std::uint64_t captured = 0;
  std::uint64_t preset = 0;
  std::uint64_t external = 0;
  std::uint64_t configured_sites = 0;
  std::uint64_t wrapper = 0;
  std::uint64_t base = 0;
  std::set<std::string> prefixes;
  std::map<std::string, std::string> notes;  // project -> why it got no base
  bool operator==(const FoldStats&) const = default;

  void add(const FoldStats& other);
  // "[endpoint-fold]", "[endpoint-host]", "[endpoint-external]",
  // "[endpoint-prefix]" and one "[endpoint-base]" per note, each under its condition.
  std::vector<std::string> lines(std::string_view label) const;
  void report(std::string_view label) const;
};

// The template with its constant placeholders folded (unresolved ones and
// those naming a secret-like constant written "${…}"); none when none folded.
std::optional<std::string> fold_template(std::string_view tmpl,
                                         const vesk_code_extractors::constants::ConstTable& consts);

// Folds the endpoints of one file in place.
FoldStats fold_endpoint_paths_with(vesk_code_domain::FileParse& parse,
                                   const vesk_code_extractors::constants::ConstTable& consts, vesk_core::RepoId repo,
                                   const PrefixContext& ctx);

// Folds every file of the repository, then marks the external endpoints.
// A template its parser read by the file's scope folds only what the
// declaration of an open substitution fixes (`declared` answers its key; a
// TypeScript constant imported by name is read through `ts_aliases`) and
// what the overlay pins.
FoldStats fold_repo(std::span<vesk_code_domain::FileParse* const> parses,
                    const vesk_code_extractors::constants::ConstTable& consts, vesk_core::RepoId repo,
                    std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                    const vesk_graph::sources::TsAliasSet* ts_aliases = nullptr,
                    const DeclaredConsts* declared = nullptr);

}  // namespace vesk_engine::passes
