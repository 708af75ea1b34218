#pragma once
// Server-side facts read from annotations and supertypes: components, route
// mappings, data entities, repositories and injection.
#include <string>
#include <utility>

#include "state.h"

namespace vesk_parser_kotlin::spring {

// (route prefix, is-component) of a class, interface or object.
std::pair<std::string, bool> on_type(TSNode decl, std::string_view name, NodeId type_id, const KotlinFileContext& ctx,
                                     KotlinParseState& st);
void on_method(TSNode fn, NodeId method_id, std::string_view route_prefix, const KotlinFileContext& ctx,
               KotlinParseState& st);
void on_property(TSNode property, NodeId owner, const KotlinFileContext& ctx, KotlinParseState& st);
void on_secondary_ctor(TSNode ctor, NodeId owner, bool is_component, const KotlinFileContext& ctx,
                       KotlinParseState& st);

}  // namespace vesk_parser_kotlin::spring
