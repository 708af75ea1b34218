#pragma once
// GraphQL in source text: the operations clients send, the root types and
// fields schemas declare (in schema files and in string literals of code),
// and the hosts clients are built to reach. Hand scanners with fixed windows;
// nothing here fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::graphql {

struct GraphqlNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  vesk_code_domain::CodeNav nav;
};

// ---- shared scanners ----

struct GqlContext {
  bool client = false;
  bool graphql_request = false;
  bool gql_tag = false;
  bool tanstack = false;
  std::vector<std::string_view> label() const;
};

bool is_ident(std::string_view text);
std::string sdl_field_name(std::string_view text);
// The body of a double-quoted string whose quote lies just before `from`
// (escapes decoded) and the position after its closing quote.
std::optional<std::pair<std::string, std::size_t>> escaped_string(std::string_view text, std::size_t from);
std::optional<std::string_view> quoted_literal(std::string_view text);
// The body range of the string literal opening at `at`.
std::optional<std::pair<std::size_t, std::size_t>> literal_body(std::string_view text, std::size_t at);
std::optional<std::size_t> find_close(std::string_view text, std::size_t from);
std::size_t skip_block_comment(std::string_view text, std::size_t at);
GqlContext gql_context(std::string_view text);

// ---- operations ----

// VESK_GRAPHQL_DEBUG set to a text other than "" and "0", read once.
bool graphql_debug();

// The name of the named query, mutation or subscription a document starts with.
std::optional<std::string> extract_operation_from_body(std::string_view body);
GraphqlNodes extract_graphql_operation_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                             vesk_core::RepoId repo);

// ---- schema text ----

struct SdlHit {
  std::string name;
  std::uint32_t line = 0;
  bool is_root = false;
  bool operator==(const SdlHit&) const = default;
};

std::vector<SdlHit> sdl_resolvers(std::string_view text, std::uint32_t first_line);
// Sorted, de-duplicated body ranges of string literals that hold SDL.
std::vector<std::pair<std::size_t, std::size_t>> gql_literal_regions(std::string_view source);
std::optional<std::size_t> binding_value(std::string_view text, std::size_t at);
GraphqlNodes resolver_nodes(const std::vector<std::pair<std::string, std::uint32_t>>& rows, vesk_core::NodeId module,
                            vesk_core::RepoId repo);
GraphqlNodes extract_graphql_resolver_nodes(std::string_view source, std::string_view lang, vesk_core::NodeId module,
                                            vesk_core::RepoId repo);
GraphqlNodes extract_graphql_sdl_file_nodes(std::string_view source, vesk_core::NodeId module, vesk_core::RepoId repo);

// ---- resolvers declared by framework conventions ----

struct DecoratorScan {
  std::vector<std::pair<std::string, std::uint32_t>> resolvers;  // (name, line), ascending lines
  std::vector<std::string> roots;
  std::uint64_t needles = 0;
  std::uint64_t fields = 0;
  std::uint64_t rejected_lang = 0;
  std::uint64_t rejected_import = 0;
  std::uint64_t rejected_position = 0;
  std::optional<std::string> framework;  // the label of the admitting framework
};

// Needle hits that do not start their line's text.
std::uint64_t misplaced_needles(const std::vector<std::string_view>& lines);
DecoratorScan decorator_scan(std::string_view text, std::string_view language);

// One C# string literal: unread, interpolated (no text) or a text, with the
// offset after its closing quote(s).
struct CsLiteral {
  bool read = false;
  bool interpolated = false;
  std::string text;
  std::size_t end = 0;
};
CsLiteral cs_literal(std::string_view text, std::size_t end, std::size_t at);
// (opaque, next): one comment, string or character literal starting at `at`.
std::pair<bool, std::size_t> cs_skip_opaque(std::string_view text, std::size_t end, std::size_t at);

// ---- client hosts ----

// (host, 0-based line) of the URLs GraphQL clients are constructed with.
std::vector<std::pair<std::string, std::uint32_t>> graphql_client_hosts(std::string_view source);

}  // namespace vesk_code_extractors::graphql
