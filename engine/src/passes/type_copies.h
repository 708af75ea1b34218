#pragma once
// Copies of one C# type in two projects of a repository (a template's src/
// and sample/, one project per target framework) are two declarations: the
// compiler builds each project apart, so each copy keeps its own methods,
// fields and nested types. Their qualified names, and so their ids, would
// be one; the copies of every project but one get that project's owner tag
// after the type's name (`Shop::Core::Greeter @src/Api`, its members below
// it). The copy that keeps the name is the first by file path among those in
// a project named within the type's namespace (Shop.Core's in src/Core),
// else the first by path: a copy added in a new project leaves the copy at
// home, and so its nodes and every edge to them, as they were.
// Partial declarations of one type inside one project stay one node.
#include <cstdint>
#include <span>

#include "passes/owner_qualify.h"

namespace vesk_engine::passes {

// Re-keys the copies among `parses` (C# file parses of one repository);
// returns how many type declarations moved.
std::uint64_t qualify_type_copies(std::span<vesk_code_domain::FileParse* const> parses, const OwnerIndex& index,
                                  vesk_core::RepoId repo);

}  // namespace vesk_engine::passes
