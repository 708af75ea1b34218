// The identifier reader the front-end declaration readers share.
#include "vesk/code_extractors/frontend/components.h"

#include "components_internal.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::components {

std::optional<std::string> take_ident(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && detail::ident_char(text[n])) ++n;
  if (n == 0) return std::nullopt;
  return std::string(text.substr(0, n));
}

namespace detail {

FileMarks file_marks(std::string_view text) {
  static const vesk_core::MultiFind finder({"</", "/>", "function use", "const use", "defineComponent("}, false,
                                           vesk_core::MultiFind::Pass::shared);
  const std::vector<bool> held = finder.present(text);
  return FileMarks{held[0] || held[1], held[2] || held[3], held[4]};
}

namespace {
// An empty text makes the finder above and holds no mark.
const vesk_core::MultiFind::Early file_marks_finder_early([] { file_marks({}); });
}  // namespace

}  // namespace detail

}  // namespace vesk_code_extractors::components
