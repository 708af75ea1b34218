#pragma once
// Page flows of the front ends: the pages (navigation routes) with their
// handlers and redirects, the code that links to them, the navigation
// references that lead nowhere (and the root catch-all page that would catch
// each), and the pages nothing links to. Read-only over the graph.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/graph/types.h"

namespace vesk_engine::pages {

using vesk_graph::types::MergedGraph;

// One page route.
struct Route {
  std::string qname;  // owner suffix included
  std::string path;   // as the name gives it, not normalised
  std::size_t repo = 0;
  bool catchall = false;
};

// JSON keys: path, route_qname, handler, handler_file, handler_line,
// redirect_to, catchall, inbound_links.
struct PageRecord {
  std::string path;
  std::string route_qname;
  std::optional<std::string> handler;
  std::optional<std::string> handler_file;
  std::optional<std::int64_t> handler_line;
  std::optional<std::string> redirect_to;
  bool catchall = false;
  std::uint64_t inbound_links = 0;
  bool operator==(const PageRecord&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: from_qname, from_file, from_line, to_path, confidence.
struct NavLinkRecord {
  std::string from_qname;
  std::optional<std::string> from_file;
  std::optional<std::int64_t> from_line;
  std::string to_path;
  std::string confidence;
  bool operator==(const NavLinkRecord&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: from_qname, from_file, from_line, link, absorbed_by.
struct DeadLink {
  std::string from_qname;
  std::optional<std::string> from_file;
  std::optional<std::int64_t> from_line;
  std::string link;  // as recorded, query and fragment included
  std::optional<std::string> absorbed_by;  // "{path}" or "{path} -> {redirect}"
  bool operator==(const DeadLink&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: pages, links, dead, unlinked.
struct PageFlow {
  std::vector<PageRecord> pages;
  std::vector<NavLinkRecord> links;
  std::vector<DeadLink> dead;
  std::vector<std::string> unlinked;
  bool operator==(const PageFlow&) const = default;

  // "[pages] surface={} repos={} pages={} links={} dead={} unlinked={}"
  std::string marker(std::string_view surface, std::size_t repos) const;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// A path of exactly one non-empty segment (white space trimmed) that is "*",
// "**", "[[...x]]", "[...x]", or ':' ... '*' / '+' of at least three bytes.
bool is_root_catchall(std::string_view path);

// The analysis. Prints "[pages] dead refs a server route serves, dropped: {}"
// when navigation references that a server route serves were dropped.
PageFlow page_flow(const MergedGraph& graph);

}  // namespace vesk_engine::pages
