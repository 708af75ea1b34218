#pragma once
// What the front-end declaration readers (React, Vue, Angular) share: each
// declaration is a node "{module qname}::{name}" of its kind, registered under
// the file's module.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::components {

struct ComponentNodes {
  std::vector<vesk_core::Node> nodes;
  vesk_code_domain::CodeNav nav;
};

// The leading run of ASCII letters, digits, "_" and "$", or none.
std::optional<std::string> take_ident(std::string_view text);

}  // namespace vesk_code_extractors::components

