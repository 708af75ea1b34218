#pragma once
// Go functions that pass one of their parameters on as a collection name
// (directly, or through up to two more such functions), inferred as
// data-entity wrappers the wrapper pass then treats like declared ones.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/wrappers.h"
#include "vesk/core/ids.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_engine::walk {
class DeferredTexts;
}

namespace vesk_engine::outside::infer_wrappers {

wrappers::InferredWrappers infer_entity_wrappers(assembly::grafts::ByLanguage& by_language,
                                                 std::span<const route::Source> sources,
                                                 const route::ModuleQnames& plan, vesk_core::RepoId repo,
                                                 std::vector<std::string>& errors,
                                                 walk::DeferredTexts* texts = nullptr);

// The name of one Go parameter as written ("a int", "ctx context.Context //
// caller's"): the leading identifier run, empty for "...T".
std::string param_name(std::string_view param);
bool is_ident(std::string_view text);

}  // namespace vesk_engine::outside::infer_wrappers
