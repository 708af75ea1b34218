/*
 * Boils the config edges of many records down to one text line by looking up each edge's target
 * name in its own record, sorting it by prefix into sets and printing the set sizes, so a name
 * repeated across edges or records counts once; no match gives nullopt.
 */
#include <fmt/format.h>

#include <set>

#include "vesk/code_extractors/config/secrets_flags.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::secrets_flags {

std::optional<std::string> marker(std::span<const std::reference_wrapper<const config::ConfigNodes>> records,
                                  std::string_view label) {
  static constexpr std::string_view kSecret = "config:secret:";
  static constexpr std::string_view kFlag = "config:flag:";
  std::set<std::string, std::less<>> secrets, stores, flags_read, flags_defined;
  for (const config::ConfigNodes& r : records) {
    for (const auto& e : r.edges) {
      auto q = r.nav.qnames.find(e.to);
      if (q == r.nav.qnames.end()) continue;
      const std::string_view name = q->second;
      if (name.starts_with(kSecret)) {
        secrets.emplace(name);
        const std::string_view rest = name.substr(kSecret.size());
        // Keeps what stands before the first slash: config:secret:vault/db yields vault. Without a
        // slash, find returns npos and the whole rest is kept.
        stores.emplace(rest.substr(0, rest.find('/')));
      } else if (name.starts_with(kFlag)) {
        (e.category == vesk_core::edge_category::DEFINES_CONFIG ? flags_defined : flags_read).emplace(name);
      }
    }
  }
  if (secrets.empty() && flags_read.empty() && flags_defined.empty()) return std::nullopt;
  return fmt::format("[secrets] refs={} providers={} flags={} flag_defs={} src={}", secrets.size(), stores.size(),
                     flags_read.size(), flags_defined.size(), label);
}

}  // namespace vesk_code_extractors::secrets_flags
