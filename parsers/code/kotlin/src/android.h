#pragma once
// Android components, declarative (Retrofit-style) client interfaces and the
// client URL helpers shared with the call walk.
#include <optional>
#include <string>
#include <utility>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"

namespace vesk_parser_kotlin::android {

// The "${…}" that stands for a value computed at run time.
inline constexpr std::string_view PLACEHOLDER = "${\u2026}";

// (text with every template expression replaced by the placeholder, whether any was)
std::pair<std::string, bool> placeholders(std::string_view text);
void emit_client_endpoint(TSNode site, std::string_view verb, std::string_view path, std::optional<std::string> host,
                          bool literal, NodeId caller, const KotlinFileContext& ctx, KotlinParseState& st);
// The same with the extra parts of a template URL and its confidence.
void emit_client_endpoint(TSNode site, std::string_view verb, std::string_view path,
                          vesk_code_domain::endpoint::ClientEndpointExtra extra, Confidence confidence, NodeId caller,
                          const KotlinFileContext& ctx, KotlinParseState& st);
void on_type(TSNode decl, vesk_core::NodeKindId kind, NodeId type_id, const KotlinFileContext& ctx,
             KotlinParseState& st);
// Whether the function is a declarative client method (then it got its endpoints).
bool on_interface_fn(TSNode fn, NodeId fn_id, const KotlinFileContext& ctx, KotlinParseState& st);
// The base of an interface that declares a client by its own annotation
// (Micronaut's @Client, imported from its package; @FeignClient); none else.
std::optional<ClientBase> client_base(TSNode decl, const KotlinFileContext& ctx, const KotlinParseState& st);
// The client endpoints a function of such an interface declares by its verb
// annotations (its routes, were it a server's).
void on_client_fn(TSNode fn, NodeId fn_id, const ClientBase& base, const KotlinFileContext& ctx, KotlinParseState& st);

}  // namespace vesk_parser_kotlin::android

namespace vesk_parser_kotlin::android {

// The URL text of a client call argument and whether it is one plain literal.
std::optional<std::pair<std::string, bool>> client_url(TSNode expr, std::string_view source);
// Whether one of the file's imports so far is under io.ktor.client.
bool imports_ktor_client(const KotlinParseState& st);

}  // namespace vesk_parser_kotlin::android
