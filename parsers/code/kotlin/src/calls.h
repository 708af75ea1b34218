#pragma once
// What function bodies refer to (calls, local types) and what type headers
// name (supertypes, field types, member names).
#include <optional>
#include <set>
#include <string>

#include "state.h"

namespace vesk_parser_kotlin::calls {

struct CallOwner {
  const std::set<std::string, std::less<>>* member_fns = nullptr;
  const std::set<std::string, std::less<>>* member_props = nullptr;
  std::optional<std::string_view> owner_name;
  bool is_extension = false;
};

void collect(TSNode fn, NodeId fn_id, CallOwner owner, const KotlinFileContext& ctx, KotlinParseState& st);
void heritage(TSNode type, NodeId type_id, bool is_interface, const KotlinFileContext& ctx, KotlinParseState& st);
void record_ctor_field_types(TSNode type, NodeId type_id, std::string_view source, KotlinParseState& st);
void record_property_type(TSNode property, NodeId owner, std::string_view source, KotlinParseState& st);
std::set<std::string, std::less<>> member_fn_names(TSNode body, std::string_view source);
std::set<std::string, std::less<>> member_prop_names(TSNode type, TSNode body, std::string_view source);

}  // namespace vesk_parser_kotlin::calls
