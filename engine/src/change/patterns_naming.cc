// The naming rules that guess a node's role from its names, the method and
// path that describe a route, and the source site of an edge.
#include <algorithm>
#include <array>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json_dom.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/change/patterns.h"
#include "vesk/graph/bind/nav.h"

namespace vesk_engine::patterns {

namespace {

constexpr std::string_view REPOSITORY = "repository";
constexpr std::string_view SERVICE = "service";

struct SuffixRule {
  std::string_view suffix;
  bool at_boundary;  // the whole segment, or right after "_"
  std::string_view role;
};

// First match wins; every repository rule comes before every service rule.
constexpr std::array<SuffixRule, 12> SUFFIX_RULES = {{
    {"repo", true, REPOSITORY},
    {"repository", true, REPOSITORY},
    {"repositories", true, REPOSITORY},
    {"store", true, REPOSITORY},
    {"dao", true, REPOSITORY},
    {"Repository", false, REPOSITORY},
    {"Repo", false, REPOSITORY},
    {"Dao", false, REPOSITORY},
    {"Store", false, REPOSITORY},
    {"service", true, SERVICE},
    {"services", true, SERVICE},
    {"Service", false, SERVICE},
}};

// The method a ROUTE_METHOD cell gives: a JSON object's string "method", or
// a text trimmed; bytes and anything unreadable give none.
std::optional<std::string> cell_method(const vesk_core::Cell& cell) {
  switch (cell.payload.kind) {
    case vesk_core::PayloadKind::Json: {
      // The shared reader refuses deep nesting, so hostile cells cost little.
      const auto doc = vesk_core::json_dom::parse(cell.payload.data);
      if (!doc || doc->kind != vesk_core::json_dom::Value::Kind::Object) return std::nullopt;
      for (const auto& [key, value] : doc->members) {
        if (key != "method") continue;
        if (value.kind != vesk_core::json_dom::Value::Kind::String) return std::nullopt;
        return value.text;
      }
      return std::nullopt;
    }
    case vesk_core::PayloadKind::Text:
      return std::string(vesk_code_domain::unicode_ws::trim(cell.payload.data));
    case vesk_core::PayloadKind::Bytes:
      return std::nullopt;
  }
  return std::nullopt;
}

// "VERB /path": the verb when every byte before the first space is an
// upper-case letter and a "/" follows the space.
std::optional<std::string> name_method(std::string_view qname) {
  const std::string_view text = vesk_code_domain::endpoint::split_owner(qname).base;
  const std::size_t sp = text.find(' ');
  if (sp == std::string_view::npos || sp == 0 || sp + 1 >= text.size() || text[sp + 1] != '/') return std::nullopt;
  if (!std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(sp), vesk_core::ascii::is_upper)) {
    return std::nullopt;
  }
  return std::string(text.substr(0, sp));
}

}  // namespace

std::optional<std::string_view> segment_role(std::string_view segment) {
  for (const SuffixRule& rule : SUFFIX_RULES) {
    if (!segment.ends_with(rule.suffix)) continue;
    const std::size_t before = segment.size() - rule.suffix.size();
    if (!rule.at_boundary || before == 0 || segment[before - 1] == '_') return rule.role;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_role(std::string_view qname, std::string_view name) {
  if (!name.empty()) {
    if (auto role = segment_role(name)) return role;
  }
  std::size_t end = qname.size();
  while (end > 0) {
    std::size_t start = end;
    while (start > 0 && qname[start - 1] != ':' && qname[start - 1] != '/' && qname[start - 1] != '.') --start;
    if (start < end) {
      if (auto role = segment_role(qname.substr(start, end - start))) return role;
    }
    end = start == 0 ? 0 : start - 1;
  }
  return std::nullopt;
}

RouteDesc route_of(std::string_view qname, std::span<const vesk_core::Cell> cells) {
  RouteDesc out;
  if (const auto path = vesk_graph::nav::nav_route_path(qname)) out.path = std::string(*path);
  out.method = name_method(qname);
  if (out.method) return out;
  std::vector<std::string> methods;
  for (const vesk_core::Cell& cell : cells) {
    if (cell.kind != vesk_core::cell_type::ROUTE_METHOD) continue;
    std::optional<std::string> m = cell_method(cell);
    if (!m) continue;
    for (char& c : *m) {
      if (vesk_core::ascii::is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    if (m->empty() || std::find(methods.begin(), methods.end(), *m) != methods.end()) continue;
    methods.push_back(std::move(*m));
  }
  if (!methods.empty()) {
    std::string joined;
    for (const std::string& m : methods) {
      if (!joined.empty()) joined += ',';
      joined += m;
    }
    out.method = std::move(joined);
  }
  return out;
}

std::optional<Site> site_of(const answers::Locator& locator, const vesk_core::Edge& edge) {
  const auto evidence = vesk_code_domain::evidence::Evidence::of(edge);
  if (!evidence) return std::nullopt;
  if (evidence->line) {
    std::optional<std::string> file = evidence->file;
    if (!file) file = locator.file_of(edge.from);
    if (!file) return std::nullopt;
    return Site{std::move(*file), static_cast<std::int64_t>(*evidence->line) + 1};
  }
  if (!evidence->file) return std::nullopt;
  return Site{*evidence->file, std::nullopt};
}

}  // namespace vesk_engine::patterns
