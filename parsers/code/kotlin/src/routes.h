#pragma once
// The route scans and the Ktor call classifier, shared with the call walk.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state.h"

namespace vesk_parser_kotlin::routes {

struct KtorCall {
  enum class Shape : std::uint8_t { None, VerbBlock, ScopedBlock };
  Shape shape = Shape::None;
  std::optional<std::string_view> verb;  // absent for a route block
  std::optional<std::string> path;       // the literal's body, scoped blocks only
  TSNode args{};                         // the inner call's arguments, scoped blocks only
  TSNode lambda{};
};

enum class FollowRule : std::uint8_t { Brace, Comma, Free };

struct RoutePatternSet {
  std::array<std::pair<std::string_view, std::string_view>, 7> rows;  // (needle, verb)
  FollowRule follow;
  bool word_boundary;
};

extern const RoutePatternSet KTOR_TEXT_PATTERNS, DOTTED_UPPER_PATTERNS, DOTTED_LOWER_PATTERNS;

std::optional<std::string_view> ktor_verb(std::string_view name);
std::optional<std::string> literal_body(TSNode literal, std::string_view source);
KtorCall ktor_call(TSNode call, std::string_view source);
// (verb, path) pairs in row order, within a row in text order. Each needle is
// searched once through the text and every step resumes past what it read.
std::vector<std::pair<std::string_view, std::string>> hits(std::string_view text, const RoutePatternSet& set);
// One ROUTE per qualified name and file: the first scan to meet it wins.
void emit_route(std::string_view verb, std::string_view qname, std::optional<TSNode> at, const KotlinFileContext* ctx,
                RepoId repo, Confidence confidence, KotlinParseState& st);

}  // namespace vesk_parser_kotlin::routes
