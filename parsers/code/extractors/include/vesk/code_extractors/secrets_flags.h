#pragma once
// Secret-store keys and feature flags: the one summary line a file's secret
// and flag results condense into.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk/code_extractors/config.h"

namespace vesk_code_extractors::secrets_flags {

// "[secrets] refs={} providers={} flags={} flag_defs={} src={}" over the
// secret and flag keys the records' edges reach; none when there are none.
std::optional<std::string> marker(std::span<const std::reference_wrapper<const config::ConfigNodes>> records,
                                  std::string_view label);

}  // namespace vesk_code_extractors::secrets_flags
