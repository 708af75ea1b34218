#pragma once
// Parts of a Go node's "::"-joined qualified name, shared by the Go passes.
#include <string_view>

namespace vesk_graph::go {

// The package directory in front of the last "::" ("" for a bare name).
inline std::string_view dir_part(std::string_view name) {
  std::size_t at = name.rfind("::");
  return at == std::string_view::npos ? std::string_view{} : name.substr(0, at);
}

}  // namespace vesk_graph::go
