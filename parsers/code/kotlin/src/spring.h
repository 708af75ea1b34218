#pragma once
// Server-side facts read from annotations and supertypes: components, route
// mappings, data entities, repositories and injection.
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "state.h"
#include "vesk/code_domain/verbs.h"

namespace vesk_parser_kotlin::spring {

struct AnnotationPart {
  std::optional<TSNode> args;  // the "value_arguments", when written
  std::string name;            // the last identifier of the annotation's type
  TSNode node;
};

std::vector<AnnotationPart> own_annotation_parts(TSNode decl, std::string_view source);
std::string simple_type_name(TSNode type, std::string_view source);
std::string literal_content(TSNode node, std::string_view source);
std::optional<std::string> string_value(TSNode expr, std::string_view source);
std::optional<std::string> annotation_path_arg(TSNode args, std::string_view source);
// The value of the first argument written `name = value`.
std::optional<TSNode> named_arg_value(TSNode args, std::string_view name, std::string_view source);
std::optional<std::string> named_string_arg(TSNode args, std::string_view name, std::string_view source);

// The route prefix of a class, interface or object, with the substitutions
// of a prefix built from constants, and whether it is a component.
struct TypeFacts {
  std::string route_prefix;
  vesk_code_domain::endpoint::PathHoleList prefix_holes;
  bool component = false;
};
// A client interface's own mapping annotations name the server it calls: no route.
TypeFacts on_type(TSNode decl, std::string_view name, NodeId type_id, bool client, const KotlinFileContext& ctx,
                  KotlinParseState& st);
void on_method(TSNode fn, NodeId method_id, std::string_view route_prefix,
               const vesk_code_domain::endpoint::PathHoleList& prefix_holes, const KotlinFileContext& ctx,
               KotlinParseState& st);
void on_property(TSNode property, NodeId owner, const KotlinFileContext& ctx, KotlinParseState& st);
void on_secondary_ctor(TSNode ctor, NodeId owner, bool is_component, const KotlinFileContext& ctx,
                       KotlinParseState& st);

}  // namespace vesk_parser_kotlin::spring
