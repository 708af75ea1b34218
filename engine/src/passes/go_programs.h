#pragma once
// Go programs of one module (`cmd/orders`, `cmd/products` under one go.mod)
// are built and run apart: a route both declare (`GET /get/{id}`) is two
// routes, one per program, each with its own handler and file. Their
// qualified names, and so their ids, would be one; where a route is declared
// in two or more programs, each program's copy gets the program directory as
// its owner tag (`GET /get/{id} @cmd/orders`). A route no other program
// declares keeps its name.
#include <cstdint>
#include <span>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_engine::passes {

// Re-keys the routes declared by two or more programs among `parses` (Go file
// parses of one repository); returns how many routes moved.
std::uint64_t qualify_program_routes(std::span<vesk_code_domain::FileParse* const> parses, vesk_core::RepoId repo);

}  // namespace vesk_engine::passes
