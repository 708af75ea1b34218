#pragma once
// The segments of a "::"-joined qualified name.
#include <string_view>
#include <vector>

namespace vesk_code_domain {

// The texts between the "::" separators, in order; a name without one is one
// segment, and an empty name one empty segment. Views into `qname`.
std::vector<std::string_view> qname_segments(std::string_view qname);

}  // namespace vesk_code_domain
