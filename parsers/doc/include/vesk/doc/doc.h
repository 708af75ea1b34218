#pragma once
// What a language parser writes about one declaration node: the POSITION cell
// payload and the DOC text of its leading comments, plus cleaned comment lines
// filtered by a caller test and a splitter of such lines into doc tags.
// Works with any tree-sitter grammar; only node kind names are inspected.
#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_doc {

// Longest DOC text and doc-tag text, in bytes.
inline constexpr std::size_t DOC_CAP = 500;
// How many previous siblings the leading-comment walk looks at.
inline constexpr int SIBLING_LIMIT = 64;

// {"file":"<path>","start_line":<row>,"end_line":<row>} with 0-based rows of the
// parsed text; the path goes through the shared JSON string escaper.
std::string position_json(TSNode node, std::string_view path);
// Start row of `start`, end row of `end` (widens a declaration to its decorators).
std::string position_json_span(TSNode start, TSNode end, std::string_view path);
// Same payload from raw rows, for writers that have no syntax node.
std::string position_json_rows(std::string_view path, std::uint32_t start_row, std::uint32_t end_row);

// The cells of a declaration node, in this order: CODE (its source text, empty
// when not valid UTF-8), POSITION, and DOC when leading_doc finds a comment.
std::vector<vesk_core::Cell> entity_cells(TSNode node, std::string_view source, std::string_view path);
// The same for a declaration the grammar reads as two sibling nodes (a head
// and its body): from the start of `start` to the end of `end`, the DOC
// before `start`.
std::vector<vesk_core::Cell> entity_cells_span(TSNode start, TSNode end, std::string_view source,
                                               std::string_view path);

// Starts a file's parse: its MODULE node (CODE holding the whole text, empty
// when not valid UTF-8, and the root's POSITION) appended to `nodes`, and
// recorded in `nav` under the last "::" segment of the module's name.
void push_module_node(std::vector<vesk_core::Node>& nodes, vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                      vesk_core::RepoId repo, TSNode root, std::string_view source, std::string_view path,
                      std::string_view module_qname);

// One line of at most DOC_CAP bytes from the comments directly before `node`
// (decorators, attributes, annotations and modifiers in between are stepped
// over); falls back to the parent's comments when the node opens its parent.
std::optional<std::string> leading_doc(TSNode node, std::string_view source);

// Cleaned lines of the leading comments whose raw text `accept` holds (others
// are stepped over); same parent fallback as leading_doc; lines not joined.
std::optional<std::vector<std::string>> leading_doc_lines_where(
    TSNode node, std::string_view source, const std::function<bool(std::string_view)>& accept);

struct DocTag {
  std::string tag;                  // word after "@" (a "custom:" prefix kept) or the default tag
  std::string text;                 // whitespace collapsed, at most DOC_CAP bytes
  std::optional<std::string> name;  // first word, for "param", "return" and "inheritdoc" only
  bool operator==(const DocTag&) const = default;

  // Folds the name back into the text: text = cap_doc("{name} {text}") (or the
  // name alone when the text is empty) and the name is removed.
  void unbind_name();
};

std::vector<DocTag> split_doc_tags(const std::vector<std::string>& lines, std::string_view default_tag);

// Inner steps, public for tests and for parsers that clean comment text themselves.
// Comment text to kept lines: markers stripped, blank lines dropped; nothing for
// an empty result, a licence banner or a TODO/FIXME/XXX/HACK note.
std::optional<std::vector<std::string>> clean_lines(std::string_view text);
// Trimmed, cut to at most DOC_CAP bytes at a character boundary, trailing whitespace trimmed.
std::string cap_doc(std::string_view text);
bool is_tag_name(std::string_view word);
DocTag finish_tag(std::string tag, std::string_view text);
// Whether `node` is the first named child of `parent`.
bool first_named_child_is(TSNode parent, TSNode node);

}  // namespace vesk_doc
