#pragma once
// Stand-ins for the post-cache grafts whose extractors are not built yet:
// wrapper inference, wrapper sites and minting, Next.js pages, constant
// RPC needles and the client hosts
// cell. Each keeps the arguments its owner will need and does nothing; when
// the owner lands, its declaration moves to the owner's header and its body
// out of graft_seams.cc.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/engine/build/grafts.h"
#include "vesk/engine/passes/owner_qualify.h"
#include "vesk/engine/build/route.h"
#include "vesk/engine/build/rpc_needles.h"

namespace vesk_engine::external::infer_wrappers {
// Go functions that pass a parameter on as a collection name, as wrappers.
std::vector<vesk_code_domain::vesk_config::WrapperDecl> infer_entity_wrappers(
    build::grafts::ByLanguage& by_language, std::span<const route::Source> sources,
    const route::ModuleQnames& plan, vesk_core::RepoId repo, std::vector<std::string>& errors);
}  // namespace vesk_engine::external::infer_wrappers

namespace vesk_engine::external::wrappers {
// The declared and inferred wrappers of one repository with their call sites.
struct WrapperPass {};
std::optional<WrapperPass> scan(const vesk_code_domain::vesk_config::LoadedConfig* config,
                                std::span<const vesk_code_domain::vesk_config::WrapperDecl> inferred,
                                std::span<const route::Source> sources, std::vector<std::string>& errors);
// Phase false: HTTP sites; phase true: topics and entities.
void mint(WrapperPass& pass, build::grafts::ByLanguage& by_language, std::span<const route::Source> sources,
          vesk_core::RepoId repo, const route::ModuleQnames& plan, std::vector<std::string>& errors, bool topics);
void report(const WrapperPass& pass, std::string_view label);
}  // namespace vesk_engine::external::wrappers

namespace vesk_engine::build::grafts {
// Next.js page routes grafted onto their files' parses; the "[nav-pages]" line.
void graft_next_pages(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                      const route::ModuleQnames& plan, std::vector<std::string>& errors, std::string_view label);
// GraphQL operations and RPC calls carry the hosts of their clients.
void client_hosts_cell(std::span<vesk_code_domain::FileParse* const> parses, const http_owner::OwnerIndex& owners,
                       std::string_view label);
}  // namespace vesk_engine::build::grafts

// Landed: vesk/engine/build/rpc_needles.h (apply_rpc_needles).
