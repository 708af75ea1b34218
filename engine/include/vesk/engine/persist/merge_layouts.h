#pragma once
// Merging stored graphs: each member layout is loaded as stored (a member of
// this build whose sources changed since it was written is refused, with the
// text a load without rebuild gives), its pass mutations are undone, the repository graphs are put side by side, the code
// passes (cross-repository resolvers first) run again over the union and the
// repository labels are computed again. What the merge cannot reproduce is
// reported as a caveat. `persist_merge` writes the result as a layout whose
// manifest records the members.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/store/layout.h"
#include "vesk/store/staleness.h"

namespace vesk_engine::persist {

struct MergeMember {
  enum class Kind { GraphDir, Repo };
  Kind kind = Kind::GraphDir;
  std::string name;
  std::filesystem::path path;
};

struct MergeResult {
  assembly::GenerateResult result;
  std::vector<vesk_store::layout::ForeignShard> foreign;  // named "{member}-{shard}"
  std::vector<std::string> caveats;
  std::vector<vesk_store::layout::MemberMeta> members;
  // The earliest time at which a member's sources were read (see LoadResult);
  // none when a member's is unknown. persist_merge gives the written manifest
  // this time.
  std::optional<vesk_store::layout::FileTime> sources_read_at;
};

// Non-empty, [A-Za-z0-9._-] only, not starting with ".".
bool is_member_name(std::string_view name);

// "no members to merge", a bad name, or two members with one name.
std::expected<void, std::string> check_names(const std::vector<MergeMember>& members);

// The ids of the member's repository graphs in order, then of its roots, then
// of its labels, each once.
std::vector<vesk_core::RepoId> member_repos(const assembly::GenerateResult& r);

std::expected<MergeResult, std::string> merge_layouts(const std::vector<MergeMember>& members);

// Error text "{writer}: persist merge to {dir}: {detail}".
std::expected<void, std::string> persist_merge(const MergeResult& result, const std::filesystem::path& dir,
                                               std::string_view writer);

}  // namespace vesk_engine::persist
