#pragma once
// Prisma schema files.
#include <string_view>

namespace vesk_code_extractors::prisma {

// True when the last path component (after the last "/" or "\") ends in
// ".prisma" (exact case) with at least one byte before it.
bool is_prisma_schema(std::string_view path);

}  // namespace vesk_code_extractors::prisma
