#pragma once
// The raw-text route scans and the memoised text readers they share.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state.h"

namespace vesk_parser_php {

struct QuotedString {
  std::string content;  // raw, escapes kept
  std::size_t after;    // offset just past the closing quote
};

// Readers over one text that remember what they found, so repeated
// questions from nearby offsets do not re-read the text.
class RouteText {
 public:
  explicit RouteText(std::string_view text) : t(text) {}
  std::string_view t;
  std::size_t string_end(std::size_t quote);
  std::size_t next_quote(std::size_t from);
  std::optional<QuotedString> first_string(std::size_t from);
  std::size_t match(std::size_t open, bool brackets);
  std::optional<std::pair<std::size_t, std::size_t>> closure_body_range(std::size_t from);
  std::optional<std::pair<std::string_view, std::size_t>> bracket_list(std::size_t at);

 private:
  std::unordered_map<std::size_t, std::size_t> string_ends_, brace_matches_, bracket_matches_;
  std::size_t quote_from_ = 1, quote_at_ = 0;
  std::size_t last_from_ = 0, last_stop_ = std::string_view::npos;
  std::vector<std::pair<std::size_t, std::size_t>> last_spans_;
};

// One ROUTE node (Medium) with its method and its file and 0-based line.
// A path built from parts records its substitutions on the route.
NodeId emit_route_medium(std::string_view method, std::string_view path, const FileCtx& fc, std::uint32_t line,
                         PhpParseState& st, const vesk_code_domain::path_template::PathTemplate* built = nullptr);
void scan_laravel_routes(const FileCtx& fc, PhpParseState& st);
void scan_slim_routes(const FileCtx& fc, PhpParseState& st);

}  // namespace vesk_parser_php
