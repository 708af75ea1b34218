#pragma once
// Folding one navigation index into another.
#include "vesk/code_domain/code_nav.h"

namespace vesk_engine::assembly {

// Names, qualified names, kinds and parents of `source` replace or join those
// of `target`; child lists are appended (duplicates kept); the source's field
// types, local types, facts, return types and method signatures are dropped.
void merge_nav(vesk_code_domain::CodeNav& target, vesk_code_domain::CodeNav&& source);

}  // namespace vesk_engine::assembly
