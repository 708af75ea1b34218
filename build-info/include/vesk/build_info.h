#pragma once
// The engine's release text and build identity, generated at build time.
#include <string_view>

namespace vesk_build_info {

// The bare release, "0.5.1": the project version of the build.
std::string_view version();

// The release, "+p", then 16 lowercase hex digits of a digest over every source
// file that shapes the graph (parsers, extractors, code model, graph builders,
// engine, core, pinned grammar versions). Builds with equal stamps parse alike.
std::string_view build_stamp();

}  // namespace vesk_build_info
