#pragma once
// Navigation links of front-end code and Angular templates: router calls,
// link components and router-link tags, href attributes and `location`
// forms, each read into page targets and recorded as NAVIGATES_TO references
// from the file's module, for resolution to bind to page routes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::nav_links {

struct Target {
  enum class Kind : std::uint8_t { Path, Dynamic, Ignored };
  Kind kind = Kind::Dynamic;
  std::string path;  // canonical "/..." for Path
  static Target of_path(std::string p) { return {Kind::Path, std::move(p)}; }
  static Target dynamic() { return {Kind::Dynamic, {}}; }
  static Target ignored() { return {Kind::Ignored, {}}; }
  bool operator==(const Target&) const = default;
};

struct NavLinkOut {
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  std::uint64_t router = 0;
  std::uint64_t href = 0;
  std::uint64_t origin = 0;
  std::uint64_t template_links = 0;
  std::uint64_t dynamic_skipped = 0;
};

// The per-file recorder: keys are recorded once per file.
class Emitter {
 public:
  Emitter(std::string_view text, vesk_core::NodeId module);
  void site(const std::vector<Target>& targets, bool is_href, bool origin, std::size_t pos);
  NavLinkOut finish() &&;
  std::uint64_t recorded() const { return out_.refs.size(); }

 private:
  NavLinkOut out_;
  std::vector<std::size_t> newlines_;
  std::set<std::string, std::less<>> seen_;
  vesk_core::NodeId module_;
};

// What a file's text says about its routers and link components.
struct Ctx {
  std::vector<std::string> router_names;
  std::vector<std::string> navigate_names;
  bool jsx_links = false;
  bool vue_links = false;
  bool next_link = false;
  bool next_navigation = false;
  static Ctx of(std::string_view masked);
};

enum class MaskMode : std::uint8_t { Code, Markup };

// Shared text scanners.
std::size_t skip_lit(std::string_view text, std::size_t i, unsigned depth = 0);
std::vector<std::string_view> split_top(std::string_view text, char sep);
std::optional<std::string_view> read_expr(std::string_view text, std::size_t start);
std::optional<std::string_view> first_arg(std::string_view text, std::size_t start);
// The content of a trimmed piece that is one whole quoted or template literal.
std::optional<std::string_view> whole_literal(std::string_view piece);

// Expression and path readers.
std::vector<Target> targets_at(std::string_view expr, unsigned depth = 0);
Target link_from_expr(std::string_view expr);
Target path_target(std::string_view text);
bool is_asset_segment(std::string_view segment);

std::string mask_comments(std::string_view text, MaskMode mode);
std::vector<std::string> bindings_of(std::string_view text, std::string_view needle);
bool in_http_call(std::string_view text, std::size_t pos);
void scan_calls(std::string_view text, const Ctx& ctx, Emitter& emitter);
void scan_tags(std::string_view text, const Ctx& ctx, Emitter& emitter);
bool inside_route_element(std::string_view prefix);

NavLinkOut extract_nav_links(std::string_view text, std::string_view language, vesk_core::NodeId module);
NavLinkOut extract_template_links(std::string_view text, vesk_core::NodeId module);

}  // namespace vesk_code_extractors::nav_links
