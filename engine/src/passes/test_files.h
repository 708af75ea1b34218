#pragma once
// The test files of one repository, as every step of a build asks them: its
// test paths, the files its overlay declares tests ([walk] tests), and the
// files of its C# test projects (a project file that marks a test project).
// A build makes them once from its walk (the overlay and the project roots)
// and hands them to the assembly and the passes.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/code_domain/project_roots.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/cross/test_code.h"
#include "vesk/graph/types.h"

namespace vesk_engine::passes {

// The test files of the repository at `root` (as the driver gave it) with
// the overlay `config` (none without one) and the project files `manifests`
// (repository-relative; only C# project files are read for their mark, each
// from the repository's root, never through a link out of it, within a cap;
// one not read for its mark marks none and leaves "[tests] skipped project
// file={} reason={}").
vesk_graph::test_code::TestFiles test_files(std::string_view root,
                                            const vesk_code_domain::vesk_config::LoadedConfig* config,
                                            std::span<const std::string> manifests);

// The same with the manifests of the walk's project roots.
vesk_graph::test_code::TestFiles test_files(std::string_view root,
                                            const vesk_code_domain::vesk_config::LoadedConfig* config,
                                            std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

// The test files of the repository `in` names: those its build made from its
// walk, else those of its overlay and of the project files the PROJECT nodes
// of `graph` name.
std::shared_ptr<const vesk_graph::test_code::TestFiles> test_files_of(const outside::RepoInputs& in,
                                                                      const vesk_graph::types::MergedGraph& graph);

}  // namespace vesk_engine::passes
