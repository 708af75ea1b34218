#pragma once
// Client hosts and external endpoints: ENDPOINT_HIT payloads read and written
// field by field, the host rules (authority to host, host to registrable
// site, literal hosts), the repository's configured-site set and the marking
// of endpoints that call a public host outside it with "external": true.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"

namespace vesk_code_extractors::constants {
struct ConstTable;
}  // namespace vesk_code_extractors::constants

namespace vesk_engine::passes {

// An ENDPOINT_HIT payload as (key, JSON value) pairs in document order; a key
// given twice gives two pairs. Values are kept as compact JSON text (nested
// objects with their keys in ascending order).
struct Fields {
  struct Pair {
    std::string key;
    std::string json;  // the value as compact JSON text
    bool operator==(const Pair&) const = default;
  };
  std::vector<Pair> pairs;
  bool operator==(const Fields&) const = default;

  // One JSON object, else none.
  static std::optional<Fields> read(std::string_view payload);
  // The compact object, members in list order; none when a value cannot be written.
  std::optional<std::string> write() const;

  // The first pair with the key.
  const Pair* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The first pair's value when it is a JSON string.
  std::optional<std::string> str(std::string_view key) const;
  // The string elements of the first pair's value when it is an array.
  std::vector<std::string> strings(std::string_view key) const;

  // Replaces the first pair's value in place, or appends the pair.
  void set_json(std::string_view key, std::string json);
  void set_str(std::string_view key, std::string_view value);
  void set_bool(std::string_view key, bool value);
  void set_strs(std::string_view key, std::span<const std::string> values);
};

// The authority's host: user information and a numeric port dropped,
// trailing dots dropped, ASCII lowered.
std::string host_only(std::string_view authority);
// The registrable site: the last three labels for a two-letter last label
// under co, com, net, org, gov, edu or ac; else the last two.
std::string site_of(std::string_view host);
// Whether the endpoint's host was written in the call itself.
bool host_is_literal(const Fields& fields);
// Whether the endpoint calls a public host whose site is not configured.
bool is_external(const Fields& fields, const std::set<std::string, std::less<>>& configured);

struct Marked {
  std::size_t node = 0;
  std::size_t cell = 0;
  std::string payload;
};
// The payload with "external": true, or none when it cannot be written.
std::optional<Marked> mark_external(std::size_t node, std::size_t cell, Fields fields);

// The one ENDPOINT_HIT cell of an ENDPOINT node of the parse, read; none for a
// node that is not an ENDPOINT, has no or several such cells, or whose
// payload is not a JSON object. The cell index is returned beside it.
std::optional<std::pair<std::size_t, Fields>> endpoint_hit(const vesk_code_domain::FileParse& parse, std::size_t node);

// The endpoint hits of some parses, read once for both steps below: per
// parse, its (node, cell, fields) in node order. Valid while the parses'
// nodes are not added or removed.
struct EndpointHit {
  std::size_t node = 0;
  std::size_t cell = 0;
  Fields fields;
};
struct ParseHits {
  vesk_code_domain::FileParse* parse = nullptr;
  std::vector<EndpointHit> hits;
};
std::vector<ParseHits> endpoint_hits(std::span<vesk_code_domain::FileParse* const> parses);

// The sites the repository configures: URL constants with a configuration-like
// (dotted, upper-case or pinned) name, and the hosts of endpoints whose host
// came through a placeholder.
std::set<std::string, std::less<>> configured_sites(std::span<vesk_code_domain::FileParse* const> parses,
                                                    const vesk_code_extractors::constants::ConstTable& consts);
std::set<std::string, std::less<>> configured_sites(const std::vector<ParseHits>& hits,
                                                    const vesk_code_extractors::constants::ConstTable& consts);

// Marks every external endpoint of the parses; returns the cells marked. The
// hits' fields are used up.
std::uint64_t mark_external_endpoints(std::span<vesk_code_domain::FileParse* const> parses,
                                      const std::set<std::string, std::less<>>& configured);
std::uint64_t mark_external_endpoints(std::vector<ParseHits>& hits,
                                      const std::set<std::string, std::less<>>& configured);

}  // namespace vesk_engine::passes
