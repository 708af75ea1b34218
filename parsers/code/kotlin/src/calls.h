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

// Whether a name starts with an upper-case letter (a class's, by custom).
bool starts_upper(std::string_view t);
void collect(TSNode fn, NodeId fn_id, CallOwner owner, const KotlinFileContext& ctx, KotlinParseState& st);
void heritage(TSNode type, NodeId type_id, bool is_interface, const KotlinFileContext& ctx, KotlinParseState& st);
void record_ctor_field_types(TSNode type, NodeId type_id, std::string_view source, KotlinParseState& st);
void record_property_type(TSNode property, NodeId owner, std::string_view source, KotlinParseState& st);
std::set<std::string, std::less<>> member_fn_names(TSNode body, std::string_view source);
std::set<std::string, std::less<>> member_prop_names(TSNode type, TSNode body, std::string_view source);
// The parameters a class's constructors (the primary one, each secondary
// one, or the implicit one of none) or a top-level function take, one
// Parameters fact each: a call of a name that is a class and a function of
// one package reaches the one its arguments fit.
void record_parameters(TSNode decl, NodeId id, std::string_view source, KotlinParseState& st);

}  // namespace vesk_parser_kotlin::calls
