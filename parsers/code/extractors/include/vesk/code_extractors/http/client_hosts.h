#pragma once
// Hosts that client constructors are given as URL literals, in an options
// object member or as the first argument.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_code_extractors::client_hosts {

// (offset of the URL literal's opening quote, host).
using Site = std::pair<std::size_t, std::string>;

// The first "uri"/"url"-style member (one of `keys`) of the options object
// of each call of `needle`; with `constructor`, only after "new".
std::vector<Site> client_option_urls(std::string_view source, std::string_view needle, bool constructor,
                                     std::span<const std::string_view> keys);
// The URL literal given as the first argument of each "new {needle}(" call.
std::vector<Site> client_positional_urls(std::string_view source, std::string_view needle);
// The literal at `at`, when it is a whole value that splits into a host.
std::optional<Site> single_url_literal(std::string_view source, std::size_t at);
// Ordered by offset, the first of equal offsets kept: (host, line).
std::vector<std::pair<std::string, std::uint32_t>> client_sites_in_order(std::string_view source,
                                                                          std::vector<Site> sites);

}  // namespace vesk_code_extractors::client_hosts
