/*
 * Connects the classifier with the per-language finders. Each finder takes source text and returns
 * ServiceHit records, whose names and roles extract_service_nodes passes on to classify. The class
 * scanner returns ClassDecl records for a chosen decorator style, and the token helpers work on
 * header text and the token lists made from it.
 */
#pragma once
// The class declaration scanner of the brace languages and its token helpers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_extractors/services/services.h"

namespace vesk_code_extractors::services {

struct ClassDecl {
  std::string name;
  std::vector<std::string> decorators;
  // A view that owns nothing, so the text it points into must outlive the record.
  std::string_view header;
  std::size_t offset = 0;
};

enum class DecoStyle { Bracket, HashBracket, At };

std::vector<ClassDecl> class_decls(std::string_view text, DecoStyle style, const std::vector<std::string_view>& modifiers,
                                   bool angle);
std::vector<std::string> header_tokens(std::string_view header, bool angle);
std::vector<std::string> words_after(const std::vector<std::string>& tokens, const std::vector<std::string_view>& keywords);
std::vector<std::string> csharp_bases(const std::vector<std::string>& tokens);
std::optional<std::size_t> matching_close(std::string_view text, std::size_t start);
std::optional<std::string> parse_deco(std::string_view item);

std::vector<ServiceHit> php_hits(std::string_view text);
std::vector<ServiceHit> scala_hits(std::string_view text);
std::vector<ServiceHit> csharp_hits(std::string_view text);
std::vector<ServiceHit> dart_hits(std::string_view text);
std::vector<ServiceHit> ruby_hits(std::string_view text);

}  // namespace vesk_code_extractors::services

namespace vesk_code_extractors::services {
std::vector<ServiceHit> elixir_hits(std::string_view text);
}  // namespace vesk_code_extractors::services
