#pragma once
// HTTP path normalisation: the one form in which client and route paths are
// compared, the API prefix segments matching may strip, and the reader of
// client endpoint names.
//
// A normalised path starts with "/", has no empty segment and no trailing "/"
// (except the root), and writes every placeholder segment (":id", "{id}",
// "<id>", "[id]", "*rest", anything holding "${") as "{}". Literal segments
// keep their case.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_graph::resolvers::http {

// The bracket-style placeholder kinds (also the resolver's counter keys).
enum class PlaceholderFold : std::uint8_t { Angle = 0, Splat = 1, Bracket = 2 };
// "angle", "splat", "bracket".
std::string_view fold_name(PlaceholderFold fold);

std::string normalise_http_path(std::string_view path);
// "{}" for a placeholder segment, else the segment.
std::string normalise_segment(std::string_view segment);
std::optional<PlaceholderFold> fold_kind(std::string_view segment);

// The path with one and then two leading API prefix segments stripped, as long
// as each stripped segment is a prefix and one segment remains (0-2 results,
// longest first). Case-sensitive.
std::vector<std::string> strip_api_prefixes(std::string_view path, std::span<const std::string> prefixes);

// Whether a normalised path holds a segment that tells one route from
// another: a literal that is no API prefix. "/cart" and "/api/people/{}" do;
// "/", "/{}", "/api/{}" and "/v1/{}/{}" do not, and pair a client only with
// the routes of its own service. Case-sensitive, as stripping is.
bool names_a_route(std::string_view path, std::span<const std::string> prefixes);

// The API prefixes in effect, from VESK_API_PREFIXES (read on every call;
// comma-separated, trimmed of white space and "/", lower-cased, empties
// dropped), or the defaults protected, api, public, internal, v1, v2, v3 when
// it is unset, not UTF-8 or blank.
std::vector<std::string> api_prefixes();

struct ParsedEndpoint {
  std::string method;  // upper-cased
  std::string path;    // not normalised
  bool operator==(const ParsedEndpoint&) const = default;
};
// Reads "endpoint:{method}:{path}" (an owner suffix is dropped); none for any
// other name or when no ":" follows the method.
std::optional<ParsedEndpoint> parse_endpoint_qname(std::string_view qname);

}  // namespace vesk_graph::resolvers::http
