#pragma once
// Node identity: a node described by what survives a rename or a move (kind,
// file base name, name path, code fingerprint), its one-line hint text, and
// the index that finds a node again from a qualified name and a hint.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/graph/types.h"

namespace vesk_graph::identity {

using vesk_core::Cell;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;

// How a moved module, file or node, or a node found through a hint, matched.
enum class MoveTier : std::uint8_t { Declared = 0, Identical = 1, SameName = 2 };
// "declared", "identical", "same-name".
std::string_view move_tier_text(MoveTier t);

struct Identity {
  std::string file;               // base name of the source file
  std::string path;               // enclosing non-module names and the node's own, "::"-joined
  std::uint64_t fingerprint = 0;  // code fingerprint; 0 = none
  std::uint32_t kind = 0;         // NodeKindId

  bool operator==(const Identity&) const = default;

  // "v1|{kind}|{file}|{fingerprint:016x}|{path}", file and path escaped
  // ('%' -> "%25", then '|' -> "%7C").
  std::string hint() const;
  // The inverse of hint(); none for anything malformed.
  static std::optional<Identity> parse_hint(std::string_view text);
};

// The node's identity in the first repository whose kinds know it; none when
// its name path or file cannot be formed (a parent cycle included).
std::optional<Identity> identity_of(const MergedGraph& g, NodeId id);

// The enclosing module of `id` (itself for a MODULE) and the name path down
// from it, in one repository's navigation maps; none when a kind, name or
// parent is missing or the parent links cycle.
std::optional<std::pair<NodeId, std::string>> module_and_path(const vesk_code_domain::CodeNav& nav, NodeId id);

// "%25" -> '%', "%7C" -> '|'; any other '%' sequence gives none.
std::optional<std::string> unescape(std::string_view text);

// The file named by the first usable POSITION cell: its JSON `file` member,
// or the path of a "{file}:{a}-{b}" text. An empty `file` ends the search.
std::optional<std::string> position_file(const std::vector<Cell>& cells);

// Code fingerprint of one CODE cell: FNV-1a over the white-space-collapsed
// text; 0 for spans, bytes and texts under 40 characters.
std::uint64_t code_fingerprint(const Cell& cell);

// Node id -> its first record in the list.
std::unordered_map<NodeId, const Node*> node_map(const std::vector<Node>& nodes);

// Trimmed, '\' -> '/', leading "./" prefixes removed.
std::string norm_path(std::string_view path);

// Sorted ascending, repeats removed.
void sort_ids(std::vector<NodeId>& ids);

struct Bound {
  NodeId node;
  bool operator==(const Bound&) const = default;
};
struct Rekeyed {
  NodeId node;
  MoveTier tier;
  bool operator==(const Rekeyed&) const = default;
};
struct Ambiguous {
  std::vector<NodeId> nodes;  // ascending, at least two
  bool operator==(const Ambiguous&) const = default;
};
struct Orphaned {
  bool operator==(const Orphaned&) const = default;
};
using Rebinding = std::variant<Bound, Rekeyed, Ambiguous, Orphaned>;

// Every node of one merged graph by qualified name, by (kind, file, path) and
// by (kind, fingerprint). Owns its keys; never updated after build().
class IdentityIndex {
 public:
  static IdentityIndex build(const MergedGraph& g);
  Rebinding rebind(std::string_view qname, std::optional<NodeKindId> kind, std::optional<std::string_view> hint) const;

 private:
  // Only exact keys are looked up, so hash maps serve; no result depends on their order.
  struct PathKey {
    std::uint32_t kind;
    std::string file, path;
    bool operator==(const PathKey&) const = default;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const PathKey& k) const noexcept;
    std::size_t operator()(std::pair<std::uint32_t, std::uint64_t> k) const noexcept;
    std::size_t operator()(std::string_view k) const noexcept;
  };
  std::unordered_map<PathKey, std::vector<NodeId>, KeyHash> by_path_;
  std::unordered_map<std::pair<std::uint32_t, std::uint64_t>, std::vector<NodeId>, KeyHash> by_fingerprint_;
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, NodeId>>, KeyHash, std::equal_to<>> by_qname_;
};

}  // namespace vesk_graph::identity
