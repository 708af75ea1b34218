// Sigil lines, previews, topology lines, abbreviation and the entry test.
#include "vesk/projection_text/sigil_lines.h"

#include <fmt/format.h>

#include <array>

#include "vesk/activation/domain_tables.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/roles.h"
#include "vesk/projection_text/lines.h"

namespace vesk_projection_text {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;

// Indexed by the cell type's numeric value, so the order must follow the type ids: type 2 gives
// "doc". The slots holding "cell" have no label of their own.
constexpr std::array<std::string_view, 26> SIGILS = {
    "cell",  // 0: no such type
    "code", "doc",  "position", "intent", "method",     "hit",      "test", "attn", "fail",
    "constraint", "decision", "env", "conv", "vector", "cell", "cell", "msgtype", "cell",
    "cell", "cell", "cell", "cell", "coverage", "entry", "cell",
};

// Exactly fits "constraint", the longest label. With the colon and one space, values of one-line
// cells start at the thirteenth column.
constexpr std::size_t SIGIL_WIDTH = 10;
// Counted in UTF-8 characters, not bytes.
constexpr std::size_t PREVIEW_CHARS = 120;
constexpr std::string_view ELLIPSIS = "\u2026";

// Entry points of the text projection: the entry kinds, the COMPONENT role,
// and FUNCTION/METHOD names "main", "test…", "Test…".
constexpr vesk_core::NodeKindId ENTRY_KINDS[] = {
    nk::ROUTE,         nk::GRPC_SERVICE, nk::GRPC_SERVER, nk::RPC_PROCEDURE, nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER,
    nk::WS_HANDLER,    nk::EVENT_HANDLER, nk::CLI_COMMAND, nk::CRON_JOB,     nk::COMPONENT,
};
constexpr vesk_core::NodeKindId ENTRY_ROLES[] = {nk::COMPONENT};
constexpr vesk_core::NodeKindId NAME_RULE_KINDS[] = {nk::FUNCTION, nk::METHOD};
constexpr std::string_view NAME_RULE_EXACT[] = {"main"};
constexpr std::string_view NAME_RULE_PREFIXES[] = {"test", "Test"};
constexpr vesk_activation::NameRule NAME_RULES[] = {{NAME_RULE_KINDS, NAME_RULE_EXACT, NAME_RULE_PREFIXES}};
constexpr vesk_activation::EntryRule ENTRY_RULE{ENTRY_KINDS, ENTRY_ROLES, NAME_RULES};

// Byte length of the UTF-8 character at `i` (1 for a byte that starts none).
std::size_t char_len(std::string_view s, std::size_t i) {
  // Lead bytes C2 to DF announce two bytes, E0 to EF three and F0 to F4 four. The result is at
  // least 1, so a loop that steps by it moves forward even over malformed text.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  } else if (b >= 0xE0) {
    n = b <= 0xEF ? 3 : 1;
  } else if (b >= 0xC2) {
    n = 2;
  }
  // A character cut off by the end of the text counts as a single byte, which also keeps the loop
  // below within bounds.
  if (n == 1 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string_view sigil(vesk_core::CellTypeId type) {
  return type.value < SIGILS.size() ? SIGILS[type.value] : std::string_view("cell");
}

// Writes the label on its own line and the body beneath it, indented by two spaces. An empty body
// leaves just the label line.
void write_cell_block(std::string& out, std::string_view sig, std::string_view body) {
  out += ':';
  out += sig;
  out += '\n';
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t nl = body.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = body.size();
    std::string_view line = body.substr(start, nl - start);
    // A CR is dropped only as part of a CRLF; one at the very end of the body stays.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    out += "  ";
    out += line;
    out += '\n';
    start = nl + 1;
  }
}

// Keeps the first line, up to the character limit. The ellipsis marks a cut line or the presence
// of a line break, so "a\nb" and "a\n" both give "a…", while a lone line of exactly 120 characters
// gets none.
std::string one_line_preview(std::string_view text) {
  const std::size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (nl != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
  std::size_t chars = 0;
  std::size_t cut = 0;
  while (cut < first.size() && chars < PREVIEW_CHARS) {
    cut += char_len(first, cut);
    ++chars;
  }
  const bool longer = cut < first.size();
  std::string out(first.substr(0, cut));
  if (longer || nl != std::string_view::npos) out += ELLIPSIS;
  return out;
}

// A JSON position takes the short form even when full is set, and a byte payload shows just its
// size. Other payloads become an indented block when full, or a one-line preview.
void render_cell(std::string& out, const vesk_core::Cell& cell, bool full) {
  const std::string_view sig = sigil(cell.kind);
  const vesk_core::CellPayload& p = cell.payload;
  std::string value;
  if (cell.kind == ct::POSITION && p.kind == vesk_core::PayloadKind::Json) {
    const std::string_view file = extract_json_str(p.data, "file").value_or("");
    const std::uint32_t start = extract_json_num(p.data, "start_line").value_or(0);
    const std::uint32_t end = extract_json_num(p.data, "end_line").value_or(0);
    // Lines are printed as stored, without the shift by one that the ladder and the prose
    // rendering apply. Missing numbers become 0, so a payload with just start_line 1 prints ":1".
    value = end > start ? fmt::format("{}:{}-{}", file, start, end) : fmt::format("{}:{}", file, start);
  } else if (p.kind == vesk_core::PayloadKind::Bytes) {
    value = fmt::format("<{} bytes>", p.data.size());
  } else if (full) {
    write_cell_block(out, sig, p.data);
    return;
  } else {
    value = one_line_preview(p.data);
  }
  out += ':';
  out += sig;
  // The size test comes first because the unsigned subtraction would wrap for a label longer than
  // the column.
  out.append(sig.size() < SIGIL_WIDTH ? SIGIL_WIDTH - sig.size() : 0, ' ');
  out += ' ';
  out += value;
  out += '\n';
}

// The first matching scope wins, so a longer path must come before any path that prefixes it. A
// match has to end at "::": with WHU for web::handlers::users, web::handlers::users::create
// becomes WHU::create, but web::handlers::users2 is left alone.
std::string abbreviate(std::string_view qname, const ScopeTable& scopes) {
  for (const auto& [alias, path] : scopes) {
    if (qname == path) return alias;
    if (qname.size() > path.size() && qname.starts_with(path) && qname.substr(path.size()).starts_with("::")) {
      return alias + std::string(qname.substr(path.size()));
    }
  }
  return std::string(qname);
}

// Returns none when the source repository has no qname for the edge's start. A missing target
// still gives a line.
std::optional<std::string> edge_line(std::span<const vesk_graph::types::RepoGraph> repos,
                                     const vesk_graph::types::RepoGraph& source, const vesk_core::Edge& edge,
                                     const ScopeTable& scopes, const EntrySet& entries) {
  const auto src = source.nav.qnames.find(edge.from);
  if (src == source.nav.qnames.end()) return std::nullopt;
  std::string line = abbreviate(src->second, scopes);
  if (entries.contains(edge.from)) line += " *";
  line += " > ";
  // The target may live in another repository, so all are searched in order and the first that
  // names it is used.
  for (const auto& repo : repos) {
    if (auto t = repo.nav.qnames.find(edge.to); t != repo.nav.qnames.end()) {
      line += abbreviate(t->second, scopes);
      return line;
    }
  }
  line += fmt::format("@unresolved#{:x}", edge.to.value);
  return line;
}

// A node counts as an entry point if its kind, name or roles satisfy ENTRY_RULE, or if it carries
// an ENTRYPOINT cell, whatever its payload.
bool is_entry_node(const vesk_graph::types::RepoGraph& repo, const vesk_core::Node& node) {
  std::optional<vesk_core::NodeKindId> kind;
  if (auto k = repo.nav.kinds.find(node.id); k != repo.nav.kinds.end()) kind = k->second;
  std::string_view name;
  if (auto n = repo.nav.names.find(node.id); n != repo.nav.names.end()) name = n->second;
  // The 0 is just a filler; the flag before it says whether there is a kind.
  const std::vector<vesk_core::NodeKindId> roles =
      vesk_graph::roles::roles_in(kind.has_value(), kind.value_or(vesk_core::NodeKindId{0}), node.cells);
  if (ENTRY_RULE.is_entry(kind, name, roles)) return true;
  for (const vesk_core::Cell& c : node.cells) {
    if (c.kind == ct::ENTRYPOINT) return true;
  }
  return false;
}

}  // namespace vesk_projection_text
