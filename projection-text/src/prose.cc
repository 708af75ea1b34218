// The prose rendering: header, location and up to three preview lines per node.
#include "vesk/projection_text/prose.h"

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/projection_text/lines.h"

namespace vesk_projection_text {

namespace {

namespace ct = vesk_core::cell_type;

constexpr std::size_t PREVIEW_LINES = 3;

// The text of the first cell of that type with a text payload.
const std::string* text_of(const vesk_core::Node& node, vesk_core::CellTypeId type) {
  for (const vesk_core::Cell& c : node.cells) {
    if (c.kind == type && c.payload.kind == vesk_core::PayloadKind::Text) return &c.payload.data;
  }
  return nullptr;
}

}  // namespace

std::string render_prose(const vesk_graph::types::MergedGraph& graph) {
  std::string out;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      out += k != repo.nav.kinds.end() ? vesk_code_domain::node_kind::name(k->second) : std::string_view("NODE");
      out += ' ';
      if (auto q = repo.nav.qnames.find(node.id); q != repo.nav.qnames.end()) out += q->second;
      if (auto pos = node_position(node)) {
        // 1-based, always a range; 64-bit so the largest stored line does not wrap.
        out += fmt::format(" [{}:{}-{}]", pos->file, std::uint64_t{pos->start_line} + 1,
                           std::uint64_t{pos->end_line} + 1);
      }
      out += '\n';

      const std::string* preview = text_of(node, ct::DOC);
      if (!preview) preview = text_of(node, ct::CODE);
      if (preview) {
        const std::string_view text = *preview;
        std::size_t start = 0;
        for (std::size_t n = 0; n < PREVIEW_LINES && start < text.size(); ++n) {
          std::size_t nl = text.find('\n', start);
          if (nl == std::string_view::npos) nl = text.size();
          std::string_view line = text.substr(start, nl - start);
          line = vesk_code_domain::unicode_ws::trim_end(line);  // a CR before the LF goes with it
          out += "    ";
          out += line;
          out += '\n';
          start = nl + 1;
        }
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace vesk_projection_text
