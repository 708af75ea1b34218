#pragma once
// The fidelity ladder: four levels of detail at which a node can be shown to a
// language model (bare qualified name, outline line, preview block, full
// source), which level a node can actually be shown at, and the Markdown text
// of a context pack assembled from chosen nodes. Reads a merged graph only,
// keeps no state and prints nothing. Every byte of the layout counts: the pack
// prices nodes by the length of these texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_projection_text::ladder {

// Ascending detail; the value is also the level's index into the pack's tables.
enum class Fidelity : std::uint8_t { Qname = 0, Outline = 1, Preview = 2, Full = 3 };
inline constexpr std::size_t FIDELITY_COUNT = 4;

// "qname", "outline", "preview" or "full".
std::string_view fidelity_name(Fidelity f);

// One node asked of render_pack.
struct Pick {
  vesk_core::NodeId id;
  Fidelity fidelity = Fidelity::Qname;
  bool operator==(const Pick&) const = default;
};

// The source lines of a node: its first CODE cell with a text payload, split at
// "\n" / "\r\n", with leading and trailing blank (white-space only) lines
// dropped. Views into the cell's text.
std::vector<std::string_view> body_lines(std::span<const vesk_core::Cell> cells);

// A node made ready for rendering; borrows the node for one call.
struct Held {
  const vesk_core::Node* node = nullptr;
  std::string qname;  // "" when the repository records none
  std::string kind;   // "UNKNOWN" when the repository records none

  static Held of(const vesk_graph::types::RepoGraph& repo, const vesk_core::Node& node);

  // The node's text at the fidelity (Preview and Full without body lines give the outline).
  std::string render(Fidelity f) const;
  // "- {qname} ({kind} {file}:{line})" or "- {qname} ({kind})", no line break.
  std::string outline() const;
  // The heading, documentation, fenced source (signature only unless full) block.
  std::string block(bool full) const;
};

// The node's text at the fidelity; none when no repository holds the node.
std::optional<std::string> render_node(const vesk_graph::types::MergedGraph& graph, vesk_core::NodeId id,
                                       Fidelity f);
// The fidelity the node would be shown at; none when no repository holds it.
std::optional<Fidelity> rendered_as(const vesk_graph::types::MergedGraph& graph, vesk_core::NodeId id, Fidelity f);

// The whole pack text: title, blocks, outline list, bare names and the links
// between the shown nodes. Unknown ids are left out; the first pick of an id decides.
std::string render_pack(const vesk_graph::types::MergedGraph& graph, std::string_view title,
                        std::span<const Pick> picks);

// render_pack for many pick lists over one fixed set of ids: the nodes are held
// once, each node text is rendered once per fidelity, and the links among the
// ids are collected and sorted once. render(title, picks) equals render_pack
// of the same graph for picks whose ids are among `ids`. Borrows the graph.
class PackRenderer {
 public:
  PackRenderer(const vesk_graph::types::MergedGraph& graph, std::span<const vesk_core::NodeId> ids);
  ~PackRenderer();
  PackRenderer(const PackRenderer&) = delete;
  PackRenderer& operator=(const PackRenderer&) = delete;

  std::string render(std::string_view title, std::span<const Pick> picks) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk_projection_text::ladder
