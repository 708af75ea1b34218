#pragma once
// The code domain's profile: entry kinds, roles, carry categories, weights.
#include <span>

#include "vesk/activation/domain_tables.h"
#include "vesk/activation/pass_registry.h"
#include "vesk/core/ids.h"

namespace vesk_graph::types {
class MergedGraph;
}  // namespace vesk_graph::types

namespace vesk_engine::passes {
// The context of the code passes (pass_table.h).
struct CodeBuildCtx;
}  // namespace vesk_engine::passes

namespace vesk_engine::profile {

// The constant description of the "code" domain: its name tables and the
// domain tables the analyses read (entry rule, carry categories, effect sinks,
// activation weights and profiles, community weights), and the registry over
// the code pass table (pass_table.h).
struct CodeProfile : vesk_activation::DomainTables {
  vesk_activation::passes::PassRegistry<vesk_graph::types::MergedGraph, vesk_engine::passes::CodeBuildCtx> passes;
};

extern const CodeProfile CODE_PROFILE;

// The entry-point kinds of the code domain, in the profile's own order (not id order).
std::span<const vesk_core::NodeKindId> entry_kinds();

}  // namespace vesk_engine::profile
