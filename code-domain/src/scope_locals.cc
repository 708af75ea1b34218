// The locals of a file's scopes by byte span (see ScopeLocals).
#include "vesk/code_domain/scope_locals.h"

namespace vesk_code_domain {

void ScopeLocals::declare(std::string_view name, std::uint32_t start, std::uint32_t end) {
  if (name.empty() || end <= start) return;
  auto it = by_name_.find(name);
  if (it == by_name_.end()) it = by_name_.emplace(std::string(name), std::vector<Span>{}).first;
  std::vector<Span>& spans = it->second;
  // A name declared again in the scope last declared (a loop's variable,
  // `x = 1` then `x = 2`) adds nothing.
  if (!spans.empty() && spans.back().start == start && spans.back().end == end) return;
  if (spans.size() < MAX_SCOPES_PER_NAME) spans.push_back(Span{start, end});
}

bool ScopeLocals::declares(std::string_view name, std::uint32_t at) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return false;
  for (const Span& s : it->second)
    if (s.start <= at && at < s.end) return true;
  return false;
}

}  // namespace vesk_code_domain
