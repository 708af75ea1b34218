#pragma once
// Client-side route tables of a front end, read from the text of one
// TypeScript or JavaScript file: route objects (a "path" or index key beside a
// route key, nested through "children") and JSX Route elements. Each route
// becomes a ROUTE node "page:{path}" with HANDLED_BY references to the
// component that renders it and NAVIGATES_TO references to its redirect.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::nav_routes {

// ---- object literal scanner ----

struct Key {
  std::string name;  // identifier, or the raw text between a quoted key's quotes
  std::size_t value_start = 0;
  std::size_t value_end = 0;  // the comma or closing brace ending the value
};

struct Obj {
  std::vector<Key> keys;
  std::size_t start = 0;  // opening brace
  std::size_t end = 0;    // closing brace
};

// Object literals holding a "path" or "index" key, parents before children.
std::vector<Obj> scan_objects(std::string_view text);

// ---- route values and paths ----

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;  // raw values keep quotes or braces
  std::size_t end = 0;  // just past ">" or "/>"
  bool self_closing = false;
};

struct JsxReading {
  enum class Kind : std::uint8_t { None, Component, Navigate };
  Kind kind = Kind::None;
  std::string text;
};

std::size_t skip_quoted(std::string_view text, std::size_t at);
std::optional<std::size_t> skip_braces(std::string_view text, std::size_t start, std::size_t limit);
std::optional<std::string> literal(std::string_view value);
std::optional<std::string> ident_path(std::string_view value);
std::optional<Tag> parse_tag(std::string_view text, std::size_t pos);
JsxReading jsx_element(std::string_view value);
std::optional<std::string> lazy_import_handler(std::string_view value);
std::string stem_name(std::string_view stem);
std::string normalize(std::string_view path);
std::string compose(std::string_view base, std::string_view path);
bool is_route_path(std::string_view path);
bool is_catchall(std::string_view path);
std::optional<std::string> absolute_link(std::string_view base, std::string_view link);

// ---- route tables ----

struct RouteRecord {
  std::string path;  // absolute, normalised
  std::optional<std::string> handler;
  std::optional<std::string> redirect;  // absolute target
  std::uint32_t line = 0;
  bool catchall = false;
};

struct Scan {
  std::vector<RouteRecord> records;
  std::size_t children = 0;
  std::size_t rejected = 0;
};

struct NavRouteOut {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_code_domain::UnresolvedRef> refs;
  vesk_code_domain::CodeNav nav;
  std::uint64_t marked = 0;
  std::uint64_t bound = 0;
  std::uint64_t redirects = 0;
  std::uint64_t children = 0;
  std::uint64_t rejected = 0;
  std::uint64_t catchall = 0;
};

Scan scan_route_records(std::string_view text);
Scan scan_jsx_routes(std::string_view text);
NavRouteOut extract_route_tables(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);
NavRouteOut emit_nav_routes(const std::vector<RouteRecord>& records, vesk_core::NodeId module,
                            vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::nav_routes
