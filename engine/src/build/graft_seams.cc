// Bodies of the graft stand-ins declared in graft_seams.h. Each does nothing
// until its extractor lands.
#include "vesk/engine/build/graft_seams.h"

namespace vesk_engine::build::grafts {
void graft_next_pages(ByLanguage&, std::span<const route::Source>, vesk_core::RepoId, const route::ModuleQnames&,
                      std::vector<std::string>&, std::string_view) {
  // The Next.js page extractors arrive with front-end navigation; until then no page is grafted.
}
}  // namespace vesk_engine::build::grafts
