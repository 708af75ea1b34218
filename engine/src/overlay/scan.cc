// Reading an overlay candidate: its sections, one handle per stanza, the gap
// ids linked from each stanza's comments, and the configuration reader's
// verdict on the whole, every problem as a "candidate" message.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

#include "toml_text.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/engine/overlay/writer.h"

namespace vesk_engine::overlay {
namespace {

namespace vc = vesk_code_domain::vesk_config;
namespace ws = vesk_code_domain::unicode_ws;

// The length test comes first and covers the whole shape: 4 characters of "gap:" plus 16 digits
// make 20. Upper-case hex is refused, so one id has one spelling and plain string comparison finds
// duplicates.
bool is_gap_id(std::string_view piece) {
  if (piece.size() != 20 || piece.substr(0, 4) != "gap:") return false;
  return std::all_of(piece.begin() + 4, piece.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The stanzas of one table item and the position that orders them.
struct Walked {
  StanzaRef stanza;
  // The table's position in the document, 0 when it has none. Stanzas taken from one table share
  // it.
  std::uint64_t sort_key = 0;
};

bool is_array_section(std::string_view key) { return key == "route_prefix" || key == "wrapper" || key == "edge"; }

}  // namespace

// Constants are named by key, as in `constants.base`; the rest use their 1-based place within the
// section, as in `wrapper#2`. An entrypoint keeps the indexed form even when it has a name.
std::string StanzaRef::handle() const {
  if (section == "constants" && name) return fmt::format("constants.{}", *name);
  return fmt::format("{}#{}", section, index);
}

// Good ids are returned in first-seen order without repeats, even when others in the same comments
// are malformed; each bad one adds a message to `errors` under the stanza's handle.
std::vector<std::string> gap_links(std::optional<std::string_view> decor, const StanzaRef& stanza,
                                   std::vector<std::string>& errors) {
  std::vector<std::string> ids;
  if (!decor) return ids;
  std::string_view rest = *decor;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    std::string_view line = ws::trim(raw);
    if (line.empty() || line.front() != '#') continue;
    line = ws::trim_start(line.substr(1));
    if (line.substr(0, 4) != "gap:") continue;
    // The marker is cut off before the ids are read, so each id still carries its own prefix: `#
    // gap: gap:0123456789abcdef` links, while `# gap:0123456789abcdef` leaves 16 bare digits and
    // is reported.
    line.remove_prefix(4);
    // Pieces between white space and commas.
    std::vector<std::string_view> pieces;
    for (const std::string_view chunk : ws::split_ws(line)) {
      std::string_view c = chunk;
      while (!c.empty()) {
        const std::size_t comma = c.find(',');
        // An empty piece is dropped: "x,,y" gives "x", then a comma at 0 that adds nothing, then
        // "y".
        if (comma != 0) pieces.push_back(c.substr(0, comma));
        if (comma == std::string_view::npos) break;
        c.remove_prefix(comma + 1);
      }
    }
    if (pieces.empty()) {
      errors.push_back(fmt::format("candidate: {}: a `# gap:` comment links no gap id", stanza.handle()));
      continue;
    }
    for (const std::string_view piece : pieces) {
      if (!is_gap_id(piece)) {
        errors.push_back(fmt::format("candidate: {}: `# gap:` link {} is not gap:<16 lower hex>", stanza.handle(),
                                     vc::quoted_form(piece)));
      } else if (std::find(ids.begin(), ids.end(), piece) == ids.end()) {
        ids.emplace_back(piece);
      }
    }
  }
  return ids;
}

// Splits "<overlay file>:12: text" into 12 and "text". A warning without that file prefix comes
// back whole with no line. Digits too large for 64 bits are still removed from the message, but
// give no line.
std::pair<std::optional<std::uint64_t>, std::string> split_location(std::string_view warning) {
  const std::string head = fmt::format("{}:", vc::OVERLAY_FILE);
  if (warning.substr(0, head.size()) != head) return {std::nullopt, std::string(warning)};
  std::string_view rest = warning.substr(head.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  std::optional<std::uint64_t> line;
  std::uint64_t n = 0;
  if (digits > 0) {
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, n);
    if (ec == std::errc() && end == rest.data() + digits) line = n;
  }
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return {line, std::string(ws::trim_start(rest))};
}

// Counts are kept by index into kSections and printed by position, so the order of kSections has
// to match the names in the format string. An id linked from several stanzas counts once for each.
std::string marker(std::optional<std::string_view> label, std::span<const StanzaRef> stanzas, std::size_t errors) {
  std::size_t per[std::size(kSections)] = {};
  std::size_t links = 0;
  for (const StanzaRef& s : stanzas) {
    for (std::size_t i = 0; i < std::size(kSections); ++i)
      if (s.section == kSections[i]) ++per[i];
    links += s.gaps.size();
  }
  return fmt::format(
      "[overlay] candidate file={} stanzas={} (route_prefix={} wrapper={} edge={} constants={} entrypoints={}) "
      "gap_links={} errors={}",
      label ? *label : std::string_view("-"), stanzas.size(), per[0], per[1], per[2], per[3], per[4], links, errors);
}

// Only a syntax error stops the scan early, leaving `document` unset. Other problems are collected
// and the walk goes on, so one pass reports them together.
Scanned scan(std::string_view text) {
  Scanned out;
  // The mark is dropped here, although parse_toml skips it too, because a version line may be put
  // before this same text below and the mark would then sit in the middle.
  text = without_bom(text);
  auto parsed = parse_toml(text);
  if (!parsed) {
    out.errors.push_back(fmt::format("candidate: not valid TOML: {}", parsed.error()));
    return out;
  }
  const doc::Document& d = *parsed;
  const doc::TableId root = doc::Document::kRoot;
  std::vector<Walked> walked;
  auto section_name = [](std::string_view key) -> std::string_view {
    for (const std::string_view s : kSections)
      if (s == key) return s;
    return {};
  };
  for (std::size_t i = 0; i < d.size(root); ++i) {
    const std::string_view key = d.key(root, i);
    const doc::Kind kind = d.kind(root, i);
    if (key == "version") continue;
    const std::string_view section = section_name(key);
    if (section.empty()) {
      const std::string shown =
          kind == doc::Kind::ArrayOfTables ? fmt::format("[[{}]]", key) : fmt::format("[{}]", key);
      out.errors.push_back(fmt::format("candidate: {}: a candidate carries only overlay sections and entrypoints ({})",
                                       shown, fmt::join(kSections, ", ")));
      continue;
    }
    const bool wants_array = is_array_section(section);
    // A known section in the wrong form, such as `[edge]` for `[[edge]]`, gets one message and
    // yields no stanzas. Past this check the table lookups below match the item's kind.
    if (kind != (wants_array ? doc::Kind::ArrayOfTables : doc::Kind::Table)) {
      out.errors.push_back(
          fmt::format("candidate: `{}` is written as {}; write it as {}", key, doc::kind_name(kind),
                      wants_array ? fmt::format("[[{}]] tables", key) : fmt::format("a [{}] table", key)));
      continue;
    }
    if (wants_array) {
      const std::vector<doc::TableId> tables = d.tables(root, i);
      for (std::size_t n = 0; n < tables.size(); ++n) {
        Walked w{StanzaRef{section, n + 1, std::nullopt, {}}, d.position(tables[n]).value_or(0)};
        // The stanza is built first because gap_links puts its handle in the messages.
        w.stanza.gaps = gap_links(d.header_decor(tables[n]), w.stanza, out.errors);
        walked.push_back(std::move(w));
      }
      continue;
    }
    const doc::TableId table = *d.table(root, i);
    const std::uint64_t sort_key = d.position(table).value_or(0);
    if (section == "constants") {
      for (std::size_t n = 0; n < d.size(table); ++n) {
        Walked w{StanzaRef{section, n + 1, std::string(d.key(table, n)), {}}, sort_key};
        // For constants the links come from the comment on each key; the table's header comment is
        // not consulted.
        w.stanza.gaps = gap_links(d.key_decor(table, n), w.stanza, out.errors);
        walked.push_back(std::move(w));
      }
      continue;
    }
    // entrypoints: the header's links count for every pattern.
    const auto qnames = d.find(table, "qnames");
    if (!qnames || d.kind(table, *qnames) != doc::Kind::Array) continue;
    const doc::Value& array = *d.value(table, *qnames);
    for (std::size_t n = 0; n < array.items().size(); ++n) {
      Walked w{StanzaRef{section, n + 1, d.string_value(array.items()[n]), {}}, sort_key};
      w.stanza.gaps = gap_links(d.header_decor(table), w.stanza, out.errors);
      // Links before the single pattern are added to the header's, skipping ids the header already
      // gave.
      for (std::string& id : gap_links(d.text(array.items()[n].prefix), w.stanza, out.errors))
        if (std::find(w.stanza.gaps.begin(), w.stanza.gaps.end(), id) == w.stanza.gaps.end())
          w.stanza.gaps.push_back(std::move(id));
      walked.push_back(std::move(w));
    }
  }
  // Sections are walked by root key, so this restores document order across them. Stability
  // matters: constants of one table have equal keys and must stay in their written order.
  std::stable_sort(walked.begin(), walked.end(),
                   [](const Walked& a, const Walked& b) { return a.sort_key < b.sort_key; });
  out.stanzas.reserve(walked.size());
  for (Walked& w : walked) out.stanzas.push_back(std::move(w.stanza));

  // The configuration reader has the last word; a missing version line is
  // supplied, and the lines it reports are shifted back to the candidate's.
  const bool versioned = d.find(root, "version").has_value();
  const std::uint64_t prefix_lines = versioned ? 0 : 1;
  const vc::LoadedConfig loaded = vc::parse_str(versioned ? std::string(text) : "version = 1\n" + std::string(text));
  for (const std::string& warning : loaded.warnings) {
    auto [line, message] = split_location(warning);
    if (line) {
      out.errors.push_back(fmt::format("candidate:{}: {}", *line > prefix_lines ? *line - prefix_lines : 0, message));
    } else {
      out.errors.push_back(fmt::format("candidate: {}", message));
    }
  }
  // `d` refers to `*parsed`, so this move has to follow its last use. The document is stored even
  // when there are errors; into_result decides whether it is handed out.
  out.document = std::move(*parsed);
  return out;
}

// Consumes the scan: the document and stanzas are moved out only when no error was recorded,
// otherwise all messages are joined into one string.
std::expected<Candidate, std::string> Scanned::into_result() && {
  if (!document || !errors.empty()) return std::unexpected(fmt::format("{}", fmt::join(errors, "; ")));
  return Candidate{std::move(*document), std::move(stanzas)};
}

std::expected<Candidate, std::string> report_candidate(std::optional<std::string_view> label, std::string_view text) {
  Scanned scanned = scan(text);
  // Logged before into_result moves the stanzas away, and for refused candidates too: a syntax
  // error shows stanzas=0 and errors=1.
  vesk_core::diag::diag_line(marker(label, scanned.stanzas, scanned.errors.size()));
  return std::move(scanned).into_result();
}

}  // namespace vesk_engine::overlay
